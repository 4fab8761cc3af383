#!/usr/bin/env bash
# Builds the program and sends one message through the scripted mail system of
# tests/fakemapi, then prints what the mail system was handed (its call log).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target postlane fakemapi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program looks for the mail system beside itself; the settings store stays in the
# example's folder.
cp build/app/postlane build/tests/fakemapi/libmapi32.so "$work"
export POSTLANE_REGISTRY="$work/registry"
export POSTLANE_FAKEMAPI_LOG="$work/calls.log"
printf 'form send\n' > "$work/scenario.txt"
export POSTLANE_FAKEMAPI_SCENARIO="$work/scenario.txt"
printf 'Figures of the quarter.\n' > "$work/report.txt"

cd "$work"
echo "\$ postlane -?"
./postlane -? || true
echo "\$ postlane -s:\"Quarterly report\" -b:\"See the attachment.\" -r:\"Sales Desk <sales@example.com>\" -a:report.txt"
status=0
./postlane -s:"Quarterly report" -b:"See the attachment." -r:"Sales Desk <sales@example.com>" \
    -a:report.txt || status=$?
echo "exit code: $status"
echo "--- what the mail system was handed ---"
cat calls.log
