// The connect road through the unixODBC Driver Manager against qxserver.
#include "tests/e2e_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace {

struct LoginCase {
    const char *name;
    SQLINTEGER version;
    const char *uid;
    const char *pwd;
    const char *state;
    SQLINTEGER native;
};

class LoginFailTest : public E2eFixture, public ::testing::WithParamInterface<LoginCase> {};

// Each refused login uses its own handles in the case's ODBC version. The server's refusal must
// come back as SQL_ERROR. Its first diagnostic must carry the case's SQLSTATE and native code, and
// the message text is printed when a check fails.
TEST_P(LoginFailTest, ServerRefusalReachesSQLError)
{
    const LoginCase &c = GetParam();
    OdbcHandles h(c.version);
    EXPECT_EQ(SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text(c.uid), SQL_NTS, Text(c.pwd), SQL_NTS),
              SQL_ERROR);
    SQLINTEGER native = 0;
    std::string text;
    EXPECT_EQ(h.Diag(&native, &text), c.state) << text;
    EXPECT_EQ(native, c.native) << text;
    // A Pid other than -1 shows that the refused login left the server running, and its log must
    // record the login.
    EXPECT_NE(server.Pid(), -1);
    EXPECT_NE(ReadFile("server.log").find("login"), std::string::npos);
}

// gtest appends this name to each generated test, so every case's name must be unique and made
// only of letters, digits or underscores.
std::string LoginName(const ::testing::TestParamInfo<LoginCase> &info) { return info.param.name; }

// Each refusal runs under both ODBC versions. The SQLSTATE is 08001 in both, and the native code
// tells a wrong password (-1905) from an unknown user (-1903).
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailTest,
    ::testing::Values(LoginCase{"WrongPasswordOdbc2", SQL_OV_ODBC2, "demo", "nope", "08001", -1905},
                      LoginCase{"WrongPasswordOdbc3", SQL_OV_ODBC3, "demo", "nope", "08001", -1905},
                      LoginCase{"UnknownUserOdbc2", SQL_OV_ODBC2, "ghost", "demo", "08001", -1903},
                      LoginCase{"UnknownUserOdbc3", SQL_OV_ODBC3, "ghost", "demo", "08001", -1903}),
    LoginName);

TEST_F(E2eFixture, UnknownServerSaysNoServerAtThatAddress)
{
    for (SQLINTEGER version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
        OdbcHandles h(version);
        // The string names port 1 on the loopback address. The test expects no server to answer
        // there, with native code -1950 and that message under both versions.
        std::string in = "DRIVER={QX};DBQ=TCP/IP:127.0.0.1:1;UID=demo;PWD=demo";
        SQLCHAR out[512];
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLDriverConnect(h.dbc, nullptr, Text(in.c_str()), SQL_NTS, out, sizeof out,
                                   &length, SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        SQLINTEGER native = 0;
        std::string text;
        EXPECT_EQ(h.Diag(&native, &text), "08001") << text;
        EXPECT_EQ(native, -1950) << text;
        EXPECT_NE(text.find("No server at that address."), std::string::npos) << text;
    }
}

TEST_F(E2eFixture, TraceFileHoldsCallAndReturnLinesWithoutPassword)
{
    OdbcHandles h(SQL_OV_ODBC3);
    // The return code is not checked here. Only the trace file written by this failing call is
    // examined.
    SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS, Text("secret"), SQL_NTS);
    std::string trace = ReadFile("trace.log");
    EXPECT_NE(trace.find("SQLConnect(0x"), std::string::npos) << trace;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/trace.log").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving the permission bits. 0600 means read and
    // write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace is the owner's alone";
    // The password must appear masked as "****", and the real one must appear nowhere in the
    // trace. The return line must show -1, which is SQL_ERROR.
    EXPECT_NE(trace.find("\"****\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
    EXPECT_NE(trace.find("SQLConnect returned -1."), std::string::npos) << trace;
}

TEST_F(E2eFixture, PromptWithoutUiAnswersAsCancel)
{
    OdbcHandles h(SQL_OV_ODBC3);
    SQLCHAR out[512];
    SQLSMALLINT length = 0;
    // SQL_DRIVER_COMPLETE may prompt, but no window handle is given. The prompt therefore ends as
    // if cancelled, and the call returns SQL_NO_DATA instead of connecting.
    EXPECT_EQ(SQLDriverConnect(h.dbc, nullptr, Text("DSN=demo"), SQL_NTS, out, sizeof out, &length,
                               SQL_DRIVER_COMPLETE),
              SQL_NO_DATA);
}

// The Driver Manager needs DSN or DRIVER in the first string, and the keyword
// table marks nothing else required: the first call connects.
TEST_F(E2eFixture, BrowseConnectWithTheSourceConnectsAtOnce)
{
    OdbcHandles h(SQL_OV_ODBC2);
    SQLCHAR out[512] = {};
    SQLSMALLINT length = 0;
    std::string text;
    SQLRETURN rc = SQLBrowseConnect(h.dbc, Text("DSN=demo;UID=demo;PWD=demo"), SQL_NTS, out,
                                    sizeof out, &length);
    EXPECT_EQ(rc, SQL_SUCCESS) << h.Diag(nullptr, &text) << text;
    // rfind with position 0 only matches at the start, so this checks that the returned string
    // begins with the input followed by the DBQ the driver completed.
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(out)).rfind("DSN=demo;UID=demo;PWD=demo;DBQ=", 0), 0u)
        << out;
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
}

TEST_F(E2eFixture, BrowseRefusedByTheServerCanStartAgain)
{
    OdbcHandles h(SQL_OV_ODBC2);
    SQLCHAR out[512] = {};
    SQLSMALLINT length = 0;
    std::string text;
    // No password is asked for: the connect is tried, and refused.
    for (const char *in : {"DSN=demo;UID=demo", "DSN=demo;UID=demo;PWD=wrong"}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(SQLBrowseConnect(h.dbc, Text(in), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
        SQLINTEGER native = 0;
        EXPECT_EQ(h.Diag(&native, &text), "08001") << text;
        EXPECT_EQ(native, -1905);
    }
    SQLRETURN rc = SQLBrowseConnect(h.dbc, Text("DSN=demo;UID=demo;PWD=demo"), SQL_NTS, out,
                                    sizeof out, &length);
    EXPECT_EQ(rc, SQL_SUCCESS) << h.Diag(nullptr, &text) << text;
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
}

TEST_F(E2eFixture, ConnectByDsnCommitAndRollbackReachTheServer)
{
    OdbcHandles h(SQL_OV_ODBC3);
    SQLRETURN rc =
        SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS);
    std::string text;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << h.Diag(nullptr, &text) << text;
    // Diag gives "" when there is no record. A successful connect may also leave an informational
    // 01000 record.
    std::string state = h.Diag(nullptr, &text);
    EXPECT_TRUE(state.empty() || state == "01000") << state << " " << text;
    // Autocommit is switched off first, so the commit and the rollback that follow act on an open
    // transaction on the server.
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << h.Diag();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS) << h.Diag();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK), SQL_SUCCESS) << h.Diag();
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
}

TEST_F(E2eFixture, TranslationLibraryOfTheDataSourceIsLoaded)
{
    // The data source is rewritten with a TranslationDLL line. After connecting,
    // SQLGetConnectOption must report that same library path.
    WriteDsn(std::string("TranslationDLL=") + QX_XLATE_TEST_LIB + "\n");
    OdbcHandles h(SQL_OV_ODBC2);
    SQLRETURN rc =
        SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS);
    std::string text;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << h.Diag(nullptr, &text) << text;
    std::string state = h.Diag(nullptr, &text);
    EXPECT_TRUE(state.empty() || state == "01000") << state << " " << text;
    char name[256] = {};
    EXPECT_EQ(SQLGetConnectOption(h.dbc, SQL_TRANSLATE_DLL, name), SQL_SUCCESS);
    EXPECT_STREQ(name, QX_XLATE_TEST_LIB);
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
}

} // namespace

// Many threads on one environment, as pyodbc uses the driver: each allocates
// connections, connects, disconnects and frees them again. The thread tests
// also run under ThreadSanitizer (scripts/tsan).
TEST_F(E2eFixture, ThreadsConnectOnOneEnvironment)
{
    // 16 threads of 6 rounds each must make 96 successful connects in all.
    constexpr int kThreads = 16;
    constexpr int kRounds = 6;
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The ODBC version is set on the environment before any thread allocates a connection handle
    // on it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    std::string in = "DRIVER={QX};DBQ=" + Dbq() + ";UID=demo;PWD=demo";
    std::atomic<int> connected{0};
    // Each thread writes only its own slot, so the vector needs no lock. An empty slot means no
    // failure, and a later failure overwrites an earlier one.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                SQLHDBC dbc = SQL_NULL_HDBC;
                if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
                    // Returning ends this thread's remaining rounds, so the connect count will
                    // also fall short of 96.
                    failures[size_t(t)] = "no connection handle";
                    return;
                }
                SQLCHAR out[512];
                SQLSMALLINT length = 0;
                SQLRETURN rc = SQLDriverConnect(dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                                sizeof out, &length, SQL_DRIVER_NOPROMPT);
                if (SQL_SUCCEEDED(rc)) {
                    ++connected;
                    SQLDisconnect(dbc);
                } else {
                    // The buffers are zeroed, so message is a terminated string when it is copied
                    // into the failure slot.
                    SQLCHAR state[6] = {}, message[512] = {};
                    SQLINTEGER native = 0;
                    SQLSMALLINT n = 0;
                    SQLError(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, state, &native, message,
                             sizeof message, &n);
                    failures[size_t(t)] = reinterpret_cast<char *>(message);
                }
                // The handle is freed in every round, whether or not the connect succeeded.
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (const std::string &f : failures)
        EXPECT_EQ(f, "");
    EXPECT_EQ(connected.load(), kThreads * kRounds);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Passwords holding the characters connection strings give a meaning: braced
// in SQLDriverConnect ("}}" for "}"), as they are in SQLConnect. The login
// record holds 31 characters; more is refused, never cut.
TEST_F(E2eFixture, PasswordsWithAnyCharacterConnectBraced)
{
    // Each password contains characters that connection strings treat specially. The one of 30 'x'
    // stays under the 31-character limit.
    const std::vector<std::string> passwords = {
        "p[w]d", "{br}ace}",           "a;b", "x=y!@",
        "(),?*", std::string(30, 'x'), "}}",  " lead and trail ",
    };
    std::string users;
    for (size_t i = 0; i < passwords.size(); ++i) {
        std::string pw;
        // Quotes and backslashes are escaped so that the password can sit inside a JSON string in
        // users.json.
        for (char c : passwords[i])
            pw += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        users += std::string(i ? "," : "") + "{\"name\":\"u" + std::to_string(i) +
                 "\",\"password\":\"" + pw + "\"}";
    }
    // One more user has a name of exactly 31 characters, to test the length limit with the
    // password pw.
    users += ",{\"name\":\"" + std::string(31, 'n') + "\",\"password\":\"pw\"}";
    qxtest::WriteFile(tempDir / "users.json", "{\"users\":[" + users + "],\"tables\":[]}");
    // The server is restarted on the new users file so that u0 to u7 and the long name exist.
    // WriteDsn("") then writes the data source with no extra lines.
    server.Stop();
    std::string error;
    ASSERT_TRUE(
        server.Start({"--fixture", dir + "/users.json", "--log", dir + "/server.log"}, &error))
        << error;
    WriteDsn("");

    // Each call uses fresh handles and reads the first diagnostic only when state is asked for. It
    // disconnects after a successful connect.
    auto driverConnect = [&](const std::string &in, std::string *state = nullptr,
                             std::string *text = nullptr) {
        OdbcHandles h(SQL_OV_ODBC3);
        SQLCHAR out[1024];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(h.dbc, nullptr, Text(in.c_str()), SQL_NTS, out, sizeof out,
                                        &length, SQL_DRIVER_NOPROMPT);
        if (state)
            *state = h.Diag(nullptr, text);
        if (SQL_SUCCEEDED(rc))
            SQLDisconnect(h.dbc);
        return rc;
    };
    for (size_t i = 0; i < passwords.size(); ++i) {
        SCOPED_TRACE(passwords[i]);
        // Each "}" is doubled inside the braces. For example, "{br}ace}" becomes "{{br}}ace}}}",
        // and "}}" becomes "{}}}}}".
        std::string braced = "{";
        for (char c : passwords[i])
            braced += c == '}' ? "}}" : std::string(1, c);
        braced += "}";
        std::string user = "u" + std::to_string(i);
        std::string state, text;
        EXPECT_TRUE(
            SQL_SUCCEEDED(driverConnect("DSN=demo;UID=" + user + ";PWD=" + braced, &state, &text)))
            << state << " " << text;
        EXPECT_TRUE(SQL_SUCCEEDED(
            driverConnect("DRIVER={QX};DBQ=" + Dbq() + ";UID=" + user + ";PWD=" + braced)));
        // SQLConnect takes the password as a separate argument, so the raw, unbraced password is
        // passed.
        OdbcHandles h(SQL_OV_ODBC3);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLConnect(h.dbc, Text("demo"), SQL_NTS, Text(user.c_str()),
                                             SQL_NTS, Text(passwords[i].c_str()), SQL_NTS)));
        SQLDisconnect(h.dbc);
    }
    // Syntax refusals come back as 08004 and length refusals as 28000. The name of 31 'n' followed
    // by "XYZ" (34 characters) must be refused rather than cut back to the existing 31-character
    // user.
    struct Refusal {
        std::string in, state, text;
    } refusals[] = {
        {"DSN=demo;UID=u0;PWD=p[w]d", "08004",
         "Key value must not contain"},                          // unbraced: today's rules
        {"DSN=demo;UID=u0;PWD={p[w]d", "08004", "Syntax error"}, // unclosed brace
        {"DSN=demo;UID=u5;PWD=" + std::string(31, 'x'), "28000", "Password too long"},
        {"DSN=demo;UID=" + std::string(31, 'n') + "XYZ;PWD=pw", "28000",
         "User name or password longer than 31 characters"}, // not cut to the 31
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.in);
        std::string state, text;
        EXPECT_EQ(driverConnect(r.in, &state, &text), SQL_ERROR);
        EXPECT_EQ(state, r.state) << text;
        EXPECT_NE(text.find(r.text), std::string::npos) << text;
    }
    // The 31-character name itself connects. This shows that the refusal above is caused by the
    // length and not by the name.
    EXPECT_TRUE(SQL_SUCCEEDED(driverConnect("DSN=demo;UID=" + std::string(31, 'n') + ";PWD=pw")));
}
