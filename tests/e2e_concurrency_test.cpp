// Changes of one record by several clients at once, through the Driver
// Manager against qxserver: every increment that reports success is in the
// final value (none is lost by a change computed from a read made before the
// record was locked), a record another client holds makes a change wait and
// then fail with "Record is locked.", and a row that no longer meets the
// WHERE once it is locked is left alone.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

namespace {

// One connection of its own (environment included) with one statement.
struct Client {
    Client() : h(SQL_OV_ODBC2)
    {
        ok = SQL_SUCCEEDED(SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS,
                                      Text("demo"), SQL_NTS)) &&
             SQLAllocStmt(h.dbc, &stmt) == SQL_SUCCESS;
    }
    ~Client()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeStmt(stmt, SQL_DROP);
        SQLDisconnect(h.dbc);
    }
    std::string Diag() const { return E2eFirstDiagText(h.env, h.dbc, stmt); }
    // "OK n" (n from SQLRowCount) or "ERROR <first diagnostic>".
    std::string Exec(const char *sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql), SQL_NTS);
        std::string out;
        if (SQL_SUCCEEDED(rc)) {
            SQLLEN rows = -1;
            SQLRowCount(stmt, &rows);
            out = "OK " + std::to_string(rows);
        } else {
            out = "ERROR " + Diag();
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // Bal of the record with that ID, -1 when there is none.
    long Balance(int id)
    {
        std::string sql = "SELECT Bal FROM Acct WHERE ID = " + std::to_string(id);
        long value = -1;
        if (SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS)) &&
            SQLFetch(stmt) == SQL_SUCCESS) {
            SQLINTEGER v = 0;
            SQLLEN n = 0;
            if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_LONG, &v, sizeof v, &n)))
                value = v;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return value;
    }
    void Manual() { SQLSetConnectOption(h.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF); }
    bool Commit() { return SQL_SUCCEEDED(SQLTransact(h.env, h.dbc, SQL_COMMIT)); }

    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool ok = false;
};

// Runs statement on `other` while `holder` keeps its open transaction a
// moment longer, then commits it: the statement's outcome, and whether the
// holder's commit went through.
struct HeldOutcome {
    std::string outcome;
    bool committed;
};
HeldOutcome ExecWhileHeld(Client &holder, Client &other, const char *statement)
{
    HeldOutcome r;
    std::thread t([&] { r.outcome = other.Exec(statement); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r.committed = holder.Commit();
    t.join();
    return r;
}

constexpr const char *kIncrement = "UPDATE Acct SET Bal = Bal + 1 WHERE ID = 1";
// The outcome of a change refused because another client holds the record.
bool IsLocked(const std::string &outcome)
{
    const std::string tail = "Record is locked.";
    return outcome.rfind("ERROR S1000 ", 0) == 0 && outcome.size() > tail.size() &&
           outcome.compare(outcome.size() - tail.size(), tail.size(), tail) == 0;
}

// What one client's run of increments gave.
struct Tally {
    int done = 0;   // reported as one row changed
    int locked = 0; // refused with the locked-record message
    int other = 0;  // anything else: a fault
    char first[200] = {};
};

Tally RunIncrements(int n)
{
    Tally t;
    Client c;
    if (!c.ok) {
        t.other = 1;
        std::snprintf(t.first, sizeof t.first, "connect: %s", c.h.Diag().c_str());
        return t;
    }
    for (int i = 0; i < n; ++i) {
        std::string r = c.Exec(kIncrement);
        if (r == "OK 1") {
            ++t.done;
        } else if (IsLocked(r)) {
            ++t.locked;
        } else if (t.other++ == 0) {
            std::snprintf(t.first, sizeof t.first, "%s", r.c_str());
        }
    }
    return t;
}

class E2eConcurrency : public E2eFixture {
protected:
    void SetUp() override
    {
        fixture = QX_ACCT_FIXTURE;
        E2eFixture::SetUp();
    }
    void ExpectSum(const Tally *tallies, int count, int perClient)
    {
        int done = 0;
        for (int k = 0; k < count; ++k) {
            std::printf("client %d: %d increments, %d refused as locked\n", k, tallies[k].done,
                        tallies[k].locked);
            EXPECT_EQ(tallies[k].other, 0) << tallies[k].first;
            EXPECT_EQ(tallies[k].done + tallies[k].locked + tallies[k].other, perClient);
            done += tallies[k].done;
        }
        Client c;
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.Balance(1), done) << "increments lost";
        EXPECT_GT(done, count * perClient / 2); // a short lock is waited for
    }
    // Restarts the server with its request log and every reply held back
    // 60 ms, so that another client's commit can land between two requests
    // of a statement.
    void RestartLoggedAndSlow()
    {
        server.Stop();
        std::string error;
        ASSERT_TRUE(server.Start(
            {"--fixture", fixture, "--log", dir + "/server.log", "--delay", "60"}, &error))
            << error;
        WriteDsn("");
    }
    // The requests of `code` ("code=N ") the server's log shows after its
    // first `seen` bytes, once there are `wanted` or after 20 s.
    size_t AwaitRequests(size_t seen, const char *code, size_t wanted)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        size_t found = 0;
        while (found < wanted && std::chrono::steady_clock::now() < give_up) {
            size_t at = seen;
            found = QxLogRequestsSince(ReadFile("server.log"), &at, code).size();
            if (found < wanted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return found;
    }
};

constexpr int kPerClient = 150;
constexpr int kThreadRuns = 150;

TEST_F(E2eConcurrency, TwoProcessesLoseNoIncrement)
{
    Tally tallies[2];
    pid_t pids[2] = {};
    int pipes[2][2] = {};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(::pipe(pipes[k]), 0);
        pids[k] = ::fork();
        ASSERT_GE(pids[k], 0);
        if (pids[k] == 0) {
            ::close(pipes[k][0]);
            Tally t = RunIncrements(kPerClient);
            ssize_t w = ::write(pipes[k][1], &t, sizeof t);
            ::_exit(w == static_cast<ssize_t>(sizeof t) ? 0 : 1);
        }
        ::close(pipes[k][1]);
    }
    for (int k = 0; k < 2; ++k) {
        ssize_t got = ::read(pipes[k][0], &tallies[k], sizeof tallies[k]);
        ::close(pipes[k][0]);
        int status = 0;
        ::waitpid(pids[k], &status, 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof tallies[k]));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectSum(tallies, 2, kPerClient);
}

TEST_F(E2eConcurrency, TwoThreadsLoseNoIncrement)
{
    Tally tallies[2];
    std::thread a([&] { tallies[0] = RunIncrements(kThreadRuns); });
    std::thread b([&] { tallies[1] = RunIncrements(kThreadRuns); });
    a.join();
    b.join();
    ExpectSum(tallies, 2, kThreadRuns);
}

// A record changed in another client's open transaction stays locked: a
// change waits a while, then fails, and goes through once it is committed.
TEST_F(E2eConcurrency, ARecordLockedByAnotherClientFailsAfterAWait)
{
    Client holder, other;
    ASSERT_TRUE(holder.ok && other.ok);
    holder.Manual();
    ASSERT_EQ(holder.Exec("UPDATE Acct SET Bal = Bal + 1 WHERE ID = 2"), "OK 1");
    auto start = std::chrono::steady_clock::now();
    std::string outcome = other.Exec("UPDATE Acct SET Bal = Bal + 1 WHERE ID = 2");
    EXPECT_TRUE(IsLocked(outcome)) << outcome;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    outcome = other.Exec("DELETE FROM Acct WHERE ID = 2");
    EXPECT_TRUE(IsLocked(outcome)) << outcome;
    ASSERT_TRUE(holder.Commit());
    EXPECT_EQ(other.Exec("UPDATE Acct SET Bal = Bal + 1 WHERE ID = 2"), "OK 1");
    EXPECT_EQ(other.Balance(2), 102);
}

// A row that met the WHERE when it was read but no longer does once its
// lock is had (another client changed it meanwhile) is neither deleted nor
// changed.
TEST_F(E2eConcurrency, TheWhereIsCheckedOnTheLockedRecord)
{
    struct Case {
        const char *statement;
        const char *expect;
        long balance; // of ID 3 afterwards (-1: gone)
    };
    const Case cases[] = {
        {"DELETE FROM Acct WHERE Bal = 7", "OK 0", 8},
        {"UPDATE Acct SET Bal = Bal + 10 WHERE Bal = 7", "OK 0", 8},
        {"DELETE FROM Acct WHERE Bal = 7 OR Bal = 8", "OK 1", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        Client holder, other;
        ASSERT_TRUE(holder.ok && other.ok);
        ASSERT_EQ(holder.Exec("UPDATE Acct SET Bal = 7 WHERE ID = 3"), "OK 1");
        holder.Manual();
        ASSERT_EQ(holder.Exec("UPDATE Acct SET Bal = 8 WHERE ID = 3"), "OK 1");
        HeldOutcome held = ExecWhileHeld(holder, other, c.statement);
        ASSERT_TRUE(held.committed);
        EXPECT_EQ(held.outcome, c.expect);
        EXPECT_EQ(other.Balance(3), c.balance);
        if (c.balance < 0)
            break; // the record is gone
    }
}

// Rows the statement found and read, then another client deleted or changed
// before the statement went to them (it waited on an earlier row the other
// client held meanwhile, and went to the next row with that row's change):
// a deleted row, or one that no longer meets the WHERE, is left out, the
// others are changed or deleted, and the statement leaves no lock behind
// (the other client changes the rows at once afterwards).
TEST_F(E2eConcurrency, RowsGoneOrChangedBeforeTheyAreGoneToAreLeftOut)
{
    struct Case {
        const char *meanwhile; // by the other client, with ID 10 held
        const char *statement;
        bool manual; // the statement inside a transaction of its own client
        const char *expect;
        long balances[3]; // of ID 10, 11, 12 afterwards (-1: gone)
    };
    const char *update = "UPDATE Acct SET Bal = Bal + 100 WHERE ID >= 10 AND Bal >= 10";
    const char *remove = "DELETE FROM Acct WHERE ID >= 10 AND Bal * 2 > Bal";
    const char *deleted = "DELETE FROM Acct WHERE ID = 11";
    const char *changed = "UPDATE Acct SET Bal = 5 WHERE ID = 11";
    const Case cases[] = {
        {deleted, update, false, "OK 2", {111, -1, 112}},
        {deleted, update, true, "OK 2", {111, -1, 112}},
        {deleted, remove, false, "OK 2", {-1, -1, -1}},
        {deleted, remove, true, "OK 2", {-1, -1, -1}},
        {changed, update, false, "OK 2", {111, 5, 112}},
        {changed, update, true, "OK 2", {111, 5, 112}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.meanwhile) + "; " + c.statement + (c.manual ? " (manual)" : ""));
        Client holder, other;
        ASSERT_TRUE(holder.ok && other.ok);
        std::string cleared = holder.Exec("DELETE FROM Acct WHERE ID >= 10");
        ASSERT_EQ(cleared.rfind("OK ", 0), 0u) << cleared;
        for (int id : {10, 11, 12}) {
            std::string insert =
                "INSERT INTO Acct VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ")";
            ASSERT_EQ(holder.Exec(insert.c_str()), "OK 1");
        }
        holder.Manual();
        ASSERT_EQ(holder.Exec("UPDATE Acct SET Bal = Bal + 1 WHERE ID = 10"), "OK 1");
        ASSERT_EQ(holder.Exec(c.meanwhile), "OK 1");
        if (c.manual)
            other.Manual();
        HeldOutcome held = ExecWhileHeld(holder, other, c.statement);
        ASSERT_TRUE(held.committed);
        EXPECT_EQ(held.outcome, c.expect);
        if (c.manual) {
            ASSERT_TRUE(other.Commit());
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(other.Balance(10 + k), c.balances[k]) << "ID " << 10 + k;
        // Nothing held: a change of every row left goes through at once.
        auto start = std::chrono::steady_clock::now();
        std::string after = holder.Exec("UPDATE Acct SET Bal = Bal + 1 WHERE ID >= 10");
        EXPECT_EQ(after.rfind("OK ", 0), 0u) << after;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        ASSERT_TRUE(holder.Commit());
    }
}

// Another client in a process of its own (pyodbc, through the same data
// source; the driver of this process shares nothing with it). It changes
// record 11 in an open transaction and prints "r", then commits when a line
// comes and prints "c".
constexpr const char *kCommitWhenAsked = R"(import sys, pyodbc
c = pyodbc.connect("DSN=demo;UID=demo;PWD=demo", autocommit=False)
c.execute("UPDATE Acct SET Bal = 8 WHERE ID = 11")
print("r", flush=True)
sys.stdin.readline()
c.commit()
print("c", flush=True)
)";
// This one connects and prints "r", then changes record 11 under
// auto-commit when a line comes and prints "OK n" (n rows changed) or
// "ERROR" (refused: the record stayed locked).
constexpr const char *kChangeWhenAsked = R"(import sys, pyodbc
c = pyodbc.connect("DSN=demo;UID=demo;PWD=demo", autocommit=True)
print("r", flush=True)
sys.stdin.readline()
try:
    print("OK %d" % c.execute("UPDATE Acct SET Bal = 8 WHERE ID = 11").rowcount, flush=True)
except pyodbc.Error:
    print("ERROR", flush=True)
)";

struct Changer {
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output
    bool Start(const char *program)
    {
        // Python is not built with the sanitizers that our libraries are:
        // their runtimes come first, without the leak check.
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 &&
                std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.emplace_back(*e);
        env.push_back(std::string("LD_PRELOAD=") + QX_SANITIZER_PRELOAD);
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char python[] = "python3", dashC[] = "-c";
        std::string script = program;
        char *argv[] = {python, dashC, script.data(), nullptr};
        int to[2] = {}, from[2] = {};
        if (::pipe(to) != 0 || ::pipe(from) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(to[0], 0);
            ::dup2(from[1], 1);
            ::execve("/usr/bin/python3", argv, envp.data());
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        in = to[1];
        out = from[0];
        return pid > 0;
    }
    // The next line it printed ("" at its end).
    std::string Line()
    {
        std::string line;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    ~Changer()
    {
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

// A DELETE whose WHERE the server searches for whole, while another client
// commits a change of a record it found between its search and its delete
// (the server holds every reply back, so that the commit lands in that
// gap): the changed record no longer meets the WHERE and survives; the
// others are deleted. Under auto-commit and inside a manual transaction.
TEST_F(E2eConcurrency, ARecordChangedAfterTheSearchOfASetDeleteSurvives)
{
    ASSERT_NO_FATAL_FAILURE(RestartLoggedAndSlow());
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto-commit");
        Client deleter;
        ASSERT_TRUE(deleter.ok);
        std::string cleared = deleter.Exec("DELETE FROM Acct WHERE ID >= 10");
        ASSERT_EQ(cleared.rfind("OK ", 0), 0u) << cleared;
        for (int id : {10, 11, 12}) {
            std::string insert = "INSERT INTO Acct VALUES (" + std::to_string(id) + ", 7)";
            ASSERT_EQ(deleter.Exec(insert.c_str()), "OK 1");
        }
        if (manual)
            deleter.Manual();
        // The change waits in the other client's transaction: this one
        // still reads 7.
        Changer changer;
        ASSERT_TRUE(changer.Start(kCommitWhenAsked));
        ASSERT_EQ(changer.Line(), "r");
        size_t seen = ReadFile("server.log").size();
        std::string outcome;
        std::thread t(
            [&] { outcome = deleter.Exec("DELETE FROM Acct WHERE Bal = 7 AND ID >= 10"); });
        // The deleter's search is the only one: commit once it was served.
        bool searched = AwaitRequests(seen, "code=35 ", 1) >= 1;
        EXPECT_TRUE(searched);
        EXPECT_EQ(::write(changer.in, "\n", 1), 1);
        t.join();
        EXPECT_EQ(changer.Line(), "c");
        EXPECT_EQ(outcome, "OK 2");
        if (manual) {
            ASSERT_TRUE(deleter.Commit());
        }
        EXPECT_EQ(deleter.Balance(10), -1);
        EXPECT_EQ(deleter.Balance(11), 8) << "a record changed meanwhile was deleted";
        EXPECT_EQ(deleter.Balance(12), -1);
    }
}

// A DELETE inside a manual transaction whose WHERE the server cannot take
// whole locks and checks every row in a first pass, then deletes the
// records by number. A record the first pass checked stays held by the
// deleter's transaction once the pass goes on: another client's change of
// it, made after the pass went past it, waits for that transaction and is
// never reported made on a record the delete then takes.
TEST_F(E2eConcurrency, ARecordCheckedByTheFirstPassOfADeleteStaysHeld)
{
    std::string rows;
    for (int id = 10; id <= 40; ++id)
        rows += ",\n    {\"ID\":" + std::to_string(id) + ",\"Bal\":7}";
    fixture = dir + "/rows.json";
    {
        std::ofstream out(fixture);
        out << R"({"users": [{"name":"demo","password":"demo"}], "tables": [{"name": "Acct",
 "fields": [{"name":"ID","type":"longint","indexed":true,"unique":true,"mandatory":true},
            {"name":"Bal","type":"longint"}],
 "records": [{"ID":1,"Bal":0})"
            << rows << "]}]}\n";
    }
    ASSERT_NO_FATAL_FAILURE(RestartLoggedAndSlow());
    Client deleter;
    ASSERT_TRUE(deleter.ok);
    deleter.Manual();
    Changer changer;
    ASSERT_TRUE(changer.Start(kChangeWhenAsked));
    ASSERT_EQ(changer.Line(), "r");
    size_t seen = ReadFile("server.log").size();
    std::string outcome;
    std::thread t(
        [&] { outcome = deleter.Exec("DELETE FROM Acct WHERE Bal * 1 = 7 AND ID >= 10"); });
    // The first pass reads each row under its lock: once it read ID 12 it
    // went past ID 11.
    size_t reads = AwaitRequests(seen, "code=52 ", 3);
    EXPECT_GE(reads, 3u);
    EXPECT_EQ(::write(changer.in, "\n", 1), 1);
    t.join();
    EXPECT_EQ(outcome, "OK 31");
    ASSERT_TRUE(deleter.Commit());
    EXPECT_NE(changer.Line(), "OK 1") << "a change reported made was deleted after";
    EXPECT_EQ(deleter.Balance(11), -1);
}

// A reader that has read on past its first windows while another client
// deletes every row it read (and those of the windows it holds) cannot tell
// where to go on: the rows held come as they were read, then the fetch that
// needs the next window fails as a write conflict.
TEST_F(E2eConcurrency, ReadingOnWhenEveryRowReadWentIsAWriteConflict)
{
    Client reader, other;
    ASSERT_TRUE(reader.ok && other.ok);
    for (int id = 100; id < 1100; ++id) {
        std::string insert = "INSERT INTO Acct VALUES (" + std::to_string(id) + ", 1)";
        ASSERT_EQ(other.Exec(insert.c_str()), "OK 1");
    }
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(reader.stmt, Text("SELECT ID FROM Acct WHERE ID >= 100"), SQL_NTS)));
    auto fetchId = [&](SQLRETURN *rc) {
        SQLINTEGER id = -1;
        SQLLEN n = 0;
        *rc = SQLFetch(reader.stmt);
        if (SQL_SUCCEEDED(*rc))
            SQLGetData(reader.stmt, 1, SQL_C_LONG, &id, sizeof id, &n);
        return id;
    };
    SQLRETURN rc = SQL_SUCCESS;
    for (int id = 100; id < 250; ++id)
        ASSERT_EQ(fetchId(&rc), id);
    ASSERT_EQ(other.Exec("DELETE FROM Acct WHERE ID < 1000"), "OK 903");
    int next = 250;
    for (int id = fetchId(&rc); rc == SQL_SUCCESS; id = fetchId(&rc))
        ASSERT_EQ(id, next++);
    EXPECT_LT(next, 1000); // a window was asked for after the delete
    EXPECT_EQ(rc, SQL_ERROR);
    E2eDiagRecord diag = E2eFirstDiag(reader.h.env, reader.h.dbc, reader.stmt);
    EXPECT_EQ(diag.state, "S1000");
    EXPECT_EQ(diag.native, -1102);
    EXPECT_NE(diag.text.find("Write conflict: operation aborted."), std::string::npos) << diag.text;
    SQLFreeStmt(reader.stmt, SQL_CLOSE);
}

// A change refused part way (ID 1 -> 2 meets the record ID 2) was sent with
// the holds of the rows after it: the statement fails as before, changes
// nothing, and the next row is not left held (another client changes it at
// once), under auto-commit and, once the transaction ends (the rows sent
// together stay held to its end), inside a transaction.
TEST_F(E2eConcurrency, ARefusedChangeLeavesTheNextRowFree)
{
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto-commit");
        Client holder, other;
        ASSERT_TRUE(holder.ok && other.ok);
        if (manual)
            other.Manual();
        std::string outcome = other.Exec("UPDATE Acct SET ID = ID + 1, Bal = Bal + 1000");
        EXPECT_EQ(outcome.rfind("ERROR 23000", 0), 0u) << outcome;
        if (manual) {
            EXPECT_EQ(other.Balance(1), 0);
            ASSERT_TRUE(other.Commit());
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(holder.Exec("UPDATE Acct SET Bal = Bal + 1 WHERE ID = 2"), "OK 1");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(other.Balance(1), 0);
        EXPECT_EQ(other.Balance(2), manual ? 102 : 101);
    }
}

} // namespace
