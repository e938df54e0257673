#!/usr/bin/env bash
# What the harvest store costs, measured in one run against the loopback directory:
#   recording  a 2,000-page harvest of 20 rows a page at 0 ms delay without --store, into a new
#              store, and into a store that holds the same harvest already (the second night):
#              pages/s and CPU seconds (user+sys) of each, and their ratios to the one without
#              (aims: at least 0.9x the pages/s, at most 1.2x the CPU)
#   changes    qelvanto --changes on a store holding 2 and on one holding 200 nightly harvests of
#              one keyword (100,000 rows each, a few groups changed each night): the wall and CPU
#              seconds of each and their ratio (aim: at most 1.5x), beside the same comparison
#              made by the store in-process
#   size       100 nights of the same 10,000 groups (a few popularity changes each night): the
#              store's size after a checkpoint against the 100 CSV files of those nights (aim:
#              below 0.1x); also with a group renamed, one gone and one new each night
# The first night in each store is the program's own harvest of the loopback directory (its CSV
# file checks the byte count of the others'); bench/store_fill records the later nights through
# the store's interface, which harvesting them would take hours to do. Timed runs are pinned
# with the server to one core and repeated; the medians are shown.
# Usage: bench/store_bench.sh [recording] [changes] [size]   (all three by default; builds in
#        build/default unless BUILD_DIR is set; ROUNDS runs of each timed command, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
rounds="${ROUNDS:-5}"
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(recording changes size)
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
command -v taskset >/dev/null || scripts/install-deps bench
cmake --build "$build" --target qelvanto qelvanto-directory store_fill >/dev/null
program="$build/src/app/qelvanto"
fill="$build/bench/store_fill"
keyword="游戏"
core=0
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

stop_serving() {
  [ -n "$server" ] || return 0
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
}
# Serves PAGES pages of 20 records (all above a minimum of 0) and sets `base`.
serve() {
  stop_serving
  # A file of its own: the last server's line must not be taken for this one's.
  rm -f "$work/server.out"
  taskset -c "$core" "$build/tools/qelvanto-directory" --pages "$1" --records 20 --realistic \
    >"$work/server.out" &
  server=$!
  until [ -s "$work/server.out" ]; do sleep 0.05; done
  base=$(head -1 "$work/server.out")
}
# The program's own harvest of the served pages, untimed: the first night of a store.
harvest() {
  "$program" --keyword "$keyword" --min 0 --base-url "$base" "$@" 2>"$work/harvest.log" ||
    { tail -3 "$work/harvest.log" >&2; exit 1; }
}
# A store's bytes after a checkpoint: the file, and its write-ahead log if one is left.
store_bytes() {
  python3 -c 'import sqlite3, sys
connection = sqlite3.connect(sys.argv[1])
connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
connection.close()' "$1"
  local bytes
  bytes=$(stat -c %s "$1")
  [ -f "$1-wal" ] && bytes=$((bytes + $(stat -c %s "$1-wal")))
  echo "$bytes"
}
copy_store() { rm -f "$2" "$2-wal" "$2-shm"; cp "$1" "$2"; [ ! -f "$1-wal" ] || cp "$1-wal" "$2-wal"; }
# The value of KEY=VALUE in a line of figures.
field() { grep -o "\b$1=[0-9.]*" <<<"$2" | head -1 | cut -d= -f2; }

# Runs the command once on the benchmark core; appends "wall=… cpu=… pages=…" to FILE.
timed() {
  local file=$1
  shift
  python3 - "$@" >>"$file" <<'PY'
import re, resource, subprocess, sys
import time
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
run = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
log = run.stderr.decode("utf-8", "replace")
if run.returncode != 0:
    sys.exit("%s ended with %d: %s" % (" ".join(sys.argv[1:4]), run.returncode, log[-500:]))
pages = re.search(r"from (\d+) pages? written", log)
cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
print("wall=%.4f cpu=%.4f pages=%d" % (wall, cpu, int(pages.group(1)) if pages else 0))
PY
}
# The medians of FILE's runs: "wall=… cpu=… pages=…".
medians() {
  python3 - "$1" <<'PY'
import re, statistics, sys
runs = [dict(re.findall(r"(\w+)=([0-9.]+)", line)) for line in open(sys.argv[1])]
print("wall=%.4f cpu=%.4f pages=%s" % (statistics.median(float(r["wall"]) for r in runs),
                                       statistics.median(float(r["cpu"]) for r in runs),
                                       runs[0]["pages"]))
PY
}

recording() {
  echo
  echo "== recording: 2,000 pages of 20 rows, 0 ms delay, median of $rounds runs on core $core =="
  serve 2000
  harvest --store "$work/night1.sqlite" --output "$work/rows.csv"
  local kind
  for kind in none new second; do : >"$work/recording-$kind"; done
  for ((round = 1; round <= rounds; round++)); do
    timed "$work/recording-none" taskset -c "$core" "$program" --keyword "$keyword" --min 0 \
      --base-url "$base" --output "$work/rows.csv"
    rm -f "$work/new.sqlite" "$work/new.sqlite-wal" "$work/new.sqlite-shm"
    timed "$work/recording-new" taskset -c "$core" "$program" --keyword "$keyword" --min 0 \
      --base-url "$base" --output "$work/rows.csv" --store "$work/new.sqlite"
    copy_store "$work/night1.sqlite" "$work/second.sqlite"
    timed "$work/recording-second" taskset -c "$core" "$program" --keyword "$keyword" --min 0 \
      --base-url "$base" --output "$work/rows.csv" --store "$work/second.sqlite"
  done
  stop_serving
  local none
  none=$(medians "$work/recording-none")
  printf '%-36s %8s %8s %8s %12s %10s\n' "" pages pages/s "cpu s" "x pages/s" "x cpu"
  for kind in none new second; do
    local line label
    line=$(medians "$work/recording-$kind")
    case $kind in
      none) label="without --store" ;;
      new) label="--store, a new store" ;;
      second) label="--store, holding the same harvest" ;;
    esac
    awk -v l="$label" -v p="$(field pages "$line")" -v w="$(field wall "$line")" \
      -v c="$(field cpu "$line")" -v w0="$(field wall "$none")" -v c0="$(field cpu "$none")" \
      'BEGIN { printf "%-36s %8d %8.0f %8.3f %12.2f %10.2f\n", l, p, p / w, c, w0 / w, c / c0 }'
  done
}

changes() {
  echo
  echo "== --changes: 2 against 200 nights of 100,000 rows of one keyword =="
  serve 5000
  harvest --store "$work/two.sqlite" --output /dev/null
  stop_serving
  store_bytes "$work/two.sqlite" >/dev/null
  copy_store "$work/two.sqlite" "$work/many.sqlite"
  # Each later night: 5 groups' popularity moved, 1 renamed, 1 gone and 1 new.
  local churn=(--popularity 5 --renamed 1 --turnover 1 --time-changes "$rounds")
  local two many
  two=$("$fill" "$work/two.sqlite" "$keyword" 1 "${churn[@]}")
  many=$("$fill" "$work/many.sqlite" "$keyword" 199 "${churn[@]}")
  echo "filled: 2 nights (store $(store_bytes "$work/two.sqlite") bytes), 200 nights in" \
    "$(field fill_seconds "$many") s (store $(store_bytes "$work/many.sqlite") bytes)," \
    "$(field changes "$many") changes compared"
  printf '%-44s %10s %10s %10s\n' "" "2 nights" "200 nights" "x"
  awk -v a="$(field changes_median_seconds "$two")" -v b="$(field changes_median_seconds "$many")" \
    'BEGIN { printf "%-44s %10.4f %10.4f %10.2f\n", "the store compares in-process, s (median)", a, b, b / a }'
  if ! grep -q -- '--changes' <<<"$("$program" --help)"; then
    echo "qelvanto --changes: not in this build yet"
    return
  fi
  : >"$work/changes-two"
  : >"$work/changes-many"
  local round
  for ((round = 1; round <= rounds; round++)); do
    timed "$work/changes-two" taskset -c "$core" "$program" --changes --store "$work/two.sqlite" \
      --keyword "$keyword" --output /dev/null
    timed "$work/changes-many" taskset -c "$core" "$program" --changes --store "$work/many.sqlite" \
      --keyword "$keyword" --output /dev/null
  done
  two=$(medians "$work/changes-two")
  many=$(medians "$work/changes-many")
  awk -v a="$(field wall "$two")" -v b="$(field wall "$many")" -v c="$(field cpu "$two")" \
    -v d="$(field cpu "$many")" 'BEGIN {
      printf "%-44s %10.4f %10.4f %10.2f\n", "qelvanto --changes, wall s (median)", a, b, b / a
      printf "%-44s %10.4f %10.4f %10.2f\n", "qelvanto --changes, cpu s (median)", c, d, d / c }'
}

size() {
  echo
  echo "== size: 100 nights of the same 10,000 groups against their 100 CSV files =="
  serve 500
  harvest --store "$work/size.sqlite" --output "$work/night1.csv"
  stop_serving
  local csv1 store1
  csv1=$(stat -c %s "$work/night1.csv")
  store1=$(store_bytes "$work/size.sqlite")
  copy_store "$work/size.sqlite" "$work/churn.sqlite"
  printf '%-46s %12s %12s %8s\n' "" "store bytes" "CSV bytes" "x"
  awk -v s="$store1" -v c="$csv1" \
    'BEGIN { printf "%-46s %12d %12d %8.3f\n", "1 night (the program harvested it)", s, c, s / c }'
  local changes label line base_csv store
  for changes in "--popularity 5" "--popularity 5 --renamed 1 --turnover 1"; do
    case $changes in
      *turnover*) label="100 nights: 5 moved, 1 renamed, 1 gone, 1 new" store="$work/churn.sqlite" ;;
      *) label="100 nights: 5 groups' popularity moved" store="$work/size.sqlite" ;;
    esac
    # shellcheck disable=SC2086 # the changes are words
    line=$("$fill" "$store" "$keyword" 99 $changes --csv)
    base_csv=$(field base_csv_bytes "$line")
    [ "$base_csv" = "$csv1" ] ||
      { echo "the CSV of night 1 counted $base_csv bytes, the program wrote $csv1" >&2; exit 1; }
    awk -v l="$label" -v s="$(store_bytes "$store")" -v c="$((csv1 + $(field csv_bytes "$line")))" \
      'BEGIN { printf "%-46s %12d %12d %8.3f\n", l, s, c, s / c }'
  done
  echo "(the CSV bytes of night 1 counted for the others match the program's file: $csv1)"
}

for part in "${parts[@]}"; do
  case $part in
    recording | changes | size) "$part" ;;
    *) echo "store_bench.sh: unknown part '$part' (recording, changes, size)" >&2; exit 2 ;;
  esac
done
