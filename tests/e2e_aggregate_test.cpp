// Set functions and DISTINCT answered by the server, through the unixODBC
// Driver Manager against qxserver: the requests a query sends (the server's
// set functions 103-106 and distinct values 94 in place of the windows of
// every record, 91), only where its answer is exactly the driver's, the
// answers themselves, and the rows read as before where it is not.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

class E2eAggregate : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_AGG_FIXTURE;
        E2eFixture::SetUp();
        ConnectDemo();
    }
    // The request codes logged since the last look, in order.
    std::vector<int> NewCodes()
    {
        std::vector<int> codes;
        for (const std::string &l : QxLogRequestsSince(ReadFile("server.log"), &seen, "code="))
            codes.push_back(std::stoi(l.substr(l.find("code=") + 5)));
        return codes;
    }
    // The query's rows and the requests it sent.
    std::vector<std::string> Run(const std::string &sql, std::vector<int> *codes)
    {
        NewCodes();
        std::vector<std::string> rows = Query(sql);
        *codes = NewCodes();
        return rows;
    }
    static bool Has(const std::vector<int> &codes, int code)
    {
        for (int c : codes)
            if (c == code)
                return true;
        return false;
    }

    size_t seen = 0;
};

TEST_F(E2eAggregate, TheServerFoldsNumbersOverTheSelection)
{
    std::vector<int> codes;
    // Every record: a selection of them all, its count, one request a function.
    EXPECT_EQ(Run("SELECT COUNT(*), MIN(R), MAX(R), SUM(L), AVG(I), COUNT(I) FROM Vals", &codes),
              (std::vector<std::string>{"8|-0.5|1e+300|244|2.125|8"}));
    EXPECT_EQ(codes, (std::vector<int>{17, 23, 105, 106, 103, 103}));
    // The rows a WHERE taken whole finds: the search, then the functions.
    EXPECT_EQ(Run("SELECT COUNT(*), MIN(R), MAX(I) FROM Vals WHERE L > 0", &codes),
              (std::vector<std::string>{"5|-1e-300|32767"}));
    EXPECT_EQ(codes, (std::vector<int>{35, 105, 106}));
    // No rows: no function is asked.
    EXPECT_EQ(Run("SELECT COUNT(*), MIN(L), SUM(I) FROM Hollow", &codes),
              (std::vector<std::string>{"0|NULL|NULL"}));
    EXPECT_EQ(codes, (std::vector<int>{17, 23}));
    // Counting a whole table needs its count only.
    EXPECT_EQ(Run("SELECT COUNT(*), COUNT(R) FROM Sums", &codes),
              (std::vector<std::string>{"2000|2000"}));
    EXPECT_EQ(codes, (std::vector<int>{18}));
    // Inside an uncorrelated subquery.
    EXPECT_EQ(Run("SELECT Id FROM Vals WHERE R = (SELECT MAX(R) FROM Vals)", &codes),
              (std::vector<std::string>{"3"}));
    EXPECT_TRUE(Has(codes, 106));
    // Of an indexed column too: the functions, not a sort by the index to
    // read its first and last records.
    EXPECT_EQ(Run("SELECT MIN(Id), MAX(Id) FROM Sums", &codes),
              (std::vector<std::string>{"1|2000"}));
    EXPECT_TRUE(Has(codes, 105) && Has(codes, 106));
    EXPECT_FALSE(Has(codes, 36) || Has(codes, 91));
}

TEST_F(E2eAggregate, TheRowsAreReadWhereTheServersAnswerIsNotTheDrivers)
{
    std::vector<int> codes;
    // The server adds reals in its own precision: the driver adds them.
    EXPECT_EQ(Run("SELECT SUM(R) FROM Sums WHERE Id > 1990", &codes).size(), 1u);
    EXPECT_FALSE(Has(codes, 103));
    EXPECT_TRUE(Has(codes, 91));
    // A count of a column with NULLs, MIN of dates and texts, a condition
    // the server does not take whole (LIKE), a function of an expression.
    for (const char *sql : {"SELECT COUNT(D) FROM Vals", "SELECT MIN(D), MAX(R) FROM Vals",
                            "SELECT MAX(A) FROM Vals", "SELECT MAX(R) FROM Vals WHERE A LIKE 'a%'",
                            "SELECT MAX(R) FROM Vals WHERE L > 0 AND A LIKE 'a%'",
                            "SELECT MAX(R * 2) FROM Vals", "SELECT MIN(T) FROM Vals"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Run(sql, &codes).size(), 1u);
        EXPECT_TRUE(Has(codes, 91));
        for (int c : {103, 104, 105, 106})
            EXPECT_FALSE(Has(codes, c));
    }
    // With NoFiltOpt the driver does every row's work.
    Disconnect();
    WriteDsn("NoFiltOpt=1\n");
    ConnectDemo();
    EXPECT_EQ(Run("SELECT COUNT(*), MIN(R) FROM Vals", &codes),
              (std::vector<std::string>{"8|-0.5"}));
    EXPECT_TRUE(Has(codes, 91));
    EXPECT_FALSE(Has(codes, 105));
}

// Of equal least or greatest reals (0 and -0) the first in the rows' order
// comes out, with its sign, as when the rows are read.
TEST_F(E2eAggregate, ZerosKeepTheirSignAsWhenTheRowsAreRead)
{
    auto signs = [&](std::vector<int> *codes) {
        std::string out;
        for (const char *sql : {"SELECT MIN(R) FROM Vals WHERE Id >= 6",
                                "SELECT MAX(R) FROM Vals WHERE R <= 0 AND Id >= 2",
                                "SELECT MIN(R) FROM Vals WHERE R >= 0 AND R < 1"}) {
            NewCodes();
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) << Diag();
            double d = 1;
            SQLLEN length = 0;
            EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
            EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_DOUBLE, &d, 0, &length), SQL_SUCCESS);
            SQLFreeStmt(stmt, SQL_CLOSE);
            out += d != 0 ? "?" : std::signbit(d) ? "-" : "+";
            std::vector<int> mine = NewCodes();
            codes->insert(codes->end(), mine.begin(), mine.end());
        }
        return out;
    };
    std::vector<int> codes;
    EXPECT_EQ(signs(&codes), "-++");
    EXPECT_TRUE(Has(codes, 105));
    EXPECT_FALSE(Has(codes, 91));
    Disconnect();
    WriteDsn("NoFiltOpt=1\n");
    ConnectDemo();
    codes.clear();
    EXPECT_EQ(signs(&codes), "-++");
    EXPECT_TRUE(Has(codes, 91));
}

TEST_F(E2eAggregate, ParametersAndChangesAreSeenAtEveryExecution)
{
    ASSERT_EQ(SQLPrepare(stmt, Text("SELECT COUNT(*), MAX(L) FROM Vals WHERE I > ?"), SQL_NTS),
              SQL_SUCCESS);
    SQLINTEGER value = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0,
                               &length),
              SQL_SUCCESS);
    auto execute = [&](SQLINTEGER v) {
        value = v;
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
        std::vector<std::string> rows = ReadRows();
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        return rows;
    };
    NewCodes();
    EXPECT_EQ(execute(4), (std::vector<std::string>{"4|2147483647"}));
    EXPECT_EQ(NewCodes(), (std::vector<int>{35, 106}));
    EXPECT_EQ(execute(100), (std::vector<std::string>{"1|2147483647"}));
    EXPECT_EQ(execute(32767), (std::vector<std::string>{"0|NULL"}));

    // A record made in the open transaction counts at once, and no more after
    // the rollback.
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocStmt(h->dbc, &other), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(other, Text("INSERT INTO Vals (Id, I, L) VALUES (9, 101, 5000)"), SQL_NTS)));
    // (Whole-table queries on the other handle: the prepared one stays.)
    auto whole = [&] {
        std::swap(stmt, other);
        std::vector<std::string> rows = Query("SELECT COUNT(*), SUM(L) FROM Vals");
        std::swap(stmt, other);
        return rows;
    };
    EXPECT_EQ(execute(100), (std::vector<std::string>{"2|2147483647"}));
    EXPECT_EQ(whole(), (std::vector<std::string>{"9|5244"}));
    ASSERT_EQ(SQLTransact(h->env, h->dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(execute(100), (std::vector<std::string>{"1|2147483647"}));
    EXPECT_EQ(whole(), (std::vector<std::string>{"8|244"}));
    SQLFreeStmt(other, SQL_DROP);
}

// Functions the server does not answer fold the rows in the order they are
// read, the sum in double precision: each result equals, bit for bit, the
// one the rows read here give, several functions of one column among them.
TEST_F(E2eAggregate, RowsFoldedInTheirOrderBitForBit)
{
    struct Row {
        double r;
        double i;
    };
    std::vector<Row> rows;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text("SELECT R, I FROM Sums"), SQL_NTS)))
        << Diag();
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag();
        Row row{};
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_DOUBLE, &row.r, 0, &length), SQL_SUCCESS);
        ASSERT_NE(length, SQL_NULL_DATA);
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_DOUBLE, &row.i, 0, &length), SQL_SUCCESS);
        ASSERT_NE(length, SQL_NULL_DATA);
        ASSERT_FALSE(std::isnan(row.r));
        rows.push_back(row);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(rows.size(), 2000u);
    double sumR = 0, sumI = 0, minR = rows[0].r, maxR = rows[0].r, minI = rows[0].i,
           maxI = rows[0].i;
    for (const Row &row : rows) {
        sumR += row.r;
        sumI += row.i;
        minR = row.r < minR ? row.r : minR;
        maxR = row.r > maxR ? row.r : maxR;
        minI = row.i < minI ? row.i : minI;
        maxI = row.i > maxI ? row.i : maxI;
    }
    const double n = static_cast<double>(rows.size());
    const std::vector<double> expected = {n, minR, maxR,     sumR / n, sumR,
                                          n, minI, sumI / n, maxI,     sumR / n};
    const char *sql = "SELECT COUNT(*), MIN(R), MAX(R), AVG(R), SUM(R), COUNT(R), MIN(I), "
                      "AVG(I), MAX(I), AVG(R) FROM Sums";
    for (const char *dsn : {"", "NoFiltOpt=1\n"}) {
        SCOPED_TRACE(dsn);
        if (*dsn != '\0') {
            Disconnect();
            WriteDsn(dsn);
            ConnectDemo();
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) << Diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag();
        for (size_t c = 0; c < expected.size(); ++c) {
            double d = 0;
            SQLLEN length = 0;
            ASSERT_EQ(
                SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_DOUBLE, &d, 0, &length),
                SQL_SUCCESS);
            EXPECT_EQ(std::memcmp(&d, &expected[c], sizeof d), 0)
                << "column " << c + 1 << ": " << d << " against " << expected[c];
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// An uncorrelated scalar subquery's set function comes from the server where
// its answer is exactly the driver's: the outer query's read is then the
// only one (its windows, 91, at most as many as a plain scan of the table
// sends: the server's search for the subquery's value finds the rows), and
// the rows are those of the driver folding every row itself (NoFiltOpt,
// which reads the table a second time for the subquery).
TEST_F(E2eAggregate, AScalarSubquerysFunctionComesFromTheServerBesideOneScan)
{
    struct Case {
        const char *sql;
        int function; // the server's request for it, 0 for none
    };
    const Case cases[] = {
        {"SELECT Id FROM Sums WHERE L > (SELECT AVG(L) FROM Sums)", 103},
        {"SELECT Id FROM Sums WHERE I < (SELECT SUM(I) FROM Sums WHERE Id > 1990)", 103},
        {"SELECT Id FROM Sums WHERE R = (SELECT MAX(R) FROM Sums)", 106},
        {"SELECT Id FROM Sums WHERE I <= (SELECT MIN(I) FROM Sums WHERE L > 0)", 105},
        {"SELECT Id FROM Sums WHERE Id > (SELECT COUNT(*) FROM Vals WHERE L > 0)", 0},
        {"SELECT Id FROM Sums WHERE L > (SELECT AVG(L) FROM Hollow)", 0},
    };
    auto windows = [](const std::vector<int> &codes) {
        return std::count(codes.begin(), codes.end(), 91);
    };
    std::vector<int> codes;
    ASSERT_EQ(Run("SELECT Id FROM Sums", &codes).size(), 2000u);
    const auto scan = windows(codes);
    ASSERT_GT(scan, 1);
    std::vector<std::vector<std::string>> rows;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        rows.push_back(Run(c.sql, &codes));
        EXPECT_LE(windows(codes), scan);
        if (c.function != 0) {
            EXPECT_TRUE(Has(codes, c.function));
        }
    }
    EXPECT_TRUE(rows.back().empty()); // the AVG of no rows is NULL
    Disconnect();
    WriteDsn("NoFiltOpt=1\n");
    ConnectDemo();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].sql);
        EXPECT_EQ(Run(cases[k].sql, &codes), rows[k]);
        EXPECT_FALSE(Has(codes, 103) || Has(codes, 105) || Has(codes, 106));
    }
}

// The server adds reals in its own precision: a subquery's sum or average
// of reals is the driver's, folded over the rows it reads, bit for bit.
TEST_F(E2eAggregate, AScalarSubquerysRealAverageIsTheDriversOwn)
{
    std::vector<double> values;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text("SELECT R FROM Sums"), SQL_NTS))) << Diag();
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag();
        double d = 0;
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_DOUBLE, &d, 0, &length), SQL_SUCCESS);
        values.push_back(d);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(values.size(), 2000u);
    double sum = 0;
    for (double v : values)
        sum += v;
    const double average = sum / static_cast<double>(values.size());
    size_t above = 0;
    for (double v : values)
        above += v > average ? 1 : 0;
    std::vector<int> codes;
    // The values equal to the average, and those above it.
    EXPECT_EQ(Run("SELECT COUNT(*) FROM Sums WHERE R > (SELECT AVG(R) FROM Sums)", &codes),
              (std::vector<std::string>{std::to_string(above)}));
    EXPECT_FALSE(Has(codes, 103));
    // And the average itself, bit for bit.
    ASSERT_EQ(SQLPrepare(stmt, Text("SELECT COUNT(*) FROM Vals WHERE Id = 1 AND "
                                    "R - 2.5 + ? = (SELECT AVG(R) FROM Sums)"),
                         SQL_NTS),
              SQL_SUCCESS)
        << Diag();
    double value = average;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &value, 0,
                               &length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(ReadRows(), (std::vector<std::string>{"1"}));
    SQLFreeStmt(stmt, SQL_CLOSE);
}

TEST_F(E2eAggregate, DistinctValuesComeInOneRequest)
{
    std::vector<int> codes;
    // A holds empty texts (NULL): the server gives one value for them and
    // any texts of blanks, so the records holding either are searched and
    // their values read (35, 91; the window's column types come from the
    // definition the driver read at connection: no 50).
    EXPECT_EQ(Run("SELECT DISTINCT A FROM Vals ORDER BY A", &codes),
              (std::vector<std::string>{"NULL", "abc", "x", "y"}));
    EXPECT_EQ(codes, (std::vector<int>{17, 23, 94, 35, 91}));
    EXPECT_EQ(Run("SELECT DISTINCT A FROM Vals WHERE A = 'X'", &codes),
              (std::vector<std::string>{"x"}));
    EXPECT_EQ(codes, (std::vector<int>{35, 94}));
    EXPECT_EQ(Run("SELECT DISTINCT L FROM Vals WHERE L >= 42 AND L < 1000", &codes),
              (std::vector<std::string>{"42", "100"}));
    EXPECT_EQ(codes, (std::vector<int>{35, 94}));
    // Conditions on other columns, taken whole, are not tested on the values.
    EXPECT_EQ(Run("SELECT DISTINCT A FROM Vals WHERE L > 0 ORDER BY A", &codes),
              (std::vector<std::string>{"NULL", "abc", "y"}));
    EXPECT_EQ(codes, (std::vector<int>{35, 94, 35, 91}));
    // Conditions not taken whole, two columns, an expression, a long text:
    // the records are read.
    for (const char *sql :
         {"SELECT DISTINCT A FROM Vals WHERE I > 0 AND A LIKE '%c'",
          "SELECT DISTINCT A, I FROM Vals", "SELECT DISTINCT I + 1 FROM Vals",
          "SELECT DISTINCT X FROM Vals", "SELECT DISTINCT A FROM Vals ORDER BY I"}) {
        SCOPED_TRACE(sql);
        Run(sql, &codes);
        EXPECT_FALSE(Has(codes, 94));
        EXPECT_TRUE(Has(codes, 91));
    }
    // The same statement again asks again (the data may have changed).
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, Text("INSERT INTO Vals (Id, A) VALUES (9, 'zz')"), SQL_NTS)));
    EXPECT_EQ(Run("SELECT DISTINCT A FROM Vals ORDER BY A", &codes),
              (std::vector<std::string>{"NULL", "abc", "x", "y", "zz"}));
}

// A server that refuses its set functions, its distinct values or its count
// of a table's records (the connection intact) still gives the right rows:
// the driver reads them as it would without those requests. MIN and MAX of
// a key then seek the index; a DISTINCT and an EXISTS joined on its key
// read the records; COUNT(*) counts the table's selection.
TEST_F(E2eAggregate, RefusedFunctionsAndDistinctValuesReadTheRows)
{
    const char *queries[] = {
        "SELECT MIN(Id), MAX(Id) FROM Sums",
        "SELECT COUNT(*), MAX(I) FROM Vals WHERE L > 0",
        "SELECT DISTINCT L FROM Vals WHERE L >= 42 AND L < 1000",
        "SELECT DISTINCT A FROM Vals ORDER BY A",
        "SELECT COUNT(*) FROM Sums s WHERE s.Id < 500 AND EXISTS (SELECT * FROM Sums t WHERE t.Id "
        "= s.Id + 0 AND t.I > 0)",
        "SELECT COUNT(*) FROM Sums s WHERE s.Id < 500 AND NOT EXISTS (SELECT * FROM Vals v WHERE "
        "v.Id = s.Id)",
        "SELECT COUNT(*) FROM Vals",
        "SELECT COUNT(*), MIN(Id), MAX(Id) FROM Sums",
    };
    std::vector<std::vector<std::string>> answers;
    std::vector<int> codes;
    for (const char *sql : queries) {
        answers.push_back(Run(sql, &codes));
        ASSERT_FALSE(answers.back().empty()) << sql << Diag();
    }
    for (const char *refused : {"94:-9950", "105:-9950", "106:-9950", "18:-9950"}) {
        SCOPED_TRACE(refused);
        Disconnect();
        server.Stop();
        std::string error;
        ASSERT_TRUE(server.Start(
            {"--fixture", fixture, "--log", dir + "/server.log", "--fail", refused}, &error))
            << error;
        seen = 0;
        WriteDsn("");
        ConnectDemo();
        for (size_t i = 0; i < std::size(queries); ++i)
            EXPECT_EQ(Run(queries[i], &codes), answers[i]) << queries[i];
    }
}

} // namespace
