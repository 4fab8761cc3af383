#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (warnings are errors), replays every corpus,
# then fuzzes each target for FUZZ_SECONDS (default 20) so that a regression fails. New
# inputs found go to a scratch folder, not into the repository's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DPOSTLANE_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPOSTLANE_WERROR=ON
cmake --build "$build" -j "$(nproc)"

seconds=${FUZZ_SECONDS:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    target="$build/fuzz/$name"
    dict="fuzz/$name.dict"
    extra=()
    [[ -f "$dict" ]] && extra+=(-dict="$dict")
    echo "== $name: corpus replay and ${seconds}s of fuzzing"
    mkdir -p "$scratch/$name"
    "$target" -runs=0 "$corpus"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${extra[@]}" \
              "$scratch/$name" "$corpus" 2>&1 | tail -n 3
done
