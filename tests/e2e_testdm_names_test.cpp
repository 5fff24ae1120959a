// Names that differ only in letter case, from a data source whose table and
// column names are case-sensitive: the test data module
// (tests/support/testdm/testdm_names.h) serves the demo database's Products
// as a table CUSTOMERS beside Customers, and a column NAME beside Name in
// each. Queries, the catalog functions and SQLGetInfo's identifier case
// tell them apart.
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>

namespace {

// Items of the data module's session information: table, column and
// qualifier names are case-sensitive.
constexpr int kTableCase = 105, kColumnCase = 106, kQualifierCase = 107;

std::string Info(int item) { return "info " + std::to_string(item) + " 1\n"; }

// Customers' City is also its NAME; CUSTOMERS is Products, its Category
// named NAME.
const std::string kNames = Info(kTableCase) + Info(kColumnCase) +
                           "table CUSTOMERS Products\n"
                           "column Customers 3 NAME\n"
                           "column CUSTOMERS 3 NAME\n";

class E2eTestDmNames : public E2eTestDm {
protected:
    // The first value of each row of a catalog call, or of the value at
    // `column`; the call must succeed.
    Lines Names(SQLRETURN rc, SQLUSMALLINT column)
    {
        EXPECT_EQ(rc, SQL_SUCCESS) << Diag();
        Lines out;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            char value[256] = {};
            SQLLEN length = 0;
            EXPECT_EQ(SQLGetData(stmt, column, SQL_C_CHAR, value, sizeof value, &length),
                      SQL_SUCCESS);
            out.push_back(length == SQL_NULL_DATA ? "NULL" : value);
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        return out;
    }
    SQLRETURN Tables(const char *name)
    {
        return SQLTables(stmt, nullptr, 0, nullptr, 0, Text(name), SQL_NTS, nullptr, 0);
    }
    SQLRETURN Columns(const char *table, const char *column)
    {
        return SQLColumns(stmt, nullptr, 0, nullptr, 0, Text(table), SQL_NTS, Text(column),
                          SQL_NTS);
    }
};

} // namespace

TEST_F(E2eTestDmNames, QueriesTellNamesApartByCase)
{
    const struct {
        const char *sql, *same; // a query on the names, the same on the server's
    } cases[] = {
        {"SELECT COUNT(*) FROM Customers", "SELECT COUNT(*) FROM Customers"},
        {"SELECT COUNT(*) FROM CUSTOMERS", "SELECT COUNT(*) FROM Products"},
        {"SELECT ID, Name, NAME FROM Customers WHERE ID < 4 ORDER BY NAME",
         "SELECT ID, Name, City FROM Customers WHERE ID < 4 ORDER BY City"},
        {"SELECT NAME, COUNT(*) FROM CUSTOMERS GROUP BY NAME ORDER BY 1",
         "SELECT Category, COUNT(*) FROM Products GROUP BY Category ORDER BY 1"},
        // Both tables, named apart by correlation names.
        {"SELECT c.Name, p.Name, p.NAME FROM Customers c, CUSTOMERS p WHERE c.ID = p.ID AND "
         "p.NAME = 'Dairy' ORDER BY 1",
         "SELECT c.Name, p.Name, p.Category FROM Customers c, Products p WHERE c.ID = p.ID "
         "AND p.Category = 'Dairy' ORDER BY 1"},
        {"SELECT c.NAME FROM Customers c WHERE c.NAME IN (SELECT NAME FROM Customers WHERE "
         "ID = 2) ORDER BY c.ID",
         "SELECT City FROM Customers WHERE City IN (SELECT City FROM Customers WHERE ID = 2) "
         "ORDER BY ID"},
    };
    Lines same;
    ConnectWith("");
    for (const auto &c : cases) {
        same.push_back(::testing::PrintToString(Query(c.same)));
        ASSERT_EQ(same.back().find("ERROR"), std::string::npos) << c.same << same.back();
    }
    ConnectWith(kNames);
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(::testing::PrintToString(Query(cases[k].sql)), same[k]) << cases[k].sql;
    // A name in another case names no column.
    EXPECT_EQ(Query("SELECT name FROM Customers"),
              Lines{"ERROR S0022 [Zorvi][Zorvi ODBC Driver]Invalid column name: 'name'."});
    // The checks of a statement's table references compare names without
    // regard to case: the two tables need correlation names.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers, CUSTOMERS"),
              Lines{"ERROR 37000 [Zorvi][Zorvi ODBC Driver]Table reference [CUSTOMERS] must be "
                    "unique."});
}

TEST_F(E2eTestDmNames, TheCatalogListsEachName)
{
    ConnectWith(kNames);
    // SQLTables: both tables; a name matches its own case alone.
    Lines all = Names(Tables("%"), 3);
    EXPECT_NE(std::find(all.begin(), all.end(), "Customers"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "CUSTOMERS"), all.end());
    EXPECT_EQ(Names(Tables("CUSTOMERS"), 3), Lines{"CUSTOMERS"});
    EXPECT_EQ(Names(Tables("Customers"), 3), Lines{"Customers"});
    EXPECT_EQ(Names(Tables("customers"), 3), Lines{});
    // SQLColumns: each table's columns, NAME beside Name.
    EXPECT_EQ(Names(Columns("CUSTOMERS", "%"), 4),
              (Lines{"ID", "Name", "NAME", "Price", "Stock", "Description"}));
    EXPECT_EQ(Names(Columns("Customers", "NAME"), 4), Lines{"NAME"});
    EXPECT_EQ(Names(Columns("Customers", "NA%"), 4), Lines{"NAME"});
}

// SQL_IDENTIFIER_CASE (and SQL_QUOTED_IDENTIFIER_CASE): sensitive when the
// data source says that any of table, column and qualifier names are;
// mixed, as the server says, when none is.
TEST_F(E2eTestDmNames, IdentifierCaseFollowsTheDataSource)
{
    const struct {
        std::string setup;
        SQLUSMALLINT answer;
    } cases[] = {
        {"", SQL_IC_MIXED},
        {Info(kTableCase), SQL_IC_SENSITIVE},
        {Info(kColumnCase), SQL_IC_SENSITIVE},
        {Info(kQualifierCase), SQL_IC_SENSITIVE},
        {kNames, SQL_IC_SENSITIVE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setup);
        ConnectWith(c.setup);
        for (SQLUSMALLINT item : {SQL_IDENTIFIER_CASE, SQL_QUOTED_IDENTIFIER_CASE}) {
            SQLUSMALLINT answer = 0;
            SQLSMALLINT length = 0;
            EXPECT_EQ(SQLGetInfo(h->dbc, item, &answer, sizeof answer, &length), SQL_SUCCESS);
            EXPECT_EQ(answer, c.answer) << item;
        }
    }
}
