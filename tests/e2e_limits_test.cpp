// Statements past one of the driver's size limits, through the unixODBC
// Driver Manager against qxserver: each is refused with a message that
// names the limit (never as a plain syntax error), and a statement just
// inside the limit runs.
#include "tests/e2e_fixture.h"

#include <string>

namespace {

std::string Repeat(const std::string &piece, int count, const std::string &between = "")
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? between : "") + piece;
    return out;
}

// SELECT ID FROM Customers WHERE ID = 1 with the condition inside count
// pairs of parentheses.
std::string Parenthesised(int count)
{
    return "SELECT ID FROM Customers WHERE " + Repeat("(", count) + "ID = 1" + Repeat(")", count);
}

// count conditions joined by OR: a left-deep chain one level per OR.
std::string OrChain(int count)
{
    return "SELECT ID FROM Customers WHERE " + Repeat("ID = 1", count, " OR ");
}

std::string NestedFunctions(int count)
{
    return "SELECT " + Repeat("{fn UCASE(", count) + "Name" + Repeat(")}", count) +
           " FROM Customers WHERE ID = 1";
}

std::string NestedSubqueries(int count)
{
    return "SELECT ID FROM Customers WHERE " +
           Repeat("ID IN (SELECT ID FROM Customers WHERE ", count) + "ID = 1" + Repeat(")", count);
}

class E2eLimits : public E2eConnected {
protected:
    // "OK", or the first diagnostic record of the failure.
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        std::string outcome = SQL_SUCCEEDED(rc) ? "OK" : Diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return outcome;
    }
};

TEST_F(E2eLimits, NestingPastTheParsersLimitsNamesTheLimit)
{
    const std::string stack = "S1000 [Zorvi][Zorvi ODBC Driver]Maximum filter or expression depth "
                              "reached: the statement nests parentheses, functions or subqueries "
                              "deeper than the parser's stack of 1000 entries holds.";
    const std::string tree = "S1000 [Zorvi][Zorvi ODBC Driver]Maximum filter or expression depth "
                             "reached: the statement's expressions and conditions nest more than "
                             "4000 levels deep.";
    struct Case {
        const char *what;
        std::string inside, beyond, refusal;
    };
    const Case cases[] = {
        {"parentheses", Parenthesised(300), Parenthesised(2000), stack},
        {"functions", NestedFunctions(100), NestedFunctions(600), stack},
        {"subqueries", NestedSubqueries(10), NestedSubqueries(300), stack},
        {"a chain of OR", OrChain(3000), OrChain(5000), tree},
        {"a chain of +", "SELECT " + Repeat("ID", 3000, "+") + " FROM Customers WHERE ID = 1",
         "SELECT " + Repeat("ID", 5000, "+") + " FROM Customers WHERE ID = 1", tree},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.inside), "OK");
        EXPECT_EQ(Run(c.beyond), c.refusal);
    }
    // A statement of 20,000 parameters nests past the tree's depth, and so
    // is refused at SQLPrepare already.
    std::string many = "SELECT ID FROM Customers WHERE " + Repeat("ID = ?", 20000, " OR ");
    EXPECT_EQ(SQLPrepare(stmt, Text(many.c_str()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(Diag(), tree);
}

// The limits that have their own messages keep them: the number of result
// columns (naming the maximum) and of values in one IN list.
TEST_F(E2eLimits, ColumnsAndInListsKeepTheirMessages)
{
    EXPECT_EQ(Run("SELECT " + Repeat("ID", 300, ", ") + " FROM Customers"),
              "37000 [Zorvi][Zorvi ODBC Driver]Maximum number of 256 result columns exceeded.");
    EXPECT_EQ(Run("SELECT ID FROM Customers WHERE ID IN (" + Repeat("1", 301, ", ") + ")"),
              "37000 [Zorvi][Zorvi ODBC Driver]Maximum number of values exceeded.");
    EXPECT_EQ(Run("SELECT ID FROM Customers WHERE ID IN (" + Repeat("1", 300, ", ") + ")"), "OK");
}

} // namespace
