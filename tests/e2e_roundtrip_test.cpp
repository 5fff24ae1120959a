// Round trips of a point query and of a join by index seek through the
// unixODBC Driver Manager against qxserver, seen in the emulator's request
// log: the search and the window of the rows it found go to the server
// together (one read of its link), as do the searches of the inner table
// of a nested-loop join, each with its window; the rows are those the
// requests sent one by one would give.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <thread>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

class E2eRoundTrip : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_HASH_FIXTURE;
        E2eFixture::SetUp();
    }
    void Connect()
    {
        h = std::make_unique<OdbcHandles>(SQL_OV_ODBC2);
        std::string in = "DSN=demo;UID=demo;PWD=demo;";
        SQLCHAR out[1024] = {};
        SQLSMALLINT length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(h->dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                                   sizeof out, &length, SQL_DRIVER_NOPROMPT)))
            << h->Diag();
        ASSERT_EQ(SQLAllocStmt(h->dbc, &stmt), SQL_SUCCESS);
        Logged(nullptr);
    }
    // The requests logged since the last look, by code, and the reads of
    // the server they came in.
    std::map<int, int> Logged(size_t *reads)
    {
        size_t ignored = 0;
        return QxLogRequestCounts(ReadFile("server.log"), &seen, reads ? reads : &ignored);
    }
    // The request lines logged since the last look, whole ("link L channel C
    // read=N request code=..."), and each one's read ("link L channel C
    // read=N").
    std::vector<std::pair<std::string, std::string>> LoggedLines()
    {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string text = ReadFile("server.log");
        for (size_t pos = seen; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(pos, end - pos);
            const size_t at = line.find(" request ");
            if (at != std::string::npos)
                out.emplace_back(line.substr(at + 1), line.substr(0, at));
            pos = end + 1;
        }
        seen = text.size();
        return out;
    }

    // The statement prepared as the point query of Cust by Id, its marker
    // bound to *id.
    void PreparePointQuery(SQLINTEGER *id)
    {
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLPrepare(stmt, Text("SELECT Name FROM Cust WHERE Id = ?"), SQL_NTS)))
            << Diag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, id, 0, nullptr)));
    }

    size_t seen = 0;
};

TEST_F(E2eRoundTrip, APointQueryIsOneRoundTrip)
{
    Connect();
    // With another field's condition, the key's search is narrowed by it
    // within its selection (request 97), in the same send.
    const std::map<int, int> alone{{35, 1}, {91, 1}}, narrowed{{35, 1}, {97, 1}, {91, 1}};
    const struct {
        const char *sql;
        std::vector<std::string> rows;
        std::map<int, int> requests;
    } cases[] = {
        {"SELECT Name, Score FROM Cust WHERE Id = 2", {"Bob|2.5"}, alone},
        {"SELECT Name FROM Cust WHERE Id = 99", {}, alone},
        {"SELECT Name FROM Cust WHERE Id = 3 AND Score > 5", {}, narrowed},
        {"SELECT Id FROM Cust WHERE Code = 'abc' AND Id = 1", {"1"}, narrowed},
    };
    // The connection reads the table's definition once, with its first window.
    EXPECT_EQ(Query("SELECT Name FROM Cust WHERE Id = 1"), std::vector<std::string>{"Ann"});
    Logged(nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Query(c.sql), c.rows);
        size_t reads = 0;
        EXPECT_EQ(Logged(&reads), c.requests);
        EXPECT_EQ(reads, 1u);
    }
    // Executed again with another parameter: one round trip each time.
    SQLINTEGER id = 0;
    PreparePointQuery(&id);
    Logged(nullptr);
    const std::vector<std::vector<std::string>> expected = {{"Ann"}, {"Bob"}, {"Cid"}};
    for (id = 1; id <= 3; ++id) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
        EXPECT_EQ(ReadRows(), expected[static_cast<size_t>(id - 1)]);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    size_t reads = 0;
    EXPECT_EQ(Logged(&reads), (std::map<int, int>{{35, 3}, {91, 3}}));
    EXPECT_EQ(reads, 3u);
}

// The first read of a query leaves at SQLExecute, so that the server answers
// while the application binds its columns: the search and its window are
// logged before the first SQLFetch, which makes no request. A statement of
// the same connection run between the two (a query, a change) makes the
// fetch search again, for the rows there are then.
TEST_F(E2eRoundTrip, TheFirstReadLeavesAtTheExecute)
{
    Connect();
    EXPECT_EQ(Query("SELECT Name FROM Cust WHERE Id = 1"), std::vector<std::string>{"Ann"});
    SQLINTEGER id = 2;
    PreparePointQuery(&id);
    Logged(nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag();
    // Logged once the server read them.
    for (int wait = 0;
         wait < 200 && ReadFile("server.log").find("code=91", seen) == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t reads = 0;
    EXPECT_EQ(Logged(&reads), (std::map<int, int>{{35, 1}, {91, 1}}));
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(ReadRows(), std::vector<std::string>{"Bob"});
    EXPECT_TRUE(Logged(nullptr).empty());
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    // Another statement of the connection between the execute and the fetch.
    SQLHSTMT first = stmt, second = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocStmt(h->dbc, &second), SQL_SUCCESS);
    const struct {
        const char *between;
        SQLINTEGER id;
        std::vector<std::string> between_rows, rows;
    } cases[] = {
        {"SELECT Name FROM Cust WHERE Id = 1", 3, {"Ann"}, {"Cid"}},
        {"UPDATE Cust SET Name = 'Bea' WHERE Id = 2", 2, {}, {"Bea"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.between);
        id = c.id;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(first))) << Diag();
        stmt = second;
        if (c.between_rows.empty()) // a change
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(c.between), SQL_NTS))) << Diag();
        else
            EXPECT_EQ(Query(c.between), c.between_rows);
        stmt = first;
        Logged(nullptr);
        EXPECT_EQ(ReadRows(), c.rows);
        EXPECT_EQ(Logged(nullptr)[35], 1) << "searched again at the fetch";
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeStmt(second, SQL_DROP), SQL_SUCCESS);
}

// Point queries executed again and again on two threads at once, each on
// connections of its own that it closes and opens anew between rounds (a
// later connection may get a closed one's handle): every execution's first
// read, sent at the execute, is taken by its own fetch and gives its own row.
TEST_F(E2eRoundTrip, PointQueriesOnTwoThreadsEachReadTheirOwnRows)
{
    Connect();
    std::map<SQLINTEGER, std::string> names;
    for (const std::string &row : Query("SELECT Id, Name FROM Cust")) {
        const size_t bar = row.find('|');
        names[std::stoi(row.substr(0, bar))] = row.substr(bar + 1);
    }
    ASSERT_GE(names.size(), 3u);
    Logged(nullptr);
    std::vector<SQLINTEGER> ids;
    for (const auto &entry : names)
        ids.push_back(entry.first);
    ids.push_back(ids.back() + 1000); // found nowhere: no row

    constexpr int kThreads = 2, kRounds = 3, kExecutions = 40;
    std::vector<std::string> faults[kThreads];
    auto run = [&](int t) {
        std::vector<std::string> &fault = faults[t];
        for (int round = 0; round < kRounds && fault.empty(); ++round) {
            OdbcHandles own(SQL_OV_ODBC2);
            std::string in = "DSN=demo;UID=demo;PWD=demo;";
            if (!SQL_SUCCEEDED(SQLDriverConnect(own.dbc, nullptr, Text(in.c_str()), SQL_NTS,
                                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
                fault.push_back("connect " + own.Diag());
                return;
            }
            SQLHSTMT st = SQL_NULL_HSTMT;
            SQLINTEGER id = 0;
            SQLAllocStmt(own.dbc, &st);
            SQLPrepare(st, Text("SELECT Name FROM Cust WHERE Id = ?"), SQL_NTS);
            SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0,
                             nullptr);
            for (int i = 0; i < kExecutions; ++i) {
                id = ids[size_t(i * (t + 1) + round) % ids.size()];
                std::string got = "no row";
                if (!SQL_SUCCEEDED(SQLExecute(st))) {
                    got = "execute failed";
                } else if (SQLFetch(st) == SQL_SUCCESS) {
                    char name[64] = {};
                    SQLLEN length = 0;
                    SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &length);
                    got = name;
                    if (SQLFetch(st) != SQL_NO_DATA_FOUND)
                        got += " and more";
                }
                SQLFreeStmt(st, SQL_CLOSE);
                const auto want = names.find(id);
                const std::string expected = want == names.end() ? "no row" : want->second;
                if (got != expected)
                    fault.push_back("id " + std::to_string(id) + ": " + got);
            }
            SQLFreeStmt(st, SQL_DROP);
            SQLDisconnect(own.dbc);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(run, t);
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].front();
    // One search and its window an execution: none made again at a fetch.
    const std::map<int, int> logged = Logged(nullptr);
    const int executions = kThreads * kRounds * kExecutions;
    EXPECT_EQ(logged.at(35), executions);
    EXPECT_EQ(logged.at(91), executions);
}

// The nested loop (NoHashOpt): the outer filter is one search, and every
// search of the inner table by its unique index comes with its window, in
// the same read of the server.
TEST_F(E2eRoundTrip, EachSeekOfAJoinComesWithItsWindow)
{
    WriteDsn("NoHashOpt=1\n");
    Connect();
    std::vector<std::string> rows =
        Query("SELECT c.Name, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND o.Qty > 0");
    EXPECT_EQ(rows.size(), 7u);
    std::vector<std::pair<std::string, std::string>> lines = LoggedLines();
    size_t seeks = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].first.find("search table 1:") == std::string::npos)
            continue;
        ++seeks;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_NE(lines[i + 1].first.find("code=91"), std::string::npos) << lines[i + 1].first;
        EXPECT_EQ(lines[i + 1].second, lines[i].second) << "the window in the search's read";
    }
    EXPECT_EQ(seeks, 8u);
    // The same rows as the hash join gives, which reads the inner table whole.
    Disconnect();
    WriteDsn("");
    Connect();
    std::vector<std::string> hashed =
        Query("SELECT c.Name, o.Id FROM Cust c, Ord o WHERE o.Cust = c.Id AND o.Qty > 0");
    std::sort(rows.begin(), rows.end());
    std::sort(hashed.begin(), hashed.end());
    EXPECT_EQ(hashed, rows);
}

} // namespace
