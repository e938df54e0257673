#!/usr/bin/env bash
# One collection run per hostile loopback server mode, each in a process of its own: what the
# tool did with the page (how the run ended, rows, requests, the last log entry), how long the
# page took with its retries and the run's peak resident size; then the time per 1,000 pages of
# a long harvest with a new cookie on every page and without cookies, and the time per page,
# memory and cookies stored after pages that each pass through many hosts setting big cookies.
# Usage: bench/hostile_bench.sh [STALL_LIMIT_SECONDS]   (builds in build-bench unless BUILD_DIR is set)
set -euo pipefail
cd "$(dirname "$0")/.."
stall_limit="${1:-2}"
build="${BUILD_DIR:-build-bench}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELVANTO_BUILD_APP=OFF >/dev/null
fi
cmake --build "$build" --target hostile_bench -j2 >/dev/null
"$build/bench/hostile_bench" --stall-limit "$stall_limit"
