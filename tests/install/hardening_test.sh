#!/usr/bin/env bash
# Reads the built programs and libraries with readelf and fails unless each carries the
# hardening of a distribution build: full RELRO (a GNU_RELRO segment and immediate
# binding), stack protectors (__stack_chk_fail imported), and, for a program, a
# position-independent executable. With --fortify, at least one of the files must call a
# fortified libc function (*_chk), which only happens when _FORTIFY_SOURCE took effect.
#
# usage: hardening_test.sh [--fortify] --programs FILE... --libraries FILE...
set -euo pipefail

fortify=0
kind=""
failures=0
fortified=0

fail() {
    echo "FAIL: $1: $2"
    failures=$((failures + 1))
}

check_file() {
    local file=$1 kind=$2
    local dynamic header segments symbols
    dynamic=$(readelf --dynamic --wide "$file")
    header=$(readelf --file-header --wide "$file")
    segments=$(readelf --program-headers --wide "$file")
    symbols=$(readelf --dyn-syms --wide "$file")

    grep -q 'GNU_RELRO' <<<"$segments" || fail "$file" "no GNU_RELRO segment (-z relro)"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
        fail "$file" "not bound at start-up (-z now)"
    grep -Eq ' __stack_chk_fail(@|$)' <<<"$symbols" ||
        fail "$file" "no stack protector (__stack_chk_fail is not imported)"
    if [[ $kind == program ]]; then
        grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$file" "not a PIE (ELF type is not DYN)"
        grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "$file" "not marked as a PIE (FLAGS_1)"
    fi
    if grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")"; then
        fortified=$((fortified + 1))
    fi
}

checked=0
for argument in "$@"; do
    case $argument in
        --fortify) fortify=1 ;;
        --programs) kind=program ;;
        --libraries) kind=library ;;
        *)
            [[ -n $kind ]] || { echo "usage: $0 [--fortify] --programs FILE... --libraries FILE..."; exit 2; }
            check_file "$argument" "$kind"
            checked=$((checked + 1))
            ;;
    esac
done

[[ $checked -gt 0 ]] || { echo "FAIL: no file to check"; exit 1; }
if [[ $fortify == 1 && $fortified == 0 ]]; then
    fail "all files" "no fortified libc call (_FORTIFY_SOURCE did not take effect)"
fi
echo "$checked files checked, $fortified with fortified calls, $failures failures"
[[ $failures == 0 ]]
