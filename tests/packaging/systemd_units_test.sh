#!/usr/bin/env bash
# The nightly harvest's systemd user units, made as an install makes them but naming the built
# program.
#   systemd_units_test.sh verify UNIT_SOURCES PROGRAM MANUAL_PAGE
#     systemd-analyze accepts an instance of the template with nothing to say, and says
#     something about each broken copy of the table below (so a silent pass means something).
#   systemd_units_test.sh run UNIT_SOURCES PROGRAM DIRECTORY_SERVER
#     the service's command, as the user manager expands it, harvests the instance's keywords
#     file from a loopback directory into the default store (a finished harvest each night) and
#     NAME.csv beside it, wherever XDG_DATA_HOME puts them, and replaces that CSV the next night.
set -euo pipefail
mode=$1 sources=$2 program=$3
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The units as `cmake --install` writes them, with the built program in place of the installed.
make_units() {
  mkdir -p "$1"
  sed "s|@QELVANTO_PROGRAM@|$program|g" "$sources/qelvanto-harvest@.service.in" \
    >"$1/qelvanto-harvest@.service"
  cp "$sources/qelvanto-harvest@.timer" "$1/"
}

# systemd-analyze for the user manager, which needs a runtime folder even when none runs (as in
# a container). It warns about what it ignores and still ends with 0, so any output counts.
verify() {
  local out status=0
  out=$(XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" \
        systemd-analyze --user verify "$1/qelvanto-harvest@nightly.timer" \
        "$1/qelvanto-harvest@nightly.service" 2>&1) || status=$?
  printf '%s' "$out"
  [ "$status" -eq 0 ] && [ -z "$out" ]
}

case $mode in
verify)
  mkdir -p "$work/runtime" "$work/man/man1"
  # Documentation=man:qelvanto(1) is checked against the built page.
  cp "$4" "$work/man/man1/qelvanto.1"
  make_units "$work/units"
  verify "$work/units" || fail "systemd-analyze finds fault with the units"
  # unit file | a change that breaks it
  broken=(
    "qelvanto-harvest@.service|s/^Type=oneshot/Typ=oneshot/"
    "qelvanto-harvest@.service|s/%i\\.keywords/%Z.keywords/"
    "qelvanto-harvest@.service|s/-c 'program=/-c program=/"
    "qelvanto-harvest@.timer|s/^OnCalendar=.*/OnCalendar=nightly/"
    "qelvanto-harvest@.timer|s/^Persistent=/Persistant=/"
    "qelvanto-harvest@.timer|s/qelvanto(1)/qelvanto(8)/"
  )
  for case in "${broken[@]}"; do
    unit=${case%%|*} change=${case#*|}
    rm -rf "$work/broken"
    make_units "$work/broken"
    sed -i "$change" "$work/broken/$unit"
    cmp -s "$work/broken/$unit" "$work/units/$unit" && fail "'$change' changes nothing in $unit"
    if verify "$work/broken" >/dev/null; then fail "systemd-analyze accepts $unit after '$change'"; fi
  done
  ;;
run)
  directory=$4
  make_units "$work/units"
  # Served until the test ends; its first line is the search base.
  coproc server { exec "$directory" --pages 3 --records 20 --realistic; }
  # shellcheck disable=SC2154 # set by coproc
  server_pid=$server_PID
  read -r base <&"${server[0]}"
  # ExecStart as the user manager runs it: continued lines joined, the specifiers it uses
  # replaced (%E: XDG_CONFIG_HOME of the manager, unset here), "$$" a dollar and an unquoted
  # $VARIABLE split into words. The command line needs no more of the manager's syntax, which
  # is the shell's for it.
  exec_start=$(sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' "$work/units/qelvanto-harvest@.service" |
               sed -n 's/^ExecStart=//p')
  [ -n "$exec_start" ] || fail "the service has no ExecStart"
  # XDG_DATA_HOME of the service (from environment.d) | where the store and the CSV go
  cases=(
    "|home/.local/share/qelvanto"
    "$work/data|data/qelvanto"
    "relative/data|home/.local/share/qelvanto"
  )
  for case in "${cases[@]}"; do
    data_home=${case%%|*} folder=$work/${case#*|}
    rm -rf "${work:?}/home" "${work:?}/data"
    mkdir -p "$work/home/.config/qelvanto"
    printf '# the nightly keywords\n游戏\n' >"$work/home/.config/qelvanto/games.keywords"
    line=${exec_start//%E/$work/home/.config}
    line=${line//%i/games}
    line=${line//\$\$/\$}
    # shellcheck disable=SC2034 # the command line names it
    QELVANTO_HARVEST_OPTIONS="--base-url $base --min 0"
    eval "set -- $line"
    environment=(HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8)
    [ -n "$data_home" ] && environment+=(XDG_DATA_HOME="$data_home")
    for night in 1 2; do
      # Last night's file is replaced whole, not added to.
      [ "$night" -eq 1 ] || echo stale >>"$folder/games.csv"
      (cd "$work/home" && env -i "${environment[@]}" "$@") 2>"$work/log" ||
        fail "XDG_DATA_HOME='$data_home', night $night: the service ended with $?: $(tail -3 "$work/log")"
      [ -s "$folder/harvests.sqlite" ] || fail "XDG_DATA_HOME='$data_home': no store in $folder"
      [ -f "$folder/games.csv" ] || fail "XDG_DATA_HOME='$data_home': no games.csv in $folder"
      [ "$(head -c 3 "$folder/games.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
        fail "games.csv is no CSV of the program"
      if [ "$(wc -l <"$folder/games.csv")" -ne 61 ] || grep -q stale "$folder/games.csv"; then
        fail "night $night: games.csv holds $(wc -l <"$folder/games.csv") lines, not a header and 60 rows"
      fi
      grep -q "60 rows from .* written to $folder/games.csv" "$work/log" ||
        fail "night $night: the log does not name games.csv: $(tail -1 "$work/log")"
      finished=$("$program" --history --store "$folder/harvests.sqlite" --format jsonl |
                 grep -c '"finished"') || true
      [ "$finished" -eq "$night" ] || fail "night $night: the store holds $finished finished harvests"
    done
    leftovers=$(find "$work" \( -name '*.partial' -o -name '.games.csv.*' \))
    [ -z "$leftovers" ] || fail "left behind: $leftovers"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
