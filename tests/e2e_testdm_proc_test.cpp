// Stored procedures with result columns, called through the Driver Manager
// on the test data module (tests/support/testdm): the call runs at each
// execution (inputs in, outputs back into the parameters) and its rows are
// then read as a query's, with bound columns and SQLGetData.
#include "tests/e2e_testdm_fixture.h"

#include <fstream>

namespace {

using Rows = std::vector<std::string>;

constexpr int kProcedures = 126;

// Orders(N in, Total out) returns ID, Name, Qty; the test data module makes
// an INTEGER output its position times the sum of the inputs (Total = 2N).
const std::string kSetup = "info " + std::to_string(kProcedures) +
                           " 1\n"
                           "procedure Orders\n"
                           "proccolumn Orders ID 0 4 4 0\n"
                           "proccolumn Orders Name 0 104 20 0\n"
                           "proccolumn Orders Qty 0 4 4 0\n"
                           "proccolumn Orders N 2 4 4 0\n"
                           "proccolumn Orders Total 3 4 4 0\n"
                           "procrow Orders 1 Apple 3\n"
                           "procrow Orders 2 Big_Pear -\n"
                           "procrow Orders 3 - 7\n"
                           "procedure Empty\n"
                           "proccolumn Empty ID 0 4 4 0\n"
                           "procedure Broken\n"
                           "proccolumn Broken ID 0 4 4 0\n"
                           "procrow Broken 1\nprocrow Broken 2\nprocrow Broken 3\n"
                           "procfail Broken 2 -1022\n";

class E2eTestDmProc : public E2eTestDm {
protected:
    void Connect(const std::string &setup) { ConnectWith(setup); }

    // N bound as input 1, Total as output 2.
    void BindOrders()
    {
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &n, 0,
                                   &nInd),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0,
                                   &total, 0, &totalInd),
                  SQL_SUCCESS);
    }

    // The message text of the statement's first diagnostic.
    std::string Message()
    {
        std::string d = Diag();
        return d.substr(0, 6) + d.substr(d.rfind(']') + 1);
    }

    size_t Count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    SQLINTEGER n = 0, total = 0;
    SQLLEN nInd = 0, totalInd = 0;
};

} // namespace

// The result is described before execution, like a query's; the outputs
// arrive with the execution; rows come through bound columns and
// SQLGetData alike, NULLs included.
TEST_F(E2eTestDmProc, ResultColumnsAndOutputs)
{
    Connect(kSetup);
    BindOrders();
    ASSERT_EQ(SQLPrepare(stmt, Text("{call Orders(?, ?)}"), SQL_NTS), SQL_SUCCESS) << Diag();
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 3);
    char name[40] = {};
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 2, Text(name), sizeof name, &nameLength, &type, &size, &scale,
                             &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "Name");
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 20u);
    SQLLEN attr = 0;
    ASSERT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &attr), SQL_SUCCESS);
    EXPECT_EQ(attr, SQL_INTEGER);

    n = 5;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(total, 10);
    EXPECT_EQ(totalInd, 4);
    SQLINTEGER id = 0;
    char text[8] = {};
    SQLLEN idInd = 0, textInd = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &idInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS);
    Rows rows;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        std::string warning = rc == SQL_SUCCESS_WITH_INFO ? " " + Diag().substr(0, 5) : "";
        char qty[16] = {};
        SQLLEN qtyInd = 0;
        EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, qty, sizeof qty, &qtyInd), SQL_SUCCESS);
        rows.push_back(std::to_string(id) + "|" + (textInd == SQL_NULL_DATA ? "NULL" : text) + "/" +
                       std::to_string(textInd) + "|" + (qtyInd == SQL_NULL_DATA ? "NULL" : qty));
        rows.back() += warning;
    }
    EXPECT_EQ(rc, SQL_NO_DATA_FOUND);
    // A value longer than the bound buffer is cut with 01004.
    EXPECT_EQ(rows, (Rows{"1|Apple/5|3", "2|Big Pea/8|NULL 01004", "3|NULL/-1|7"}));
    EXPECT_NE(ReadFile("testdm.log").find("DrmExecProcedure Orders 1=5\n"), std::string::npos);
}

// Every execution runs the procedure again and reads its rows from the
// first, also after the cursor was closed in the middle of them; a kept
// SQLExecDirect preparation runs the call again too.
TEST_F(E2eTestDmProc, ReexecutionAndCloseMidResult)
{
    Connect(kSetup);
    BindOrders();
    ASSERT_EQ(SQLPrepare(stmt, Text("{call Orders(?, ?)}"), SQL_NTS), SQL_SUCCESS) << Diag();
    n = 1;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // Executing again with the cursor open is refused.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(Diag().substr(0, 5), "24000");
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    n = 7;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(total, 14);
    EXPECT_EQ(ReadRows(), (Rows{"1|Apple|3", "2|Big Pear|NULL", "3|NULL|7"}));
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    for (int round = 0; round < 2; ++round) {
        n = 20 + round;
        ASSERT_EQ(SQLExecDirect(stmt, Text("{call Orders(?, ?)}"), SQL_NTS), SQL_SUCCESS) << Diag();
        EXPECT_EQ(total, 2 * n);
        EXPECT_EQ(ReadRows().size(), 3u);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    std::string log = ReadFile("testdm.log");
    EXPECT_EQ(Count(log, "DrmExecProcedure Orders"), 4u) << log;
    EXPECT_NE(log.find("DrmExecProcedure Orders 1=7\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DrmExecProcedure Orders 1=21\n"), std::string::npos) << log;
}

// A procedure with result columns and no rows: the result is described,
// the first fetch ends it.
TEST_F(E2eTestDmProc, NoRows)
{
    Connect(kSetup);
    ASSERT_EQ(SQLExecDirect(stmt, Text("{call Empty}"), SQL_NTS), SQL_SUCCESS) << Diag();
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA_FOUND);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA_FOUND);
}

// A data-module error while reading the rows is posted with its message
// and native code; calls whose arguments do not fit the procedure are
// refused at preparation, before anything runs.
TEST_F(E2eTestDmProc, Errors)
{
    Connect(kSetup);
    ASSERT_EQ(SQLExecDirect(stmt, Text("{call Broken}"), SQL_NTS), SQL_SUCCESS) << Diag();
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    std::vector<E2eDiagRecord> records = E2eDiagRecords(h->env, h->dbc, stmt);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].state, "S1000");
    EXPECT_EQ(records[0].native, -1022);
    EXPECT_NE(records[0].text.find("Disk I/O error."), std::string::npos) << records[0].text;
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    struct Case {
        const char *sql;
        const char *message;
    } cases[] = {
        {"{call Orders(?)}", "S1000 Invalid or missing argument."},
        {"{call Orders(?, 5)}", "S1000 Stored procedure argument requires an output parameter."},
        {"{? = call Orders(?, ?)}", "S1000 Stored procedure does not return a value."},
        {"{call Missing}", "S0002 No such table or object."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SQLPrepare(stmt, Text(c.sql), SQL_NTS), SQL_ERROR) << c.sql;
        EXPECT_EQ(Message(), c.message) << c.sql;
    }
    EXPECT_EQ(ReadFile("testdm.log").find("DrmExecProcedure Orders"), std::string::npos);
    // Prepared, not executed: no result to fetch yet.
    ASSERT_EQ(SQLPrepare(stmt, Text("{call Empty}"), SQL_NTS), SQL_SUCCESS) << Diag();
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(Diag().substr(0, 5), "S1010");
}

// A procedure the data module fails to run leaves no result open.
TEST_F(E2eTestDmProc, FailedRunOpensNoResult)
{
    Connect(kSetup + "refuse DrmExecProcedure -1011\n");
    ASSERT_EQ(SQLExecDirect(stmt, Text("{call Empty}"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(Message(), "S1001 Out of Memory.");
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(Diag().substr(0, 5), "S1010");
}
