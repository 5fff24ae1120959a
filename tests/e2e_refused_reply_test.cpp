// Replies the driver cannot take, through the unixODBC Driver Manager: a
// proxy in front of qxserver bends one reply (its header's length, its
// body, a window's record count) and answers every later request as the
// server does. The statement that meets the bent reply fails with 08S01 and
// so does every later one on that connection, as after a lost link; none
// answers the rest of the bent reply taken for its own (counts of two
// tables swapped, a scan with no rows). Other connections go on.
#include "netclient/tests/bending_proxy.h"
#include "tests/e2e_conn.h"
#include "tests/e2e_fixture.h"

#include <string>
#include <vector>

namespace {

using Bend = BendingProxy::Bend;

enum : int16_t { kRecordsInFile = 18, kWindow = 91 };

// One connection to the data source through the proxy ("bent") and its
// statement.
struct Conn : E2eConn {
    bool Connect() { return E2eConn::Connect("bent"); }
    // "OK v1,v2,..." with the first column of every row, or the SQLSTATE of
    // the first diagnostic.
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        std::string values;
        while (SQL_SUCCEEDED(rc) && (rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            char buf[64] = {};
            SQLLEN length = 0;
            rc = SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &length);
            values += (values.empty() ? "" : ",") + std::string(buf);
        }
        std::string out =
            rc == SQL_NO_DATA_FOUND ? "OK " + values : E2eFirstDiag(h.env, h.dbc, stmt).state;
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

const std::vector<std::string> kStatements = {
    "SELECT COUNT(*) FROM Customers",  "SELECT COUNT(*) FROM Orders",
    "SELECT ID FROM Customers",        "SELECT Name FROM Products WHERE ID < 20",
    "SELECT COUNT(*) FROM OrderLines", "SELECT ID FROM Orders",
};

class E2eRefusedReply : public E2eFixture {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        proxy = std::make_unique<BendingProxy>(server.Port());
        ASSERT_NE(proxy->Port(), 0);
        ini.WriteOdbc("[bent]\nDriver=QX\nDBQ=TCP/IP:127.0.0.1:" + std::to_string(proxy->Port()) +
                      "\n");
    }
    void TearDown() override
    {
        proxy.reset();
        E2eFixture::TearDown();
    }
    std::unique_ptr<BendingProxy> proxy;
};

TEST_F(E2eRefusedReply, TheStatementAndEveryLaterOneSayTheLinkIsLost)
{
    std::vector<std::string> truth;
    Conn steady;
    ASSERT_TRUE(steady.Connect()) << steady.h.Diag();
    for (const std::string &sql : kStatements) {
        truth.push_back(steady.Run(sql));
        ASSERT_EQ(truth.back().rfind("OK ", 0), 0u) << sql << ": " << truth.back();
    }
    struct Case {
        const char *name;
        int16_t code;
        Bend bend;
        int32_t value;
    } cases[] = {
        {"count: length -1", kRecordsInFile, Bend::kLength, -1},
        {"count: length 64 MiB + 1", kRecordsInFile, Bend::kLength, (64 << 20) + 1},
        {"count: body cut", kRecordsInFile, Bend::kCutBoth, 2},
        {"window: length 2^31-1", kWindow, Bend::kLength, 0x7FFFFFFF},
        {"window: length -5", kWindow, Bend::kLength, -5},
        {"window: one record less counted", kWindow, Bend::kCount, -1},
        {"window: one record more counted", kWindow, Bend::kCount, 1},
        {"window: body frame longer", kWindow, Bend::kLongerBody, 8},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Conn c;
        ASSERT_TRUE(c.Connect()) << c.h.Diag();
        proxy->Arm(k.code, k.bend, k.value);
        bool lost = false;
        for (size_t i = 0; i < kStatements.size(); ++i) {
            SCOPED_TRACE(kStatements[i]);
            std::string got = c.Run(kStatements[i]);
            if (lost) {
                EXPECT_EQ(got, "08S01") << "lost for good";
                continue;
            }
            lost = got == "08S01";
            if (!lost) {
                EXPECT_EQ(got, truth[i]) << "a reply read out of step";
            }
        }
        EXPECT_TRUE(proxy->Bent());
        EXPECT_TRUE(lost) << "the bent reply was taken";
        EXPECT_EQ(SQLFreeStmt(c.stmt, SQL_DROP), SQL_SUCCESS);
        c.stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLDisconnect(c.h.dbc), SQL_SUCCESS) << c.h.Diag();
        // Another connection on the same link is not touched.
        EXPECT_EQ(steady.Run(kStatements[1]), truth[1]);
    }
}

} // namespace
