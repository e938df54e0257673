#!/usr/bin/env bash
# Keywords side by side and shards, against the loopback directory with its latency set:
# KEYWORDS keywords of PAGES pages of groups at LATENCY ms a page (defaults 200, 5 and 50).
#  - one process with --jobs 8 against --jobs 1: wall time, CPU per page, identical output;
#  - four processes --shard 1/4 .. 4/4 started together against one process over the whole
#    list: wall time, and the four outputs together hold the whole list's rows.
# Prints the figures beside their aims (1/6 of the wall time at no more than 1.2 times the CPU
# per page; 0.3 times the wall time).
# Usage: bench/jobs_bench.sh [KEYWORDS [PAGES [LATENCY]]]   (BUILD_DIR as for harvest_bench.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
keywords="${1:-200}"
pages="${2:-5}"
latency="${3:-50}"
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target qelvanto qelvanto-directory >/dev/null
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

"$build/tools/qelvanto-directory" --pages "$pages" --records 20 --realistic \
  --latency-ms "$latency" >"$work/server.out" &
server=$!
until [ -s "$work/server.out" ]; do sleep 0.05; done
base=$(head -1 "$work/server.out")
for ((k = 1; k <= keywords; k++)); do echo "关键词$k"; done >"$work/keywords.txt"

python3 - "$build/src/app/qelvanto" "$base" "$work" <<'PY'
import re, resource, subprocess, sys, time
program, base, work = sys.argv[1:4]
keywords_file = work + "/keywords.txt"

def command(extra, output):
    return [program, "--keywords-file", keywords_file, "--min", "0", "--format", "tsv",
            "--output", output, "--base-url", base] + extra

def pages_of(err):
    found = re.search(rb"rows from (\d+) pages", err)
    if not found:
        sys.exit("no summary line: %r" % err[-300:])
    return int(found.group(1))

def run_together(commands):
    """Wall seconds, CPU seconds and pages of processes started together."""
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    # The logs go to files: a full pipe that is not being read would hold a process up.
    logs = [open("%s/log%d" % (work, i), "w+b") for i in range(len(commands))]
    children = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=log)
                for c, log in zip(commands, logs)]
    pages = 0
    for child, log in zip(children, logs):
        child.wait()
        log.seek(0)
        err = log.read()
        log.close()
        if child.returncode != 0:
            sys.exit("qelvanto ended with %d: %r" % (child.returncode, err[-300:]))
        pages += pages_of(err)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, pages

def read(path):
    with open(path, "rb") as f:
        return f.read()

one_wall, one_cpu, one_pages = run_together([command(["--jobs", "1"], work + "/one.tsv")])
eight_wall, eight_cpu, eight_pages = run_together([command(["--jobs", "8"], work + "/eight.tsv")])
shard_wall, shard_cpu, shard_pages = run_together(
    [command(["--shard", "%d/4" % k], work + "/shard%d.tsv" % k) for k in range(1, 5)])

one = read(work + "/one.tsv")
same = read(work + "/eight.tsv") == one
# The shards' rows, IDs aside, are the whole list's rows, each once.
def rows(text):
    return sorted(line.split(b"\t", 1)[1] for line in text.splitlines()[1:])
shard_rows = []
for k in range(1, 5):
    shard_rows += rows(read(work + "/shard%d.tsv" % k))
shards_cover = sorted(shard_rows) == rows(one)

print("%-36s %9s %9s %7s %12s" % ("", "wall s", "cpu s", "pages", "cpu ms/page"))
for name, wall, cpu, pages in [
        ("--jobs 1 (one process, whole list)", one_wall, one_cpu, one_pages),
        ("--jobs 8", eight_wall, eight_cpu, eight_pages),
        ("--shard 1/4 .. 4/4 together", shard_wall, shard_cpu, shard_pages)]:
    print("%-36s %9.3f %9.3f %7d %12.3f" % (name, wall, cpu, pages, 1000 * cpu / pages))
jobs_time = eight_wall / one_wall
jobs_cpu = (eight_cpu / eight_pages) / (one_cpu / one_pages)
shard_time = shard_wall / one_wall
print("--jobs 8 / --jobs 1: wall %.3f (aim <= %.3f), cpu per page %.2f (aim <= 1.2), "
      "same bytes: %s" % (jobs_time, 1 / 6, jobs_cpu, "yes" if same else "NO"))
print("four shards / one process: wall %.3f (aim <= 0.3), every row once: %s"
      % (shard_time, "yes" if shards_cover else "NO"))
if not same or not shards_cover:
    sys.exit("the outputs differ")
PY
