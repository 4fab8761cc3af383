#!/usr/bin/env bash
# The main job side by side with the senders users would pick instead: a message with a
# 200 MiB, a 10 MiB and a 1 KiB attachment handed to one loopback SMTP sink that accepts
# and discards, by the installed postlane (profile with form send, TLS none), by s-nail,
# and by curl sending a message this script built beforehand. Prints, per tool and size,
# the median wall time and peak resident memory of RUNS runs (default 5, alternating the
# tools), the ratios postlane/s-nail and postlane/curl, and the start-up cost of
# `postlane -nologo -?` against a C++ hello world. Run by hand: bash bench/main_job/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${RUNS:-5}

bash scripts/setup.sh
missing=()
for p in s-nail curl time; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
sink=""
cleanup() { [[ -n "$sink" ]] && kill "$sink" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cmake -S . -B build-bench-release -G Ninja -DCMAKE_BUILD_TYPE=Release > "$work/cmake.log"
cmake --build build-bench-release -j "$(nproc)" --target postlane postlane-mail mapi32 > "$work/build.log"
# Laid out as installed: the programs in bin/, the libraries in lib/.
mkdir -p "$work/prefix/bin" "$work/prefix/lib"
cp build-bench-release/app/postlane build-bench-release/mailsystem/postlane-mail "$work/prefix/bin/"
cp build-bench-release/mailsystem/libmapi32.so build-bench-release/platform/libpostlane_platform.so \
    "$work/prefix/lib/"

# Everything of the run stays in its folder: settings store, data, the sink's log.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export POSTLANE_REGISTRY="$work/registry" POSTLANE_NONINTERACTIVE=1
mkdir -p "$HOME"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=(); [[ $(id -u) -eq 0 ]] && user=(-u nobody)
/usr/sbin/smtp-sink "${user[@]}" "127.0.0.1:$port" 64 > "$work/sink.log" 2>&1 &
sink=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

"$work/prefix/bin/postlane-mail" profile add Bench --from "Bench <bench@example.org>" \
    --smtp "smtp://127.0.0.1:$port" --tls none --form send --keep-sent no --default > /dev/null

declare -A size_bytes=([1KiB]=1024 [10MiB]=$((10 * 1024 * 1024)) [200MiB]=$((200 * 1024 * 1024)))
for size in 1KiB 10MiB 200MiB; do
    head -c "${size_bytes[$size]}" /dev/urandom > "$work/$size.bin"
    /usr/bin/python3 - "$work/$size.bin" "$work/$size.eml" <<'PY'
import sys
from email.message import EmailMessage
message = EmailMessage()
message["From"] = "Bench <bench@example.org>"
message["To"] = "sink@example.com"
message["Subject"] = "Benchmark"
message.set_content("The attachment.\n")
with open(sys.argv[1], "rb") as file:
    message.add_attachment(file.read(), maintype="application", subtype="octet-stream",
                           filename="data.bin")
with open(sys.argv[2], "wb") as out:
    out.write(message.as_bytes(policy=message.policy.clone(linesep="\r\n")))
PY
done

# One timed run: appends "wall_seconds max_rss_kib" to $work/<tool>-<size>.times.
timed() {
    local tool=$1 size=$2; shift 2
    /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2>> "$work/errors.log" < /dev/null || {
        echo "$tool failed on $size; see $work/errors.log" >&2; cat "$work/errors.log" >&2; exit 1; }
    /usr/bin/python3 - "$work/time.txt" >> "$work/$tool-$size.times" <<'PY'
import sys
wall = rss = None
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("Elapsed (wall clock) time"):
        parts = line.rsplit(" ", 1)[1].split(":")
        wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
    elif line.startswith("Maximum resident set size"):
        rss = int(line.rsplit(" ", 1)[1])
print(wall, rss)
PY
}

cd "$work"
for size in 1KiB 10MiB 200MiB; do
    for _ in $(seq "$runs"); do
        timed postlane "$size" "$work/prefix/bin/postlane" -nologo -s:Benchmark \
            -b:"The attachment." -r:sink@example.com -a:"$size.bin"
        timed s-nail "$size" s-nail -: / -S v15-compat -S smtp-auth=none -S "mta=smtp://127.0.0.1:$port" \
            -S "from=bench@example.org" -s Benchmark -a "$size.bin" sink@example.com
        timed curl "$size" curl -s --url "smtp://127.0.0.1:$port" \
            --mail-from bench@example.org --mail-rcpt sink@example.com --upload-file "$size.eml"
    done
done

# Start-up: postlane -nologo -? against /bin/true and a C++ hello world, the cost above
# /bin/true of each (median of 200 runs).
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' > hello.cpp
c++ -O2 -o hello hello.cpp
/usr/bin/python3 - "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])

def median_of(tool, size):
    rows = [line.split() for line in open(f"{work}/{tool}-{size}.times")]
    return statistics.median(float(w) for w, _ in rows), statistics.median(int(r) for _, r in rows)

print(f"{'size':8} {'tool':9} {'wall s':>9} {'peak RSS MiB':>13}")
ratios = []
for size in ("1KiB", "10MiB", "200MiB"):
    walls = {}
    for tool in ("postlane", "s-nail", "curl"):
        wall, rss = median_of(tool, size)
        walls[tool] = wall
        print(f"{size:8} {tool:9} {wall:9.3f} {rss / 1024:13.1f}")
    ratios.append((size, walls["postlane"] / walls["s-nail"], walls["postlane"] / walls["curl"]))
print()
for size, snail, curl in ratios:
    print(f"{size:8} postlane/s-nail {snail:5.2f}   postlane/curl {curl:5.2f}")

def startup(argv):
    times = []
    for _ in range(200):
        begin = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - begin)
    return statistics.median(times)
true = startup(["/bin/true"])
hello = startup([f"{work}/hello"]) - true
postlane = startup([f"{work}/prefix/bin/postlane", "-nologo", "-?"]) - true
print()
print(f"start-up above /bin/true: postlane {postlane * 1000:.2f} ms, hello world "
      f"{hello * 1000:.2f} ms, ratio {postlane / hello:.2f}")
PY
