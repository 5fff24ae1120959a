// SQLGetInfo through the unixODBC Driver Manager against qxserver: the DBMS
// version stays what it was at connect while the connection reads tables
// and catalogs, and the answers that promise a feature (outer joins,
// subqueries, conversions, pattern escapes, reading columns in any order)
// hold for the statements that use it.
#include "tests/e2e_fixture.h"

#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class E2eInfo : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_STMT_FIXTURE;
        E2eFixture::SetUp();
        ConnectDemo();
    }
    std::string TextInfo(SQLUSMALLINT type)
    {
        char buffer[256] = {};
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetInfo(h->dbc, type, buffer, sizeof buffer, &length), SQL_SUCCESS) << type;
        return buffer;
    }
    // Runs a statement without a result.
    void Exec(const std::string &sql)
    {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS)))
            << sql << ": " << Diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    SQLUINTEGER NumberInfo(SQLUSMALLINT type)
    {
        SQLUINTEGER value = 0; // 16-bit answers fill the low half
        EXPECT_EQ(SQLGetInfo(h->dbc, type, &value, sizeof value, nullptr), SQL_SUCCESS) << type;
        return value;
    }
};

// The data module answers its own version text before a database is open
// and the server's version after; the connection keeps what it read at
// connect.
TEST_F(E2eInfo, DbmsVersionStaysWhileConnected)
{
    const std::string atConnect = TextInfo(SQL_DBMS_VER);
    EXPECT_EQ(atConnect, "06.7.1000 QX Server 1.5.X or > 6.0.4");
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, Text("Emp"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS)
        << Diag();
    ReadRows();
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(TextInfo(SQL_DBMS_VER), atConnect);
    EXPECT_EQ(Query("SELECT Name FROM Emp WHERE ID = 1"), (std::vector<std::string>{"Ann"}));
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    ReadRows();
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(TextInfo(SQL_DBMS_VER), atConnect);
    EXPECT_EQ(TextInfo(SQL_DBMS_NAME), "QX Server");
}

// Each answer that promises something, with a statement that relies on it.
TEST_F(E2eInfo, PromisedFeaturesWork)
{
    Exec("INSERT INTO Emp (ID, Name) VALUES (3, NULL)");
    struct Case {
        SQLUSMALLINT type;
        SQLUINTEGER bits; // for text answers: 1 when "Y" is promised
        const char *sql;
        std::vector<std::string> rows;
    } cases[] = {
        {SQL_OUTER_JOINS,
         1,
         "SELECT e.ID, d.Name FROM {oj Emp e LEFT OUTER JOIN Dept d ON e.Dept = d.ID} ORDER BY 1",
         {"1|Sales", "2|Lab", "3|NULL"}},
        {SQL_EXPRESSIONS_IN_ORDERBY,
         1,
         "SELECT Name FROM Emp WHERE ID < 3 ORDER BY Salary * -1",
         {"Ann", "Bo"}},
        {SQL_COLUMN_ALIAS, 1, "SELECT Name AS Who FROM Emp WHERE ID = 2", {"Bo"}},
        {SQL_CORRELATION_NAME, SQL_CN_ANY, "SELECT x.Name FROM Emp x WHERE x.ID = 1", {"Ann"}},
        // NULL sorts first going up.
        {SQL_NULL_COLLATION, SQL_NC_LOW, "SELECT ID FROM Emp ORDER BY Name", {"3", "1", "2"}},
        {SQL_SUBQUERIES,
         SQL_SQ_CORRELATED_SUBQUERIES | SQL_SQ_EXISTS,
         "SELECT ID FROM Emp e WHERE EXISTS (SELECT * FROM Dept d WHERE d.ID = e.Dept) ORDER BY 1",
         {"1", "2"}},
        {SQL_SUBQUERIES,
         SQL_SQ_QUANTIFIED | SQL_SQ_IN,
         "SELECT ID FROM Emp WHERE Dept = ANY (SELECT ID FROM Dept) AND ID IN (SELECT ID FROM "
         "Dept) ORDER BY 1",
         {"1", "2"}},
        {SQL_UNION,
         SQL_U_UNION | SQL_U_UNION_ALL,
         "SELECT Name FROM Dept UNION ALL SELECT Name FROM Dept UNION SELECT Name FROM Emp WHERE "
         "ID = 1",
         {"Ann", "Lab", "Sales"}},
        {SQL_CONVERT_FUNCTIONS,
         SQL_FN_CVT_CONVERT,
         "SELECT {fn CONVERT(ID, SQL_CHAR)} FROM Emp WHERE ID = 2",
         {"2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        char buffer[16] = {};
        SQLUINTEGER number = 0;
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLGetInfo(h->dbc, c.type, buffer, sizeof buffer, &length), SQL_SUCCESS);
        if (length == 2 || length == 4)
            std::memcpy(&number, buffer, static_cast<size_t>(length));
        else
            number = std::string(buffer) == "Y" ? 1 : 0;
        EXPECT_EQ(number & c.bits, c.bits);
        EXPECT_EQ(Query(c.sql), c.rows);
    }
    // The search pattern escape makes "_" stand for itself.
    EXPECT_EQ(TextInfo(SQL_SEARCH_PATTERN_ESCAPE), "\\");
    for (auto [pattern, rows] : {std::pair<const char *, size_t>{"N_me", 1}, {"N\\_me", 0}}) {
        ASSERT_EQ(
            SQLColumns(stmt, nullptr, 0, nullptr, 0, Text("Emp"), SQL_NTS, Text(pattern), SQL_NTS),
            SQL_SUCCESS);
        EXPECT_EQ(ReadRows().size(), rows) << pattern;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Any column in any order with SQLGetData.
    EXPECT_EQ(NumberInfo(SQL_GETDATA_EXTENSIONS), SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, Text("SELECT ID, Name, Dept FROM Emp WHERE ID = 2"), SQL_NTS)));
    SQLINTEGER id = 0, dept = 0;
    char name[16] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_SLONG, &dept, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_EQ(id * 100 + dept, 202);
    EXPECT_STREQ(name, "Bo");
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    // A text literal of SQL_MAX_CHAR_LITERAL_LEN bytes, and a cursor name of
    // SQL_MAX_CURSOR_NAME_LEN characters.
    const std::string literal(NumberInfo(SQL_MAX_CHAR_LITERAL_LEN), 'q');
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        stmt, Text(("SELECT '" + literal + "' FROM Emp WHERE ID = 1").c_str()), SQL_NTS)))
        << Diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    std::vector<char> got(literal.size() + 1);
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, got.data(), static_cast<SQLLEN>(got.size()), nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(got.data()), literal);
    SQLFreeStmt(stmt, SQL_CLOSE);
    const std::string cursor(NumberInfo(SQL_MAX_CURSOR_NAME_LEN), 'c');
    EXPECT_EQ(SQLSetCursorName(stmt, Text(cursor.c_str()), SQL_NTS), SQL_SUCCESS) << Diag();
}

// Every conversion SQL_CONVERT_<type> promises is one CONVERT makes, from a
// value of each type a column or literal of this data source can hold.
TEST_F(E2eInfo, PromisedConversionsConvert)
{
    Exec("INSERT INTO AllTypes (Alpha, Real, Text, Day, Flag, Small, Big, Clock) VALUES "
         "('1', 1, '1', {d '2020-01-02'}, 1, 1, 1, {t '10:11:12'})");
    struct Source {
        SQLUSMALLINT info;
        const char *value; // an expression of the type
    } sources[] = {
        {SQL_CONVERT_BIT, "Flag"},      {SQL_CONVERT_CHAR, "'1'"},
        {SQL_CONVERT_VARCHAR, "Alpha"}, {SQL_CONVERT_LONGVARCHAR, "Text"},
        {SQL_CONVERT_INTEGER, "Big"},   {SQL_CONVERT_SMALLINT, "Small"},
        {SQL_CONVERT_DOUBLE, "Real"},   {SQL_CONVERT_DATE, "Day"},
        {SQL_CONVERT_TIME, "Clock"},    {SQL_CONVERT_TIMESTAMP, "{ts '2020-01-02 00:00:00'}"},
    };
    struct Target {
        SQLUINTEGER bit;
        const char *name;
        const char *fromText; // a text that converts to it, where '1' does not
    } targets[] = {
        {SQL_CVT_CHAR, "SQL_CHAR", nullptr},
        {SQL_CVT_NUMERIC, "SQL_NUMERIC", nullptr},
        {SQL_CVT_DECIMAL, "SQL_DECIMAL", nullptr},
        {SQL_CVT_INTEGER, "SQL_INTEGER", nullptr},
        {SQL_CVT_SMALLINT, "SQL_SMALLINT", nullptr},
        {SQL_CVT_FLOAT, "SQL_FLOAT", nullptr},
        {SQL_CVT_REAL, "SQL_REAL", nullptr},
        {SQL_CVT_DOUBLE, "SQL_DOUBLE", nullptr},
        {SQL_CVT_VARCHAR, "SQL_VARCHAR", nullptr},
        {SQL_CVT_LONGVARCHAR, "SQL_LONGVARCHAR", nullptr},
        {SQL_CVT_BIT, "SQL_BIT", nullptr},
        {SQL_CVT_TINYINT, "SQL_TINYINT", nullptr},
        {SQL_CVT_DATE, "SQL_DATE", "'2020-01-02'"},
        {SQL_CVT_TIME, "SQL_TIME", "'10:11:12'"},
        {SQL_CVT_TIMESTAMP, "SQL_TIMESTAMP", "'2020-01-02 10:11:12'"},
    };
    int promised = 0;
    for (const Source &s : sources) {
        SQLUINTEGER mask = NumberInfo(s.info);
        const bool literal = s.value[0] == '\'', column = std::string(s.value) == "Alpha";
        for (const Target &t : targets) {
            if ((mask & t.bit) == 0)
                continue;
            ++promised;
            std::string value = s.value;
            if (t.fromText != nullptr && literal)
                value = t.fromText;
            if (column)
                Exec(std::string("UPDATE AllTypes SET Alpha = ") +
                     (t.fromText != nullptr ? t.fromText : "'1'"));
            std::string sql = "SELECT {fn CONVERT(" + value + ", " + t.name + ")} FROM AllTypes";
            std::vector<std::string> rows = Query(sql);
            ASSERT_EQ(rows.size(), 1u) << sql;
            EXPECT_NE(rows[0].substr(0, 5), "ERROR") << sql << ": " << rows[0];
        }
    }
    EXPECT_GT(promised, 60);
}

} // namespace
