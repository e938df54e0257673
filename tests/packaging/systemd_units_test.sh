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
#   systemd_units_test.sh dropins UNIT_SOURCES PROGRAM DIRECTORY_SERVER MANUAL_PAGE DROPIN...
#     every drop-in the manual page shows (a block of lines starting with [Service] or [Timer])
#     and every DROPIN file (those of docs/): systemd-analyze accepts the units with it with
#     nothing to say, and the service's command, with the environment a service drop-in gives
#     it as systemd reads Environment=, harvests a loopback directory. A PostgreSQL store the
#     drop-in names is replaced by a database of the suite's server (QELVANTO_TEST_POSTGRES).
set -euo pipefail
mode=$1 sources=$2 program=$3
work=$(mktemp -d)
server_pid=
database=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$database" ] && drop_database
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The units as `cmake --install` writes them, with the built program in place of the installed.
make_units() {
  mkdir -p "$1"
  sed "s|@QELVANTO_PROGRAM@|$program|g" "$sources/qelvanto-harvest@.service.in" \
    >"$1/qelvanto-harvest@.service"
  cp "$sources/qelvanto-harvest@.timer" "$1/"
}

# systemd-analyze for the user manager, which needs a runtime folder even when none runs (as in
# a container). It warns about what it ignores and still ends with 0, so any output counts. It
# reads the instance's drop-ins from NAME.service.d/ and NAME.timer.d/ beside the units.
verify() {
  local out status=0
  out=$(XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" \
        systemd-analyze --user verify "$1/qelvanto-harvest@nightly.timer" \
        "$1/qelvanto-harvest@nightly.service" 2>&1) || status=$?
  printf '%s' "$out"
  [ "$status" -eq 0 ] && [ -z "$out" ]
}

# Starts the loopback directory, served until the test ends, and sets base to its search base
# (its first line).
start_directory() {
  coproc server { exec "$1" --pages 3 --records 20 --realistic; }
  # shellcheck disable=SC2154 # set by coproc
  server_pid=$server_PID
  read -r base <&"${server[0]}"
}

# Sets exec_start to the service's ExecStart as the user manager runs it: continued lines
# joined, the specifiers it uses replaced (%E: XDG_CONFIG_HOME of the manager, unset here, in
# the home folder $1; %i: the instance $2) and "$$" a dollar. An unquoted $VARIABLE in it is
# split into words by the `eval "set -- $exec_start"` that runs it, as the manager splits it.
# The command line needs no more of the manager's syntax, which is the shell's for it.
service_command() {
  exec_start=$(sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' "$work/units/qelvanto-harvest@.service" |
               sed -n 's/^ExecStart=//p')
  [ -n "$exec_start" ] || fail "the service has no ExecStart"
  exec_start=${exec_start//%E/$1/.config}
  exec_start=${exec_start//%i/$2}
  exec_start=${exec_start//\$\$/\$}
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
  make_units "$work/units"
  start_directory "$4"
  service_command "$work/home" games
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
    # shellcheck disable=SC2034 # the command line names it
    QELVANTO_HARVEST_OPTIONS="--base-url $base --min 0"
    eval "set -- $exec_start"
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
dropins)
  directory=$4 manual=$5
  shift 5
  make_units "$work/units"
  start_directory "$directory"
  service_command "$work/home" nightly
  mkdir -p "$work/runtime" "$work/man/man1" "$work/dropins"
  cp "$manual" "$work/man/man1/qelvanto.1"
  # The drop-ins of the manual page as a reader sees and copies them: each a block of lines
  # that begins with a line [Service] or [Timer] and ends before the next blank line.
  command -v groff >/dev/null || fail "groff is needed to read the manual page"
  groff -man -k -Tutf8 -P-cbou "$manual" |
    awk -v out="$work/dropins/manual" '
      /^ *\[(Service|Timer)\] *$/ { file = out "-" ++n ".conf"; inside = 1 }
      inside && /^ *$/ { inside = 0 }
      inside { sub(/^ +/, ""); print > file }'
  shown=("$work"/dropins/manual-*.conf)
  [ -f "${shown[0]}" ] || fail "the manual page shows no drop-in"
  grep -qx '\[Service\]' "${shown[@]}" || fail "the manual page shows no drop-in of the service"
  grep -qx '\[Timer\]' "${shown[@]}" || fail "the manual page shows no drop-in of the timer"
  [ $# -gt 0 ] || fail "no drop-in of docs/ given"

  # The suite's PostgreSQL server, for a drop-in that records into PostgreSQL: a database of
  # this test's own there, made when first needed.
  postgres_state=${QELVANTO_TEST_POSTGRES:-}
  postgres_bin=${QELVANTO_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}
  postgres_uri=
  postgres_admin() {
    local folder user
    folder=$(sed -n 's/^folder=//p' "$postgres_state")
    user=$(sed -n 's/^user=//p' "$postgres_state")
    "$postgres_bin/psql" -qAtX "postgresql:///postgres?host=$folder&user=$user" -c "$1"
  }
  drop_database() { postgres_admin "DROP DATABASE IF EXISTS $database WITH (FORCE)" || true; }
  postgres_store() {
    if [ -z "$postgres_uri" ]; then
      [ -n "$postgres_state" ] && [ -f "$postgres_state" ] && grep -q '^folder=' "$postgres_state" ||
        return 1
      database=dropins_$$
      postgres_admin "CREATE DATABASE $database" || fail "cannot make a database on the suite's server"
      postgres_uri="postgresql:///$database?host=$(sed -n 's/^folder=//p' "$postgres_state")&user=$(sed -n 's/^user=//p' "$postgres_state")"
    fi
  }

  for dropin in "${shown[@]}" "$@"; do
    name=${dropin#"$work/dropins/"}
    section=$(grep -m1 -oE '^\[(Service|Timer)\]' "$dropin") ||
      fail "$name is no drop-in of the service or the timer"
    unit=service
    [ "$section" = "[Service]" ] || unit=timer

    # systemd itself reads the drop-in: an assignment it cannot take, it ignores with a warning.
    if command -v systemd-analyze >/dev/null; then
      rm -rf "$work/units/"*.d
      mkdir -p "$work/units/qelvanto-harvest@nightly.$unit.d"
      cp "$dropin" "$work/units/qelvanto-harvest@nightly.$unit.d/override.conf"
      said=$(verify "$work/units") || fail "systemd-analyze finds fault with $name: $said"
      rm -rf "$work/units/"*.d
    fi
    [ "$unit" = service ] || continue

    # The environment the drop-in gives the service, as systemd reads Environment=: the value
    # split into words at blanks, quotes grouping words and removed (xargs splits the same
    # way); each word an assignment NAME=VALUE, any other word ignored; an empty value drops
    # those before it.
    unset QELVANTO_HARVEST_OPTIONS
    while IFS= read -r setting; do
      value=${setting#Environment=}
      if [ -z "$value" ]; then
        unset QELVANTO_HARVEST_OPTIONS
        continue
      fi
      while IFS= read -r -d '' word; do
        [[ $word == QELVANTO_HARVEST_OPTIONS=* ]] && QELVANTO_HARVEST_OPTIONS=${word#*=}
      done < <(printf '%s' "$value" | xargs printf '%s\0')
    done < <(sed -n 's/^[[:space:]]*\(Environment=.*\)/\1/p' "$dropin")

    # The search base of the loopback directory first; a PostgreSQL store named becomes the
    # suite's database. The default store and the CSV go where the service puts them.
    options=()
    store=$work/home/.local/share/qelvanto/harvests.sqlite
    for word in ${QELVANTO_HARVEST_OPTIONS:-}; do
      if [[ $word == postgresql://* || $word == postgres://* ]]; then
        postgres_store || { echo "$name: no PostgreSQL server for the tests, not run"; continue 2; }
        word=$postgres_uri store=$postgres_uri
      fi
      options+=("$word")
    done
    # shellcheck disable=SC2034 # the command line names it
    QELVANTO_HARVEST_OPTIONS="--base-url $base ${options[*]}"
    rm -rf "${work:?}/home"
    mkdir -p "$work/home/.config/qelvanto"
    # A keyword of each shard of three (--shard K/3).
    printf '游戏\n音乐\n美食\n' >"$work/home/.config/qelvanto/nightly.keywords"
    eval "set -- $exec_start"
    (cd "$work/home" && env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@") \
      2>"$work/log" || fail "with $name the service ends with $?: $(head -n 1 "$work/log")"
    [ -s "$work/home/.local/share/qelvanto/nightly.csv" ] ||
      fail "with $name the service writes no nightly.csv beside the default store"
    finished=$("$program" --history --store "$store" --format jsonl | grep -c '"finished"') || true
    [ "$finished" -ge 1 ] || fail "with $name the store $store holds no finished harvest"
    if [ "$store" != "$work/home/.local/share/qelvanto/harvests.sqlite" ] &&
       [ -f "$work/home/.local/share/qelvanto/harvests.sqlite" ]; then
      fail "with $name the service records into the default store as well"
    fi
    echo "$name: the service harvests with QELVANTO_HARVEST_OPTIONS=${options[*]}"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
