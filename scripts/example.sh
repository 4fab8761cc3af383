#!/usr/bin/env bash
# Builds and installs Postlane into a folder of its own, starts a local SMTP server on a
# free loopback port, and sends one message through it: a subject, a body with non-ASCII
# text and an attachment. Prints the command, its exit code, the message as the server
# received it and the profile's Sent folder. Everything it writes (the installed tree,
# the settings store, the mail store, the received mail) lives in one temporary folder,
# removed at the end. BUILD_DIR names the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target installable

work=$(mktemp -d)
server_pid=""
stop_server() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_server EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PATH="$work/prefix/bin:$PATH"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export LANG=C.UTF-8
mkdir -p "$HOME"

# The server writes each message it receives to received/N.eml.
/usr/bin/python3 "$source/tests/mailsystem/servers/smtp_server.py" \
    --port-file "$work/port" --folder "$work/received" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s "$work/port" ]] && break
    sleep 0.1
done
port=$(cat "$work/port")

# Prints a command as one would type it (single quotes where a word needs them), then
# runs it.
run() {
    local line="$" word
    for word in "$@"; do
        if [[ $word =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
            line+=" $word"
        else
            line+=" '${word//\'/\'\\\'\'}'"
        fi
    done
    echo "$line"
    "$@"
}

cd "$work"
run postlane-mail profile add Example --from "Ann Example <ann@example.com>" \
    --smtp "smtp://127.0.0.1:$port" --tls none --form send --keep-sent yes --default
printf 'Region\tQ3\nNorth\t1200\nSouth\t950\n' > report.txt
echo
status=0
run postlane -s:"Quarterly report" \
    -b:"Grüße aus Köln: the figures are in the attached file. — Ann" \
    -r:"Sales Desk <sales@example.com>" -a:report.txt || status=$?
echo "exit code: $status"

echo
echo "--- the message as the server received it ---"
received=$(find received -name '*.eml' | sort | head -n 1)
if [[ -z "$received" ]]; then
    echo "(nothing was received)"
    exit 1
fi
/usr/bin/python3 "$source/scripts/show_message.py" "$received"

echo
echo "--- the Sent folder of the profile ---"
sent="$XDG_DATA_HOME/postlane-mail/Example/.Sent"
for file in "$sent"/new/* "$sent"/cur/*; do
    [[ -f "$file" ]] || continue
    echo "${file#"$XDG_DATA_HOME/"}: $(grep -m1 '^Subject:' "$file")"
done
exit "$status"
