// UPDATE and DELETE as the server sees them, through the Driver Manager
// against qxserver's request log: the WHERE goes to the server as the same
// SELECT's does; inside a statement's own transaction under auto-commit, and
// for an UPDATE inside a manual transaction as well, the rows' changes go
// together, a few hundred a send: each row gone to (which locks it), read
// under that lock and changed or deleted, three requests a row;
// a DELETE whose WHERE the server takes whole searches, holds every record
// found (all in one send), searches again within them and deletes the
// selected records; when rows another connection changed, deleted or
// held meanwhile are met, the transaction is rolled back (inside a manual
// one the statement's changes are put back) and the statement runs again with every row locked, read again and checked again one by
// one; and a query open on the table meanwhile reads on as it did when rows
// went one by one.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// W: K 1..300 (unique, indexed), S "x" for every third K, else "y" (no
// index), V = K.
void WriteFixture(const std::string &path)
{
    std::ofstream out(path);
    out << R"({"users": [{"name": "demo", "password": "demo"}], "tables": [{"name": "W",
 "fields": [{"name": "K", "type": "longint", "indexed": true, "unique": true, "mandatory": true},
            {"name": "S", "type": "alpha", "length": 10}, {"name": "V", "type": "longint"}],
 "records": [)";
    for (int k = 1; k <= 300; ++k)
        out << (k > 1 ? ",\n" : "") << R"({"K": )" << k << R"(, "S": ")" << (k % 3 == 0 ? "x" : "y")
            << R"(", "V": )" << k << "}";
    out << "]}]}\n";
}

class E2eWrites : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = tempDir.Str() + "/writes.json";
        WriteFixture(fixture);
        E2eConnected::SetUp();
    }
    void Connect(const std::string &options)
    {
        Disconnect();
        h = std::make_unique<OdbcHandles>(SQL_OV_ODBC2);
        std::string in = "DSN=demo;UID=demo;PWD=demo;" + options;
        SQLCHAR out[1024] = {};
        SQLSMALLINT length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(h->dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                                   sizeof out, &length, SQL_DRIVER_NOPROMPT)))
            << h->Diag();
        ASSERT_EQ(SQLAllocStmt(h->dbc, &stmt), SQL_SUCCESS);
    }
    // "OK n" (SQLRowCount) or "ERROR <diagnostic>".
    std::string Exec(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        std::string out;
        if (SQL_SUCCEEDED(rc)) {
            SQLLEN rows = -1;
            SQLRowCount(stmt, &rows);
            out = "OK " + std::to_string(rows);
        } else {
            out = "ERROR " + Diag();
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // The requests logged since the last look, by code; *reads: the reads
    // of the server they came in (requests sent together come in one);
    // *sends: those of them that carried go tos of records.
    std::map<int, int> Requests(size_t *reads = nullptr, size_t *sends = nullptr)
    {
        const std::string text = ReadFile("server.log");
        const size_t from = seen;
        std::map<int, int> codes = QxLogRequestCounts(text, &seen, reads);
        if (sends) {
            std::vector<std::string> starts;
            for (size_t at = text.find("request code=22 ", from); at != std::string::npos;
                 at = text.find("request code=22 ", at + 1)) {
                size_t start = text.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                std::string read = text.substr(start, at - start);
                if (starts.empty() || starts.back() != read)
                    starts.push_back(read);
            }
            *sends = starts.size();
        }
        return codes;
    }
    // The diagnostics of a statement that fails, "SQLSTATE text" each.
    std::vector<std::string> ExecFailing(const std::string &sql)
    {
        EXPECT_EQ(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS), SQL_ERROR) << sql;
        std::vector<std::string> out;
        for (const E2eDiagRecord &d : E2eDiagRecords(h->env, h->dbc, stmt))
            out.push_back(d.state + " " + d.text);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // The table as "K|S|V" lines in K order.
    std::vector<std::string> DumpTable() { return Query("SELECT K, S, V FROM W ORDER BY K"); }
    // The data as loaded again, on a server started anew (its log as well),
    // and the connection made again.
    void RestartLoaded()
    {
        Disconnect();
        server.Stop();
        std::string error;
        ASSERT_TRUE(server.Start({"--fixture", fixture, "--log", dir + "/server.log"}, &error))
            << error;
        WriteDsn("");
        Connect("");
        Requests();
    }
    // A second connection to "demo", in manual commit, with a statement of
    // its own: another client working beside this one.
    struct Other {
        OdbcHandles handles{SQL_OV_ODBC2};
        SQLHSTMT s = SQL_NULL_HSTMT;
        ~Other()
        {
            if (s != SQL_NULL_HSTMT)
                SQLFreeStmt(s, SQL_DROP);
            SQLDisconnect(handles.dbc);
        }
        bool Run(const char *sql)
        {
            SQLRETURN rc = SQLExecDirect(s, Text(sql), SQL_NTS);
            SQLFreeStmt(s, SQL_CLOSE);
            return SQL_SUCCEEDED(rc);
        }
        SQLRETURN End(SQLUSMALLINT how) { return SQLTransact(SQL_NULL_HENV, handles.dbc, how); }
        // The first column of the first row `sql` gives, "" when none.
        std::string First(const char *sql)
        {
            std::string out;
            char text[64] = {};
            SQLLEN length = 0;
            if (SQL_SUCCEEDED(SQLExecDirect(s, Text(sql), SQL_NTS)) && SQLFetch(s) == SQL_SUCCESS &&
                SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &length)))
                out = text;
            SQLFreeStmt(s, SQL_CLOSE);
            return out;
        }
    };
    void OpenOther(Other *o)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(o->handles.dbc, Text("demo"), SQL_NTS, Text("demo"),
                                             SQL_NTS, Text("demo"), SQL_NTS)));
        ASSERT_EQ(SQLAllocStmt(o->handles.dbc, &o->s), SQL_SUCCESS);
        ASSERT_EQ(SQLSetConnectOption(o->handles.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF),
                  SQL_SUCCESS);
    }
    // No row of W is held: the other connection changes the rows `sql`
    // finds at once and commits.
    void ExpectNothingHeld(Other *o, const char *sql = "UPDATE W SET V = V + 1")
    {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(o->Run(sql));
        EXPECT_EQ(o->End(SQL_COMMIT), SQL_SUCCESS);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    // V of the row with key k, -1 when there is none.
    int ValueOf(int k)
    {
        std::vector<std::string> v = Query("SELECT V FROM W WHERE K = " + std::to_string(k));
        return v.empty() ? -1 : std::stoi(v[0]);
    }
    size_t seen = 0;
};

enum : int {
    kSelectAll = 17,
    kGotoRecord = 22,
    kSearch = 35,
    kGotoSelected = 49,
    kWindow = 91,
    kGetFields = 52,
    kModify = 54,
    kUnlock = 53,
    kDeleteCurrent = 9,
    kDeleteSelected = 16,
    kSearchInSelection = 97,
    kStart = 11,
    kCommit = 12,
    kRollBack = 13,
};

// UPDATE by a column without an index: the WHERE is searched for, as the
// SELECT's; each changed row is gone to by its record number (which locks
// it), read and changed: three requests a row and no more (no change of no
// field to hold it: the go to's lock lasts to the change, which keeps the
// record locked to the transaction's end), all the rows of a window in one send
// (two windows hold the 300 rows: 100 rows, then 200); the same under
// auto-commit and inside a manual transaction, which commits them or rolls
// them back with a change made before them.
TEST_F(E2eWrites, AnUpdateSendsItsRowsTogether)
{
    struct Case {
        const char *statement;
        int rows;
        size_t sends; // of the rows' steps
        int sum;      // of V afterwards over the rows changed
        int manual;   // 0 auto-commit; inside a transaction: 1 committed, 2 rolled back
    };
    const Case cases[] = {
        {"UPDATE W SET V = V + 1000 WHERE S = 'x'", 100, 1, 115150, 0},
        {"UPDATE W SET V = V + 1000", 300, 2, 345150, 0},
        {"UPDATE W SET V = V + 1000 WHERE S = 'x'", 100, 1, 115150, 1},
        {"UPDATE W SET V = V + 1000", 300, 2, 345150, 1},
        {"UPDATE W SET V = V + 1000", 300, 2, 345150, 2},
        // Keys of the index: one search still, not a seek a key (whose
        // rows would change one at a time).
        {"UPDATE W SET V = V + 1000 WHERE K IN (3, 6, 9)", 3, 1, 3018, 0},
        {"UPDATE W SET V = V + 1000 WHERE (K = 3 AND S = 'x') OR (K = 6 AND S = 'x')", 2, 1, 2009,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.statement) + " manual " + std::to_string(c.manual));
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        const std::vector<std::string> loaded = DumpTable();
        if (c.manual) {
            ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
            EXPECT_EQ(Exec("UPDATE W SET S = 'e' WHERE K = 1"), "OK 1");
        }
        Requests();
        EXPECT_EQ(Exec(c.statement), "OK " + std::to_string(c.rows));
        size_t reads = 0, sends = 0;
        std::map<int, int> r = Requests(&reads, &sends);
        EXPECT_EQ(r[kSelectAll] + r[kSearch], 1);
        EXPECT_EQ(r[kGotoRecord], c.rows);
        EXPECT_EQ(r[kGetFields], c.rows);
        EXPECT_EQ(r[kModify], c.rows); // the change, no hold
        EXPECT_EQ(r[kGotoSelected], 0);
        EXPECT_EQ(r[kUnlock], 0);
        EXPECT_EQ(r[kStart], c.manual ? 0 : 1);
        EXPECT_EQ(r[kCommit], c.manual ? 0 : 1);
        EXPECT_EQ(r[kRollBack], 0);
        int total = 0;
        for (const auto &[code, n] : r)
            total += n;
        EXPECT_LE(total, 3 * c.rows + 8) << "requests beyond three a row";
        EXPECT_EQ(sends, c.sends);
        // The selection, its size and windows, the sends and the transaction.
        EXPECT_LE(reads, c.sends + 8) << "round trips beyond a send a window";
        EXPECT_EQ(Query("SELECT COUNT(*), SUM(V) FROM W WHERE V > 1000"),
                  std::vector<std::string>{std::to_string(c.rows) + "|" + std::to_string(c.sum)});
        if (c.manual) {
            ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, c.manual == 1 ? SQL_COMMIT : SQL_ROLLBACK),
                      SQL_SUCCESS);
        }
        if (c.manual == 2) {
            EXPECT_EQ(DumpTable(), loaded);
        } else {
            EXPECT_EQ(
                Query("SELECT COUNT(*), SUM(V) FROM W WHERE V > 1000"),
                std::vector<std::string>{std::to_string(c.rows) + "|" + std::to_string(c.sum)});
            EXPECT_EQ(Query("SELECT S FROM W WHERE K = 1"),
                      std::vector<std::string>{c.manual ? "e" : "y"});
        }
    }
}

// A DELETE whose WHERE the server takes whole: the search, the record
// numbers it found (one request), each record gone to and held, all in one
// send, the search again within the selection and one delete of the
// selected records; without a WHERE one delete of every record. With the
// WHERE kept by the client (NoFiltOpt) every row is gone to, read and
// deleted.
TEST_F(E2eWrites, ADeleteTheServerCanSearchForHoldsItsRecordsInOneSend)
{
    Requests();
    EXPECT_EQ(Exec("DELETE FROM W WHERE K BETWEEN 101 AND 150"), "OK 50");
    size_t reads = 0, sends = 0;
    std::map<int, int> r = Requests(&reads, &sends);
    EXPECT_EQ(r[kSearch], 1);
    EXPECT_EQ(r[kWindow], 1); // the record numbers
    EXPECT_EQ(r[kGotoRecord], 50);
    EXPECT_EQ(r[kModify], 50); // the holds
    EXPECT_EQ(r[kSearchInSelection], 1);
    EXPECT_EQ(r[kDeleteSelected], 1);
    EXPECT_EQ(r[kDeleteCurrent], 0);
    EXPECT_EQ(r[kGetFields], 0);
    EXPECT_EQ(sends, 1u);
    // The transaction, the search, the numbers, the holds, the search
    // within, the delete.
    EXPECT_LE(reads, 8u);
    EXPECT_EQ(Exec("DELETE FROM W WHERE K BETWEEN 101 AND 150"), "OK 0");
    r = Requests();
    EXPECT_EQ(r[kSearch], 1);
    EXPECT_EQ(r[kGotoRecord], 0);
    EXPECT_EQ(r[kDeleteSelected], 0); // nothing found: nothing to delete

    // Part for the server, the rest checked on each row under its lock.
    EXPECT_EQ(Exec("DELETE FROM W WHERE V > 250 AND V * 2 > K + 290"), "OK 10");
    r = Requests();
    EXPECT_EQ(r[kSearch], 1);
    EXPECT_EQ(r[kDeleteSelected], 0);
    EXPECT_EQ(r[kGotoRecord], 10);
    EXPECT_EQ(r[kGetFields], 10);
    EXPECT_EQ(r[kModify], 0); // each row locked by its go to, not held apart
    EXPECT_EQ(r[kDeleteCurrent], 10);

    Connect("NoFiltOpt=1");
    Requests();
    EXPECT_EQ(Exec("DELETE FROM W WHERE V > 280"), "OK 10");
    r = Requests();
    EXPECT_EQ(r[kSearch], 0);
    EXPECT_EQ(r[kSelectAll], 1);
    EXPECT_EQ(r[kDeleteSelected], 0);
    EXPECT_EQ(r[kDeleteCurrent], 10);
    EXPECT_EQ(Query("SELECT COUNT(*), MIN(K), MAX(K) FROM W"),
              std::vector<std::string>{"230|1|280"});
    Requests();
    EXPECT_EQ(Exec("DELETE FROM W"), "OK 230");
    r = Requests();
    EXPECT_EQ(r[kSelectAll], 1);
    EXPECT_EQ(r[kGotoRecord], 0);
    EXPECT_EQ(r[kModify], 0);
    EXPECT_EQ(r[kDeleteSelected], 1);
}

// A DELETE inside a manual transaction whose WHERE the server cannot take
// locks and checks every row first; then the records go by number, a go to
// and a deletion a row, 256 rows a send, with no window read: the rows
// deleted and the row count are those of auto-commit. Another connection
// reads every row until the commit; a roll back brings them all back.
TEST_F(E2eWrites, ADeleteInsideATransactionDeletesItsRowsTogether)
{
    const char *statement = "DELETE FROM W WHERE V * 2 > 60 OR V * 1 = 7";
    const int rows = 271;
    ASSERT_NO_FATAL_FAILURE(RestartLoaded());
    const std::vector<std::string> loaded = DumpTable();
    EXPECT_EQ(Exec(statement), "OK " + std::to_string(rows));
    const std::vector<std::string> left = DumpTable();
    ASSERT_EQ(left.size(), 300u - rows);
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
        Requests();
        EXPECT_EQ(Exec(statement), "OK " + std::to_string(rows));
        size_t reads = 0, sends = 0;
        std::map<int, int> r = Requests(&reads, &sends);
        // First pass: each row gone to and read under its lock, one a
        // request, and held once the pass goes on (the hold leaves with
        // the next row's go to and read; the last one's alone); the two
        // windows of the scan. Second pass: the first record gone to
        // alone, then a go to and a deletion a row.
        EXPECT_EQ(r[kDeleteCurrent], rows);
        EXPECT_EQ(r[kGetFields], rows);
        EXPECT_EQ(r[kModify], rows);
        EXPECT_EQ(r[kGotoRecord], 2 * rows + 1);
        EXPECT_EQ(r[kWindow], 2);
        EXPECT_EQ(sends, rows + 1 + (rows + 255) / 256);
        EXPECT_LE(reads, sends + 8);
        EXPECT_EQ(DumpTable(), left);
        Other other;
        ASSERT_NO_FATAL_FAILURE(OpenOther(&other));
        EXPECT_EQ(other.First("SELECT COUNT(*) FROM W WHERE V * 1 > 0"), "300");
        ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK),
                  SQL_SUCCESS);
        EXPECT_EQ(DumpTable(), commit ? left : loaded);
        EXPECT_EQ(other.First("SELECT COUNT(*) FROM W WHERE V * 1 > 0"),
                  std::to_string(commit ? 300 - rows : 300));
    }
}

// A query open on the table reads on past rows a DELETE took away, by the
// server's delete of the selected records as by deletes one at a time: the
// rows of the window it holds as they were read, then the rows left (how
// many the window holds depends on the window sizes: the same both ways).
TEST_F(E2eWrites, AnOpenQueryReadsOnAsWhenRowsWentOneByOne)
{
    std::vector<std::vector<int>> passes;
    for (const char *options : {"", "NoFiltOpt=1"}) {
        SCOPED_TRACE(options);
        // Each pass on the data as loaded.
        Disconnect();
        server.Stop();
        std::string error;
        ASSERT_TRUE(server.Start({"--fixture", fixture}, &error)) << error;
        WriteDsn("");
        Connect(options);
        SQLHSTMT reader = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocStmt(h->dbc, &reader), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(reader, Text("SELECT K FROM W"), SQL_NTS), SQL_SUCCESS);
        SQLINTEGER k = 0;
        SQLLEN length = 0;
        ASSERT_EQ(SQLBindCol(reader, 1, SQL_C_LONG, &k, 0, &length), SQL_SUCCESS);
        std::vector<int> seenRows;
        while (SQLFetch(reader) == SQL_SUCCESS) {
            seenRows.push_back(k);
            if (k == 150) {
                EXPECT_EQ(Exec("DELETE FROM W WHERE K BETWEEN 101 AND 250"), "OK 150");
            }
        }
        SQLFreeStmt(reader, SQL_DROP);
        // Every row read once, in order; each row up to 150 and past 250.
        for (size_t i = 1; i < seenRows.size(); ++i)
            EXPECT_LT(seenRows[i - 1], seenRows[i]);
        for (int v = 1; v <= 300; ++v) {
            if (v <= 150 || v > 250) {
                EXPECT_NE(std::find(seenRows.begin(), seenRows.end(), v), seenRows.end()) << v;
            }
        }
        passes.push_back(seenRows);
    }
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0], passes[1]);
}

// An UPDATE failing part way is put back: under auto-commit by the
// rollback of its own transaction, inside a manual one by changing each
// row back (go to and change, the last changed first).
TEST_F(E2eWrites, AFailedUpdateIsPutBack)
{
    // K 1 -> 302 and 2 -> 301 go, 3 -> 300 is taken.
    const std::string update = "UPDATE W SET K = 303 - V, V = 0 WHERE V <= 3";
    Requests();
    std::string got = Exec(update);
    EXPECT_NE(got.find("ERROR 23000"), std::string::npos) << got;
    std::map<int, int> r = Requests();
    EXPECT_EQ(r[kModify], 3); // two changed, the third refused
    EXPECT_EQ(r[kRollBack], 1);
    EXPECT_EQ(r[kCommit], 0);
    EXPECT_EQ(Query("SELECT K, V FROM W WHERE V <= 3 OR K > 299"),
              (std::vector<std::string>{"1|1", "2|2", "3|3", "300|300"}));

    ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    EXPECT_EQ(Exec("UPDATE W SET V = -1 WHERE K = 10"), "OK 1");
    Requests();
    got = Exec(update);
    EXPECT_NE(got.find("ERROR 23000"), std::string::npos) << got;
    r = Requests();
    // Inside a manual transaction the four rows found (K 10 now has V -1)
    // go together as well, the server going on after the refused change:
    // the three rows it changed (K 1, 2 and 10) are changed back, each gone
    // to again.
    EXPECT_EQ(r[kModify], 4 + 3);
    EXPECT_EQ(r[kGotoRecord], 4 + 3);
    EXPECT_EQ(r[kUnlock], 0);
    EXPECT_EQ(r[kRollBack], 0);
    EXPECT_EQ(Query("SELECT K, V FROM W WHERE V <= 3 OR K > 299"),
              (std::vector<std::string>{"1|1", "2|2", "3|3", "10|-1", "300|300"}));
    ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Query("SELECT V FROM W WHERE K = 10"), std::vector<std::string>{"-1"});
}

// UPDATE and DELETE whose WHERE the server cannot take whole (a part the
// client tests, a LIKE with a leading wildcard), over a scan (no column of
// an index in the WHERE), change the rows the cursor gives together: the table afterwards is the one the same change by a
// WHERE the server takes whole leaves (a delete of the selected records, or
// an update of every row found), over rows in runs and rows apart, across
// windows; each changed row costs a go to, its read and its change or
// deletion, three requests, and the round trips are a few a window, not one
// a row.
TEST_F(E2eWrites, RowsChangedTogetherAreTheRowsTheWhereFinds)
{
    struct Case {
        const char *statement;
        const char *reference; // the same rows by a WHERE the server takes whole
        int rows;
    };
    const Case cases[] = {
        {"DELETE FROM W WHERE S = 'x' AND V * 1 = K", "DELETE FROM W WHERE S = 'x'", 100},
        {"DELETE FROM W WHERE V * 2 > 400", "DELETE FROM W WHERE K > 200", 100},
        {"DELETE FROM W WHERE S LIKE '%y%' AND V BETWEEN 40 AND 260",
         "DELETE FROM W WHERE S = 'y' AND K BETWEEN 40 AND 260", 148},
        {"DELETE FROM W WHERE V + 0 <= 2 OR V + 0 >= 299 OR V + 0 = 150",
         "DELETE FROM W WHERE K <= 2 OR K >= 299 OR K = 150", 5},
        {"UPDATE W SET V = V + 1000, S = 'z' WHERE S LIKE '%x%'",
         "UPDATE W SET V = V + 1000, S = 'z' WHERE S = 'x'", 100},
        {"UPDATE W SET V = -V WHERE V * 1 = K AND V > 100", "UPDATE W SET V = -V WHERE K > 100",
         200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        EXPECT_EQ(Exec(c.reference), "OK " + std::to_string(c.rows));
        const std::vector<std::string> expected = DumpTable();
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        EXPECT_EQ(Exec(c.statement), "OK " + std::to_string(c.rows));
        size_t reads = 0;
        std::map<int, int> r = Requests(&reads);
        EXPECT_EQ(DumpTable(), expected);
        const bool deletes = c.statement[0] == 'D';
        EXPECT_EQ(r[kDeleteCurrent], deletes ? c.rows : 0);
        EXPECT_EQ(r[kModify], deletes ? 0 : c.rows);
        EXPECT_EQ(r[kDeleteSelected], 0);
        EXPECT_EQ(r[kGotoRecord], c.rows);
        EXPECT_EQ(r[kGetFields], c.rows);
        EXPECT_EQ(r[kUnlock], 0);
        EXPECT_EQ(r[kRollBack], 0);
        int total = 0;
        for (const auto &[code, n] : r)
            total += n;
        EXPECT_LE(total, 3 * c.rows + 12) << "requests beyond three a row";
        // A send a window at most, and a few for the search, the windows
        // and the transaction.
        EXPECT_LE(reads, 12u) << "round trips beyond a few a window";
    }
}

// Over a scan of several windows (1,200 rows: windows of 100, 200, 400 and
// 800 rows; 267 rows of the third are deleted in the second case, in two
// sends) the statement reads each window once, as the same scan's
// SELECT does, though the rows sent together change or delete rows of each
// window while the window after it is read ahead: deleted rows move that
// window's records to lower positions, and it is kept as read. The table
// afterwards holds what it must.
TEST_F(E2eWrites, AScanThatChangesItsRowsReadsEachWindowOnce)
{
    struct Case {
        const char *statement;
        const char *check;
        std::vector<std::string> after;
        size_t sends; // of the rows' steps: one a window, and one more a window
                      // changes more than 256 rows
    };
    const Case cases[] = {
        {"DELETE FROM W WHERE S LIKE '%x%'",
         "SELECT COUNT(*), SUM(V), MIN(S) FROM W",
         {"800|480000|y"},
         4},
        {"DELETE FROM W WHERE S LIKE '%y%' AND V * 1 <= 1000",
         "SELECT COUNT(*), SUM(V), MIN(K), MAX(K) FROM W",
         {"533|386933|3|1200"},
         5},
        {"UPDATE W SET V = -V WHERE S LIKE '%x%'",
         "SELECT COUNT(*), SUM(V) FROM W WHERE V < 0",
         {"400|-240600"},
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        EXPECT_EQ(Exec("INSERT INTO W (K, S, V) SELECT K + 300, S, V + 300 FROM W"), "OK 300");
        EXPECT_EQ(Exec("INSERT INTO W (K, S, V) SELECT K + 600, S, V + 600 FROM W"), "OK 600");
        Requests();
        const std::string select =
            std::string("SELECT K FROM W") + std::strstr(c.statement, " WHERE");
        const size_t found = Query(select).size();
        const int windows = Requests()[kWindow];
        EXPECT_GE(windows, 4);
        EXPECT_EQ(Exec(c.statement), "OK " + std::to_string(found));
        size_t sends = 0;
        std::map<int, int> r = Requests(nullptr, &sends);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(r[kWindow], windows) << "windows read again";
        EXPECT_EQ(r[kGotoRecord], static_cast<int>(found));
        EXPECT_EQ(r[kRollBack], 0);
        EXPECT_EQ(Query(c.check), c.after);
    }
}

// A change that the server refuses (K 3 -> 300 meets the record K 300), in
// the middle of the rows or the last: the statement fails and nothing of it
// is left, under auto-commit (sent with the others, the server goes on with
// the changes after it; its own transaction rolled back, the statement not
// run again: the row was read as its window held it) and inside a
// transaction (sent together as well, the rows the server changed put back,
// a change made before the statement kept); both tell the refusal and the
// two rows put back, and nothing else; no row stays held once the
// transaction ends: another connection changes every row at once afterwards.
TEST_F(E2eWrites, AChangeSentTogetherThatFailsFailsTheStatement)
{
    struct Case {
        const char *statement;
        bool manual;
        int rows; // changed or refused
    };
    const Case cases[] = {
        {"UPDATE W SET K = 303 - V, V = 0 WHERE V * 1 = K AND V <= 5", false, 5},
        {"UPDATE W SET K = 303 - V, V = 0 WHERE V * 1 = K AND V <= 5", true, 5},
        {"UPDATE W SET K = 303 - V, V = 0 WHERE V * 1 = K AND V <= 3", false, 3},
        {"UPDATE W SET K = 303 - V, V = 0 WHERE V * 1 = K AND V <= 3", true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.statement) + (c.manual ? " (manual)" : ""));
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        if (c.manual) {
            ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
            EXPECT_EQ(Exec("UPDATE W SET V = -1 WHERE K = 10"), "OK 1");
        }
        const std::vector<std::string> loaded = DumpTable();
        Requests();
        const std::vector<std::string> diagnostics = ExecFailing(c.statement);
        ASSERT_EQ(diagnostics.size(), 2u) << ::testing::PrintToString(diagnostics);
        EXPECT_EQ(diagnostics[0].rfind("23000 ", 0), 0u) << diagnostics[0];
        EXPECT_NE(diagnostics[1].find("2 row(s) changed before the failure were put back"),
                  std::string::npos)
            << diagnostics[1];
        std::map<int, int> r = Requests();
        // The rows are changed together (the server goes on after
        // the refused change: K 4 and 5 are refused as well); inside a manual
        // transaction the two rows changed are changed back.
        EXPECT_EQ(r[kModify], c.rows + (c.manual ? 2 : 0));
        if (!c.manual) {
            EXPECT_EQ(r[kStart], 1);
            EXPECT_EQ(r[kRollBack], 1);
        }
        EXPECT_EQ(DumpTable(), loaded);
        if (c.manual) {
            ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, SQL_COMMIT), SQL_SUCCESS);
            EXPECT_EQ(DumpTable(), loaded);
        }
        Other other;
        ASSERT_NO_FATAL_FAILURE(OpenOther(&other));
        ExpectNothingHeld(&other, "UPDATE W SET V = V + 1 WHERE V * 1 = K");
    }
}

// Another connection holds a row the statement comes to (K 150), and before
// it lets go deletes a row further on (K 200) and changes another so that
// it no longer meets the WHERE (K 250, or the last row, K 300): the statement
// waits for the row, then leaves the two out and changes or deletes the
// others; afterwards no row is held (the row locked and read last and not
// changed included).
TEST_F(E2eWrites, RowsAnotherConnectionDeletedOrChangedMeanwhileAreLeftOut)
{
    struct Case {
        const char *statement;
        const char *change;         // by the other connection
        int k150, k200, k250, k300; // V afterwards, -1 gone
        bool manual;                // the statement inside a transaction
    };
    const char *update = "UPDATE W SET V = V + 1000 WHERE V * 1 = K AND K >= 100";
    const char *remove = "DELETE FROM W WHERE V * 1 = K AND K >= 100";
    const char *change250 = "UPDATE W SET V = 0 WHERE K = 250";
    const char *change300 = "UPDATE W SET V = 0 WHERE K = 300";
    const Case cases[] = {
        {update, change250, 1150, -1, 0, 1300, false},
        {remove, change250, -1, -1, 0, -1, false},
        {update, change300, 1150, -1, 1250, 0, false},
        {remove, change300, -1, -1, -1, 0, false},
        // K 300 is free while the transaction that changed the others is open.
        {update, change300, 1150, -1, 1250, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.statement) + "; " + c.change + (c.manual ? " (manual)" : ""));
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        Other other;
        ASSERT_NO_FATAL_FAILURE(OpenOther(&other));
        ASSERT_TRUE(other.Run("UPDATE W SET V = V + 0 WHERE K = 150"));
        ASSERT_TRUE(other.Run("DELETE FROM W WHERE K = 200"));
        ASSERT_TRUE(other.Run(c.change));
        if (c.manual) {
            ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
        }
        std::string outcome;
        std::thread t([&] { outcome = Exec(c.statement); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(other.End(SQL_COMMIT), SQL_SUCCESS);
        t.join();
        EXPECT_EQ(outcome, "OK 199");
        if (c.manual) {
            ExpectNothingHeld(&other, "UPDATE W SET V = V + 1 WHERE K = 300");
            ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, SQL_COMMIT), SQL_SUCCESS);
        }
        EXPECT_EQ(ValueOf(150), c.k150);
        EXPECT_EQ(ValueOf(200), c.k200);
        EXPECT_EQ(ValueOf(250), c.k250);
        EXPECT_EQ(ValueOf(300), c.k300);
        EXPECT_EQ(ValueOf(99), 99);
        ExpectNothingHeld(&other);
    }
}

// Another connection, inside its transaction, changes a row so that it still
// meets the WHERE (K 151, V + 5), changes one so that it no longer does
// (K 152, S 'q') and deletes one (K 154), after this connection's window
// could read them and while the statement runs; it commits 300 ms into the
// statement. Under auto-commit the rows sent together meet its hold on them:
// the statement's transaction is rolled back and the statement runs again,
// each row locked, read and checked one by one, those three once it lets
// go; inside a transaction the same, the statement's changes put back
// instead of a rollback. Its change of
// K 151 is not lost (the new value is computed from it), K 152 is left as it
// is, K 154 is gone; the count is the rows changed or deleted; afterwards no
// row is held. Under auto-commit and inside a transaction; with a WHERE the
// server takes whole and with one it cannot (on columns without an index:
// the rows come from a scan).
TEST_F(E2eWrites, RowsAnotherConnectionHoldsAreLockedAndReadAgain)
{
    struct Case {
        const char *statement;
        bool manual;
        int k151, k152, k155; // V afterwards, -1 gone
    };
    const char *pushed = "UPDATE W SET V = V + 1000 WHERE S = 'y' AND V >= 100";
    const char *kept = "UPDATE W SET V = V + 1000 WHERE S LIKE '%y%' AND V >= 100";
    const char *remove = "DELETE FROM W WHERE S LIKE '%y%' AND V >= 100";
    const Case cases[] = {
        {pushed, false, 1156, 152, 1155}, {kept, false, 1156, 152, 1155},
        {remove, false, -1, 152, -1},     {pushed, true, 1156, 152, 1155},
        {kept, true, 1156, 152, 1155},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.statement) + (c.manual ? " (manual)" : ""));
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        Other other;
        ASSERT_NO_FATAL_FAILURE(OpenOther(&other));
        ASSERT_TRUE(other.Run("UPDATE W SET V = V + 5 WHERE K = 151"));
        ASSERT_TRUE(other.Run("UPDATE W SET S = 'q' WHERE K = 152"));
        ASSERT_TRUE(other.Run("DELETE FROM W WHERE K = 154"));
        if (c.manual) {
            ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
        }
        Requests();
        std::string outcome;
        std::thread t([&] { outcome = Exec(c.statement); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(other.End(SQL_COMMIT), SQL_SUCCESS);
        t.join();
        // S 'y' and V 100..300: 134 rows; K 152 and K 154 went out.
        EXPECT_EQ(outcome, "OK 132");
        std::map<int, int> r = Requests();
        // Every row read under its lock at least once (K 154 is not found).
        EXPECT_GE(r[kGetFields], 134 + 2);
        EXPECT_EQ(r[kRollBack], c.manual ? 0 : 1);
        // The second run selects its rows anew.
        EXPECT_EQ(r[kSearch] + r[kSelectAll], 2);
        if (c.manual) {
            ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, SQL_COMMIT), SQL_SUCCESS);
        }
        EXPECT_EQ(ValueOf(151), c.k151);
        EXPECT_EQ(ValueOf(152), c.k152);
        EXPECT_EQ(ValueOf(153), 153);
        EXPECT_EQ(ValueOf(154), -1);
        EXPECT_EQ(ValueOf(155), c.k155);
        EXPECT_EQ(ValueOf(98), 98);
        ExpectNothingHeld(&other);
    }
}

// The statement fails part way, and nothing of it is left, under auto-commit
// and inside a transaction: another connection holds a row it comes to for
// longer than a change waits (K 151), or a row's new value cannot be
// computed (a division by zero at K 150, met while its lock is answered
// from the window and met again on the row read under its lock). Inside a
// transaction a change made before the statement stays until the rollback
// takes it back with the rest. No row is held afterwards.
TEST_F(E2eWrites, AStatementFailingPartWayLeavesNothing)
{
    struct Case {
        const char *statement;
        bool manual;
        bool held; // another connection holds K 151
        const char *state;
    };
    const char *update = "UPDATE W SET V = V + 1000 WHERE S = 'y' AND V >= 100";
    const char *remove = "DELETE FROM W WHERE S LIKE '%y%' AND V >= 100";
    const char *divide = "UPDATE W SET V = 1000 / (K - 150) WHERE V >= 100";
    const char *divideKept = "UPDATE W SET V = 1000 / (K - 150) WHERE V * 1 >= 100";
    const Case cases[] = {
        {update, false, true, "ERROR"},
        {update, true, true, "ERROR"},
        {remove, false, true, "ERROR"},
        {remove, true, true, "ERROR"},
        {divide, false, false, "ERROR S1000"},
        {divide, true, false, "ERROR S1000"},
        {divideKept, false, false, "ERROR S1000"},
        {divideKept, true, false, "ERROR S1000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.statement) + (c.manual ? " (manual)" : "") +
                     (c.held ? " (held)" : ""));
        ASSERT_NO_FATAL_FAILURE(RestartLoaded());
        const std::vector<std::string> loaded = DumpTable();
        Other other;
        ASSERT_NO_FATAL_FAILURE(OpenOther(&other));
        if (c.held) {
            ASSERT_TRUE(other.Run("UPDATE W SET V = V + 0 WHERE K = 151"));
        }
        std::vector<std::string> before = loaded;
        if (c.manual) {
            ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
            EXPECT_EQ(Exec("UPDATE W SET V = -7 WHERE K = 299"), "OK 1");
            before = DumpTable();
        }
        const std::string got = Exec(c.statement);
        EXPECT_EQ(got.rfind(c.state, 0), 0u) << got;
        EXPECT_EQ(other.End(SQL_ROLLBACK), SQL_SUCCESS);
        EXPECT_EQ(DumpTable(), before);
        if (c.manual) {
            ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, SQL_ROLLBACK), SQL_SUCCESS);
            EXPECT_EQ(DumpTable(), loaded);
        }
        ExpectNothingHeld(&other);
    }
}

} // namespace
