// A parameter compared with a whole-number column, bound with a value the
// column's type does not hold: a fraction (as pyodbc binds a Python float),
// or a number beyond the type's range. The comparison sees the exact value,
// as it would the same number written as a literal, through an index range,
// a pushed search or the engine's filter alike; a whole value still reaches
// the server as the same integer search, and a value written into a column
// is still cut with 01004.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// One bound parameter: C type, SQL type and the value's bytes.
struct Param {
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    std::string bytes;
    SQLLEN ind = 0;
};

template <typename T>
std::string Bytes(T v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

Param D(double v) { return {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(v)}; }
Param Long(int32_t v) { return {SQL_C_SLONG, SQL_INTEGER, Bytes(v)}; }
Param Big(int64_t v) { return {SQL_C_SBIGINT, SQL_BIGINT, Bytes(v)}; }
Param UBig(uint64_t v) { return {SQL_C_UBIGINT, SQL_BIGINT, Bytes(v)}; }
Param Chars(const std::string &s, SQLSMALLINT sqlType)
{
    return {SQL_C_CHAR, sqlType, s, static_cast<SQLLEN>(s.size())};
}

const char *const kAll = "-3,-2,-1,1,2,3";

// The engine options of the three ways a query may run: as planned, with
// the optimisations off, and without hash strategies.
const char *const kModes[] = {"", "NoIndexes=1\nNoFiltOpt=1\nNoJoinOpt=1\nNoOptSort=1\n",
                              "NoHashOpt=1\n"};

class E2eParamFraction : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_PARAM_FRACTION_FIXTURE;
        E2eConnected::SetUp();
    }
    void Reconnect(const std::string &dsnExtra)
    {
        Disconnect();
        WriteDsn(dsnExtra);
        ConnectDemo();
    }
    std::string State() const
    {
        std::string d = Diag();
        return d.substr(0, d.find(' '));
    }
    // Binds the parameters and executes sql: the first column of its rows
    // joined by ","; "ERROR <SQLSTATE>" when it fails. *warning gets the
    // SQLSTATE of a success with information ("" for a plain success),
    // *count the row count of a statement without a result.
    std::string Run(const std::string &sql, std::vector<Param> ps, std::string *warning = nullptr,
                    SQLLEN *count = nullptr)
    {
        params = std::move(ps);
        inds.assign(params.size(), 0);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (size_t i = 0; i < params.size(); ++i) {
            Param &p = params[i];
            inds[i] = p.ind ? p.ind : static_cast<SQLLEN>(p.bytes.size());
            if (SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.cType,
                                 p.sqlType, 15, 0, p.bytes.data(),
                                 static_cast<SQLLEN>(p.bytes.size()), &inds[i]) != SQL_SUCCESS)
                return "BIND " + State();
        }
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return "ERROR " + State();
        if (warning)
            *warning = rc == SQL_SUCCESS_WITH_INFO ? State() : "";
        if (count)
            SQLRowCount(stmt, count);
        std::string out;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        while (columns > 0 && SQLFetch(stmt) == SQL_SUCCESS) {
            char buf[64] = {};
            SQLLEN length = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &length);
            out += (out.empty() ? "" : ",") + std::string(length == SQL_NULL_DATA ? "NULL" : buf);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // The requests sql sent to the server, counted by code.
    std::map<int, int> Requests(const std::string &sql, std::vector<Param> ps, std::string *rows)
    {
        size_t seen = ReadFile("server.log").size();
        *rows = Run(sql, std::move(ps));
        return QxLogRequestCounts(ReadFile("server.log"), &seen);
    }

    std::vector<Param> params;
    std::vector<SQLLEN> inds;
};

// Every comparison form against an indexed INTEGER column (ID), an indexed
// SMALLINT column (Small), an INTEGER column without an index (Plain) and
// that column as a BIGINT,
// in the three ways a query runs: each finds the rows the exact value
// selects, with no warning.
TEST_F(E2eParamFraction, ComparisonsSeeTheExactValue)
{
    const struct {
        const char *where; // @ stands for the column
        std::vector<Param> params;
        const char *ids;
    } cases[] = {
        {"@ = ?", {D(3.5)}, ""},
        {"@ = ?", {D(3.0)}, "3"},
        {"@ = ?", {D(-2.5)}, ""},
        {"@ <> ?", {D(2.5)}, kAll},
        {"@ >= ?", {D(1.5)}, "2,3"},
        {"@ > ?", {D(1.5)}, "2,3"},
        {"@ < ?", {D(2.5)}, "-3,-2,-1,1,2"},
        {"@ <= ?", {D(2.5)}, "-3,-2,-1,1,2"},
        // Negative fractions lie between -2 and -3, not at -2.
        {"@ >= ?", {D(-2.5)}, "-2,-1,1,2,3"},
        {"@ > ?", {D(-2.5)}, "-2,-1,1,2,3"},
        {"@ < ?", {D(-2.5)}, "-3"},
        {"@ <= ?", {D(-1.5)}, "-3,-2"},
        {"? < @", {D(1.5)}, "2,3"},
        {"? >= @", {D(-1.5)}, "-3,-2"},
        {"@ >= ? AND @ < ?", {D(-1.5), D(2.5)}, "-1,1,2"},
        {"@ = ? OR @ = ?", {D(0.5), D(-1.0)}, "-1"},
        {"@ BETWEEN ? AND ?", {D(-2.5), D(1.5)}, "-2,-1,1"},
        {"@ NOT BETWEEN ? AND ?", {D(-2.5), D(1.5)}, "-3,2,3"},
        {"@ IN (?, ?, ?)", {D(2.5), D(3), D(-1.5)}, "3"},
        {"@ NOT IN (?, ?)", {D(2.5), D(3)}, "-3,-2,-1,1,2"},
        // Beyond the column's type: compared as the number it is.
        {"@ < ?", {D(1e30)}, kAll},
        {"@ > ?", {D(-1e30)}, kAll},
        {"@ = ?", {D(1e30)}, ""},
        {"@ >= ?", {D(1e30)}, ""},
        {"@ < ?", {Big(int64_t{1} << 40)}, kAll},
        {"@ > ?", {Big(INT64_MIN)}, kAll},
        {"@ = ?", {UBig(UINT64_MAX)}, ""},
        // Text, as clients send numbers, and a 64-bit integer's SQL type.
        {"@ >= ?", {Chars("1.5", SQL_CHAR)}, "2,3"},
        {"@ > ?", {Chars("1e30", SQL_CHAR)}, ""},
        {"@ = ?", {Chars("-2.5", SQL_BIGINT)}, ""},
        {"@ < ?", {Chars("-2.5", SQL_BIGINT)}, "-3"},
        {"@ = ?", {Chars("2.000", SQL_BIGINT)}, "2"},
    };
    for (const char *mode : kModes) {
        Reconnect(mode);
        for (const char *column : {"ID", "Small", "Plain", "{fn CONVERT(Plain, SQL_BIGINT)}"}) {
            for (const auto &c : cases) {
                std::string where = c.where;
                for (size_t at; (at = where.find('@')) != std::string::npos;)
                    where.replace(at, 1, column);
                std::string sql = "SELECT ID FROM N WHERE " + where + " ORDER BY ID";
                std::string warning;
                EXPECT_EQ(Run(sql, c.params, &warning), c.ids) << sql << " [" << mode << "]";
                EXPECT_EQ(warning, "") << sql << " [" << mode << "]";
            }
        }
    }
}

// Searched changes find the same rows: nothing at a fraction, the rows on
// the right side of it.
TEST_F(E2eParamFraction, UpdatesAndDeletesMatchTheExactValue)
{
    const struct {
        const char *sql;
        std::vector<Param> params;
        SQLLEN count;
    } steps[] = {
        {"DELETE FROM N WHERE ID = ?", {D(3.5)}, 0},
        {"UPDATE N SET Name = 'up' WHERE Small = ?", {D(2.5)}, 0},
        {"UPDATE N SET Name = 'up' WHERE Plain >= ?", {D(1.5)}, 2},
        {"DELETE FROM N WHERE Small < ?", {D(-2.5)}, 1},
        {"DELETE FROM N WHERE ID BETWEEN ? AND ?", {D(-1.5), D(1.5)}, 2},
        {"DELETE FROM N WHERE Plain IN (?, ?)", {D(-2.5), D(2.5)}, 0},
    };
    for (const auto &s : steps) {
        SQLLEN count = -1;
        std::string warning;
        EXPECT_EQ(Run(s.sql, s.params, &warning, &count), "") << s.sql;
        EXPECT_EQ(count, s.count) << s.sql;
        EXPECT_EQ(warning, "") << s.sql;
    }
    EXPECT_EQ(Run("SELECT ID FROM N ORDER BY ID", {}), "-2,2,3");
    EXPECT_EQ(Run("SELECT Name FROM N ORDER BY ID", {}), "m2,up,up");
}

// Inside a manual transaction, a list of markers with fractions among whole
// keys, on the unique and on the non-unique index: the rows of every whole
// key are deleted or changed, and a rollback brings them back. With a
// condition the data module does not take, the list is read key by key and
// the DELETE locks every row before it deletes them; without, the server
// searches the list whole.
TEST_F(E2eParamFraction, KeyListsInATransactionReachEveryKey)
{
    for (const char *mode : kModes) {
        Reconnect(mode);
        ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
        const struct {
            const char *sql;
            std::vector<Param> params;
            SQLLEN count;
        } steps[] = {
            {"DELETE FROM N WHERE ID IN (?, ?, ?) AND Plain * 1 > ?",
             {Long(2), D(1.5), Long(-1), Long(-10)},
             2},
            {"DELETE FROM N WHERE Small IN (?, ?, ?, ?)", {D(-2.5), Long(3), Long(-3), D(3.5)}, 2},
            {"UPDATE N SET Name = 'up' WHERE ID IN (?, ?, ?)", {D(0.5), Long(1), Long(-2)}, 2},
        };
        for (const auto &s : steps) {
            SQLLEN count = -1;
            EXPECT_EQ(Run(s.sql, s.params, nullptr, &count), "") << s.sql << " [" << mode << "]";
            EXPECT_EQ(count, s.count) << s.sql << " [" << mode << "]";
        }
        EXPECT_EQ(Run("SELECT Name FROM N ORDER BY ID", {}), "up,up") << mode;
        ASSERT_EQ(SQLTransact(SQL_NULL_HENV, h->dbc, SQL_ROLLBACK), SQL_SUCCESS);
        EXPECT_EQ(Run("SELECT ID FROM N ORDER BY ID", {}), kAll) << mode;
        EXPECT_EQ(Run("SELECT Name FROM N ORDER BY ID", {}), "m3,m2,m1,p1,p2,p3") << mode;
    }
}

// A value written into a whole-number column is cut, with 01004, also when
// the same statement compares another parameter exactly.
TEST_F(E2eParamFraction, AssignedValuesAreStillCutWithAWarning)
{
    std::string warning;
    EXPECT_EQ(Run("INSERT INTO N (ID, Small, Plain) VALUES (?, ?, ?)", {D(4.5), D(5.5), D(6.5)},
                  &warning),
              "");
    EXPECT_EQ(warning, "01004");
    EXPECT_EQ(Run("SELECT Small FROM N WHERE ID = 4 AND Plain = 6", {}), "5");
    SQLLEN count = -1;
    EXPECT_EQ(Run("UPDATE N SET Plain = ? WHERE ID = ?", {D(7.5), D(4.5)}, &warning, &count), "");
    EXPECT_EQ(warning, "01004");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Run("UPDATE N SET Plain = ? WHERE ID = ?", {D(7.5), D(4.0)}, &warning, &count), "");
    EXPECT_EQ(warning, "01004");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Run("SELECT Plain FROM N WHERE ID = 4", {}), "7");
}

// A whole value bound as a double reaches the server as the same search as
// the integer: the same requests, the search still pushed.
TEST_F(E2eParamFraction, WholeDoublesSearchLikeIntegers)
{
    for (const char *sql : {"SELECT ID FROM N WHERE Plain = ?", "SELECT ID FROM N WHERE Plain >= ?",
                            "SELECT ID FROM N WHERE ID = ?", "SELECT ID FROM N WHERE Small > ?"}) {
        std::string rows, asDouble;
        Run(sql, {Long(2)}); // the table opened once
        std::map<int, int> integer = Requests(sql, {Long(2)}, &rows);
        EXPECT_EQ(Requests(sql, {D(2.0)}, &asDouble), integer) << sql;
        EXPECT_EQ(asDouble, rows) << sql;
        EXPECT_FALSE(integer.empty()) << sql;
    }
}

// The marker is described with its column's type, whatever a value bound
// to it holds; the prepared statement runs again with whole and fractional
// values in turn.
TEST_F(E2eParamFraction, MarkersKeepTheColumnsType)
{
    ASSERT_EQ(
        SQLPrepare(stmt,
                   Text("SELECT ID FROM N WHERE ID >= ? AND Small BETWEEN ? AND ? ORDER BY ID"),
                   SQL_NTS),
        SQL_SUCCESS)
        << Diag();
    const SQLSMALLINT expected[] = {SQL_INTEGER, SQL_SMALLINT, SQL_SMALLINT};
    for (SQLUSMALLINT k = 1; k <= 3; ++k) {
        SQLSMALLINT type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(stmt, k, &type, &size, &scale, &nullable), SQL_SUCCESS) << k;
        EXPECT_EQ(type, expected[k - 1]) << k;
    }
    double low = 0, from = -2.5, to = 2.5;
    SQLLEN length = sizeof(double);
    for (auto [k, v] : {std::pair<SQLUSMALLINT, double *>{1, &low}, {2, &from}, {3, &to}})
        ASSERT_EQ(SQLBindParameter(stmt, k, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, v, 0,
                                   &length),
                  SQL_SUCCESS);
    const struct {
        double low;
        std::vector<std::string> ids;
    } runs[] = {{1.5, {"2"}},
                {-1.0, {"-1", "1", "2"}},
                {-1.5, {"-1", "1", "2"}},
                {1e30, {}},
                {-2.0, {"-2", "-1", "1", "2"}}};
    for (const auto &r : runs) {
        low = r.low;
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
        EXPECT_EQ(ReadRows(), r.ids) << low;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// What is no number stays refused: a NaN or an infinity bound for a
// compared integer marker, and text that does not read as a number (a
// BIGINT marker reads an infinity as text that is no number, 22005).
TEST_F(E2eParamFraction, NoNumberIsStillRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Param param;
        const char *result;
        const char *asBigint;
    } cases[] = {
        {D(std::numeric_limits<double>::quiet_NaN()), "ERROR 22003", "ERROR 22003"},
        {D(inf), "ERROR 22003", "ERROR 22005"},
        {D(-inf), "ERROR 22003", "ERROR 22005"},
        {Chars("1.5x", SQL_CHAR), "ERROR 22005", "ERROR 22005"},
        {Chars("2.x", SQL_BIGINT), "ERROR 22005", "ERROR 22005"},
        {Chars("abc", SQL_BIGINT), "ERROR 22005", "ERROR 22005"},
    };
    for (const char *column : {"ID", "Small", "{fn CONVERT(Plain, SQL_BIGINT)}"}) {
        std::string sql = std::string("SELECT ID FROM N WHERE ") + column + " < ?";
        for (const auto &c : cases)
            EXPECT_EQ(Run(sql, {c.param}), column[0] == '{' ? c.asBigint : c.result)
                << sql << " C type " << c.param.cType;
    }
}

} // namespace
