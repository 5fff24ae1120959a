// Date comparisons turned into search lines: the server holds the empty
// date 0/0/0 (NULL to the engine) below every date, so a line < or <= on a
// date field goes with the guard "AND field > 0/0/0", unless the search,
// of ANDs alone, bounds the field from below with a literal already; a
// guard cannot follow a line joined by OR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/tests/search_fixture.h"

namespace {

class DateSearches : public DrmSearchTest {
protected:
    void SetUp() override
    {
        DrmSessionTest::SetUp();
        // Dated: 1 ID long, 2 Day date (indexed), 3 Other date, 4 Name alpha(20).
        server.tables = {{"Dated",
                          {{"ID", 9, 4, 0xE000},
                           {"Day", 4, 6, 0x8000},
                           {"Other", 4, 6, 0},
                           {"Name", 0, 20, 0}}}};
        OpenDatabase();
    }
};

// A date as the engine hands it: year, month, day.
F Day(uint16_t y, uint16_t m, uint16_t d)
{
    const uint16_t v[3] = {y, m, d};
    return Lit(101, v, sizeof v);
}

TEST_F(DateSearches, BoundsBelowADateLeaveOutTheEmptyDate)
{
    const F jan = Day(2024, 1, 1), mar = Day(2024, 3, 31);
    const F day = Col(2), other = Col(3);
    const std::vector<SearchCase> cases = {
        {"at most", Le(day, mar), {"2<=2024-3-31", "AND 2>0-0-0"}},
        {"below", Lt(day, mar), {"2<2024-3-31", "AND 2>0-0-0"}},
        {"value first: above the column", Gt(mar, day), {"2<2024-3-31", "AND 2>0-0-0"}},
        {"at least needs no guard", Ge(day, jan), {"2>=2024-1-1"}},
        {"between: the lower bound leaves out the empty date",
         And(Ge(day, jan), Le(day, mar)),
         {"2>=2024-1-1", "AND 2<=2024-3-31"}},
        {"exclusive edges", And(Gt(day, jan), Lt(day, mar)), {"2>2024-1-1", "AND 2<2024-3-31"}},
        {"an equality bounds from below",
         And(Le(day, mar), Eq(day, jan)),
         {"2<=2024-3-31", "AND 2=2024-1-1"}},
        {"a bound of another field does not",
         And(Ge(other, jan), Le(day, mar)),
         {"3>=2024-1-1", "AND 2<=2024-3-31", "AND 2>0-0-0"}},
        {"a parameter below may be anything",
         And(Ge(day, Par(101, 7)), Le(day, mar)),
         {"2>=2024-1-2", "AND 2<=2024-3-31", "AND 2>0-0-0"}},
        {"both sides of an OR: the first line takes its guard",
         Or(Lt(day, jan), Gt(day, mar)),
         {"2<2024-1-1", "AND 2>0-0-0", "OR 2>2024-3-31"}},
        {"under an OR after the first line: the part that fits",
         And(Eq(Col(1), Long(5)), Or(Eq(Col(1), Long(6)), Le(day, mar))),
         {"1=5"},
         true},
        {"not equal stays with the engine", Ne(day, mar), {}},
        {"an OR whose guard cannot go anywhere", Or(Eq(Col(1), Long(6)), Le(day, mar)), {}},
    };
    const uint16_t param[3] = {2024, 1, 2};
    ASSERT_EQ(DrmSetParam(s, 7, 101, param, sizeof param), 0);
    CheckSearchCases("Dated", cases, false);
}

// A server that takes 30 lines at most: a comparison whose guard would pass
// them is left out of the part with it.
TEST_F(DateSearches, AGuardLineCountsAgainstTheLinesAnOlderServerTakes)
{
    server.serverVersion = 0x553;
    uint32_t d = Open(s);
    F filter = Eq(Col(1), Long(0));
    for (int i = 1; i < 29; ++i)
        filter = And(filter, Ne(Col(1), Long(i)));
    filter = And(And(filter, Le(Col(2), Day(2024, 3, 31))), Ne(Col(1), Long(99)));
    uint32_t t = OpenTable(s, d, "Dated");
    EXPECT_EQ(SetFilter(t, filter), -2004);
    server.selectionSize = 0;
    EXPECT_EQ(DrmMove(s, t, kDrmMoveFirst), -1603);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[28], "AND 1<>28");
    EXPECT_EQ(lines[29], "AND 1<>99");
}

} // namespace

// A seek from a key on (>, >=) sends the filter's lines with it, the key's
// line ANDed last (the server reads the lines left to right): the server
// finds the records of both, not every record past the key. A seek of the
// first entry searches the filter's records alone; an equality key is exact
// already.
TEST_F(DateSearches, ASeekFromAKeyTakesTheFiltersBoundsOfTheIndexField)
{
    const F jan = Day(2024, 1, 1), mar = Day(2024, 3, 31);
    const uint16_t key[3] = {2024, 1, 2};
    struct Case {
        const char *name;
        F filter;
        uint32_t seek;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"both bounds",
         And(Ge(Col(2), jan), Le(Col(2), mar)),
         0x08,
         {"2>=2024-1-1", "AND 2<=2024-3-31", "AND 2>=2024-1-2"}},
        {"an upper bound alone, after the key",
         Le(Col(2), mar),
         0x10,
         {"2<=2024-3-31", "AND 2>0-0-0", "AND 2>2024-1-2"}},
        {"a bound of another field",
         Le(Col(3), mar),
         0x08,
         {"3<=2024-3-31", "AND 3>0-0-0", "AND 2>=2024-1-2"}},
        {"an OR of the index field",
         Or(Lt(Col(2), jan), Gt(Col(2), mar)),
         0x08,
         {"2<2024-1-1", "AND 2>0-0-0", "OR 2>2024-3-31", "AND 2>=2024-1-2"}},
        {"the first entry", Le(Col(3), mar), 0x20, {"3<=2024-3-31", "AND 3>0-0-0"}},
        {"an equality key", Le(Col(2), mar), 0x01, {"2=2024-1-2"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t t = OpenTable(s, db, "Dated");
        ASSERT_EQ(DrmSetTableIndex(s, t, "Day"), 0);
        ASSERT_EQ(SetFilter(t, k.filter), 0);
        ASSERT_EQ(DrmMakeKey(s, t, key, sizeof key, 1), 0);
        server.lastSearch.clear();
        server.selectionSize = 0;
        EXPECT_EQ(DrmSeek(s, t, k.seek), -1601);
        EXPECT_EQ(Lines(), k.lines);
        EXPECT_EQ(DrmCloseTable(s, t), 0);
    }
}
