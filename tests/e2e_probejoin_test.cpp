// Joins by index probes through the unixODBC Driver Manager against
// qxserver, seen in the emulator's request log: a join of a few selective
// outer rows to a large table indexed on the join column names the outer
// rows' keys ahead, and the searches of the inner table then leave many in
// one send, each with its first window; the nested loop (NoHashOpt) sends
// one search a round trip. The query-plan file names the road.
#include "driver/engine/plan/tests/plnfile_reader.h"
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

class E2eProbeJoin : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_PROBE_FIXTURE;
        E2eConnected::SetUp();
    }
    void Reconnect(const std::string &dsn)
    {
        Disconnect();
        WriteDsn(dsn);
        ConnectDemo();
    }
    // The searches logged since the last call whose text holds `what`, and
    // the server's reads they came in (requests sent together share one).
    size_t Searches(const std::string &what, size_t *reads)
    {
        std::string log = ReadFile("server.log");
        std::set<std::string> distinct;
        size_t count = 0;
        for (size_t pos = seen; pos < log.size();) {
            size_t end = log.find('\n', pos);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(pos, end - pos);
            size_t read = line.find("read=");
            if (line.find("code=35 ") != std::string::npos &&
                line.find(what) != std::string::npos && read != std::string::npos) {
                ++count;
                distinct.insert(line.substr(0, line.find(' ', read)));
            }
            pos = end + 1;
        }
        seen = log.size();
        *reads = distinct.size();
        return count;
    }

    // The rows of sql through a connection with these settings, sorted;
    // the log is looked at from them on.
    std::vector<std::string> SortedRows(const std::string &dsn, const std::string &sql)
    {
        Reconnect(dsn);
        size_t reads = 0;
        Searches("", &reads);
        std::vector<std::string> rows = Query(sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The four Oslo customers' searches of Ord left in one send, and Ord was
    // not searched by its amounts.
    void ExpectOsloKeysSoughtTogether()
    {
        size_t reads = 0;
        EXPECT_EQ(Searches("search table 2: 2=", &reads), 4u);
        EXPECT_EQ(reads, 1u);
        EXPECT_EQ(Searches("search table 2: 4>", &reads), 0u) << "Ord searched by its amounts";
    }

    size_t seen = 0;
};

// Cust is table 1, Ord table 2 (its Cust field 2). Oslo: customers 3, 17,
// 42 and 57 (57 without orders).
constexpr const char *kJoin =
    "SELECT c.Id, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND c.City = 'Oslo'";

TEST_F(E2eProbeJoin, TheSearchesOfTheOuterRowsLeaveTogether)
{
    // The nested loop one key at a time: a search of Ord per Oslo customer,
    // each its own round trip.
    Reconnect("NoHashOpt=1\n");
    size_t reads = 0;
    Searches("", &reads);
    std::vector<std::string> looped = Query(kJoin);
    EXPECT_EQ(looped.size(), 111u);
    EXPECT_EQ(Searches("search table 2: 2=", &reads), 4u);
    EXPECT_EQ(reads, 4u);

    // Named ahead: the same four searches in one send (Cust's rows are read
    // twice: once to name the keys, once to join).
    Reconnect("");
    Searches("", &reads);
    std::vector<std::string> probed = Query(kJoin);
    EXPECT_EQ(Searches("search table 2: 2=", &reads), 4u);
    EXPECT_EQ(reads, 1u);
    std::sort(looped.begin(), looped.end());
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, looped);

    // A cursor closed after its first row drops the replies it did not use:
    // a change made then is seen by the next execution.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(kJoin), SQL_NTS))) << Diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, Text("UPDATE Ord SET Cust = 57 WHERE Id = 1973"), SQL_NTS)))
        << Diag();
    std::vector<std::string> changed = Query(kJoin);
    EXPECT_EQ(changed.size(), 111u);
    EXPECT_NE(std::find(changed.begin(), changed.end(), "57|1973"), changed.end());
    EXPECT_EQ(std::find(changed.begin(), changed.end(), "42|1973"), changed.end());
}

// A table sought by the values of an IN subquery: the four values' searches
// in one send, where one key at a time takes a round trip each; so too when
// the server's search takes the table's own conditions (the engine tests
// them on the rows the values find).
TEST_F(E2eProbeJoin, TheValuesOfAnInSubqueryAreSoughtTogether)
{
    const std::string in = "SELECT o.Id FROM Ord o WHERE o.Cust IN "
                           "(SELECT c.Id FROM Cust c WHERE c.City = 'Oslo')";
    for (const std::string &sql : {in, in + " AND o.Amt > 100"}) {
        SCOPED_TRACE(sql);
        std::vector<std::string> read = SortedRows("NoHashOpt=1\nNoIndexes=1\n", sql);
        EXPECT_EQ(SortedRows("", sql), read);
        ExpectOsloKeysSoughtTogether();
    }
    // Values of a unique key, one row each: the three customers of orders
    // 1 to 3 are sought together where Cust's 60 rows would be read whole.
    const std::string unique =
        "SELECT c.Name FROM Cust c WHERE c.Id IN (SELECT o.Cust FROM Ord o WHERE o.Id < 4)";
    std::vector<std::string> read = SortedRows("NoHashOpt=1\nNoIndexes=1\n", unique);
    EXPECT_EQ(SortedRows("", unique), read);
    size_t reads = 0;
    EXPECT_EQ(Searches("search table 1: 1=", &reads), 3u);
    EXPECT_EQ(reads, 1u);
}

// A correlated subquery answered row by row, each row's search of Ord by
// its index: the filter names the keys of its rows ahead, and the searches
// leave together; NoHashOpt keeps one round trip a row. A subquery that
// keeps its answers by the outer value names each value once. Ord's own
// condition, which the server's search takes, does not keep its index from
// being sought (NoHashOpt searches Ord by it for every row). (A key of an
// expression keeps the outer rows' bounds off Ord: see
// AnOuterBoundOfTheKeyNarrowsTheSubquery.)
TEST_F(E2eProbeJoin, ACorrelatedSubquerysSearchesLeaveTogether)
{
    const struct {
        const char *sql;
        size_t searches; // of Ord by its customer, all sent ahead
        size_t reads;    // the server's reads they came in
        size_t looped;   // the searches of Ord by its customer under NoHashOpt
    } cases[] = {
        {"SELECT c.Id FROM Cust c WHERE NOT EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id + 0) "
         "AND c.Id > 53",
         7, 1, 7},
        {"SELECT c.Id FROM Cust c WHERE EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id + 0) "
         "AND c.Id > 47 AND c.Id < 55",
         7, 1, 7},
        {"SELECT c.Id FROM Cust c WHERE NOT EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id + 0 "
         "AND "
         "o.Amt > 200) AND c.Id > 51 AND c.Id < 55",
         3, 1, 0},
        {"SELECT o.Id FROM Ord o WHERE o.Amt > (SELECT AVG(o2.Amt) FROM Ord o2 WHERE o2.Cust = "
         "o.Cust) AND o.Cust < 4",
         3, 1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> looped = SortedRows("NoHashOpt=1\n", c.sql);
        size_t reads = 0;
        EXPECT_EQ(Searches("search table 2: 2=", &reads), c.looped);
        EXPECT_EQ(reads, c.looped);
        EXPECT_EQ(SortedRows("", c.sql), looped);
        EXPECT_EQ(Searches("search table 2: 2=", &reads), c.searches);
        EXPECT_EQ(reads, c.reads);
    }
}

// The outer rows' bounds of the key hold of the subquery's rows each outer
// row joins: Ord is searched once by them (with its own condition) and
// only its customers' distinct values are read, where the rows were sought
// one outer row at a time. The rows are those of NoHashOpt, a parameter's
// bound too, executed with two values.
TEST_F(E2eProbeJoin, AnOuterBoundOfTheKeyNarrowsTheSubquery)
{
    const struct {
        const char *sql;
        const char *search; // the search of Ord, as logged
    } cases[] = {
        {"SELECT c.Id FROM Cust c WHERE NOT EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id) "
         "AND c.Id > 53",
         "search table 2: 2>53"},
        {"SELECT c.Id FROM Cust c WHERE EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id) "
         "AND c.Id > 47 AND c.Id < 55",
         "search table 2: 2<55 AND 2>47"},
        {"SELECT c.Id FROM Cust c WHERE NOT EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id AND "
         "o.Amt > 200) AND c.Id BETWEEN 52 AND 54",
         "search table 2: 2>=52 AND 2<=54"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> looped = SortedRows("NoHashOpt=1\n", c.sql);
        EXPECT_EQ(SortedRows("", c.sql), looped);
        const size_t from = seen;
        size_t reads = 0;
        EXPECT_EQ(Searches("search table 2:", &reads), 1u);
        seen = from;
        EXPECT_EQ(Searches(c.search, &reads), 1u) << ReadFile("server.log").substr(from);
    }
    Reconnect("");
    const char *sql = "SELECT c.Id FROM Cust c WHERE c.Id < ? AND NOT EXISTS (SELECT * FROM Ord "
                      "o WHERE o.Cust = c.Id AND o.Amt > 240)";
    ASSERT_EQ(SQLPrepare(stmt, Text(sql), SQL_NTS), SQL_SUCCESS) << Diag();
    for (int32_t bound : {20, 61}) {
        SCOPED_TRACE(bound);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &bound,
                                   0, nullptr),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        std::vector<std::string> rows = ReadRows();
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        std::sort(rows.begin(), rows.end());
        const std::string literal =
            std::string(sql).replace(std::string(sql).find('?'), 1, std::to_string(bound));
        EXPECT_EQ(SortedRows("NoHashOpt=1\n", literal), rows);
        Reconnect("");
        ASSERT_EQ(SQLPrepare(stmt, Text(sql), SQL_NTS), SQL_SUCCESS) << Diag();
    }
}

// A chain of tables each joined to the one before by its unique key, from
// one row: every join finds one row a row, so each table is one search.
// Before, the estimate of a join by equality was its larger side (the whole
// table) and the chain read tables whole into hash joins; naming keys ahead
// at every level read each outer side twice again, doubling the searches
// with every table of the chain.
TEST_F(E2eProbeJoin, AChainOfUniqueKeysSeeksEachTableOnce)
{
    for (int tables : {3, 8, 16}) {
        std::string from = "Cust t1", where = "t1.Id = 42";
        for (int i = 2; i <= tables; ++i) {
            from += (i % 2 ? ", Cust t" : ", Ord t") + std::to_string(i);
            where += " AND t" + std::to_string(i) + ".Id = t" + std::to_string(i - 1) + ".Id";
        }
        size_t reads = 0;
        Searches("", &reads);
        const size_t logged = ReadFile("server.log").size();
        std::vector<std::string> rows =
            Query("SELECT t1.Id, t2.Id, t1.Name FROM " + from + " WHERE " + where);
        ASSERT_EQ(rows.size(), 1u) << tables;
        EXPECT_EQ(rows[0], "42|42|c42");
        const std::string log = ReadFile("server.log").substr(logged);
        EXPECT_EQ(log.find("code=17 "), std::string::npos)
            << tables << " tables: a table read whole";
        EXPECT_LE(Searches("search table", &reads), static_cast<size_t>(tables)) << tables;
        // An alias's one row, read whole, needs no copy of its selection on
        // the server when the next alias of its table searches.
        EXPECT_EQ(log.find("code=83 "), std::string::npos) << tables << " tables: a copy";
        EXPECT_EQ(log.find("code=85 "), std::string::npos) << tables << " tables: a removal";
    }
}

// A join by an index equality of integers, whose WHERE holds only that
// equality above the join: the range below tests it, the engine trace says
// so; not for an outer join, nor under SafeOpt; the rows are the same.
TEST_F(E2eProbeJoin, AnIndexRangeTestsTheJoinsEqualityAboveIt)
{
    const std::string inner =
        "SELECT COUNT(*) FROM Cust c, Ord o WHERE o.Cust = c.Id AND c.City = 'Oslo'";
    const std::string outer = "SELECT COUNT(*) FROM Cust c LEFT OUTER JOIN Ord o ON o.Cust = c.Id "
                              "WHERE c.City = 'Oslo'";
    const std::string says = "Join with ORD: its index range tests the filter above the join";
    for (const char *settings : {"", "SafeOpt=1\n"}) {
        SCOPED_TRACE(settings);
        Reconnect(std::string(settings) + "EngineTrace=2\n");
        SetDebugLevel(2);
        const size_t before = ReadFile("trace.log").size();
        EXPECT_EQ(Query(inner), std::vector<std::string>{"111"});
        std::string trace = ReadFile("trace.log").substr(before);
        EXPECT_EQ(trace.find(says) != std::string::npos, *settings == '\0') << trace;
        const size_t after = ReadFile("trace.log").size();
        EXPECT_EQ(Query(outer), std::vector<std::string>{"112"});
        EXPECT_EQ(ReadFile("trace.log").substr(after).find(says), std::string::npos);
    }
}

// Ord's own condition is the server's search, which reads the table: the
// four Oslo customers' keys are sought ahead in one send all the same, and
// the engine tests the amounts of the rows they find.
TEST_F(E2eProbeJoin, ATableTheServerSearchesIsSoughtByAFewOuterKeys)
{
    const std::string sql = std::string(kJoin) + " AND o.Amt > 100";
    std::vector<std::string> looped = SortedRows("NoHashOpt=1\n", sql);
    ASSERT_FALSE(looped.empty());
    EXPECT_LT(looped.size(), 111u);
    EXPECT_EQ(SortedRows("", sql), looped);
    ExpectOsloKeysSoughtTogether();
}

// A range on the outer table's key: its estimate (half the table) would
// read Ord whole into a hash join, its search finds three customers. The
// planning counts the rows by that search, the join seeks Ord by their
// keys, and an SQLExecDirect's open reads the rows that search found: Cust
// is searched once. A statement prepared first searches again at its
// execute, and sees what another connection changed in between; so does
// the same SQLExecDirect run again.
TEST_F(E2eProbeJoin, AFewRowsOfARangeAreCountedAndTheirKeysSought)
{
    const std::string sql = "SELECT c.Id, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND c.Id < 4";
    // Customers 1 to 3, and 58 to 60, who have no orders.
    const std::string others[] = {
        "SELECT c.Id FROM Cust c WHERE EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id) "
        "AND c.Id < 4",
        "SELECT c.Id FROM Cust c WHERE NOT EXISTS (SELECT * FROM Ord o WHERE o.Cust = c.Id) "
        "AND c.Id > 57",
        "SELECT c.Id FROM Cust c LEFT OUTER JOIN Ord o ON o.Cust = c.Id WHERE o.Id IS NULL "
        "AND c.Id > 57",
        "SELECT c.Id, o.Id FROM Cust c LEFT OUTER JOIN Ord o ON o.Cust = c.Id WHERE c.Id > 57",
    };
    std::vector<std::string> statements(std::begin(others), std::end(others));
    statements.insert(statements.begin(), sql);
    std::vector<std::vector<std::string>> looped;
    Reconnect("NoHashOpt=1\n");
    for (const std::string &s : statements) {
        looped.push_back(Query(s));
        std::sort(looped.back().begin(), looped.back().end());
        ASSERT_FALSE(looped.back().empty()) << s;
    }

    Reconnect("");
    size_t reads = 0;
    std::vector<std::string> rows;
    for (size_t i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(statements[i]);
        Searches("", &reads);
        size_t logged = ReadFile("server.log").size();
        rows = Query(statements[i]);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, looped[i]);
        std::string log = ReadFile("server.log").substr(logged);
        EXPECT_EQ(log.find("code=17 "), std::string::npos) << "a table read whole:\n" << log;
        EXPECT_EQ(Searches("search table 1: 1", &reads), 1u) << log;
    }
    rows = looped[0];

    // Another connection's change between two requests of this one.
    OdbcHandles second(SQL_OV_ODBC2);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(second.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS,
                                         Text("demo"), SQL_NTS)));
    auto change = [&](const std::string &text) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocStmt(second.dbc, &s), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, Text(text.c_str()), SQL_NTS)))
            << E2eFirstDiagText(second.env, second.dbc, s);
        SQLFreeStmt(s, SQL_DROP);
    };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, Text(sql.c_str()), SQL_NTS))) << Diag();
    change("INSERT INTO Cust (Id, Name, City, Ref, Code) VALUES (0, 'c0', 'Oslo', 0, 'k0')");
    change("UPDATE Ord SET Cust = 0 WHERE Id = 1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
    std::vector<std::string> prepared = ReadRows();
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_NE(std::find(prepared.begin(), prepared.end(), "0|1"), prepared.end());
    EXPECT_EQ(prepared.size(), rows.size() + 1);

    // The kept SQLExecDirect, run again after another change.
    EXPECT_EQ(Query(sql).size(), rows.size() + 1);
    change("UPDATE Ord SET Cust = 2 WHERE Id = 2");
    std::vector<std::string> again = Query(sql);
    EXPECT_NE(std::find(again.begin(), again.end(), "2|2"), again.end());
    EXPECT_EQ(again.size(), rows.size() + 2);
    SQLDisconnect(second.dbc);
}

// A list of keys (IN, ORed equalities; values or parameters) names them
// all before its first seek: their searches leave in one send, a key given
// twice sought once, and the rows are those of a whole read.
TEST_F(E2eProbeJoin, TheKeysOfAListAreSoughtTogether)
{
    struct Case {
        const char *sql;
        const char *searched; // each key's search in the log
        size_t keys;
    };
    const Case cases[] = {
        {"SELECT o.Id, o.Amt FROM Ord o WHERE o.Cust IN (3, 17, 42, 57)", "search table 2: 2=", 4},
        {"SELECT o.Id FROM Ord o WHERE o.Cust = 42 OR o.Cust = 3 OR o.Cust = 42",
         "search table 2: 2=", 2},
        {"SELECT o.Id FROM Ord o WHERE o.Code IN ('k1', 'k10', 'nothing') AND o.Amt > 0",
         "search table 2: 3=", 3},
        {"SELECT c.Name FROM Cust c WHERE c.Id IN (2, 9, 60, 61)", "search table 1: 1=", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> whole = SortedRows("NoIndexes=1\n", c.sql);
        ASSERT_FALSE(whole.empty());
        std::vector<std::string> sought = SortedRows("", c.sql);
        EXPECT_EQ(sought, whole);
        size_t reads = 0;
        EXPECT_EQ(Searches(c.searched, &reads), c.keys);
        EXPECT_EQ(reads, 1u);
    }
    // The same list of parameters, executed again with other values.
    const std::vector<std::vector<int>> runs = {{3, 17, 42}, {42, 5, 6}};
    std::vector<std::vector<std::string>> expected;
    for (const std::vector<int> &run : runs) {
        expected.push_back(Query("SELECT o.Id FROM Ord o WHERE o.Cust IN (" +
                                 std::to_string(run[0]) + ", " + std::to_string(run[1]) + ", " +
                                 std::to_string(run[2]) + ")"));
        std::sort(expected.back().begin(), expected.back().end());
    }
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLPrepare(stmt, Text("SELECT o.Id FROM Ord o WHERE o.Cust IN (?, ?, ?)"), SQL_NTS)))
        << Diag();
    SQLINTEGER values[3] = {};
    for (SQLUSMALLINT i = 0; i < 3; ++i)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, i + 1, SQL_PARAM_INPUT, SQL_C_LONG,
                                                   SQL_INTEGER, 0, 0, &values[i], 0, nullptr)));
    for (size_t r = 0; r < runs.size(); ++r) {
        std::copy(runs[r].begin(), runs[r].end(), values);
        size_t reads = 0;
        Searches("", &reads);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        std::vector<std::string> rows = ReadRows();
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected[r]);
        EXPECT_EQ(Searches("search table 2: 2=", &reads), 3u);
        EXPECT_EQ(reads, 1u);
    }
}

// A parameter decides how many outer rows there are: the prepared join
// counts them at each execution as it names their keys, seeks Ord by them
// when they are few and reads Ord whole into the hash table when they are
// many (by the search of its own condition where it has one); each
// execution's rows are those of the nested loop.
TEST_F(E2eProbeJoin, AParameterChoosesProbesOrTheHashJoinAtEachExecution)
{
    struct Case {
        const char *sql;
        std::vector<int> few, many; // values for which the join seeks, reads whole
        const char *whole;          // Ord read whole, in the log
    };
    const Case cases[] = {
        {"SELECT c.Id, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND c.Id < ?",
         {4, 2},
         {61},
         "code=17 "},
        {"SELECT c.Id, o.Id FROM Cust c LEFT OUTER JOIN Ord o ON o.Cust = c.Id WHERE c.Id > ?",
         {55, 60},
         {0},
         "code=17 "},
        {"SELECT c.Id, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND c.Id < ? AND o.Amt > 100",
         {4, 2},
         {61},
         "search table 2: 4>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<int> values = c.few;
        values.insert(values.end(), c.many.begin(), c.many.end());
        // Few, many, then few again: the index is let go and taken again.
        if (!c.few.empty())
            values.push_back(c.few.front());
        std::vector<std::vector<std::string>> looped;
        Reconnect("NoHashOpt=1\n");
        for (int v : values) {
            std::string literal = c.sql;
            literal.replace(literal.find('?'), 1, std::to_string(v));
            looped.push_back(Query(literal));
            std::sort(looped.back().begin(), looped.back().end());
        }
        Reconnect("");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, Text(c.sql), SQL_NTS))) << Diag();
        SQLINTEGER value = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG,
                                                   SQL_INTEGER, 0, 0, &value, 0, nullptr)));
        for (size_t i = 0; i < values.size(); ++i) {
            value = values[i];
            SCOPED_TRACE(value);
            size_t reads = 0;
            Searches("", &reads);
            size_t logged = ReadFile("server.log").size();
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
            std::vector<std::string> rows = ReadRows();
            ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
            std::sort(rows.begin(), rows.end());
            EXPECT_EQ(rows, looped[i]);
            std::string log = ReadFile("server.log").substr(logged);
            const bool few = std::find(c.few.begin(), c.few.end(), value) != c.few.end();
            EXPECT_EQ(log.find(c.whole) == std::string::npos, few) << log;
            // (No outer row: nothing sought.)
            EXPECT_EQ(Searches("search table 2: 2=", &reads) > 0, few && !rows.empty()) << log;
            EXPECT_LE(reads, 1u) << log;
        }
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    }
}

TEST_F(E2eProbeJoin, ThePlanFileNamesTheRoad)
{
    Reconnect("QryPlan=1\nQryPlanOutput=" + dir + "/plan.qry\n");
    EXPECT_EQ(Query(kJoin).size(), 111u);
    // Every outer row, few of them: the hash join stays.
    EXPECT_EQ(
        Query("SELECT c.Id, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND o.Amt > 249").size(),
        6u);
    // A parameter decides the outer rows: both roads.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
        stmt, Text("SELECT c.Id, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND c.Id < ?"),
        SQL_NTS)))
        << Diag();
    SQLINTEGER value = 4;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0,
                                               0, &value, 0, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
    EXPECT_FALSE(ReadRows().empty());
    Disconnect();
    std::ifstream in(dir + "/plan.qry", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<PlnFileRecord> records;
    PlnFileReader reader;
    ASSERT_TRUE(reader.Read(file, &records)) << reader.error;
    ASSERT_EQ(records.size(), 3u);
    auto has = [](const PlnFileRecord &r, const std::string &note) {
        return std::find(r.notes.begin(), r.notes.end(), note) != r.notes.end();
    };
    EXPECT_TRUE(has(records[0], "Index probes sent together"));
    EXPECT_FALSE(has(records[1], "Index probes sent together"));
    EXPECT_TRUE(has(records[2], "Hash join on 1 key, or index probes sent together"));
}

} // namespace
