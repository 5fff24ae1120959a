/*
 * Tests the driver's trace log. The TraceLog fixture points QX_DRIVE_ROOT_DIR at a fresh temporary
 * directory, so the driver finds its ini file and log there. The tests check that a TRACE section
 * in the ini turns tracing on and that the log is owner-only and never written through a symbolic
 * link. They also check that traced sessions refuse row reads in favour of single-column reads,
 * that long profile values are read whole, and that a full session's log matches a golden file
 * once session and database ids are masked. A last test checks that the module mutex is reentrant
 * for its holder and exclusive for other threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_trace.h"
#include "driver/Sources/tests/drm_fixture.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &p)
{
    // Reading in binary keeps CR and LF bytes as written, so logs compare byte for byte with the
    // golden file.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path &p, const std::string &text)
{
    // Truncating means each call replaces the whole file, so a test can switch the ini's contents
    // between sessions.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

void ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text (at + to.size()), so a replacement that contains
    // from is not matched again and the loop ends.
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

// Members are built in declaration order before SetUp runs: the temp dir first, then the
// environment variable set to its path, then dir. The driver therefore sees the root directory
// before the session fixture starts.
class TraceLog : public DrmSessionTest {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp returns early, so without a directory the base session setup never
        // runs.
        ASSERT_FALSE(dir.empty());
        DrmSessionTest::SetUp();
    }
    // The ini and log names are those the driver uses under C:\, which PlatMapWindowsPath maps
    // into the drive root directory.
    fs::path Ini() const { return dir / "ODBCDRVR.INI"; }
    fs::path Log() const { return dir / "LOG_ODBC.WRI"; }

    qxtest::TempDir tempDir{"drmtrace"};
    qxtest::ScopedEnv root{"QX_DRIVE_ROOT_DIR", tempDir.Str()};
    fs::path dir = tempDir.Path();
};

TEST_F(TraceLog, PathsMapToTheDriveRootDirectory)
{
    // The Windows path C:\LOG_ODBC.WRI maps to the log file inside the temporary root.
    EXPECT_EQ(PlatMapWindowsPath("C:\\LOG_ODBC.WRI"), Log().string());
}

TEST_F(TraceLog, ConfigurationSwitchesTracingOnForGood)
{
    // With no ini file at all, a session begins and ends without creating a log.
    uint32_t s = Begin();
    DrmEndSession(s);
    sessions.clear();
    EXPECT_FALSE(fs::exists(Log())); // no file: tracing stays off

    // A comment line, lowercase section and key names, and spaces around '=' are all accepted as
    // turning tracing on.
    WriteFile(Ini(), "; data-module switches\n[trace]\nmode = on\n");
    s = Begin();
    EXPECT_TRUE(DrmTraceIsOpen());
    DrmEndSession(s);
    sessions.clear();
    // Ending the session closes the trace.
    EXPECT_FALSE(DrmTraceIsOpen());
    std::string first = ReadFile(Log());
    EXPECT_NE(first.find("CALL: DrmSetSessionOption"), std::string::npos);
    EXPECT_EQ(fs::status(Log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the trace is the owner's alone";

    // The section remains but the MODE key is gone, and the next session still traces.
    WriteFile(Ini(), "[TRACE]\n"); // key gone: tracing stays on
    uint32_t again = Begin();
    EXPECT_TRUE(DrmTraceIsOpen());
    sessions.clear();
    DrmEndSession(again);
    std::string second = ReadFile(Log()); // emptied at the begin
    // The first session's id is absent, so the log was emptied when the second session began
    // rather than appended to.
    EXPECT_EQ(second.find("SessionID -> " + std::to_string(s) + "\n"), std::string::npos);
    EXPECT_NE(second.find("SessionID -> " + std::to_string(again) + "\n"), std::string::npos);
}

// The log is its owner's alone whatever was there: a file others could read
// becomes private, and a symbolic link in its place is refused, never
// followed (tracing stays off; the link's target stays as it was).
TEST_F(TraceLog, TheLogIsPrivateAndNeverWrittenThroughALink)
{
    WriteFile(Ini(), "[TRACE]\nMODE=ON\n");
    WriteFile(Log(), "before");
    // The existing log is made readable by group and others before the session, to show that
    // opening it takes those rights away.
    fs::permissions(Log(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    uint32_t s = Begin();
    EXPECT_TRUE(DrmTraceIsOpen());
    DrmEndSession(s);
    sessions.clear();
    EXPECT_EQ(fs::status(Log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::remove(Log());
    const fs::path target = dir / "elsewhere";
    WriteFile(target, "kept");
    // The log's name now points elsewhere. Opening must refuse it, leaving tracing off, the
    // target's text unchanged and the link in place.
    fs::create_symlink(target, Log());
    s = Begin();
    EXPECT_FALSE(DrmTraceIsOpen());
    DrmEndSession(s);
    sessions.clear();
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_TRUE(fs::is_symlink(Log()));
}

TEST_F(TraceLog, RowReadsAreLeftToSingleColumnReadsWhileTracing)
{
    WriteFile(Ini(), "[TRACE]\nMODE=on\n");
    uint32_t s = Begin();
    uint32_t db = Open(s);
    uint32_t t = OpenTable(s, db, "Customers");
    // Two records are selected, so the first move and the later move to the next record both land
    // on a record.
    server.selectionSize = 2;
    ASSERT_EQ(DrmMove(s, t, kDrmMoveFirst), 0);
    const std::string before = ReadFile(Log());
    int32_t v = 0;
    // The result and outLength fields are preset to 77 as sentinels, so any write by the refused
    // row read would show.
    DrmColumnRead r{1, &v, sizeof v, 77, 77};
    // While tracing, the multi-column read returns kDrmReadEachColumn, touches no field and adds
    // nothing to the log. The caller is left to read each column singly, and those reads are
    // traced.
    EXPECT_EQ(DrmRetrieveColumns(s, t, &r, 1), kDrmReadEachColumn);
    EXPECT_EQ(r.result, 77); // nothing read
    EXPECT_EQ(r.outLength, 77u);
    EXPECT_EQ(ReadFile(Log()), before); // and nothing traced
    uint32_t n = 0;
    ASSERT_EQ(DrmRetrieveColumn(s, t, 1, &v, sizeof v, &n, nullptr), 0);
    EXPECT_NE(ReadFile(Log()).find("ColumnID\t\t\t: 1"), std::string::npos);
    // A move with reads moves as a traced DrmMove and reads nothing.
    const std::string moved = ReadFile(Log());
    bool read = true;
    // The move with reads still moves, logs itself as DrmMove in the text after the earlier log,
    // sets read to false and leaves r untouched.
    EXPECT_EQ(DrmMoveRetrieve(s, t, kDrmMoveNext, &r, 1, &read), 0);
    EXPECT_FALSE(read);
    EXPECT_EQ(r.result, 77);
    EXPECT_NE(ReadFile(Log()).substr(moved.size()).find("DrmMove"), std::string::npos);
}

TEST_F(TraceLog, LongValuesAreReadWholeAndDoNotDisturbLaterKeys)
{
    std::string mode(200, 'M');
    // MODE=ON under OTHER must be ignored, and the 200-character MODE must not hide the TRACE keys
    // after it.
    WriteFile(Ini(), "[OTHER]\nMODE=ON\n[TRACE]\nMODE=" + mode + "\nCHARCONVERT=x\nQXCALL=abcd\n");
    EXPECT_EQ(DrmReadProfileString(Ini().string(), "TRACE", "MODE"), mode);
    EXPECT_EQ(DrmReadConfig(), 4);
    EXPECT_FALSE(DrmTraceOpen()); // 200 Ms are not "ON"
    std::string huge(400, 'x');
    WriteFile(Ini(), "[TRACE]\nQXCALL=" + huge + "\n");
    // A 400-character value comes back cut to 254 characters.
    EXPECT_EQ(DrmReadProfileString(Ini().string(), "TRACE", "QXCALL").size(), 254u);
}

// Runs a fixed sequence of driver calls with tracing on and compares the whole log with a golden
// file, so any change in trace wording or order shows.
TEST_F(TraceLog, GoldenSession)
{
    WriteFile(Ini(), "[TRACE]\nMODE=on\n");
    uint32_t s = 0;
    ASSERT_EQ(DrmBeginSession(&s, "user", "pw", "DSN"), 0);
    sessions.push_back(s);
    char buf[64];
    uint32_t out = 0;
    DrmGetInfo(kDrmDriverSession, 2, buf, sizeof buf, &out);
    // Calls repeat until the info call stops returning 0, walking every setting name.
    while (DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out) == 0) {} // the settings' names
    DrmGetInfo(s, 112, buf, sizeof buf, &out);
    DrmGetInfo(s, 99, buf, sizeof buf, &out);
    // A one-byte buffer puts the too-small path into the trace.
    DrmGetInfo(s, 109, buf, 1, &out);
    DrmSetSessionOption(s, 5, 1252);
    uint32_t db = 0;
    ASSERT_EQ(DrmOpenDatabase(s, "TCP/IP:127.0.0.1", &db, 0), 0);
    uint32_t info[13] = {};
    DrmGetTypeCatalogInfo(s, db, info, 44);
    DrmMove(s, info[1], kDrmMoveFirst);
    DrmRetrieveColumn(s, info[1], 2, buf, sizeof buf, &out, nullptr);
    uint32_t t = 0;
    DrmOpenTable(s, db, "customers", "", 0, &t);
    DrmGetTableInfo(s, t, info, 12);
    DrmGetTableColumnInfo(s, t, info, 52);
    DrmMove(s, info[1], kDrmMoveFirst);
    DrmRetrieveColumn(s, info[1], 1, buf, sizeof buf, &out, nullptr);
    DrmRetrieveColumn(s, info[1], 3, buf, sizeof buf, &out, nullptr);
    DRM_RETINFO state{0, 0};
    // Column 99 with a state records an out-of-range column read.
    DrmRetrieveColumn(s, info[1], 99, buf, sizeof buf, &out, &state);
    DrmGetTableIndexInfo(s, t, nullptr, info, 36);
    DrmGetBookmark(s, t, buf, sizeof buf, &out);
    DrmSetTransact(s, 4);
    int32_t order = 0;
    DrmStringCompare(s, "a", 1, 0, "B", 1, 0, &order);
    DrmCreateTable(s, 0, 0, 0);
    DrmCloseDatabase(s, db);
    DrmEndSession(s);
    sessions.clear();

    std::string log = ReadFile(Log());
    // The session and database ids differ between runs, so they are replaced with placeholders
    // before comparing.
    ReplaceAll(&log, "SessionID -> " + std::to_string(s) + "\n", "SessionID -> <s>\n");
    ReplaceAll(&log, "DrmSetTransact : " + std::to_string(s) + " ", "DrmSetTransact : <s> ");
    ReplaceAll(&log, " => " + std::to_string(db) + ",0\n", " => <db>,0\n");
    // QX_UPDATE_GOLDEN=1 rewrites the golden file from this run.
    fs::path golden = fs::path(QX_DRM_GOLDEN_DIR) / "session_trace.log";
    // Any value of the variable, even an empty one, rewrites the golden file, and the comparison
    // then passes trivially.
    if (std::getenv("QX_UPDATE_GOLDEN"))
        WriteFile(golden, log);
    EXPECT_EQ(log, ReadFile(golden));
}

} // namespace

// The module lock is taken again by the thread that holds it, as deep as it
// likes, and keeps every other thread out until the holder's last unlock.
TEST(ModuleLock, ReentrantForItsHolderExclusiveForOthers)
{
    DrmModuleMutex lock;
    lock.lock();
    lock.lock();
    // The third take succeeds at once because the same thread already holds the lock.
    ASSERT_TRUE(lock.try_lock());
    auto otherTakes = [&] {
        bool took = false;
        std::thread other([&] {
            took = lock.try_lock();
            if (took)
                lock.unlock();
        });
        other.join();
        return took;
    };
    lock.unlock();
    lock.unlock();
    // After two of three unlocks, the holder still holds the lock once, so another thread's
    // try_lock fails.
    EXPECT_FALSE(otherTakes()) << "held once more";
    lock.unlock();
    EXPECT_TRUE(otherTakes());

    // Threads counting under it, some yielding while they hold it so that
    // the others sleep on it, lose no count.
    int count = 0;
    auto add = [&](int who) {
        // Each pass reads count, may yield, then writes seen + 1, so any overlap between threads
        // would lose an increment.
        for (int i = 0; i < 20000; ++i) {
            std::lock_guard<DrmModuleMutex> outer(lock);
            // The nested guard takes the lock a second time on the same thread, exercising reentry
            // under contention.
            std::lock_guard<DrmModuleMutex> inner(lock);
            int seen = count;
            // The offset by who makes the threads yield at different iterations.
            if ((i + who) % 64 == 0)
                std::this_thread::yield();
            count = seen + 1;
        }
    };
    std::vector<std::thread> threads;
    for (int who = 0; who < 4; ++who)
        threads.emplace_back(add, who);
    for (std::thread &t : threads)
        t.join();
    // Four threads times 20000 increments each give 80000 only if no increment was lost.
    EXPECT_EQ(count, 80000);
}
