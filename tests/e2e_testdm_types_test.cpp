// Values of a data source whose column types and text order are not the
// server's, read through the Driver Manager from the test data module
// (tests/support/testdm): DECIMAL text padded to its scale when the
// driver-wide option asks for it, fixed-width CHAR values finished to their
// length, text ordered, grouped and compared by the data module's
// collation.
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>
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
