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
for p in s-nail curl; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
sink=""
cleanup() { [[ -n "$sink" ]] && kill "$sink" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cmake -S . -B build-bench-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    > "$work/cmake.log"
cmake --build build-bench-release -j "$(nproc)" --target installable > "$work/build.log"
# Installed as a package installs it (bin/ and lib/, the libraries found through the
# programs' own RPATH), only under a folder of the run.
DESTDIR="$work/root" cmake --install build-bench-release > "$work/install.log"
postlane="$work/root/usr/bin/postlane"

# Everything of the run stays in its folder: settings store, data, the sink's log.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export POSTLANE_REGISTRY="$work/registry" POSTLANE_NONINTERACTIVE=1
mkdir -p "$HOME"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=(); [[ $(id -u) -eq 0 ]] && user=(-u nobody)
/usr/sbin/smtp-sink "${user[@]}" "127.0.0.1:$port" 64 > "$work/sink.log" 2>&1 &
sink=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

"$work/root/usr/bin/postlane-mail" profile add Bench --from "Bench <bench@example.org>" \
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

cd "$work"
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' > hello.cpp
c++ -O2 -o hello hello.cpp

# Runs the tools alternating, RUNS times per size; wall time from the clock around each
# run, peak resident memory from the rusage of the waited-for process (the largest of
# the process and its own waited-for children, the spooler among them). Then the
# start-up cost of `postlane -nologo -?` above /bin/true against a C++ hello world (the
# median of 500 runs each).
/usr/bin/python3 - "$work" "$runs" "$port" "$postlane" <<'PY'
import os, statistics, subprocess, sys, time
work, runs, port, postlane = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def commands(size):
    return {
        "postlane": [postlane, "-nologo", "-s:Benchmark", "-b:The attachment.",
                     "-r:sink@example.com", f"-a:{size}.bin"],
        "s-nail": ["s-nail", "-:", "/", "-S", "v15-compat", "-S", "smtp-auth=none",
                   "-S", f"mta=smtp://127.0.0.1:{port}", "-S", "from=bench@example.org",
                   "-s", "Benchmark", "-a", f"{size}.bin", "sink@example.com"],
        "curl": ["curl", "-s", "--url", f"smtp://127.0.0.1:{port}",
                 "--mail-from", "bench@example.org", "--mail-rcpt", "sink@example.com",
                 "--upload-file", f"{size}.eml"],
    }

def timed(argv):
    with open(f"{work}/errors.log", "ab") as errors, open(os.devnull, "rb") as nothing:
        begin = time.perf_counter()
        process = subprocess.Popen(argv, stdin=nothing, stdout=subprocess.DEVNULL,
                                   stderr=errors)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - begin
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{argv[0]} failed ({process.returncode}); see {work}/errors.log")
    return wall, usage.ru_maxrss

sizes = ("1KiB", "10MiB", "200MiB")
tools = ("postlane", "s-nail", "curl")
results = {(tool, size): [] for tool in tools for size in sizes}
for size in sizes:
    for _ in range(runs):
        for tool, argv in commands(size).items():
            results[tool, size].append(timed(argv))

print(f"{'size':8} {'tool':9} {'wall s':>9} {'peak RSS MiB':>13}")
for size in sizes:
    for tool in tools:
        wall = statistics.median(w for w, _ in results[tool, size])
        rss = statistics.median(r for _, r in results[tool, size])
        print(f"{size:8} {tool:9} {wall:9.4f} {rss / 1024:13.1f}")
print()
for size in sizes:
    wall = {tool: statistics.median(w for w, _ in results[tool, size]) for tool in tools}
    print(f"{size:8} postlane/s-nail {wall['postlane'] / wall['s-nail']:5.2f}   "
          f"postlane/curl {wall['postlane'] / wall['curl']:5.2f}")

def startup(argv):
    times = []
    for _ in range(500):
        begin = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - begin)
    return statistics.median(times)

true = startup(["/bin/true"])
hello = startup([f"{work}/hello"]) - true
program = startup([postlane, "-nologo", "-?"]) - true
print()
print(f"start-up above /bin/true: postlane {program * 1000:.2f} ms, hello world "
      f"{hello * 1000:.2f} ms, ratio {program / hello:.2f}")
PY
