// Values of a data source whose column types and text order are not the
// server's, read through the Driver Manager from the test data module
// (tests/support/testdm): DECIMAL text padded to its scale when the
// driver-wide option asks for it, fixed-width CHAR values blank-padded and
// BINARY values zero-filled to their length, text ordered, grouped and compared by the data module's
// collation.
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

using Rows = std::vector<std::string>;

class E2eTestDmTypes : public E2eTestDm {
protected:
    void TearDown() override
    {
        // The engine option is process-wide: back to off.
        if (h) {
            Disconnect();
            Connect("option 1010 0\n");
        }
        E2eConnected::TearDown();
    }

    void Connect(const std::string &setup) { ConnectWith(setup, false); }

    // Column 1 of the statement's result as SQLDescribeCol gives it.
    void Describe(const char *sql, SQLSMALLINT *type, SQLULEN *size, SQLSMALLINT *scale)
    {
        ASSERT_EQ(SQLPrepare(stmt, Text(sql), SQL_NTS), SQL_SUCCESS) << Diag();
        char name[64];
        SQLSMALLINT nameLength = 0, nullable = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, 1, Text(name), sizeof name, &nameLength, type, size, scale,
                                 &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }

    // The first `count` values of column 1, bound as text into a buffer of
    // `size` bytes: "value/indicator".
    Rows Bound(const char *sql, SQLLEN size, size_t count)
    {
        std::vector<char> buffer(static_cast<size_t>(size));
        SQLLEN ind = 0;
        EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, buffer.data(), size, &ind), SQL_SUCCESS);
        EXPECT_EQ(SQLExecDirect(stmt, Text(sql), SQL_NTS), SQL_SUCCESS) << Diag();
        Rows rows;
        while (rows.size() < count && SQL_SUCCEEDED(SQLFetch(stmt)))
            rows.push_back(std::string(buffer.data()) + "/" + std::to_string(ind));
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        return rows;
    }

    // One delivery of a value: the call's result, the indicator and the
    // bytes it put in the buffer.
    struct Piece {
        SQLRETURN rc = 0;
        SQLLEN ind = 0;
        std::string bytes;
        std::string state;
    };

    // Column 1 of the first row as `cType` into buffers of `size` bytes:
    // bound (one delivery), or read with SQLGetData until no data is left.
    std::vector<Piece> Deliveries(const char *sql, SQLSMALLINT cType, bool bound, SQLLEN size)
    {
        std::vector<char> buffer(static_cast<size_t>(size));
        std::vector<Piece> out;
        auto take = [&](SQLRETURN rc, SQLLEN ind) {
            Piece p{rc, ind, {}, rc == SQL_SUCCESS_WITH_INFO ? Diag().substr(0, 5) : ""};
            if (SQL_SUCCEEDED(rc) && ind >= 0) {
                size_t n = cType == SQL_C_CHAR ? std::strlen(buffer.data())
                                               : static_cast<size_t>(std::min<SQLLEN>(ind, size));
                p.bytes.assign(buffer.data(), n);
            }
            out.push_back(p);
        };
        std::fill(buffer.begin(), buffer.end(), '\xEE');
        SQLLEN ind = 0;
        if (bound) {
            EXPECT_EQ(SQLBindCol(stmt, 1, cType, buffer.data(), size, &ind), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLExecDirect(stmt, Text(sql), SQL_NTS), SQL_SUCCESS) << Diag();
        SQLRETURN rc = SQLFetch(stmt);
        if (bound) {
            take(rc, ind);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << Diag();
            for (int k = 0; k < 100; ++k) {
                std::fill(buffer.begin(), buffer.end(), '\xEE');
                rc = SQLGetData(stmt, 1, cType, buffer.data(), size, &ind);
                if (rc == SQL_NO_DATA_FOUND)
                    break;
                take(rc, ind);
                if (!SQL_SUCCEEDED(rc))
                    break;
            }
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        return out;
    }

    // The deliveries put the whole value together: every one but the last
    // cut (01004), each reporting what was left of the value; a bound
    // column gets its buffer's share of it.
    static void ExpectValue(const std::vector<Piece> &pieces, const std::string &value, bool bound,
                            const std::string &label)
    {
        ASSERT_FALSE(pieces.empty()) << label;
        std::string joined;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const Piece &p = pieces[k];
            bool last = k + 1 == pieces.size();
            EXPECT_EQ(p.ind, static_cast<SQLLEN>(value.size() - joined.size()))
                << label << " piece " << k;
            joined += p.bytes;
            bool cut = bound ? joined.size() < value.size() : !last;
            EXPECT_EQ(p.rc, cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << label << " piece " << k;
            EXPECT_EQ(p.state, cut ? "01004" : "") << label << " piece " << k;
        }
        EXPECT_EQ(joined, bound ? value.substr(0, joined.size()) : value) << label;
    }
};

// Customers.ID described as DECIMAL(10,3) holding a tenth of the ID.
const std::string kDecimal = "decimal Customers 1 10 3\n";
const char *kIds = "SELECT ID FROM Customers WHERE Name < 'B' ORDER BY Name";

} // namespace

// Decimal text keeps the digits it has unless the driver-wide option asks
// for the column's scale; only text that fits the buffer with its
// terminator is padded, and other C types are not touched.
TEST_F(E2eTestDmTypes, DecimalTextPaddedToScale)
{
    Connect(kDecimal + "option 1010 0\n");
    SQLSMALLINT type = 0, scale = 0;
    SQLULEN size = 0;
    Describe(kIds, &type, &size, &scale);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(scale, 3);
    Rows plain = Query(kIds);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, Query(kIds)); // the same twice

    Connect(kDecimal + "option 1010 1\n");
    Rows padded = Query(kIds);
    ASSERT_EQ(padded.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
        // "n.d" becomes "n.d00".
        ASSERT_EQ(plain[k].find('.'), plain[k].size() - 2) << plain[k];
        EXPECT_EQ(padded[k], plain[k] + "00");
    }
    // Bound columns alike; a buffer without room for the padding and the
    // terminator gets the text as it is.
    std::string first = plain[0];
    SQLLEN fits = static_cast<SQLLEN>(first.size() + 3);
    EXPECT_EQ(Bound(kIds, fits, 1), (Rows{first + "00/" + std::to_string(first.size() + 2)}));
    EXPECT_EQ(Bound(kIds, fits - 1, 1), (Rows{first + "/" + std::to_string(first.size())}));
    // Without ORDER BY the value is read from the table's row itself.
    Rows direct = Query("SELECT ID FROM Customers WHERE Name < 'B'");
    for (const std::string &v : direct)
        EXPECT_EQ(v.size() - v.find('.'), 4u) << v;
    // A number is not text.
    ASSERT_EQ(SQLExecDirect(stmt, Text(kIds), SQL_NTS), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    double d = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_DOUBLE, &d, 0, &ind), SQL_SUCCESS);
    EXPECT_DOUBLE_EQ(d, std::stod(first));
}

// A fixed-width CHAR column whose data module hands out its values without
// trailing blanks reaches a bound column blank-padded to its length, as
// the column is described.
TEST_F(E2eTestDmTypes, FixedCharFinishedToLength)
{
    Connect("char Customers 3\n");
    SQLSMALLINT type = 0, scale = 0;
    SQLULEN size = 0;
    const char *sql = "SELECT City FROM Customers WHERE ID = 1";
    Describe(sql, &type, &size, &scale);
    EXPECT_EQ(type, SQL_CHAR);
    EXPECT_EQ(size, 30u);
    std::string milano = "Milano" + std::string(24, ' ');
    EXPECT_EQ(Bound(sql, 64, 5), (Rows{milano + "/30"}));
    // SQLGetData with room for the whole value reads it the same way.
    EXPECT_EQ(Query(sql), (Rows{milano}));
}

// Fixed CHAR read through a join, from either side of a hash join's table
// of built rows or a nested loop, and through a sort, is padded as a plain
// read is.
TEST_F(E2eTestDmTypes, FixedCharFinishedThroughJoinsAndSorts)
{
    const std::string milano = "Milano" + std::string(24, ' ') + "/30";
    const char *queries[] = {
        "SELECT c.City FROM Customers c, Orders o WHERE c.ID = o.CustomerID AND c.ID = 1",
        "SELECT c.City FROM Orders o, Customers c WHERE o.CustomerID = c.ID AND c.ID = 1",
        "SELECT c.City FROM Customers c, Orders o WHERE c.ID = o.CustomerID AND c.ID = 1 "
        "ORDER BY o.ID",
        "SELECT c.City FROM Customers c WHERE c.ID = 1 ORDER BY c.Name",
    };
    for (const char *options : {"", "NoHashOpt=1\n", "NoJoinOpt=1\n"}) {
        WriteDsn(options);
        for (const char *sql : queries) {
            Connect("char Customers 3\n");
            Rows rows = Bound(sql, 64, 1000);
            ASSERT_FALSE(rows.empty()) << sql << " " << options;
            for (const std::string &r : rows)
                EXPECT_EQ(r, milano) << sql << " " << options;
        }
    }
}

// Fixed CHAR read in pieces, or into a buffer smaller than the column, is
// blank-padded as a whole read is: the pieces join to the padded value and
// each reports what is left of the stored length.
TEST_F(E2eTestDmTypes, FixedCharFinishedInEveryRead)
{
    const char *sql = "SELECT City FROM Customers WHERE ID = 1";
    struct Case {
        bool bound;
        SQLLEN size;
    } cases[] = {
        {true, 31},  // bound, exactly the value and its terminator
        {true, 11},  // bound, cut inside the padding
        {true, 4},   // bound, cut inside the value
        {false, 64}, // SQLGetData whole
        {false, 2},  // pieces of 1 character
        {false, 4},  // pieces of 3 characters
        {false, 11}, // smaller than the length
    };
    const std::string milano = "Milano" + std::string(24, ' ');
    for (const Case &c : cases) {
        std::string label =
            std::string(c.bound ? "bound " : "SQLGetData ") + std::to_string(c.size);
        Connect("char Customers 3\n");
        ExpectValue(Deliveries(sql, SQL_C_CHAR, c.bound, c.size), milano, c.bound, label);
    }
}

// The driver-wide decimal-text option pads decimal text only: a fixed CHAR
// read whole through the conversion (SQLGetData, a bound buffer smaller
// than the column) is blank-padded with the option on as with it off.
TEST_F(E2eTestDmTypes, FixedCharFinishedWithDecimalTextOn)
{
    const char *sql = "SELECT City FROM Customers WHERE ID = 1";
    struct Case {
        bool bound;
        SQLLEN size;
    } cases[] = {
        {true, 11},  // bound, cut inside the padding
        {false, 64}, // SQLGetData whole
        {false, 11}, // SQLGetData in pieces
    };
    const std::string milano = "Milano" + std::string(24, ' ');
    for (const Case &c : cases) {
        std::string label =
            std::string(c.bound ? "bound " : "SQLGetData ") + std::to_string(c.size);
        Connect("char Customers 3\noption 1010 1\n");
        ExpectValue(Deliveries(sql, SQL_C_CHAR, c.bound, c.size), milano, c.bound, label);
    }
}

// A data module with a collation of its own (here the driver's order
// reversed) orders, groups, removes duplicates and compares text by it;
// the same statements on the server's order give the mirror image.
TEST_F(E2eTestDmTypes, TextFollowsTheDataModulesCollation)
{
    const std::string byCountry = "SELECT Country, COUNT(*) FROM Customers GROUP BY Country";
    const std::string distinct = "SELECT DISTINCT Country FROM Customers";
    const std::string below = "SELECT COUNT(*) FROM Customers WHERE Country < 'Italy'";
    const std::string above = "SELECT COUNT(*) FROM Customers WHERE Country > 'Italy'";
    const std::string extremes = "SELECT MIN(Country), MAX(Country) FROM Customers";

    Connect("");
    Rows groups = Query(byCountry + " ORDER BY Country");
    Rows countries = Query(distinct + " ORDER BY Country");
    Rows plainBelow = Query(below), plainAbove = Query(above);
    Rows plainExtremes = Query(extremes);
    ASSERT_GE(countries.size(), 3u);
    ASSERT_EQ(groups.size(), countries.size());
    ASSERT_NE(plainBelow, plainAbove);

    Connect("collation reversed\n");
    Rows reversedGroups(groups.rbegin(), groups.rend());
    Rows reversedCountries(countries.rbegin(), countries.rend());
    EXPECT_EQ(Query(byCountry + " ORDER BY Country"), reversedGroups);
    EXPECT_EQ(Query(byCountry + " ORDER BY Country DESC"), groups);
    EXPECT_EQ(Query(byCountry), reversedGroups); // groups come in the collation's order
    EXPECT_EQ(Query(distinct + " ORDER BY Country"), reversedCountries);
    EXPECT_EQ(Query(distinct), reversedCountries);
    // "<" means after in the server's order.
    EXPECT_EQ(Query(below), plainAbove);
    EXPECT_EQ(Query(above), plainBelow);
    ASSERT_EQ(plainExtremes.size(), 1u);
    std::string min = plainExtremes[0].substr(0, plainExtremes[0].find('|'));
    std::string max = plainExtremes[0].substr(plainExtremes[0].find('|') + 1);
    EXPECT_EQ(Query(extremes), (Rows{max + "|" + min}));
}

// A fixed-width BINARY column whose data module hands out its values
// shorter than the column reaches the application zero-filled to its
// length whichever way it is read as bytes: bound or with SQLGetData,
// whole or in pieces that go on across the filled tail.
TEST_F(E2eTestDmTypes, FixedBinaryZeroFilledInEveryRead)
{
    const char *sql = "SELECT City FROM Customers WHERE ID = 1";
    struct Case {
        SQLSMALLINT cType;
        bool bound;
        SQLLEN size;
    } cases[] = {
        {SQL_C_BINARY, true, 64},  // bound, room to spare
        {SQL_C_BINARY, true, 30},  // bound, exactly
        {SQL_C_BINARY, true, 10},  // bound, cut inside the tail
        {SQL_C_BINARY, false, 64}, // SQLGetData whole
        {SQL_C_BINARY, false, 1},  // pieces of 1 byte
        {SQL_C_BINARY, false, 3},  // pieces of 3 bytes
        {SQL_C_BINARY, false, 10}, // smaller than the length
        {SQL_C_DEFAULT, false, 64},
    };
    const std::string binary = "Milano" + std::string(24, '\0');
    for (const Case &c : cases) {
        std::string label = std::string("C type ") + std::to_string(c.cType) +
                            (c.bound ? " bound " : " SQLGetData ") + std::to_string(c.size);
        Connect("binary Customers 3\n");
        SQLSMALLINT type = 0, scale = 0;
        SQLULEN size = 0;
        Describe(sql, &type, &size, &scale);
        EXPECT_EQ(type, SQL_BINARY);
        EXPECT_EQ(size, 30u);
        ExpectValue(Deliveries(sql, c.cType, c.bound, c.size), binary, c.bound, label);
    }
}
