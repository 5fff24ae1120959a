// SQLCancel through the Driver Manager: from a second thread it stops a
// statement that is executing or fetching (the running call ends with S1008,
// HY008 for an ODBC 3 application, soon after; the statement runs the next
// query as usual and no temporary file is left behind), whatever loop the
// statement is in: nested loops, hash joins, groupings, sorts in memory and
// on file, set writes (which change nothing then); on a statement that
// nothing runs it closes the cursor.
#include "tests/e2e_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How long the cancelled call may go on after SQLCancel, and how long
// SQLCancel itself may take: far above what the driver needs (a row or so,
// milliseconds even under the sanitizers), far below the statements' own
// run time (seconds to hours), with room for a loaded machine.
constexpr double kCancelBound = 0.5;
// How long the query must still be running before it is cancelled.
constexpr auto kRunBefore = std::chrono::milliseconds(300);

class E2eCancelTest : public E2eConnected {
protected:
    // The temporary files (spills, sort runs) go to a directory of the
    // test's own, which a cancelled statement must leave empty.
    void SetUp() override
    {
        E2eFixture::SetUp();
        work = dir + "/work";
        ASSERT_TRUE(std::filesystem::create_directory(work));
        WriteDsn("[ZorviEngineOptions]\nTempFileDirectory=" + work + "\n");
        ConnectDemo();
    }
    size_t WorkFiles() const
    {
        size_t n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(work))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    // Runs `run` (the call to cancel) on a second thread, cancels it from
    // this one after `before` and checks both calls' results and times;
    // `cancelOn` and `handles` are the statement and its connection when
    // they are not the fixture's, `state` the SQLSTATE the call ends with.
    void CancelWhileRunning(const std::function<SQLRETURN()> &run, const std::string &what,
                            std::chrono::milliseconds before = kRunBefore,
                            SQLHSTMT cancelOn = SQL_NULL_HSTMT,
                            const OdbcHandles *handles = nullptr, const char *state = "S1008")
    {
        if (cancelOn == SQL_NULL_HSTMT)
            cancelOn = stmt;
        if (handles == nullptr)
            handles = h.get();
        std::atomic<bool> started{false}, done{false};
        SQLRETURN rc = SQL_SUCCESS;
        Clock::time_point ended;
        std::thread runner([&] {
            started = true;
            rc = run();
            ended = Clock::now();
            done = true;
        });
        // From the moment the call begins: a loaded machine may start the
        // thread late.
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(before);
        bool stillRunning = !done;
        Clock::time_point cancelled = Clock::now();
        SQLRETURN cancelRc = SQLCancel(cancelOn);
        double cancelTook = SecondsSince(cancelled);
        runner.join();
        ASSERT_TRUE(stillRunning) << what << ": the query ended before it was cancelled";
        double latency = std::chrono::duration<double>(ended - cancelled).count();
        EXPECT_EQ(cancelRc, SQL_SUCCESS) << what;
        EXPECT_LT(cancelTook, kCancelBound) << what << ": SQLCancel waited";
        EXPECT_LT(latency, kCancelBound) << what << ": the cancelled call went on";
        EXPECT_EQ(rc, SQL_ERROR) << what;
        EXPECT_EQ(E2eFirstDiagText(handles->env, handles->dbc, cancelOn),
                  std::string(state) + " [Zorvi][Zorvi ODBC Driver]Operation cancelled.")
            << what;
        std::printf("%s: SQLCancel took %.3f s, the call ended %.3f s after it\n", what.c_str(),
                    cancelTook, latency);
    }

    void ExpectUsable(const std::string &what)
    {
        EXPECT_EQ(Query("SELECT COUNT(*) FROM Products"), std::vector<std::string>{"60"}) << what;
    }

    std::string work;
};

// Nothing the planner can hand to the server or stop early: each query reads
// tens of millions of row combinations.
const char *const kCrossCount = "SELECT COUNT(*) FROM OrderLines a, Orders b, Customers c";
const char *const kCrossNoRow =
    "SELECT a.Line FROM OrderLines a, Orders b, Customers c WHERE a.Line + b.ID + c.ID < 0";
const char *const kCorrelated =
    "SELECT COUNT(*) FROM Orders o1 WHERE EXISTS (SELECT * FROM Orders o2 "
    "WHERE o2.ID + o1.ID > 0 AND EXISTS (SELECT * FROM Orders o3 "
    "WHERE o3.ID + o2.ID > 0 AND EXISTS (SELECT * FROM Orders o4 WHERE o4.ID + o3.ID < 0)))";
const char *const kSorted = "SELECT a.Line, b.ID FROM OrderLines a, Orders b, Customers c "
                            "WHERE a.Line + c.ID > 0 ORDER BY 2 DESC, 1";

TEST_F(E2eCancelTest, CancelFromAnotherThreadStopsTheExecution)
{
    struct Case {
        const char *what;
        const char *sql;
    };
    for (const Case &c :
         {Case{"cross join counted", kCrossCount}, Case{"correlated subqueries", kCorrelated},
          Case{"temporary table filled for a sort", kSorted}}) {
        CancelWhileRunning([&] { return SQLExecDirect(stmt, Text(c.sql), SQL_NTS); }, c.what);
        ExpectUsable(c.what);
    }
}

TEST_F(E2eCancelTest, CancelFromAnotherThreadStopsTheFetch)
{
    ASSERT_EQ(SQLExecDirect(stmt, Text(kCrossNoRow), SQL_NTS), SQL_SUCCESS) << Diag();
    CancelWhileRunning([&] { return SQLFetch(stmt); }, "fetch");
    // The cancelled cursor gives no more rows (the Driver Manager, which saw
    // the cancel succeed, refuses the fetch itself); closed, the statement
    // runs on.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ExpectUsable("fetch");
    // A prepared statement runs again after its execution was cancelled.
    ASSERT_EQ(SQLPrepare(stmt, Text(kCrossCount), SQL_NTS), SQL_SUCCESS) << Diag();
    CancelWhileRunning([&] { return SQLExecute(stmt); }, "prepared execution");
    ASSERT_EQ(SQLPrepare(stmt, Text("SELECT COUNT(*) FROM Orders"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(ReadRows(), std::vector<std::string>{"400"});
}

// A statement that nothing runs: SQLCancel closes its cursor, as SQL_CLOSE
// does, and leaves no flag behind for its next execution.
TEST_F(E2eCancelTest, CancelOfAnIdleStatementClosesTheCursor)
{
    ASSERT_EQ(SQLExecDirect(stmt, Text("SELECT ID FROM Orders ORDER BY ID"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(Diag().substr(0, 5), "S1010");
    EXPECT_EQ(Query("SELECT ID FROM Orders WHERE ID <= 1003 ORDER BY ID"),
              (std::vector<std::string>{"1001", "1002", "1003"}));
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    ExpectUsable("idle");
}

// Every long loop of the engine sees the cancel: each statement would run
// for seconds to hours (five tables of 60 rows are 777 million row
// combinations), and is cancelled while it runs. A table's rows are not
// what goes round in most of them: a hash join gives every candidate of its
// table for an outer row read from a block, and a count takes the rows
// without looking at them. Nothing the cancelled statement made stays: no
// temporary file, no row of a write.
TEST_F(E2eCancelTest, CancelStopsEveryLongLoop)
{
    const std::string p4 = " FROM Products a, Products b, Products c, Products d";
    const std::string p5 = p4 + ", Products e";
    const std::string sum5 = "a.Stock + b.Stock + c.Stock + d.Stock + e.Stock";
    struct Case {
        std::string what;
        std::string sql;
        const char *limit = nullptr; // a memory limit shrunk: "VARIABLE=BYTES"
    };
    const Case cases[] = {
        {"hash join, every combination counted", "SELECT COUNT(*)" + p5},
        {"hash join, no combination passes", "SELECT COUNT(*)" + p5 + " WHERE " + sum5 + " < 0"},
        {"hash join on keys",
         "SELECT COUNT(*)" + p5 + " WHERE a.Category = b.Category AND c.Category = d.Category"},
        {"hash join past its memory, partitioned",
         "SELECT COUNT(*) FROM OrderLines a, OrderLines b, Products c, Products d "
         "WHERE a.ProductID = b.ProductID",
         "QX_HASH_MEMORY_LIMIT=4096"},
        {"hash grouping", "SELECT a.Category, COUNT(*)" + p5 + " GROUP BY a.Category"},
        {"hash grouping past its memory, spilled",
         "SELECT a.ID, b.ID, c.ID, COUNT(*)" + p4 + " GROUP BY a.ID, b.ID, c.ID",
         "QX_HASH_MEMORY_LIMIT=4096"},
        {"DISTINCT", "SELECT DISTINCT " + sum5 + p5},
        {"sort in memory", "SELECT a.ID, b.ID" + p5 + " WHERE " + sum5 + " < 0 ORDER BY 2, 1"},
        {"external sort of spilled rows", "SELECT a.ID, b.ID, c.ID" + p4 + " ORDER BY 3, 2 DESC",
         "QX_TMP_MEMORY_LIMIT=4096"},
        {"INSERT ... SELECT", "INSERT INTO OrderLines (OrderID, Line, ProductID, Quantity, Price) "
                              "SELECT a.ID, b.ID, c.ID, 1, 1.0 FROM Products a, Products b, "
                              "Products c, Products d"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<qxtest::ScopedEnv> limit;
        if (c.limit != nullptr) {
            const std::string setting = c.limit;
            const size_t eq = setting.find('=');
            limit = std::make_unique<qxtest::ScopedEnv>(setting.substr(0, eq).c_str(),
                                                        setting.substr(eq + 1));
        }
        CancelWhileRunning([&] { return SQLExecDirect(stmt, Text(c.sql.c_str()), SQL_NTS); },
                           c.what);
        ExpectUsable(c.what);
        EXPECT_EQ(WorkFiles(), 0u) << c.what << ": temporary files left";
        EXPECT_EQ(Query("SELECT COUNT(*), SUM(Quantity) FROM OrderLines"),
                  std::vector<std::string>{"1011|6568"})
            << c.what;
    }
}

// The set writes over many rows, each in its loop that changes rows: the
// rows of a query (UPDATE), the rows an INSERT that reads its own table
// saved first. Cancelled, a write changes nothing.
TEST_F(E2eCancelTest, CancelledWritesChangeNothing)
{
    // Sixty times the order lines, so that each write runs for a second or
    // more.
    const char *const copy = "INSERT INTO OrderLines (OrderID, Line, ProductID, Quantity, Price) "
                             "SELECT a.OrderID, a.Line, b.ID, a.Quantity, a.Price "
                             "FROM OrderLines a, Products b";
    ASSERT_EQ(SQLExecDirect(stmt, Text(copy), SQL_NTS), SQL_SUCCESS) << Diag();
    const std::vector<std::string> lines = Query("SELECT COUNT(*), SUM(Quantity) FROM OrderLines");
    ASSERT_EQ(lines, std::vector<std::string>{"61671|400648"});
    struct Case {
        const char *what;
        const char *sql;
    };
    for (const Case &c : {
             Case{"UPDATE", "UPDATE OrderLines SET Quantity = Quantity + 1"},
             // Its own rows read first (a fraction of the time), then
             // inserted: cancelled in the second pass.
             Case{"INSERT ... SELECT of its own table",
                  "INSERT INTO OrderLines (OrderID, Line, ProductID, Quantity, Price) "
                  "SELECT OrderID, Line, ProductID, Quantity, Price FROM OrderLines"},
         }) {
        CancelWhileRunning([&] { return SQLExecDirect(stmt, Text(c.sql), SQL_NTS); }, c.what,
                           std::chrono::milliseconds(600));
        EXPECT_EQ(Query("SELECT COUNT(*), SUM(Quantity) FROM OrderLines"), lines) << c.what;
    }
}

// An ODBC 3 application is told HY008; its statement runs on as well.
TEST_F(E2eCancelTest, CancelOfAnOdbc3ApplicationAnswersHY008)
{
    OdbcHandles odbc3(SQL_OV_ODBC3);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(odbc3.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS,
                                         Text("demo"), SQL_NTS)));
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc3.dbc, &s), SQL_SUCCESS);
    const char *const sql = "SELECT COUNT(*) FROM Products a, Products b, Products c, "
                            "Products d, Products e";
    CancelWhileRunning([&] { return SQLExecDirect(s, Text(sql), SQL_NTS); }, "ODBC 3", kRunBefore,
                       s, &odbc3, "HY008");
    ASSERT_EQ(SQLExecDirect(s, Text("SELECT COUNT(*) FROM Orders"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER count = 0;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 400);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(odbc3.dbc);
}

} // namespace
