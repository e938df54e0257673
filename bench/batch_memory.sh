#!/usr/bin/env bash
# A batch's memory against its length: the peak RSS of one process harvesting 2,000 and 100,000
# keywords (--keywords-file) from the loopback directory, one page of 5 groups a keyword (every
# keyword's groups named apart), without --store and into a new SQLite store. The memory should
# not grow with the number of keywords, with or without the store (--unique, which must remember
# every group number, is left off). Also prints the seconds of each run and the rows written.
# Usage: bench/batch_memory.sh [KEYWORDS...]   (default 2000 100000; JOBS=N harvests with
#        --jobs N, default 1; builds in build/default unless BUILD_DIR is set)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
jobs="${JOBS:-1}"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 100000)
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target qelvanto qelvanto-directory >/dev/null
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

"$build/tools/qelvanto-directory" --pages 1 --records 5 --realistic >"$work/server.out" &
server=$!
until [ -s "$work/server.out" ]; do sleep 0.05; done
base=$(head -1 "$work/server.out")

python3 - "$build/src/app/qelvanto" "$base" "$work" "$jobs" "${counts[@]}" <<'PY'
import os, subprocess, sys, time
program, base, work, jobs = sys.argv[1:5]
counts = [int(count) for count in sys.argv[5:]]

def run(keywords_file, store):
    args = [program, "--keywords-file", keywords_file, "--min", "0", "--format", "tsv",
            "--jobs", jobs, "--base-url", base, "--output", os.path.join(work, "rows.tsv")]
    if store:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(store + suffix):
                os.remove(store + suffix)
        args += ["--store", store]
    start = time.monotonic()
    with open(os.path.join(work, "log.txt"), "wb") as log:
        child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=log)
        # The child's own peak, not the largest of every child so far.
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("qelvanto ended with %d: %s" % (os.waitstatus_to_exitcode(status),
                                                  open(os.path.join(work, "log.txt")).read()[-300:]))
    with open(os.path.join(work, "rows.tsv"), "rb") as rows:
        written = sum(1 for _ in rows) - 1
    return seconds, usage.ru_maxrss / 1024, written

print("%10s %8s %6s %10s %12s %10s" % ("keywords", "store", "jobs", "seconds", "peak RSS MB",
                                       "rows"))
for count in counts:
    keywords_file = os.path.join(work, "keywords-%d.txt" % count)
    with open(keywords_file, "w", encoding="utf-8") as out:
        for k in range(1, count + 1):
            out.write("关键词%d\n" % k)
    for store in (None, os.path.join(work, "harvests.sqlite")):
        seconds, peak, rows = run(keywords_file, store)
        if rows != count * 5:
            sys.exit("%d rows written, %d expected" % (rows, count * 5))
        print("%10d %8s %6s %10.1f %12.1f %10d" % (count, "sqlite" if store else "none", jobs,
                                                   seconds, peak, rows))
PY
