/*
 * Tests the platform file layer against real files in a per-test temporary directory. Covered are
 * opening with the create, exclusive and private flags, reading, writing and seeking, temporary
 * files named under TMPDIR or /tmp/, positional reads and writes past 4 GB that leave the file
 * position alone, and stamps that move forward on replacement. Private opens must leave mode 0600
 * under any umask. They must also refuse a symbolic link with ELOOP without touching its target,
 * and leave a device's mode as it is.
 */
#include "platform/file.h"
#include "platform/filelock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(PlatFile, CreateReadWriteSeek)
{
    qxtest::TempDir tempDir("platfile");
    std::string dir = tempDir.Str();
    std::string path = dir + "/a.bin";
    int fd =
        PlatFileOpen(path.c_str(), PLAT_OPEN_READWRITE | PLAT_OPEN_CREATE | PLAT_OPEN_EXCLUSIVE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PlatFileWrite(fd, "hello world", 11), 11);
    // Whence 0 counts from the start and 2 from the end, as the answers 6 and 11 show. Whence 7 is
    // refused with -1.
    EXPECT_EQ(PlatFileSeek(fd, 6, 0), 6);
    char buf[16] = {};
    // From offset 6 only the 5 remaining bytes come back, though the buffer holds 16. The zeroed
    // buffer ends the string.
    EXPECT_EQ(PlatFileRead(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(PlatFileSeek(fd, 0, 2), 11);
    EXPECT_EQ(PlatFileSeek(fd, 0, 7), -1);
    EXPECT_TRUE(PlatFileClose(fd));
    // exclusive create refuses the existing file; plain create empties it
    EXPECT_EQ(PlatFileOpen(path.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_CREATE | PLAT_OPEN_EXCLUSIVE),
              -1);
    EXPECT_EQ(PlatLastError(), EEXIST);
    fd = PlatFileOpen(path.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_CREATE);
    ASSERT_GE(fd, 0);
    // The end sits at 0 because opening with create but not exclusive truncated the 11 bytes.
    EXPECT_EQ(PlatFileSeek(fd, 0, 2), 0);
    PlatFileClose(fd);
    EXPECT_TRUE(PlatFileExists(path.c_str()));
    EXPECT_TRUE(PlatFileDelete(path.c_str()));
    EXPECT_FALSE(PlatFileExists(path.c_str()));
    EXPECT_EQ(PlatFileOpen(path.c_str(), PLAT_OPEN_READ), -1);
}

TEST(PlatFile, TempFilesAreNewAndFollowTmpdir)
{
    qxtest::TempDir tempDir("platfile");
    std::string dir = tempDir.Str();
    // Held in a unique_ptr so it can be restored with reset() before TMPDIR is unset below.
    auto tmpdir = std::make_unique<qxtest::ScopedEnv>("TMPDIR", dir);
    EXPECT_EQ(PlatTempDirectory(), dir + "/");
    std::string a, b;
    // An empty directory means the temporary directory, so a lands under dir, as the prefix check
    // shows.
    ASSERT_TRUE(PlatCreateTempFile("", "SWP", &a));
    ASSERT_TRUE(PlatCreateTempFile(dir, "SWP", &b));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(dir + "/SWP", 0), 0u);
    EXPECT_TRUE(PlatFileExists(a.c_str()));
    EXPECT_FALSE(PlatCreateTempFile(dir + "/missing", "SWP", &b));
    PlatFileDelete(a.c_str());
    PlatFileDelete(b.c_str());
    tmpdir.reset();
    qxtest::ScopedEnv noTmpdir("TMPDIR", nullptr);
    // Without TMPDIR the fallback is /tmp/, with a trailing slash like the TMPDIR case.
    EXPECT_EQ(PlatTempDirectory(), "/tmp/");
}

// An open private temporary file, read and written at offsets beyond 4 GB
// (a sparse file) without moving the file position.
TEST(PlatFile, OpenTempFileReadsAndWritesAt64BitOffsets)
{
    qxtest::TempDir tempDir("platfile");
    std::string dir = tempDir.Str();
    std::string path;
    int fd = PlatCreateTempFileOpen(dir, "SWP", &path);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // This offset, 2^32 + 7, is past 4 GB and beyond any 32-bit value. Reading 8 bytes there gets
    // 4 because the file ends after "tail".
    const int64_t far = (int64_t(1) << 32) + 7;
    ASSERT_EQ(PlatFileWriteAt(fd, far, "tail", 4), 4);
    ASSERT_EQ(PlatFileWriteAt(fd, 0, "head", 4), 4);
    char buf[8] = {};
    EXPECT_EQ(PlatFileReadAt(fd, far, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "tail");
    EXPECT_EQ(PlatFileReadAt(fd, 0, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "head");
    EXPECT_EQ(PlatFileSeek(fd, 0, 1), 0); // the position did not move
    EXPECT_EQ(PlatCreateTempFileOpen(dir + "/missing", "SWP", nullptr), -1);
    PlatFileClose(fd);
    PlatFileDelete(path.c_str());
}

// Private files: made 0600 under any umask, an existing file of this user
// made so, a symbolic link in the file's place refused (ELOOP), a device
// left as it is.
TEST(PlatFile, PrivateFilesAreTheOwnersAndNeverALink)
{
    qxtest::TempDir tempDir("platpriv");
    std::string dir = tempDir.Str();
    // Umask 0 makes a plain create come out 0666, so any 0600 below comes from the private flag
    // itself. The old mask is put back at the end.
    mode_t old = ::umask(0);
    auto mode = [](const std::string &path) {
        struct stat st {};
        // lstat reports on a link rather than its target, and 0 stands for a missing path.
        return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    std::string made = dir + "/made";
    int fd = PlatFileOpen(made.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_CREATE | PLAT_OPEN_PRIVATE);
    ASSERT_GE(fd, 0);
    PlatFileClose(fd);
    EXPECT_EQ(mode(made), 0600u);
    std::FILE *f = PlatOpenPrivateFile((dir + "/log").c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(mode(dir + "/log"), 0600u);

    std::string shared = dir + "/shared";
    fd = PlatFileOpen(shared.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_CREATE);
    ASSERT_GE(fd, 0);
    PlatFileClose(fd);
    EXPECT_EQ(mode(shared), 0666u);
    // A private open of an existing file tightens it to 0600 even when it only reads.
    fd = PlatFileOpen(shared.c_str(), PLAT_OPEN_READ | PLAT_OPEN_PRIVATE);
    ASSERT_GE(fd, 0);
    PlatFileClose(fd);
    EXPECT_EQ(mode(shared), 0600u);
    ::chmod(shared.c_str(), 0644);
    f = PlatOpenPrivateFile(shared.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(mode(shared), 0600u);

    std::string link = dir + "/link";
    ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
    ::chmod(shared.c_str(), 0644);
    EXPECT_EQ(PlatFileOpen(link.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_PRIVATE), -1);
    EXPECT_EQ(PlatLastError(), ELOOP);
    EXPECT_EQ(PlatFileOpen(link.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_CREATE | PLAT_OPEN_PRIVATE),
              -1);
    EXPECT_EQ(PlatOpenPrivateFile(link.c_str(), "w"), nullptr);
    EXPECT_EQ(mode(shared), 0644u) << "the target is left alone";
    std::string dangling = dir + "/dangling";
    ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
    // A link to nowhere is refused too, and its target is not created through it.
    EXPECT_EQ(PlatOpenPrivateFile(dangling.c_str(), "a"), nullptr);
    EXPECT_FALSE(PlatFileExists((dir + "/nowhere").c_str()));

    fd = PlatFileOpen("/dev/null", PLAT_OPEN_WRITE | PLAT_OPEN_PRIVATE);
    ASSERT_GE(fd, 0);
    PlatFileClose(fd);
    EXPECT_EQ(mode("/dev/null") & 0666u, 0666u);
    ::umask(old);
}

// A replacement's stamp never equals the version it replaces, even when the
// clock shows an earlier time than that version's.
TEST(PlatFile, AReplacementsStampIsLater)
{
    qxtest::TempDir tempDir("platstamp");
    std::string path = tempDir.Str() + "/def";
    int fd = PlatFileOpen(path.c_str(), PLAT_OPEN_WRITE | PLAT_OPEN_CREATE);
    ASSERT_GE(fd, 0);
    PlatFileStamp previous = PlatFileGetStamp(path.c_str());
    ASSERT_TRUE(PlatFileStampAfter(fd, previous));
    PlatFileStamp now = PlatFileGetStamp(path.c_str());
    EXPECT_GT(now.mtimeNs, previous.mtimeNs);
    // The previous stamp is set an hour ahead of the file's, and the new stamp becomes that time
    // plus 1 ns, still later.
    previous.mtimeNs = now.mtimeNs + int64_t(3600) * 1000000000;
    ASSERT_TRUE(PlatFileStampAfter(fd, previous));
    EXPECT_EQ(PlatFileGetStamp(path.c_str()).mtimeNs, previous.mtimeNs + 1);
    PlatFileClose(fd);
}

} // namespace
