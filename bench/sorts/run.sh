#!/bin/bash
# Orderings against qxserver, each query once with the request log and then
# timed: the server's sort of numbers and dates (request 36) beside the
# driver's own sort of texts and expressions, all rows or the first ten
# (SQL_MAX_ROWS), with the requests, sorts, windows (code 91) and reply
# bytes of one execution, the most bytes the TempFileDirectory held while it
# ran, and the median of five timed executions after two untimed ones.
#
#   bench/sorts/run.sh BUILD_DIR BENCH_PEERS_DIR [N [BASE_BUILD_DIR]]
#
# BUILD_DIR holds qxserver and libsqldriver.so (a Release tree);
# BENCH_PEERS_DIR the peer harness (odbcfetch.c, gen_data.py, csv2qx.py),
# whose data (N orders, default 200000) is made in a temporary directory,
# removed at the end. With BASE_BUILD_DIR every query runs a second time
# through that tree's driver and server (another build to compare with),
# on a server of its own.
set -euo pipefail
build=$(cd "$1" && pwd)
peers=$(cd "$2" && pwd)
n=${3:-200000}
base=${4:+$(cd "$4" && pwd)}
work=$(mktemp -d /tmp/qxsorts.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        if kill -0 "$p" 2>/dev/null; then kill "$p"; wait "$p" 2>/dev/null || true; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -std=c11 -D_POSIX_C_SOURCE=200809L -o "$work/odbcfetch" "$peers/odbcfetch.c" -lodbc
/usr/bin/python3 "$peers/gen_data.py" -n "$n" "$work/data" >/dev/null
/usr/bin/python3 "$peers/csv2qx.py" "$work/data" "$work/qx.json"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
: >"$work/odbcinst.ini"
mkdir "$work/tmp"
printf '[ZorviEngineOptions]\nTempFileDirectory=%s\n' "$work/tmp" >"$work/odbc.ini"

# start NAME TREE: qxserver of TREE with a log, and a data source NAME
# through TREE's driver. Temporary files go to $work/tmp (TempFileDirectory
# is one setting for every data source).
start() {
    local name=$1 tree=$2 server driver port=
    server=$(find "$tree" -name qxserver -type f -perm -u+x | head -n 1)
    driver=$(find "$tree" -name libsqldriver.so \( -type f -o -type l \) | head -n 1)
    "$server" --port 0 --fixture "$work/qx.json" --log "$work/$name.log" >"$work/$name.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 600); do
        port=$(sed -n 's/^listening on \([0-9][0-9]*\).*/\1/p' "$work/$name.out" | head -n 1)
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "qxserver of $tree did not start" >&2; exit 1; }
    printf '[QX_%s]\nDriver=%s\n' "$name" "$driver" >>"$work/odbcinst.ini"
    printf '[%s]\nDriver=QX_%s\nDBQ=TCP/IP:127.0.0.1:%s\n' "$name" "$name" "$port" >>"$work/odbc.ini"
}

# peak COMMAND...: runs the command while sampling the bytes of the files
# under $work/tmp; prints the most seen.
peak() {
    local most=0 now pid
    "$@" >/dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        now=$(find "$work/tmp" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
        [ "$now" -gt "$most" ] && most=$now
        sleep 0.01
    done
    wait "$pid"
    echo "$most"
}

names=(T1 T2 T3 T4 T5 T6 T7 T8 T9)
opts=("-m 10" "" "" "" "-m 10" "" "-m 10" "" "-m 5000")
sqls=("SELECT * FROM orders ORDER BY amount"
      "SELECT * FROM orders ORDER BY amount"
      "SELECT * FROM orders ORDER BY id DESC"
      "SELECT * FROM orders ORDER BY created DESC, amount"
      "SELECT * FROM orders ORDER BY note"
      "SELECT * FROM orders ORDER BY note"
      "SELECT * FROM orders ORDER BY amount * 2 DESC"
      "SELECT id, amount FROM orders WHERE customer = 77 ORDER BY amount DESC"
      "SELECT * FROM orders ORDER BY note")
trees=(mine)
start mine "$build"
if [ -n "$base" ]; then
    trees+=(base)
    start base "$base"
fi
printf '%-3s %-5s %9s %6s %8s %12s %12s %9s\n' query build requests sorts windows reply_bytes temp_bytes ms
for i in "${!names[@]}"; do
    for t in "${trees[@]}"; do
        conn="DSN=$t;UID=demo;PWD=demo"
        before=$(wc -l <"$work/$t.log")
        # shellcheck disable=SC2086
        temp=$(peak "$work/odbcfetch" ${opts[$i]} "$conn" "${sqls[$i]}")
        tail -n +"$((before + 1))" "$work/$t.log" >"$work/one.log"
        # The connection's own requests are counted too: the same for all.
        stats=$(awk '/request code=/ {
                n++; split($0, a, "reply="); split(a[2], b, " "); bytes += b[1]
                if ($0 ~ /code=91 /) w++
                if ($0 ~ /code=36 /) s++ }
            END { printf "%d %d %d %d", n, s, w, bytes }' "$work/one.log")
        read -r reqs sorts wins bytes <<<"$stats"
        # shellcheck disable=SC2086
        line=$("$work/odbcfetch" ${opts[$i]} -n 5 -w 2 "$conn" "${sqls[$i]}")
        secs=$(tr ' ' '\n' <<<"$line" | sed -n 's/^total_s=//p')
        ms=$(awk -v s="$secs" 'BEGIN { printf "%.2f", s * 1e3 }')
        printf '%-3s %-5s %9s %6s %8s %12s %12s %9s\n' "${names[$i]}" "$t" "$reqs" "$sorts" "$wins" \
            "$bytes" "$temp" "$ms"
    done
done
echo "(T1 T5 T7 under SQL_MAX_ROWS 10, T9 under 5000; ms: median of 5 timed executions after 2 untimed)"
