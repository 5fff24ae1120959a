// The shared test scaffolding: directories go with their contents, environment
// variables come back as they were, and a started server is reaped when stopped.
#include "tests/support/qxserver_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(TestSupport, TempDirIsRemovedWithItsContents)
{
    fs::path kept;
    {
        qxtest::TempDir dir("qxsupport");
        ASSERT_FALSE(dir.Path().empty());
        kept = dir.Path();
        fs::create_directories(dir / "a b/c");
        qxtest::WriteFile(dir / "a b/c/file", "text");
        EXPECT_EQ(qxtest::ReadFile(dir / "a b/c/file"), "text");
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TestSupport, ScopedEnvRestoresValueOrAbsence)
{
    ::setenv("QX_SUPPORT_SET", "before", 1);
    ::unsetenv("QX_SUPPORT_UNSET");
    {
        qxtest::ScopedEnv a("QX_SUPPORT_SET", "during");
        qxtest::ScopedEnv b("QX_SUPPORT_UNSET", "during");
        qxtest::ScopedEnv c("QX_SUPPORT_SET_GONE", nullptr);
        EXPECT_STREQ(std::getenv("QX_SUPPORT_SET"), "during");
        EXPECT_STREQ(std::getenv("QX_SUPPORT_UNSET"), "during");
        {
            qxtest::ScopedEnv d("QX_SUPPORT_SET", nullptr);
            EXPECT_EQ(std::getenv("QX_SUPPORT_SET"), nullptr);
        }
        EXPECT_STREQ(std::getenv("QX_SUPPORT_SET"), "during");
    }
    EXPECT_STREQ(std::getenv("QX_SUPPORT_SET"), "before");
    EXPECT_EQ(std::getenv("QX_SUPPORT_UNSET"), nullptr);
    ::unsetenv("QX_SUPPORT_SET");
}

TEST(TestSupport, OdbcIniFilesPointTheInstallerIntoTheDirectory)
{
    qxtest::ScopedEnv clear("ODBCINI", nullptr);
    qxtest::TempDir dir;
    {
        qxtest::OdbcIniFiles ini(dir.Path());
        ini.WriteOdbcinst("[QX]\nDriver=/nonexistent\n");
        ini.WriteOdbc("[qx]\nDriver=QX\n");
        EXPECT_EQ(std::getenv("ODBCSYSINI"), dir.Str());
        EXPECT_EQ(std::getenv("ODBCINI"), (dir / "odbc.ini").string());
        EXPECT_EQ(qxtest::ReadFile(dir / "odbcinst.ini"), "[QX]\nDriver=/nonexistent\n");
        EXPECT_EQ(qxtest::ReadFile(ini.OdbcIni()), "[qx]\nDriver=QX\n");
    }
    EXPECT_EQ(std::getenv("ODBCINI"), nullptr);
}

TEST(TestSupport, ServerStartsOnAFreePortAndIsReapedWhenStopped)
{
    QxServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({"--fixture", server.FixtureWithUsers({{"u", "p"}})}, &error))
        << error;
    EXPECT_NE(server.Port(), 0);
    EXPECT_EQ(server.Dbq(), "TCP/IP:127.0.0.1:" + std::to_string(server.Port()));
    pid_t pid = server.Pid();
    ASSERT_GT(pid, 0);
    server.Stop();
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1); // reaped: no zombie left under that id
    EXPECT_EQ(errno, ESRCH);

    QxServerProcess bad;
    EXPECT_FALSE(bad.Start({"--no-such-option"}, &error));
    EXPECT_EQ(bad.Pid(), -1);
}

// A test process that dies without stopping its server (a crash, a kill)
// takes the server with it: an orphaned server would hold the test's output
// pipe open and ctest would wait on it for ever.
TEST(TestSupport, ServerDiesWithTheProcessThatStartedIt)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        QxServerProcess server;
        pid_t pid = server.Start({}) ? server.Pid() : -1;
        (void)!::write(fds[1], &pid, sizeof pid);
        ::_exit(0); // no destructor: the server is not stopped
    }
    ::close(fds[1]);
    pid_t server = -1;
    ASSERT_EQ(::read(fds[0], &server, sizeof server), ssize_t(sizeof server));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(server, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    auto alive = [server] {
        std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
        std::string pidText, name, state;
        if (!(stat >> pidText >> name >> state))
            return false;
        return state != "Z" && state != "X";
    };
    for (int i = 0; i < 500 && alive(); ++i)
        ::usleep(10000);
    EXPECT_FALSE(alive());
    if (alive())
        ::kill(server, SIGKILL);
}

} // namespace
