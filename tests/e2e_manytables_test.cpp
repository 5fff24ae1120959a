// Statements naming many tables through the unixODBC Driver Manager against
// qxserver, seen in its request log: what a connection learnt of a table
// (its columns, its indexes, its record count) is not asked again by the
// next statement naming it, nor by a second alias of it in one statement.
// The rows always come from the server: another connection's change shows
// at once. A server restarted with other tables is a new connection's news;
// SQLDisconnect lets go of everything the connection kept.
#include "tests/e2e_conn.h"
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <fstream>
#include <map>
#include <string>

namespace {

constexpr int kTables = 30;
constexpr int kRecordCode = 18; // the record count of a whole table

// T1..T30 (id longint indexed unique, v alpha 10), ids 1..5, v "tNrM";
// with `extra`, T5 has a third field w.
void WriteTables(const std::string &path, bool extra)
{
    std::ofstream out(path);
    out << R"({"users": [{"name": "demo", "password": "demo"}], "tables": [)";
    for (int t = 1; t <= kTables; ++t) {
        out << (t > 1 ? "," : "") << R"({"name": "T)" << t << R"(", "fields": [)"
            << R"({"name": "id", "type": "longint", "indexed": true, "unique": true},)"
            << R"({"name": "v", "type": "alpha", "length": 10})"
            << (extra && t == 5 ? R"(, {"name": "w", "type": "longint"})" : "")
            << R"(], "records": [)";
        for (int r = 1; r <= 5; ++r)
            out << (r > 1 ? "," : "") << R"({"id": )" << r << R"(, "v": "t)" << t << "r" << r
                << R"("})";
        out << "]}";
    }
    out << "]}\n";
}

// The chain T1..Tn joined by id, from T1's record `key`.
std::string Chain(int n, int key)
{
    std::string from = "T1", where = "T1.id = " + std::to_string(key);
    for (int t = 2; t <= n; ++t) {
        from += ", T" + std::to_string(t);
        where += " AND T" + std::to_string(t) + ".id = T" + std::to_string(t - 1) + ".id";
    }
    return "SELECT T1.id, T" + std::to_string(n) + ".v FROM " + from + " WHERE " + where;
}

// One table under many aliases, chained by id.
std::string Aliases(int n, int key)
{
    std::string from = "T1 a1", where = "a1.id = " + std::to_string(key);
    for (int a = 2; a <= n; ++a) {
        from += ", T1 a" + std::to_string(a);
        where += " AND a" + std::to_string(a) + ".id = a" + std::to_string(a - 1) + ".id";
    }
    return "SELECT a1.v FROM " + from + " WHERE " + where;
}

struct Conn : E2eConn {
    // "OK row;row;..." with the rows as "v1|v2", or "STATE" of the failure
    // (of the statement or of a fetch).
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return E2eFirstDiag(h.env, h.dbc, stmt).state;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        std::string out = "OK";
        while (columns > 0 && (rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            out += out == "OK" ? " " : ";";
            for (SQLUSMALLINT k = 1; k <= columns; ++k) {
                char buf[64] = {};
                SQLLEN length = 0;
                SQLGetData(stmt, k, SQL_C_CHAR, buf, sizeof buf, &length);
                out += (k > 1 ? "|" : "") + std::string(length == SQL_NULL_DATA ? "NULL" : buf);
            }
        }
        if (columns > 0 && rc != SQL_NO_DATA)
            out = E2eFirstDiag(h.env, h.dbc, stmt).state;
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

class E2eManyTables : public E2eFixture {
protected:
    void SetUp() override
    {
        fixture = (tempDir / "many.json").string();
        WriteTables(fixture, false);
        E2eFixture::SetUp();
    }
    // The requests logged since the last look, by code.
    std::map<int, int> Logged() { return QxLogRequestCounts(ReadFile("server.log"), &seen); }
    static int Total(const std::map<int, int> &codes)
    {
        int n = 0;
        for (const auto &[code, count] : codes)
            n += count;
        return n;
    }

    size_t seen = 0;
};

TEST_F(E2eManyTables, TheNextStatementAsksNothingTheConnectionLearnt)
{
    Conn a;
    ASSERT_TRUE(a.Connect("demo")) << a.h.Diag();
    Logged();
    // The first statement counts every table once.
    EXPECT_EQ(a.Run(Chain(kTables, 2)), "OK 2|t30r2");
    std::map<int, int> first = Logged();
    EXPECT_EQ(first[kRecordCode], kTables);
    // The next, prepared anew, asks no count: one request less per table.
    EXPECT_EQ(a.Run(Chain(kTables, 3)), "OK 3|t30r3");
    std::map<int, int> next = Logged();
    EXPECT_EQ(next[kRecordCode], 0);
    EXPECT_EQ(Total(next), Total(first) - kTables);
    // Ten aliases of one table: the table is counted once (here: not at
    // all, the connection knows it).
    EXPECT_EQ(a.Run(Aliases(10, 4)), "OK t1r4");
    EXPECT_EQ(Logged()[kRecordCode], 0);
    // A second connection learns for itself.
    Conn b;
    ASSERT_TRUE(b.Connect("demo")) << b.h.Diag();
    Logged();
    EXPECT_EQ(b.Run(Aliases(10, 4)), "OK t1r4");
    EXPECT_EQ(Logged()[kRecordCode], 1);
}

TEST_F(E2eManyTables, AnotherConnectionsChangeShowsAtOnce)
{
    Conn a, b;
    ASSERT_TRUE(a.Connect("demo")) << a.h.Diag();
    ASSERT_TRUE(b.Connect("demo")) << b.h.Diag();
    EXPECT_EQ(a.Run(Chain(kTables, 2)), "OK 2|t30r2");
    // The rows are read anew whatever the connection kept of the tables.
    EXPECT_EQ(b.Run("DELETE FROM T17 WHERE id = 2"), "OK");
    EXPECT_EQ(a.Run(Chain(kTables, 2)), "OK");
    EXPECT_EQ(b.Run("INSERT INTO T17 (id, v) VALUES (2, 'x')"), "OK");
    EXPECT_EQ(b.Run("INSERT INTO T30 (id, v) VALUES (6, 'new')"), "OK");
    EXPECT_EQ(a.Run(Chain(kTables, 2)), "OK 2|t30r2");
    EXPECT_EQ(a.Run("SELECT T30.v FROM T1, T30 WHERE T30.id = T1.id + 1 AND T1.id = 5"), "OK new");
    // This connection's own change makes it count the table again.
    Logged();
    EXPECT_EQ(a.Run("INSERT INTO T29 (id, v) VALUES (6, 'own')"), "OK");
    EXPECT_EQ(a.Run(Chain(kTables, 3)), "OK 3|t30r3");
    EXPECT_GE(Logged()[kRecordCode], 1);
}

TEST_F(E2eManyTables, ARestartedServersTablesAreANewConnectionsNews)
{
    Conn a;
    ASSERT_TRUE(a.Connect("demo")) << a.h.Diag();
    EXPECT_EQ(a.Run(Chain(kTables, 2)), "OK 2|t30r2");
    EXPECT_EQ(a.Run("SELECT w FROM T5"), "42S22"); // no such column
    // The server comes back with T5 holding a field more.
    const uint16_t port = server.Port();
    server.Stop();
    WriteTables(fixture, true);
    std::string error;
    ASSERT_TRUE(server.Start(
        {"--fixture", fixture, "--port", std::to_string(port), "--log", dir + "/server2.log"},
        &error))
        << error;
    // The old connection either finds its link gone or, its link made
    // again, reads the rows from the server; the tables stay as its
    // database read them when it opened (a new field is not seen).
    const std::string rows = a.Run(Chain(kTables, 2));
    EXPECT_TRUE(rows == "OK 2|t30r2" || rows.substr(0, 2) != "OK") << rows;
    EXPECT_NE(a.Run("SELECT w FROM T5").substr(0, 2), "OK");
    Conn b;
    ASSERT_TRUE(b.Connect("demo")) << b.h.Diag();
    EXPECT_EQ(b.Run("SELECT w FROM T5 WHERE id = 1"), "OK 0");
    EXPECT_EQ(b.Run(Chain(kTables, 2)), "OK 2|t30r2");
}

TEST_F(E2eManyTables, DisconnectLetsGoOfWhatTheConnectionKept)
{
    OdbcHandles h(SQL_OV_ODBC3);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    auto counts = [&] {
        Logged();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS,
                                             Text("demo"), SQL_NTS)));
        EXPECT_EQ(SQLAllocStmt(h.dbc, &stmt), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(Chain(10, 1).c_str()), SQL_NTS)));
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
        EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
        return Logged()[kRecordCode];
    };
    // The same handle connected again asks as a new connection does.
    EXPECT_EQ(counts(), 10);
    EXPECT_EQ(counts(), 10);
}

} // namespace
