// The table cursor's windows against the scripted server: the first window
// of a selection holds 100 records, and reading on, each full window doubles
// the next up to the window limit (or about kDrmWindowBytes of values); a
// server that refuses or cuts a larger window gets windows of 100. The rows
// read are the same whatever the windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/tests/drm_fixture.h"

namespace {

class TableWindows : public DrmSessionTest {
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
    // Every row of a new cursor's selection from the first: their ids, and
    // the window requests ("SubSelectionToArray F L", "Send F L", "Receive").
    std::vector<int32_t> ReadAll(std::vector<std::string> *requests, int32_t *end = nullptr)
    {
        uint32_t t = 0;
        EXPECT_EQ(DrmOpenTable(s, db, "Customers", "", 0, &t), 0);
        server.calls.clear();
        std::vector<int32_t> ids;
        int32_t r = DrmMove(s, t, kDrmMoveFirst);
        for (; r == 0; r = DrmMove(s, t, kDrmMoveNext))
            ids.push_back(Id(t));
        if (end)
            *end = r;
        EXPECT_EQ(DrmCloseTable(s, t), 0);
        requests->clear();
        for (const std::string &c : server.calls)
            for (const char *p : {"SubSelectionToArray ", "RecordNumbers ", "Send ", "Receive"})
                if (c.rfind(p, 0) == 0)
                    requests->push_back(c);
        return ids;
    }
    static std::vector<int32_t> Ids(int32_t from, int32_t to, std::vector<int32_t> without = {})
    {
        std::vector<int32_t> ids;
        for (int32_t i = from; i <= to; ++i)
            if (std::find(without.begin(), without.end(), i) == without.end())
                ids.push_back(i);
        return ids;
    }
    // "SubSelectionToArray F L" for each pair.
    static std::vector<std::string> Windows(std::vector<std::pair<int32_t, int32_t>> ranges,
                                            const char *call = "SubSelectionToArray ")
    {
        std::vector<std::string> out;
        for (auto [first, last] : ranges)
            out.push_back(call + std::to_string(first) + " " + std::to_string(last));
        return out;
    }
    uint32_t s = 0, db = 0;
};

TEST_F(TableWindows, WindowsReadOnGrowUpToTheLimit)
{
    struct Case {
        int32_t size;
        int32_t limit;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {100, kDrmMaxWindowSize, Windows({{0, 99}})},
        {101, kDrmMaxWindowSize, Windows({{0, 99}, {99, 299}})},
        // Each window after the first starts with the last row read.
        {700, kDrmMaxWindowSize, Windows({{0, 99}, {99, 299}, {299, 699}})},
        {5000, kDrmMaxWindowSize,
         Windows({{0, 99},
                  {99, 299},
                  {299, 699},
                  {699, 1499},
                  {1499, 3099},
                  {3099, 4699},
                  {4699, 6299}})},
        {5000, 400, Windows({{0, 99}, {99, 299}, {299, 699}, {699, 1099}, {1099, 1499}})},
        {300, kDrmWindowSize, Windows({{0, 99}, {99, 199}, {199, 299}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " records, limit " + std::to_string(c.limit));
        DrmSetWindowLimit(c.limit);
        server.selectionSize = c.size;
        std::vector<std::string> requests;
        int32_t end = 0;
        EXPECT_EQ(ReadAll(&requests, &end), Ids(1, c.size));
        EXPECT_EQ(end, -1603);
        if (c.size < 1000) {
            EXPECT_EQ(requests, c.requests);
        } else {
            ASSERT_GE(requests.size(), c.requests.size());
            EXPECT_EQ(std::vector<std::string>(requests.begin(),
                                               requests.begin() + long(c.requests.size())),
                      c.requests);
        }
    }
}

// Reading ahead, the window sent ahead is the grown one; none goes past the
// selection's last row.
TEST_F(TableWindows, TheWindowSentAheadIsTheGrownOne)
{
    server.sendsAhead = true;
    server.selectionSize = 1000;
    std::vector<std::string> requests;
    EXPECT_EQ(ReadAll(&requests), Ids(1, 1000));
    EXPECT_EQ(requests,
              (std::vector<std::string>{"SubSelectionToArray 0 99", "SubSelectionToArray 99 299",
                                        "Send 299 699", "Receive", "Send 699 1499", "Receive"}));
}

// Windows of wide records stay at about kDrmWindowBytes of values.
TEST_F(TableWindows, WideRecordsKeepWindowsSmaller)
{
    server.selectionSize = 3000;
    struct Case {
        size_t textBytes;
        std::vector<std::string> requests; // the first ones
    };
    const Case cases[] = {
        // About 1,000 bytes a record: no window above 100.
        {1000, Windows({{0, 99}, {99, 199}, {199, 299}, {299, 399}})},
        // 210 bytes a record (its number, ID and Notes): 292 records.
        {200, Windows({{0, 99}, {99, 299}, {299, 591}, {591, 883}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.textBytes) + " bytes of text");
        server.textBytes = c.textBytes;
        uint32_t t = 0;
        ASSERT_EQ(DrmOpenTable(s, db, "Customers", "", 0, &t), 0);
        const uint32_t entries[] = {16, t, 1, t, 4}; // ID and Notes
        ASSERT_EQ(DrmSetRetrieveColumns(s, entries), 0);
        server.calls.clear();
        std::vector<int32_t> ids;
        for (int32_t r = DrmMove(s, t, kDrmMoveFirst); r == 0; r = DrmMove(s, t, kDrmMoveNext))
            ids.push_back(Id(t));
        EXPECT_EQ(ids, Ids(1, 3000));
        std::vector<std::string> requests;
        for (const std::string &call : server.calls)
            if (call.rfind("SubSelectionToArray ", 0) == 0 && requests.size() < c.requests.size())
                requests.push_back(call);
        EXPECT_EQ(requests, c.requests);
        ASSERT_EQ(DrmCloseTable(s, t), 0);
    }
}

// A server that refuses a window larger than it takes is asked again for 100
// records, and one that cuts it to fewer records than asked gets windows of
// 100 from then on; whole or sent ahead, the rows are the same.
TEST_F(TableWindows, AServerThatRefusesOrCutsLargerWindowsGetsWindowsOfAHundred)
{
    struct Case {
        const char *what;
        int32_t refuseAbove, cutAt;
        bool ahead;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"refused", 101, 0, false,
         Windows({{0, 99}, {99, 299}, {99, 199}, {199, 299}, {299, 399}, {399, 499}})},
        {"refused, sent ahead",
         101,
         0,
         true,
         {"SubSelectionToArray 0 99", "SubSelectionToArray 99 299", "SubSelectionToArray 99 199",
          "Send 199 299", "Receive", "Send 299 399", "Receive", "Send 399 499", "Receive"}},
        {"cut", 0, 101, false, Windows({{0, 99}, {99, 299}, {199, 299}, {299, 399}, {399, 499}})},
        {"cut, sent ahead",
         0,
         101,
         true,
         {"SubSelectionToArray 0 99", "SubSelectionToArray 99 299", "Send 199 299", "Receive",
          "Send 299 399", "Receive", "Send 399 499", "Receive"}},
        // Larger windows refused only past 301 records: the refused one is
        // asked for at 100, and the cursor keeps to 100.
        {"refused past 301", 301, 0, false,
         Windows({{0, 99}, {99, 299}, {299, 699}, {299, 399}, {399, 499}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.refuseWindowAbove = c.refuseAbove;
        server.cutWindowAt = c.cutAt;
        server.sendsAhead = c.ahead;
        server.selectionSize = 500;
        std::vector<std::string> requests;
        int32_t end = 0;
        EXPECT_EQ(ReadAll(&requests, &end), Ids(1, 500));
        EXPECT_EQ(end, -1603);
        EXPECT_EQ(requests, c.requests);
    }
}

// Records of the selection going (deleted by others) while it is read in
// grown windows: the reader goes on after the last row it read, as with
// windows of 100 (the records are those of table_records_test.cpp, here in
// the third window, rows 301 to 700, held after reading to row 500).
TEST_F(TableWindows, ReadingOnInGrownWindowsGoesOnAfterTheLastRowRead)
{
    struct Case {
        const char *what;
        std::vector<int32_t> removed;
        std::vector<int32_t> rest; // ids read after the window held
        int32_t end;
    };
    const Case cases[] = {
        {"none", {}, Ids(701, 1000), -1603},
        {"before the window and in it, and ahead",
         {5, 320, 650, 900},
         Ids(701, 1000, {900}),
         -1603},
        {"the last row read", {700, 3}, Ids(701, 1000), -1603},
        {"the window", Ids(301, 700), Ids(701, 1000), -1603},
        {"every row read", Ids(1, 700), {}, -1102},
    };
    for (bool ahead : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ahead ? ", sent ahead" : ""));
            server.sendsAhead = ahead;
            server.selectionSize = 0;
            server.records.clear();
            server.selectionSize = 1000;
            uint32_t t = 0;
            ASSERT_EQ(DrmOpenTable(s, db, "Customers", "", 0, &t), 0);
            ASSERT_EQ(DrmMove(s, t, kDrmMoveFirst), 0);
            for (int i = 0; i < 499; ++i)
                ASSERT_EQ(DrmMove(s, t, kDrmMoveNext), 0);
            ASSERT_EQ(Id(t), 500);
            for (int32_t id : c.removed) {
                std::vector<int32_t> &r = server.Records();
                auto at = std::find(r.begin(), r.end(), id + 99);
                ASSERT_NE(at, r.end()) << id;
                server.Remove(static_cast<int32_t>(at - r.begin()));
            }
            std::vector<int32_t> rest;
            int32_t r = 0;
            while ((r = DrmMove(s, t, kDrmMoveNext)) == 0)
                rest.push_back(Id(t));
            // Rows of the window held are read as they were.
            ASSERT_GE(rest.size(), 200u);
            EXPECT_EQ(rest[199], 700);
            rest.erase(rest.begin(), rest.begin() + 200);
            EXPECT_EQ(rest, c.rest);
            EXPECT_EQ(r, c.end);
            ASSERT_EQ(DrmCloseTable(s, t), 0);
        }
    }
}

} // namespace
