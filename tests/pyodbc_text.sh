#!/usr/bin/env bash
# pyodbc (with /usr/bin/python3) reads long text and column names through
# unixODBC, with the translation library and without it:
#   pyodbc_text.sh QXSERVER SQLDRIVER QXUTF8
# Long values: pyodbc reads them with SQLGetData in pieces of 4,096 bytes and
# takes a cut piece as the buffer's length - 1 bytes; values of 4,000 to
# 70,000 bytes with a multi-byte character at every offset around byte 4,095
# (and 8,190) come back exactly, "é" * 2048 included. Column names: without
# the library they come back right; with it unixODBC counts a UTF-8 name's
# bytes as its characters (README, "Column names in pyodbc and pandas"), and the
# README's work-around gives them right.
set -euo pipefail
server=$1 driver=$2 library=$3

dir=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

cat > "$dir/texts.json" <<'JSON'
{"users": [{"name": "demo", "password": "demo"}],
 "tables": [{"name": "Texte",
             "fields": [{"name": "ID", "type": "longint", "indexed": true, "unique": true},
                        {"name": "Straße", "type": "alpha", "length": 20},
                        {"name": "Größe", "type": "longint"},
                        {"name": "Body", "type": "text"}],
             "records": [{"ID": 1, "Straße": "Hauptstraße", "Größe": 7}]}]}
JSON
"$server" --port 0 --fixture "$dir/texts.json" > "$dir/out" &
pid=$!
for _ in $(seq 600); do grep -q 'listening on' "$dir/out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/listening on/{print $3; exit}' "$dir/out")
[ -n "$port" ] || { echo "qxserver did not start"; exit 1; }

printf '[QX]\nDriver=%s\n' "$driver" > "$dir/odbcinst.ini"
printf '[utf8]\nDriver=QX\nDBQ=TCP/IP:127.0.0.1:%s\nTranslationDLL=%s\n[cp1252]\nDriver=QX\nDBQ=TCP/IP:127.0.0.1:%s\n' \
  "$port" "$library" "$port" > "$dir/odbc.ini"
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini QX_DIALOG=none QX_DRIVE_ROOT_DIR=$dir/drive
# A UTF-8 locale, as a user's session has (unixODBC converts names by it).
export LC_ALL=C.UTF-8
# Uninstrumented python3 loads our sanitized libraries.
env "LD_PRELOAD=${QX_PRELOAD:-}" "ASAN_OPTIONS=detect_leaks=0" /usr/bin/python3 - <<'PY'
import pyodbc

def connect(dsn):
    c = pyodbc.connect("DSN=%s;UID=demo;PWD=demo" % dsn, autocommit=True)
    if dsn == "utf8":
        c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    else:
        c.setdecoding(pyodbc.SQL_CHAR, encoding="cp1252")
        c.setencoding(encoding="cp1252")
    return c

# Long values: the multi-byte character before, across and after the first
# cut (byte 4,095) and the second (8,190).
values = []
for ch in ("é", "€", "ü"):
    for boundary in (4095, 8190):
        for d in range(-4, 2):
            values.append("a" * (boundary + d) + ch + "z" * 200)
values.append("é" * 2048)
values.append("é" * 4000)
values.append("€" * 23334)   # 70,002 bytes of UTF-8
values.append(("Où est la bibliothèque ? À côté de l'église, près du marché. " * 150)[:9000])

next_id = [100]
for dsn in ("utf8", "cp1252"):
    c = connect(dsn)
    cur = c.cursor()
    for v in values:
        next_id[0] += 1
        cur.execute("INSERT INTO Texte (ID, Body) VALUES (?, ?)", next_id[0], v)
        got = cur.execute("SELECT Body FROM Texte WHERE ID = ?", next_id[0]).fetchone()[0]
        if got != v:
            at = next((i for i, (a, b) in enumerate(zip(got, v)) if a != b), min(len(got), len(v)))
            raise SystemExit("%s: a value of %d characters came back as %d, first difference at %d: %r"
                             % (dsn, len(v), len(got), at, got[max(0, at - 3):at + 3]))
    c.close()
print("pyodbc reads long text whole")

# Column names.
c = connect("cp1252")
cur = c.cursor()
cur.execute("SELECT Straße, Größe FROM Texte WHERE ID = 1")
names = [d[0] for d in cur.description]
assert names == ["Straße", "Größe"], names
c.close()
c = connect("utf8")
cur = c.cursor()
cur.execute("SELECT Straße, Größe FROM Texte WHERE ID = 1")
names = [d[0] for d in cur.description]
# unixODBC sizes the name from the driver's byte count: one unit too many
# per extra UTF-8 byte. The README's work-around:
fixed = [d[0].split("\0")[0] for d in cur.description]
assert fixed == ["Straße", "Größe"], (names, fixed)
row = cur.fetchone()
assert tuple(row) == ("Hauptstraße", 7), row
c.close()
print("pyodbc column names:", names, "->", fixed)
PY
