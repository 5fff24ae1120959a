// What SQLGetInfo says of LIKE's escape clause and of concatenation with a
// NULL holds for the statements that use them, through the unixODBC Driver
// Manager against qxserver: a pattern given as a parameter with
// {escape '\'} or SQL's ESCAPE '\', the vendor-bracket form, another
// escape character, and {fn CONCAT} of a NULL column.
#include "tests/e2e_fixture.h"

#include <string>
#include <vector>

namespace {

class E2eLikeConcat : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_STMT_FIXTURE;
        E2eFixture::SetUp();
        ConnectDemo();
        for (const char *sql : {"INSERT INTO Emp (ID, Name) VALUES (3, 'A_n')",
                                "INSERT INTO Emp (ID, Name) VALUES (4, 'Axn')",
                                "INSERT INTO Emp (ID, Name) VALUES (5, 'A\\n')",
                                "INSERT INTO Emp (ID, Name) VALUES (6, NULL)"}) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) << sql << Diag();
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
    // The rows of sql with one text parameter.
    std::vector<std::string> QueryWith(const std::string &sql, const char *text)
    {
        SQLLEN ind = SQL_NTS;
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0,
                                   const_cast<char *>(text), 0, &ind),
                  SQL_SUCCESS);
        std::vector<std::string> rows = Query(sql);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        return rows;
    }
    std::string TextInfo(SQLUSMALLINT type)
    {
        char buffer[16] = {};
        EXPECT_EQ(SQLGetInfo(h->dbc, type, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
        return buffer;
    }
};

using Rows = std::vector<std::string>;

TEST_F(E2eLikeConcat, EscapeClauseIsTakenAsPromised)
{
    EXPECT_EQ(TextInfo(SQL_LIKE_ESCAPE_CLAUSE), "Y");
    struct Case {
        const char *sql;
        const char *param; // null: no parameter
        Rows rows;
    } cases[] = {
        {"SELECT ID FROM Emp WHERE Name LIKE 'A\\_n' {escape '\\'} ORDER BY 1", nullptr, {"3"}},
        {"SELECT ID FROM Emp WHERE Name LIKE ? {escape '\\'} ORDER BY 1", "A\\_n", {"3"}},
        {"SELECT ID FROM Emp WHERE Name NOT LIKE ? {escape '\\'} ORDER BY 1",
         "A\\_%",
         {"1", "2", "4", "5"}},
        {"SELECT ID FROM Emp WHERE Name LIKE ? {escape '\\'} ORDER BY 1",
         "A_n",
         {"1", "3", "4", "5"}},
        {"SELECT ID FROM Emp WHERE Name LIKE ? --(*vendor(Microsoft),product(ODBC) escape "
         "'\\'*)-- ORDER BY 1",
         "A\\\\n",
         {"5"}},
        {"SELECT ID FROM Emp WHERE Name LIKE 'A$_n' {escape '$'} ORDER BY 1", nullptr, {"3"}},
        {"SELECT ID FROM Emp WHERE Name LIKE ? ESCAPE '\\' ORDER BY 1", "A\\\\%", {"5"}},
        {"SELECT ID FROM Emp WHERE Name LIKE 'A\\n' {escape '$'} ORDER BY 1", nullptr, {"5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.param != nullptr ? QueryWith(c.sql, c.param) : Query(c.sql), c.rows);
    }
    // A parameter's pattern cannot be rewritten for another escape character.
    Rows refused = QueryWith("SELECT ID FROM Emp WHERE Name LIKE ? {escape '$'}", "A$_n");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 11), "ERROR 37000");
}

TEST_F(E2eLikeConcat, ConcatenationWithNullIsAsAnswered)
{
    SQLUSMALLINT behavior = 99;
    ASSERT_EQ(SQLGetInfo(h->dbc, SQL_CONCAT_NULL_BEHAVIOR, &behavior, sizeof behavior, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(behavior, SQL_CB_NULL);
    EXPECT_EQ(Query("SELECT {fn CONCAT(Name, 'x')}, {fn CONCAT('x', Name)} FROM Emp WHERE ID = 6"),
              (Rows{"NULL|NULL"}));
    EXPECT_EQ(Query("SELECT {fn CONCAT(Name, 'x')} FROM Emp WHERE ID = 1"), (Rows{"Annx"}));
    // A NULL column in the WHERE clause: the concatenation is NULL, so
    // neither the comparison nor its negation holds.
    EXPECT_EQ(Query("SELECT ID FROM Emp WHERE {fn CONCAT(Name, 'x')} = 'x' OR "
                    "NOT {fn CONCAT(Name, 'x')} = 'x' ORDER BY 1"),
              (Rows{"1", "2", "3", "4", "5"}));
}

} // namespace
