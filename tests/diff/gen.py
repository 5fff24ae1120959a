"""Random tables, data and statements for the differential tester.

A world is a few tables of the server's types that SQLite can hold the same
way: longint and integer (with and without an index), alpha (lower-case
words, so that the driver's collation, blind to case and trailing blanks,
orders them as SQLite's BINARY does), real (quarters, exact in binary) and
date. The server has no NULL numbers; an empty text and the empty date read
as NULL, so SQLite holds NULL where the fixture leaves a text or date out.

Statements are written in the driver's SQL; `to_sqlite` gives SQLite's text
of the same statement (date literals and outer joins without the ODBC
escapes). A case says whether its rows come in a defined order (an ORDER BY
whose keys end in the tables' unique Ids) or are compared as a multiset.
"""
import datetime
import json
import re
import sqlite3

WORDS = ["ab", "abc", "b", "bd", "cab", "d", "da", "dab", "e", "ed", "fa", "ca"]
# The same words as the driver's collation sees them: other case, trailing
# blanks.
VARIANTS = ["Ab", "ABC", "b ", "Bd", "CAB", "da  ", "E"]
DAY0 = datetime.date(2020, 1, 1)


class Table:
    def __init__(self, name, fields, rows):
        self.name = name
        self.fields = fields      # [(name, type, indexed)]
        self.rows = rows          # [{name: value}], None for NULL text/date

    def kinds(self):
        return {f[0]: f[1] for f in self.fields}


def make_world(rng, big=False):
    """Three tables; `big` gives hundreds of rows with several per key."""
    tables = []
    for t in range(3):
        # One big table may pass the data module's largest window (1,600
        # records); the others stay small enough for joins of all three.
        n = rng.choice([0, 3, 12, 40, 120] if not big else
                       [150, 400, 900, 2000] if t == 0 else [100, 300, 600])
        keys = max(2, n // rng.choice([2, 4, 8]))
        fields = [("Id", "longint", True), ("K", "longint", True),
                  ("N", "longint", rng.random() < 0.4),
                  ("S", "integer", rng.random() < 0.4),
                  ("R", "real", rng.random() < 0.4),
                  ("A", "alpha", True),
                  ("B", "alpha", False),
                  ("D", "date", rng.random() < 0.5)]
        ids = rng.sample(range(1, 3 * n + 10), n)
        rows = []
        for i in ids:
            rows.append({
                "Id": i,
                "K": rng.randint(-1, keys),
                "N": rng.randint(-20, 60),
                "S": rng.randint(-5, 5),
                "R": rng.randint(-200, 200) / 4.0,
                "A": rng.choice(WORDS + VARIANTS + [None]),
                "B": rng.choice(WORDS + VARIANTS + [None, None]),
                "D": None if rng.random() < 0.15 else
                     (DAY0 + datetime.timedelta(days=rng.randint(0, 120))).isoformat(),
            })
        tables.append(Table("T%d" % (t + 1), fields, rows))
    return tables


def fixture_text(tables):
    out = {"users": [{"name": "demo", "password": "demo"}], "tables": []}
    for t in tables:
        fields = []
        for name, kind, indexed in t.fields:
            f = {"name": name, "type": kind}
            if kind == "alpha":
                f["length"] = 8
            if indexed:
                f["indexed"] = True
            if name == "Id":
                f["unique"] = True
                f["mandatory"] = True
            fields.append(f)
        recs = [{k: v for k, v in r.items() if v is not None} for r in t.rows]
        out["tables"].append({"name": t.name, "fields": fields, "records": recs})
    # One table a line group, one record a line: a reproducer to read.
    parts = []
    for t in out["tables"]:
        recs = ",\n    ".join(json.dumps(r) for r in t["records"])
        parts.append('  {"name": %s,\n   "fields": %s,\n   "records": [\n    %s]}' % (
            json.dumps(t["name"]), json.dumps(t["fields"]), recs))
    return '{"users": [{"name": "demo", "password": "demo"}],\n "tables": [\n%s]}\n' % ",\n".join(parts)


def sqlite_schema(tables):
    stmts = []
    for t in tables:
        cols = []
        for name, kind, _ in t.fields:
            # Numbers are never NULL on the server: a value left out is 0.
            cols.append("%s %s" % (name, {"longint": "INTEGER NOT NULL DEFAULT 0",
                                          "integer": "INTEGER NOT NULL DEFAULT 0",
                                          "real": "REAL NOT NULL DEFAULT 0", "alpha": "TEXT COLLATE QX",
                                          "date": "TEXT"}[kind]))
        stmts.append("CREATE TABLE %s (%s)" % (t.name, ", ".join(cols)))
        for name, _, indexed in t.fields:
            if indexed:
                stmts.append("CREATE INDEX %s_%s ON %s (%s)" % (t.name, name, t.name, name))
    return stmts


def qx_text_key(text):
    return text.lower().rstrip(" ")


def sqlite_connect(tables):
    """An in-memory SQLite database of the tables."""
    conn = sqlite3.connect(":memory:")
    conn.create_collation("QX", lambda a, b: (qx_text_key(a) > qx_text_key(b)) -
                          (qx_text_key(a) < qx_text_key(b)))
    load_sqlite(conn, tables)
    return conn


def load_sqlite(conn, tables):
    for s in sqlite_schema(tables):
        conn.execute(s)
    for t in tables:
        names = [f[0] for f in t.fields]
        conn.executemany("INSERT INTO %s (%s) VALUES (%s)" % (t.name, ", ".join(names),
                                                             ", ".join("?" * len(names))),
                         [[r[n] for n in names] for r in t.rows])
    conn.commit()


_LITERAL = re.compile(r"\{d '([0-9-]*)'\}|'([^']*)'|(?<=[\s(,])(-?[0-9]+(?:\.[0-9]+)?)(?![\w.])")
_DATE = re.compile(r"\{d ('[0-9-]*')\}")


def to_sqlite(sql):
    """SQLite's text of a statement in the driver's SQL."""
    sql = _DATE.sub(r"\1", sql)
    # {fn MOD(x, n)}: SQLite's % (both keep the sign of the dividend).
    sql = re.sub(r"\{fn MOD\(([^,{}]*), ([^{}]*)\)\}", r"((\1) % (\2))", sql)
    # {oj A LEFT OUTER JOIN B ON ...}: the escape's braces go.
    sql = sql.replace("{oj ", "").replace("}", "")
    return sql


# ---------------------------------------------------------------- predicates

NUMS = ["Id", "K", "N", "S", "R"]
TEXTS = ["A", "B"]


def _num_const(rng, col):
    if rng.random() < 0.25:
        return "%d.5" % rng.randint(-5, 40)
    if col == "R":
        return str(rng.randint(-200, 200) / 4.0)
    return str(rng.randint(-3, 40))


def _date_const(rng):
    return "{d '%s'}" % (DAY0 + datetime.timedelta(days=rng.randint(-5, 125))).isoformat()


def _word(rng):
    return "'%s'" % rng.choice(WORDS + VARIANTS + ["c", "zz", "CA "])


def atom(rng, a, others=()):
    """One condition on alias `a` (and on columns of `others` aliases)."""
    r = rng.random()
    if r < 0.32:
        c = rng.choice(NUMS)
        return "%s.%s %s %s" % (a, c, rng.choice(["=", "<>", "<", "<=", ">", ">="]), _num_const(rng, c))
    if r < 0.40:
        c = rng.choice(NUMS)
        lo = rng.randint(-5, 30)
        return "%s.%s %sBETWEEN %d AND %s" % (a, c, rng.choice(["", "NOT "]), lo,
                                               rng.choice([str(lo + rng.randint(0, 15)), "%d.5" % (lo + 3)]))
    if r < 0.52:
        c = rng.choice(NUMS)
        vals = [_num_const(rng, c) for _ in range(rng.randint(1, 6))]
        return "%s.%s %sIN (%s)" % (a, c, rng.choice(["", "", "NOT "]), ", ".join(vals))
    if r < 0.64:
        c = rng.choice(TEXTS)
        k = rng.random()
        if k < 0.3:
            return "%s.%s %s %s" % (a, c, rng.choice(["=", "<>", "<", ">="]), _word(rng))
        if k < 0.5:
            return "%s.%s %sIN (%s)" % (a, c, rng.choice(["", "NOT "]),
                                        ", ".join(_word(rng) for _ in range(rng.randint(1, 4))))
        if k < 0.6:
            return "%s.%s BETWEEN %s AND %s" % (a, c, _word(rng), _word(rng))
        pat = rng.choice(["a%", "%a", "%a%", "_a%", "%b_", "d%", "_", "__", "%"])
        return "%s.%s %sLIKE '%s'" % (a, c, rng.choice(["", "", "NOT "]), pat)
    if r < 0.74:
        k = rng.random()
        if k < 0.6:
            return "%s.D %s %s" % (a, rng.choice(["=", "<", ">=", "<>"]), _date_const(rng))
        return "%s.D BETWEEN %s AND %s" % (a, _date_const(rng), _date_const(rng))
    if r < 0.84:
        return "%s.%s IS %sNULL" % (a, rng.choice(["A", "B", "D", "D"]), rng.choice(["", "NOT "]))
    if r < 0.88:
        x, y = rng.sample(["K", "N", "S"], 2)
        return "%s.%s %s %s.%s" % (a, x, rng.choice(["<", "=", ">="]), a, y)
    if r < 0.92:
        return rng.choice(["{fn MOD(%s.N, %d)} = %d" % (a, rng.randint(2, 5), rng.randint(0, 2)),
                           "%s.R * %s.R < %d" % (a, a, rng.randint(1, 1600)),
                           "%s.N * 2 - %s.K > %d" % (a, a, rng.randint(-10, 60))])
    if others:
        b = rng.choice(list(others))
        return "%s.%s %s %s.%s" % (a, rng.choice(["K", "N"]), rng.choice(["<", ">", "="]),
                                   b, rng.choice(["K", "N", "S"]))
    return "%s.%s + %s.%s > %d" % (a, rng.choice(["N", "S"]), a, rng.choice(["K", "S"]), rng.randint(-5, 50))


def pred(rng, a, depth=2, others=()):
    r = rng.random()
    if depth == 0 or r < 0.45:
        return atom(rng, a, others)
    if r < 0.70:
        return "%s AND %s" % (pred(rng, a, depth - 1, others), pred(rng, a, depth - 1, others))
    if r < 0.90:
        return "(%s OR %s)" % (pred(rng, a, depth - 1, others), pred(rng, a, depth - 1, others))
    return "NOT (%s)" % pred(rng, a, depth - 1, others)


# ---------------------------------------------------------------- queries

COLS = ["Id", "K", "N", "S", "R", "A", "B", "D"]


class Case:
    def __init__(self, sql, ordered, max_rows=0, dml=None):
        self.sql = sql            # the driver's SQL, with literals
        self.ordered = ordered    # rows compared in order
        self.max_rows = max_rows  # SQL_MAX_ROWS, 0 for none
        self.dml = dml            # for DML: (table, mode) with mode autocommit/commit/rollback
        self.marked = None        # the driver's SQL with parameter markers
        self.params = None        # their values

    def parametrize(self):
        """The literals of the WHERE and HAVING clauses as parameters."""
        head, sep, tail = self.sql.partition(" ORDER BY ")
        at = min([i for i in (head.find(" WHERE "), head.find(" HAVING ")) if i >= 0], default=-1)
        if at < 0:
            return self
        params = []

        def mark(m):
            if m.group(1) is not None:
                params.append(datetime.date.fromisoformat(m.group(1)))
            elif m.group(2) is not None:
                params.append(m.group(2))
            elif "." in m.group(3):
                params.append(float(m.group(3)))
            else:
                params.append(int(m.group(3)))
            return "?"
        rest = _LITERAL.sub(mark, head[at:])
        if params:
            self.marked, self.params = head[:at] + rest + sep + tail, params
        return self

    def sqlite(self):
        sql = to_sqlite(self.sql)
        if self.max_rows:
            sql += " LIMIT %d" % self.max_rows
        return sql


def _select_list(rng, aliases):
    items = []
    for a in aliases:
        for c in rng.sample(COLS, rng.randint(1, 4)):
            items.append("%s.%s" % (a, c))
    if rng.random() < 0.25:
        a = rng.choice(aliases)
        # (MOD is the driver's one numeric scalar function.)
        items.append(rng.choice(["%s.N + %s.K", "%s.R * 2", "%s.N - %s.S", "{fn MOD(%s.N - 20, 7)}",
                                 "{fn MOD(%s.N, 7)}", "-%s.R"]).replace("%s", a))
    return items


def _order(rng, aliases, must=False):
    """ORDER BY keys ending in every alias's Id; None for an unordered query."""
    if not must and rng.random() < 0.4:
        return None
    keys = []
    for _ in range(rng.randint(1, 2)):
        keys.append("%s.%s%s" % (rng.choice(aliases), rng.choice(COLS[1:]), rng.choice(["", " DESC"])))
    if rng.random() < 0.15:
        a = rng.choice(aliases)
        keys.insert(0, rng.choice(["%s.N + %s.S", "{fn MOD(%s.K, 3)}", "-%s.R"]).replace("%s", a) +
                    rng.choice(["", " DESC"]))
    for a in aliases:
        keys.append("%s.Id%s" % (a, rng.choice(["", " DESC"])))
    return keys


def _finish(rng, sql, order):
    if order is None:
        return Case(sql, False)
    sql += " ORDER BY " + ", ".join(order)
    return Case(sql, True, rng.choice([0, 0, 0, rng.randint(1, 12)]))


def q_single(rng, tables):
    t = rng.choice(tables).name
    sql = "SELECT %s FROM %s a" % (", ".join(_select_list(rng, ["a"])), t)
    if rng.random() < 0.9:
        sql += " WHERE " + pred(rng, "a")
    return _finish(rng, sql, _order(rng, ["a"]))


def q_join(rng, tables):
    t1, t2 = rng.choice(tables).name, rng.choice(tables).name
    on = rng.choice(["a.K = b.K", "a.K = b.N", "a.Id = b.K"] +
                    ([] if _big(tables) else ["a.A = b.A", "a.S = b.S", "a.D = b.D"]))
    where = [on]
    if rng.random() < 0.7:
        where.append(pred(rng, "a", 1))
    if rng.random() < 0.5:
        where.append(pred(rng, "b", 1))
    sql = "SELECT %s FROM %s a, %s b WHERE %s" % (", ".join(_select_list(rng, ["a", "b"])), t1, t2,
                                                 " AND ".join(where))
    return _finish(rng, sql, _order(rng, ["a", "b"]))


def _big(tables):
    return max(len(t.rows) for t in tables) > 150


def q_join3(rng, tables):
    t1, t2, t3 = (rng.choice(tables).name for _ in range(3))
    # Keys of few values (S, A, D) join big tables into millions of rows.
    where = [rng.choice(["a.K = b.K", "a.N = b.K"] + ([] if _big(tables) else ["a.A = b.A"])),
             rng.choice(["b.K = c.K", "a.K = c.N"] + ([] if _big(tables) else ["b.S = c.S", "b.D = c.D"]))]
    for al in ("a", "b", "c"):
        if rng.random() < 0.4:
            where.append(pred(rng, al, 1))
    if rng.random() < 0.3 and not _big(tables):
        where = ["(%s OR %s)" % (where.pop(), pred(rng, "c", 0))] + where
    sql = "SELECT %s FROM %s a, %s b, %s c WHERE %s" % (
        ", ".join(_select_list(rng, ["a", "c"])), t1, t2, t3, " AND ".join(where))
    return _finish(rng, sql, _order(rng, ["a", "b", "c"]))


def q_outer(rng, tables):
    t1, t2 = rng.choice(tables).name, rng.choice(tables).name
    on = rng.choice(["a.K = b.K", "a.N = b.K"] + ([] if _big(tables) else ["a.A = b.A"]))
    if rng.random() < 0.3:
        # (A literal in the ON condition is refused by the driver.)
        on += " AND b.%s %s a.%s" % (rng.choice(["N", "S", "K"]), rng.choice(["<", ">=", "<>"]),
                                     rng.choice(["N", "S", "K"]))
    sql = "SELECT %s FROM {oj %s a LEFT OUTER JOIN %s b ON %s}" % (
        ", ".join(_select_list(rng, ["a", "b"])), t1, t2, on)
    if rng.random() < 0.6:
        sql += " WHERE " + pred(rng, "a", 1)
    if rng.random() < 0.3:
        sql += (" AND " if " WHERE " in sql else " WHERE ") + "b.Id IS %sNULL" % rng.choice(["", "NOT "])
    elif rng.random() < 0.2:
        sql += (" AND " if " WHERE " in sql else " WHERE ") + atom(rng, "b")
    order = _order(rng, ["a"])
    if order is not None:
        # b.Id breaks the ties of the rows of one a; NULL sorts first.
        order.append("b.Id")
    return _finish(rng, sql, order)


def q_subquery(rng, tables):
    t1, t2 = rng.choice(tables).name, rng.choice(tables).name
    kind = rng.random()
    inner_where = []
    if rng.random() < 0.7:
        inner_where.append(pred(rng, "b", 1))
    correlated = rng.random() < 0.4
    if correlated:
        inner_where.append(rng.choice(["b.K = a.K", "b.N > a.N", "b.A = a.A", "b.S = a.S"]))
    iw = (" WHERE " + " AND ".join(inner_where)) if inner_where else ""
    if kind < 0.45:
        col = rng.choice([("K", "K"), ("K", "N"), ("N", "K"), ("Id", "K"), ("A", "B"), ("S", "S"), ("D", "D")])
        cond = "a.%s %sIN (SELECT b.%s FROM %s b%s)" % (col[0], rng.choice(["", "", "NOT "]), col[1], t2, iw)
    elif kind < 0.8:
        if not correlated:
            inner_where.append(rng.choice(["b.K = a.K", "b.A = a.A", "b.N < a.K"]))
            iw = " WHERE " + " AND ".join(inner_where)
        cond = "%sEXISTS (SELECT * FROM %s b%s)" % (rng.choice(["", "NOT "]), t2, iw)
    else:
        agg = rng.choice(["MAX(b.N)", "MIN(b.K)", "COUNT(*)", "SUM(b.S)"])
        cond = "a.%s %s (SELECT %s FROM %s b%s)" % (rng.choice(["N", "K", "S"]), rng.choice(["<", "=", ">="]),
                                                   agg, t2, iw)
    if rng.random() < 0.15 and " WHERE " in cond:
        # A subquery inside the subquery, over a third table.
        cond = cond[:-1] + " AND b.K IN (SELECT c.%s FROM %s c WHERE %s))" % (
            rng.choice(["K", "N"]), rng.choice(tables).name, atom(rng, "c"))
    where = [cond]
    r = rng.random()
    if r < 0.4:
        where.insert(rng.randint(0, 1), pred(rng, "a", 1))
    elif r < 0.55:
        where = ["(%s OR %s)" % (pred(rng, "a", 1), cond)]
    elif r < 0.65:
        where = ["NOT (%s)" % cond]
    sql = "SELECT %s FROM %s a WHERE %s" % (", ".join(_select_list(rng, ["a"])), t1, " AND ".join(where))
    return _finish(rng, sql, _order(rng, ["a"]))


def q_seek_order(rng, tables):
    """An indexed key reached by the values of an IN subquery (or list), the
    rows ordered by another column: the values come out of order."""
    t1, t2 = rng.choice(tables).name, rng.choice(tables).name
    inner = "SELECT b.%s FROM %s b" % (rng.choice(["K", "N", "S"]), t2)
    r = rng.random()
    if r < 0.4:
        inner += " WHERE " + pred(rng, "b", 1)
    elif r < 0.8:
        # A few values: the table is then sought by each rather than read.
        inner += " WHERE " + rng.choice(["b.Id <= %d" % rng.randint(3, 12),
                                         "b.K BETWEEN %d AND %d" % ((lambda k: (k, k + 1))(rng.randint(0, 20)))])
    src = "(%s)" % inner
    if rng.random() < 0.3:
        src = "(%s)" % ", ".join(str(rng.randint(-1, 30)) for _ in range(rng.randint(2, 8)))
    sql = "SELECT a.Id, a.K, a.N, a.R FROM %s a WHERE a.K IN %s" % (t1, src)
    if rng.random() < 0.3:
        sql += " AND " + pred(rng, "a", 1)
    key = rng.choice(["a.N", "a.R", "a.S", "a.D", "a.A", "a.Id", "a.K DESC", "a.N DESC"])
    order = [key] + ([] if key == "a.Id" else ["a.Id" + rng.choice(["", " DESC"])])
    return _finish(rng, sql, order)


def q_group(rng, tables):
    t = rng.choice(tables).name
    joined = rng.random() < 0.25
    g = rng.sample(["a.K", "a.S", "a.A", "a.D", "a.N"], rng.randint(0, 2))
    # (A set function over DISTINCT is refused by the driver.)
    aggs = rng.sample(["COUNT(*)", "COUNT(a.A)", "COUNT(a.D)", "SUM(a.N)", "SUM(a.R)", "MIN(a.R)",
                       "MAX(a.N)", "MIN(a.A)", "MAX(a.D)", "AVG(a.R)", "AVG(a.N)",
                       "SUM(a.N + a.S)"], rng.randint(1, 3))
    frm = "%s a" % t
    where = []
    if joined:
        frm += ", %s b" % rng.choice(tables).name
        where.append("a.K = b.K")
    if rng.random() < 0.6:
        where.append(pred(rng, "a", 1))
    sql = "SELECT %s FROM %s" % (", ".join(g + aggs), frm)
    if where:
        sql += " WHERE " + " AND ".join(where)
    if g:
        sql += " GROUP BY " + ", ".join(g)
        if rng.random() < 0.3:
            sql += " HAVING %s %s %d" % (rng.choice(["COUNT(*)", "SUM(a.N)", "MAX(a.S)"]),
                                        rng.choice([">", "<=", "="]), rng.randint(0, 5))
    if g and rng.random() < 0.6:
        keys = ["%s%s" % (c, rng.choice(["", " DESC"])) for c in g]
        numeric = [i for i, f in enumerate(aggs) if f != "MIN(a.A)"]
        if numeric and rng.random() < 0.3:
            # An ordinal of a set function's column first, the groups' keys
            # breaking its ties. Not MIN of a text: SQLite orders a function's
            # text by its bytes, not by the column's collation.
            keys.insert(0, "%d%s" % (len(g) + 1 + rng.choice(numeric), rng.choice(["", " DESC"])))
        return _finish(rng, sql, keys)
    return Case(sql, False)


def q_distinct(rng, tables):
    t = rng.choice(tables).name
    cols = ["a.%s" % c for c in rng.sample(["K", "S", "A", "B", "D", "N"], rng.randint(1, 2))]
    sql = "SELECT DISTINCT %s FROM %s a" % (", ".join(cols), t)
    if rng.random() < 0.6:
        sql += " WHERE " + pred(rng, "a", 1)
    if rng.random() < 0.5:
        return _finish(rng, sql, ["%s%s" % (c, rng.choice(["", " DESC"])) for c in cols])
    return Case(sql, False)


def q_union(rng, tables):
    t1, t2 = rng.choice(tables).name, rng.choice(tables).name
    # Columns of one type each (the driver refuses a UNION of other types).
    cols = rng.choice([("K", "N"), ("A", "B"), ("N", "Id"), ("D", "D"), ("R", "R")])
    more = rng.choice([None, ("A", "B"), ("S", "S")])
    sel_a = "a.%s" % cols[0] + (", a.%s" % more[0] if more else "")
    sel_b = "b.%s" % cols[1] + (", b.%s" % more[1] if more else "")
    sql = "SELECT %s FROM %s a WHERE %s UNION%s SELECT %s FROM %s b WHERE %s" % (
        sel_a, t1, pred(rng, "a", 1), rng.choice(["", " ALL"]), sel_b, t2, pred(rng, "b", 1))
    if rng.random() < 0.5:
        # Every column a key: rows of equal keys are equal rows.
        n = 2 if more else 1
        return _finish(rng, sql, ["%d%s" % (i + 1, rng.choice(["", " DESC"])) for i in range(n)])
    return Case(sql, False)


QUERIES = [(q_single, 4), (q_join, 2), (q_join3, 1), (q_outer, 1), (q_subquery, 3), (q_seek_order, 2),
           (q_group, 2), (q_distinct, 1), (q_union, 1)]


def query(rng, tables):
    total = sum(w for _, w in QUERIES)
    r = rng.uniform(0, total)
    case = QUERIES[0][0]
    for f, w in QUERIES:
        r -= w
        if r <= 0:
            case = f
            break
    case = case(rng, tables)
    if not case.max_rows and rng.random() < 0.3:
        case.parametrize()
    return case


# ---------------------------------------------------------------- changes

def dml(rng, tables):
    t = rng.choice(tables)
    mode = rng.choice(["autocommit", "commit", "rollback"])
    k = rng.random()
    w = " WHERE " + pred(rng, t.name, 1) if rng.random() < 0.9 else ""
    if k < 0.4:
        # One assignment a column (a column set twice is refused).
        sets = rng.sample(["N = N + 1", rng.choice(["K = K * 2 + 1", "K = N"]), "A = 'zz'",
                           "R = R + 0.5", "S = S - N", "D = {d '2020-06-01'}", "B = A"],
                          rng.randint(1, 2))
        sql = "UPDATE %s SET %s%s" % (t.name, ", ".join(sets), w)
    elif k < 0.75:
        sql = "DELETE FROM %s%s" % (t.name, w)
    elif k < 0.9:
        i = 10000 + rng.randint(0, 999)
        sql = "INSERT INTO %s (Id, K, N, A, R, D) VALUES (%d, %d, %d, %s, %s, %s)" % (
            t.name, i, rng.randint(-1, 10), rng.randint(-5, 5), _word(rng),
            rng.randint(-40, 40) / 4.0, _date_const(rng))
    else:
        src = rng.choice(tables).name
        sql = "INSERT INTO %s (Id, K, N, S, A, D) SELECT Id + 20000, N, K, S, B, D FROM %s%s" % (
            t.name, src, " WHERE " + pred(rng, src, 1) if rng.random() < 0.8 else "")
    case = Case(sql, False, dml=(t.name, mode))
    return case.parametrize() if rng.random() < 0.3 else case


# ---------------------------------------------------------------- shrinking

def _top_level(text, word):
    """Where `word` stands outside parentheses and quotes in text, or -1."""
    depth, quote = 0, False
    for i, ch in enumerate(text):
        if ch == "'":
            quote = not quote
        elif not quote and ch == "(":
            depth += 1
        elif not quote and ch == ")":
            depth -= 1
        elif not quote and depth == 0 and text.startswith(word, i):
            return i
    return -1


def _split_top(text, sep, between=False):
    """text cut at `sep` outside parentheses and quotes; with `between`, the
    AND of a BETWEEN does not cut."""
    parts, depth, quote, start, i, pending = [], 0, False, 0, 0, False
    while i < len(text):
        ch = text[i]
        if ch == "'":
            quote = not quote
        elif not quote and ch == "(":
            depth += 1
        elif not quote and ch == ")":
            depth -= 1
        elif not quote and depth == 0:
            if between and text.startswith(" BETWEEN ", i):
                pending = True
            elif text.startswith(sep, i):
                if between and pending:
                    pending = False
                else:
                    parts.append(text[start:i])
                    start = i + len(sep)
                    i = start
                    continue
        i += 1
    parts.append(text[start:])
    return parts


def simpler(case):
    """Cases of simpler text than `case`: one condition of its WHERE left
    out, or one column of its select list."""
    sql = case.sql
    if " UNION" in sql:
        return
    ends = [i for i in (_top_level(sql, w) for w in (" GROUP BY ", " HAVING ", " ORDER BY "))
            if i >= 0]
    end = min(ends) if ends else len(sql)
    where = _top_level(sql, " WHERE ")
    variants = []
    if 0 <= where < end:
        conds = _split_top(sql[where + 7:end], " AND ", between=True)
        for k in range(len(conds)):
            rest = conds[:k] + conds[k + 1:]
            variants.append(sql[:where] + (" WHERE " + " AND ".join(rest) if rest else "") + sql[end:])
    order = sql[_top_level(sql, " ORDER BY "):] if " ORDER BY " in sql else ""
    if sql.startswith("SELECT ") and not re.search(r"BY [0-9]|, [0-9]", order):
        frm = _top_level(sql, " FROM ")
        distinct = sql.startswith("SELECT DISTINCT ")
        items = _split_top(sql[len("SELECT DISTINCT " if distinct else "SELECT "):frm], ", ")
        for k in range(len(items) if len(items) > 1 else 0):
            rest = items[:k] + items[k + 1:]
            variants.append(sql[:sql.index(" ") + (len(" DISTINCT ") if distinct else 1)] +
                            ", ".join(rest) + sql[frm:])
    for v in variants:
        c = Case(v, case.ordered, case.max_rows, case.dml)
        yield c.parametrize() if case.params else c
