#!/usr/bin/env bash
# Every program of the build, the tool and the helpers of tools/ alike, answers --help and -h
# with its usage on standard output, nothing on standard error and the exit status 0, at once
# and without a display (so it opens no window and serves nothing); an unknown option stays a
# usage error, said on standard error, with 2.
#   help_test.sh [NAME=]PROGRAM...   (NAME: the name its usage gives, when not the file's)
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Runs a program the way the cases below need: no display, a deadline, output in files.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$@" \
    </dev/null >"$work/out" 2>"$work/err"
}

for given in "$@"; do
  program=${given#*=}
  name=$(basename "$program")
  [ "$given" = "$program" ] || name=${given%%=*}
  for flag in --help -h; do
    run "$program" "$flag"
    status=$?
    [ "$status" -eq 0 ] || fail "$name $flag ends with $status: $(head -c 300 "$work/err")"
    head -n 1 "$work/out" | grep -qiE "^usage: $name( |\$)" ||
      fail "$name $flag does not begin with its usage: $(head -n 1 "$work/out")"
    [ ! -s "$work/err" ] || fail "$name $flag writes to standard error: $(head -c 300 "$work/err")"
  done
  run "$program" --frobnicate
  status=$?
  [ "$status" -eq 2 ] || fail "$name --frobnicate ends with $status, not 2"
  [ ! -s "$work/out" ] || fail "$name --frobnicate writes to standard output"
  grep -qi "usage: $name" "$work/err" || fail "$name --frobnicate does not show the usage"
done
exit "$failed"
