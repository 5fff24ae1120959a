// A timestamp as text through the unixODBC Driver Manager. The conversion
// gives a timestamp with a fraction the length 30 (the 29 characters of the
// whole text and the terminator after them); the text a statement makes of
// it, and so the value an application reads, is the 29 characters, never
// the terminator as data. Without a fraction it is 19 characters.
#include "tests/e2e_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class E2eStated : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_STMT_FIXTURE;
        E2eFixture::SetUp();
        ConnectDemo();
    }
};

TEST_F(E2eStated, TimestampTextLength)
{
    struct Case {
        const char *literal;
        SQLLEN buffer;
        SQLRETURN rc;
        const char *text;
        SQLLEN indicator;
    } cases[] = {
        {"1999-12-31 23:59:59.5", 64, SQL_SUCCESS, "1999-12-31 23:59:59.500000000", 29},
        {"1999-12-31 23:59:59.5", 30, SQL_SUCCESS, "1999-12-31 23:59:59.500000000", 29},
        {"1999-12-31 23:59:59.5", 29, SQL_SUCCESS_WITH_INFO, "1999-12-31 23:59:59.50000000", 29},
        {"1999-12-31 23:59:59", 64, SQL_SUCCESS, "1999-12-31 23:59:59", 19},
    };
    for (const Case &c : cases) {
        std::string sql = std::string("SELECT {ts '") + c.literal + "'} FROM Emp WHERE ID = 1";
        SCOPED_TRACE(sql + " into " + std::to_string(c.buffer));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS))) << Diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        char buf[64];
        std::memset(buf, 'z', sizeof buf);
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, c.buffer, &indicator), c.rc) << Diag();
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(indicator, c.indicator);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    EXPECT_EQ(Query("SELECT {fn LENGTH({fn CONVERT({ts '1999-12-31 23:59:59.5'}, SQL_CHAR)})}, "
                    "{fn CONCAT({fn CONVERT({ts '1999-12-31 23:59:59.5'}, SQL_CHAR)}, '|')} "
                    "FROM Emp WHERE ID = 1"),
              (std::vector<std::string>{"29|1999-12-31 23:59:59.500000000|"}));
}

} // namespace
