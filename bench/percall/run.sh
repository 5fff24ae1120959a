#!/usr/bin/env bash
# The client's instructions per call of the peer benchmark's P3 (SELECT * FROM
# orders WHERE id = ?, prepared once, executed with a new key each time) and
# per row of its W3 (a prepared INSERT of six parameters executed once a
# row, one commit), under callgrind, against qxserver on loopback with the
# peer benchmark's data (the server runs outside valgrind). Each is the
# difference of two runs of different lengths divided by the difference, so
# connecting, preparing and the process's start and end drop out. Not run
# by CI.
#
#   bench/percall/run.sh [BUILD] [ORDERS]
#
# BUILD defaults to the Release tree (build/release); ORDERS to 200000.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
orders=${2:-200000}
[ -x "$build/qxserver/qxserver" ] || { echo "no qxserver in $build (build it first)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qxpercall.XXXXXX")
server=
stop() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    server=
}
trap 'stop; rm -rf "$work"' EXIT
cc -O2 -o "$work/odbcfetch" "$top/bench/peers/odbcfetch.c" -lodbc
/usr/bin/python3 "$top/bench/peers/gen_data.py" -n "$orders" "$work/data" >/dev/null
/usr/bin/python3 "$top/bench/peers/csv2qx.py" "$work/data" "$work/qx.json"
printf '[QXB QX]\nDriver=%s/driver/libsqldriver.so\n' "$build" >"$work/odbcinst.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini QX_DIALOG=none

start() { # qxserver afresh on the data (a write changes it)
    stop
    "$build/qxserver/qxserver" --port 0 --fixture "$work/qx.json" >"$work/server.out" 2>&1 &
    server=$!
    local port=
    for _ in $(seq 600); do
        port=$(sed -n 's/^listening on \([0-9][0-9]*\).*/\1/p' "$work/server.out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "qxserver did not start" >&2; exit 1; }
    printf '[qxb_qx]\nDriver=QXB QX\nDBQ=TCP/IP:127.0.0.1:%s\n' "$port" >"$work/odbc.ini"
}
instructions() { # the whole client run's instructions
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$work/odbcfetch" "$@" \
        >/dev/null 2>"$work/vg.err"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/vg.err"
}
conn='DSN=qxb_qx;UID=demo;PWD=demo'

start
low=$(instructions -K "$orders" -n 1 -b 200 -w 20 "$conn" 'SELECT * FROM orders WHERE id = ?')
high=$(instructions -K "$orders" -n 1 -b 1200 -w 20 "$conn" 'SELECT * FROM orders WHERE id = ?')
echo "P3: $(((high - low) / 1000)) instructions per execution"

insert='INSERT INTO orders (id, customer, amount, status, note, created) VALUES (?, ?, ?, ?, ?, ?)'
start
low=$(instructions -a -I 200 -f $((orders + 1)) -n 1 "$conn" "$insert")
start
high=$(instructions -a -I 2200 -f $((orders + 1)) -n 1 "$conn" "$insert")
echo "W3: $(((high - low) / 2000)) instructions per row"
