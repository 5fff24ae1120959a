// The order of diagnostic records. The driver posts the specific record
// first and the general one after it (a missing table: S0002, then S1000
// "Unable to open table"; a division by zero: 22012, then S1000). Called
// directly, SQLError hands them back in that order, and SQLGetDiagRec reads
// them in place in the same order. Through the unixODBC Driver Manager an
// application that reads SQLGetDiagRec (every ODBC 3 application, pyodbc
// among them) gets the driver's order too, with the SQLSTATEs of its ODBC
// version; SQLError through the Driver Manager reads the Driver Manager's
// own list, which it keeps sorted by SQLSTATE (README, "What it does not
// do").
#include "tests/e2e_fixture.h"

#include <algorithm>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Case {
    const char *what;
    const char *sql;
    const char *odbc2[2]; // the records' SQLSTATEs as the driver posts them
    const char *odbc3[2]; // and as the Driver Manager gives them to ODBC 3
    const char *text;     // in the first record's message
};

const Case kCases[] = {
    {"a missing table",
     "SELECT * FROM NoSuchTable",
     {"S0002", "S1000"},
     {"42S02", "HY000"},
     "No such table"},
    {"a division by zero",
     "SELECT ID / 0 FROM Customers WHERE ID = 1",
     {"22012", "S1000"},
     {"22012", "HY000"},
     "Division by zero"},
};

// Runs the case's statement to its failure (a query's rows are fetched and
// their first value read): true when it failed.
template <typename Exec, typename Fetch, typename GetData>
bool RunToFailure(const Case &c, SQLHSTMT stmt, Exec exec, Fetch fetch, GetData getData)
{
    SQLRETURN rc = exec(stmt, Text(c.sql), SQL_NTS);
    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        rc = fetch(stmt);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            char value[64];
            SQLLEN length = 0;
            rc = getData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
        }
    }
    return rc == SQL_ERROR;
}

class E2eDiag : public E2eFixture {
protected:
    // A connection of the Driver Manager in the given ODBC version and a
    // statement that ran the case to its failure.
    void Fail(const Case &c, SQLINTEGER version)
    {
        h = std::make_unique<OdbcHandles>(version);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(h->dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS,
                                             Text("demo"), SQL_NTS)));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h->dbc, &stmt), SQL_SUCCESS);
        ASSERT_TRUE(RunToFailure(c, stmt, SQLExecDirect, SQLFetch, SQLGetData)) << c.sql;
    }
    // Drops the statement and the connection.
    void Reset()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (h)
            SQLDisconnect(h->dbc);
        h.reset();
    }
    void TearDown() override
    {
        Reset();
        E2eFixture::TearDown();
    }
    // The SQLSTATEs SQLGetDiagRec reads from record 1 on; the first
    // record's text in *first.
    std::vector<std::string> DiagRecStates(std::string *first = nullptr)
    {
        std::vector<std::string> states;
        for (SQLSMALLINT k = 1; k < 10; ++k) {
            SQLCHAR state[6] = {};
            SQLCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, k, state, &native, message,
                                         sizeof message, &length);
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_EQ(rc, SQL_SUCCESS);
            if (k == 1 && first)
                *first = reinterpret_cast<char *>(message);
            states.emplace_back(reinterpret_cast<char *>(state));
        }
        return states;
    }

    std::unique_ptr<OdbcHandles> h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// An ODBC 3 application reads the specific record first, in its SQLSTATEs,
// as often as it asks; SQLGetDiagField agrees.
TEST_F(E2eDiag, AnOdbc3ApplicationReadsTheSpecificRecordFirst)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Fail(c, SQL_OV_ODBC3);
        std::string first;
        const std::vector<std::string> expected = {c.odbc3[0], c.odbc3[1]};
        EXPECT_EQ(DiagRecStates(&first), expected);
        EXPECT_NE(first.find(c.text), std::string::npos) << first;
        EXPECT_EQ(DiagRecStates(), expected) << "read again";
        SQLINTEGER number = 0;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(number, 2); // (unixODBC reads past its own list for a record it lacks)
        SQLCHAR state[6] = {};
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state,
                                  &length),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(state), c.odbc3[0]);
        SQLINTEGER native = -1;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_NATIVE, &native, 0, nullptr),
                  SQL_SUCCESS);
        Reset();
    }
}

// An application of ODBC 2's version reading SQLGetDiagRec gets the
// driver's order in ODBC 2's SQLSTATEs; one reading SQLError gets every
// record, in the Driver Manager's sorted order.
TEST_F(E2eDiag, AnOdbc2ApplicationThroughTheDriverManager)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Fail(c, SQL_OV_ODBC2);
        const std::vector<std::string> driverOrder = {c.odbc2[0], c.odbc2[1]};
        EXPECT_EQ(DiagRecStates(), driverOrder);
        std::vector<std::string> viaSqlError;
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        while (SQL_SUCCEEDED(
            SQLError(h->env, h->dbc, stmt, state, &native, message, sizeof message, &length)))
            viaSqlError.emplace_back(reinterpret_cast<char *>(state));
        std::vector<std::string> sorted = driverOrder;
        std::sort(sorted.rbegin(), sorted.rend());
        EXPECT_EQ(viaSqlError, sorted);
        Reset();
    }
}

// Called directly (the library's own entry points, no Driver Manager),
// SQLError hands the records back in the driver's order and removes them;
// SQLGetDiagRec reads them in place in the same order, with the same texts.
TEST_F(E2eDiag, ADirectCallerReadsThePostedOrder)
{
    void *lib = dlopen(QX_SQLDRIVER_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto sym = [&](const char *name) {
        void *f = dlsym(lib, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    };
    auto allocEnv = reinterpret_cast<SQLRETURN (*)(SQLHENV *)>(sym("SQLAllocEnv"));
    auto allocConnect = reinterpret_cast<SQLRETURN (*)(SQLHENV, SQLHDBC *)>(sym("SQLAllocConnect"));
    auto driverConnect =
        reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                                       SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT)>(
            sym("SQLDriverConnect"));
    auto allocStmt = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLHSTMT *)>(sym("SQLAllocStmt"));
    auto execDirect =
        reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLCHAR *, SQLINTEGER)>(sym("SQLExecDirect"));
    auto fetch = reinterpret_cast<SQLRETURN (*)(SQLHSTMT)>(sym("SQLFetch"));
    auto getData = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER,
                                                  SQLLEN, SQLLEN *)>(sym("SQLGetData"));
    auto freeStmt = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>(sym("SQLFreeStmt"));
    auto disconnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC)>(sym("SQLDisconnect"));
    auto freeConnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC)>(sym("SQLFreeConnect"));
    auto freeEnv = reinterpret_cast<SQLRETURN (*)(SQLHENV)>(sym("SQLFreeEnv"));
    auto error =
        reinterpret_cast<SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *, SQLINTEGER *,
                                       SQLCHAR *, SQLSMALLINT, SQLSMALLINT *)>(sym("SQLError"));
    auto diagRec =
        reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *,
                                       SQLCHAR *, SQLSMALLINT, SQLSMALLINT *)>(
            sym("SQLGetDiagRec"));
    ASSERT_FALSE(HasFailure());

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(allocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(allocConnect(env, &dbc), SQL_SUCCESS);
    std::string in = "DBQ=" + Dbq() + ";UID=demo;PWD=demo";
    SQLCHAR out[512] = {};
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                            sizeof out, &outLength, SQL_DRIVER_NOPROMPT)));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(allocStmt(dbc, &s), SQL_SUCCESS);
        ASSERT_TRUE(RunToFailure(c, s, execDirect, fetch, getData));
        std::vector<std::string> inPlace, texts;
        for (SQLSMALLINT k = 1;; ++k) {
            SQLCHAR state[6] = {};
            SQLCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (diagRec(SQL_HANDLE_STMT, s, k, state, &native, message, sizeof message, &length) !=
                SQL_SUCCESS)
                break;
            inPlace.emplace_back(reinterpret_cast<char *>(state));
            texts.emplace_back(reinterpret_cast<char *>(message));
        }
        std::vector<std::string> popped, poppedTexts;
        for (;;) {
            SQLCHAR state[6] = {};
            SQLCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (error(env, dbc, s, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
                break;
            popped.emplace_back(reinterpret_cast<char *>(state));
            poppedTexts.emplace_back(reinterpret_cast<char *>(message));
        }
        const std::vector<std::string> expected = {c.odbc2[0], c.odbc2[1]};
        EXPECT_EQ(popped, expected);
        EXPECT_EQ(inPlace, expected);
        EXPECT_EQ(texts, poppedTexts);
        SQLCHAR state[6] = {};
        EXPECT_EQ(diagRec(SQL_HANDLE_STMT, s, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA)
            << "SQLError took them";
        EXPECT_EQ(freeStmt(s, SQL_DROP), SQL_SUCCESS);
    }
    EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(freeConnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(freeEnv(env), SQL_SUCCESS);
}

// SQLSTATEs of the driver's own, most of them missing from the Driver
// Manager's table: an ODBC 3 application reads their ODBC 3 states through
// SQLGetDiagRec and SQLGetDiagField, one of ODBC 2 the states as posted
// through SQLError.
TEST_F(E2eDiag, EachApplicationReadsTheStatesOfItsVersion)
{
    struct StateCase {
        const char *what;
        std::function<SQLRETURN(SQLHSTMT)> fail;
        const char *odbc2; // as posted, through SQLError
        const char *odbc3; // through SQLGetDiagRec and SQLGetDiagField
    };
    static char value[16] = "1.5";
    static SQLLEN length = SQL_NTS;
    const StateCase cases[] = {
        {"a scale above the type's",
         [](SQLHSTMT s) {
             return SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 18, 17, value,
                                     0, &length);
         },
         "S1094", "HY104"},
        {"a marker whose type cannot be worked out",
         [](SQLHSTMT s) { return SQLExecDirect(s, Text("SELECT ? FROM Customers"), SQL_NTS); },
         "S1006", "22018"},
        {"no cursor name",
         [](SQLHSTMT s) {
             SQLCHAR name[32];
             return SQLGetCursorName(s, name, sizeof name, nullptr);
         },
         "S1015", "HY015"},
        {"a missing column",
         [](SQLHSTMT s) { return SQLExecDirect(s, Text("SELECT Nope FROM Customers"), SQL_NTS); },
         "S0022", "42S22"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
            bool three = version == SQL_OV_ODBC3;
            h = std::make_unique<OdbcHandles>(version);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(h->dbc, Text("demo"), SQL_NTS, Text("demo"),
                                                 SQL_NTS, Text("demo"), SQL_NTS)));
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h->dbc, &stmt), SQL_SUCCESS);
            ASSERT_EQ(c.fail(stmt), SQL_ERROR);
            if (three) {
                std::vector<std::string> states = DiagRecStates();
                ASSERT_FALSE(states.empty());
                EXPECT_EQ(states[0], c.odbc3) << "SQLGetDiagRec";
                EXPECT_EQ(DiagRecStates()[0], c.odbc3) << "read again";
                SQLCHAR state[6] = {};
                SQLSMALLINT got = 0;
                EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state,
                                          sizeof state, &got),
                          SQL_SUCCESS);
                EXPECT_STREQ(reinterpret_cast<char *>(state), c.odbc3) << "SQLGetDiagField";
            } else {
                EXPECT_EQ(E2eFirstDiag(h->env, h->dbc, stmt).state, c.odbc2) << "SQLError";
            }
            Reset();
        }
    }
}

// A change that warned on its first rows (a fraction cut to fit an integer
// column) and then failed: the error that failed it comes first, before the
// warnings of the rows before it, so that an application that looks at the
// first record (pyodbc's exception) sees why the statement failed.
TEST_F(E2eDiag, TheErrorComesBeforeTheWarningsOfEarlierRows)
{
    const Case changes[] = {
        {"an UPDATE",
         "UPDATE Products SET Stock = Stock + 100 / (ID - 5) WHERE ID <= 10",
         {"22012", ""},
         {"22012", ""},
         "Division by zero"},
        {"an INSERT of a query's rows",
         "INSERT INTO OrderLines (OrderID, Line, ProductID, Quantity, Price) "
         "SELECT ID + 100000, 1, 1, 100 / (ID - 5), 0 FROM Products WHERE ID <= 10",
         {"22012", ""},
         {"22012", ""},
         "Division by zero"},
    };
    for (const Case &c : changes) {
        SCOPED_TRACE(c.what);
        Fail(c, SQL_OV_ODBC3);
        std::string first;
        const std::vector<std::string> states = DiagRecStates(&first);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), c.odbc3[0]);
        EXPECT_NE(first.find(c.text), std::string::npos) << first;
        EXPECT_NE(std::find(states.begin(), states.end(), "01004"), states.end())
            << "the warnings stay, after the errors";
        Reset();
    }
}

} // namespace
