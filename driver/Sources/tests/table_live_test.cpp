// Table cursors against the QX Server emulator: a table of 260 records,
// searched, read in windows, changed and bookmarked through the real client
// library; the server's data is read back after every change.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session.h"
#include "driver/Sources/tests/filter_tree.h"
#include "driver/Sources/tests/live_support.h"
#include "tests/server_log.h"

namespace {

using namespace drmlive;

constexpr int kRecords = 260;

// Items: 1 ID longint (indexed), 2 Name alpha(20) (indexed), 3 Qty integer,
// 4 Price real, 5 Born date, 6 Notes text.
std::string LongNote(int i)
{
    std::string s;
    for (int k = 0; s.size() < 3000; ++k)
        s += "note " + std::to_string(i) + "/" + std::to_string(k) + ";";
    return s.substr(0, 3000);
}

std::string Fixture()
{
    std::string f = R"({"users": [{"name": "drm", "password": "secret"}], "tables": [
 {"name": "Items", "fields": [
   {"name": "ID", "type": "longint", "indexed": true, "unique": true, "mandatory": true},
   {"name": "Name", "type": "alpha", "length": 20, "indexed": true},
   {"name": "Qty", "type": "integer"},
   {"name": "Price", "type": "real"},
   {"name": "Born", "type": "date"},
   {"name": "Notes", "type": "text"}],
  "records": [)";
    for (int i = 1; i <= kRecords; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%03d", i);
        std::string notes = "null";
        if (i % 50 == 0)
            notes = "\"" + LongNote(i) + "\"";
        else if (i % 2 == 0)
            notes = "\"short " + std::to_string(i) + "\"";
        char day[32];
        std::snprintf(day, sizeof day, "2000-01-%02d", i % 28 + 1);
        f += (i > 1 ? ",\n" : "") + std::string("{\"ID\": ") + std::to_string(i) +
             ", \"Name\": \"" + name + "\", \"Qty\": " + std::to_string(i % 7) +
             ", \"Price\": " + std::to_string(i * 0.5) + ", \"Born\": \"" + day +
             "\", \"Notes\": " + notes + "}";
    }
    return f + "]}]}";
}

class LiveTables : public Live {
protected:
    void SetUp() override
    {
        Live::SetUp();
        if (IsSkipped())
            return;
        fixture_ = (dir_ / "items.json").string();
        std::ofstream(fixture_) << Fixture();
        StartServer({}, fixture_);
        s = Begin();
        ASSERT_EQ(DrmOpenDatabase(s, server_.Dbq().c_str(), &db, 0), 0);
    }

    uint32_t Open(const F *filter = nullptr, const char *index = nullptr)
    {
        uint32_t c = 0;
        EXPECT_EQ(DrmOpenTable(s, db, "Items", "", 0, &c), 0);
        if (filter) {
            EncodedFilter e(*filter);
            EXPECT_EQ(DrmSetFilter(s, c, e.tree.data(), e.data.data()), 0);
        }
        if (index) {
            EXPECT_EQ(DrmSetTableIndex(s, c, index), 0);
        }
        return c;
    }

    int32_t Id(uint32_t c, uint32_t column = 1)
    {
        int32_t v = -1;
        uint32_t n = 0;
        EXPECT_EQ(DrmRetrieveColumn(s, c, column, &v, 4, &n, nullptr), 0);
        return v;
    }
    std::string Name(uint32_t c)
    {
        char buf[32];
        uint32_t n = 0;
        EXPECT_EQ(DrmRetrieveColumn(s, c, 2, buf, sizeof buf, &n, nullptr), 0);
        return std::string(buf, n);
    }
    std::vector<int32_t> Ids(uint32_t c)
    {
        std::vector<int32_t> ids;
        for (int32_t r = DrmMove(s, c, kDrmMoveFirst); r == 0; r = DrmMove(s, c, kDrmMoveNext))
            ids.push_back(Id(c));
        return ids;
    }
    // The server's records by ID: name and quantity, read by a fresh cursor.
    std::map<int32_t, std::pair<std::string, int16_t>> Data()
    {
        uint32_t c = Open();
        std::map<int32_t, std::pair<std::string, int16_t>> out;
        for (int32_t r = DrmMove(s, c, kDrmMoveFirst); r == 0; r = DrmMove(s, c, kDrmMoveNext)) {
            int16_t q = 0;
            uint32_t n = 0;
            EXPECT_EQ(DrmRetrieveColumn(s, c, 3, &q, 2, &n, nullptr), 0);
            out[Id(c)] = {Name(c), q};
        }
        EXPECT_EQ(DrmCloseTable(s, c), 0);
        return out;
    }
    // Makes the record ID `id` named `name` through a cursor of its own.
    void Make(int32_t id, const char *name)
    {
        uint32_t ins = Open();
        ASSERT_EQ(DrmInitUpdate(s, ins, 0), 0);
        ASSERT_EQ(DrmSetColumn(s, ins, 1, &id, 4, 0, 0), 0);
        ASSERT_EQ(DrmSetColumn(s, ins, 2, name, static_cast<uint32_t>(std::strlen(name)), 0, 0),
                  0);
        ASSERT_EQ(DrmUpdateRecord(s, ins), 0);
        EXPECT_EQ(DrmCloseTable(s, ins), 0);
    }
    size_t Requests(int code)
    {
        std::string log = Log(), key = "request code=" + std::to_string(code) + " ";
        size_t n = 0;
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            ++n;
        return n;
    }
    static std::vector<int32_t> Where(const std::function<bool(int)> &keep)
    {
        std::vector<int32_t> ids;
        for (int i = 1; i <= kRecords; ++i)
            if (keep(i))
                ids.push_back(i);
        return ids;
    }

    std::string fixture_;
    uint32_t s = 0, db = 0;
};

// True when a line of the log is a request `code` whose search is `lines`.
bool Logged(const std::string &log, int code, const std::string &lines)
{
    const std::string request = "request code=" + std::to_string(code) + " ";
    const std::string search = "search table 1: " + lines + "\n";
    for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
        const size_t end = log.find('\n', at);
        if (end != std::string::npos &&
            log.compare(end + 1 - search.size(), search.size(), search) == 0)
            return true;
    }
    return false;
}

TEST_F(LiveTables, PushedFiltersGiveExactlyTheMatchingRows)
{
    const int16_t born5[3] = {2000, 1, 5};
    struct Case {
        const char *name;
        F filter;
        std::function<bool(int)> keep;
        bool pushed;
        const char *logged; // the lines as the emulator logs them; "index | rest" split
    };
    const std::vector<Case> cases = {
        {"ID > 200", Gt(Col(1), Long(200)), [](int i) { return i > 200; }, true, "1>200"},
        {"100 >= ID", Ge(Long(100), Col(1)), [](int i) { return i <= 100; }, true, "1<=100"},
        {"Qty = 3 AND ID < 50", And(Eq(Col(3), Short(3)), Lt(Col(1), Long(50))),
         [](int i) { return i % 7 == 3 && i < 50; }, true, "1<50 | 3=3"},
        {"(Qty = 1 OR Qty = 2) AND ID >= 240",
         And(Or(Eq(Col(3), Short(1)), Eq(Col(3), Short(2))), Ge(Col(1), Long(240))),
         [](int i) { return (i % 7 == 1 || i % 7 == 2) && i >= 240; }, true,
         "3=1 OR 3=2 AND 1>=240"},
        {"ID < 10 AND (Name = N003 OR Name = N250)",
         And(Lt(Col(1), Long(10)), Or(Eq(Col(2), Text("N003")), Eq(Col(2), Text("N250")))),
         [](int i) { return i == 3; }, true, "2='N003' OR 2='N250' AND 1<10"},
        {"Name = n002 OR ID = 3", Or(Eq(Col(2), Text("n002")), Eq(Col(1), Long(3))),
         [](int i) { return i == 2 || i == 3; }, true, "2='n002' OR 1=3"},
        // Odd records have no notes, which the engine reads as NULL.
        {"Notes <> short 4 is left to the engine", Ne(Col(6), Text("short 4")),
         [](int) { return true; }, false, ""},
        {"Notes < x is left to the engine", Lt(Col(6), Text("x")), [](int) { return true; }, false,
         ""},
        {"Name > N250 is left to the engine", Gt(Col(2), Text("N250")), [](int) { return true; },
         false, ""},
        {"Born < 2000-01-05, not the empty date", Lt(Col(5), Lit(101, born5, 6)),
         [](int i) { return i % 28 + 1 < 5; }, true, "5<(type 4) AND 5>(type 4)"},
        {"Notes = '' OR ID = 7", Or(Eq(Col(6), Text("")), Eq(Col(1), Long(7))),
         [](int i) { return i == 7; }, true, "6<'' OR 1=7"},
        {"Price > 100.0", Gt(Col(4), Dbl(100.0)), [](int i) { return i * 0.5 > 100.0; }, true,
         "4>(type 1)"},
        {"Born = 2000-01-05", Eq(Col(5), Lit(101, born5, 6)), [](int i) { return i % 28 + 1 == 5; },
         true, "5=(type 4)"},
        {"NOT (ID > 5) is left to the engine", Not(Gt(Col(1), Long(5))), [](int) { return true; },
         false, ""},
    };
    size_t pushed = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t c = 0;
        ASSERT_EQ(DrmOpenTable(s, db, "Items", "", 0, &c), 0);
        EncodedFilter e(k.filter);
        ASSERT_EQ(DrmSetFilter(s, c, e.tree.data(), e.data.data()), k.pushed ? 0 : -2003);
        pushed += k.pushed;
        EXPECT_EQ(Ids(c), Where(k.keep));
        uint32_t info[3] = {};
        ASSERT_EQ(DrmGetTableInfo(s, c, info, 12), 0);
        EXPECT_EQ(info[1], Where(k.keep).size());
        ASSERT_EQ(DrmCloseTable(s, c), 0);
    }
    EXPECT_EQ(Requests(35), pushed); // one server search per pushed filter
    std::string log = Log();
    for (const Case &k : cases) {
        if (!k.pushed)
            continue;
        // A search split in two: the index's lines, then the rest searched
        // in their selection (request 97).
        const std::string logged = k.logged;
        const size_t bar = logged.find(" | ");
        EXPECT_TRUE(Logged(log, 35, logged.substr(0, bar))) << k.logged;
        if (bar != std::string::npos) {
            EXPECT_TRUE(Logged(log, 97, logged.substr(bar + 3))) << k.logged;
        }
    }
}

TEST_F(LiveTables, ParametersAreSearchedWithTheirCurrentValues)
{
    // Name = ? OR ID = ?: a NULL parameter matches nothing, not the empty name.
    F filter = Or(Eq(Col(2), Par(10, 1)), Eq(Col(1), Par(4, 2)));
    uint32_t c = Open(&filter);
    int32_t id = 9;
    ASSERT_EQ(DrmSetParam(s, 1, 10, "N004", 4), 0);
    ASSERT_EQ(DrmSetParam(s, 2, 4, &id, 4), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{4, 9}));
    ASSERT_EQ(DrmSetParam(s, 1, 10, nullptr, 0), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{9}));
    ASSERT_EQ(DrmSetParam(s, 2, 4, nullptr, 0), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{}));
    ASSERT_EQ(DrmSetParam(s, 1, 10, "N250", 4), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{250}));
}

// The engine gives a statement's filter again at each execution: the same
// filter makes the same search, made afresh with the parameters' values of
// then, and another filter (another literal, in the data words only, or
// another tree) makes its own.
TEST_F(LiveTables, AFilterGivenAgainSearchesAfresh)
{
    uint32_t c = Open();
    auto give = [&](const F &f) {
        EncodedFilter e(f);
        ASSERT_EQ(DrmSetFilter(s, c, e.tree.data(), e.data.data()), 0);
    };
    int32_t id = 2;
    const F byParam = Eq(Col(1), Par(4, 1));
    const struct {
        F filter;
        int32_t param;
        std::vector<int32_t> ids;
    } cases[] = {
        {Le(Col(1), Long(5)), 0, {1, 2, 3, 4, 5}}, {Le(Col(1), Long(5)), 0, {1, 2, 3, 4, 5}},
        {Le(Col(1), Long(3)), 0, {1, 2, 3}},       {Ge(Col(1), Long(258)), 0, {258, 259, 260}},
        {byParam, 2, {2}},                         {byParam, 7, {7}},
        {byParam, 7, {7}},                         {Le(Col(1), Long(3)), 0, {1, 2, 3}},
    };
    for (const auto &k : cases) {
        id = k.param;
        ASSERT_EQ(DrmSetParam(s, 1, 4, &id, 4), 0);
        give(k.filter);
        EXPECT_EQ(Ids(c), k.ids);
    }
    // Given again after a record it found was deleted: searched afresh.
    give(Le(Col(1), Long(3)));
    ASSERT_EQ(DrmMove(s, c, kDrmMoveFirst), 0);
    ASSERT_EQ(DrmDeleteRecord(s, c), 0);
    give(Le(Col(1), Long(3)));
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{2, 3}));
}

// A selection made before an index is given (here by counting its rows,
// as the planner does) is read in that index's order: the index makes it
// again, sorted.
TEST_F(LiveTables, ASelectionMadeBeforeAnIndexIsReadInItsOrder)
{
    Make(300, "A000"); // first by name, last by record
    const F filter = Ge(Col(1), Long(258));
    uint32_t c = Open(&filter);
    int32_t rows = 0;
    ASSERT_EQ(DrmAggregate(s, c, nullptr, 0, &rows), 0);
    EXPECT_EQ(rows, 4);
    ASSERT_EQ(DrmSetTableIndex(s, c, "Name"), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{300, 258, 259, 260}));
    ASSERT_EQ(DrmSetTableIndex(s, c, ""), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{258, 259, 260, 300}));
}

TEST_F(LiveTables, AnOverlongParameterFindsWhatTheEngineWould)
{
    // Past 80 characters only blanks may follow for an alpha value to equal it.
    F filter = Eq(Col(2), Par(10, 1));
    uint32_t c = Open(&filter);
    std::string blanks = "N250" + std::string(90, ' ');
    ASSERT_EQ(DrmSetParam(s, 1, 10, blanks.data(), static_cast<uint32_t>(blanks.size())), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{250}));
    std::string longer = blanks + "x";
    ASSERT_EQ(DrmSetParam(s, 1, 10, longer.data(), static_cast<uint32_t>(longer.size())), 0);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{}));
    // A text field holds longer values than a search value: left to the engine.
    uint32_t n = 0;
    ASSERT_EQ(DrmOpenTable(s, db, "Items", "", 0, &n), 0);
    EncodedFilter e(Eq(Col(6), Par(10, 1)));
    EXPECT_EQ(DrmSetFilter(s, n, e.tree.data(), e.data.data()), -2003);
    ASSERT_EQ(DrmCloseTable(s, n), 0);
}

TEST_F(LiveTables, RecordsAreFetchedInWindows)
{
    F filter = Le(Col(1), Long(250));
    uint32_t c = Open(&filter);
    size_t before = Requests(91);
    std::vector<int32_t> ids = Ids(c);
    EXPECT_EQ(ids, Where([](int i) { return i <= 250; }));
    // One request per window: its values with their record numbers, each
    // window after the first led by the last row read (which must still be
    // where it was): 100 records, then the other 150 in a window of 200.
    EXPECT_EQ(Requests(91) - before, 2u);
    ASSERT_EQ(DrmCloseTable(s, c), 0);

    // Every record, no order asked for: the select-all, its count and the
    // first window in one read of the server; sorted, the sort comes
    // between them.
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted);
        uint32_t a = Open(nullptr, sorted ? "Name" : nullptr);
        size_t seen = Log().size(), reads = 0;
        ASSERT_EQ(DrmMove(s, a, kDrmMoveFirst), 0);
        EXPECT_EQ(Id(a), 1);
        std::map<int, int> codes = QxLogRequestCounts(Log(), &seen, &reads);
        EXPECT_EQ(codes[17], 1);
        EXPECT_EQ(codes[91], 1);
        EXPECT_EQ(reads, sorted ? 4u : 1u) << ::testing::PrintToString(codes);
        ASSERT_EQ(DrmCloseTable(s, a), 0);
    }
}

// A table cursor's first read sent ahead (DrmReadAhead): its search and
// first window go out together before the first move, which then takes their
// replies without a request of its own. Anything that comes between on the
// connection, and a change through another session, makes the move search
// again: its rows are those the search finds at the move.
TEST_F(LiveTables, AFirstReadSentAheadIsTakenByItsFirstMove)
{
    constexpr int kSearch = 35, kWindow = 91;
    const F few = Le(Col(1), Long(5));
    const std::vector<int32_t> first5{1, 2, 3, 4, 5};
    size_t seen = Log().size();

    // Alone: the two requests in one read of the server (logged once the
    // server read them), none at the move.
    uint32_t c = Open(&few);
    size_t reads = 0;
    ASSERT_EQ(DrmReadAhead(s, c), 0);
    for (int wait = 0; wait < 200 && Log().find("code=91", seen) == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<int, int> sent = QxLogRequestCounts(Log(), &seen, &reads);
    EXPECT_EQ(sent[kSearch], 1);
    EXPECT_EQ(sent[kWindow], 1);
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(Ids(c), first5);
    EXPECT_TRUE(QxLogRequestCounts(Log(), &seen).empty());
    // Built: the next first move reads it again, nothing is sent ahead.
    ASSERT_EQ(DrmReadAhead(s, c), 0);
    EXPECT_EQ(Ids(c), first5);
    EXPECT_TRUE(QxLogRequestCounts(Log(), &seen).empty());
    ASSERT_EQ(DrmCloseTable(s, c), 0);

    // Between the send and the move: another cursor's reads of the same
    // table (the server's selection is then that cursor's), a record made
    // through this session, one changed through another session.
    uint32_t s2 = Begin(), db2 = 0, other = 0;
    ASSERT_EQ(DrmOpenDatabase(s2, server_.Dbq().c_str(), &db2, 0), 0);
    ASSERT_EQ(DrmOpenTable(s2, db2, "Items", "", 0, &other), 0);
    EncodedFilter three(Eq(Col(1), Long(3)));
    ASSERT_EQ(DrmSetFilter(s2, other, three.tree.data(), three.data.data()), 0);
    const F some = Gt(Col(1), Long(255));
    struct Case {
        const char *what;
        std::function<void()> between;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"another cursor reads",
         [&] {
             uint32_t b = Open(&some);
             EXPECT_EQ(Ids(b), (std::vector<int32_t>{256, 257, 258, 259, 260}));
             EXPECT_EQ(DrmCloseTable(s, b), 0);
         },
         first5},
        {"a record made here",
         [&] { Make(0, "Zero"); },
         {0, 1, 2, 3, 4, 5}},
        {"a record changed by another session",
         [&] {
             ASSERT_EQ(DrmMove(s2, other, kDrmMoveFirst), 0);
             ASSERT_EQ(DrmInitUpdate(s2, other, 2), 0);
             int32_t id = 300;
             ASSERT_EQ(DrmSetColumn(s2, other, 1, &id, 4, 0, 0), 0);
             ASSERT_EQ(DrmUpdateRecord(s2, other), 0);
         },
         {0, 1, 2, 4, 5}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        uint32_t a = Open(&few);
        ASSERT_EQ(DrmReadAhead(s, a), 0);
        k.between();
        seen = Log().size();
        std::vector<int32_t> ids = Ids(a);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, k.expected);
        EXPECT_EQ(QxLogRequestCounts(Log(), &seen)[kSearch], 1) << "searched again at the move";
        ASSERT_EQ(DrmCloseTable(s, a), 0);
    }
}

TEST_F(LiveTables, TwoCursorsOnOneTableReadTheirOwnRows)
{
    F outer = Le(Col(1), Long(120)), inner = Gt(Col(1), Long(110));
    uint32_t a = Open(&outer), b = Open(&inner);
    std::vector<int32_t> seen;
    int passes = 0;
    for (int32_t r = DrmMove(s, a, kDrmMoveFirst); r == 0; r = DrmMove(s, a, kDrmMoveNext)) {
        int32_t id = Id(a);
        seen.push_back(id);
        if (id % 40 != 0)
            continue;
        ++passes;
        EXPECT_EQ(Ids(b), Where([](int i) { return i > 110; })) << "inner pass for " << id;
        EXPECT_EQ(Id(a), id); // the outer record is still there
    }
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(seen, Where([](int i) { return i <= 120; }));
}

TEST_F(LiveTables, InsertUpdateAndDeleteChangeExactlyTheIntendedRecords)
{
    auto expected = Data();
    ASSERT_EQ(expected.size(), static_cast<size_t>(kRecords));

    // Insert.
    uint32_t c = Open();
    ASSERT_EQ(DrmInitUpdate(s, c, 0), 0);
    int32_t id = 1000;
    int16_t qty = 9;
    ASSERT_EQ(DrmSetColumn(s, c, 1, &id, 4, 0, 0), 0);
    ASSERT_EQ(DrmSetColumn(s, c, 2, "New", 3, 0, 0), 0);
    ASSERT_EQ(DrmSetColumn(s, c, 3, &qty, 2, 0, 0), 0);
    EXPECT_EQ(DrmSetColumn(s, c, 2, "123456789012345678901", 21, 0, 0), -1047); // Name holds 20
    ASSERT_EQ(DrmUpdateRecord(s, c), 0);
    expected[1000] = {"New", 9};
    EXPECT_EQ(Data(), expected);

    // Update the record a search found.
    F one = Eq(Col(1), Long(42));
    uint32_t u = Open(&one);
    ASSERT_EQ(DrmMove(s, u, kDrmMoveFirst), 0);
    ASSERT_EQ(DrmInitUpdate(s, u, 2), 0);
    ASSERT_EQ(DrmSetColumn(s, u, 2, "Changed", 7, 0, 0), 0);
    ASSERT_EQ(DrmUpdateRecord(s, u), 0);
    expected[42].first = "Changed";
    EXPECT_EQ(Data(), expected);

    // Delete every row a search delivers.
    F some = And(Eq(Col(3), Short(3)), Lt(Col(1), Long(50)));
    uint32_t d = Open(&some);
    for (int32_t r = DrmMove(s, d, kDrmMoveFirst); r == 0; r = DrmMove(s, d, kDrmMoveNext)) {
        expected.erase(Id(d));
        ASSERT_EQ(DrmDeleteRecord(s, d), 0);
    }
    EXPECT_EQ(Data(), expected);

    // The same cursor run again finds nothing more to delete.
    EXPECT_EQ(DrmMove(s, d, kDrmMoveFirst), -1603);
    EXPECT_EQ(Data(), expected);

    // Delete some rows of the whole table across windows, in index order.
    uint32_t w = Open(nullptr, "Name");
    for (int32_t r = DrmMove(s, w, kDrmMoveFirst); r == 0; r = DrmMove(s, w, kDrmMoveNext)) {
        int32_t i = Id(w);
        if (i % 100 == 0 || i == 101 || i == 199 || i == 1000) {
            expected.erase(i);
            ASSERT_EQ(DrmDeleteRecord(s, w), 0) << i;
        }
    }
    EXPECT_EQ(Data(), expected);

    // Delete after a key seek: the sought record only.
    uint32_t k = Open(nullptr, "ID");
    int32_t key = 77;
    ASSERT_EQ(DrmMakeKey(s, k, &key, 4, 1), 0);
    ASSERT_EQ(DrmSeek(s, k, 1), 0);
    EXPECT_EQ(Id(k), 77);
    ASSERT_EQ(DrmDeleteRecord(s, k), 0);
    expected.erase(77);
    EXPECT_EQ(Data(), expected);
    key = 77;
    ASSERT_EQ(DrmMakeKey(s, k, &key, 4, 1), 0);
    EXPECT_EQ(DrmSeek(s, k, 1), -1601);
}

TEST_F(LiveTables, AnUpdateChangesItsRecordAfterOtherCursorsMovedOnTheTable)
{
    // UPDATE Items SET Qty = (SELECT ... FROM Items ...): the engine opens the
    // change, then runs the subquery on another cursor of the same table.
    auto expected = Data();
    F five = Eq(Col(1), Long(5)), nine = Eq(Col(1), Long(9));
    uint32_t u = Open(&five);
    ASSERT_EQ(DrmMove(s, u, kDrmMoveFirst), 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(DrmInitUpdate(s, u, 2), 0);
        uint32_t sub = Open(&nine);
        ASSERT_EQ(DrmMove(s, sub, kDrmMoveFirst), 0);
        EXPECT_EQ(Id(sub), 9);
        if (pass == 1) { // and a record made meanwhile by a third cursor
            Make(2000, "Made");
            expected[2000] = {"Made", 0};
        }
        int16_t qty = static_cast<int16_t>(90 + pass);
        ASSERT_EQ(DrmSetColumn(s, u, 3, &qty, 2, 0, 0), 0);
        ASSERT_EQ(DrmUpdateRecord(s, u), 0);
        expected[5].second = qty;
        EXPECT_EQ(Data(), expected);
        ASSERT_EQ(DrmCloseTable(s, sub), 0);
    }
}

// While the caller changes every row in order, the change of a row goes to
// the next row and reads it in the same round trip; the cursor uses that
// read when it comes to the row (no go to or read of its own), and a next
// row it never comes to is let go at the end of the span: another session
// changes it at once.
TEST_F(LiveTables, ChangesInOrderLockTheNextRowWithTheChangeAndLetItGo)
{
    F threes = Eq(Col(3), Short(3)); // IDs 3, 10, 17, ...
    uint32_t c = Open(&threes);
    ASSERT_EQ(DrmChangeLog(s, c, kDrmLogInOrder), 0);
    auto change = [&](const char *name) {
        ASSERT_EQ(DrmInitUpdate(s, c, 2), 0);
        ASSERT_EQ(DrmSetColumn(s, c, 2, name, static_cast<uint32_t>(std::strlen(name)), 0, 0), 0);
        ASSERT_EQ(DrmUpdateRecord(s, c), 0);
    };
    ASSERT_EQ(DrmMove(s, c, kDrmMoveFirst), 0);
    const size_t gotos = Requests(22), reads = Requests(52);
    change("First");
    EXPECT_EQ(Requests(22), gotos + 2) << "ID 3's go to, and ID 10's with the change";
    EXPECT_EQ(Requests(52), reads + 2);
    ASSERT_EQ(DrmMove(s, c, kDrmMoveNext), 0);
    EXPECT_EQ(Id(c), 10);
    change("Second");
    EXPECT_EQ(Requests(22), gotos + 3) << "ID 10 not gone to again, ID 17 with its change";
    EXPECT_EQ(Requests(52), reads + 3);
    EXPECT_EQ(Requests(54), 2u);
    ASSERT_EQ(DrmChangeLog(s, c, kDrmLogInOrderEnd), 0);
    EXPECT_EQ(Requests(53), 1u) << "ID 17 let go";

    // Another session changes ID 17 without waiting for a lock.
    uint32_t s2 = Begin();
    uint32_t db2 = 0;
    ASSERT_EQ(DrmOpenDatabase(s2, server_.Dbq().c_str(), &db2, 0), 0);
    uint32_t other = 0;
    ASSERT_EQ(DrmOpenTable(s2, db2, "Items", "", 0, &other), 0);
    F seventeen = Eq(Col(1), Long(17));
    EncodedFilter e(seventeen);
    ASSERT_EQ(DrmSetFilter(s2, other, e.tree.data(), e.data.data()), 0);
    ASSERT_EQ(DrmMove(s2, other, kDrmMoveFirst), 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(DrmInitUpdate(s2, other, 2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_EQ(DrmSetColumn(s2, other, 2, "Third", 5, 0, 0), 0);
    ASSERT_EQ(DrmUpdateRecord(s2, other), 0);
    auto data = Data();
    EXPECT_EQ(data[3].first, "First");
    EXPECT_EQ(data[10].first, "Second");
    EXPECT_EQ(data[17].first, "Third");
}

// Inside a transaction, rows changed or deleted together (kDrmLogBatch)
// leave in one send at the end: per row a go to, a read and the change or
// deletion, three requests (no change of no field to hold it). When another session changed, deleted or held a row after the
// window was read, what was sent may rest on stale values: the batch ends
// with kDrmErrBatchAgain, and the caller's rollback leaves nothing of it. A
// change the server refuses on a row read as its window held it fails the
// batch with its own status, the rows before it counted as made.
TEST_F(LiveTables, RowsChangedTogetherAskForAnotherRunWhenARowWentStale)
{
    enum Other { kNone, kChanged, kDeleted, kHeld };
    struct Case {
        Other other;    // what another session does to ID 17 after the window is read
        bool collide;   // ID 17 is given ID 255, which the last row holds
        bool deletes;   // the rows are deleted, else their Name changed
        int32_t status; // of the batch's end: 0, kDrmErrBatchAgain or a refusal
    };
    const Case cases[] = {
        {kNone, false, false, 0},
        {kNone, false, true, 0},
        {kChanged, false, false, kDrmErrBatchAgain},
        {kChanged, false, true, kDrmErrBatchAgain},
        {kDeleted, false, false, kDrmErrBatchAgain},
        {kHeld, false, true, kDrmErrBatchAgain},
        {kNone, true, false, -1}, // refused: any status but those above
    };
    const std::vector<int32_t> threes = Where([](int i) { return i % 7 == 3; }); // Qty 3
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "other " << c.other << " collide " << c.collide
                                        << " deletes " << c.deletes);
        // Each case on the table as loaded.
        server_.Stop();
        ASSERT_NO_FATAL_FAILURE(StartServer({}, fixture_));
        s = Begin();
        ASSERT_EQ(DrmOpenDatabase(s, server_.Dbq().c_str(), &db, 0), 0);
        auto expected = Data();
        ASSERT_EQ(DrmSetTransact(s, kDrmTransactStart), 0);
        F qty3 = Eq(Col(3), Short(3));
        uint32_t cur = Open(&qty3);
        ASSERT_EQ(DrmChangeLog(s, cur, kDrmLogBatch), 0);
        ASSERT_EQ(DrmMove(s, cur, kDrmMoveFirst), 0);
        uint32_t s2 = Begin(), db2 = 0, other = 0;
        ASSERT_EQ(DrmOpenDatabase(s2, server_.Dbq().c_str(), &db2, 0), 0);
        if (c.other == kHeld) {
            ASSERT_EQ(DrmSetTransact(s2, kDrmTransactStart), 0);
        }
        ASSERT_EQ(DrmOpenTable(s2, db2, "Items", "", 0, &other), 0);
        F seventeen = Eq(Col(1), Long(17));
        EncodedFilter e(seventeen);
        ASSERT_EQ(DrmSetFilter(s2, other, e.tree.data(), e.data.data()), 0);
        ASSERT_EQ(DrmMove(s2, other, kDrmMoveFirst), 0);
        if (c.other == kDeleted) {
            ASSERT_EQ(DrmDeleteRecord(s2, other), 0);
            expected.erase(17);
        } else if (c.other != kNone) {
            ASSERT_EQ(DrmInitUpdate(s2, other, 2), 0);
            ASSERT_EQ(DrmSetColumn(s2, other, 2, "Other", 5, 0, 0), 0);
            ASSERT_EQ(DrmUpdateRecord(s2, other), 0);
            if (c.other == kChanged)
                expected[17].first = "Other";
        }
        const size_t gotos = Requests(22), reads = Requests(52), modifies = Requests(54),
                     deletes = Requests(9);
        int32_t status = 0;
        int rows = 0;
        for (int32_t r = 0; r == 0 && status == 0; r = DrmMove(s, cur, kDrmMoveNext), ++rows) {
            const int32_t id = Id(cur);
            // As the engine does it: the row opened as a change (locked and
            // read again, its conditions checked), then changed or deleted.
            status = DrmInitUpdate(s, cur, 2);
            if (status == 0 && c.deletes) {
                status = DrmDeleteRecord(s, cur);
                continue;
            }
            if (status == 0 && c.collide) {
                const int32_t to = id == 17 ? 255 : id + 1000;
                status = DrmSetColumn(s, cur, 1, &to, 4, 0, 0);
            } else if (status == 0) {
                status = DrmSetColumn(s, cur, 2, "Batch", 5, 0, 0);
            }
            if (status == 0)
                status = DrmUpdateRecord(s, cur);
        }
        EXPECT_EQ(status, 0) << "the rows wait for the end";
        EXPECT_EQ(rows, static_cast<int>(threes.size()));
        status = DrmChangeLog(s, cur, kDrmLogBatchEnd);
        // One go to, one read and one change or deletion a row.
        EXPECT_EQ(Requests(22) - gotos, threes.size());
        EXPECT_EQ(Requests(52) - reads, threes.size());
        EXPECT_EQ(Requests(54) - modifies, c.deletes ? 0 : threes.size());
        EXPECT_EQ(Requests(9) - deletes, c.deletes ? threes.size() : 0);
        if (!c.collide) {
            EXPECT_EQ(status, c.status);
        } else {
            EXPECT_NE(status, 0);
            EXPECT_NE(status, kDrmErrBatchAgain);
            EXPECT_EQ(DrmChangeLog(s, cur, kDrmLogBatchMade), 2) << "IDs 3 and 10 made";
        }
        if (status == 0) {
            for (int32_t id : threes) {
                if (c.deletes)
                    expected.erase(id);
                else
                    expected[id].first = "Batch";
            }
        }
        ASSERT_EQ(DrmSetTransact(s, status == 0 ? kDrmTransactCommit : kDrmTransactRollBack), 0);
        if (c.other == kHeld) {
            ASSERT_EQ(DrmSetTransact(s2, kDrmTransactRollBack), 0);
        }
        ASSERT_EQ(DrmCloseTable(s, cur), 0);
        ASSERT_EQ(DrmCloseTable(s2, other), 0);
        EXPECT_EQ(Data(), expected);
    }
}

TEST_F(LiveTables, ReadsAfterDeletesAndABookmarkReturnFindTheirRows)
{
    uint32_t c = Open(nullptr, "ID");
    std::vector<uint8_t> mark(36), gone(36);
    uint32_t n = 0;
    for (int32_t r = DrmMove(s, c, kDrmMoveFirst); r == 0; r = DrmMove(s, c, kDrmMoveNext)) {
        int32_t id = Id(c);
        if (id == 6) {
            ASSERT_EQ(DrmGetBookmark(s, c, mark.data(), 36, &n), 0);
        }
        if (id == 8) {
            ASSERT_EQ(DrmGetBookmark(s, c, gone.data(), 36, &n), 0);
        }
        if (id == 8 || id == 10) {
            ASSERT_EQ(DrmDeleteRecord(s, c), 0);
        }
        if (id == 12)
            break;
    }
    ASSERT_EQ(DrmGotoBookmark(s, c, mark.data(), 36), 0);
    EXPECT_EQ(Id(c), 6);
    // Moving on continues after the cursor's own row, past the deleted ones.
    std::vector<int32_t> next;
    for (int i = 0; i < 3 && DrmMove(s, c, kDrmMoveNext) == 0; ++i)
        next.push_back(Id(c));
    EXPECT_EQ(next, (std::vector<int32_t>{13, 14, 15}));
    EXPECT_EQ(DrmGotoBookmark(s, c, gone.data(), 36), -1603);
}

TEST_F(LiveTables, KeySeeksGiveTheRecordsFromTheKeyInIndexOrder)
{
    uint32_t c = Open(nullptr, "ID");
    int32_t key = 255;
    EXPECT_EQ(DrmMakeKey(s, c, &key, 4, 0), -1); // without the key flag nothing is made
    ASSERT_EQ(DrmMakeKey(s, c, &key, 4, 1), 0);
    struct Case {
        uint32_t flags;
        std::vector<int32_t> ids;
    };
    for (const Case &k : std::vector<Case>{{0x01, {255}},
                                           {0x10, {256, 257, 258, 259, 260}},
                                           {0x08, {255, 256, 257, 258, 259, 260}}}) {
        SCOPED_TRACE(k.flags);
        ASSERT_EQ(DrmSeek(s, c, k.flags), 0);
        std::vector<int32_t> ids{Id(c)};
        while (DrmMove(s, c, kDrmMoveNext) == 0)
            ids.push_back(Id(c));
        EXPECT_EQ(ids, k.ids);
    }
    // The whole table in index order: by name, so N001 first.
    uint32_t byName = Open(nullptr, "Name");
    ASSERT_EQ(DrmSeek(s, byName, 0x20), 0);
    EXPECT_EQ(Name(byName), "N001");
    uint32_t info[3] = {};
    ASSERT_EQ(DrmGetTableInfo(s, byName, info, 12), 0);
    EXPECT_EQ(info[1], static_cast<uint32_t>(kRecords));

    // A name key longer than any name: nothing equals it, and at least it
    // starts after the names it begins with.
    std::string longKey = "N250" + std::string(90, ' ') + "x";
    ASSERT_EQ(DrmMakeKey(s, byName, longKey.data(), static_cast<uint32_t>(longKey.size()), 1), 0);
    EXPECT_EQ(DrmSeek(s, byName, 0x01), -1601);
    ASSERT_EQ(DrmSeek(s, byName, 0x08), 0);
    EXPECT_EQ(Name(byName), "N251");
    std::string blanks = "N250" + std::string(90, ' ');
    ASSERT_EQ(DrmMakeKey(s, byName, blanks.data(), static_cast<uint32_t>(blanks.size()), 1), 0);
    ASSERT_EQ(DrmSeek(s, byName, 0x01), 0);
    EXPECT_EQ(Name(byName), "N250");
    EXPECT_EQ(DrmSetTableIndex(s, byName, "Nope"), -1404);
    EXPECT_EQ(DrmMakeKey(s, byName, &key, 4, 1), -1); // no index field left to make a key for
}

TEST_F(LiveTables, LongValuesArriveWholeInPieces)
{
    F fifty = Eq(Col(1), Long(50));
    uint32_t c = Open(&fifty);
    ASSERT_EQ(DrmMove(s, c, kDrmMoveFirst), 0);
    std::string whole;
    DRM_RETINFO info{8, 0};
    int32_t r = 0;
    do {
        char piece[1000];
        uint32_t n = 0;
        r = DrmRetrieveColumn(s, c, 6, piece, sizeof piece, &n, &info);
        ASSERT_TRUE(r == 0 || r == 1006) << r;
        whole.append(piece, n);
        if (r == 1006)
            info.delivered = static_cast<uint32_t>(whole.size());
    } while (r == 1006);
    EXPECT_EQ(whole, LongNote(50));
    // A delivered count beyond the value gives nothing more, not foreign bytes.
    info.delivered = 1u << 30;
    char piece[16];
    uint32_t n = 9;
    EXPECT_EQ(DrmRetrieveColumn(s, c, 6, piece, sizeof piece, &n, &info), 0);
    EXPECT_EQ(n, 0u);
    // An odd record has no notes: NULL.
    F one = Eq(Col(1), Long(1));
    uint32_t o = Open(&one);
    ASSERT_EQ(DrmMove(s, o, kDrmMoveFirst), 0);
    EXPECT_EQ(DrmRetrieveColumn(s, o, 6, piece, sizeof piece, &n, nullptr), 1004);

    // Written in pieces, read back whole.
    std::string text = LongNote(7) + LongNote(8);
    ASSERT_EQ(DrmInitUpdate(s, c, 2), 0);
    ASSERT_EQ(DrmSetColumn(s, c, 6, text.data(), 2500, 0, 0), 0);
    ASSERT_EQ(
        DrmSetColumn(s, c, 6, text.data() + 2500, static_cast<uint32_t>(text.size() - 2500), 1, 0),
        0);
    ASSERT_EQ(DrmUpdateRecord(s, c), 0);
    uint32_t again = Open(&fifty);
    ASSERT_EQ(DrmMove(s, again, kDrmMoveFirst), 0);
    std::vector<char> all(8000);
    ASSERT_EQ(
        DrmRetrieveColumn(s, again, 6, all.data(), static_cast<uint32_t>(all.size()), &n, nullptr),
        0);
    EXPECT_EQ(std::string(all.data(), n), text);
}

TEST_F(LiveTables, BookmarksRestoreTheRowAndLeaveNoNamedSelection)
{
    F filter = Gt(Col(1), Long(10));
    uint32_t c = Open(&filter, "ID");
    std::vector<std::vector<uint8_t>> marks;
    for (int32_t r = DrmMove(s, c, kDrmMoveFirst); r == 0; r = DrmMove(s, c, kDrmMoveNext)) {
        int32_t id = Id(c);
        if (id == 15 || id == 160 || id == 255) {
            std::vector<uint8_t> mark(36);
            uint32_t n = 0;
            ASSERT_EQ(DrmGetBookmark(s, c, mark.data(), 36, &n), 0);
            marks.push_back(mark);
        }
    }
    ASSERT_EQ(marks.size(), 3u);
    const int32_t want[] = {255, 15, 160};
    const int order[] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DrmGotoBookmark(s, c, marks[static_cast<size_t>(order[i])].data(), 36), 0);
        EXPECT_EQ(Id(c), want[i]);
        EXPECT_EQ(Name(c).substr(1), std::to_string(1000 + want[i]).substr(1));
    }
    // A change after a bookmark return changes the bookmarked record.
    ASSERT_EQ(DrmGotoBookmark(s, c, marks[1].data(), 36), 0);
    ASSERT_EQ(DrmInitUpdate(s, c, 2), 0);
    ASSERT_EQ(DrmSetColumn(s, c, 2, "Marked", 6, 0, 0), 0);
    ASSERT_EQ(DrmUpdateRecord(s, c), 0);
    EXPECT_EQ(Data()[160].first, "Marked");

    // Closing the cursor kills its named selections on the server.
    DrmQxConnection connection = DrmDriver().oGetSession(s)->oGetDatabase(db)->connection;
    int16_t table = 0;
    EXPECT_EQ(DrmQxUseSelection(connection, marks[0].data(), &table), 0);
    ASSERT_EQ(DrmCloseTable(s, c), 0);
    for (const auto &mark : marks)
        EXPECT_NE(DrmQxUseSelection(connection, mark.data(), &table), 0);
}

// A cursor whose window holds its whole selection gives the table's
// selection to another cursor without a copy on the server; claimed back
// (here by bookmarks, which name copies of the selection), the selection is
// made again from the records' numbers: the same records in the same
// (sorted) order, one deleted meanwhile by another cursor left out as the
// copy would have left it, and nothing to remove at the close.
TEST_F(LiveTables, ASelectionHeldWholeIsMadeAgainFromItsRecords)
{
    F mine = And(Ge(Col(1), Long(5)), Le(Col(1), Long(12))), other = Gt(Col(1), Long(190));
    uint32_t a = Open(&mine);
    const DrmSortKey byQty[] = {{3, 0}, {1, 1}};
    ASSERT_EQ(DrmSetSortOrder(s, a, byQty, 2), 0);
    // Qty is ID mod 7: 7, 8, 9, 10, 11, then 12 and 5 (Qty 5, ID descending), 6.
    ASSERT_EQ(DrmMove(s, a, kDrmMoveFirst), 0);
    EXPECT_EQ(Id(a), 7);
    ASSERT_EQ(DrmMove(s, a, kDrmMoveNext), 0);
    EXPECT_EQ(Id(a), 8);

    const size_t copies = Requests(83), kills = Requests(85), remakes = Requests(92);
    uint32_t b = Open(&other);
    EXPECT_EQ(Ids(b), Where([](int i) { return i > 190; }));
    EXPECT_EQ(Requests(83), copies) << "the held selection is not copied";

    // Another cursor deletes a record of a's selection.
    F eleven = Eq(Col(1), Long(11));
    uint32_t d = Open(&eleven);
    ASSERT_EQ(DrmMove(s, d, kDrmMoveFirst), 0);
    ASSERT_EQ(DrmDeleteRecord(s, d), 0);
    ASSERT_EQ(DrmCloseTable(s, d), 0);

    std::vector<uint8_t> eight(36), twelve(36);
    uint32_t n = 0;
    ASSERT_EQ(DrmGetBookmark(s, a, eight.data(), 36, &n), 0);
    EXPECT_EQ(Requests(92), remakes + 1) << "claimed back, made again from its records";
    for (int32_t r = DrmMove(s, a, kDrmMoveNext); r == 0 && Id(a) != 12;
         r = DrmMove(s, a, kDrmMoveNext)) {
    }
    ASSERT_EQ(Id(a), 12);
    ASSERT_EQ(DrmGetBookmark(s, a, twelve.data(), 36, &n), 0);
    ASSERT_EQ(DrmMove(s, b, kDrmMoveFirst), 0); // b takes the table's selection again
    ASSERT_EQ(DrmGotoBookmark(s, a, eight.data(), 36), 0);
    EXPECT_EQ(Id(a), 8);
    ASSERT_EQ(DrmGotoBookmark(s, a, twelve.data(), 36), 0);
    EXPECT_EQ(Id(a), 12);
    std::vector<int32_t> rest;
    for (int32_t r = DrmMove(s, a, kDrmMoveNext); r == 0; r = DrmMove(s, a, kDrmMoveNext))
        rest.push_back(Id(a));
    EXPECT_EQ(rest, (std::vector<int32_t>{5, 6}));
    ASSERT_EQ(DrmCloseTable(s, b), 0);
    ASSERT_EQ(DrmCloseTable(s, a), 0);
    EXPECT_EQ(Requests(85) - kills, Requests(83) - copies) << "every copy made is removed";
}

} // namespace
