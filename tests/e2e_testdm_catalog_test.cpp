// The catalogs only a data source that offers them has: foreign keys, table
// and column privileges, procedures and their columns, read through the
// Driver Manager from the test data module (tests/support/testdm), which
// keeps them in memory beside the demo database's tables.
#include "tests/e2e_testdm_fixture.h"

#include <fstream>
#include <functional>

namespace {

using Rows = std::vector<std::string>;

// Capability items of the data module's session information.
constexpr int kFoldUpper = 120;
constexpr int kForeignKeys = 123;
constexpr int kTablePrivileges = 124;
constexpr int kColumnPrivileges = 125;
constexpr int kProcedures = 126;

class E2eTestDmCatalog : public E2eTestDm {
protected:
    // Writes the data module's setup (testdm.h), then connects.
    void Connect(const std::string &setup)
    {
        ConnectWith(setup);
        char q[300] = {};
        ASSERT_EQ(SQLGetConnectOption(h->dbc, SQL_CURRENT_QUALIFIER, q), SQL_SUCCESS);
        qualifier = q;
    }

    // The rows of a catalog call, each value of `keep` (1-based) in order;
    // the call must succeed. The connection's qualifier reads as "Q".
    Rows Read(SQLRETURN rc, std::vector<int> keep = {})
    {
        EXPECT_EQ(rc, SQL_SUCCESS) << Diag();
        if (!SQL_SUCCEEDED(rc))
            return {"ERROR " + Diag()};
        Rows rows;
        for (const std::string &row : ReadRows()) {
            std::vector<std::string> values;
            size_t at = 0;
            for (size_t bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1)
                values.push_back(row.substr(at, bar - at));
            values.push_back(row.substr(at));
            std::string out;
            for (size_t k = 0; k < values.size(); ++k) {
                if (!keep.empty() && std::find(keep.begin(), keep.end(), k + 1) == keep.end())
                    continue;
                if (!out.empty())
                    out += '|';
                out += values[k] == qualifier ? "Q" : values[k];
            }
            rows.push_back(out);
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        return rows;
    }

    // The statement's first diagnostic is 5160 (S1C00) with this text.
    void ExpectRefused(const std::string &text)
    {
        std::string d = Diag();
        EXPECT_EQ(d.substr(0, 6), "S1C00 ") << d;
        EXPECT_EQ(d.substr(d.rfind(']') + 1), text) << d;
    }

    SQLSMALLINT Columns()
    {
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
        return n;
    }

    std::string qualifier;
};

std::string Info(int item, int value)
{
    return "info " + std::to_string(item) + " " + std::to_string(value) + "\n";
}

const std::string kKeys =
    Info(kForeignKeys, 1) +
    "fk Products ID OrderLines ProductID 1 - - FK_LINE_PRODUCT -\n"
    "fk Orders ID OrderLines OrderID 1 0 2 FK_LINE_ORDER PK_ORDERS\n"
    "fk Customers ID Orders CustomerID 1 1 0 FK_ORDER_CUSTOMER PK_CUSTOMERS\n";

SQLRETURN ForeignKeys(SQLHSTMT stmt, const char *pk, const char *fk, const char *pkOwner = nullptr)
{
    auto arg = [](const char *s) { return s ? Text(s) : nullptr; };
    return SQLForeignKeys(stmt, nullptr, 0, arg(pkOwner), pkOwner ? SQL_NTS : 0, arg(pk),
                          pk ? SQL_NTS : 0, nullptr, 0, nullptr, 0, arg(fk), fk ? SQL_NTS : 0);
}

} // namespace

TEST_F(E2eTestDmCatalog, ForeignKeysBetweenTables)
{
    Connect(kKeys);
    // The keys referring to a primary-key table, every column of the row.
    EXPECT_EQ(Read(ForeignKeys(stmt, "Customers", nullptr)),
              (Rows{"Q|NULL|Customers|ID|Q|NULL|Orders|CustomerID|1|1|0|FK_ORDER_CUSTOMER|"
                    "PK_CUSTOMERS"}));
    // Only the foreign-key table given: its keys by the table they refer to;
    // rules and names the data module does not give are NULL.
    EXPECT_EQ(Read(ForeignKeys(stmt, nullptr, "OrderLines"), {3, 4, 7, 8, 10, 11, 12, 13}),
              (Rows{"Orders|ID|OrderLines|OrderID|0|2|FK_LINE_ORDER|PK_ORDERS",
                    "Products|ID|OrderLines|ProductID|NULL|NULL|FK_LINE_PRODUCT|NULL"}));
    // Both tables: the keys between them.
    EXPECT_EQ(Read(ForeignKeys(stmt, "Orders", "OrderLines"), {3, 7, 12}),
              (Rows{"Orders|OrderLines|FK_LINE_ORDER"}));
    EXPECT_EQ(Read(ForeignKeys(stmt, "\"Orders\"", nullptr), {7}), (Rows{"OrderLines"}));
    // An empty name, a table the source does not have, a pair without keys:
    // empty results.
    EXPECT_EQ(Read(ForeignKeys(stmt, "", nullptr)), Rows{});
    EXPECT_EQ(Read(ForeignKeys(stmt, "Nowhere", nullptr)), Rows{});
    EXPECT_EQ(Read(ForeignKeys(stmt, "Products", "Orders")), Rows{});
    // An owner is refused.
    EXPECT_EQ(ForeignKeys(stmt, "Orders", nullptr, "dbo"), SQL_ERROR);
    ExpectRefused("Owner names are not supported.");
}

TEST_F(E2eTestDmCatalog, EachFunctionNeedsItsCapability)
{
    // Foreign keys only: the other four stay "not capable" and build nothing.
    Connect(kKeys);
    const std::function<SQLRETURN()> calls[] = {
        [&] { return SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS); },
        [&] {
            return SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, Text("Orders"), SQL_NTS,
                                       nullptr, 0);
        },
        [&] { return SQLProcedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0); },
        [&] { return SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
    };
    for (const auto &call : calls) {
        EXPECT_EQ(call(), SQL_ERROR);
        ExpectRefused("Driver not capable.");
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    }
    EXPECT_EQ(Read(ForeignKeys(stmt, "Orders", nullptr), {7}), (Rows{"OrderLines"}));
}

TEST_F(E2eTestDmCatalog, TablePrivileges)
{
    Connect(Info(kTablePrivileges, 1) + "tablepriv Orders admin clerk 0 0\n"
                                        "tablepriv Orders admin clerk 3 1\n"
                                        "tablepriv Orders - clerk 4 -\n"
                                        "tablepriv OrderLines admin clerk 1 1\n"
                                        "tablepriv OrderLines admin clerk 2 0\n"
                                        "tablepriv Customers admin clerk 0 0\n");
    // By table name, then privilege; NULL grantor and grantable stay NULL.
    EXPECT_EQ(
        Read(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, Text("Order%"), SQL_NTS)),
        (Rows{"Q|NULL|OrderLines|admin|clerk|INSERT|NO", "Q|NULL|OrderLines|admin|clerk|UPDATE|YES",
              "Q|NULL|Orders|admin|clerk|DELETE|NO", "Q|NULL|Orders|NULL|clerk|REFERENCES|NULL",
              "Q|NULL|Orders|admin|clerk|SELECT|YES"}));
    // Tables without privileges are passed over.
    EXPECT_EQ(Read(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0), {3, 6}),
              (Rows{"Customers|SELECT", "OrderLines|INSERT", "OrderLines|UPDATE", "Orders|DELETE",
                    "Orders|REFERENCES", "Orders|SELECT"}));
    EXPECT_EQ(Read(SQLTablePrivileges(stmt, Text(""), 0, nullptr, 0, nullptr, 0)), Rows{});
    EXPECT_EQ(SQLTablePrivileges(stmt, nullptr, 0, Text("dbo"), SQL_NTS, nullptr, 0), SQL_ERROR);
    ExpectRefused("Owner names are not supported.");
}

TEST_F(E2eTestDmCatalog, ColumnPrivileges)
{
    Connect(Info(kColumnPrivileges, 1) + "columnpriv Customers Name admin clerk 2 0\n"
                                         "columnpriv Customers Name admin clerk 0 1\n"
                                         "columnpriv Customers City - clerk 0 -\n"
                                         "columnpriv Customers ID admin clerk 4 0\n"
                                         "columnpriv Orders Total admin clerk 0 0\n");
    auto privileges = [&](const char *table, const char *column) {
        return SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, table ? Text(table) : nullptr,
                                   table ? SQL_NTS : 0, column ? Text(column) : nullptr,
                                   column ? SQL_NTS : 0);
    };
    // By column name, then privilege.
    EXPECT_EQ(Read(privileges("Customers", nullptr)),
              (Rows{"Q|NULL|Customers|City|NULL|clerk|SELECT|NULL",
                    "Q|NULL|Customers|ID|admin|clerk|REFERENCES|YES",
                    "Q|NULL|Customers|Name|admin|clerk|SELECT|NO",
                    "Q|NULL|Customers|Name|admin|clerk|UPDATE|YES"}));
    EXPECT_EQ(Read(privileges("Customers", "%i%"), {4, 7}), (Rows{"City|SELECT", "ID|REFERENCES"}));
    // A name without wildcards is handed to the data module; a pattern is not.
    EXPECT_EQ(Read(privileges("Customers", "Name"), {4, 7}), (Rows{"Name|SELECT", "Name|UPDATE"}));
    std::string log = ReadFile("testdm.log");
    EXPECT_NE(log.find("DrmGetTableColumnPrivilegeInfo Customers -\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DrmGetTableColumnPrivilegeInfo Customers Name\n"), std::string::npos)
        << log;
    // An empty table name, or one the source does not have: empty, no error.
    EXPECT_EQ(Read(privileges("", nullptr)), Rows{});
    EXPECT_EQ(Read(privileges("Nowhere", nullptr)), Rows{});
}

TEST_F(E2eTestDmCatalog, Procedures)
{
    Connect(Info(kProcedures, 1) + Info(kFoldUpper, 1) +
            "procedure getOrders\nprocedure AddCustomer\nprocedure Archive closed\n");
    // Names folded to upper case, sorted; counts and remarks unknown.
    EXPECT_EQ(
        Read(SQLProcedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0)),
        (Rows{"Q|NULL|ADDCUSTOMER|NULL|NULL|NULL|NULL|0", "Q|NULL|ARCHIVE|NULL|NULL|NULL|NULL|0",
              "Q|NULL|GETORDERS|NULL|NULL|NULL|NULL|0"}));
    EXPECT_EQ(Read(SQLProcedures(stmt, nullptr, 0, nullptr, 0, Text("get%"), SQL_NTS), {3}),
              (Rows{"GETORDERS"}));
    EXPECT_EQ(Read(SQLProcedures(stmt, Text(""), 0, nullptr, 0, nullptr, 0)), Rows{});
    EXPECT_EQ(SQLProcedures(stmt, nullptr, 0, Text("dbo"), SQL_NTS, nullptr, 0), SQL_ERROR);
    ExpectRefused("Owner names are not supported.");
}

TEST_F(E2eTestDmCatalog, ProcedureColumns)
{
    // Names kept as the data module gives them.
    Connect(Info(kProcedures, 1) + Info(kFoldUpper, 0) +
            "procedure getOrders\nprocedure AddCustomer\n"
            "procedure Archive closed\n"
            "proccolumn getOrders Status 2 4 4 0\n"
            "proccolumn getOrders Result 1 4 4 4\n"
            "proccolumn getOrders ID 0 4 4 4\n"
            "proccolumn AddCustomer Name 2 4 4 0\n"
            "proccolumn AddCustomer NewID 3 4 4 4\n"
            "proccolumn AddCustomer Both 4 4 4 0\n"
            "proccolumn AddCustomer Odd 9 4 4 0\n"
            "proccolumn Archive Day 2 4 4 0\n");
    // Procedures by name, each one's columns in catalog order, COLUMN_TYPE by
    // kind; the running number is not a result column; a procedure that
    // cannot be opened is left out.
    EXPECT_EQ(Read(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
                   {3, 4, 5, 12}),
              (Rows{"AddCustomer|Name|1|1", "AddCustomer|NewID|4|0", "AddCustomer|Both|2|1",
                    "AddCustomer|Odd|0|1", "getOrders|Status|1|1", "getOrders|Result|5|0",
                    "getOrders|ID|3|0"}));
    ASSERT_EQ(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, Text("getOrders"), SQL_NTS,
                                  Text("Status"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Columns(), 13);
    EXPECT_EQ(Read(SQL_SUCCESS), (Rows{"Q|NULL|getOrders|Status|1|4|LONGINT|10|4|0|10|1|NULL"}));
    EXPECT_EQ(Read(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, Text("N%"),
                                       SQL_NTS),
                   {4}),
              (Rows{"Name", "NewID"}));
}

// Procedure calls run through SQLExecDirect: inputs from parameters and
// literals, outputs and the return value written back into the
// application's output parameters.
TEST_F(E2eTestDmCatalog, ProcedureCalls)
{
    Connect(Info(kProcedures, 1) + "procedure Twice\nprocedure AddUp\nprocedure Greet\n"
                                   "procedure Rows\n"
                                   "proccolumn Twice X 2 4 4 0\n"
                                   "proccolumn Twice Y 3 4 4 0\n"
                                   "proccolumn AddUp R 1 4 4 0\n"
                                   "proccolumn AddUp A 2 4 4 0\n"
                                   "proccolumn AddUp B 2 4 4 0\n"
                                   "proccolumn Greet Name 2 104 20 0\n"
                                   "proccolumn Greet Text 3 104 20 0\n"
                                   "proccolumn Rows ID 0 4 4 0\n");
    SQLINTEGER x = 21, y = 0, r = 0;
    SQLLEN xInd = 0, yInd = 0, rInd = 0;
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &x, 0, &xInd),
        SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &y, 0, &yInd),
        SQL_SUCCESS);
    // The output (position 2) is twice the sum of the inputs.
    ASSERT_EQ(SQLExecDirect(stmt, Text("{call Twice(?, ?)}"), SQL_NTS), SQL_SUCCESS) << Diag();
    EXPECT_EQ(y, 42);
    EXPECT_EQ(yInd, 4);
    EXPECT_NE(ReadFile("testdm.log").find("DrmExecProcedure Twice 1=21\n"), std::string::npos);
    // A parameter bound for the wrong direction is refused.
    ASSERT_EQ(
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &y, 0, &yInd),
        SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, Text("{call Twice(?, ?)}"), SQL_NTS), SQL_ERROR);
    std::string refused = Diag();
    EXPECT_EQ(refused.substr(refused.rfind(']') + 1),
              "Parameter Input/Output type does not match stored procedure definition.");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);

    // The return value into parameter 1; a literal argument.
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &r, 0, &rInd),
        SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &x, 0, &xInd),
        SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, Text("{? = call AddUp(?, 5)}"), SQL_NTS), SQL_SUCCESS) << Diag();
    EXPECT_EQ(r, 27); // 21 + 5, plus one for the return value
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);

    // Text out: cut to the buffer with 01004.
    char name[] = "Alexandra";
    char text[5] = {};
    SQLLEN nameInd = SQL_NTS, textInd = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, 0,
                               &nameInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text,
                               sizeof text, &textInd),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, Text("{call Greet(?, ?)}"), SQL_NTS), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Diag().substr(0, 5), "01004");
    EXPECT_STREQ(text, "Alex");
    EXPECT_EQ(textInd, 9);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);

    // A procedure with result columns runs as a query over its rows (it
    // has none here).
    ASSERT_EQ(SQLExecDirect(stmt, Text("{call Rows}"), SQL_NTS), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Columns(), 1);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA_FOUND);
}
