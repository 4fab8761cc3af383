#!/usr/bin/env bash
# Builds everything and runs the whole test suite. With SANITIZE=1 the build is
# instrumented with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build
flags=()
if [[ "${SANITIZE:-0}" == 1 ]]; then
    build=build-asan
    flags+=(-DPOSTLANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
