// Views kept by the data source: with the stored-view capability the test
// data module (tests/support/testdm) keeps the views; CREATE VIEW, DROP VIEW,
// the definitions statements merge and the catalog rows all come from it,
// and the driver's view files are never made. Without the capability the
// view files keep them as before and the data module sees no view call.
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class E2eTestDmViews : public E2eTestDm {
protected:
    // Connects with the data module keeping views (or not), and more lines.
    void Connect(bool sourceViews, const std::string &more = "")
    {
        ConnectWith((sourceViews ? "info 127 1\n" : "") + more);
    }

    bool ViewFilesExist() const { return fs::exists(tempDir / "drive" / "zorview.def"); }

    // The view calls the data module took since the last look.
    Lines Calls()
    {
        return TakeCalls([](const std::string &l) { return l.find("View ") != std::string::npos; });
    }

    // "OK", or the SQLSTATE, native code and text of the first diagnostic.
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        std::string out = "OK";
        if (!SQL_SUCCEEDED(rc)) {
            SQLCHAR state[6] = {};
            SQLCHAR message[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLError(h->env, h->dbc, stmt, state, &native, message, sizeof message, &length);
            std::string text = reinterpret_cast<char *>(message);
            out = std::string(reinterpret_cast<char *>(state)) + " " + std::to_string(native) +
                  " " + text.substr(text.rfind(']') + 1);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }

    // Every diagnostic record of the last failure: SQLSTATE, native code
    // and text (after the last ']').
    Lines Records()
    {
        Lines out;
        SQLCHAR state[6], message[1024];
        SQLINTEGER native;
        SQLSMALLINT length;
        while (SQL_SUCCEEDED(
            SQLError(h->env, h->dbc, stmt, state, &native, message, sizeof message, &length))) {
            std::string text = reinterpret_cast<char *>(message);
            out.push_back(std::string(reinterpret_cast<char *>(state)) + " " +
                          std::to_string(native) + " " + text.substr(text.rfind(']') + 1));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Columns 3 and 4 (SQLTables: name and type) or 3, 4, 5 and 7
    // (SQLColumns: table, column, SQL type, precision) of a catalog result.
    Lines CatalogRows(bool columns)
    {
        Lines rows;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            std::string row;
            for (SQLUSMALLINT k : columns ? std::vector<SQLUSMALLINT>{3, 4, 5, 7}
                                          : std::vector<SQLUSMALLINT>{3, 4}) {
                char buf[256] = {};
                SQLLEN length = 0;
                SQLGetData(stmt, k, SQL_C_CHAR, buf, sizeof buf, &length);
                row +=
                    (row.empty() ? "" : "|") + std::string(length == SQL_NULL_DATA ? "NULL" : buf);
            }
            rows.push_back(row);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rows;
    }
};

} // namespace

TEST_F(E2eTestDmViews, TheDataSourceKeepsTheViewsStatementsUse)
{
    Connect(true);
    ASSERT_EQ(Run("CREATE VIEW Near AS SELECT ID, City FROM Customers WHERE ID < 4"), "OK");
    Lines calls = Calls();
    ASSERT_FALSE(calls.empty());
    // Two column records and the regenerated query.
    EXPECT_EQ(calls.back().rfind("DrmCreateView Near columns=2 text=SELECT ", 0), 0u)
        << calls.back();
    EXPECT_NE(calls.back().find("Customers"), std::string::npos) << calls.back();
    EXPECT_FALSE(ViewFilesExist());

    // The view's definition, asked of the data module, is merged into the
    // statement: the same rows as its query.
    const Lines direct = Query("SELECT ID, City FROM Customers WHERE ID < 4 ORDER BY ID");
    ASSERT_EQ(direct.size(), 3u);
    EXPECT_EQ(Query("SELECT * FROM Near ORDER BY ID"), direct);
    EXPECT_EQ(Query("SELECT n.City FROM Near n WHERE n.ID = 2"),
              Query("SELECT City FROM Customers WHERE ID = 2"));
    EXPECT_NE(Calls(), Lines{}); // the definitions came from the data module

    // A view over the view, merged whole.
    ASSERT_EQ(Run("CREATE VIEW Nearer (Who) AS SELECT City FROM Near WHERE ID > 1"), "OK");
    EXPECT_EQ(Query("SELECT Who FROM Nearer ORDER BY Who"),
              Query("SELECT City FROM Customers WHERE ID > 1 AND ID < 4 ORDER BY City"));

    // Another connection of the process sees them; DROP VIEW goes to the
    // data module, and the name is no table afterwards.
    Connect(true);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Nearer"), Lines{"2"});
    Calls();
    ASSERT_EQ(Run("DROP VIEW Nearer"), "OK");
    EXPECT_EQ(Calls().back(), "DrmDeleteView Nearer");
    EXPECT_EQ(Run("SELECT * FROM Nearer").rfind("S1000", 0), 0u);
    ASSERT_EQ(Run("DROP VIEW Near"), "OK");
    EXPECT_FALSE(ViewFilesExist());
}

TEST_F(E2eTestDmViews, RefusalsOfTheDataSource)
{
    Connect(true);
    ASSERT_EQ(Run("CREATE VIEW Dup AS SELECT ID FROM Products"), "OK");
    // A name the data module already keeps: its code's message (native
    // code -1303), and the statement's own.
    SQLExecDirect(stmt, Text("CREATE VIEW dup AS SELECT ID FROM Orders"), SQL_NTS);
    EXPECT_EQ(Records(),
              (Lines{"S0001 -1303 Table already exists.", "S1000 0 Unable to create table dup."}));
    SQLFreeStmt(stmt, SQL_CLOSE);

    // A column list shorter than the query: nothing reaches the data module.
    Calls();
    EXPECT_EQ(Run("CREATE VIEW Two (A) AS SELECT ID, Name FROM Products"),
              "S1000 0 'Invalid view column list.");
    for (const std::string &call : Calls())
        EXPECT_EQ(call.rfind("DrmCreateView", 0), std::string::npos) << call;

    // DROP VIEW of a name the data module does not keep is refused when it
    // is prepared, after the data module was asked.
    EXPECT_EQ(Run("DROP VIEW Nothing"), "S0002 0 Invalid view or table name.");
    EXPECT_EQ(Calls(), Lines{"DrmOpenView Nothing"});

    // The data module refuses a drop: its code.
    Connect(true, "refuse DrmDeleteView -1001\n");
    EXPECT_EQ(Run("DROP VIEW Dup"), "S1000 -1001 API not supported");
    // It wants a password for a name: the name's password message; any
    // other refusal only means the name is no view of its.
    Connect(true, "refuse DrmOpenView -1905\n");
    EXPECT_EQ(Run("SELECT * FROM Dup"), "S1000 -1905 Missing or invalid password, table: Dup.");
    Connect(true, "refuse DrmOpenView -1001\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Products"), Lines{"60"});
    Connect(true);
    EXPECT_EQ(Run("DROP VIEW Dup"), "OK");
    EXPECT_EQ(Run("SELECT * FROM Dup").rfind("S1000", 0), 0u);
}

TEST_F(E2eTestDmViews, CatalogsListTheDataSourcesViews)
{
    Connect(true);
    ASSERT_EQ(Run("CREATE VIEW Cheap (Item, Cost) AS SELECT Name, Price FROM Products "
                  "WHERE Price < 10"),
              "OK");
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    Lines tables = CatalogRows(false);
    EXPECT_EQ(tables, (Lines{"Customers|TABLE", "OrderLines|TABLE", "Orders|TABLE",
                             "Products|TABLE", "Cheap|VIEW"}));
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, Text("'VIEW'"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(CatalogRows(false), Lines{"Cheap|VIEW"});

    // The view's columns from its definition, as its query describes them.
    ASSERT_EQ(
        SQLColumns(stmt, nullptr, 0, nullptr, 0, Text("Products"), SQL_NTS, Text("Price"), SQL_NTS),
        SQL_SUCCESS);
    Lines price = CatalogRows(true);
    ASSERT_EQ(price.size(), 1u);
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, Text("Cheap"), SQL_NTS, Text("%"), SQL_NTS),
              SQL_SUCCESS);
    Lines columns = CatalogRows(true);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].rfind("Cheap|ITEM|", 0), 0u) << columns[0];
    // The cost column has the base column's type and precision.
    EXPECT_EQ(columns[1], "Cheap|COST|" + price[0].substr(price[0].find('|', 9) + 1))
        << columns[1] << " vs " << price[0];
    ASSERT_EQ(Run("DROP VIEW Cheap"), "OK");
}

TEST_F(E2eTestDmViews, WithoutTheCapabilityTheViewFilesKeepThem)
{
    Connect(false);
    ASSERT_EQ(Run("CREATE VIEW Filed AS SELECT ID FROM Products WHERE ID < 3"), "OK");
    EXPECT_TRUE(ViewFilesExist());
    EXPECT_EQ(Query("SELECT * FROM Filed ORDER BY ID"), (Lines{"1", "2"}));
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, Text("Filed"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_EQ(CatalogRows(false), Lines{"Filed|VIEW"});
    ASSERT_EQ(Run("DROP VIEW Filed"), "OK");
    EXPECT_EQ(Calls(), Lines{}); // no view call reached the data module
}
