// Push-down and direct column retrieval through the unixODBC Driver Manager
// against qxserver: the searches the server is sent for a query's
// conditions (none with NoFiltOpt), one search for a point query, and bound
// columns read straight from the cursor giving what the usual conversion
// gives (NoGetDataOpt), NULLs, and no byte past the application's buffer.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class E2ePushDown : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_PUSH_FIXTURE;
        E2eFixture::SetUp();
    }
    // Connects with the engine options given as connection-string keywords.
    void Connect(const std::string &options)
    {
        h = std::make_unique<OdbcHandles>(SQL_OV_ODBC2);
        std::string in = "DSN=demo;UID=demo;PWD=demo;" + options;
        SQLCHAR out[1024] = {};
        SQLSMALLINT length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(h->dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                                   sizeof out, &length, SQL_DRIVER_NOPROMPT)))
            << h->Diag();
        ASSERT_EQ(SQLAllocStmt(h->dbc, &stmt), SQL_SUCCESS);
    }
    // Rows of the query read through bound columns: Id as SQL_C_LONG, Name
    // as SQL_C_CHAR into nameSize bytes, Qty as SQL_C_SHORT, Price as
    // SQL_C_DOUBLE. Each row "id|name|qty|price|state", the state "01004"
    // when the fetch said the data was cut.
    std::vector<std::string> Bound(const char *sql, SQLLEN nameSize)
    {
        SQLINTEGER id = 0;
        SQLSMALLINT qty = 0;
        double price = 0;
        std::vector<char> name(static_cast<size_t>(nameSize) + 4, '#');
        SQLLEN lengths[4] = {};
        EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &lengths[0]), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name.data(), nameSize, &lengths[1]), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 3, SQL_C_SHORT, &qty, 0, &lengths[2]), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 4, SQL_C_DOUBLE, &price, 0, &lengths[3]), SQL_SUCCESS);
        std::vector<std::string> rows;
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS)))
            return {"ERROR " + Diag()};
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            std::string state = rc == SQL_SUCCESS_WITH_INFO ? Diag().substr(0, 5) : "";
            std::string text = lengths[1] == SQL_NULL_DATA
                                   ? "NULL(" + std::string(name.data()) + ")"
                                   : std::string(name.data()) + ":" + std::to_string(lengths[1]);
            rows.push_back(std::to_string(id) + "|" + text + "|" + std::to_string(qty) + "|" +
                           std::to_string(price) + "|" + state);
            // Nothing is written past the buffer.
            EXPECT_EQ(std::string(name.data() + nameSize, 4), "####") << sql;
        }
        EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << Diag();
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        return rows;
    }
    // The requests logged since the last call whose text holds `what`.
    std::vector<std::string> NewLogLines(const std::string &what)
    {
        return QxLogRequestsSince(ReadFile("server.log"), &seen, what);
    }
    void Run(const char *sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) << Diag();
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            ;
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }

    size_t seen = 0;
};

TEST_F(E2ePushDown, ConditionsReachTheServerAsSearches)
{
    Connect("");
    NewLogLines("");
    Run("SELECT Name FROM Items WHERE Ok = 1 AND At >= {t '08:30:00'}");
    EXPECT_EQ(NewLogLines("code=35"),
              (std::vector<std::string>{"request code=35 length=196 -> status=0 reply=4 search "
                                        "table 1: 6>=30600 AND 7=1"}));
    // A point query by the unique index: one search, no scan.
    Run("SELECT * FROM Items WHERE Id = 4");
    std::vector<std::string> all = NewLogLines("code=");
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string &l) { return l.find("code=35") != l.npos; }),
              1);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string &l) { return l.find("code=17") != l.npos; }),
              0);
    Disconnect();

    Connect("NoFiltOpt=1;NoIndexes=1");
    NewLogLines("");
    Run("SELECT Name FROM Items WHERE Ok = 1 AND At >= {t '08:30:00'}");
    EXPECT_TRUE(NewLogLines("code=35").empty());
}

// A HAVING conjunct on a grouping column holds for a group exactly when it
// holds for its rows: it reaches the server as a search, so only the rows of
// the groups kept are read, while one on a set function (or a text column,
// whose grouped values may differ in trailing blanks) tests the groups.
TEST_F(E2ePushDown, HavingOnAGroupColumnFiltersTheRowsAtTheServer)
{
    Connect("");
    struct Case {
        const char *sql;
        std::vector<std::string> rows; // "key|count"
        const char *search;            // in the one logged search, "" for none
        const char *search2;           // also in it
    };
    const Case cases[] = {
        {"SELECT Born, COUNT(*) FROM Items GROUP BY Born HAVING Born >= {d '2020-01-01'} AND "
         "COUNT(*) > 1",
         {"2020-01-31|2"}, "search table 1: 5>=", "search table 1: 5>="},
        {"SELECT Qty, COUNT(*) FROM Items GROUP BY Qty HAVING Qty > -1 AND Qty < 6",
         {"0|1", "1|1", "5|1"}, "3>-1", "3<6"},
        {"SELECT Born, COUNT(*) FROM Items GROUP BY Born HAVING COUNT(*) > 1", {"2020-01-31|2"},
         "", ""},
        {"SELECT Qty, COUNT(*) FROM Items GROUP BY Name, Qty HAVING Name = 'apple'", {"5|1"}, "",
         ""},
        // Below a join too: a comparison fails on no row, so testing it on
        // rows the join drops later keeps the same groups.
        {"SELECT i.Qty, COUNT(*) FROM Items i, Kinds k WHERE i.Id = k.Id GROUP BY i.Qty HAVING "
         "i.Qty < 6",
         {"5|1"},
         "3<6",
         "3<6"},
    };
    for (const Case &c : cases) {
        NewLogLines("");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(c.sql), SQL_NTS))) << Diag();
        char key[32] = {};
        SQLINTEGER count = 0;
        SQLLEN lengths[2] = {};
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, key, sizeof key, &lengths[0]), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_LONG, &count, 0, &lengths[1]), SQL_SUCCESS);
        std::vector<std::string> rows;
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            rows.push_back(std::string(key) + "|" + std::to_string(count));
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << c.sql;
        std::vector<std::string> searches = NewLogLines("code=35");
        if (*c.search == '\0') {
            EXPECT_TRUE(searches.empty()) << c.sql << ": " << searches.front();
        } else {
            ASSERT_EQ(searches.size(), 1u) << c.sql;
            EXPECT_NE(searches[0].find(c.search), searches[0].npos) << searches[0];
            EXPECT_NE(searches[0].find(c.search2), searches[0].npos) << searches[0];
        }
    }
}

TEST_F(E2ePushDown, BoundColumnsReadDirectlyGiveWhatTheConversionGives)
{
    const char *sql = "SELECT Id, Name, Qty, Price FROM Items";
    const char *joined = "SELECT i.Id, i.Name, i.Qty, k.Id * 1.5 FROM Items i, Kinds k "
                         "WHERE i.Id = k.Id";
    for (const char *extra : {"", "NoGetDataOpt=1"}) {
        SCOPED_TRACE(extra);
        Connect(extra);
        // Name is alpha(20): 21 bytes take every value; the empty name is NULL.
        std::vector<std::string> rows = Bound(sql, 21);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows,
                  (std::vector<std::string>{"1|apple:5|5|1.500000|", "2|Banana:6|-2|0.250000|",
                                            "3|NULL()|0|100.000000|", "4|cherry:6|12|2.750000|",
                                            "5|_under:6|7|0.100000|", "6|BANANA:6|1|3.000000|"}));
        // A smaller buffer: cut with 01004, the length the whole value's.
        rows = Bound("SELECT Id, Name, Qty, Price FROM Items WHERE Id = 4", 4);
        EXPECT_EQ(rows, (std::vector<std::string>{"4|che:6|12|2.750000|01004"}));
        rows = Bound(joined, 21);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows,
                  (std::vector<std::string>{"1|apple:5|5|1.500000|", "4|cherry:6|12|6.000000|"}));
        Disconnect();
    }
}

// A column's reader stays from one execution of a plan to the next while
// its binding is the same: bound again with another buffer, the column is
// read as that buffer takes it (cut with 01004, nothing past its end).
TEST_F(E2ePushDown, EachExecutionReadsAsItsBindingsAsk)
{
    const char *sql = "SELECT Id, Name, Qty, Price FROM Items WHERE Id = 4";
    Connect("");
    const struct {
        SQLLEN nameSize;
        const char *row;
    } cases[] = {
        {21, "4|cherry:6|12|2.750000|"},    {4, "4|che:6|12|2.750000|01004"},
        {21, "4|cherry:6|12|2.750000|"},    {7, "4|cherry:6|12|2.750000|"},
        {6, "4|cherr:6|12|2.750000|01004"}, {21, "4|cherry:6|12|2.750000|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nameSize);
        EXPECT_EQ(Bound(sql, c.nameSize), std::vector<std::string>{c.row});
    }
}

// Values read with SQLGetData go the same direct road as bound columns when
// they fit whole: the same texts and lengths as the usual conversion; a
// text that does not fit still comes in pieces.
TEST_F(E2ePushDown, GotColumnsReadDirectlyGiveWhatTheConversionGives)
{
    for (const char *extra : {"", "NoGetDataOpt=1"}) {
        SCOPED_TRACE(extra);
        Connect(extra);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLExecDirect(stmt, Text("SELECT Id, Name, Price FROM Items WHERE Id < 5"), SQL_NTS)))
            << Diag();
        std::vector<std::string> rows;
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            char text[64];
            SQLLEN length = 0;
            std::string row;
            for (SQLUSMALLINT k : {1, 3}) {
                ASSERT_EQ(SQLGetData(stmt, k, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
                row += std::string(text) + ":" + std::to_string(length) + "|";
                EXPECT_EQ(SQLGetData(stmt, k, SQL_C_CHAR, text, sizeof text, &length),
                          SQL_NO_DATA_FOUND);
            }
            // Name in pieces of three characters.
            SQLRETURN rc;
            while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, text, 4, &length)) ==
                       SQL_SUCCESS_WITH_INFO ||
                   rc == SQL_SUCCESS)
                row += std::string(length == SQL_NULL_DATA ? "NULL" : text) + ",";
            EXPECT_EQ(rc, SQL_NO_DATA_FOUND);
            rows.push_back(row);
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"1:1|1.5:3|app,le,", "2:1|0.25:4|Ban,ana,",
                                                  "3:1|100:3|NULL,", "4:1|2.75:4|che,rry,"}));
        Disconnect();
    }
}

// The rows of a UNION ALL come from the tables of each SELECT in turn: a
// bound or read column gives the value of the SELECT the row comes from
// (read directly, it gave the first SELECT's table's current row for all).
TEST_F(E2ePushDown, ColumnsOfAUnionAllComeFromTheirOwnSelect)
{
    const char *sql = "SELECT Id, Name FROM Items WHERE Id = 1 UNION ALL "
                      "SELECT Id, Label FROM Kinds WHERE Id > 1";
    const std::vector<std::string> expected = {"1 apple", "4 four", "9 nine"};
    for (const char *extra : {"", "NoGetDataOpt=1", "NoFiltOpt=1;NoIndexes=1"}) {
        SCOPED_TRACE(extra);
        Connect(extra);
        SQLINTEGER id = 0;
        char name[32] = {};
        SQLLEN lengths[2] = {};
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &lengths[0]), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &lengths[1]), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) << Diag();
        std::vector<std::string> bound;
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            bound.push_back(std::to_string(id) + " " + name);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        EXPECT_EQ(bound, expected);
        std::vector<std::string> got = Query(sql);
        EXPECT_EQ(got, (std::vector<std::string>{"1|apple", "4|four", "9|nine"}));
        Disconnect();
    }
}

// A bound column is read where the node that produces the row put it: the
// inner table of an outer join (its NULL row too), the sorted table of an
// ORDER BY or DISTINCT, the groups of a GROUP BY, the rows a subquery
// passes. Read directly or converted as usual, the rows are the same.
TEST_F(E2ePushDown, BoundColumnsReadTheRowOfTheNodeThatGivesIt)
{
    struct Case {
        const char *sql;
        std::vector<std::string> rows; // in the query's order, else sorted
    };
    const std::vector<Case> cases = {
        {"SELECT i.Id, k.Label, i.Qty, i.Qty FROM {oj Items i LEFT OUTER JOIN Kinds k ON "
         "k.Id = i.Id} WHERE i.Id < 5",
         {"1|one:3|5|5.000000|", "2|NULL()|-2|-2.000000|", "3|NULL()|0|0.000000|",
          "4|four:4|12|12.000000|"}},
        {"SELECT Id, Name, Qty, Qty FROM Items WHERE Id > 1 ORDER BY Qty DESC",
         {"4|cherry:6|12|12.000000|", "5|_under:6|7|7.000000|", "6|BANANA:6|1|1.000000|",
          "3|NULL()|0|0.000000|", "2|Banana:6|-2|-2.000000|"}},
        {"SELECT DISTINCT Qty, Name, Qty, Qty FROM Items WHERE Qty > 4",
         {"12|cherry:6|12|12.000000|", "5|apple:5|5|5.000000|", "7|_under:6|7|7.000000|"}},
        {"SELECT COUNT(*), Name, Qty, MAX(Price) FROM Items WHERE Qty > 4 GROUP BY Name, Qty",
         {"1|_under:6|7|0.100000|", "1|apple:5|5|1.500000|", "1|cherry:6|12|2.750000|"}},
        {"SELECT Id, Name, Qty, Qty FROM Items WHERE Id IN (SELECT Id FROM Kinds)",
         {"1|apple:5|5|5.000000|", "4|cherry:6|12|12.000000|"}},
    };
    for (const char *extra : {"", "NoGetDataOpt=1"}) {
        SCOPED_TRACE(extra);
        Connect(extra);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.sql);
            std::vector<std::string> rows = Bound(c.sql, 21);
            if (std::string(c.sql).find("ORDER BY") == std::string::npos)
                std::sort(rows.begin(), rows.end());
            EXPECT_EQ(rows, c.rows);
        }
        Disconnect();
    }
}

// Every column of a row, bound (or read with SQLGetData) into `size` bytes
// as SQL_C_CHAR, or with cType 0 (and in text buffers under 32 bytes) each
// number and date as its own C type (SQL_C_LONG, SQL_C_SHORT, SQL_C_DOUBLE,
// SQL_C_DATE, SQL_C_TIME; a text always as SQL_C_CHAR): "value:length"
// per column, NULL as "NULL", and the row's state "01004" when the fetch
// (or a read) said a value was cut. A text value is checked to leave the
// bytes past the buffer alone.
std::vector<std::string> ReadAs(SQLHSTMT stmt, const char *sql, SQLSMALLINT cType, SQLLEN size,
                                bool getData, std::string (*diag)(SQLHSTMT))
{
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS)) ||
        SQLNumResultCols(stmt, &count) != SQL_SUCCESS)
        return {"ERROR " + diag(stmt)};
    std::vector<std::vector<unsigned char>> buffers(static_cast<size_t>(count));
    std::vector<SQLLEN> lengths(static_cast<size_t>(count));
    std::vector<SQLSMALLINT> types(static_cast<size_t>(count), SQL_C_CHAR);
    for (SQLSMALLINT k = 0; k < count; ++k) {
        SQLSMALLINT sqlType = 0, scale = 0, nullable = 0, nameLength = 0;
        SQLULEN precision = 0;
        SQLCHAR name[64];
        EXPECT_EQ(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(k + 1), name, sizeof name,
                                 &nameLength, &sqlType, &precision, &scale, &nullable),
                  SQL_SUCCESS);
        // A text buffer that cannot hold a number's or a date's text
        // takes them in their own C types.
        if (cType == 0 || size < 32)
            types[k] = sqlType == SQL_INTEGER    ? SQL_C_LONG
                       : sqlType == SQL_SMALLINT ? SQL_C_SHORT
                       : sqlType == SQL_DOUBLE || sqlType == SQL_FLOAT || sqlType == SQL_REAL
                           ? SQL_C_DOUBLE
                       : sqlType == SQL_DATE ? SQL_C_DATE
                       : sqlType == SQL_TIME ? SQL_C_TIME
                                             : SQL_C_CHAR;
        buffers[k].assign(static_cast<size_t>(size < 16 ? 16 : size) + 4, '#');
        if (!getData) {
            EXPECT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(k + 1), types[k],
                                 buffers[k].data(), size, &lengths[k]),
                      SQL_SUCCESS);
        }
    }
    auto shown = [&](SQLSMALLINT k) -> std::string {
        if (lengths[k] == SQL_NULL_DATA)
            return "NULL";
        const unsigned char *b = buffers[k].data();
        std::string v;
        switch (types[k]) {
        case SQL_C_CHAR:
            v = reinterpret_cast<const char *>(b);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(b) + size, 4), "####") << sql;
            break;
        case SQL_C_LONG: {
            SQLINTEGER i;
            std::memcpy(&i, b, sizeof i);
            v = std::to_string(i);
            break;
        }
        case SQL_C_SHORT: {
            SQLSMALLINT i;
            std::memcpy(&i, b, sizeof i);
            v = std::to_string(i);
            break;
        }
        case SQL_C_DOUBLE: {
            double d;
            std::memcpy(&d, b, sizeof d);
            v = std::to_string(d);
            break;
        }
        case SQL_C_TIME: {
            TIME_STRUCT t;
            std::memcpy(&t, b, sizeof t);
            v = std::to_string(t.hour) + "." + std::to_string(t.minute) + "." +
                std::to_string(t.second);
            break;
        }
        default: {
            DATE_STRUCT d;
            std::memcpy(&d, b, sizeof d);
            v = std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                std::to_string(d.day);
        }
        }
        return v + ":" + std::to_string(lengths[k]);
    };
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        bool cut = rc == SQL_SUCCESS_WITH_INFO;
        std::string row;
        for (SQLSMALLINT k = 0; k < count; ++k) {
            if (getData) {
                buffers[k].assign(static_cast<size_t>(size < 16 ? 16 : size) + 4, '#');
                SQLRETURN got = SQLGetData(stmt, static_cast<SQLUSMALLINT>(k + 1), types[k],
                                           buffers[k].data(), size, &lengths[k]);
                if (!SQL_SUCCEEDED(got)) {
                    row += "ERROR " + diag(stmt) + "|";
                    continue;
                }
                cut = cut || got == SQL_SUCCESS_WITH_INFO;
            }
            row += shown(k) + "|";
        }
        rows.push_back(row + (cut ? diag(stmt).substr(0, 5) : ""));
    }
    EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << diag(stmt);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    return rows;
}

// The rows of a sort, a DISTINCT or a grouping are read from the temporary
// table's row: every type as text (integers, a real, a date, a time, texts,
// NULLs among them), as its own C type, into buffers that hold the values
// and into buffers that cut them, bound and with SQLGetData, give what the
// usual conversion gives (NoGetDataOpt) byte for byte.
TEST_F(E2ePushDown, ColumnsOfTemporaryRowsReadDirectlyGiveWhatTheConversionGives)
{
    const char *queries[] = {
        "SELECT Id, Name, Qty, Price, Born, At FROM Items ORDER BY Name",
        "SELECT Id, Name, Qty, Price, Born, At FROM Items ORDER BY Born DESC, Id",
        "SELECT DISTINCT Born, Qty, Name FROM Items",
        "SELECT Born, COUNT(*), MIN(Name), MAX(Price) FROM Items GROUP BY Born",
        "SELECT Id, Name, Qty, Price, Born, At FROM Items",
    };
    struct Way {
        SQLSMALLINT cType;
        SQLLEN size;
        bool getData;
    };
    // Text ways first; 0: each column as its own C type (text into 32 bytes).
    const Way ways[] = {
        {SQL_C_CHAR, 256, false}, {SQL_C_CHAR, 160, false}, {SQL_C_CHAR, 21, false},
        {SQL_C_CHAR, 6, false},   {SQL_C_CHAR, 1, false},   {SQL_C_CHAR, 256, true},
        {SQL_C_CHAR, 4, true},    {0, 32, false},           {0, 32, true},
    };
    auto diag = [](SQLHSTMT s) {
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, s, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char *>(state)) + " " +
               reinterpret_cast<char *>(message);
    };
    std::vector<std::vector<std::string>> results[2];
    for (int usual = 0; usual < 2; ++usual) {
        Connect(usual ? "NoGetDataOpt=1" : "");
        for (const char *sql : queries)
            for (const Way &w : ways) {
                std::vector<std::string> rows = ReadAs(stmt, sql, w.cType, w.size, w.getData, diag);
                if (std::string(sql).find("ORDER BY") == std::string::npos)
                    std::sort(rows.begin(), rows.end());
                results[usual].push_back(rows);
            }
        Disconnect();
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
        SCOPED_TRACE(std::string(queries[i / std::size(ways)]) + " way " +
                     std::to_string(i % std::size(ways)));
        EXPECT_EQ(results[0][i], results[1][i]);
    }
    // What the texts are: the sorted rows as text in a buffer that holds them.
    EXPECT_EQ(results[0][0],
              (std::vector<std::string>{"3:1|NULL|0:1|100:3|NULL|23:59:59:8|",
                                        "5:1|_under:6|7:1|0.1:3|2020-01-31:10|08:30:00:8|",
                                        "1:1|apple:5|5:1|1.5:3|2020-01-31:10|08:30:00:8|",
                                        "2:1|Banana:6|-2:2|0.25:4|2019-12-01:10|12:00:00:8|",
                                        "6:1|BANANA:6|1:1|3:1|2018-03-03:10|17:45:10:8|",
                                        "4:1|cherry:6|12:2|2.75:4|2021-06-15:10|00:00:00:8|"}));
    // Cut texts: 01004 and the whole value's length.
    EXPECT_EQ(results[0][3][3], "2:4|Banan:6|-2:2|0.250000:8|2019-12-1:6|12.0.0:6|01004");
}

// A server before 0x554 takes at most 30 search lines. A condition of 31
// comparisons is then not sent as one search: an OR of them is left to the
// engine whole, an AND keeps 30 of them and the engine tests the rest; the
// rows are those a current server gives, which takes the 31 lines at once.
TEST_F(E2ePushDown, AnOlderServerIsNeverSentMoreThan30SearchLines)
{
    // At and Ok have no index: the conditions become one search each.
    auto time = [](int hour, int minute) {
        char text[32];
        std::snprintf(text, sizeof text, "{t '%02d:%02d:00'}", hour, minute);
        return std::string(text);
    };
    std::string ors = "SELECT Id FROM Items WHERE At = " + time(8, 30) + " OR At = " + time(0, 0);
    for (int i = 0; i < 29; ++i)
        ors += " OR At = " + time(2, i);
    std::string ands = "SELECT Id FROM Items WHERE Ok = 1";
    for (int i = 0; i < 30; ++i)
        ands += " AND At <> " + time(2, i);
    // The comparisons of a logged search ("search table 1: a AND b OR c").
    auto lineCount = [](const std::string &request) {
        size_t n = 1;
        for (const char *join : {" AND ", " OR "})
            for (size_t at = request.find(join); at != std::string::npos;
                 at = request.find(join, at + 1))
                ++n;
        return n;
    };
    for (const char *version : {"0x553", "0x554"}) {
        SCOPED_TRACE(version);
        const std::string log = dir + "/server-" + version + ".log";
        server.Stop();
        std::string error;
        ASSERT_TRUE(
            server.Start({"--fixture", fixture, "--log", log, "--version", version}, &error))
            << error;
        WriteDsn("");
        Connect("");
        const bool old = std::string(version) == "0x553";
        size_t logSeen = 0;
        QxLogRequestsSince(qxtest::ReadFile(log), &logSeen, "");

        std::vector<std::string> rows = Query(ors);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"1", "4", "5"}));
        std::vector<std::string> searches =
            QxLogRequestsSince(qxtest::ReadFile(log), &logSeen, "code=35");
        if (old) {
            EXPECT_TRUE(searches.empty()) << searches.front();
        } else {
            ASSERT_EQ(searches.size(), 1u);
            EXPECT_EQ(lineCount(searches[0]), 31u) << searches[0];
        }

        rows = Query(ands);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"1", "3", "5", "6"}));
        searches = QxLogRequestsSince(qxtest::ReadFile(log), &logSeen, "code=35");
        ASSERT_EQ(searches.size(), 1u);
        EXPECT_EQ(lineCount(searches[0]), old ? 30u : 31u) << searches[0];
        Disconnect();
    }
}

} // namespace

// The server holds a text of blanks equal to the empty text, which reads as
// NULL. A text parameter of blanks (or none) finds the texts of blanks and
// no NULL, as the driver finds them with the optimiser off; a DISTINCT of
// the column keeps NULL and the blanks apart, and asks the server for more
// than its distinct values only when their first value is empty or blanks.
TEST_F(E2ePushDown, TextsOfBlanksStayApartFromTheEmptyText)
{
    for (const char *extra : {"", "NoFiltOpt=1;NoIndexes=1"}) {
        SCOPED_TRACE(extra);
        Connect(extra);
        const bool pushed = *extra == '\0';
        NewLogLines("");
        EXPECT_EQ(Query("SELECT DISTINCT Label FROM Kinds ORDER BY Label"),
                  (std::vector<std::string>{"four", "nine", "one"}));
        std::vector<std::string> distinct = NewLogLines("code=94");
        EXPECT_EQ(distinct.size(), pushed ? 1u : 0u);
        EXPECT_TRUE(NewLogLines("code=35").empty());
        // Kinds 4 becomes '   ' and 9 empty (their labels come back at the end).
        for (const char *update : {"UPDATE Kinds SET Label = '   ' WHERE Id = 4",
                                   "UPDATE Kinds SET Label = NULL WHERE Id = 9"})
            ASSERT_EQ(SQLExecDirect(stmt, Text(update), SQL_NTS), SQL_SUCCESS) << Diag();
        NewLogLines("");
        EXPECT_EQ(Query("SELECT DISTINCT Label FROM Kinds ORDER BY Label"),
                  (std::vector<std::string>{"NULL", "   ", "one"}));
        EXPECT_EQ(NewLogLines("code=94").size(), pushed ? 1u : 0u);

        ASSERT_EQ(SQLPrepare(stmt, Text("SELECT Id FROM Kinds WHERE Label = ?"), SQL_NTS),
                  SQL_SUCCESS);
        char value[16] = {};
        SQLLEN ind = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value,
                                   sizeof value, &ind),
                  SQL_SUCCESS);
        const struct {
            const char *value;
            std::vector<std::string> rows;
        } cases[] = {{" ", {"4"}}, {"", {"4"}}, {"     ", {"4"}}, {"one", {"1"}}};
        for (const auto &c : cases) {
            std::snprintf(value, sizeof value, "%s", c.value);
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
            EXPECT_EQ(ReadRows(), c.rows) << "'" << c.value << "'";
            ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        }
        EXPECT_EQ(Query("SELECT Id FROM Kinds WHERE Label = ' '"), (std::vector<std::string>{"4"}));
        for (const char *update : {"UPDATE Kinds SET Label = 'four' WHERE Id = 4",
                                   "UPDATE Kinds SET Label = 'nine' WHERE Id = 9"})
            ASSERT_EQ(SQLExecDirect(stmt, Text(update), SQL_NTS), SQL_SUCCESS) << Diag();
        Disconnect();
    }
}

// A date range goes to the server as one search holding both of its bounds
// (no sort, no reading on until the upper bound is passed), an upper bound
// alone with the line that keeps the empty date (NULL) out, parameters with
// their values of each execution. Items.Born (field 5, indexed), in record
// order: 1 2020-01-31, 2 2019-12-01, 3 none, 4 2021-06-15, 5 2020-01-31,
// 6 2018-03-03.
TEST_F(E2ePushDown, BothBoundsOfADateRangeGoInOneSearch)
{
    Connect("");
    auto searchOnly = [&](const std::string &lines) {
        std::vector<std::string> all = NewLogLines("code=");
        std::vector<std::string> searches;
        for (const std::string &l : all) {
            EXPECT_EQ(l.find("code=36 "), l.npos) << l; // no sort
            EXPECT_EQ(l.find("code=17 "), l.npos) << l; // no select-all
            if (l.find("code=35 ") != l.npos)
                searches.push_back(l.substr(l.find(": ") + 2));
        }
        EXPECT_EQ(searches, std::vector<std::string>{lines});
    };
    const struct {
        const char *sql;
        std::vector<std::string> rows;
        const char *lines;
    } literals[] = {
        {"SELECT Id FROM Items WHERE Born BETWEEN {d '2019-12-01'} AND {d '2020-01-31'}",
         {"1", "2", "5"},
         "5>=(type 4) AND 5<=(type 4)"},
        {"SELECT Id FROM Items WHERE Born <= {d '2020-01-31'}",
         {"1", "2", "5", "6"},
         "5<=(type 4) AND 5>(type 4)"},
        {"SELECT Id FROM Items WHERE Born < {d '2018-03-03'}", {}, "5<(type 4) AND 5>(type 4)"},
        {"SELECT Id FROM Items WHERE Born >= {d '2020-01-31'}", {"1", "4", "5"}, "5>=(type 4)"},
        {"SELECT Id FROM Items WHERE Born < {ts '2020-01-31 12:00:00'}",
         {"1", "2", "5", "6"},
         "5<=(type 4) AND 5>(type 4)"},
    };
    for (const auto &c : literals) {
        SCOPED_TRACE(c.sql);
        NewLogLines("");
        EXPECT_EQ(Query(c.sql), c.rows);
        searchOnly(c.lines);
    }

    ASSERT_EQ(SQLPrepare(stmt, Text("SELECT Id FROM Items WHERE Born BETWEEN ? AND ?"), SQL_NTS),
              SQL_SUCCESS);
    TIMESTAMP_STRUCT low{}, high{};
    SQLLEN lowInd = 0, highInd = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_DATE, 10, 0, &low, 0,
                               &lowInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_DATE, 10, 0, &high, 0,
                               &highInd),
              SQL_SUCCESS);
    const struct {
        TIMESTAMP_STRUCT low, high;
        bool lowNull;
        std::vector<std::string> rows;
    } params[] = {
        {{2019, 12, 1, 0, 0, 0, 0}, {2020, 1, 31, 0, 0, 0, 0}, false, {"1", "2", "5"}},
        {{2020, 1, 1, 0, 0, 0, 0}, {2020, 1, 31, 0, 0, 0, 0}, false, {"1", "5"}},
        {{2020, 2, 1, 0, 0, 0, 0}, {2020, 1, 31, 0, 0, 0, 0}, false, {}},
        {{2019, 12, 1, 0, 0, 0, 0}, {2020, 1, 31, 0, 0, 0, 0}, true, {}},
    };
    for (const auto &p : params) {
        SCOPED_TRACE(p.low.year * 10000 + p.low.month * 100 + p.low.day);
        low = p.low;
        high = p.high;
        lowInd = p.lowNull ? SQL_NULL_DATA : 0;
        NewLogLines("");
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag();
        EXPECT_EQ(ReadRows(), p.rows);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        // A parameter may be anything: the empty date stays out by a line.
        searchOnly(p.lowNull ? "5<(type 4) AND 5<=(type 4) AND 5>(type 4)"
                             : "5>=(type 4) AND 5<=(type 4) AND 5>(type 4)");
    }
}
