// Orderings through the unixODBC Driver Manager against qxserver (demo
// database), seen in the server's request log and the TempFileDirectory:
// an ORDER BY on numbers and dates of the table that drives the query is
// sorted by the server (request 36) into the order the driver's own sort
// gives, ties and NULLs included, with no temporary file, and a cursor
// closed after a few rows reads a window or two of the sorted selection;
// keys the server does not order as the driver does (texts, times,
// expressions) stay with the driver, whose ordering of a result read under
// SQL_MAX_ROWS keeps only the rows the fetch gives, in memory.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

class E2eSort : public E2eConnected {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        work = dir + "/work";
        ASSERT_TRUE(std::filesystem::create_directory(work));
        Reconnect("");
    }
    // A new connection whose data source holds the engine options given.
    void Reconnect(const std::string &options)
    {
        Disconnect();
        WriteDsn(options + "[ZorviEngineOptions]\nTempFileDirectory=" + work + "\n");
        ConnectDemo();
    }
    size_t SwpFiles() const
    {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(work))
            n += e.path().filename().string().rfind("SWP", 0) == 0 ? 1 : 0;
        return n;
    }
    // The requests logged since the last call whose text holds `what`.
    std::vector<std::string> NewLogLines(const std::string &what)
    {
        return QxLogRequestsSince(ReadFile("server.log"), &seen, what);
    }
    // The rows of the query under SQL_MAX_ROWS `maxRows`; *files (when
    // given) the SWP files there were after the first fetch.
    std::vector<std::string> Rows(const std::string &sql, SQLULEN maxRows = 0,
                                  size_t *files = nullptr)
    {
        EXPECT_EQ(SQLSetStmtOption(stmt, SQL_MAX_ROWS, maxRows), SQL_SUCCESS);
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS)))
            return {"ERROR " + Diag()};
        if (files != nullptr)
            *files = SwpFiles();
        std::vector<std::string> rows = ReadAll();
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        return rows;
    }
    // The rest of the result as "v1|v2|..." rows, NULL as "NULL", long
    // values whole.
    std::vector<std::string> ReadAll()
    {
        std::vector<std::string> rows;
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        std::vector<char> buf(70000);
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            std::string row;
            for (SQLUSMALLINT k = 1; k <= columns; ++k) {
                SQLLEN length = 0;
                EXPECT_EQ(SQLGetData(stmt, k, SQL_C_CHAR, buf.data(),
                                     static_cast<SQLLEN>(buf.size()), &length),
                          SQL_SUCCESS)
                    << Diag();
                row +=
                    (k > 1 ? "|" : "") + std::string(length == SQL_NULL_DATA ? "NULL" : buf.data());
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << Diag();
        return rows;
    }

    std::string work;
    size_t seen = 0;
};

struct Ordering {
    const char *sql;
    bool serverSorts;
};

// Keys with many ties (Quantity, Price of OrderLines), NULL dates (Since of
// Customers), several keys in both directions, a pushed search, a filter
// the engine keeps, joins driven by the ordered table or not, and keys the
// server does not sort for the driver.
const Ordering kOrderings[] = {
    {"SELECT OrderID, Line, Price FROM OrderLines ORDER BY Price DESC", true},
    {"SELECT OrderID, Line, Quantity FROM OrderLines ORDER BY Quantity", true},
    {"SELECT OrderID, Line FROM OrderLines ORDER BY Quantity DESC, Price, Line DESC", true},
    {"SELECT ID, Since FROM Customers ORDER BY Since", true},
    {"SELECT ID, Since FROM Customers ORDER BY Since DESC", true},
    {"SELECT ID FROM Orders ORDER BY ID DESC", true},
    {"SELECT ID, Credit FROM Customers WHERE Country = 'France' ORDER BY Credit DESC", true},
    {"SELECT OrderID, Line FROM OrderLines WHERE ProductID = 12 ORDER BY Quantity DESC", true},
    {"SELECT ID, Total FROM Orders WHERE Total * 2 > 500 ORDER BY OrderDate, Total", true},
    {"SELECT o.ID, c.Name FROM Orders o, Customers c WHERE o.CustomerID = c.ID "
     "ORDER BY o.Total DESC",
     false},
    {"SELECT l.OrderID, l.Line, p.Name FROM OrderLines l, Products p WHERE l.ProductID = p.ID "
     "ORDER BY p.Price, l.Quantity DESC",
     false},
    {"SELECT ID, Name FROM Customers ORDER BY City, Credit", false},
    {"SELECT ID, ShipTime FROM Orders ORDER BY ShipTime", false},
    {"SELECT OrderID, Line FROM OrderLines ORDER BY Quantity * Price DESC", false},
};

// The server's order is the order the driver's sort gives (NoOptSort sends
// every ordering through it), rows of equal keys in the same order, and
// its sort leaves no temporary file.
TEST_F(E2eSort, TheServerSortsAsTheDriverSorts)
{
    std::vector<std::vector<std::string>> byDriver;
    Reconnect("NoOptSort=1\n");
    for (const Ordering &o : kOrderings)
        byDriver.push_back(Rows(o.sql));
    Reconnect("");
    // Small temporary tables, which a sort of these rows in the driver spills.
    qxtest::ScopedEnv small{"QX_TMP_MEMORY_LIMIT", "16000"};
    for (size_t i = 0; i < std::size(kOrderings); ++i) {
        const Ordering &o = kOrderings[i];
        NewLogLines("");
        size_t files = 0;
        EXPECT_EQ(Rows(o.sql, 0, &files), byDriver[i]) << o.sql;
        EXPECT_GE(byDriver[i].size(), 20u) << o.sql;
        EXPECT_EQ(NewLogLines("code=36").size(), o.serverSorts ? 1u : 0u) << o.sql;
        if (o.serverSorts) {
            EXPECT_EQ(files, 0u) << o.sql;
        }
    }
}

// A cursor closed after three rows of the server's order has read one
// window of it (and perhaps the next, asked for ahead), not the table's
// eleven. The engine trace says that the server sorted.
TEST_F(E2eSort, ACursorClosedEarlyReadsOnlyItsFirstWindows)
{
    Reconnect("EngineTrace=2\n");
    SetDebugLevel(2);
    size_t traced = ReadFile("trace.log").size();
    NewLogLines("");
    ASSERT_EQ(
        SQLExecDirect(stmt, Text("SELECT * FROM OrderLines ORDER BY Price DESC, Line"), SQL_NTS),
        SQL_SUCCESS)
        << Diag();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    std::string log = ReadFile("server.log");
    size_t from = seen;
    EXPECT_EQ(QxLogRequestsSince(log, &from, "code=36").size(), 1u);
    from = seen;
    EXPECT_LE(QxLogRequestsSince(log, &from, "code=91").size(), 2u);
    EXPECT_EQ(SwpFiles(), 0u);
    std::string trace = ReadFile("trace.log").substr(traced);
    EXPECT_NE(trace.find("SERVER ORDER BY: 2 keys"), std::string::npos) << trace;
}

// A table kept open between statements (the driver's statement option
// 1153) is read by the next statement in the server's own order again: the
// order the ordering gave its cursor is taken away.
TEST_F(E2eSort, AnOrderLeftOnAKeptTableIsTakenAway)
{
    const char *plain = "SELECT OrderID, Line FROM OrderLines";
    std::vector<std::string> fresh = Rows(plain);
    ASSERT_EQ(SQLSetStmtOption(stmt, 1153, 1), SQL_SUCCESS) << Diag();
    std::vector<std::string> sorted = Rows("SELECT OrderID, Line FROM OrderLines ORDER BY Price");
    ASSERT_NE(sorted, fresh);
    NewLogLines("");
    EXPECT_EQ(Rows(plain), fresh);
    EXPECT_EQ(NewLogLines("code=36").size(), 0u);
}

// Under SQL_MAX_ROWS an ordering the driver sorts keeps only the rows the
// fetch gives: the first n rows of the whole ordering (ties in its order),
// with no temporary file where the whole ordering spills one, also when a
// prepared statement is executed again with another limit; 0 is no limit.
TEST_F(E2eSort, MaxRowsKeepsOnlyTheRowsTheFetchGives)
{
    qxtest::ScopedEnv small{"QX_TMP_MEMORY_LIMIT", "16000"};
    const char *const queries[] = {
        "SELECT OrderID, Line, Quantity FROM OrderLines ORDER BY Quantity * 1",
        "SELECT OrderID, Line, Price FROM OrderLines ORDER BY Price * -1, Quantity DESC",
        "SELECT c.Name, o.ID FROM Orders o, Customers c WHERE o.CustomerID = c.ID "
        "ORDER BY c.Name DESC",
        "SELECT ID, Country FROM Customers ORDER BY Country",
        // A long value carried by the ordering.
        "SELECT ID, Notes FROM Customers ORDER BY Name",
    };
    for (const char *sql : queries) {
        std::vector<std::string> all = Rows(sql);
        ASSERT_GT(all.size(), 100u) << sql;
        for (SQLULEN n : {1u, 3u, 10u, 40u}) {
            size_t files = 0;
            std::vector<std::string> first(all.begin(), all.begin() + static_cast<long>(n));
            EXPECT_EQ(Rows(sql, n, &files), first) << sql << " " << n;
            if (std::string(sql).find("Notes") == std::string::npos) {
                EXPECT_EQ(files, 0u) << sql << " " << n;
            }
        }
        size_t files = 0;
        EXPECT_EQ(Rows(sql, all.size() + 5, &files), all) << sql;
        EXPECT_EQ(Rows(sql, 0), all) << sql;
    }
    // One plan, executed under several limits.
    const char *sql = "SELECT OrderID, Line, Price FROM OrderLines ORDER BY Price * 2, Line DESC";
    std::vector<std::string> all = Rows(sql);
    ASSERT_EQ(SQLPrepare(stmt, Text(sql), SQL_NTS), SQL_SUCCESS) << Diag();
    for (SQLULEN n : {5u, 0u, 2u, 7u}) {
        ASSERT_EQ(SQLSetStmtOption(stmt, SQL_MAX_ROWS, n), SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
        std::vector<std::string> want = all;
        if (n != 0)
            want.resize(n);
        EXPECT_EQ(ReadAll(), want) << n;
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

// A limit whose rows, twice over, pass the sort's buffer (16,000 bytes
// here) but fit the memory of the engine's hash tables keeps them there:
// still the first n rows of the whole ordering, and no temporary file.
TEST_F(E2eSort, MaxRowsPastTheSortBufferStayInMemory)
{
    qxtest::ScopedEnv small{"QX_TMP_MEMORY_LIMIT", "16000"};
    const char *const queries[] = {
        "SELECT OrderID, Line, Quantity FROM OrderLines ORDER BY Quantity * 1, Line DESC",
        "SELECT c.Name, c.Country, o.ID FROM Orders o, Customers c WHERE o.CustomerID = c.ID "
        "ORDER BY c.Country DESC, c.Name",
    };
    for (const char *sql : queries) {
        size_t files = 0;
        std::vector<std::string> all = Rows(sql, 0, &files);
        ASSERT_GT(all.size(), 300u) << sql;
        EXPECT_EQ(files, 1u) << sql; // the whole ordering spills
        for (size_t n : {all.size() / 2, all.size() - 1}) {
            std::vector<std::string> first(all.begin(), all.begin() + static_cast<long>(n));
            EXPECT_EQ(Rows(sql, n, &files), first) << sql << " " << n;
            EXPECT_EQ(files, 0u) << sql << " " << n;
        }
    }
}

} // namespace
