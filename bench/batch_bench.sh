#!/usr/bin/env bash
# The harvest without a window over many keywords: one process harvesting KEYWORDS keywords of
# PAGES pages each (qelvanto --keywords-file) beside KEYWORDS processes harvesting one keyword
# each, against the loopback directory, with the server and the client pinned to one core.
# Prints the wall and CPU seconds of both, their ratio, and the connections the server saw.
# Usage: bench/batch_bench.sh [KEYWORDS [PAGES]]   (defaults 100 and 20; BUILD_DIR as for
# harvest_bench.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
keywords="${1:-100}"
pages="${2:-20}"
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target qelvanto qelvanto-directory >/dev/null
core=0
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

taskset -c "$core" "$build/tools/qelvanto-directory" --pages "$pages" --records 20 --realistic \
  >"$work/server.out" &
server=$!
until [ -s "$work/server.out" ]; do sleep 0.05; done
base=$(head -1 "$work/server.out")
for ((k = 1; k <= keywords; k++)); do echo "关键词$k"; done >"$work/keywords.txt"

# Wall seconds, CPU seconds of the children, exit status of each run checked.
python3 - "$build/src/app/qelvanto" "$base" "$work/keywords.txt" "$core" <<'PY'
import resource, subprocess, sys, time
program, base, keywords_file, core = sys.argv[1:5]
keywords = [line.rstrip("\n") for line in open(keywords_file, encoding="utf-8")]

def run(args):
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["taskset", "-c", core, program, "--min", "50", "--format", "tsv",
                           "--base-url", base] + args,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("qelvanto ended with %d" % done.returncode)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return time.monotonic() - start, cpu, done.stdout.count(b"\n") - 1

batch_wall, batch_cpu, batch_rows = run(["--keywords-file", keywords_file])
single_wall = single_cpu = 0.0
single_rows = 0
for keyword in keywords:
    wall, cpu, rows = run(["--keyword", keyword])
    single_wall += wall
    single_cpu += cpu
    single_rows += rows
print("%-34s %10s %10s %8s" % ("", "wall s", "cpu s", "rows"))
print("%-34s %10.3f %10.3f %8d" % ("one process, %d keywords" % len(keywords), batch_wall,
                                     batch_cpu, batch_rows))
print("%-34s %10.3f %10.3f %8d" % ("%d processes, one keyword each" % len(keywords),
                                     single_wall, single_cpu, single_rows))
print("batch / separate: wall %.3f, cpu %.3f" % (batch_wall / single_wall,
                                                batch_cpu / single_cpu))
if batch_rows != single_rows:
    sys.exit("the rows differ: %d against %d" % (batch_rows, single_rows))
PY
