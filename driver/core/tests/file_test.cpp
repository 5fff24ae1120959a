/*
 * Tests the rcFile layer, each against a fresh temporary directory: create, replace, write and
 * private open flags, positioned and sequential reads and writes, seeking, closing with or without
 * deletion, temporary-file naming, owned temporary files, locking between two opens, stamping,
 * syncing and renaming, and the error text for codes. The fixture creates a record set in SetUp
 * and frees it in TearDown. Each rcFileOpen and owned-temp call goes into that set, and tests read
 * rcListCount(set->list) to see that closes and failed opens leave no record behind. Records that
 * are already closed are passed back in to check that each call then answers RC_FILE_ERR_HANDLE.
 */
#include "driver/core/rcfile.h"
#include "driver/core/tests/base_fixture.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Fixture giving each test its own temporary directory and an empty file-record set; Path builds
// names inside that directory and Entries counts what is there.
class RcFileTest : public DriverEnvTest {
protected:
    void SetUp() override
    {
        // The base setup runs before the set is created. The empty-path assertion stops the test,
        // since Path would otherwise build names like "/data" at the filesystem root.
        DriverEnvTest::SetUp();
        ASSERT_FALSE(tempDir.Path().empty());
        dir = tempDir.Str();
        // A nonzero result means there is no set to open files into, so the test stops here rather
        // than passing a null set on.
        ASSERT_EQ(rcFileSetCreate(&set), 0);
    }
    void TearDown() override
    {
        // The set is freed before the base teardown, the reverse of SetUp's order.
        rcListHolderFree(set);
        DriverEnvTest::TearDown();
    }
    std::string Path(const char *name) const { return dir + "/" + name; }
    // Counts entries whose names do not start with a dot. This skips "." and ".." along with any
    // hidden file, and lets tests see how many files a call left behind.
    int Entries() const
    {
        int n = 0;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
        return n;
    }

    // As a member, the TempDir is constructed before SetUp runs and destroyed after TearDown.
    qxtest::TempDir tempDir{"rcfile"};
    std::string dir;
    // Null until SetUp fills it through rcFileSetCreate.
    rcListHolder *set = nullptr;
};

// Sixty bytes are written. A 100-byte read at 0 gets them all but answers RC_FILE_SHORT, while a
// 50-byte read at 10 ends exactly at the end and succeeds. Seeking -10 from origin 2 (the end)
// lands at 50. A 3-byte write there moves the position to 53, which a zero move from origin 1
// reports. A seek to before the start answers RC_FILE_ERR_SEEK.
TEST_F(RcFileTest, WriteReadShortReadAndSeek)
{
    rcFile *f = nullptr;
    ASSERT_EQ(rcFileOpen(set, &f, Path("data").c_str(), RC_FILE_CREATE | RC_FILE_READWRITE), 0);
    char sixty[60];
    std::memset(sixty, 'x', sizeof sixty);
    ASSERT_EQ(rcFileWriteAt(f, 0, sizeof sixty, sixty), 0);
    char buffer[100];
    uint32_t got = 0;
    EXPECT_EQ(rcFileReadAt(f, 0, 100, buffer, &got), RC_FILE_SHORT);
    EXPECT_EQ(got, 60u);
    EXPECT_EQ(rcFileReadAt(f, 10, 50, buffer, &got), 0);
    EXPECT_EQ(got, 50u);
    int64_t pos = -1;
    EXPECT_EQ(rcFileSeek(f, -10, 2, &pos), 0);
    EXPECT_EQ(pos, 50);
    EXPECT_EQ(rcFileWrite(f, 3, "end"), 0);
    EXPECT_EQ(rcFileSeek(f, 0, 1, &pos), 0);
    EXPECT_EQ(pos, 53);
    EXPECT_EQ(rcFileSeek(f, -100, 0, &pos), RC_FILE_ERR_SEEK);
    EXPECT_EQ(rcFileClose(f, false), 0);
    // Closing removes the record from the set's list.
    EXPECT_EQ(rcListCount(set->list), 0u);
}

// A create-only open of an existing file answers RC_FILE_ERR_EXISTS, leaves g null and adds no
// record. Replace without create answers RC_FILE_NOT_OPENED. Create plus replace starts the file
// empty: a seek to the end reports size 0 although five bytes were written before.
TEST_F(RcFileTest, CreateRefusesAnExistingFileUnlessReplacing)
{
    rcFile *f = nullptr;
    ASSERT_EQ(rcFileOpen(set, &f, Path("exists").c_str(), RC_FILE_CREATE | RC_FILE_WRITE), 0);
    ASSERT_EQ(rcFileWrite(f, 5, "hello"), 0);
    rcFileClose(f, false);

    rcFile *g = nullptr;
    EXPECT_EQ(rcFileOpen(set, &g, Path("exists").c_str(), RC_FILE_CREATE | RC_FILE_WRITE),
              RC_FILE_ERR_EXISTS);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(rcListCount(set->list), 0u);
    EXPECT_EQ(rcFileOpen(set, &g, Path("exists").c_str(), RC_FILE_REPLACE), RC_FILE_NOT_OPENED);
    ASSERT_EQ(rcFileOpen(set, &g, Path("exists").c_str(),
                         RC_FILE_CREATE | RC_FILE_REPLACE | RC_FILE_READWRITE),
              0);
    int64_t size = -1;
    rcFileSeek(g, 0, 2, &size);
    EXPECT_EQ(size, 0); // created anew
    // Passing true to close deletes the file, as rcFileExists then shows.
    rcFileClose(g, true);
    EXPECT_FALSE(rcFileExists(Path("exists").c_str()));
}

TEST_F(RcFileTest, FailuresAnswerTheirCodes)
{
    rcFile *f = nullptr;
    // Flags 0 opens an existing file for reading only, so a missing file fails to open; a create
    // with a 4100-character name fails the same way.
    EXPECT_EQ(rcFileOpen(set, &f, Path("missing").c_str(), 0), RC_FILE_ERR_OPEN);
    std::string longName = dir + "/" + std::string(4100, 'n');
    EXPECT_EQ(rcFileOpen(set, &f, longName.c_str(), RC_FILE_CREATE), RC_FILE_ERR_OPEN);
    EXPECT_EQ(rcListCount(set->list), 0u);

    ASSERT_EQ(rcFileOpen(set, &f, Path("ro").c_str(), RC_FILE_CREATE | RC_FILE_WRITE), 0);
    rcFileClose(f, false);
    // The reopen with flags 0 succeeds on the existing file but refuses a write with
    // RC_FILE_ERR_WRITE.
    ASSERT_EQ(rcFileOpen(set, &f, Path("ro").c_str(), 0), 0);
    EXPECT_EQ(rcFileWrite(f, 1, "x"), RC_FILE_ERR_WRITE);
    // stale keeps the pointer after the close. Every call on it, a second close included, answers
    // RC_FILE_ERR_HANDLE, because the closed record's slot stays in the set's pool.
    rcFile *stale = f;
    rcFileClose(f, false);
    char b[4];
    uint32_t got;
    EXPECT_EQ(rcFileRead(stale, 1, b, &got), RC_FILE_ERR_HANDLE);
    EXPECT_EQ(rcFileWrite(stale, 1, "x"), RC_FILE_ERR_HANDLE);
    EXPECT_EQ(rcFileSeek(stale, 0, 0, nullptr), RC_FILE_ERR_HANDLE);
    EXPECT_EQ(rcFileClose(stale, false), RC_FILE_ERR_HANDLE);
}

TEST_F(RcFileTest, TemporaryFilesInADirectory)
{
    char a[300], b[300];
    // Both calls create a file in dir, the second through rcFileCreateTemp with mode 0, and the
    // two names must differ.
    ASSERT_EQ(rcFileCreateTempIn(dir.c_str(), "SWP", a, sizeof a), 0);
    ASSERT_EQ(rcFileCreateTemp("SWP", dir.c_str(), b, sizeof b, 0), 0);
    EXPECT_STRNE(a, b);
    // Drops dir and its slash to leave the bare name, which must start with the prefix and end in
    // ".tmp".
    std::string name = std::string(a).substr(dir.size() + 1);
    EXPECT_EQ(name.rfind("SWP", 0), 0u);
    EXPECT_LE(name.size(), 13u); // at most 9 characters and ".tmp"
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_TRUE(rcFileExists(a));
    // Each call left its file behind, so there are two entries.
    EXPECT_EQ(Entries(), 2);
    char tiny[8];
    // An 8-byte buffer cannot hold the full path, and that gives RC_FILE_ERR_OPEN just as a
    // missing directory does.
    EXPECT_EQ(rcFileCreateTempIn(dir.c_str(), "SWP", tiny, sizeof tiny), RC_FILE_ERR_OPEN);
    EXPECT_EQ(rcFileCreateTempIn((dir + "/none").c_str(), "SWP", a, sizeof a), RC_FILE_ERR_OPEN);
}

TEST_F(RcFileTest, TemporaryDirectoryModeLeavesNoFile)
{
    // TMPDIR points at dir for this scope, so a call given no directory works in dir.
    qxtest::ScopedEnv tmp("TMPDIR", dir);
    char path[300];
    // Mode 3 with a null directory only writes the directory and a trailing slash into path and
    // creates nothing, so no entries appear.
    ASSERT_EQ(rcFileCreateTemp("QX", nullptr, path, sizeof path, 3), 0);
    EXPECT_EQ(std::string(path), dir + "/");
    EXPECT_EQ(Entries(), 0);
    // An empty directory string with mode 0 also uses TMPDIR, and this time it creates one file
    // whose name starts with the prefix.
    ASSERT_EQ(rcFileCreateTemp("QX", "", path, sizeof path, 0), 0);
    EXPECT_EQ(std::string(path).rfind(dir + "/QX", 0), 0u);
    EXPECT_EQ(Entries(), 1);
}

// An offset read or write is one positioned call: the position that
// rcFileRead/rcFileWrite go on from stays where it was.
TEST_F(RcFileTest, OffsetCallsLeaveThePositionAlone)
{
    rcFile *f = nullptr;
    ASSERT_EQ(rcFileOpen(set, &f, Path("pos").c_str(), RC_FILE_CREATE | RC_FILE_READWRITE), 0);
    ASSERT_EQ(rcFileWrite(f, 4, "abcd"), 0);
    ASSERT_EQ(rcFileWriteAt(f, 10, 2, "yz"), 0);
    char b[8] = {};
    uint32_t got = 0;
    ASSERT_EQ(rcFileReadAt(f, 10, 2, b, &got), 0);
    EXPECT_EQ(std::string(b, got), "yz");
    int64_t pos = -1;
    // The positioned write at 10 and read at 10 left the sequential position at 4, after "abcd",
    // so the next sequential write puts "ef" at 4 and 5.
    ASSERT_EQ(rcFileSeek(f, 0, 1, &pos), 0);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(rcFileWrite(f, 2, "ef"), 0);
    ASSERT_EQ(rcFileReadAt(f, 0, 8, b, &got), 0);
    // Bytes 6 and 7 were never written and read back as zeros, because the write at offset 10 made
    // the file longer than them.
    EXPECT_EQ(std::string(b, got), std::string("abcdef\0\0", 8));
    EXPECT_EQ(rcFileClose(f, true), 0);
    EXPECT_EQ(rcFileDelete(Path("pos").c_str()), RC_FILE_ERR_DELETE); // already gone
}

// A private reopen refuses a symbolic link in the file's place; a plain
// open follows it.
TEST_F(RcFileTest, PrivateReopenRefusesALink)
{
    rcFile *f = nullptr;
    ASSERT_EQ(rcFileOpen(set, &f, Path("target").c_str(), RC_FILE_CREATE | RC_FILE_WRITE), 0);
    ASSERT_EQ(rcFileClose(f, false), 0);
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    EXPECT_EQ(rcFileOpen(set, &f, Path("link").c_str(), RC_FILE_PRIVATE), RC_FILE_ERR_OPEN);
    EXPECT_EQ(rcListCount(set->list), 0u);
    ASSERT_EQ(rcFileOpen(set, &f, Path("link").c_str(), 0), 0);
    EXPECT_EQ(rcFileClose(f, false), 0);
    // The same flag on the real file opens it, so only the link is refused.
    ASSERT_EQ(rcFileOpen(set, &f, Path("target").c_str(), RC_FILE_PRIVATE), 0);
    EXPECT_EQ(rcFileClose(f, false), 0);
    // Deleting the link removes the link alone; the target is still there to delete next.
    EXPECT_EQ(rcFileDelete(Path("link").c_str()), 0);
    EXPECT_EQ(rcFileDelete(Path("target").c_str()), 0);
}

// Owned temporary files: "<prefix><pid>_XXXXXX", 0600, open for reading and
// writing in the set; a dead process's file of that form is swept first, a
// live one's and names of other forms stay; a directory that cannot hold
// the file, or a name past the path limit, gives 4003 and no record.
TEST_F(RcFileTest, OwnedTemporaryFiles)
{
    // Expected name start: prefix, this process's id, then an underscore; the length check
    // requires exactly six characters after it.
    std::string own = "SWP" + std::to_string(::getpid()) + "_";
    // A pid past the largest a system hands out is never a live process.
    const std::string dead = "SWP2147483646_abcdef";
    const std::string other = "SWPx_abcdef";
    // Files planted before the call, so that the sweep of the dead process's file and the survival
    // of the other-form name can both be seen.
    for (const std::string &n : {dead, other})
        std::fclose(std::fopen(Path(n.c_str()).c_str(), "w"));

    rcFile *f = nullptr;
    ASSERT_EQ(rcFileCreateOwnedTemp(set, &f, dir.c_str(), "SWP"), 0);
    std::string name = f->name;
    EXPECT_EQ(name.rfind(dir + "/" + own, 0), 0u) << name;
    EXPECT_EQ(name.size(), dir.size() + 1 + own.size() + 6);
    EXPECT_FALSE(rcFileExists(Path(dead.c_str()).c_str()));
    EXPECT_TRUE(rcFileExists(Path(other.c_str()).c_str()));
    struct stat st {};
    // The descriptor's permission bits must be 0600, readable and writable by the owner only.
    ASSERT_EQ(::fstat(f->fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(rcListCount(set->list), 1u);
    ASSERT_EQ(rcFileWriteAt(f, 0, 3, "abc"), 0);
    char b[3];
    uint32_t got = 0;
    ASSERT_EQ(rcFileReadAt(f, 0, 3, b, &got), 0);
    EXPECT_EQ(std::string(b, 3), "abc");

    rcFile *g = nullptr;
    // A missing directory and a 4100-character path both fail without setting g, and the set still
    // holds only f's record.
    EXPECT_EQ(rcFileCreateOwnedTemp(set, &g, Path("none").c_str(), "SWP"), RC_FILE_ERR_OPEN);
    std::string deep = dir + "/" + std::string(4100, 'd');
    EXPECT_EQ(rcFileCreateOwnedTemp(set, &g, deep.c_str(), "SWP"), RC_FILE_ERR_OPEN);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(rcListCount(set->list), 1u);

    // Closing with true deletes the owned file and takes its record out of the set.
    EXPECT_EQ(rcFileClose(f, true), 0);
    EXPECT_FALSE(rcFileExists(name.c_str()));
    EXPECT_EQ(rcListCount(set->list), 0u);
    EXPECT_EQ(rcFileDelete(Path(other.c_str()).c_str()), 0);
}

// What a file that several processes update needs: an exclusive lock holds
// against another open of the same file until it is let go; a replacement
// written beside the file, its modification time past the old stamp and
// synced, is renamed over it in one step; a closed record is refused.
TEST_F(RcFileTest, LocksSyncStampAndRename)
{
    rcFile *a = nullptr;
    rcFile *b = nullptr;
    ASSERT_EQ(rcFileOpen(set, &a, Path("lock").c_str(), RC_FILE_CREATE | RC_FILE_READWRITE), 0);
    // b is a second open of the same file, so the lock contest is between two handles rather than
    // two threads sharing one.
    ASSERT_EQ(rcFileOpen(set, &b, Path("lock").c_str(), RC_FILE_READWRITE | RC_FILE_PRIVATE), 0);
    ASSERT_EQ(rcFileLock(a, true), 0);
    std::atomic<bool> locked{false};
    // The waiter blocks in rcFileLock on b while a holds the exclusive lock. After 100 ms it must
    // still not have set locked.
    std::thread waiter([&] {
        EXPECT_EQ(rcFileLock(b, true), 0);
        locked = true;
        EXPECT_EQ(rcFileUnlock(b), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(locked.load());
    // Unlocking a lets the waiter take and free the lock, and join waits for that, so locked is
    // then true.
    EXPECT_EQ(rcFileUnlock(a), 0);
    waiter.join();
    EXPECT_TRUE(locked.load());

    ASSERT_EQ(rcFileWrite(a, 3, "old"), 0);
    // old is the lock file's stamp after the write. rcFileStampAfter moves c's modification time
    // past it, so the stamp read after the rename is greater.
    PlatFileStamp old = PlatFileGetStamp(Path("lock").c_str());
    rcFile *c = nullptr;
    ASSERT_EQ(rcFileOpen(set, &c, Path("new").c_str(), RC_FILE_CREATE | RC_FILE_WRITE), 0);
    ASSERT_EQ(rcFileWrite(c, 3, "new"), 0);
    EXPECT_EQ(rcFileStampAfter(c, old), 0);
    EXPECT_EQ(rcFileSync(c), 0);
    EXPECT_EQ(rcFileClose(c, false), 0);
    // The rename replaces lock with new in one call. Afterwards new is gone and lock reads "new".
    EXPECT_EQ(rcFileRename(Path("new").c_str(), Path("lock").c_str()), 0);
    PlatFileStamp now = PlatFileGetStamp(Path("lock").c_str());
    EXPECT_GT(now.mtimeNs, old.mtimeNs);
    EXPECT_FALSE(rcFileExists(Path("new").c_str()));
    char text[4] = {};
    uint32_t got = 0;
    ASSERT_EQ(rcFileOpen(set, &c, Path("lock").c_str(), 0), 0);
    EXPECT_EQ(rcFileRead(c, 3, text, &got), 0);
    EXPECT_STREQ(text, "new");
    EXPECT_EQ(rcFileClose(c, false), 0);
    // Repeating the rename fails with RC_FILE_ERR_RENAME because the source no longer exists.
    EXPECT_EQ(rcFileRename(Path("new").c_str(), Path("lock").c_str()), RC_FILE_ERR_RENAME);

    // A closed record (its slot stays in the set's pool) is refused.
    EXPECT_EQ(rcFileClose(b, false), 0);
    EXPECT_EQ(rcFileLock(b, false), RC_FILE_ERR_HANDLE);
    EXPECT_EQ(rcFileUnlock(b), RC_FILE_ERR_HANDLE);
    EXPECT_EQ(rcFileSync(b), RC_FILE_ERR_HANDLE);
    EXPECT_EQ(rcFileStampAfter(b, old), RC_FILE_ERR_HANDLE);
    // Closing a with true deletes the lock file.
    EXPECT_EQ(rcFileClose(a, true), 0);
}

// rcFileErrorText writes the message for a code and appends "Operating system LastError = " with
// errno when the buffer has room for it. With 40 bytes only the message fits. Each listed code
// yields an empty string, overwriting the "junk" copied in first.
TEST(RcFileText, MessagesOfTheCodes)
{
    char text[200];
    // errno is set first so that the appended system part is known.
    errno = 2;
    rcFileErrorText(RC_FILE_ERR_OPEN, text, sizeof text, rcUtlGetModule());
    EXPECT_STREQ(text, "File Manager: Unable to open file.Operating system LastError = 2");
    rcFileErrorText(RC_FILE_ERR_OPEN, text, 40,
                    rcUtlGetModule()); // the system part only when it fits
    EXPECT_STREQ(text, "File Manager: Unable to open file.");
    for (int code : {4011, 4014, 0, 1}) {
        std::strcpy(text, "junk");
        rcFileErrorText(code, text, sizeof text, rcUtlGetModule());
        EXPECT_STREQ(text, "") << code;
    }
    rcFileErrorText(RC_FILE_SHORT, text, sizeof text, rcUtlGetModule());
    EXPECT_EQ(std::string(text).rfind("File Manager: Fewer bytes", 0), 0u);
}

} // namespace
