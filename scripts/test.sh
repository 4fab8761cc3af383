#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The build is a Release build as a
# distribution makes it (installing to /usr, so that its package is one too), with
# warnings shown but not fatal. With SANITIZE=1 it is a Debug build instrumented with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, where warnings are
# errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DPOSTLANE_WERROR=OFF)
if [[ "${SANITIZE:-0}" == 1 ]]; then
    build=build-asan
    flags=(-DPOSTLANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPOSTLANE_WERROR=ON)
    # LeakSanitizer's own record of dynamic TLS blocks (GCC 12) can go stale in a program
    # that loads the mail system and its GLib libraries, and its tracer then crashes at
    # exit instead of checking for leaks. Without the interception leaks are still
    # checked; only dynamic TLS blocks are no longer scanned as roots.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
