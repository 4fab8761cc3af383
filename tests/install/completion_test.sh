#!/usr/bin/env bash
# Drives the bash completion of postlane-mail as bash would and compares what it offers
# with what the built tool says of itself: every command of `postlane-mail --help`, every
# option of each command's --help, the values of the options with fixed choices, and the
# names of the stored profiles.
#
# usage: completion_test.sh COMPLETION_FILE POSTLANE_MAIL
set -uo pipefail
completion=$1
tool=$2
failures=0

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion is missing"; exit 1; }
# shellcheck disable=SC1090
source "$completion"
PATH="$(dirname "$tool"):$PATH"
export POSTLANE_REGISTRY
POSTLANE_REGISTRY=$(mktemp -d)
trap 'rm -rf "$POSTLANE_REGISTRY"' EXIT

offered() {
    COMP_WORDS=(postlane-mail "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _postlane_mail
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# expect WORDS... => EXPECTED...: the completion of the last word offers exactly these.
expect() {
    local words=() expected
    while [[ $1 != "=>" ]]; do words+=("$1"); shift; done
    shift
    expected=$(printf '%s\n' "$@" | sort -u)
    local got
    got=$(offered "${words[@]}")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: postlane-mail ${words[*]}<TAB> offers [$(echo $got)], not [$(echo $expected)]"
        failures=$((failures + 1))
    fi
}

mapfile -t commands < <("$tool" --help | sed -n 's/^  \([a-z]\+\)\( [a-z]\+\)\? .*/\1/p' | sort -u)
expect "" '=>' "${commands[@]}" --help
mapfile -t profile_commands < <("$tool" --help | sed -n 's/^  profile \([a-z]\+\) .*/\1/p')
expect profile "" '=>' "${profile_commands[@]}" --help

for command in "profile add" "profile set" resolve flush queue retry remove show test; do
    # shellcheck disable=SC2086 # a command of two words is two arguments
    mapfile -t options < <("$tool" $command --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    # shellcheck disable=SC2086
    expect $command NAME -- '=>' "${options[@]}" --help
done 2>/dev/null

expect profile add Work --tls "" '=>' required implicit none
expect profile add Work --auth "" '=>' auto plain login xoauth2
expect profile add Work --form "" '=>' auto ask send cancel
expect profile set Work --keep-sent "" '=>' yes no

"$tool" profile add Work --from ann@example.com --no-transport >/dev/null
"$tool" profile add Home --from ann@example.com --no-transport --default >/dev/null
expect profile show "" '=>' Home Work --help
expect flush --profile "" '=>' Home Work
expect queue --profile "" '=>' Home Work

[[ $failures == 0 ]]
