/*
 * Wraps the platform file calls in rcFile records kept in a caller's rcListHolder set and reports
 * results as RC_FILE_* codes. Opening and creating an owned temporary file take a record from the
 * set first, then open the descriptor, and fill the record only on success, removing it again on
 * failure with errno kept. Every routine taking an rcFile checks its mark through Valid;
 * rcFileClose clears the mark and removes the record, so the handle must not be used afterwards.
 * The path-only helpers create, rename, delete and sweep files without a record.
 */
#include "driver/core/rcfile.h"

#include "driver/core/rcmsgid.h"
#include "platform/file.h"
#include "platform/strings.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

// Written into each record when it is filled and cleared on close; Valid compares all four bytes.
constexpr char kMark[4] = {'F', 'I', 'L', '\0'};
constexpr uint32_t kSetSlots = 10;
// Number of names rcFileCreateTempIn tries before giving up.
constexpr int kTempTries = 301;

bool Valid(const rcFile *f) { return f && std::memcmp(f->mark, kMark, sizeof kMark) == 0; }

void RemoveRecord(rcListHolder *set, rcFile *f)
{
    uint32_t index;
    // A file not found in its set is left alone.
    if (set && set->list && rcListFindPtr(set->list, f, &index) == 0)
        rcListRemoveAt(set->list, index);
}

bool StorePath(const std::string &value, char *path, size_t size)
{
    // Refuses a null buffer or one without room for the terminator: a 5-character value needs size
    // 6.
    if (!path || value.size() + 1 > size)
        return false;
    std::memcpy(path, value.c_str(), value.size() + 1);
    return true;
}

// A new zero-filled record of the set, its list made on first use; null
// when no record can be had.
rcFile *NewRecord(rcListHolder *set)
{
    if (!set->list) {
        set->list = rcListCreate(kSetSlots, sizeof(rcFile), true, 0);
        if (!set->list)
            return nullptr;
    }
    return static_cast<rcFile *>(rcListAppendNew(set->list));
}

void FillRecord(rcFile *f, rcListHolder *set, int fd, uint32_t flags, const char *name)
{
    f->fd = fd;
    f->set = set;
    f->style = flags;
    std::memcpy(f->mark, kMark, sizeof kMark);
    // The name fits because callers reject names longer than kRcFileMaxName before filling.
    std::memcpy(f->name, name, std::strlen(name) + 1);
}

long NextNumber()
{
    // One generator per thread, seeded from the clock mixed with the thread id, so threads that
    // start together draw different numbers.
    thread_local std::minstd_rand generator(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              std::hash<std::thread::id>{}(std::this_thread::get_id())));
    // Masking to 31 bits keeps the result non-negative for the %ld formatting.
    return static_cast<long>(generator() & 0x7fffffff);
}

} // namespace

int rcFileOpen(rcListHolder *set, rcFile **file, const char *name, uint32_t flags)
{
    // Nulled first, so the caller sees null on every failure.
    if (file)
        *file = nullptr;
    if (!set || !file)
        return RC_FILE_ERR_TOO_MANY;
    if (!name || std::strlen(name) > kRcFileMaxName)
        return RC_FILE_ERR_OPEN;
    bool create = flags & RC_FILE_CREATE;
    // Replacing needs create; asking for it alone is refused before any record is taken.
    if ((flags & RC_FILE_REPLACE) && !create)
        return RC_FILE_NOT_OPENED;
    // The record is taken before opening, so a full set fails with no descriptor to close.
    rcFile *f = NewRecord(set);
    if (!f)
        return RC_FILE_ERR_TOO_MANY;

    uint32_t open = PLAT_OPEN_READ;
    if (flags & RC_FILE_READWRITE)
        open = PLAT_OPEN_READWRITE;
    else if (flags & RC_FILE_WRITE)
        open = PLAT_OPEN_WRITE;
    if (create) {
        // What the driver creates is its user's alone, never written through
        // a symbolic link.
        open |= PLAT_OPEN_CREATE | PLAT_OPEN_PRIVATE;
        // Without permission to replace, the create itself refuses an existing
        // file: no window between a check and the create.
        if (!(flags & RC_FILE_REPLACE))
            open |= PLAT_OPEN_EXCLUSIVE;
    } else if (flags & RC_FILE_PRIVATE) {
        open |= PLAT_OPEN_PRIVATE;
    }
    int fd = PlatFileOpen(name, open);
    if (fd < 0) {
        // errno is saved around RemoveRecord so the caller and rcFileErrorText see the open's own
        // error.
        int err = errno;
        RemoveRecord(set, f);
        errno = err;
        // Only a create can report an existing file: EEXIST from the exclusive create becomes
        // RC_FILE_ERR_EXISTS.
        return (create && err == EEXIST) ? RC_FILE_ERR_EXISTS : RC_FILE_ERR_OPEN;
    }
    FillRecord(f, set, fd, flags, name);
    *file = f;
    return RC_FILE_OK;
}

int rcFileCreateOwnedTemp(rcListHolder *set, rcFile **file, const char *directory,
                          const char *prefix)
{
    if (file)
        *file = nullptr;
    if (!set || !file)
        return RC_FILE_ERR_TOO_MANY;
    // A null or empty directory falls back to the platform's temporary directory; a null prefix
    // becomes empty.
    std::string dir = (directory && *directory) ? directory : PlatTempDirectory();
    std::string base = prefix ? prefix : "";
    // The name carries this process's id, so that files a killed process
    // could not delete are known as orphans and removed.
    rcFileSweepOwnedTemps(dir.c_str(), base.c_str());
    rcFile *f = NewRecord(set);
    if (!f)
        return RC_FILE_ERR_TOO_MANY;
    std::string path;
    int fd = PlatCreateTempFileOpen(dir, PlatOwnedTempPrefix(base), &path);
    // A created path too long for the record is closed and deleted, and reported through errno as
    // ENAMETOOLONG.
    if (fd >= 0 && path.size() > kRcFileMaxName) {
        PlatFileClose(fd);
        PlatFileDelete(path.c_str());
        fd = -1;
        errno = ENAMETOOLONG;
    }
    if (fd < 0) {
        int err = errno;
        RemoveRecord(set, f);
        errno = err;
        return RC_FILE_ERR_OPEN;
    }
    // The record is marked read-write and created, whatever the platform call used.
    FillRecord(f, set, fd, RC_FILE_READWRITE | RC_FILE_CREATE, path.c_str());
    *file = f;
    return RC_FILE_OK;
}

int rcFileSweepOwnedTemps(const char *directory, const char *prefix)
{
    std::string dir = (directory && *directory) ? directory : PlatTempDirectory();
    return PlatSweepOrphanTempFiles(dir, prefix ? prefix : "");
}

int rcFileClose(rcFile *file, bool deleteFile)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    // The file is deleted even when the close failed; the result reports only the close.
    bool closed = PlatFileClose(file->fd);
    if (deleteFile)
        PlatFileDelete(file->name);
    // From here on Valid refuses this handle.
    file->mark[0] = '\0';
    RemoveRecord(file->set, file);
    return closed ? RC_FILE_OK : RC_FILE_ERR_CLOSE;
}

int rcFileReadAt(rcFile *file, int64_t offset, uint32_t count, void *buffer, uint32_t *bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    // At an offset: one positioned read, no seek.
    int64_t n = offset >= 0 ? PlatFileReadAt(file->fd, offset, buffer, count)
                            : PlatFileRead(file->fd, buffer, count);
    if (n < 0)
        return RC_FILE_ERR_READ;
    if (bytesRead)
        *bytesRead = static_cast<uint32_t>(n);
    // Fewer bytes than asked, end of file included, answers RC_FILE_SHORT with bytesRead set.
    return static_cast<uint32_t>(n) < count ? RC_FILE_SHORT : RC_FILE_OK;
}

int rcFileWriteAt(rcFile *file, int64_t offset, uint32_t count, const void *data)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    int64_t n = offset >= 0 ? PlatFileWriteAt(file->fd, offset, data, count)
                            : PlatFileWrite(file->fd, data, count);
    // A partial write counts as a write error.
    return n == static_cast<int64_t>(count) ? RC_FILE_OK : RC_FILE_ERR_WRITE;
}

int rcFileRead(rcFile *file, uint32_t count, void *buffer, uint32_t *bytesRead)
{
    return rcFileReadAt(file, -1, count, buffer, bytesRead);
}

int rcFileWrite(rcFile *file, uint32_t count, const void *data)
{
    return rcFileWriteAt(file, -1, count, data);
}

int rcFileSeek(rcFile *file, int64_t offset, int origin, int64_t *position)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    int64_t pos = PlatFileSeek(file->fd, offset, origin);
    if (pos < 0)
        return RC_FILE_ERR_SEEK;
    if (position)
        *position = pos;
    return RC_FILE_OK;
}

int rcFileLock(rcFile *file, bool exclusive)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    bool locked = exclusive ? PlatFileLockExclusive(file->fd) : PlatFileLockShared(file->fd);
    return locked ? RC_FILE_OK : RC_FILE_ERR_LOCK;
}

int rcFileUnlock(rcFile *file)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    return PlatFileUnlock(file->fd) ? RC_FILE_OK : RC_FILE_ERR_LOCK;
}

int rcFileSync(rcFile *file)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    return PlatFileSync(file->fd) ? RC_FILE_OK : RC_FILE_ERR_WRITE;
}

int rcFileStampAfter(rcFile *file, const PlatFileStamp &previous)
{
    if (!Valid(file))
        return RC_FILE_ERR_HANDLE;
    return PlatFileStampAfter(file->fd, previous) ? RC_FILE_OK : RC_FILE_ERR_WRITE;
}

int rcFileRename(const char *from, const char *to)
{
    // A null name fails as a rename error without calling the platform.
    return from && to && PlatFileRename(from, to) ? RC_FILE_OK : RC_FILE_ERR_RENAME;
}

bool rcFileExists(const char *name) { return PlatFileExists(name); }

int rcFileDelete(const char *name)
{
    return name && PlatFileDelete(name) ? RC_FILE_OK : RC_FILE_ERR_DELETE;
}

int rcFileCreateTempIn(const char *directory, const char *prefix, char *path, size_t size)
{
    std::string dir = (directory && *directory) ? directory : ".";
    // Adds the separator once, so the candidate joins directory and name.
    if (dir.back() != '/')
        dir += '/';
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        char number[64];
        std::snprintf(number, sizeof number, "%s%ld", prefix ? prefix : "", NextNumber());
        // Cuts prefix and number to nine characters: prefix "ab" with number 1234567890 gives
        // "ab1234567", then ".tmp" is added.
        number[9] = '\0';
        std::string candidate = dir + number + ".tmp";
        // A candidate too long for a record or for the caller's buffer ends the attempts at once.
        if (candidate.size() > kRcFileMaxName || candidate.size() + 1 > size)
            return RC_FILE_ERR_OPEN;
        int fd = PlatFileOpen(candidate.c_str(), PLAT_OPEN_READWRITE | PLAT_OPEN_CREATE |
                                                     PLAT_OPEN_EXCLUSIVE | PLAT_OPEN_PRIVATE);
        // The exclusive create fails on an existing name, and the loop tries a fresh number.
        if (fd < 0)
            continue;
        // Only the name is handed back; the file stays on disk, closed, for the caller to open.
        PlatFileClose(fd);
        StorePath(candidate, path, size);
        return RC_FILE_OK;
    }
    return RC_FILE_ERR_OPEN;
}

int rcFileCreateTemp(const char *prefix, const char *directory, char *path, size_t size, int mode)
{
    // With a directory given, mode is not used.
    if (directory && *directory)
        return rcFileCreateTempIn(directory, prefix, path, size);
    std::string created;
    if (!PlatCreateTempFile(std::string(), prefix ? prefix : "", &created))
        return RC_FILE_ERR_OPEN;
    std::string result = created;
    // Mode 3 returns only the directory: for "/tmp/x1" the file is deleted and "/tmp/" returned.
    if (mode == 3) {
        PlatFileDelete(created.c_str());
        result = created.substr(0, created.find_last_of('/') + 1);
    }
    if (!StorePath(result, path, size)) {
        // A result that does not fit drops the created file, unless mode 3 already deleted it.
        if (mode != 3)
            PlatFileDelete(created.c_str());
        return RC_FILE_ERR_OPEN;
    }
    return RC_FILE_OK;
}

void rcFileErrorText(int code, char *text, size_t size, rcModule module)
{
    if (!text || size == 0)
        return;
    text[0] = '\0';
    // Any other code leaves text empty.
    bool known = code == RC_FILE_SHORT ||
                 (code >= RC_FILE_ERR_OPEN && code <= RC_FILE_ERR_HANDLE) ||
                 code == RC_FILE_ERR_RENAME || code == RC_FILE_ERR_MEMORY;
    if (!known)
        return;
    // errno is captured here, before the string lookups run.
    int err = errno;
    const char *prefix = PlatFindString(module, RC_FILE_MANAGER_PREFIX);
    const char *message = PlatFindString(module, static_cast<uint32_t>(code));
    std::string out = std::string(prefix ? prefix : "") + (message ? message : "");
    char last[64];
    std::snprintf(last, sizeof last, "Operating system LastError = %ld", static_cast<long>(err));
    // The operating system part is added only when it fits whole with the terminator.
    if (out.size() + std::strlen(last) < size)
        out += last;
    // The text is cut to size - 1 characters so the terminator always fits.
    size_t n = out.size() < size ? out.size() : size - 1;
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
}
