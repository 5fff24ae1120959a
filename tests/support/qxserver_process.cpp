/*
 * Runs the qxserver program as a child process for tests and tells them where it listens. Start
 * forks and execs it with "--port 0" plus the caller's arguments, then reads the first line the
 * child writes to stdout to learn its port. Dbq turns that port into a TCP/IP address string. Stop
 * terminates and reaps the child. The destructor calls Stop and deletes every file TempFile
 * recorded, which includes the fixtures and log paths. Dbq is meaningful only after Start has
 * returned true.
 */
#include "tests/support/qxserver_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The server is reaped before its fixture and log files are deleted.
QxServerProcess::~QxServerProcess()
{
    Stop();
    for (const std::string &p : temps_)
        ::unlink(p.c_str());
}

std::string QxServerProcess::ProgramPath()
{
    // A set QXSERVER_PROGRAM overrides the build-time QXSERVER_PATH.
    if (const char *p = std::getenv("QXSERVER_PROGRAM"))
        return p;
    return QXSERVER_PATH;
}

bool QxServerProcess::Start(const std::vector<std::string> &args, std::string *error)
{
    // Every failure records its reason, if one was asked for, and calls Stop, so a child that was
    // already forked is killed and reaped before Start returns false.
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        Stop();
        return false;
    };
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return fail("pipe failed");
    std::string program = ProgramPath();
    // With port 0 the server picks its own port, which it reports on its first output line.
    std::vector<std::string> all{program, "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    // This is taken before fork so that the child can tell whether the parent died before
    // PR_SET_PDEATHSIG was set.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return fail("fork failed");
    }
    if (pid_ == 0) {
        // The server goes with the test process: a test that crashes or is
        // killed must not leave it running, holding the output pipe that
        // ctest waits on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent already exited, the death signal can no longer come, so the child gives up
        // at once.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out[1], 1);
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    bool done = false;
    // A big fixture on a machine busy with a parallel build can take a while
    // to load; the server exits (end of file) when it cannot start at all.
    while (!done) {
        pollfd p{out[0], POLLIN, 0};
        // Each byte may take up to 60 seconds. A timeout or a poll error ends the loop with done
        // still false.
        if (::poll(&p, 1, 60000) <= 0)
            break;
        char c;
        // Reading one byte at a time stops exactly at the first newline. End of file or a read
        // error ends the loop.
        ssize_t n = ::read(out[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            done = true;
        else
            line += c;
    }
    ::close(out[0]);
    unsigned port = 0;
    // For example, "listening on 41235" gives port 41235. Other text, a port of 0 or a line with
    // no newline fails, and the line is quoted in the error.
    if (!done || std::sscanf(line.c_str(), "listening on %u", &port) != 1 || port == 0)
        return fail("qxserver did not start: \"" + line + "\"");
    port_ = uint16_t(port);
    return true;
}

std::string QxServerProcess::Dbq() const
{
    std::string dbq = "TCP/IP:127.0.0.1:";
    dbq += std::to_string(port_);
    return dbq;
}

void QxServerProcess::Stop()
{
    // A pid_ of zero or less means no child is running, so Stop may be called again and again.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Only EINTR retries the wait, so an interrupting signal does not leave a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

std::string QxServerProcess::TempFile(const std::string &content, const std::string &suffix)
{
    const char *dir = std::getenv("TMPDIR");
    // mkstemps fills in the six X's and keeps the suffix. An unset or empty TMPDIR falls back to
    // /tmp.
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qxtestXXXXXX" + suffix;
    int fd = ::mkstemps(path.data(), int(suffix.size()));
    // On failure an empty path is returned and nothing is recorded for cleanup.
    if (fd < 0)
        return {};
    ssize_t w = ::write(fd, content.data(), content.size());
    (void)w;
    ::close(fd);
    temps_.push_back(path);
    return path;
}

std::string
QxServerProcess::FixtureWithUsers(const std::vector<std::pair<std::string, std::string>> &users)
{
    // For example, the pair {"a","b"} gives {"users":[{"name":"a","password":"b"}],"tables":[]}.
    std::string json = "{\"users\":[";
    for (size_t i = 0; i < users.size(); ++i) {
        if (i)
            json += ',';
        json += "{\"name\":\"";
        json += users[i].first;
        json += "\",\"password\":\"";
        json += users[i].second;
        json += "\"}";
    }
    json += "],\"tables\":[]}";
    return TempFile(json);
}

std::string QxServerProcess::LogPath() { return TempFile("", ".log"); }

// A file that cannot be opened yields an empty string.
std::string QxServerProcess::ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
