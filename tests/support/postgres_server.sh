#!/usr/bin/env bash
# Starts and stops the PostgreSQL 15 server of the store tests (and of bench/postgres_bench.sh):
# a new cluster in a temporary folder, reachable only through a Unix socket in that folder
# (no TCP port, so that two suites never meet), run by an unprivileged user when started by
# root, since PostgreSQL refuses to run as root.
#
# Usage: postgres_server.sh start STATE_FILE [durable]
#        postgres_server.sh stop STATE_FILE
# start writes STATE_FILE for the tests: "folder=…" (the socket's folder) and "user=…" (the
# superuser to connect as), or "unavailable=…" when PostgreSQL 15 is not installed, in which
# case the tests that need it skip. Tests run with fsync off, since no test outlives a crash of
# the machine; "durable" keeps PostgreSQL's own settings, for benchmarks. stop stops the server
# and removes its folder; it does nothing when there is none.
set -euo pipefail

bin="${QELVANTO_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}"
user=qelvanto
[ $# -ge 2 ] || { echo "usage: $0 start|stop STATE_FILE [durable]" >&2; exit 2; }
action=$1
state=$2

# Runs a PostgreSQL program as the owner of the cluster: nobody when started by root (setpriv
# needs no login session, unlike su and runuser).
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$@"
  else
    "$@"
  fi
}

stop() {
  [ -f "$state" ] || return 0
  local folder
  folder=$(sed -n 's/^folder=//p' "$state")
  if [ -n "$folder" ] && [ -d "$folder" ]; then
    if [ -f "$folder/data/postmaster.pid" ]; then
      (cd "$folder" && as_owner "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null) ||
        echo "postgres_server: could not stop the server in $folder" >&2
    fi
    rm -rf "$folder"
  fi
  rm -f "$state"
}

start() {
  stop  # a server left behind by a run that was cut short
  mkdir -p "$(dirname "$state")"
  if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "unavailable=PostgreSQL 15 is not installed (no $bin/initdb; scripts/install-deps test installs it)" >"$state"
    echo "postgres_server: PostgreSQL 15 is not installed; the tests that need it will skip"
    return 0
  fi
  # /tmp rather than TMPDIR: a socket's path must stay short (about 100 bytes).
  local folder settings
  folder=$(mktemp -d /tmp/qelvanto-pg.XXXXXX)
  # Written before the server starts, so that stop finds the folder whatever happens next.
  printf 'folder=%s\nuser=%s\n' "$folder" "$user" >"$state"
  [ "$(id -u)" -ne 0 ] || chown nobody "$folder"
  cd "$folder"
  if ! as_owner "$bin/initdb" -D "$folder/data" -U "$user" -A trust -E UTF8 --locale=C.UTF-8 \
      --no-sync >"$folder/initdb.log" 2>&1; then
    cat "$folder/initdb.log" >&2
    exit 1
  fi
  settings="-c listen_addresses= -c unix_socket_directories=$folder -c max_connections=60"
  [ "${3:-}" = durable ] || settings+=" -c fsync=off -c full_page_writes=off"
  if ! as_owner "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
      -o "$settings" start >/dev/null; then
    cat "$folder/server.log" >&2
    exit 1
  fi
  echo "postgres_server: PostgreSQL listening in $folder"
}

case "$action" in
  start) start "$@" ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_FILE [durable]" >&2; exit 2 ;;
esac
