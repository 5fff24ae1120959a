// Subqueries as joins through the Driver Manager against qxserver, seen in
// the emulator's request log: a correlated subquery is read once per
// execution and joined in the client (one search of its table, where the
// per-row road of NoHashOpt searches it for every outer row), unless the
// outer rows are few and an index answers each of them; an IN subquery of
// few values drives the reads of the outer table through its index (a seek
// per value in place of the table's windows). The query-plan file and the
// engine trace name the method; under NoHashOpt they show none of it.
#include "driver/engine/plan/tests/plnfile_reader.h"
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Digits (table 1): 0..9. Big (table 2): N 0..9999 (indexed), G = N / 1000.
// Probe (table 3): the 5000 even numbers 0..9998. Few (table 4): (1, 6),
// (2, 7), (3, 20000).
const char *kFillBig = "INSERT INTO Big (N, G) SELECT a.D * 1000 + b.D * 100 + c.D * 10 + d.D, a.D "
                       "FROM Digits a, Digits b, Digits c, Digits d";
const char *kFillProbe =
    "INSERT INTO Probe (N) SELECT 2 * (a.D * 1000 + b.D * 100 + c.D * 10 + d.D) "
    "FROM Digits a, Digits b, Digits c, Digits d WHERE a.D < 5";

size_t Count(const std::vector<std::string> &lines, const std::string &what)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
        return l.find(what) != std::string::npos;
    }));
}

// The furthest selection position the window requests (code 91) asked for,
// from the request log's "window FIRST..LAST"; -1 without one. A read of
// Big whole reaches its 10,000th record, a seek stays in its first window.
long FurthestWindow(const std::vector<std::string> &lines)
{
    long furthest = -1;
    for (const std::string &l : lines) {
        const size_t at = l.find(" window ");
        const size_t dots = l.find("..", at == std::string::npos ? 0 : at);
        if (l.find("code=91 ") == std::string::npos || at == std::string::npos ||
            dots == std::string::npos)
            continue;
        furthest = std::max(furthest, std::stol(l.substr(dots + 2)));
    }
    return furthest;
}

class E2eSubJoin : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_SUBQUERY_FIXTURE;
        E2eConnected::SetUp();
        Change(kFillBig);
        Change(kFillProbe);
        Disconnect();
    }
    // A data change (auto-commit).
    void Change(const char *sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) << sql << Diag();
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    // Connects with the data source's settings (NoHashOpt, the plan file).
    void Connect(const std::string &settings)
    {
        WriteDsn(settings);
        ConnectDemo();
    }
    // The rows of the query and the requests it sent.
    std::vector<std::string> Run(const std::string &sql, std::vector<std::string> *requests)
    {
        QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        std::vector<std::string> rows = Query(sql);
        *requests = QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    size_t seen = 0;
};

// Hundreds of outer rows: the subquery's table is searched once (its own
// condition) and its rows read once, where the per-row road reads them
// again (its windows) for every outer row; the answers are the same.
TEST_F(E2eSubJoin, ACorrelatedSubqueryIsReadOncePerExecution)
{
    struct Case {
        const char *sql;
        const char *count;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM Probe p WHERE p.N < 400 AND "
         "EXISTS (SELECT * FROM Big b WHERE b.N = p.N AND b.G < 1)",
         "200"},
        {"SELECT COUNT(*) FROM Probe p WHERE p.N < 400 AND "
         "NOT EXISTS (SELECT * FROM Big b WHERE b.N = p.N + 1 AND b.G < 1)",
         "0"},
        {"SELECT COUNT(*) FROM Probe p WHERE p.N < 400 AND "
         "p.N NOT IN (SELECT b.N - 2 FROM Big b WHERE b.N = p.N + 2 AND b.N < 300)",
         "51"},
    };
    for (const char *settings : {"NoHashOpt=1\n", ""}) {
        Connect(settings);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(settings) + c.sql);
            std::vector<std::string> requests;
            EXPECT_EQ(Run(c.sql, &requests), std::vector<std::string>{c.count}) << Diag();
            // One search of Big either way (with the search in its
            // selection where the outer bound of the key joins it); its
            // rows are read again for every outer row, or once.
            EXPECT_EQ(Count(requests, "code=35 length=100 -> status=0 reply=4 search table 2:"),
                      1u);
            size_t windows = Count(requests, "code=91");
            if (*settings != '\0')
                EXPECT_GE(windows, 200u);
            else
                EXPECT_LE(windows, 20u); // Probe's 2, Big's 10
        }
        Disconnect();
    }
    // Every outer row, a prepared statement executed twice: one search of
    // Big each time, and a change made in between shows.
    Connect("");
    ASSERT_EQ(SQLPrepare(stmt,
                         Text("SELECT COUNT(*) FROM Probe p WHERE "
                              "EXISTS (SELECT * FROM Big b WHERE b.N = p.N AND b.G < 5)"),
                         SQL_NTS),
              SQL_SUCCESS)
        << Diag();
    for (const char *want : {"2500", "2499"}) {
        QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        EXPECT_EQ(ReadRows(), std::vector<std::string>{want});
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        std::vector<std::string> requests =
            QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        EXPECT_EQ(Count(requests, "search table 2:"), 1u);
        SQLHSTMT other = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocStmt(h->dbc, &other), SQL_SUCCESS);
        EXPECT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(other, Text("DELETE FROM Big WHERE N = 2"), SQL_NTS)));
        SQLFreeStmt(other, SQL_DROP);
    }
}

// A parameter marker in the subquery's own conditions: each execution
// reads the subquery once with the value bound then.
TEST_F(E2eSubJoin, AMarkerOfTheSubqueryTakesEachExecutionsValue)
{
    Connect("");
    ASSERT_EQ(SQLPrepare(stmt,
                         Text("SELECT COUNT(*) FROM Probe p WHERE "
                              "EXISTS (SELECT * FROM Big b WHERE b.N = p.N AND b.G < ?)"),
                         SQL_NTS),
              SQL_SUCCESS)
        << Diag();
    SQLINTEGER below = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &below, 0,
                               nullptr),
              SQL_SUCCESS)
        << Diag();
    struct Case {
        SQLINTEGER below;
        const char *count;
    };
    for (const Case &c : {Case{1, "500"}, Case{5, "2500"}, Case{0, "0"}, Case{1, "500"}}) {
        below = c.below;
        QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        EXPECT_EQ(ReadRows(), std::vector<std::string>{c.count}) << c.below;
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        std::vector<std::string> requests =
            QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        EXPECT_EQ(Count(requests, "search table 2:"), 1u) << c.below;
        EXPECT_LE(Count(requests, "code=91"), 110u) << c.below; // Probe's 50, Big's 50 at most
    }
}

// Three outer rows keep the per-row road: Big is sought by its index for
// each (never read whole); thousands of them read Big once instead.
TEST_F(E2eSubJoin, FewOuterRowsKeepTheirIndexSeeks)
{
    Connect("");
    std::vector<std::string> requests;
    EXPECT_EQ(
        Run("SELECT f.Id FROM Few f WHERE EXISTS (SELECT * FROM Big b WHERE b.N = f.N)", &requests),
        (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Count(requests, "search table 2: 1=6"), 1u);
    EXPECT_EQ(Count(requests, "search table 2: 1=7"), 1u);
    EXPECT_EQ(Count(requests, "search table 2: 1=20000"), 1u);
    EXPECT_LE(Count(requests, "code=91"), 8u);
    EXPECT_EQ(Run("SELECT COUNT(*) FROM Probe p WHERE NOT EXISTS (SELECT * FROM Big b WHERE b.N = "
                  "p.N + 2)",
                  &requests),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Count(requests, "search table 2:"), 0u);
    EXPECT_LE(Count(requests, "code=91"), 160u); // Big's 100 windows, Probe's 50
}

// An EXISTS joined on one integer key asks the server for the key column's
// distinct values (one request, request 94) in place of the subquery
// table's rows (its windows), after its own conditions' search. The rows
// are those of the per-row road (NoHashOpt) and of NoFiltOpt, which reads
// every row; another key, a second detached conjunct or an IN reads the
// rows as before. A change between two executions shows.
TEST_F(E2eSubJoin, AnExistsOnOneKeyReadsTheKeysDistinctValues)
{
    const size_t kProbeWindows = 8; // 5000 rows in growing windows
    struct Case {
        const char *sql;
        bool distinct;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM Probe p WHERE EXISTS (SELECT * FROM Big b WHERE b.N = p.N)", true},
        {"SELECT COUNT(*), MIN(p.N) FROM Probe p WHERE NOT EXISTS (SELECT * FROM Big b WHERE "
         "b.G < 3 AND b.N = p.N)",
         true},
        {"SELECT COUNT(*) FROM Probe p WHERE EXISTS (SELECT b.G FROM Big b WHERE b.N - 1 = p.N)",
         false},
        {"SELECT COUNT(*) FROM Probe p WHERE EXISTS (SELECT * FROM Big b WHERE b.N = p.N AND "
         "b.G < p.N)",
         false},
        {"SELECT COUNT(*) FROM Probe p WHERE p.N IN (SELECT b.N FROM Big b WHERE b.N = p.N + 0)",
         false},
    };
    std::vector<std::vector<std::string>> perRow, whole;
    for (const char *settings : {"NoHashOpt=1\n", "NoFiltOpt=1\n", ""}) {
        Connect(settings);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(std::string(settings) + c.sql);
            std::vector<std::string> requests;
            std::vector<std::string> rows = Run(c.sql, &requests);
            ASSERT_FALSE(rows.empty()) << Diag();
            if (*settings == 'N' && settings[2] == 'H')
                perRow.push_back(rows);
            else if (*settings == 'N')
                whole.push_back(rows);
            else {
                EXPECT_EQ(rows, perRow[i]);
                EXPECT_EQ(rows, whole[i]);
                EXPECT_EQ(Count(requests, "code=94 "), c.distinct ? 1u : 0u);
                // Probe's windows alone, or Big's too.
                EXPECT_EQ(Count(requests, "code=91 ") <= kProbeWindows, c.distinct);
            }
        }
        Disconnect();
    }
    // Prepared, executed twice with a deletion in between.
    Connect("");
    ASSERT_EQ(SQLPrepare(stmt, Text(cases[0].sql), SQL_NTS), SQL_SUCCESS) << Diag();
    std::string first;
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        std::vector<std::string> rows = ReadRows();
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        if (run == 1) {
            EXPECT_EQ(std::stol(rows[0]), std::stol(first) - 1); // N 4 gone
        }
        first = rows[0];
        SQLHSTMT other = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocStmt(h->dbc, &other), SQL_SUCCESS);
        EXPECT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(other, Text("DELETE FROM Big WHERE N = 4"), SQL_NTS)));
        SQLFreeStmt(other, SQL_DROP);
    }
}

// IN with few values: Big is sought once per value through its index on N
// (a value twice in the subquery once), where NoHashOpt reads it whole;
// more values than one read of Big costs requests: read whole.
TEST_F(E2eSubJoin, FewValuesDriveTheOuterTable)
{
    const char *sql = "SELECT N, G FROM Big WHERE N IN (SELECT N FROM Few)";
    Connect("NoHashOpt=1\n");
    std::vector<std::string> requests;
    std::vector<std::string> whole = Run(sql, &requests);
    EXPECT_GE(FurthestWindow(requests), 9999);
    Disconnect();
    Connect("");
    Change("INSERT INTO Few (Id, N) VALUES (4, 6)");
    EXPECT_EQ(Run(sql, &requests), whole);
    EXPECT_EQ(whole, (std::vector<std::string>{"6|0", "7|0"}));
    EXPECT_EQ(Count(requests, "search table 2: 1=6"), 1u);
    EXPECT_EQ(Count(requests, "search table 2: 1=7"), 1u);
    EXPECT_EQ(Count(requests, "search table 2: 1=20000"), 1u);
    EXPECT_LE(Count(requests, "code=91"), 8u);
    EXPECT_EQ(Run("SELECT COUNT(*) FROM Big WHERE N IN (SELECT N FROM Probe)", &requests),
              (std::vector<std::string>{"5000"}));
    EXPECT_EQ(Count(requests, "search table 2:"), 0u);

    // Each execution of a prepared statement decides anew: seeks, a whole
    // read once Few holds a hundred values, seeks again.
    ASSERT_EQ(
        SQLPrepare(stmt, Text("SELECT COUNT(*) FROM Big WHERE N IN (SELECT N FROM Few)"), SQL_NTS),
        SQL_SUCCESS)
        << Diag();
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocStmt(h->dbc, &other), SQL_SUCCESS);
    struct Step {
        const char *change;
        const char *count;
        bool seeks;
    };
    const Step steps[] = {
        {nullptr, "2", true},
        {"INSERT INTO Few (Id, N) SELECT 100 + a.D * 10 + b.D, 3 * (a.D * 10 + b.D) "
         "FROM Digits a, Digits b",
         "101", false},
        {"DELETE FROM Few WHERE Id >= 100", "2", true},
    };
    for (const Step &s : steps) {
        if (s.change != nullptr) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, Text(s.change), SQL_NTS))) << s.change;
            SQLFreeStmt(other, SQL_CLOSE);
        }
        QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        EXPECT_EQ(ReadRows(), std::vector<std::string>{s.count});
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        requests = QxLogRequestsSince(ReadFile("server.log"), &seen, "code=");
        EXPECT_EQ(Count(requests, "search table 2: 1=7") == 1, s.seeks) << s.count;
        EXPECT_EQ(FurthestWindow(requests) >= 9999, !s.seeks) << s.count;
    }
    SQLFreeStmt(other, SQL_DROP);
}

// The plan file names the joins on the subquery's first table (semi-join
// for EXISTS, anti-join for NOT EXISTS and NOT IN), and the engine trace
// the choice and the road (the rows in a table, or the keys alone); under
// NoHashOpt neither shows.
TEST_F(E2eSubJoin, PlanFileAndTraceNameTheJoin)
{
    const char *queries[] = {
        "SELECT COUNT(*) FROM Probe p WHERE EXISTS (SELECT * FROM Big b WHERE b.N = p.N)",
        "SELECT COUNT(*) FROM Probe p WHERE NOT EXISTS (SELECT * FROM Big b WHERE b.N = p.N)",
        "SELECT COUNT(*) FROM Probe p WHERE p.N NOT IN (SELECT b.G FROM Big b WHERE b.N = p.N)",
    };
    for (const char *settings : {"", "NoHashOpt=1\n"}) {
        std::string file = dir + (*settings == '\0' ? "/hash.qry" : "/loop.qry");
        Connect(std::string(settings) + "QryPlan=1\nQryPlanOutput=" + file + "\nEngineTrace=2\n");
        SetDebugLevel(2);
        for (const char *q : queries)
            EXPECT_EQ(Query(q).size(), 1u) << q;
        Disconnect();
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<PlnFileRecord> records;
        PlnFileReader reader;
        ASSERT_TRUE(reader.Read(bytes, &records)) << reader.error;
        ASSERT_EQ(records.size(), 3u);
        const char *want[] = {"Hash semi-join on 1 key", "Hash anti-join on 1 key",
                              "Hash anti-join on 1 key"};
        for (size_t k = 0; k < 3; ++k) {
            const std::vector<std::string> &notes = records[k].notes;
            size_t joins = static_cast<size_t>(
                std::count_if(notes.begin(), notes.end(), [](const std::string &n) {
                    return n.find("-join") != std::string::npos;
                }));
            bool named = std::find(notes.begin(), notes.end(), want[k]) != notes.end();
            EXPECT_EQ(named, *settings == '\0') << k;
            EXPECT_EQ(joins, *settings == '\0' ? 1u : 0u) << k;
        }
    }
    std::string trace = ReadFile("trace.log");
    EXPECT_NE(trace.find("Subquery on b: read once into a hash table"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Subquery: 10000 rows read once into a hash table"), std::string::npos)
        << trace;
    // EXISTS and NOT EXISTS on an equality of integers keep only the keys.
    EXPECT_NE(trace.find("Subquery: 10000 rows read once, their distinct keys kept"),
              std::string::npos)
        << trace;
}

} // namespace
