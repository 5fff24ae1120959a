#!/usr/bin/python3
"""Differential tester: random statements through the driver (unixODBC and
pyodbc against a fresh qxserver) and through SQLite, results compared.

usage: difftest.py --server QXSERVER --driver LIBSQLDRIVER [--seed N]
                   [--cases N] [--seconds S] [--big] [--modes plain,noopt,nohash]

Each world (tables and rows from gen.py) is loaded into a qxserver fixture
and an in-memory SQLite database; its queries run in every engine mode (as
is; NoIndexes, NoFiltOpt, NoJoinOpt and NoOptSort; NoHashOpt), each mode a
data source of its own. A change (UPDATE, DELETE, INSERT under auto-commit,
or in a manual transaction committed or rolled back) runs against a server
of its own in each mode, and the table is read back inside the transaction
and after its end. Every difference is shrunk to the fewest rows and the
fewest conditions and columns that still show it, and printed with its
fixture. Exits 1 when
any difference was found, 77 when pyodbc is missing.

Known, documented differences are not flagged: SQLite compares texts under
a collation of the driver's kind (case and trailing blanks do not count) and
texts are compared so, numbers to ten significant digits; there is no
integer division, and no set function over DISTINCT (refused by the driver).
"""
import argparse
import ctypes
import datetime
import decimal
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402


# An instrumented driver needs its sanitizer runtimes loaded first in this
# uninstrumented python: start again with them preloaded.
if os.environ.get("QX_PRELOAD") and os.environ.get("LD_PRELOAD") != os.environ["QX_PRELOAD"]:
    env = dict(os.environ, LD_PRELOAD=os.environ["QX_PRELOAD"],
               ASAN_OPTIONS="detect_leaks=0")
    os.execve(sys.executable, [sys.executable] + sys.argv, env)

try:
    import pyodbc
except ImportError:
    print("pyodbc is missing: skipped")
    sys.exit(77)

MODES = {"plain": "", "noopt": "NoIndexes=1\nNoFiltOpt=1\nNoJoinOpt=1\nNoOptSort=1\n",
         "nohash": "NoHashOpt=1\n"}
SQL_MAX_ROWS = 1


class Server:
    """A qxserver on a free port with a fixture of its own."""

    def __init__(self, exe, fixture_text, workdir):
        self.dir = tempfile.mkdtemp(dir=workdir)
        path = os.path.join(self.dir, "db.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(fixture_text)
        self.proc = subprocess.Popen([exe, "--port", "0", "--fixture", path],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on"):
            raise RuntimeError("qxserver did not start: %r" % line)
        self.dbq = "TCP/IP:127.0.0.1:%s" % line.split()[2]

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Connection:
    """pyodbc's connection to a mode's data source, and a ctypes one made
    when a case first needs SQL_MAX_ROWS."""

    def __init__(self, mode, dbq, autocommit=True):
        self.text = "DSN=qx_%s;DBQ=%s;UID=demo;PWD=demo" % (mode, dbq)
        self.conn = pyodbc.connect(self.text, autocommit=autocommit)
        self.conn.setdecoding(pyodbc.SQL_CHAR, encoding="cp1252")
        self.conn.setencoding(encoding="cp1252")
        self.odbc = None

    def cursor(self):
        return self.conn.cursor()

    def capped(self):
        if self.odbc is None:
            self.odbc = Odbc(self.text)
        return self.odbc

    def close(self):
        if self.odbc:
            self.odbc.close()
        self.conn.close()


def connect(mode, dbq, autocommit=True):
    return Connection(mode, dbq, autocommit)


def norm(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, (int, float, decimal.Decimal)):
        f = float(v)
        return float("%.10g" % f) if f else 0.0
    if isinstance(v, (datetime.date, datetime.datetime)):
        return v.isoformat()[:10]
    # Which of the texts equal under the collation a grouping or DISTINCT
    # gives is the driver's choice.
    return gen.qx_text_key(str(v))


def sort_key(row):
    return [(0, "") if v is None else (1, v) if isinstance(v, float) else (2, v) for v in row]


def rows_of(cursor, ordered):
    rows = [tuple(norm(v) for v in r) for r in cursor.fetchall()]
    return rows if ordered else sorted(rows, key=sort_key)


class Odbc:
    """A connection of pyodbc's own kind made through ctypes, for what pyodbc
    cannot set: SQL_MAX_ROWS on a statement (unixODBC refuses it on the
    connection). Values are read as text and typed by SQLDescribeCol."""
    NUMBER_TYPES = {2, 3, 4, 5, 6, 7, 8, -5, -6}
    DATE_TYPES = {9, 91, 11, 93}

    def __init__(self, connect_string):
        self.lib = lib = ctypes.CDLL("libodbc.so.2")
        self.env, self.dbc = ctypes.c_void_p(), ctypes.c_void_p()
        lib.SQLAllocHandle(1, None, ctypes.byref(self.env))
        lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0)
        lib.SQLAllocHandle(2, self.env, ctypes.byref(self.dbc))
        out, n = ctypes.create_string_buffer(1024), ctypes.c_short()
        rc = lib.SQLDriverConnect(self.dbc, None, connect_string.encode(), -3, out, 1024,
                                  ctypes.byref(n), 0)
        if rc not in (0, 1):
            raise RuntimeError("ctypes connect failed")

    def close(self):
        self.lib.SQLDisconnect(self.dbc)
        self.lib.SQLFreeHandle(2, self.dbc)
        self.lib.SQLFreeHandle(1, self.env)

    def error(self, stmt):
        state, msg = ctypes.create_string_buffer(6), ctypes.create_string_buffer(1024)
        native, n = ctypes.c_int(), ctypes.c_short()
        self.lib.SQLGetDiagRec(3, stmt, 1, state, ctypes.byref(native), msg, 1024, ctypes.byref(n))
        return "[%s] %s" % (state.value.decode(), msg.value.decode("cp1252"))

    def query(self, sql, max_rows):
        lib, stmt = self.lib, ctypes.c_void_p()
        lib.SQLAllocHandle(3, self.dbc, ctypes.byref(stmt))
        try:
            lib.SQLSetStmtAttr(stmt, SQL_MAX_ROWS, ctypes.c_void_p(max_rows), 0)
            if lib.SQLExecDirect(stmt, sql.encode("cp1252"), -3) not in (0, 1):
                raise pyodbc.Error(self.error(stmt))
            ncols = ctypes.c_short()
            lib.SQLNumResultCols(stmt, ctypes.byref(ncols))
            types = []
            for i in range(1, ncols.value + 1):
                name, nlen, t = ctypes.create_string_buffer(256), ctypes.c_short(), ctypes.c_short()
                size, dig, nul = ctypes.c_size_t(), ctypes.c_short(), ctypes.c_short()
                lib.SQLDescribeCol(stmt, i, name, 256, ctypes.byref(nlen), ctypes.byref(t),
                                   ctypes.byref(size), ctypes.byref(dig), ctypes.byref(nul))
                types.append(t.value)
            rows = []
            buf, ind = ctypes.create_string_buffer(70000), ctypes.c_ssize_t()
            while True:
                rc = lib.SQLFetch(stmt)
                if rc == 100:
                    return rows
                if rc not in (0, 1):
                    raise pyodbc.Error(self.error(stmt))
                row = []
                for i, t in enumerate(types, 1):
                    if lib.SQLGetData(stmt, i, 1, buf, 70000, ctypes.byref(ind)) not in (0, 1):
                        raise pyodbc.Error(self.error(stmt))
                    v = None if ind.value == -1 else buf.value.decode("cp1252")
                    if v is not None and t in self.NUMBER_TYPES:
                        v = float(v)
                    elif v is not None and t in self.DATE_TYPES:
                        v = v[:10]
                    row.append(v)
                rows.append(row)
        finally:
            lib.SQLFreeHandle(3, stmt)


def run_qx(conn, case):
    try:
        if case.max_rows:
            rows = [tuple(norm(v) for v in r) for r in conn.capped().query(case.sql, case.max_rows)]
            return ("rows", rows)
        cur = conn.cursor()
        try:
            if case.params:
                cur.execute(case.marked, case.params)
            else:
                cur.execute(case.sql)
            return ("rows", rows_of(cur, case.ordered))
        finally:
            cur.close()
    except pyodbc.Error as e:
        return ("error", " ".join(map(str, e.args)))


def run_lite(db, case):
    try:
        return ("rows", rows_of(db.execute(case.sqlite()), case.ordered))
    except sqlite3.Error as e:
        return ("error", str(e))


def table_rows(fetch, table):
    return [tuple(norm(v) for v in r) for r in fetch("SELECT * FROM %s ORDER BY Id" % table)]


def dml_qx(mode, case, tables, args, workdir):
    """The change's row count and the table read inside and after the
    transaction, through a server of its own."""
    table, how = case.dml
    server = Server(args.server, gen.fixture_text(tables), workdir)
    try:
        conn = connect(mode, server.dbq, autocommit=(how == "autocommit"))
        fetch = lambda sql: conn.cursor().execute(sql).fetchall()  # noqa: E731
        try:
            cur = conn.cursor()
            if case.params:
                cur.execute(case.marked, case.params)
            else:
                cur.execute(case.sql)
            out = [cur.rowcount, table_rows(fetch, table)]
            if how == "commit":
                conn.conn.commit()
            elif how == "rollback":
                conn.conn.rollback()
            if how != "autocommit":
                out.append(table_rows(fetch, table))
            return ("rows", out)
        except pyodbc.Error as e:
            return ("error", " ".join(map(str, e.args)))
        finally:
            conn.close()
    finally:
        server.stop()


def dml_lite(case, tables):
    table, how = case.dml
    db = gen.sqlite_connect(tables)
    fetch = lambda sql: db.execute(sql).fetchall()  # noqa: E731
    try:
        cur = db.execute(case.sqlite())
        out = [cur.rowcount, table_rows(fetch, table)]
        if how == "rollback":
            db.rollback()
        else:
            db.commit()
        if how != "autocommit":
            out.append(table_rows(fetch, table))
        return ("rows", out)
    except sqlite3.Error as e:
        return ("error", str(e))
    finally:
        db.close()


def differs(a, b):
    return a != b


class Tester:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="qxdiff-")
        os.makedirs(os.path.join(self.work, "drive"))
        os.makedirs(os.path.join(self.work, "swap"))
        with open(os.path.join(self.work, "odbcinst.ini"), "w") as f:
            f.write("[QX]\nDriver=%s\n" % args.driver)
        with open(os.path.join(self.work, "odbc.ini"), "w") as f:
            for mode, opts in MODES.items():
                f.write("[qx_%s]\nDriver=QX\n%s" % (mode, opts))
            f.write("[ZorviEngineOptions]\nTempFileDirectory=%s\n" % os.path.join(self.work, "swap"))
        if not args.roomy:
            # Small memory for hash tables and temporary tables, as the SQL
            # tests run: groupings and hash joins spill after a few rows.
            os.environ.update(QX_HASH_MEMORY_LIMIT="4096", QX_TMP_MEMORY_LIMIT="20000")
        os.environ.update(ODBCSYSINI=self.work, ODBCINI=os.path.join(self.work, "odbc.ini"),
                          QX_DIALOG="none", QX_DRIVE_ROOT_DIR=os.path.join(self.work, "drive"))
        self.modes = args.modes.split(",")
        self.found = 0
        self.cases = 0

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    # A query case's result in one mode against the given tables, and SQLite's.
    def query_pair(self, mode, case, tables):
        server = Server(self.args.server, gen.fixture_text(tables), self.work)
        try:
            conn = connect(mode, server.dbq)
            try:
                got = run_qx(conn, case)
            finally:
                conn.close()
        finally:
            server.stop()
        db = gen.sqlite_connect(tables)
        want = run_lite(db, case)
        db.close()
        return got, want

    def pair(self, mode, case, tables):
        if case.dml:
            return dml_qx(mode, case, tables, self.args, self.work), dml_lite(case, tables)
        return self.query_pair(mode, case, tables)

    def shrink(self, mode, case, tables):
        """Fewer rows that still show the difference: halves, then quarters
        and so on of each table's rows are dropped while it stays."""
        tables = [gen.Table(t.name, t.fields, list(t.rows)) for t in tables]
        deadline = time.time() + self.args.shrink_seconds
        for t in tables:
            if t.name not in case.sql:
                t.rows = []
                continue
            chunk = max(1, len(t.rows) // 2)
            while chunk >= 1 and time.time() < deadline:
                i, removed = 0, False
                while i < len(t.rows) and time.time() < deadline:
                    keep = t.rows
                    t.rows = keep[:i] + keep[i + chunk:]
                    got, want = self.pair(mode, case, tables)
                    if differs(got, want):
                        removed = True
                    else:
                        t.rows = keep
                        i += chunk
                if not removed or chunk == 1:
                    chunk //= 2
                else:
                    chunk = min(chunk, max(1, len(t.rows) // 2))
        return tables

    def shrink_sql(self, mode, case, tables):
        """A simpler statement that still shows the difference: conditions
        of the WHERE and columns of the select list left out one at a time."""
        deadline = time.time() + self.args.shrink_seconds / 2
        progress = True
        while progress and time.time() < deadline:
            progress = False
            for simpler in gen.simpler(case):
                if time.time() >= deadline:
                    break
                got, want = self.pair(mode, simpler, tables)
                if differs(got, want):
                    case, progress = simpler, True
                    break
        return case

    def report(self, mode, case, tables, got, want):
        self.found += 1
        # An error does not hang on the rows: only the statement is shrunk.
        small = self.shrink(mode, case, tables) if got[0] == "rows" else tables
        case = self.shrink_sql(mode, case, small)
        got, want = self.pair(mode, case, small)
        used = [t for t in small if t.name in case.sql]
        print("=" * 72)
        print("DIFFERENCE #%d  mode=%s  %s" % (self.found, mode,
                                               "change %s/%s" % case.dml if case.dml else
                                               "ordered" if case.ordered else "as a set"))
        if case.max_rows:
            print("SQL_MAX_ROWS %d" % case.max_rows)
        print("driver: " + case.sql)
        if case.params:
            print("marked: %s  parameters %r" % (case.marked, case.params))
        print("sqlite: " + case.sqlite())
        print("got:    %r" % (got,))
        print("wanted: %r" % (want,))
        print("fixture:")
        print(gen.fixture_text(used))
        sys.stdout.flush()

    def check(self, case, tables, conns):
        """Runs a case in every mode; reports the first mode that differs."""
        self.cases += 1
        if case.dml:
            want = dml_lite(case, tables)
            for mode in self.modes:
                got = dml_qx(mode, case, tables, self.args, self.work)
                if differs(got, want):
                    self.report(mode, case, tables, got, want)
                    return
            return
        t0 = time.time()
        want = run_lite(conns["sqlite"], case)
        for mode in self.modes:
            t1 = time.time()
            got = run_qx(conns[mode], case)
            if self.args.verbose:
                print("%.2f s %s (sqlite %.2f s): %s" % (time.time() - t1, mode, t1 - t0 if mode == self.modes[0] else 0, case.sql[:200]))
            if differs(got, want):
                self.report(mode, case, tables, got, want)
                return

    def run(self):
        args = self.args
        rng = random.Random(args.seed)
        start = time.time()
        world = 0
        while self.cases < args.cases and time.time() - start < args.seconds:
            world += 1
            tables = gen.make_world(rng, big=args.big or rng.random() < 0.25)
            server = Server(args.server, gen.fixture_text(tables), self.work)
            conns = {}
            try:
                for mode in self.modes:
                    conns[mode] = connect(mode, server.dbq)
                conns["sqlite"] = gen.sqlite_connect(tables)
                for _ in range(args.per_world):
                    if self.cases >= args.cases or time.time() - start >= args.seconds:
                        break
                    if rng.random() < args.dml_share:
                        self.check(gen.dml(rng, tables), tables, conns)
                    else:
                        self.check(gen.query(rng, tables), tables, conns)
            finally:
                for c in conns.values():
                    c.close()
                server.stop()
        print("%d cases in %d worlds, seed %d, %.0f s: %d difference(s)" % (
            self.cases, world, args.seed, time.time() - start, self.found))
        return 1 if self.found else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--server", required=True)
    p.add_argument("--driver", required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--cases", type=int, default=1000000)
    p.add_argument("--seconds", type=float, default=45)
    p.add_argument("--per-world", type=int, default=40)
    p.add_argument("--dml-share", type=float, default=0.15)
    p.add_argument("--shrink-seconds", type=float, default=60)
    p.add_argument("--big", action="store_true", help="hundreds of rows in every table")
    p.add_argument("--modes", default="plain,noopt,nohash")
    p.add_argument("--verbose", action="store_true", help="each query's time in each mode")
    p.add_argument("--roomy", action="store_true", help="the engine's own memory limits")
    args = p.parse_args()
    tester = Tester(args)
    try:
        sys.exit(tester.run())
    finally:
        tester.close()


if __name__ == "__main__":
    main()
