// INSERT, UPDATE and DELETE name a table: a view there is refused as a
// command the statement cannot have ("37000 Unsupported SQL command in
// statement."), whether the view files keep the view or the data source
// does (the test data module with the stored-view capability). A name that
// is neither a table nor a view keeps the open's own messages.
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>

namespace {

class E2eViewChange : public E2eTestDm {
protected:
    // "OK", or the SQLSTATE and the text (after the last ']') of every
    // diagnostic record of the failure, in the order they are read.
    Lines Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        Lines out;
        if (SQL_SUCCEEDED(rc))
            out.push_back("OK");
        else
            for (const E2eDiagRecord &r : E2eDiagRecords(h->env, h->dbc, stmt))
                out.push_back(r.state + " " + r.text.substr(r.text.rfind(']') + 1));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

} // namespace

TEST_F(E2eViewChange, ChangesThroughAViewAreRefused)
{
    const Lines refused = {"37000 Unsupported SQL command in statement."};
    const char *changes[] = {
        "INSERT INTO Cheap (ID, Name) VALUES (900, 'x')",
        "INSERT INTO Cheap SELECT ID, Name FROM Products WHERE ID = 1",
        "UPDATE Cheap SET Name = 'x' WHERE ID = 1",
        "UPDATE Cheap SET Name = 'x'",
        "DELETE FROM Cheap WHERE ID = 1",
        "DELETE FROM Cheap",
    };
    for (bool sourceViews : {true, false}) {
        SCOPED_TRACE(sourceViews ? "views kept by the data source" : "view files");
        ConnectWith(sourceViews ? "info 127 1\n" : "");
        ASSERT_EQ(Run("CREATE VIEW Cheap AS SELECT ID, Name FROM Products WHERE Price < 10"),
                  Lines{"OK"});
        const Lines before = Query("SELECT ID, Name FROM Products ORDER BY ID");
        ASSERT_FALSE(before.empty());
        for (const char *sql : changes) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(Run(sql), refused);
        }
        // Nothing changed, and the view still reads as before.
        EXPECT_EQ(Query("SELECT ID, Name FROM Products ORDER BY ID"), before);
        EXPECT_EQ(Query("SELECT COUNT(*) FROM Cheap"),
                  Query("SELECT COUNT(*) FROM Products WHERE Price < 10"));
        // A name that is neither a table nor a view: the open's messages.
        Lines missing = Run("DELETE FROM NOSUCHTHING");
        std::sort(missing.begin(), missing.end());
        EXPECT_EQ(missing, (Lines{"S0002 No such table or object.",
                                  "S1000 Unable to open table: NOSUCHTHING."}));
        EXPECT_EQ(Run("DROP VIEW Cheap"), Lines{"OK"});
    }
}
