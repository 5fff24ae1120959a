// Parameters bound the way common clients bind them, through the unixODBC
// Driver Manager against qxserver: 64-bit integers (SQL_C_SBIGINT and
// SQL_C_UBIGINT, SQL_BIGINT: pyodbc binds a Python int beyond 32 bits so,
// the Node.js odbc package every integer), bytes as SQL_VARBINARY (pyodbc's
// bytes), and texts as long as a text column holds (65,500 bytes), as
// Windows-1252 and as UTF-16 sized in bytes (pyodbc's str). Each converts to
// the type of the column it meets, 22003 when a value written into it does
// not fit; compared with it, such a value is the number it is.
// tests/e2e_clients.sh (pytypes) binds the same through pyodbc.
#include "tests/e2e_fixture.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One bound parameter: C type, SQL type, column size and the value's bytes
// with their length/indicator.
struct Param {
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    std::string bytes;
    SQLLEN ind = 0;
    SQLULEN colDef = 0;
};

template <typename T>
std::string Bytes(T v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

Param Big(int64_t v, SQLSMALLINT sqlType = SQL_BIGINT)
{
    return {SQL_C_SBIGINT, sqlType, Bytes(v)};
}
Param UBig(uint64_t v, SQLSMALLINT sqlType = SQL_BIGINT)
{
    return {SQL_C_UBIGINT, sqlType, Bytes(v)};
}
Param Chars(const std::string &s, SQLSMALLINT sqlType, SQLULEN colDef = 0)
{
    return {SQL_C_CHAR, sqlType, s, static_cast<SQLLEN>(s.size()), colDef ? colDef : s.size()};
}
// UTF-16 of s (one unit a byte of s, read as Windows-1252 below 0x100),
// sized as pyodbc sizes a str: its bytes.
Param Wide(const std::string &s)
{
    std::string w;
    for (unsigned char c : s)
        w += std::string{static_cast<char>(c), '\0'};
    return {SQL_C_WCHAR, SQL_WVARCHAR, w, static_cast<SQLLEN>(w.size()), w.size()};
}

class E2eParamTypes : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_PARAM_TYPES_FIXTURE;
        E2eConnected::SetUp();
    }
    std::string State() const
    {
        std::string d = Diag();
        return d.substr(0, d.find(' '));
    }
    // Binds the parameters (kept alive in `params`) and executes sql: the
    // first column of the rows joined by ",", "" for a statement without
    // rows, or "BIND <SQLSTATE>" / "ERROR <SQLSTATE>".
    std::string Run(const std::string &sql, std::vector<Param> ps)
    {
        params = std::move(ps);
        inds.assign(params.size(), 0);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (size_t i = 0; i < params.size(); ++i) {
            Param &p = params[i];
            inds[i] = p.ind;
            SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                            p.cType, p.sqlType, p.colDef, 0, p.bytes.data(),
                                            static_cast<SQLLEN>(p.bytes.size()), &inds[i]);
            if (rc != SQL_SUCCESS)
                return "BIND " + State();
        }
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return "ERROR " + State();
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
    // Column `column` of the row of T with the id, read whole in pieces of
    // 5,000 bytes; "none" without the row, "NULL" for NULL.
    std::string Read(int id, const char *column, SQLSMALLINT cType)
    {
        std::string sql =
            std::string("SELECT ") + column + " FROM T WHERE ID = " + std::to_string(id);
        EXPECT_EQ(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS), SQL_SUCCESS) << Diag();
        std::string out = "none";
        if (SQLFetch(stmt) == SQL_SUCCESS) {
            out.clear();
            std::vector<char> buf(5000);
            SQLLEN length = 0;
            SQLRETURN rc;
            while ((rc = SQLGetData(stmt, 1, cType, buf.data(), static_cast<SQLLEN>(buf.size()),
                                    &length)) != SQL_NO_DATA) {
                if (!SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA) {
                    out = SQL_SUCCEEDED(rc) ? "NULL" : "ERROR " + State();
                    break;
                }
                size_t room = buf.size() - (cType == SQL_C_CHAR ? 1 : 0);
                out.append(buf.data(), std::min(static_cast<size_t>(length), room));
            }
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }

    std::vector<Param> params;
    std::vector<SQLLEN> inds;
};

TEST_F(E2eParamTypes, SixtyFourBitIntegersConvertToTheColumnsType)
{
    const int64_t big = int64_t{1} << 40;
    const struct {
        const char *sql;
        Param param;
        const char *result;
    } cases[] = {
        // Into a long integer: a value that fits, bound as pyodbc binds a
        // large int (SBIGINT, BIGINT), as Node binds any (SBIGINT and the
        // described type), unsigned, and with a 32-bit C type.
        {"SELECT ID FROM T WHERE ID = ?", Big(2), "2"},
        {"SELECT ID FROM T WHERE ID = ?", Big(2, SQL_INTEGER), "2"},
        {"SELECT ID FROM T WHERE ID = ?", UBig(3), "3"},
        {"SELECT ID FROM T WHERE ID = ?", {SQL_C_SLONG, SQL_BIGINT, Bytes<int32_t>(1)}, "1"},
        {"SELECT ID FROM T WHERE Dept = ? ORDER BY ID", Big(2, SQL_SMALLINT), "2,3"},
        {"SELECT ID FROM T WHERE Dept = ? ORDER BY ID", Chars("2", SQL_BIGINT), "2,3"},
        // One that does not fit, compared: the number it is.
        {"SELECT ID FROM T WHERE ID = ?", Big(int64_t{1} << 31), ""},
        {"SELECT ID FROM T WHERE ID < ? ORDER BY ID", Big(int64_t{1} << 31), "1,2,3"},
        {"SELECT ID FROM T WHERE ID = ?", Big(INT64_MIN, SQL_INTEGER), ""},
        {"SELECT ID FROM T WHERE ID > ? ORDER BY ID", Big(INT64_MIN, SQL_INTEGER), "1,2,3"},
        {"SELECT ID FROM T WHERE ID = ?", UBig(UINT64_MAX, SQL_INTEGER), ""},
        {"SELECT ID FROM T WHERE Dept = ?", Big(40000), ""},
        {"SELECT ID FROM T WHERE Dept < ? ORDER BY ID", Big(40000), "1,2,3"},
        // Written into the column: 22003.
        {"UPDATE T SET ID = ? WHERE ID = 1", Big(int64_t{1} << 31), "ERROR 22003"},
        {"UPDATE T SET ID = ? WHERE ID = 1", Big(INT64_MIN, SQL_INTEGER), "ERROR 22003"},
        {"UPDATE T SET ID = ? WHERE ID = 1", UBig(UINT64_MAX, SQL_INTEGER), "ERROR 22003"},
        {"UPDATE T SET Dept = ? WHERE ID = 1", Big(40000), "ERROR 22003"},
        // Into a real, as text, and where no number goes.
        {"SELECT ID FROM T WHERE Salary = ?", Big(big), "2"},
        {"SELECT ID FROM T WHERE Salary > ? ORDER BY ID", Big(INT64_MIN, SQL_DOUBLE), "1,2,3"},
        {"SELECT ID FROM T WHERE Salary < ?", UBig(0, SQL_REAL), "3"},
        {"SELECT ID FROM T WHERE Name = ?", Big(12, SQL_VARCHAR), "2"},
        {"SELECT ID FROM T WHERE Name = ?", Big(12), "ERROR 22005"},
        {"SELECT ID FROM T WHERE ID = ?", Big(1, SQL_DATE), "BIND 07006"},
        // NULL is NULL.
        {"SELECT ID FROM T WHERE ID = ?", {SQL_C_SBIGINT, SQL_BIGINT, Bytes<int64_t>(1), -1}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Run(c.sql, {c.param}), c.result)
            << c.sql << " C type " << c.param.cType << " SQL type " << c.param.sqlType;
}

TEST_F(E2eParamTypes, SixtyFourBitIntegersInsertedInRowsAndInPieces)
{
    const int64_t big = int64_t{1} << 40;
    EXPECT_EQ(Run("INSERT INTO T (ID, Dept, Salary) VALUES (?, ?, ?)",
                  {Big(10), Big(7, SQL_INTEGER), Big(big)}),
              "");
    EXPECT_EQ(Run("SELECT Dept FROM T WHERE ID = 10 AND Salary = 1099511627776.0", {}), "7");
    // A value that does not fit its column: nothing is written.
    EXPECT_EQ(Run("INSERT INTO T (ID, Dept) VALUES (?, ?)", {Big(11), Big(40000)}), "ERROR 22003");
    EXPECT_EQ(Run("INSERT INTO T (ID) VALUES (?)", {Big(int64_t{1} << 31)}), "ERROR 22003");
    EXPECT_EQ(Run("SELECT COUNT(*) FROM T", {}), "4");

    // Rows of values 8 bytes apart, and a value sent at execution.
    int64_t ids[2] = {20, 21};
    SQLULEN row = 0;
    ASSERT_EQ(SQLPrepare(stmt, Text("INSERT INTO T (ID) VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, ids, 0,
                               nullptr),
              SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(SQLParamOptions(stmt, 2, &row), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLParamOptions(stmt, 1, &row), SQL_SUCCESS);
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                               reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << Diag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    int64_t id = 22;
    ASSERT_EQ(SQLPutData(stmt, &id, 0), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Run("SELECT ID FROM T WHERE ID >= 20 ORDER BY ID", {}), "20,21,22");
}

TEST_F(E2eParamTypes, BytesBoundAsVarBinary)
{
    std::string pic;
    for (int i = 0; i < 3000; ++i)
        pic += static_cast<char>(i * 7 & 0xFF);
    const struct {
        int id;
        Param param;
        std::string stored;
    } cases[] = {
        {30, {SQL_C_BINARY, SQL_VARBINARY, pic, 3000, 3000}, pic},
        {31,
         {SQL_C_BINARY, SQL_BINARY, std::string("\x01\x00\x02", 3), 3, 3},
         std::string("\x01\x00\x02", 3)},
        {32, Chars("0A0B", SQL_VARBINARY), "\x0A\x0B"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run("INSERT INTO T (ID, Pic) VALUES (?, ?)", {Big(c.id), c.param}), "") << c.id;
        EXPECT_EQ(Read(c.id, "Pic", SQL_C_BINARY), c.stored) << c.id;
    }
    // Bytes are no text.
    EXPECT_EQ(Run("SELECT ID FROM T WHERE Name = ?", {{SQL_C_BINARY, SQL_VARBINARY, "Ann", 3, 3}}),
              "ERROR 22005");
}

TEST_F(E2eParamTypes, TextsAsLongAsTheColumnHolds)
{
    std::string longest(65500, ' ');
    for (size_t i = 0; i < longest.size(); ++i)
        longest[i] = static_cast<char>('a' + i % 26);
    longest.back() = '\xE9';
    std::string accents(60000, '\xE9');
    const struct {
        int id;
        Param param;
        std::string result;
        std::string stored;
    } cases[] = {
        // Windows-1252 bound as a long text or with a VARCHAR of its length.
        {40, Chars(longest, SQL_LONGVARCHAR), "", longest},
        {41, Chars(longest, SQL_VARCHAR), "", longest},
        // UTF-16 sized in bytes: 60,000 characters are 120,000 bytes.
        {42, Wide(accents), "", accents},
        {43, Wide(longest), "", longest},
        // Beyond what the column holds.
        {44, Chars(longest + "x", SQL_LONGVARCHAR, 65500), "ERROR 22001", "none"},
        {45, Chars(longest + "x", SQL_LONGVARCHAR), "BIND S1104", "none"},
        {46, Wide(longest + "x"), "ERROR 22001", "none"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run("INSERT INTO T (ID, Notes) VALUES (?, ?)", {Big(c.id), c.param}), c.result)
            << c.id;
        EXPECT_EQ(Read(c.id, "Notes", SQL_C_CHAR), c.stored) << c.id;
    }
    // A long text as a value to compare with.
    EXPECT_EQ(Run("SELECT ID FROM T WHERE Notes = ? ORDER BY ID", {Wide(longest)}), "40,41,43");
}

} // namespace
