// Hash joins through the unixODBC Driver Manager against qxserver, seen in
// the emulator's request log: the inner table of a join is read once per
// execution (its own filter as one server search), where the nested loop
// (NoHashOpt) searches it once per outer row; the query-plan file and the
// engine trace name the method.
#include "driver/engine/plan/rcplnfile.h"
#include "driver/engine/plan/tests/plnfile_reader.h"
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class E2eHashJoin : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_HASH_FIXTURE;
        E2eFixture::SetUp();
    }
    // Connects with the engine options given as connection-string keywords.
    void Connect(const std::string &options)
    {
        h = std::make_unique<OdbcHandles>(SQL_OV_ODBC2);
        std::string in = "DSN=demo;UID=demo;PWD=demo;" + options;
        SQLCHAR out[1024] = {};
        SQLSMALLINT length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(h->dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                                   sizeof out, &length, SQL_DRIVER_NOPROMPT)))
            << h->Diag();
        ASSERT_EQ(SQLAllocStmt(h->dbc, &stmt), SQL_SUCCESS);
    }
    // The requests logged since the last call whose text holds `what`.
    std::vector<std::string> NewLogLines(const std::string &what)
    {
        return QxLogRequestsSince(ReadFile("server.log"), &seen, what);
    }
    static size_t Count(const std::vector<std::string> &lines, const std::string &what)
    {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto &l) {
            return l.find(what) != std::string::npos;
        }));
    }

    size_t seen = 0;
};

// Cust is table 1 of the fixture (its Id field 1, Score field 4), Ord table 2.
constexpr const char *kJoin = "SELECT c.Name, o.Id FROM Cust c, Ord o "
                              "WHERE o.Cust = c.Id AND o.Qty > 0";

TEST_F(E2eHashJoin, TheInnerTableIsReadOncePerExecution)
{
    // The nested loop: Ord's filter is one search, then Cust is searched by
    // its unique index for every order that passes (8 of them; one finds no
    // customer). NoHashOpt is a setting of the data source.
    WriteDsn("NoHashOpt=1\n");
    Connect("");
    NewLogLines("");
    std::vector<std::string> rows = Query(kJoin);
    EXPECT_EQ(rows.size(), 7u);
    std::vector<std::string> log = NewLogLines("code=");
    EXPECT_EQ(Count(log, "search table 2:"), 1u);
    EXPECT_EQ(Count(log, "search table 1:"), 8u);
    Disconnect();

    // The hash join: the same rows; Cust is read whole, once, and never
    // searched; Ord's filter stays one search.
    WriteDsn("");
    Connect("");
    NewLogLines("");
    std::vector<std::string> hashed = Query(kJoin);
    std::sort(rows.begin(), rows.end());
    std::sort(hashed.begin(), hashed.end());
    EXPECT_EQ(hashed, rows);
    log = NewLogLines("code=");
    EXPECT_EQ(Count(log, "search table 2:"), 1u);
    EXPECT_EQ(Count(log, "search table 1:"), 0u);
    EXPECT_EQ(Count(log, "code=17 "), 1u); // all of Cust's records, once

    // The inner side's own filter is one search too; a prepared statement
    // executed twice reads it once per execution.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLPrepare(stmt,
                   Text("SELECT c.Name, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND "
                        "o.Qty > 0 AND c.Score > 1"),
                   SQL_NTS)))
        << Diag();
    NewLogLines("");
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        EXPECT_EQ(ReadRows().size(), 5u);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    log = NewLogLines("code=35");
    EXPECT_EQ(Count(log, "search table 1: 4>"), 2u);
    EXPECT_EQ(Count(log, "search table 2:"), 2u);
    Disconnect();
}

TEST_F(E2eHashJoin, PlanFileAndEngineTraceNameTheMethod)
{
    WriteDsn("QryPlan=1\nQryPlanOutput=" + dir + "/plan.qry\nEngineTrace=2\nTraceOutput=" + dir +
             "/trace.log\n");
    Connect("");
    SetDebugLevel(2);
    EXPECT_EQ(Query(kJoin).size(), 7u);
    // A point lookup joined to its detail rows keeps the nested loop: one
    // row of Big, its 13 rows of BigRef through their index (the whole of
    // BigRef would take more requests).
    EXPECT_EQ(Query("SELECT b.Pad, r.Id FROM Big b, BigRef r WHERE b.Id = 5 AND r.K = b.K").size(),
              13u);
    Disconnect();

    std::ifstream in(dir + "/plan.qry", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<PlnFileRecord> records;
    PlnFileReader reader;
    ASSERT_TRUE(reader.Read(file, &records)) << reader.error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(std::find(records[0].notes.begin(), records[0].notes.end(), "Hash join on 1 key"),
              records[0].notes.end());

    std::string trace = ReadFile("trace.log");
    EXPECT_NE(trace.find("Hash join: c read once into a hash table on 1 key(s)"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Hash join: 7 inner rows in memory"), std::string::npos) << trace;
}

// The build rows stay in memory up to the limit of the engine's hash tables
// (16 MB), whatever the temporary tables' own limit: a join whose inner rows
// pass the latter reads no partitions (it went through files on disk for
// every join of a few thousand rows before).
TEST_F(E2eHashJoin, BuildRowsPastTheTemporaryTableLimitStayInMemory)
{
    qxtest::ScopedEnv small("QX_TMP_MEMORY_LIMIT", "4000");
    const char *join = "SELECT b.Pad, r.Id FROM Big b, BigRef r WHERE r.K = b.K AND b.Id < 38";
    WriteDsn("NoHashOpt=1\n");
    Connect("");
    std::vector<std::string> looped = Query(join);
    Disconnect();
    WriteDsn("EngineTrace=2\nTraceOutput=" + dir + "/trace.log\n");
    Connect("");
    SetDebugLevel(2);
    std::vector<std::string> hashed = Query(join);
    Disconnect();
    std::sort(looped.begin(), looped.end());
    std::sort(hashed.begin(), hashed.end());
    EXPECT_EQ(hashed, looped);
    EXPECT_GT(hashed.size(), 400u);
    std::string trace = ReadFile("trace.log");
    EXPECT_NE(trace.find(" inner rows in memory"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("partitions"), std::string::npos) << trace;
}

// Big (300 rows, no index on K) drives, and BigRef (500) is the inner side,
// reached through its index on K. Where the join's rows are grouped, counted
// or sorted, the hash join builds on Big, the smaller side, and BigRef's rows
// probe it; a plain SELECT keeps BigRef in the table and the rows in Big's
// order. The results are those of the nested loop.
TEST_F(E2eHashJoin, TheSmallerSideIsBuiltWhereTheRowOrderIsNotSeen)
{
    struct Case {
        const char *sql;
        const char *built; // the alias the trace names
    };
    const Case cases[] = {
        {"SELECT b.T, COUNT(*), SUM(r.Id) FROM Big b, BigRef r WHERE r.K = b.K GROUP BY b.T", "b"},
        {"SELECT COUNT(*), MIN(r.Id), MAX(b.Id) FROM Big b, BigRef r WHERE r.K = b.K", "b"},
        {"SELECT r.Id, b.Id FROM Big b, BigRef r WHERE r.K = b.K AND b.Id < 60 ORDER BY 1, 2", "b"},
        {"SELECT r.Id, b.Id FROM Big b, BigRef r WHERE r.K = b.K AND b.Id < 60", "r"},
    };
    for (const Case &c : cases) {
        WriteDsn("NoHashOpt=1\n");
        Connect("");
        std::vector<std::string> looped = Query(c.sql);
        Disconnect();
        WriteDsn("EngineTrace=2\nTraceOutput=" + dir + "/trace.log\n");
        std::remove((dir + "/trace.log").c_str());
        Connect("");
        SetDebugLevel(2);
        std::vector<std::string> hashed = Query(c.sql);
        Disconnect();
        std::sort(looped.begin(), looped.end());
        std::sort(hashed.begin(), hashed.end());
        EXPECT_EQ(hashed, looped) << c.sql;
        EXPECT_FALSE(hashed.empty()) << c.sql;
        std::string trace = ReadFile("trace.log");
        EXPECT_NE(trace.find(std::string("Hash join: ") + c.built + " read once into a hash table"),
                  std::string::npos)
            << c.sql << "\n"
            << trace;
        bool swapped = std::string(c.built) == "b";
        EXPECT_EQ(trace.find("the smaller side built") != std::string::npos, swapped)
            << c.sql << "\n"
            << trace;
    }
}

// A table whose filter the data module took is priced by its estimated rows
// and reached through no join index: BigRef (500 rows, half of them left
// by its pushed filter) is costlier than Big (300) no more, and Big drives;
// without push-down (NoFiltOpt) BigRef is reached from Big through its
// index on K.
TEST_F(E2eHashJoin, APushedFilterPricesItsTable)
{
    WriteDsn("QryPlan=1\nQryPlanOutput=" + dir + "/plan.qry\n");
    const char *sql = "SELECT COUNT(*) FROM Big b, BigRef r WHERE b.K = r.K AND r.Id > 490";
    for (const char *options : {"", "NoFiltOpt=1"}) {
        Connect(options);
        EXPECT_EQ(Query(sql), (std::vector<std::string>{"76"})) << options;
        Disconnect();
    }
    std::ifstream in(dir + "/plan.qry", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<PlnFileRecord> records;
    PlnFileReader reader;
    ASSERT_TRUE(reader.Read(file, &records)) << reader.error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].tables, (std::vector<std::string>{"BIG b", "BIGREF r"}));
    EXPECT_EQ(records[1].tables, (std::vector<std::string>{"BIG b", "BIGREF r"}));
}

} // namespace
