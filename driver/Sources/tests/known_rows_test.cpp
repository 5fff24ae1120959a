// The record counts of whole tables that a connection keeps: the planner's
// estimate of a table (DrmGetTableInfo before a selection is built) is asked
// of the server once in kDrmKnownRowsMs at most per connection, whatever the number
// of cursors opened on the table; a selection of the whole table counts it
// anew; the connection's own record changes, its roll-backs and the
// database's close forget the counts; a transaction's start and commit do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/tests/drm_fixture.h"
#include "platform/clock.h"

namespace {

uint32_t g_ticks = 0;

class KnownRows : public DrmSessionTest {
protected:
    void SetUp() override
    {
        DrmSessionTest::SetUp();
        s = Begin();
        db = Open(s);
        g_ticks = 5000;
        static const PlatClock clock{[] { return g_ticks; }, nullptr, nullptr};
        PlatSetClock(&clock);
        server.fileSize = 999;
        server.calls.clear();
    }
    void TearDown() override
    {
        PlatSetClock(nullptr);
        DrmSessionTest::TearDown();
    }

    // The row count DrmGetTableInfo answers for a new cursor on the table;
    // the cursor is closed again.
    uint32_t Estimate(uint32_t session, uint32_t database, const char *table = "Customers")
    {
        uint32_t c = OpenTable(session, database, table);
        uint32_t info[3] = {};
        EXPECT_EQ(DrmGetTableInfo(session, c, info, 12), 0);
        EXPECT_EQ(DrmCloseTable(session, c), 0);
        return info[1];
    }
    size_t Asked() const { return server.Count("RecordsInFile"); }

    uint32_t s = 0;
    uint32_t db = 0;
};

TEST_F(KnownRows, ATableIsCountedOnceInAWhileByItsConnection)
{
    // Many cursors on one table, as a statement naming it many times or
    // statement after statement: one request.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Estimate(s, db), 999u);
    EXPECT_EQ(Asked(), 1u);
    EXPECT_EQ(Estimate(s, db, "Empty"), 999u); // every table is counted on its own
    EXPECT_EQ(Asked(), 2u);
    // Another connection's records are seen when the time is up.
    server.fileSize = 7;
    g_ticks += kDrmKnownRowsMs - 1;
    EXPECT_EQ(Estimate(s, db), 999u);
    EXPECT_EQ(Asked(), 2u);
    g_ticks += 1;
    EXPECT_EQ(Estimate(s, db), 7u);
    EXPECT_EQ(Asked(), 3u);
    // Another connection keeps its own counts.
    uint32_t other = Begin();
    EXPECT_EQ(Estimate(other, Open(other)), 7u);
    EXPECT_EQ(Asked(), 4u);
}

TEST_F(KnownRows, ASelectionOfTheWholeTableCountsIt)
{
    EXPECT_EQ(Estimate(s, db), 999u);
    server.selectionSize = 250;
    uint32_t c = OpenTable(s, db, "Customers");
    ASSERT_EQ(DrmMove(s, c, kDrmMoveFirst), 0); // no filter: every record
    EXPECT_EQ(Estimate(s, db), 250u);
    EXPECT_EQ(Asked(), 1u);
}

TEST_F(KnownRows, ChangesRollBacksAndTheCloseForgetTheCounts)
{
    const struct {
        const char *name;
        int32_t (*forget)(uint32_t s, uint32_t *db, uint32_t cursor);
    } cases[] = {
        {"delete", [](uint32_t s, uint32_t *, uint32_t c) { return DrmDeleteRecord(s, c); }},
        {"insert",
         [](uint32_t s, uint32_t *, uint32_t c) {
             int32_t rc = DrmInitUpdate(s, c, 0);
             return rc != 0 ? rc : DrmUpdateRecord(s, c);
         }},
        {"rollback",
         [](uint32_t s, uint32_t *, uint32_t) { return DrmSetTransact(s, kDrmTransactRollBack); }},
        {"close",
         [](uint32_t s, uint32_t *db, uint32_t) {
             int32_t rc = DrmCloseDatabase(s, *db);
             return rc != 0 ? rc : DrmOpenDatabase(s, "TCP/IP:127.0.0.1", db, 0);
         }},
    };
    // Starting and committing a transaction changes no count.
    EXPECT_EQ(Estimate(s, db), 999u);
    ASSERT_EQ(DrmSetTransact(s, kDrmTransactStart), 0);
    ASSERT_EQ(DrmSetTransact(s, kDrmTransactCommit), 0);
    EXPECT_EQ(Estimate(s, db), 999u);
    EXPECT_EQ(Asked(), 1u);
    g_ticks += kDrmKnownRowsMs;
    server.calls.clear();
    server.selectionSize = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Estimate(s, db), 999u);
        uint32_t t = OpenTable(s, db, "Customers");
        ASSERT_EQ(DrmMove(s, t, kDrmMoveFirst), 0); // the whole table counted: 3
        EXPECT_EQ(Estimate(s, db), 3u);
        server.calls.clear();
        ASSERT_EQ(c.forget(s, &db, t), 0);
        if (std::string(c.name) != "close") {
            EXPECT_EQ(DrmCloseTable(s, t), 0);
        }
        EXPECT_EQ(Estimate(s, db), 999u);
        EXPECT_EQ(Asked(), 1u);
        server.selectionSize = 3;
        g_ticks += kDrmKnownRowsMs;
    }
}

} // namespace
