// The row entries a test data module part gets from its Move and its one row
// read (QxTestDmCursorEntries): every entry that reads a row of one of its
// cursors goes through those two, and the other cursors' go to the entries
// below whole.
#include "tests/support/testdm/testdm_part.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kOurs = 7;
constexpr uint32_t kTheirs = 8;

// A part answering cursor kOurs (each column reads as its own number) over
// entries below that note which of them were called.
struct Fake {
    std::mutex lock;
    DrmEntryTable next{};
    std::string calls; // the part's and the entries' below, in order
    int32_t rows = 0;  // the part's rows left to move to
};

Fake &F()
{
    static Fake f;
    return f;
}

bool Ours(uint32_t cursor) { return cursor == kOurs; }

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    if (!Ours(cursor))
        return F().next.Move(session, cursor, direction);
    F().calls += "move ";
    return F().rows-- > 0 ? 0 : kDrmErrNoCurrentRecord;
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t length, uint32_t *outLength, DRM_RETINFO *state)
{
    if (!Ours(cursor))
        return F().next.RetrieveColumn(session, cursor, column, buffer, length, outLength, state);
    F().calls += "read ";
    std::memcpy(buffer, &column, 4);
    *outLength = 4;
    return 0;
}

using Entries = QxTestDmCursorEntries<F, Ours, Move, RetrieveColumn>;

DrmEntryTable Below()
{
    DrmEntryTable t{};
    t.Move = [](uint32_t, uint32_t, int32_t) {
        F().calls += "below-move ";
        return 0;
    };
    t.RetrieveColumn = [](uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *,
                          DRM_RETINFO *) {
        F().calls += "below-read ";
        return 0;
    };
    t.RetrieveColumns = [](uint32_t, uint32_t, DrmColumnRead *, uint32_t) {
        F().calls += "below-reads ";
        return 0;
    };
    t.MoveRetrieve = [](uint32_t, uint32_t, int32_t, DrmColumnRead *, uint32_t, bool *read) {
        F().calls += "below-move-read ";
        *read = true;
        return 0;
    };
    t.MoveBlock = [](uint32_t, uint32_t, const DrmBlockColumn *, uint32_t, int32_t, int32_t *rows) {
        F().calls += "below-block ";
        *rows = 3;
        return 0;
    };
    return t;
}

class TestDmPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = Below();
        Entries::Put(&table); // over the entries below, as a part is put
        F().next = Below();
        F().calls.clear();
        F().rows = 1;
    }

    DrmEntryTable table{};
    uint32_t values[2] = {};
    DrmColumnRead reads[2] = {{3, &values[0], 4, 0, -1}, {5, &values[1], 4, 0, -1}};
};

TEST_F(TestDmPart, EveryRowReadOfItsCursorsGoesThroughItsOneRead)
{
    EXPECT_EQ(table.RetrieveColumns(1, kOurs, reads, 2), 0);
    EXPECT_EQ(values[0], 3u);
    EXPECT_EQ(values[1], 5u);
    EXPECT_EQ(reads[1].result, 0);
    EXPECT_EQ(reads[1].outLength, 4u);

    bool read = false;
    values[0] = values[1] = 0;
    EXPECT_EQ(table.MoveRetrieve(1, kOurs, kDrmMoveFirst, reads, 2, &read), 0);
    EXPECT_TRUE(read);
    EXPECT_EQ(values[1], 5u);
    EXPECT_EQ(table.MoveRetrieve(1, kOurs, kDrmMoveNext, reads, 2, &read), kDrmErrNoCurrentRecord);
    EXPECT_FALSE(read);

    // Its rows are never moved over a block at a time.
    double block[4];
    DrmBlockColumn column{3, 8, block};
    int32_t rows = -1;
    EXPECT_EQ(table.MoveBlock(1, kOurs, &column, 1, 4, &rows), kDrmErrNotSupported);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(F().calls, "read read move read read move ");
}

TEST_F(TestDmPart, OtherCursorsGoToTheEntriesBelowWhole)
{
    bool read = false;
    int32_t rows = 0;
    uint32_t got = 0;
    EXPECT_EQ(table.RetrieveColumns(1, kTheirs, reads, 2), 0);
    EXPECT_EQ(table.MoveRetrieve(1, kTheirs, kDrmMoveNext, reads, 2, &read), 0);
    EXPECT_EQ(table.MoveBlock(1, kTheirs, nullptr, 0, 4, &rows), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(table.Move(1, kTheirs, kDrmMoveNext), 0);
    EXPECT_EQ(table.RetrieveColumn(1, kTheirs, 3, values, 4, &got, nullptr), 0);
    EXPECT_EQ(F().calls, "below-reads below-move-read below-block below-move below-read ");
}

} // namespace
