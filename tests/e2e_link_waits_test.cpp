// Connections of one process waiting on the server at the same time, through
// the unixODBC Driver Manager against qxserver: a connection whose request
// waits for a stopped server holds up no other connection. The other
// connection's reply time ends its own wait on time (08S01), whatever limit
// the waiting one has, on the same server or on another; and SQLCancel of a
// statement reading rows from a server that answers stops it while the other
// connection still waits.
#include "tests/e2e_conn.h"
#include "tests/e2e_fixture.h"

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <sys/types.h>

namespace {

using Clock = std::chrono::steady_clock;

const char kQuery[] = "SELECT ID FROM Customers";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One connection made with SQLDriverConnect and its statement.
struct Conn : E2eConn {
    bool Connect(const std::string &dbq, const std::string &replyTimeout)
    {
        return SQL_SUCCEEDED(ConnectString("DRIVER={QX};DBQ=" + dbq +
                                           ";UID=demo;PWD=demo;ReplyTimeout=" + replyTimeout));
    }
    // "OK n" with the rows read, or "STATE text" of the first diagnostic.
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        long rows = 0;
        while (SQL_SUCCEEDED(rc) && (rc = SQLFetch(stmt)) == SQL_SUCCESS)
            ++rows;
        std::string outcome = rc == SQL_NO_DATA_FOUND
                                  ? "OK " + std::to_string(rows)
                                  : E2eFirstDiagText(h.env, h.dbc, stmt, "no diagnostic");
        SQLFreeStmt(stmt, SQL_CLOSE);
        return outcome;
    }
};

class E2eLinkWaits : public E2eFixture {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        std::string error;
        ASSERT_TRUE(other.Start({"--fixture", fixture}, &error)) << error;
    }
    void TearDown() override
    {
        Resume();
        other.Stop();
        E2eFixture::TearDown();
    }
    void Pause(QxServerProcess &s)
    {
        ASSERT_EQ(kill(s.Pid(), SIGSTOP), 0);
        paused.push_back(s.Pid());
    }
    void Resume()
    {
        for (pid_t pid : paused)
            kill(pid, SIGCONT);
        paused.clear();
    }
    // The outcome of a call run apart, or "STILL WAITING" when it has not
    // ended within `seconds` (the servers then go on and `stop` runs, so
    // that it ends).
    template <class Stop>
    std::string Within(std::future<std::string> &call, double seconds, Stop stop)
    {
        if (call.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready)
            return call.get();
        Resume();
        stop();
        call.wait();
        return "STILL WAITING";
    }
    std::string Within(std::future<std::string> &call, double seconds)
    {
        return Within(call, seconds, [] {});
    }
    QxServerProcess other; // a second server
    std::vector<pid_t> paused;
};

// A query waits on a stopped server with a long reply time (none, 300 s);
// meanwhile a connection with a reply time of 2 s asks its stopped server
// (the same one, or another) and answers 08S01 after its own 2 s.
TEST_F(E2eLinkWaits, AShortReplyTimeHoldsWhileAnotherConnectionWaits)
{
    for (bool sameServer : {true, false}) {
        for (const char *longLimit : {"0", "300"}) {
            SCOPED_TRACE(std::string(sameServer ? "same server" : "two servers") +
                         ", the waiting one's ReplyTimeout=" + longLimit);
            Conn waiting, quick;
            ASSERT_TRUE(waiting.Connect(Dbq(), longLimit)) << waiting.h.Diag();
            ASSERT_TRUE(quick.Connect(sameServer ? Dbq() : other.Dbq(), "2")) << quick.h.Diag();
            ASSERT_EQ(waiting.Run(kQuery), "OK 150");
            ASSERT_EQ(quick.Run(kQuery), "OK 150");
            Pause(server);
            if (!sameServer)
                Pause(other);
            auto held = std::async(std::launch::async, [&] { return waiting.Run(kQuery); });
            // The first call is under way, waiting for its reply.
            EXPECT_EQ(held.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
            auto start = Clock::now();
            auto mine = std::async(std::launch::async, [&] { return quick.Run(kQuery); });
            std::string outcome = Within(mine, 6.0);
            double seconds = SecondsSince(start);
            EXPECT_EQ(outcome.rfind("08S01", 0), 0u) << outcome;
            EXPECT_LT(seconds, 4.0);
            Resume();
            std::string first = Within(held, 10.0);
            // On the same server the timed-out link was the waiting one's too.
            if (sameServer) {
                EXPECT_EQ(first.rfind("08S01", 0), 0u) << first;
            } else {
                EXPECT_EQ(first, "OK 150");
            }
        }
        // Lost links are not handed on: the next round connects anew.
    }
}

// A query waits on a stopped server with no reply time; a statement of
// another connection reads many rows from a server that answers, and
// SQLCancel from a third thread stops it at once (HY008).
TEST_F(E2eLinkWaits, CancelHoldsWhileAnotherConnectionWaits)
{
    Conn waiting, reading;
    ASSERT_TRUE(waiting.Connect(Dbq(), "0")) << waiting.h.Diag();
    ASSERT_TRUE(reading.Connect(other.Dbq(), "0")) << reading.h.Diag();
    ASSERT_EQ(waiting.Run(kQuery), "OK 150");
    Pause(server);
    auto held = std::async(std::launch::async, [&] { return waiting.Run(kQuery); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // Hundreds of millions of combinations counted inside one call: a cancel
    // between two fetches would close the cursor instead (an idle statement's
    // cancel), so the statement's whole work lies in the call the cancel meets.
    auto rows = std::async(std::launch::async, [&] {
        return reading.Run(
            "SELECT COUNT(*) FROM Customers a, Customers b, Customers c, Customers d");
    });
    EXPECT_EQ(rows.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    auto start = Clock::now();
    auto cancel = std::async(std::launch::async, [&] { return SQLCancel(reading.stmt); });
    std::string outcome = Within(rows, 5.0, [&] {
        while (rows.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            SQLCancel(reading.stmt); // the first cancel came before the statement ran
    });
    double seconds = SecondsSince(start);
    EXPECT_EQ(outcome.rfind("HY008", 0), 0u) << outcome;
    EXPECT_LT(seconds, 3.0);
    EXPECT_TRUE(SQL_SUCCEEDED(cancel.get()));
    Resume();
    EXPECT_EQ(Within(held, 10.0), "OK 150");
}

} // namespace
