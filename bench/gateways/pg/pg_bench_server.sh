#!/bin/sh
# Runs a command against a throw-away PostgreSQL server: initdb into a fresh
# folder, a free loopback port, the server started, QUARN_BENCH_PG set to a
# database "bench" of it and QUARN_BENCH_PG_DATA to its data folder (its
# postmaster.pid names the server's process), the command run, the server
# stopped and its folder removed however the command ends. Run as root, the server runs as the user
# "nobody" (initdb refuses root).
#
#   bench/gateways/pg/pg_bench_server.sh COMMAND [ARGS...]
#   e.g. pg_bench_server.sh taskset -c 2 build-rel/bench/gateways/pg/bench_gateways_pg_cycle
set -eu
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
BIN=${QUARN_PG_BIN:-/usr/lib/postgresql/15/bin}
[ -x "$BIN/initdb" ] || { echo "no PostgreSQL server binaries in $BIN" >&2; exit 1; }

DIR=$(mktemp -d "${TMPDIR:-/tmp}/qnpgbenchXXXXXX")
AS=""
if [ "$(id -u)" = 0 ]; then
  id nobody > /dev/null 2>&1 || { echo "running as root and no user \"nobody\" for the server" >&2; exit 1; }
  chown nobody "$DIR"
  AS="runuser -u nobody --"
fi
stop() {
  [ -f "$DIR/data/postmaster.pid" ] && $AS "$BIN/pg_ctl" -D "$DIR/data" -m immediate -w stop > /dev/null 2>&1 || true
  rm -rf "$DIR"
}
trap stop EXIT
trap 'exit 130' INT TERM

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
$AS "$BIN/initdb" -D "$DIR/data" -U quarn -A trust --no-sync -E UTF8 > "$DIR/initdb.log" 2>&1 ||
  { cat "$DIR/initdb.log" >&2; exit 1; }
$AS "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
  -o "-p $PORT -k $DIR -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off" start > /dev/null ||
  { cat "$DIR/server.log" >&2; exit 1; }
"$BIN/createdb" -h 127.0.0.1 -p "$PORT" -U quarn bench

QUARN_BENCH_PG="host=127.0.0.1 port=$PORT dbname=bench user=quarn connect_timeout=10" QUARN_BENCH_PG_DATA="$DIR/data" "$@"
