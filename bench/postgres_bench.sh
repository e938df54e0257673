#!/usr/bin/env bash
# What recording into a PostgreSQL store costs beside recording into an SQLite store, measured in
# one run: a harvest of 2,000 pages of 20 rows recorded through each engine's RecordPage with no
# wait between pages (bench/store_record_bench), into a new store (night 1: every group is new)
# and then the same pages again (night 2: every page is found as it was), in pages/s, with
# PostgreSQL's figure as a ratio of SQLite's (aim: at least 0.8x).
# The PostgreSQL server runs on this machine as the tests start theirs
# (tests/support/postgres_server.sh: a new cluster in a temporary folder, a Unix socket only),
# but with PostgreSQL's own durability settings; the SQLite store is a file in a temporary
# folder. Each round records into a new store of each engine, the engines taking turns; the
# medians of the rounds are shown.
# Usage: bench/postgres_bench.sh   (builds in build/default unless BUILD_DIR is set; ROUNDS
#        rounds, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/default}"
rounds="${ROUNDS:-5}"
bin=/usr/lib/postgresql/15/bin
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
[ -x "$bin/initdb" ] || scripts/install-deps test
cmake --build "$build" --target store_record_bench >/dev/null
bench="$build/bench/store_record_bench"
work=$(mktemp -d)
state="$work/postgres.state"
trap 'tests/support/postgres_server.sh stop "$state" >/dev/null; rm -rf "$work"' EXIT
tests/support/postgres_server.sh start "$state" durable >/dev/null
folder=$(sed -n 's/^folder=//p' "$state")
user=$(sed -n 's/^user=//p' "$state")

for round in $(seq "$rounds"); do
  "$bench" "$work/round$round.sqlite" >>"$work/sqlite"
  "$bin/createdb" -h "$folder" -U "$user" "round$round"
  "$bench" "postgresql:///round$round?host=$folder&user=$user" >>"$work/postgres"
done

# The median pages/s of a night in FILE.
median() {
  sed -n "s/^night=$2 .*pages_per_second=\([0-9.]*\).*/\1/p" "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "== recording 2,000 pages of 20 rows through RecordPage, 0 ms, median of $rounds rounds =="
printf "%-40s %12s %12s %8s\n" "" "SQLite" "PostgreSQL" "ratio"
for night in 1 2; do
  label="night $night (new store)"
  [ "$night" = 1 ] || label="night $night (pages found as they were)"
  awk -v label="$label" -v a="$(median "$work/sqlite" "$night")" \
      -v b="$(median "$work/postgres" "$night")" \
      'BEGIN { printf "%-40s %12.0f %12.0f %7.2fx\n", label ", pages/s", a, b, b / a }'
done
