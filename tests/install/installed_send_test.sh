#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as a package would (prefix /usr), then, with
# no environment variable but HOME and the XDG folders, makes a profile with the installed
# postlane-mail and sends a message with the installed postlane to an SMTP server on a
# loopback port. Passes when the program exits 0, the server holds the message, the
# installed files name no folder of the build tree (the programs' one run path is
# $ORIGIN/../lib, the libraries have none), and the settings and the mail were written
# below the XDG folders.
#
# usage: installed_send_test.sh BUILD_FOLDER SMTP_SERVER_SCRIPT
set -euo pipefail
build=$1
server_script=$2

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $1"
    exit 1
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
usr="$work/root/usr"
for file in bin/postlane bin/postlane-mail bin/postlane-reg lib/libmapi32.so \
            lib/libpostlane_platform.so share/man/man1/postlane.1.gz \
            share/bash-completion/completions/postlane-mail \
            lib/systemd/user/postlane-mail-flush.timer; do
    [[ -e "$usr/$file" ]] || fail "$file was not installed"
done
build_path=$(cd "$build" && pwd)
for file in "$usr"/bin/* "$usr"/lib/*.so; do
    ! readelf --dynamic "$file" | grep -F -q "$build_path" ||
        fail "$file still looks for libraries in the build tree"
done
# One run path, the programs' own, so that the loader probes one folder at each start.
run_path() { readelf --dynamic "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for file in "$usr"/bin/*; do
    [[ $(run_path "$file") == '$ORIGIN/../lib' ]] ||
        fail "$file has the run path '$(run_path "$file")', not \$ORIGIN/../lib"
done
for file in "$usr"/lib/*.so; do
    [[ -z $(run_path "$file") ]] || fail "$file has the run path '$(run_path "$file")'"
done

/usr/bin/python3 "$server_script" --port-file "$work/port" --folder "$work/received" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s "$work/port" ]] && break
    sleep 0.1
done
[[ -s "$work/port" ]] || fail "the SMTP server did not start"
port=$(cat "$work/port")

home="$work/home"
mkdir -p "$home"
as_user() {
    env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" "$@"
}

as_user "$usr/bin/postlane-mail" profile add Test --from "Ann Example <ann@example.com>" \
    --smtp "smtp://127.0.0.1:$port" --tls none --form send --keep-sent yes --default ||
    fail "postlane-mail profile add failed"
printf 'attached text\n' > "$work/note.txt"
status=0
(cd "$work" && as_user "$usr/bin/postlane" -nologo -s:"Installed send" -b:"Body text" \
    -r:"Bob <bob@example.com>" -a:note.txt) || status=$?
[[ $status == 0 ]] || fail "the installed postlane exited with $status"

message="$work/received/1.eml"
[[ -f $message ]] || fail "the server received nothing"
grep -q '^Subject: Installed send' "$message" || fail "the received message lacks its subject"
grep -q 'filename="\?note.txt' "$message" || fail "the received message lacks its attachment"
grep -q '"bob@example.com"' "$work/received/1.json" || fail "the envelope lacks the recipient"
[[ -f "$home/config/postlane/HKEY_CURRENT_USER.hive" ]] ||
    fail "the settings were not written below XDG_CONFIG_HOME"
sent_folder="$home/data/postlane-mail/Test/.Sent"
sent=$(find "$sent_folder/new" "$sent_folder/cur" -type f 2>/dev/null | wc -l)
[[ $sent == 1 ]] || fail "the Sent folder below XDG_DATA_HOME holds $sent messages, not 1"
echo "sent through the installed tree"
