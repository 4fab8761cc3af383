#!/usr/bin/env bash
# Renders each built manual page with man and fails on any warning of the formatter, on a
# missing section, and on a command or option of postlane-mail (as its own --help lists
# them) that its page does not describe.
#
# usage: man_pages_test.sh MAN_FOLDER POSTLANE_MAIL
set -euo pipefail
folder=$1
tool=$2
failures=0

fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

sections=("NAME" "SYNOPSIS" "DESCRIPTION" "EXIT STATUS" "ENVIRONMENT" "FILES" "EXAMPLES" "SEE ALSO")
for page in postlane postlane-mail postlane-reg; do
    file="$folder/$page.1"
    [[ -s $file ]] || { fail "$file is missing or empty"; continue; }
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$page(1) renders with warnings: $warnings"
    text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
    for section in "${sections[@]}"; do
        grep -q "^$section\$" <<<"$text" || fail "$page(1) has no section $section"
    done
done

# Each command must head an entry of its own (a line starting with it in bold) and each
# option appear in bold somewhere in the page's source.
mail_page="$folder/postlane-mail.1"
export POSTLANE_REGISTRY
POSTLANE_REGISTRY=$(mktemp -d)
trap 'rm -rf "$POSTLANE_REGISTRY"' EXIT
commands=$("$tool" --help | sed -n 's/^  \([a-z]\+\( [a-z]\+\)\?\) .*/\1/p' |
           sed 's/ \([A-Z].*\)\?$//')
[[ -n $commands ]] || fail "no command found in postlane-mail --help"
while read -r command; do
    grep -q -E "^\\\\fB$command\\\\fR( |\$)" "$mail_page" ||
        fail "postlane-mail(1) has no entry for '$command'"
    # shellcheck disable=SC2086 # a command of two words is two arguments
    options=$("$tool" $command --help | { grep -o -- '--[a-z][a-z-]*' || true; } | sort -u)
    for option in $options; do
        [[ $option == --help ]] && continue
        grep -q -F "\\fB$option\\fR" "$mail_page" ||
            fail "postlane-mail(1) does not describe $option of '$command'"
    done
done <<<"$commands"

[[ $failures == 0 ]]
