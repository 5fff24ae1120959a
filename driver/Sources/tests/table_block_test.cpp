// Rows read a block at a time (DrmMoveBlock) against the scripted server:
// the rows after the current one that the window holds, their numbers put
// into arrays, give the same rows and the same requests as moving row by
// row; what the cursor cannot give so is refused or left to the moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/tests/drm_fixture.h"

namespace {

class TableBlocks : public DrmSessionTest {
protected:
    void SetUp() override
    {
        DrmSessionTest::SetUp();
        s = Begin();
        db = Open(s);
    }
    int32_t Id(uint32_t t)
    {
        int32_t v = -1;
        uint32_t n = 0;
        EXPECT_EQ(DrmRetrieveColumn(s, t, 1, &v, 4, &n, nullptr), 0);
        return v;
    }
    std::vector<std::string> Windows() const
    {
        std::vector<std::string> out;
        for (const std::string &c : server.calls)
            for (const char *p : {"SubSelectionToArray ", "RecordNumbers ", "Send ", "Receive"})
                if (c.rfind(p, 0) == 0)
                    out.push_back(c);
        return out;
    }
    // Every row's ID, moving row by row (most 0) or in blocks of up to
    // `most` rows wherever the cursor gives them; the window requests.
    std::vector<int32_t> ReadAll(int32_t most, std::vector<std::string> *requests)
    {
        uint32_t t = 0;
        EXPECT_EQ(DrmOpenTable(s, db, "Customers", "", 0, &t), 0);
        server.calls.clear();
        std::vector<int32_t> ids;
        std::vector<int32_t> values(static_cast<size_t>(most > 0 ? most : 1));
        const DrmBlockColumn column{1, 4, values.data()};
        for (int32_t r = DrmMove(s, t, kDrmMoveFirst); r == 0;) {
            ids.push_back(Id(t));
            int32_t rows = 0;
            if (most > 0) {
                EXPECT_EQ(DrmMoveBlock(s, t, &column, 1, most, &rows), 0);
                EXPECT_LE(rows, most);
                ids.insert(ids.end(), values.begin(), values.begin() + rows);
            }
            // The block's last row is the current one.
            if (rows > 0) {
                EXPECT_EQ(Id(t), ids.back());
            }
            r = DrmMove(s, t, kDrmMoveNext);
            if (r != 0) {
                EXPECT_EQ(r, -1603);
            }
        }
        EXPECT_EQ(DrmCloseTable(s, t), 0);
        *requests = Windows();
        return ids;
    }
    uint32_t s = 0, db = 0;
};

TEST_F(TableBlocks, BlocksGiveTheRowsAndRequestsOfMovingRowByRow)
{
    struct Case {
        int32_t size, limit, most;
        bool ahead;
    };
    const Case cases[] = {
        {1, kDrmMaxWindowSize, 64, false},     // one row: nothing after it
        {100, kDrmMaxWindowSize, 64, false},   // one window
        {101, kDrmMaxWindowSize, 1000, false}, // the next window's single row
        {5000, kDrmMaxWindowSize, 37, false},  // blocks that end inside windows
        {5000, kDrmMaxWindowSize, 1024, true}, // windows read ahead
        {450, kDrmWindowSize, 99, true},       // windows of 100
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " records, blocks of " + std::to_string(c.most));
        DrmSetWindowLimit(c.limit);
        server.selectionSize = c.size;
        server.sendsAhead = c.ahead;
        std::vector<std::string> byRow, byBlock;
        const std::vector<int32_t> rows = ReadAll(0, &byRow);
        ASSERT_EQ(rows.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(ReadAll(c.most, &byBlock), rows);
        EXPECT_EQ(byBlock, byRow);
    }
}

TEST_F(TableBlocks, WhatTheCursorCannotGiveIsRefusedOrLeftToTheMoves)
{
    server.selectionSize = 150;
    uint32_t t = 0;
    ASSERT_EQ(DrmOpenTable(s, db, "Customers", "", 0, &t), 0);
    int32_t values[8] = {};
    int32_t rows = -1;
    const DrmBlockColumn id{1, 4, values};
    // Before the first move: no current row.
    EXPECT_EQ(DrmMoveBlock(s, t, &id, 1, 8, &rows), 0);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(DrmMove(s, t, kDrmMoveFirst), 0);
    struct Refused {
        const char *what;
        DrmBlockColumn column;
    };
    const Refused refused[] = {
        {"ID as 2 bytes", {1, 2, values}},
        {"ID as a real", {1, 8, values}},
        {"an alpha field", {2, 4, values}},
        {"a text field", {4, 4, values}},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        rows = -1;
        EXPECT_EQ(DrmMoveBlock(s, t, &r.column, 1, 8, &rows), kDrmErrNotSupported);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(Id(t), 1); // nothing moved
    }
    // A field the window does not hold: read on the row's own move.
    const uint32_t nameOnly[] = {8, t, 2};
    ASSERT_EQ(DrmSetRetrieveColumns(s, nameOnly), 0);
    ASSERT_EQ(DrmMove(s, t, kDrmMoveFirst), 0);
    EXPECT_EQ(DrmMoveBlock(s, t, &id, 1, 8, &rows), 0);
    EXPECT_EQ(rows, 0);
    // Up to the window's last row, then nothing until a move reads on.
    const uint32_t all[] = {16, t, 1, t, 2};
    ASSERT_EQ(DrmSetRetrieveColumns(s, all), 0);
    ASSERT_EQ(DrmMove(s, t, kDrmMoveFirst), 0);
    int32_t many[200] = {};
    const DrmBlockColumn wide{1, 4, many};
    ASSERT_EQ(DrmMoveBlock(s, t, &wide, 1, 200, &rows), 0);
    EXPECT_EQ(rows, 99);
    EXPECT_EQ(many[98], 100);
    EXPECT_EQ(DrmMoveBlock(s, t, &wide, 1, 200, &rows), 0);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(DrmMove(s, t, kDrmMoveNext), 0);
    EXPECT_EQ(Id(t), 101);
    ASSERT_EQ(DrmMoveBlock(s, t, &wide, 1, 200, &rows), 0);
    EXPECT_EQ(rows, 49); // the selection's last rows
    EXPECT_EQ(many[48], 150);
    EXPECT_EQ(DrmMove(s, t, kDrmMoveNext), -1603);
    EXPECT_EQ(DrmCloseTable(s, t), 0);
}

} // namespace
