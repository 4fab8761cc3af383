#!/usr/bin/env bash
# Builds the program and runs it on an example command line.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target postlane
./build/app/postlane -?
