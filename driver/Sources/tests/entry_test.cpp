/*
 * Exercises the entry points against known answers. It covers DrmMapError's table and its range
 * edges, the refusal of unknown session, cursor and database ids, and the entries that answer not
 * supported. It also covers the driver-level and session-level information items and the driver's
 * rotating list of setting names. The session tests run on DrmSessionTest and its fake server. The
 * last test stalls one connection inside the server and checks that another session's calls still
 * finish, which shows the module lock is let go while a request waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "driver/Sources/drm.h"
#include "driver/Sources/tests/drm_fixture.h"

namespace {

TEST(DrmMapError, TableAndRangeEdges)
{
    struct Case {
        int32_t status, code;
    };
    // Statuses with their own entry map to their own code. Other statuses inside the two ranges
    // map to -1028, and those just outside pass unchanged: for example, -10504 maps but -10505
    // does not.
    const Case cases[] = {
        {-9978, -1905},
        {-9979, -1903},
        {-9974, -1601},
        {-9967, -5002},
        {-9966, -1511},
        {-9963, -1603},
        {-9954, -1603},
        {-9999, -1808},
        {-9998, -1403},
        {-9991, -1809},
        {-9980, -1809},
        {-9947, -1809},
        {-9944, -1809},
        {-10001, -1010},
        {-10002, kDrmErrLinkBroken},
        {-10060, kDrmErrLinkBroken},
        {-10061, kDrmErrNoServerAtAddress},
        {-10062, kDrmErrServerNotAnswering},
        {-10003, -1028},
        {-10021, -1203},
        {-32004, -1011},
        // the two ranges and just outside them
        {-10504, -1028},
        {-10505, -10505},
        {-9945, -1028},
        {-9943, -9943},
        {-9956, -1028},
        {-32001, -1028},
        {-32000, -32000},
        {-32003, -1028},
        {-32005, -32005},
        // passed unchanged
        {-9800, -9800},
        {0, 0},
        {1004, 1004},
        {1006, 1006},
        {-1104, -1104},
        {-1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DrmMapError(c.status), c.code) << c.status;
}

TEST(DrmEntry, UnknownSessionIsRefusedEverywhere)
{
    const uint32_t s = 0xDEAD;
    uint32_t words[16] = {};
    uint32_t out = 0;
    char buf[8];
    uint32_t list[1] = {0};
    int32_t order = 0;
    const int32_t expected = kDrmErrBadSession;
    EXPECT_EQ(DrmSetSessionOption(s, 5, 1252), expected);
    // The driver's id is refused too, since setting an option needs a real session.
    EXPECT_EQ(DrmSetSessionOption(kDrmDriverSession, 0, 1), expected);
    EXPECT_EQ(DrmGetInfo(s, 112, buf, sizeof buf, &out), expected);
    EXPECT_EQ(DrmOpenDatabase(s, "TCP/IP:127.0.0.1", &out, 0), expected);
    EXPECT_EQ(DrmCloseDatabase(s, 1), expected);
    EXPECT_EQ(DrmGetDatabaseTableInfo(s, 1, words, sizeof words), expected);
    EXPECT_EQ(DrmGetTypeCatalogInfo(s, 1, words, sizeof words), expected);
    EXPECT_EQ(DrmGetTableColumnInfo(s, 1, words, sizeof words), expected);
    EXPECT_EQ(DrmGetTableIndexInfo(s, 1, nullptr, words, sizeof words), expected);
    EXPECT_EQ(DrmOpenTable(s, 1, "T", "", 0, &out), expected);
    EXPECT_EQ(DrmCloseTable(s, 1), expected);
    EXPECT_EQ(DrmGetTableInfo(s, 1, words, sizeof words), expected);
    EXPECT_EQ(DrmSetFilter(s, 1, words, words), expected);
    EXPECT_EQ(DrmMove(s, 1, kDrmMoveFirst), expected);
    EXPECT_EQ(DrmSetRetrieveColumns(s, list), expected);
    EXPECT_EQ(DrmRetrieveColumn(s, 1, 1, buf, sizeof buf, &out, nullptr), expected);
    EXPECT_EQ(DrmGetBookmark(s, 1, buf, sizeof buf, &out), expected);
    EXPECT_EQ(DrmGotoBookmark(s, 1, buf, sizeof buf), expected);
    EXPECT_EQ(DrmSetTableIndex(s, 1, "ID"), expected);
    EXPECT_EQ(DrmMakeKey(s, 1, buf, 4, 1), expected);
    EXPECT_EQ(DrmSeek(s, 1, 1), expected);
    EXPECT_EQ(DrmInitUpdate(s, 1, 0), expected);
    EXPECT_EQ(DrmSetColumn(s, 1, 1, buf, 4, 4, 0), expected);
    EXPECT_EQ(DrmUpdateRecord(s, 1), expected);
    EXPECT_EQ(DrmDeleteRecord(s, 1), expected);
    EXPECT_EQ(DrmDeleteSelection(s, 1, &out), expected);
    EXPECT_EQ(DrmChangeLog(s, 1, kDrmLogStart), expected);
    EXPECT_EQ(DrmSetParam(s, 1, 4, buf, 4), expected);
    EXPECT_EQ(DrmSetTransact(s, 4), expected);
    // Ending an unknown session answers -1 rather than the bad-session code.
    EXPECT_EQ(DrmEndSession(s), -1);
    // Text comparison looks nothing up.
    EXPECT_EQ(DrmStringCompare(s, "abc", 3, 0, "ABC", 3, 0, &order), 0);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(DrmStringCompare(s, "abc", 3, 0, "abd", 3, 0, &order), 0);
    EXPECT_EQ(order, -1);
}

TEST(DrmEntry, UnimplementedEntryPointsAnswerNotSupported)
{
    const uint32_t s = 0xDEAD;
    EXPECT_EQ(DrmGetExtPredicateInfo(s, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmCreateColumn(s, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmCreateIndex(s, 0, 0, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmCreateTable(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmDeleteIndex(s, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmDeleteTable(s, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmGetExtErrStr(s, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmGetTableForeignKeyInfo(s, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmGetTablePrivilegeInfo(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmGetTableColumnPrivilegeInfo(s, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmSetJoin(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmExecExtPredicate(s, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmGetDatabaseProcedureInfo(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmGetProcedureColumnInfo(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmOpenProcedure(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmExecProcedure(s, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmCreateView(s, 0, 0, 0, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmDeleteView(s, 0, 0), kDrmErrNotSupported);
    EXPECT_EQ(DrmOpenView(s, 0, 0, 0, 0, 0, 0, 0, 0), kDrmErrNotSupported);
    // The parse hook takes no statement and answers 0.
    EXPECT_EQ(DrmNoOp(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(DrmEntry, DriverItems)
{
    char buf[64];
    uint32_t out = 0;
    std::memset(buf, '#', sizeof buf);
    // Item 2 fits a 13-byte buffer exactly; the sentinel after it shows no terminator is written.
    ASSERT_EQ(DrmGetInfo(kDrmDriverSession, 2, buf, 13, &out), 0);
    EXPECT_EQ(out, 13u);
    EXPECT_EQ(std::string(buf, 14), "sqldriver.DLL#"); // no NUL written
    std::memset(buf, '#', sizeof buf);
    // One byte short fails, and buf[0] shows nothing was written.
    EXPECT_EQ(DrmGetInfo(kDrmDriverSession, 2, buf, 12, &out), kDrmErrBufferTooSmall);
    EXPECT_EQ(buf[0], '#');

    struct Case {
        uint32_t item, length;
        int32_t result;
        uint32_t value;
    };
    // Items 1, 3 and 4 are four-byte numbers, and 5 and 7 are not answered. A two-byte buffer is
    // too small for item 1.
    const Case cases[] = {
        {1, 4, 0, 0}, {1, 2, kDrmErrBufferTooSmall, 0},  {3, 4, 0, 1},
        {4, 4, 0, 0}, {5, 4, kDrmErrInfoNotAnswered, 0}, {7, 4, kDrmErrInfoNotAnswered, 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 0xCCCCCCCC;
        out = 99;
        EXPECT_EQ(DrmGetInfo(kDrmDriverSession, c.item, &v, c.length, &out), c.result) << c.item;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.item;
            EXPECT_EQ(out, 4u);
        } else {
            // On failure, both the 0xCC sentinel and out stay as they were.
            EXPECT_EQ(v, 0xCCCCCCCCu) << c.item; // nothing written
            EXPECT_EQ(out, 99u);
        }
    }
}

// Driver item 6 names the data module's own settings, one per call, then
// answers "no more" and starts again; an answer that does not fit ends the
// run as well.
TEST(DrmEntry, DriverItemSixNamesTheSettings)
{
    char buf[16];
    uint32_t out = 0;
    // The run position persists between calls, so any run left by an earlier test is drained
    // first.
    while (DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out) == 0) {} // a run begun before
    // A second run shows the list starts again after the "no more" answer.
    for (int run = 0; run < 2; ++run) {
        for (const char *name : {"LoginTimeout", "ReplyTimeout"}) {
            ASSERT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out), 0) << name;
            EXPECT_EQ(std::string(buf, out), name);
        }
        EXPECT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out), kDrmErrNoCurrentRecord);
    }
    ASSERT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out), 0);
    // A short buffer ends the run, so the next call begins again at LoginTimeout.
    EXPECT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, 4, &out), kDrmErrBufferTooSmall);
    ASSERT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out), 0);
    EXPECT_EQ(std::string(buf, out), "LoginTimeout") << "a new run";
    EXPECT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out), 0);
    EXPECT_EQ(DrmGetInfo(kDrmDriverSession, 6, buf, sizeof buf, &out), kDrmErrNoCurrentRecord);
}

using SessionInfo = DrmSessionTest;

// Item 131 tells whether a database of the session lost its server, from a
// look at each link (no request).
TEST_F(SessionInfo, LinkLostLooksAtEveryDatabase)
{
    uint32_t s = Begin();
    uint32_t lost = 9, out = 0;
    ASSERT_EQ(DrmGetInfo(s, kDrmInfoLinkLost, &lost, 4, &out), 0);
    EXPECT_EQ(lost, 0u) << "no database";
    Open(s);
    Open(s);
    ASSERT_EQ(server.open.size(), 2u);
    ASSERT_EQ(DrmGetInfo(s, kDrmInfoLinkLost, &lost, 4, &out), 0);
    EXPECT_EQ(lost, 0u);
    // Marks the most recent connection in the fake server's open set as lost.
    server.lostLinks.insert(*server.open.rbegin());
    ASSERT_EQ(DrmGetInfo(s, kDrmInfoLinkLost, &lost, 4, &out), 0);
    EXPECT_EQ(lost, 1u);
    // A two-byte buffer is refused for this four-byte answer.
    EXPECT_EQ(DrmGetInfo(s, kDrmInfoLinkLost, &lost, 2, &out), kDrmErrBufferTooSmall);
}

TEST_F(SessionInfo, ItemsAnswerAsTheirTableGives)
{
    uint32_t s = Begin();
    struct Case {
        uint32_t item;
        uint32_t width;
        uint32_t value;
    };
    // Items 108 to 110 answer two bytes; the rest answer four.
    const Case numbers[] = {
        {0, 4, 0},    {100, 4, 0xffff},   {101, 4, 0x1c}, {102, 4, 1}, {103, 4, 1},
        {104, 4, 0},  {105, 4, 0},        {106, 4, 0},    {107, 4, 0}, {108, 2, 31},
        {109, 2, 31}, {110, 2, 31},       {111, 4, 0},    {115, 4, 4}, {116, 4, 0},
        {117, 4, 0},  {118, 4, 0x1201ff}, {119, 4, 0},    {120, 4, 1}, {121, 4, 1},
        {122, 4, 1},  {123, 4, 0},        {124, 4, 0},    {125, 4, 0}, {126, 4, 0},
        {127, 4, 0},  {128, 4, 0},        {129, 4, 1},    {130, 4, 0}, {133, 4, 0},
    };
    for (const Case &c : numbers) {
        uint8_t buf[8];
        std::memset(buf, 0xCC, sizeof buf);
        uint32_t out = 0;
        ASSERT_EQ(DrmGetInfo(s, c.item, buf, c.width, &out), 0) << c.item;
        EXPECT_EQ(out, c.width) << c.item;
        uint32_t v = 0;
        std::memcpy(&v, buf, c.width);
        EXPECT_EQ(v, c.value) << c.item;
        // The sentinel byte right after the width shows exactly width bytes were written.
        EXPECT_EQ(buf[c.width], 0xCC) << c.item;
        // One byte less than the width is refused.
        EXPECT_EQ(DrmGetInfo(s, c.item, buf, c.width - 1, &out), kDrmErrBufferTooSmall) << c.item;
    }
    const struct {
        uint32_t item;
        const char *text;
    } texts[] = {{112, "QX Server"}, {113, "06.7.1000 QX Server 1.5.X or > 6.0.4"}, {114, "QX"}};
    for (const auto &t : texts) {
        char buf[64];
        uint32_t out = 0;
        uint32_t n = static_cast<uint32_t>(std::strlen(t.text));
        ASSERT_EQ(DrmGetInfo(s, t.item, buf, n, &out), 0) << t.item;
        EXPECT_EQ(std::string(buf, out), t.text);
        // Text items fit their exact length with no terminator; one byte less is refused.
        EXPECT_EQ(DrmGetInfo(s, t.item, buf, n - 1, &out), kDrmErrBufferTooSmall) << t.item;
    }
    uint32_t v = 0, out = 0;
    EXPECT_EQ(DrmGetInfo(s, 99, &v, 4, &out), kDrmErrInfoNotAnswered);
    EXPECT_EQ(DrmGetInfo(s, 132, &v, 4, &out), kDrmErrInfoNotAnswered);
    EXPECT_EQ(DrmSetSessionOption(s, 4, 1), kDrmErrNotSupported);
}

TEST_F(SessionInfo, VersionOfAnOpenDatabase)
{
    uint32_t s = Begin();
    server.serverVersion = 0x06050012;
    Open(s);
    char buf[128];
    uint32_t out = 0;
    ASSERT_EQ(DrmGetInfo(s, 113, buf, sizeof buf, &out), 0);
    // Consistent with the top byte as 6, the next byte as two digits, and the low 16 bits (0x12 =
    // 18) as four decimal digits.
    EXPECT_EQ(std::string(buf, out), "6.05.0018");
}

} // namespace

namespace {

using UnknownIds = DrmSessionTest;

// Inside a valid session, cursor calls with an unknown id answer kDrmErrBadCursor and database
// calls answer kDrmErrNoDatabase.
TEST_F(UnknownIds, CursorAndDatabaseIdsThatWereNeverHandedOut)
{
    uint32_t s = Begin();
    const uint32_t c = 4242, db = 4242;
    uint32_t words[16] = {};
    uint32_t out = 0;
    char buf[8] = {};
    uint32_t list[] = {8, c, 1};
    const int32_t badCursor = kDrmErrBadCursor;
    EXPECT_EQ(DrmCloseTable(s, c), badCursor);
    EXPECT_EQ(DrmGetTableInfo(s, c, words, sizeof words), badCursor);
    EXPECT_EQ(DrmSetFilter(s, c, words, words), badCursor);
    EXPECT_EQ(DrmMove(s, c, kDrmMoveFirst), badCursor);
    EXPECT_EQ(DrmSetRetrieveColumns(s, list), badCursor);
    EXPECT_EQ(DrmRetrieveColumn(s, c, 1, buf, sizeof buf, &out, nullptr), badCursor);
    EXPECT_EQ(DrmGetBookmark(s, c, buf, sizeof buf, &out), badCursor);
    EXPECT_EQ(DrmGotoBookmark(s, c, buf, sizeof buf), badCursor);
    EXPECT_EQ(DrmSetTableIndex(s, c, "ID"), badCursor);
    EXPECT_EQ(DrmMakeKey(s, c, buf, 4, 1), badCursor);
    EXPECT_EQ(DrmSeek(s, c, 1), badCursor);
    EXPECT_EQ(DrmInitUpdate(s, c, 0), badCursor);
    EXPECT_EQ(DrmSetColumn(s, c, 1, buf, 4, 4, 0), badCursor);
    EXPECT_EQ(DrmUpdateRecord(s, c), badCursor);
    EXPECT_EQ(DrmDeleteRecord(s, c), badCursor);
    EXPECT_EQ(DrmDeleteSelection(s, c, &out), badCursor);
    EXPECT_EQ(DrmChangeLog(s, c, kDrmLogUndo), badCursor);
    EXPECT_EQ(DrmGetTableColumnInfo(s, c, words, sizeof words), badCursor);
    EXPECT_EQ(DrmGetTableIndexInfo(s, c, nullptr, words, sizeof words), badCursor);

    const int32_t noDatabase = kDrmErrNoDatabase;
    EXPECT_EQ(DrmCloseDatabase(s, db), noDatabase);
    EXPECT_EQ(DrmGetDatabaseTableInfo(s, db, words, sizeof words), noDatabase);
    EXPECT_EQ(DrmGetTypeCatalogInfo(s, db, words, sizeof words), noDatabase);
    EXPECT_EQ(DrmOpenTable(s, db, "Customers", "", 0, &out), noDatabase);
}

// A server whose transaction start does not answer on one connection until
// the test lets it.
class StalledServer : public FakeServer {
public:
    // Only the chosen connection blocks. waiting shows the call has reached the server, and go
    // releases it. All three fields are atomics because other threads read them.
    int32_t StartQXTransaction(DrmQxConnection c) override
    {
        if (c == stalled) {
            waiting = true;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return FakeServer::StartQXTransaction(c);
    }
    std::atomic<DrmQxConnection> stalled{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> go{false};
};

class ModuleWaits : public DrmSessionTest {
protected:
    StalledServer stalling; // installed over the fixture's server
};

// A request that waits for its reply holds up no other session: the module
// lock is let go for the wait, and the waiting call ends as it would have.
TEST_F(ModuleWaits, ARequestWaitingForItsReplyHoldsUpNoOtherSession)
{
    // The stalling server is the one answering here, so it needs the tables.
    stalling.tables = SampleTables();
    uint32_t s1 = Begin(), s2 = Begin();
    Open(s1);
    ASSERT_EQ(stalling.open.size(), 1u);
    // The stall is set before s2 opens, so only s1's connection blocks.
    stalling.stalled = *stalling.open.begin();
    Open(s2);
    auto first = std::async(std::launch::async, [&] { return DrmSetTransact(s1, kDrmTransactStart); });
    // Waits until the first call is parked inside the server with its wait begun.
    while (!stalling.waiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Both calls need the module lock: a look at the links that makes no request, then a
    // transaction start on s2's own connection.
    auto second = std::async(std::launch::async, [&] {
        uint32_t lost = 9, out = 0;
        int32_t info = DrmGetInfo(s2, kDrmInfoLinkLost, &lost, 4, &out);
        return info == 0 ? DrmSetTransact(s2, kDrmTransactStart) : info;
    });
    // The wait is bounded at 5 seconds. go is set whatever happens, so the first call finishes and
    // its future does not hang the test.
    bool inTime = second.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    stalling.go = true;
    EXPECT_TRUE(inTime) << "the other session waited for the stalled one";
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(first.get(), 0);
    // Both calls gave the module lock back.
    EXPECT_TRUE(DrmModuleLock().try_lock());
    DrmModuleLock().unlock();
}

} // namespace
