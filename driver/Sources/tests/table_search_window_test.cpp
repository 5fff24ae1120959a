// A table cursor's search and its first window against the scripted server
// that takes them as one call: a cursor that builds its selection to read
// it from the first row (a filter, an equality seek on its index) gets the
// first window with the search, and reads it without asking again; a sort
// between them (a range on the index) keeps them apart; a refused search,
// an empty selection, a server that sends record numbers only alone read
// what the requests one by one read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/tests/drm_fixture.h"
#include "driver/Sources/tests/filter_tree.h"

namespace {

class TableSearchWindow : public DrmSessionTest {
protected:
    void SetUp() override
    {
        DrmSessionTest::SetUp();
        s = Begin();
        db = Open(s);
    }
    // Every row from the first after `start` (a move or a seek): their ids;
    // *end the status of the call that ended it, the server's requests of
    // selections and windows in *requests.
    std::vector<int32_t> ReadAll(uint32_t t, const std::function<int32_t()> &start,
                                 std::vector<std::string> *requests, int32_t *end)
    {
        server.calls.clear();
        std::vector<int32_t> ids;
        int32_t r = start();
        for (; r == 0; r = DrmMove(s, t, kDrmMoveNext)) {
            int32_t v = -1;
            uint32_t n = 0;
            EXPECT_EQ(DrmRetrieveColumn(s, t, 1, &v, 4, &n, nullptr), 0);
            ids.push_back(v);
        }
        *end = r;
        requests->clear();
        for (const std::string &c : server.calls)
            for (const char *p : {"Search", "Sort", "SubSelectionToArray ", "RecordNumbers "})
                if (c.rfind(p, 0) == 0)
                    requests->push_back(c);
        return ids;
    }
    static std::vector<int32_t> Ids(int32_t from, int32_t to)
    {
        std::vector<int32_t> ids;
        for (int32_t i = from; i <= to; ++i)
            ids.push_back(i);
        return ids;
    }
    uint32_t s = 0, db = 0;
};

TEST_F(TableSearchWindow, AFilteredSelectionComesWithItsFirstWindow)
{
    struct Case {
        const char *what;
        const char *index;
        F filter;
        int32_t found;
        bool numbersAlone;
        int32_t searchStatus;
        std::vector<int32_t> ids;
        int32_t end;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"one record", "", Eq(Col(1), Long(5)), 1, false, 0, Ids(1, 1), -1603,
         {"Search 1 + window 0 99"}},
        {"several, read on past the first window", "", Eq(Col(1), Long(5)), 250, false, 0,
         Ids(1, 250), -1603, {"Search 1 + window 0 99", "SubSelectionToArray 99 299"}},
        {"nothing found", "", Eq(Col(1), Long(5)), 0, false, 0, {}, -1603,
         {"Search 1 + window 0 99"}},
        {"an equality on the index: no sort", "ID", Eq(Col(1), Long(5)), 5, false, 0, Ids(1, 5),
         -1603, {"Search 1 + window 0 99"}},
        {"a range on the index: sorted first", "ID", Gt(Col(1), Long(5)), 5, false, 0, Ids(1, 5),
         -1603, {"Search 1", "Sort 1", "SubSelectionToArray 0 99"}},
        {"the search refused", "", Eq(Col(1), Long(5)), 5, false, -9999, {}, -1808,
         {"Search 1 + window 0 99"}},
        // The paired window refused for its record numbers: asked for again
        // as the cursor asks a server that sends them only alone.
        {"record numbers only alone", "", Eq(Col(1), Long(5)), 5, true, 0, Ids(1, 5), -1603,
         {"Search 1 + window 0 99", "SubSelectionToArray 0 99", "SubSelectionToArray 0 99"}},
    };
    server.pairsSearch = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t t = OpenTable(s, db, "Customers");
        ASSERT_EQ(DrmSetTableIndex(s, t, c.index), 0);
        EncodedFilter e(c.filter);
        ASSERT_EQ(DrmSetFilter(s, t, e.tree.data(), e.data.data()), 0);
        server.selectionSize = c.found;
        server.numbersAlone = c.numbersAlone;
        server.status["Search"] = c.searchStatus;
        std::vector<std::string> requests;
        int32_t end = 0;
        EXPECT_EQ(ReadAll(t, [&] { return DrmMove(s, t, kDrmMoveFirst); }, &requests, &end), c.ids);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(requests, c.requests);
        server.status.erase("Search");
        DrmCloseTable(s, t);
    }
}

// A seek of the key on the index: its window comes with the search when
// the records found all hold the key; from a key on they are sorted first.
// A server without the pair gets the search alone.
TEST_F(TableSearchWindow, AnEqualitySeekComesWithItsFirstWindow)
{
    struct Case {
        const char *what;
        bool pairs;
        uint32_t flags;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"equal", true, 0x01, {"Search 1 + window 0 99"}},
        {"from the key on", true, 0x08, {"Search 1", "Sort 2", "SubSelectionToArray 0 99"}},
        {"equal, no pair served", false, 0x01, {"Search 1", "SubSelectionToArray 0 99"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.pairsSearch = c.pairs;
        uint32_t t = OpenTable(s, db, "Customers");
        ASSERT_EQ(DrmSetTableIndex(s, t, "Name"), 0);
        ASSERT_EQ(DrmMakeKey(s, t, "Bo", 2, 1), 0);
        server.selectionSize = 3;
        std::vector<std::string> requests;
        int32_t end = 0;
        EXPECT_EQ(ReadAll(t, [&] { return DrmSeek(s, t, c.flags); }, &requests, &end), Ids(1, 3));
        EXPECT_EQ(end, -1603);
        EXPECT_EQ(requests, c.requests);
        DrmCloseTable(s, t);
    }
}

} // namespace
