/*
 * Tests the session layer of the driver against the fixture's scripted server. They cover how
 * session, database and cursor ids are handed out, including ids used up by failed calls. They
 * also cover how parameters, transaction commands, settings text and the login record behave. Each
 * test starts sessions with Begin and databases with Open, then checks return codes together with
 * what the server recorded in calls, open and lastLogin. The last test runs whole session
 * lifetimes on several threads and checks that ids stay distinct and nothing is left open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_login.h"
#include "driver/Sources/drm_session.h"
#include "driver/Sources/tests/drm_fixture.h"

namespace {

using Sessions = DrmSessionTest;

// Returns the cursor id the type catalog call writes into the second word, and hands back its
// status through result when one is given.
uint32_t TypeCatalog(uint32_t s, uint32_t db, int32_t *result = nullptr)
{
    // The first word gives the buffer's size in bytes, 11 words × 4 = 44; the remaining words
    // start at zero.
    uint32_t info[11] = {44};
    int32_t r = DrmGetTypeCatalogInfo(s, db, info, sizeof info);
    if (result)
        *result = r;
    return info[1];
}

// Session ids count up even after a session ends, and every cursor request takes the next cursor
// id of its session, whether or not it succeeds.
TEST_F(Sessions, IdsOnlyGrowAndFailedCreationsUseThemUp)
{
    uint32_t a = Begin();
    ASSERT_EQ(DrmEndSession(a), 0);
    sessions.clear();
    uint32_t b = Begin();
    EXPECT_EQ(b, a + 1); // never reused
    uint32_t db = Open(b);
    EXPECT_EQ(TypeCatalog(b, db), 1u); // first cursor of a session is 1
    int32_t r = 0;
    // Trace: the catalog at 36 took 1, this failed call takes 2, the failed table open takes 3, so
    // the next catalog gets 4.
    TypeCatalog(b, db + 100, &r); // unknown database: id 2 used up
    EXPECT_EQ(r, kDrmErrNoDatabase);
    uint32_t c = 0;
    EXPECT_EQ(DrmOpenTable(b, db, "NoSuchTable", "", 0, &c), kDrmErrNoTable); // id 3
    EXPECT_EQ(TypeCatalog(b, db), 4u);
    EXPECT_EQ(DrmCloseTable(b, 4), 0);
    EXPECT_EQ(DrmCloseTable(b, 4), kDrmErrBadCursor);
    EXPECT_EQ(DrmCloseTable(b, 99), kDrmErrBadCursor);
}

// A second set of the same id replaces the value, so the list stays at one entry while
// paramGeneration counts both sets.
TEST_F(Sessions, ParametersAreKeptPerWholeId)
{
    uint32_t s = Begin();
    VDRMSession *session = DrmDriver().oGetSession(s);
    int32_t one = 1, two = 2;
    ASSERT_EQ(DrmSetParam(s, 3, 4, &one, 4), 0);
    ASSERT_EQ(DrmSetParam(s, 3, 4, &two, 4), 0);
    EXPECT_EQ(session->params.size(), 1u);
    EXPECT_EQ(session->paramGeneration, 2u);
    int32_t kept = 0;
    std::memcpy(&kept, session->oFindParam(3)->value.data(), 4);
    EXPECT_EQ(kept, 2);
    // Ids that share their low 16 bits are different parameters.
    ASSERT_EQ(DrmSetParam(s, 0x10003, 4, &one, 4), 0);
    // 3, 0x10003 and 0xFFFF0003 give three entries, and id 3 still holds 2.
    ASSERT_EQ(DrmSetParam(s, 0xFFFF0003u, 4, &one, 4), 0);
    EXPECT_EQ(session->params.size(), 3u);
    std::memcpy(&kept, session->oFindParam(3)->value.data(), 4);
    EXPECT_EQ(kept, 2);
    // A NULL value copies nothing, whatever length comes with it.
    ASSERT_EQ(DrmSetParam(s, 7, 4, nullptr, 4000), 0);
    const DrmParam *null = session->oFindParam(7);
    ASSERT_NE(null, nullptr);
    EXPECT_TRUE(null->isNull);
    EXPECT_EQ(null->length, 0u);
    EXPECT_TRUE(null->value.empty());
}

// Code 4 commits, 3 starts a transaction, 5 rolls back, and 1 sends nothing; 9 is refused.
TEST_F(Sessions, TransactionsRunOnEveryDatabaseUntilOneFails)
{
    uint32_t s = Begin();
    EXPECT_EQ(DrmSetTransact(s, 4), 0); // no database: nothing to do
    Open(s);
    Open(s);
    Open(s);
    server.calls.clear();
    // The second connection fails its commit, so the third is never asked, and the server's -9991
    // comes back as -1809.
    server.commitStatusByConnection[2] = -9991;
    EXPECT_EQ(DrmSetTransact(s, 4), -1809); // the failing status, mapped
    EXPECT_EQ(server.calls, (std::vector<std::string>{"Commit 1", "Commit 2"}));
    server.calls.clear();
    EXPECT_EQ(DrmSetTransact(s, 3), 0);
    EXPECT_EQ(server.Count("StartQXTransaction"), 3u);
    EXPECT_EQ(DrmGetDatabaseTableInfo(s, 0, nullptr, 0), kDrmErrNoDatabase);
    EXPECT_EQ(DrmSetTransact(s, 5), 0);
    EXPECT_EQ(server.Count("RollBack"), 3u);
    server.calls.clear();
    EXPECT_EQ(DrmSetTransact(s, 9), kDrmErrNotSupported);
    EXPECT_EQ(DrmSetTransact(s, 1), 0);
    EXPECT_TRUE(server.calls.empty());
}

// The first word is the byte length of the (cursor, column) pairs after it, 8 bytes per pair.
TEST_F(Sessions, RetrieveLists)
{
    uint32_t s = Begin();
    uint32_t db = Open(s);
    uint32_t t = OpenTable(s, db, "Customers");
    uint32_t empty[] = {4, 77};
    // 4 bytes cover only half a pair, so nothing is set and no error is given.
    EXPECT_EQ(DrmSetRetrieveColumns(s, empty), 0); // no whole entry
    // 24 bytes are three pairs, and the third names cursor 99, which the session does not have.
    uint32_t list[] = {24, t, 1, t, 2, 99, 1};
    EXPECT_EQ(DrmSetRetrieveColumns(s, list), kDrmErrBadCursor);
    uint32_t good[] = {16, t, 1, t, 2};
    EXPECT_EQ(DrmSetRetrieveColumns(s, good), 0);
}

TEST_F(Sessions, DatabasesOpenLogInAndClose)
{
    // The login record holds 31 characters of each; more is refused, not cut.
    for (const auto &[user, password] : {std::pair{std::string(32, 'u'), std::string("pw")},
                                         std::pair{std::string("u"), std::string(32, 'p')}}) {
        // A 32-character user or password is refused before any connection is made, and the id is
        // not written.
        uint32_t refused = Begin(user.c_str(), password.c_str());
        uint32_t none = 0;
        EXPECT_EQ(DrmOpenDatabase(refused, "TCP/IP:127.0.0.1", &none, 0), kDrmErrLoginTooLong);
        EXPECT_EQ(none, 0u);
    }
    EXPECT_TRUE(server.open.empty()) << "nothing sent to the server";
    uint32_t s = Begin(std::string(31, 'u').c_str(), "pw");
    uint32_t a = Open(s);
    // The first open used up the password, so it is handed in again before the second.
    ASSERT_EQ(DrmSetLoginPassword(s, "pw"), 0); // each open is given the password
    uint32_t b = Open(s);
    EXPECT_NE(a, b);
    EXPECT_EQ(server.open.size(), 2u);
    // Each field of the record is 32 bytes: a length byte and then up to 31 characters, at offsets
    // 0, 32, 64 and 96.
    const uint8_t *login = server.lastLogin.bytes;
    EXPECT_EQ(login[0], 14);
    EXPECT_EQ(std::memcmp(login + 1, "QX ODBC Driver", 14), 0);
    EXPECT_EQ(login[32], 31); // the whole 31-character user
    EXPECT_EQ(login[64], 2);
    EXPECT_EQ(login[96], 4);
    EXPECT_EQ(std::memcmp(login + 97, "ODBC", 4), 0);
    EXPECT_EQ(login[128], 1);
    EXPECT_EQ(login[129], 0);

    uint32_t failed = 0;
    EXPECT_EQ(DrmOpenDatabase(s, "TCP/IP:10.9.9.9", &failed, 0), kDrmErrNoDatabase);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(DrmOpenDatabase(s, "AppleTalk:Zone", &failed, 0), kDrmErrNoDatabase);
    uint32_t c = Open(s);
    // The two failed opens took b + 1 and b + 2.
    EXPECT_EQ(c, b + 3); // failed opens used their ids

    uint32_t ta = OpenTable(s, a, "customers");
    uint32_t tb = OpenTable(s, b, "EMPTY");
    // Closing a ends cursor ta, while tb on b stays usable; the table is empty, so it reports no
    // current record.
    ASSERT_EQ(DrmCloseDatabase(s, a), 0);
    EXPECT_EQ(DrmCloseDatabase(s, a), kDrmErrNoDatabase);
    EXPECT_EQ(DrmMove(s, ta, kDrmMoveFirst), kDrmErrBadCursor);
    EXPECT_EQ(DrmMove(s, tb, kDrmMoveFirst), kDrmErrNoCurrentRecord); // still there
    // a is closed and c was opened, which leaves two connections.
    EXPECT_EQ(server.open.size(), 2u);

    uint32_t other = Begin();
    // A database id is found only in the session that opened it.
    EXPECT_EQ(DrmCloseDatabase(other, b), kDrmErrNoDatabase); // another session's
}

// The data module's own settings arrive as values ("name,value": the
// connection string's, else the data source's): the reply time reaches each
// connection the session opens; a value a setting cannot take is refused
// and the setting keeps what it had; another name or option is not known.
TEST_F(Sessions, SettingsArriveAsValues)
{
    uint32_t s = Begin();
    const struct {
        const char *text;
        int32_t result;
    } cases[] = {
        {"ReplyTimeout,9", 0},
        {"ReplyTimeout,soon", kDrmErrInfoNotAnswered},
        {"ReplyTimeout,86401", kDrmErrInfoNotAnswered},
        {"ReplyTimeout,-1", kDrmErrInfoNotAnswered},
        {"ReplyTimeout,", kDrmErrInfoNotAnswered},
        {"Other,1", kDrmErrNotSupported},
        {"ReplyTimeout", kDrmErrNotSupported},
        {"LoginTimeout, 4 ", 0},
        {"ReplyTimeout, 7", 0},
    };
    // Only option kDrmSessionOptionKeyword takes this text. Spaces around the value are allowed,
    // but a missing comma, an unknown name, a non-number, a negative value or 86401 are refused.
    // Because refused values change nothing, 7 is the value last kept.
    for (const auto &c : cases)
        EXPECT_EQ(DrmSetSessionText(s, kDrmSessionOptionKeyword, c.text), c.result) << c.text;
    EXPECT_EQ(DrmSetSessionText(s, 4, "ReplyTimeout,1"), kDrmErrNotSupported);
    Open(s);
    // Seconds reach the connection as milliseconds: 7 × 1000.
    EXPECT_EQ(server.replyMs, 7000u);
    uint32_t t = Begin();
    Open(t);
    EXPECT_EQ(server.replyMs, kDrmDefaultReplyTimeout * 1000) << "not given: the default";
    uint32_t u = Begin();
    ASSERT_EQ(DrmSetSessionText(u, kDrmSessionOptionKeyword, "ReplyTimeout,0"), 0);
    server.replyMs = 1;
    Open(u);
    // With 0, the open leaves the server's reply time as it was.
    EXPECT_EQ(server.replyMs, 1u) << "0: no limit";
}

// The password serves one login: once an open is over (it worked or not),
// no byte of it is left in the session; a later open logs in with what the
// engine hands it for that open only.
TEST_F(Sessions, PasswordLastsOneLogin)
{
    const std::string secret = "Zq7-secret";
    // Scans the session object's own bytes for the secret text.
    auto holds = [&](uint32_t s) {
        const VDRMSession *session = DrmDriver().oGetSession(s);
        const char *bytes = reinterpret_cast<const char *>(session);
        return std::search(bytes, bytes + sizeof *session, secret.begin(), secret.end()) !=
               bytes + sizeof *session;
    };
    auto loginPassword = [&] {
        // The password field is at offset 64: a length byte followed by that many characters.
        const uint8_t *p = server.lastLogin.bytes + 64;
        return std::string(reinterpret_cast<const char *>(p + 1), p[0]);
    };
    uint32_t s = Begin("user", secret.c_str());
    EXPECT_TRUE(holds(s)) << "kept for the first login";
    Open(s);
    EXPECT_EQ(loginPassword(), secret);
    EXPECT_FALSE(holds(s));
    // Not handed again: the login goes without one.
    Open(s);
    EXPECT_EQ(loginPassword(), "");
    ASSERT_EQ(DrmSetLoginPassword(s, secret.c_str()), 0);
    Open(s);
    EXPECT_EQ(loginPassword(), secret);
    EXPECT_FALSE(holds(s));
    // A failed open forgets it too.
    ASSERT_EQ(DrmSetLoginPassword(s, secret.c_str()), 0);
    uint32_t none = 0;
    EXPECT_EQ(DrmOpenDatabase(s, "TCP/IP:10.9.9.9", &none, 0), kDrmErrNoDatabase);
    EXPECT_FALSE(holds(s));
    // An unknown session id is answered with -1104.
    EXPECT_EQ(DrmSetLoginPassword(s + 1000, secret.c_str()), -1104);
}

TEST_F(Sessions, FailedOpensCloseWhatTheyOpened)
{
    uint32_t s = Begin();
    // The server reports a failure on GetServerInfo, and the open returns -1028 after closing the
    // connection it made.
    server.status["GetServerInfo"] = -32003;
    uint32_t db = 0;
    EXPECT_EQ(DrmOpenDatabase(s, "TCP/IP:127.0.0.1", &db, 0), -1028);
    EXPECT_TRUE(server.open.empty());
    server.status.clear();
    // A catalog reply that cannot be read gives the same -1028 and the same cleanup, and db stays
    // 0.
    server.fileListOverride = {1, 0}; // malformed catalog reply
    EXPECT_EQ(DrmOpenDatabase(s, "TCP/IP:127.0.0.1", &db, 0), -1028);
    EXPECT_TRUE(server.open.empty());
    EXPECT_EQ(db, 0u);
}

TEST_F(Sessions, EndingASessionReleasesEverything)
{
    uint32_t s = Begin();
    uint32_t a = Open(s);
    uint32_t b = Open(s);
    OpenTable(s, a, "Customers");
    TypeCatalog(s, b);
    uint32_t info[13] = {52};
    // Cursor 1 is the Customers table opened above; 52 is 13 words × 4 bytes.
    ASSERT_EQ(DrmGetTableColumnInfo(s, 1, info, sizeof info), 0);
    EXPECT_EQ(server.open.size(), 2u);
    // Ending the session closes both connections, and a second end of the same id returns -1.
    ASSERT_EQ(DrmEndSession(s), 0);
    sessions.clear();
    EXPECT_TRUE(server.open.empty());
    EXPECT_EQ(DrmEndSession(s), -1);
}

} // namespace

namespace {

// Each of the 4 threads runs 50 full session lifetimes. The checks need all 200 begins to succeed
// with distinct ids, and need no connection or session left afterward.
TEST_F(Sessions, ConcurrentSessionsGetDistinctIdsAndStayIntact)
{
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                uint32_t s = 0;
                if (DrmBeginSession(&s, "u", "p", "D") != 0)
                    continue;
                ids[t].push_back(s);
                int32_t v = i;
                DrmSetParam(s, static_cast<uint32_t>(i), 4, &v, 4);
                uint32_t out = 0;
                char buf[16];
                DrmGetInfo(s, 112, buf, sizeof buf, &out);
                uint32_t db = 0;
                DrmOpenDatabase(s, "TCP/IP:127.0.0.1", &db, 0);
                DrmEndSession(s);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    std::set<uint32_t> all;
    size_t total = 0;
    for (const auto &v : ids) {
        all.insert(v.begin(), v.end());
        total += v.size();
    }
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(all.size(), total);
    EXPECT_TRUE(server.open.empty());
    EXPECT_EQ(DrmDriver().sessions.oCount(), 0);
}

} // namespace
