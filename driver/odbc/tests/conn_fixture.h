// A connection over the data module with a scripted server in place of
// netclient, and a private odbc.ini for data-source settings.
#pragma once

#include "driver/Sources/tests/fake_server.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcodbc_impl.h"
#include "driver/odbc/rctxn.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

// A server that knows one account and says which part of a login is wrong.
class AccountServer : public FakeServer {
public:
    // Tests may change the accepted name or password before connecting, e.g. a 30-character
    // password.
    std::string user = "demo";
    std::string password = "demo";
    int opens = 0;

    // Reads the name and password from fixed places in the login record: a length byte at offset
    // 32 with the name from 33, and a length byte at 64 with the password from 65. The name is
    // checked first, so a wrong name and a wrong password together answer -9979. A refusal sets
    // the connection to 0 and returns before the base class runs, so nothing is added to
    // server.open. opens counts refused calls too.
    int32_t OpenQXConnection(DrmLoginRecord *login, DrmQxLocation location,
                             DrmQxConnection *connection, uint16_t component,
                             DrmQxComponent c) override
    {
        ++opens;
        std::string u(reinterpret_cast<const char *>(login->bytes + 33), login->bytes[32]);
        std::string p(reinterpret_cast<const char *>(login->bytes + 65), login->bytes[64]);
        if (u != user) {
            *connection = 0;
            return -9979;
        }
        if (p != password) {
            *connection = 0;
            return -9978;
        }
        return FakeServer::OpenQXConnection(login, location, connection, component, c);
    }
};

class ConnFixture : public ::testing::Test {
protected:
    // The data-source files are written and the transaction model reset before the handles are
    // allocated. This way, no global transaction state from an earlier test reaches this
    // connection. Every test sees one table, Customers, with two columns.
    void SetUp() override
    {
        ASSERT_FALSE(tempDir.Path().empty());
        dir = tempDir.Str();
        WriteIni("");
        server.tables.push_back({"Customers", {{"Name", 1, 20}, {"Id", 3}}});
        rcTxnResetModel();
        ASSERT_EQ(SQLAllocEnvImpl(&henv), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocConnectImpl(static_cast<rcEnv *>(henv), &hdbc), SQL_SUCCESS);
        conn = static_cast<rcConn *>(hdbc);
    }

    // Disconnect is refused while a transaction is open, so one is rolled back first. The final
    // check fails any test that left a server connection open.
    void TearDown() override
    {
        // A connection is freed only once it is disconnected.
        if (conn->state == RC_CONN_TRANSACTION)
            SQLTransactImpl(nullptr, conn, SQL_ROLLBACK);
        SQLDisconnectImpl(conn);
        SQLFreeConnectImpl(conn);
        SQLFreeEnvImpl(static_cast<rcEnv *>(henv));
        rcTxnResetModel();
        EXPECT_TRUE(server.open.empty()) << "a server connection was left open";
    }

    // Writes odbc.ini: a data source "qx" with the given extra lines.
    void WriteIni(const std::string &extra)
    {
        // Both files are rewritten on each call, so a later WriteIni replaces the extra lines of
        // an earlier one rather than adding to them.
        ini.WriteOdbcinst("[QX]\nDriver=/nonexistent\n");
        ini.WriteOdbc("[qx]\nDriver=QX\nDBQ=TCP/IP:127.0.0.1\n" + extra);
    }

    // NOPROMPT is the default, so a test never shows a dialog unless it asks for one. The
    // completed string is read back from a zero-filled 1024-byte buffer.
    SQLRETURN DriverConnect(const std::string &in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                            std::string *out = nullptr)
    {
        SQLCHAR buffer[1024] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            SQLDriverConnectImpl(conn, nullptr, reinterpret_cast<const SQLCHAR *>(in.c_str()),
                                 SQL_NTS, buffer, sizeof buffer, &length, completion);
        if (out)
            *out = reinterpret_cast<char *>(buffer);
        return rc;
    }

    // SQLSTATE and native code of the oldest record ("" when none).
    std::string Diag(SQLINTEGER *native = nullptr, std::string *text = nullptr)
    {
        SQLCHAR state[6] = {};
        SQLINTEGER n = 0;
        SQLCHAR message[600] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            SQLErrorImpl(nullptr, conn, nullptr, state, &n, message, sizeof message, &length);
        if (native)
            *native = n;
        if (text)
            *text = reinterpret_cast<char *>(message);
        return rc == SQL_NO_DATA ? "" : reinterpret_cast<char *>(state);
    }

    // tempDir is declared before ini, so it is built first and its path exists when ini is
    // constructed.
    qxtest::TempDir tempDir{"qxconn"};
    qxtest::OdbcIniFiles ini{tempDir.Path()};
    std::string dir;
    AccountServer server;
    SQLHENV henv = nullptr;
    SQLHDBC hdbc = nullptr;
    rcConn *conn = nullptr;
};
