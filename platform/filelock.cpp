/*
 * Thin POSIX wrappers for files that several processes update. flock locks and fsync are retried
 * when a signal interrupts them (EINTR), and rename replaces its target. Stamps read a file's
 * device, inode, size and nanosecond modification time. PlatFileGetStamp and PlatFileStampAfter
 * work as a pair: a writer passes the stamp it read, so the new version's time comes strictly
 * later.
 */
#include "platform/filelock.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

bool Flock(int fd, int op)
{
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

} // namespace

bool PlatFileLockExclusive(int fd) { return Flock(fd, LOCK_EX); }
bool PlatFileLockShared(int fd) { return Flock(fd, LOCK_SH); }
bool PlatFileUnlock(int fd) { return Flock(fd, LOCK_UN); }

bool PlatFileSync(int fd)
{
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool PlatFileRename(const char *from, const char *to)
{
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

PlatFileStamp PlatFileGetStamp(const char *path)
{
    PlatFileStamp s;
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0)
        return s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<int64_t>(st.st_size);
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool PlatFileStampAfter(int fd, const PlatFileStamp &previous)
{
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // A missing file (size -1) sets no floor; otherwise a clock at or behind the old time is
    // pushed past it, e.g. now 5 ns with previous 7 ns gives 8 ns.
    if (previous.size >= 0 && ns <= previous.mtimeNs)
        ns = previous.mtimeNs + 1;
    struct timespec times[2]{};
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    return ::futimens(fd, times) == 0;
}

bool PlatIsDirectory(const char *path)
{
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlatMakeDirectories(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    std::string p = path;
    // Each prefix that ends before a slash is made, then the whole path: "a/b/c" gives "a", "a/b",
    // "a/b/c". EEXIST is accepted, since another process may create a part meanwhile.
    for (size_t at = 1; at <= p.size(); ++at) {
        if (at < p.size() && p[at] != '/')
            continue;
        std::string part = p.substr(0, at);
        if (!PlatIsDirectory(part.c_str()) && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return PlatIsDirectory(path);
}

unsigned long PlatProcessId() { return static_cast<unsigned long>(::getpid()); }
