// Lost links through the unixODBC Driver Manager against qxserver: a reply
// timeout on one connection closes the link the connections of the process
// share, and every other connection then says the link is lost too (never an
// unknown database); a server killed inside a transaction makes commit and
// rollback say the connection failed, and the connection can still
// disconnect. A commit whose reply does not come is told as of unknown
// outcome, and nothing afterwards claims a rollback. A new connection works
// once the server answers again, and the Driver Manager's pool hands out no
// connection whose server went. The reply and login times given in a
// connection string apply as the data source's do.
#include "tests/e2e_conn.h"
#include "tests/e2e_fixture.h"

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// One connection to the "demo" data source and its statement.
struct Conn : E2eConn {
    bool Connect() { return E2eConn::Connect("demo"); }
    // SQLDisconnect's return; the Driver Manager frees the statement with
    // the connection, so the handle is forgotten here.
    SQLRETURN Disconnect()
    {
        stmt = SQL_NULL_HSTMT;
        return SQLDisconnect(h.dbc);
    }
    // "OK n" with the rows read, or "STATE text" of the first diagnostic.
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(rc))
            SQLNumResultCols(stmt, &columns);
        int rows = 0;
        while (SQL_SUCCEEDED(rc) && columns > 0 && (rc = SQLFetch(stmt)) == SQL_SUCCESS)
            ++rows;
        if (rc == SQL_NO_DATA_FOUND || (SQL_SUCCEEDED(rc) && rc != SQL_SUCCESS_WITH_INFO)) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            return "OK " + std::to_string(rows);
        }
        std::string d = StmtDiag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return d;
    }
    // SQLTransact's result as "OK" or "STATE text".
    std::string Transact(SQLUSMALLINT type)
    {
        SQLRETURN rc = SQLTransact(SQL_NULL_HENV, h.dbc, type);
        if (SQL_SUCCEEDED(rc))
            return "OK";
        std::string text;
        std::string state = h.Diag(nullptr, &text);
        return state + " " + text;
    }
    std::string StmtDiag() const { return E2eFirstDiagText(h.env, h.dbc, stmt, "no diagnostic"); }
};

bool IsLinkLost(const std::string &outcome)
{
    return outcome.rfind("08S01", 0) == 0 || outcome.rfind("08007", 0) == 0;
}

const char kQuery[] = "SELECT ID FROM Customers";

class E2eLinkLoss : public E2eFixture {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        WriteDsn("ReplyTimeout=1\n");
    }
    void TearDown() override
    {
        if (stopped)
            kill(server.Pid(), SIGCONT);
        E2eFixture::TearDown();
    }
    void Pause()
    {
        ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
        stopped = true;
    }
    void Resume()
    {
        ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
        stopped = false;
    }
    // A server again after the last one was killed.
    void Restart()
    {
        if (server.Pid() > 0)
            return;
        std::string error;
        ASSERT_TRUE(server.Start({"--fixture", fixture}, &error)) << error;
        WriteDsn("ReplyTimeout=1\n");
    }
    bool stopped = false;
};

TEST_F(E2eLinkLoss, ReplyTimeoutOnOneConnectionIsLinkLossOnTheOthers)
{
    Conn a, b;
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    ASSERT_EQ(a.Run(kQuery).rfind("OK", 0), 0u);
    ASSERT_EQ(b.Run(kQuery).rfind("OK", 0), 0u);

    Pause();
    std::string first = a.Run(kQuery);
    EXPECT_EQ(first.rfind("08S01", 0), 0u) << first;
    // The shared link is gone: the other connection says so at once, on
    // every statement.
    for (int i = 0; i < 2; ++i) {
        std::string other = b.Run(kQuery);
        EXPECT_EQ(other.rfind("08S01", 0), 0u) << other;
    }
    std::string again = a.Run(kQuery);
    EXPECT_EQ(again.rfind("08S01", 0), 0u) << again;
    Resume();

    Conn c;
    ASSERT_TRUE(c.Connect()) << c.h.Diag();
    EXPECT_EQ(c.Run(kQuery).rfind("OK", 0), 0u);
    EXPECT_EQ(a.Disconnect(), SQL_SUCCESS) << a.h.Diag();
    EXPECT_EQ(b.Disconnect(), SQL_SUCCESS) << b.h.Diag();
}

// The server killed while a transaction is open: the first and the second
// end of it say the connection failed, the transaction is over, and the
// connection disconnects. Both orders, commit first and rollback first.
TEST_F(E2eLinkLoss, ServerKilledInsideATransaction)
{
    for (SQLUSMALLINT first : {SQL_COMMIT, SQL_ROLLBACK}) {
        SCOPED_TRACE(first == SQL_COMMIT ? "commit first" : "rollback first");
        Restart();
        Conn a;
        ASSERT_TRUE(a.Connect());
        ASSERT_EQ(SQLSetConnectOption(a.h.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
        ASSERT_EQ(a.Run("UPDATE Customers SET City = 'Gone' WHERE ID = 1"), "OK 0");
        pid_t pid = server.Pid();
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        server.Stop(); // reaps it
        std::string end = a.Transact(first);
        EXPECT_TRUE(IsLinkLost(end)) << end;
        std::string other = a.Transact(first == SQL_COMMIT ? SQL_ROLLBACK : SQL_COMMIT);
        EXPECT_TRUE(IsLinkLost(other) || other == "OK") << other;
        EXPECT_EQ(SQLFreeStmt(a.stmt, SQL_DROP), SQL_SUCCESS);
        a.stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(a.Disconnect(), SQL_SUCCESS) << a.h.Diag();
    }
}

// The server stops while it holds a COMMIT: its reply does not come within
// the reply time, and the driver cannot know whether the server committed.
// It says so (08007), and afterwards no end of the transaction claims
// anything on the lost link: a ROLLBACK (which an application would take as
// "nothing happened" and retry the work) and a COMMIT answer 08S01. When the
// server goes on, the transaction is there whole or not at all.
TEST_F(E2eLinkLoss, CommitCutByTheReplyTimeNeverReportsARollback)
{
    Conn a;
    ASSERT_TRUE(a.Connect());
    ASSERT_EQ(a.Run("SELECT ID FROM Customers WHERE City = 'Moved'"), "OK 0");
    ASSERT_EQ(SQLSetConnectOption(a.h.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    ASSERT_EQ(a.Run("UPDATE Customers SET City = 'Moved' WHERE ID = 1"), "OK 0");
    ASSERT_EQ(a.Run("UPDATE Customers SET City = 'Moved' WHERE ID = 2"), "OK 0");
    Pause();
    std::string commit = a.Transact(SQL_COMMIT);
    EXPECT_EQ(commit.rfind("08007", 0), 0u) << commit;
    for (SQLUSMALLINT type : {SQL_ROLLBACK, SQL_COMMIT, SQL_ROLLBACK}) {
        std::string again = a.Transact(type);
        EXPECT_EQ(again.rfind("08S01", 0), 0u) << again;
    }
    Resume();
    EXPECT_EQ(SQLFreeStmt(a.stmt, SQL_DROP), SQL_SUCCESS);
    a.stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(a.Disconnect(), SQL_SUCCESS) << a.h.Diag();

    Conn c;
    ASSERT_TRUE(c.Connect()) << c.h.Diag();
    std::string moved = c.Run("SELECT ID FROM Customers WHERE City = 'Moved'");
    EXPECT_TRUE(moved == "OK 0" || moved == "OK 2") << moved;
}

// Every kind of statement on a lost link says the link is lost (08S01),
// under auto-commit as inside a manual transaction, whether the server
// stopped answering (past the reply time) or went away (killed): the begin
// of an auto-commit change's own transaction is the first request to meet
// the lost link, and says so as the statement's requests would.
TEST_F(E2eLinkLoss, EveryStatementOnALostLinkSaysSo)
{
    const char *const statements[] = {
        "UPDATE Customers SET City = 'Lost' WHERE ID = 1",
        "DELETE FROM Customers WHERE ID = 2",
        "INSERT INTO Customers (ID, Name) VALUES (9001, 'Lost')",
        kQuery,
    };
    for (bool killed : {false, true}) {
        for (const char *sql : statements) {
            for (bool autoCommit : {true, false}) {
                SCOPED_TRACE(std::string(killed ? "killed: " : "stopped: ") + sql +
                             (autoCommit ? " (auto-commit)" : " (manual)"));
                Restart();
                Conn a;
                ASSERT_TRUE(a.Connect()) << a.h.Diag();
                if (!autoCommit) {
                    ASSERT_EQ(SQLSetConnectOption(a.h.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF),
                              SQL_SUCCESS);
                }
                if (killed) {
                    ASSERT_EQ(kill(server.Pid(), SIGKILL), 0);
                    server.Stop(); // reaps it
                } else {
                    Pause();
                }
                auto start = std::chrono::steady_clock::now();
                std::string outcome = a.Run(sql);
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (!killed)
                    Resume();
                EXPECT_EQ(outcome.rfind("08S01", 0), 0u) << outcome;
                EXPECT_LT(seconds, 10.0);
                if (!autoCommit)
                    a.Transact(SQL_ROLLBACK);
                EXPECT_EQ(SQLFreeStmt(a.stmt, SQL_DROP), SQL_SUCCESS);
                a.stmt = SQL_NULL_HSTMT;
                EXPECT_EQ(a.Disconnect(), SQL_SUCCESS) << a.h.Diag();
            }
        }
    }
}

// A query's first read goes out at its execute and is taken at its first
// fetch: a server that stopped answering (past the reply time) or went away
// (killed) in between makes that fetch say the link is lost, never end the
// rows; the next execute says so too.
TEST_F(E2eLinkLoss, AFirstReadSentAtTheExecuteMeetsTheLostLinkAtTheFetch)
{
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        if (server.Pid() <= 0) {
            std::string error;
            ASSERT_TRUE(server.Start({"--fixture", fixture}, &error)) << error;
            WriteDsn("ReplyTimeout=1\n");
        }
        Conn a;
        ASSERT_TRUE(a.Connect()) << a.h.Diag();
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLPrepare(a.stmt, Text("SELECT ID FROM Customers WHERE ID = ?"), SQL_NTS)));
        SQLINTEGER id = 1;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(a.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &id, 0, nullptr)));
        // Once whole, so that the execute below makes no request of its own.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(a.stmt))) << a.StmtDiag();
        EXPECT_EQ(SQLFetch(a.stmt), SQL_SUCCESS) << a.StmtDiag();
        ASSERT_EQ(SQLFreeStmt(a.stmt, SQL_CLOSE), SQL_SUCCESS);
        id = 2;
        if (killed) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(a.stmt))) << a.StmtDiag();
            ASSERT_EQ(kill(server.Pid(), SIGKILL), 0);
            server.Stop();
        } else {
            Pause();
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(a.stmt))) << a.StmtDiag();
        }
        auto start = std::chrono::steady_clock::now();
        SQLRETURN fetched = SQLFetch(a.stmt);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string outcome = a.StmtDiag();
        if (!killed)
            Resume();
        if (killed && fetched == SQL_SUCCESS) {
            // The reply came before the server went: the row is the one asked for.
            SQLINTEGER got = 0;
            SQLLEN length = 0;
            EXPECT_EQ(SQLGetData(a.stmt, 1, SQL_C_SLONG, &got, 0, &length), SQL_SUCCESS);
            EXPECT_EQ(got, 2);
        } else {
            EXPECT_EQ(fetched, SQL_ERROR);
            EXPECT_EQ(outcome.rfind("08S01", 0), 0u) << outcome;
        }
        EXPECT_LT(seconds, 10.0);
        SQLFreeStmt(a.stmt, SQL_CLOSE);
        EXPECT_EQ(a.Run("SELECT ID FROM Customers WHERE ID = 3").rfind("08S01", 0), 0u);
        EXPECT_EQ(SQLFreeStmt(a.stmt, SQL_DROP), SQL_SUCCESS);
        a.stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(a.Disconnect(), SQL_SUCCESS) << a.h.Diag();
    }
}

// ReplyTimeout given in the connection string bounds each request as the
// data source's does, and wins over it; without one a stopped server would
// hold the query for the default 300 seconds.
TEST_F(E2eLinkLoss, ReplyTimeoutOfTheConnectionStringTakesEffect)
{
    WriteDsn("ReplyTimeout=300\n");
    const std::string login = ";UID=demo;PWD=demo;ReplyTimeout=1";
    for (const std::string &in : {"DRIVER={QX};DBQ=" + Dbq() + login, "DSN=demo" + login}) {
        SCOPED_TRACE(in);
        Conn a;
        std::string state, text;
        ASSERT_TRUE(SQL_SUCCEEDED(a.ConnectString(in, &state, &text))) << state << " " << text;
        ASSERT_EQ(a.Run(kQuery).rfind("OK", 0), 0u);
        Pause();
        auto start = std::chrono::steady_clock::now();
        std::string lost = a.Run(kQuery);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Resume();
        EXPECT_EQ(lost.rfind("08S01", 0), 0u) << lost;
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(a.Disconnect(), SQL_SUCCESS) << a.h.Diag();
    }
}

// LoginTimeout in the connection string bounds the connect (the default is
// 15 seconds), and a value the driver cannot take is said, not dropped.
TEST_F(E2eLinkLoss, LoginTimeoutOfTheConnectionStringAndRefusedValues)
{
    {
        Conn a;
        Pause();
        auto start = std::chrono::steady_clock::now();
        SQLRETURN rc =
            a.ConnectString("DRIVER={QX};DBQ=" + Dbq() + ";UID=demo;PWD=demo;LoginTimeout=1");
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Resume();
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_LT(seconds, 8.0);
    }
    for (const char *bad : {"ReplyTimeout=soon", "LoginTimeout=-1", "ReplyTimeout=86401"}) {
        SCOPED_TRACE(bad);
        Conn a;
        std::string state, text;
        EXPECT_EQ(a.ConnectString(std::string("DSN=demo;UID=demo;PWD=demo;") + bad, &state, &text),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(state, "01S00");
        EXPECT_NE(text.find(std::string(bad).substr(0, 12)), std::string::npos) << text;
        EXPECT_EQ(a.Run(kQuery).rfind("OK", 0), 0u);
    }
}

// The Driver Manager's pool (Pooling=Yes) asks a connection whether it is
// dead before it hands it out again. After a server restart every pooled
// connection has lost its server: the driver says so, the pool makes a new
// connection, and each connect works.
TEST_F(E2eLinkLoss, PooledConnectionsOfARestartedServerAreNotHandedOut)
{
    // The Driver Manager keeps its pool, and the connections in it, for the
    // life of the process: what they hold at the end is no leak.
    struct PoolLivesOn {
#if defined(__SANITIZE_ADDRESS__)
        PoolLivesOn() { __lsan_disable(); }
        ~PoolLivesOn() { __lsan_enable(); }
#endif
    };
    [[maybe_unused]] PoolLivesOn poolLivesOn;
    ini.WriteOdbcinst("[ODBC]\nPooling=Yes\n\n[QX]\nDriver=" QX_SQLDRIVER_LIB "\nCPTimeout=600\n");
    uint16_t port = server.Port();
    auto restart = [&] {
        server.Stop();
        std::string error;
        ASSERT_TRUE(server.Start({"--fixture", fixture, "--port", std::to_string(port)}, &error))
            << error;
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        if (round >= 2) {
            restart();
        }
        Conn a;
        ASSERT_TRUE(a.Connect()) << a.h.Diag();
        std::string rows = a.Run(kQuery);
        EXPECT_EQ(rows, "OK 150");
        EXPECT_EQ(a.Disconnect(), SQL_SUCCESS); // back to the pool
    }
    ini.WriteOdbcinst("[QX]\nDriver=" QX_SQLDRIVER_LIB "\n");
}

} // namespace
