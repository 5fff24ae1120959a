// Searches that go in two against the QX Server emulator: the lines an
// index answers, then the rest within their selection. Every case is checked
// against the whole search the server makes of the same lines, and against
// the records the lines mean; the request log shows which went in two.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_record_cache.h"
#include "driver/Sources/drm_search_split.h"
#include "driver/Sources/drm_session.h"
#include "driver/Sources/tests/filter_tree.h"
#include "driver/Sources/tests/live_support.h"
#include "tests/server_log.h"

namespace {

using namespace drmlive;

constexpr int kRecords = 40000; // enough for a search to go as a union

// Orders: 1 ID longint (indexed, unique), 2 Cust longint (indexed),
// 3 Status alpha(8), 4 Amount real, 5 Name alpha(10) (indexed; every tenth
// record has none, which the server holds as the empty text).
int Cust(int i) { return i % 11; }
const char *Status(int i) { return i % 3 == 0 ? "NEW" : i % 3 == 1 ? "PAID" : "SENT"; }
double Amount(int i) { return i * 1.5; }
std::string Name(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "N%03d", i);
    return i % 10 == 0 ? std::string() : std::string(name);
}

std::string Fixture()
{
    std::string f = R"({"users": [{"name": "drm", "password": "secret"}], "tables": [
 {"name": "Orders", "fields": [
   {"name": "ID", "type": "longint", "indexed": true, "unique": true, "mandatory": true},
   {"name": "Cust", "type": "longint", "indexed": true},
   {"name": "Status", "type": "alpha", "length": 8},
   {"name": "Amount", "type": "real"},
   {"name": "Name", "type": "alpha", "length": 10, "indexed": true}],
  "records": [)";
    for (int i = 1; i <= kRecords; ++i) {
        f += (i > 1 ? ",\n" : "") + std::string("{\"ID\": ") + std::to_string(i) +
             ", \"Cust\": " + std::to_string(Cust(i)) + ", \"Status\": \"" + Status(i) +
             "\", \"Amount\": " + std::to_string(Amount(i)) +
             ", \"Name\": " + (Name(i).empty() ? std::string("null") : "\"" + Name(i) + "\"") + "}";
    }
    return f + "]}]}";
}

std::vector<int32_t> Where(const std::function<bool(int)> &keep)
{
    std::vector<int32_t> ids;
    for (int i = 1; i <= kRecords; ++i)
        if (keep(i))
            ids.push_back(i);
    return ids;
}

QXSearchLine Line(int16_t field, uint8_t op, uint8_t conjunction, QXValue value)
{
    QXSearchLine l{};
    l.field = field;
    l.table = 0;
    l.op = op;
    l.conjunction = conjunction;
    l.value = value;
    return l;
}
QXValue LongValue(int32_t v)
{
    QXValue x{};
    x.type = QX_TYPE_LONGINT;
    x.longValue = v;
    return x;
}
QXValue AlphaValue(const std::string &s)
{
    QXValue x{};
    x.type = QX_TYPE_ALPHA;
    x.alpha[0] = static_cast<uint8_t>(s.size());
    std::memcpy(x.alpha + 1, s.data(), s.size());
    return x;
}
QXValue RealValue(double v)
{
    QXValue x{};
    x.type = QX_TYPE_REAL;
    x.real = v;
    return x;
}

constexpr uint8_t kEq = 1, kNe = 2, kGt = 3, kGe = 4, kLt = 5, kLe = 6;
constexpr uint8_t kFirst = 0, kAnd = 1, kOr = 2, kAndNot = 3;

// How a search goes (DrmMakeSearch).
enum Road { kWhole, kSplit, kUnited };

class LiveSplit : public Live {
protected:
    void SetUp() override
    {
        Live::SetUp();
        if (IsSkipped())
            return;
        fixture_ = (dir_ / "orders.json").string();
        std::ofstream(fixture_) << Fixture();
    }
    // Starts the emulator (again: a new one, logging to `logName`) and opens
    // the database on a new session.
    void Start(const std::vector<std::string> &extra = {}, const std::string &logName = "")
    {
        if (!logName.empty()) {
            for (uint32_t old : sessions_)
                DrmEndSession(old);
            sessions_.clear();
            server_.Stop();
            log_ = dir_ / logName;
        }
        StartServer(extra, fixture_);
        s = Begin();
        ASSERT_EQ(DrmOpenDatabase(s, server_.Dbq().c_str(), &db, 0), 0);
        database = DrmDriver().oGetSession(s)->oGetDatabase(db);
    }
    const VDRMFieldDefArray *Fields() const { return database->catalog->oGet(0).fields.get(); }

    // The IDs of the table's current selection, in its order.
    std::vector<int32_t> SelectionIds(int32_t count)
    {
        std::vector<int32_t> ids;
        if (count <= 0)
            return ids;
        QXFieldPair pair{1, 1};
        QXArrayDescription description{1, 1, &pair};
        DrmQxBytes bytes;
        EXPECT_EQ(
            DrmQxSubSelectionToArray(database->connection, &description, 0, count - 1, &bytes), 0);
        DrmFieldBlock block;
        EXPECT_EQ(block.oLoad(std::move(bytes), {QX_TYPE_LONGINT}, count), 0);
        for (int32_t r = 0; r < block.oRecordCount(); ++r) {
            QXValue v{};
            EXPECT_EQ(block.oGetField(r, 0, &v), 0);
            ids.push_back(v.longValue);
        }
        return ids;
    }
    size_t Requests(const std::string &text, int code)
    {
        const std::string key = "request code=" + std::to_string(code) + " ";
        size_t n = 0;
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
            ++n;
        return n;
    }
    std::vector<int32_t> Ids(uint32_t c)
    {
        std::vector<int32_t> ids;
        for (int32_t r = DrmMove(s, c, kDrmMoveFirst); r == 0; r = DrmMove(s, c, kDrmMoveNext)) {
            int32_t v = -1;
            uint32_t n = 0;
            EXPECT_EQ(DrmRetrieveColumn(s, c, 1, &v, 4, &n, nullptr), 0);
            ids.push_back(v);
        }
        return ids;
    }
    // A record of Orders made (its ID, Cust and Status).
    void Insert(int32_t id, int32_t cust, const std::string &status)
    {
        uint32_t ins = 0;
        ASSERT_EQ(DrmOpenTable(s, db, "Orders", "", 0, &ins), 0);
        ASSERT_EQ(DrmInitUpdate(s, ins, 0), 0);
        ASSERT_EQ(DrmSetColumn(s, ins, 1, &id, 4, 0, 0), 0);
        ASSERT_EQ(DrmSetColumn(s, ins, 2, &cust, 4, 0, 0), 0);
        ASSERT_EQ(
            DrmSetColumn(s, ins, 3, status.data(), static_cast<uint32_t>(status.size()), 0, 0), 0);
        ASSERT_EQ(DrmUpdateRecord(s, ins), 0);
        ASSERT_EQ(DrmCloseTable(s, ins), 0);
    }
    uint32_t Open(const F &filter)
    {
        uint32_t c = 0;
        EXPECT_EQ(DrmOpenTable(s, db, "Orders", "", 0, &c), 0);
        EncodedFilter e(filter);
        EXPECT_EQ(DrmSetFilter(s, c, e.tree.data(), e.data.data()), 0);
        return c;
    }

    std::string fixture_;
    uint32_t s = 0, db = 0;
    VDRMDatabase *database = nullptr;
};

// The lines as the search routine gets them: split, united or whole, the
// records found are those of the whole search, in its order. A union's
// requests go in one read and leave no set behind, and no search of it
// walks the table (none holds an OR).
TEST_F(LiveSplit, ASplitSearchFindsWhatTheWholeSearchFinds)
{
    Start();
    if (IsSkipped())
        return;
    struct Case {
        const char *name;
        std::vector<QXSearchLine> lines;
        std::function<bool(int)> keep;
        Road road;
    };
    const std::vector<Case> cases = {
        {"Cust = 5 AND Status = NEW",
         {Line(2, kEq, kFirst, LongValue(5)), Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int i) { return Cust(i) == 5 && i % 3 == 0; },
         kSplit},
        {"Status = NEW AND Amount > 100 AND Cust = 6: the index's line comes later",
         {Line(3, kEq, kFirst, AlphaValue("NEW")), Line(4, kGt, kAnd, RealValue(100)),
          Line(2, kEq, kAnd, LongValue(6))},
         [](int i) { return i % 3 == 0 && Amount(i) > 100 && Cust(i) == 6; },
         kSplit},
        {"Cust = 5 AND NOT Status = PAID",
         {Line(2, kEq, kFirst, LongValue(5)), Line(3, kEq, kAndNot, AlphaValue("PAID"))},
         [](int i) { return Cust(i) == 5 && i % 3 != 1; },
         kSplit},
        {"NOT Status = PAID AND Cust = 5: the rest starts with the negation",
         {Line(3, kEq, kAndNot, AlphaValue("PAID")), Line(2, kEq, kAnd, LongValue(5))},
         [](int i) { return Cust(i) == 5 && i % 3 != 1; },
         kSplit},
        {"Cust = 7 AND Cust <> 7 AND ID > 10: the <> goes with the rest",
         {Line(2, kEq, kFirst, LongValue(7)), Line(2, kNe, kAnd, LongValue(7)),
          Line(1, kGt, kAnd, LongValue(10))},
         [](int) { return false; },
         kSplit},
        {"Cust = 7 AND NOT Cust = 7 AND ID > 10: so does a negated line of the field",
         {Line(2, kEq, kFirst, LongValue(7)), Line(2, kEq, kAndNot, LongValue(7)),
          Line(1, kGt, kAnd, LongValue(10))},
         [](int) { return false; },
         kSplit},
        {"Cust = 3 AND ID <= 100 AND ID >= 20",
         {Line(2, kEq, kFirst, LongValue(3)), Line(1, kLe, kAnd, LongValue(100)),
          Line(1, kGe, kAnd, LongValue(20))},
         [](int i) { return Cust(i) == 3 && i <= 100 && i >= 20; },
         kSplit},
        {"Name = '' AND Status = NEW: the empty text's records by the index",
         {Line(5, kEq, kFirst, AlphaValue("")), Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int i) { return Name(i).empty() && i % 3 == 0; },
         kSplit},
        {"Name < '' AND Status = NEW: an equality with the empty text as sent, none",
         {Line(5, kLt, kFirst, AlphaValue("")), Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int) { return false; },
         kSplit},
        {"Status = NEW AND Amount > 300: no indexed field",
         {Line(3, kEq, kFirst, AlphaValue("NEW")), Line(4, kGt, kAnd, RealValue(300))},
         [](int i) { return i % 3 == 0 && Amount(i) > 300; },
         kWhole},
        {"Cust = 5 OR Status = NEW",
         {Line(2, kEq, kFirst, LongValue(5)), Line(3, kEq, kOr, AlphaValue("NEW"))},
         [](int i) { return Cust(i) == 5 || i % 3 == 0; },
         kWhole},
        {"Cust = 5 AND Status = NEW OR ID = 2: the equality before an OR",
         {Line(2, kEq, kFirst, LongValue(5)), Line(3, kEq, kAnd, AlphaValue("NEW")),
          Line(1, kEq, kOr, LongValue(2))},
         [](int i) { return (Cust(i) == 5 && i % 3 == 0) || i == 2; },
         kWhole},
        {"Status = NEW OR Status = PAID AND Cust = 5: after the last OR, first",
         {Line(3, kEq, kFirst, AlphaValue("NEW")), Line(3, kEq, kOr, AlphaValue("PAID")),
          Line(2, kEq, kAnd, LongValue(5))},
         [](int i) { return i % 3 != 2 && Cust(i) == 5; },
         kSplit},
        {"Cust = 4 OR Status = NEW AND NOT Amount > 200 AND Cust = 6: the OR's Cust stays",
         {Line(2, kEq, kFirst, LongValue(4)), Line(3, kEq, kOr, AlphaValue("NEW")),
          Line(4, kGt, kAndNot, RealValue(200)), Line(2, kEq, kAnd, LongValue(6))},
         [](int i) { return (Cust(i) == 4 || i % 3 == 0) && !(Amount(i) > 200) && Cust(i) == 6; },
         kSplit},
        {"ID = 1 OR Cust = 5 AND NOT Cust = 5: a negated equality after the OR goes whole",
         {Line(1, kEq, kFirst, LongValue(1)), Line(2, kEq, kOr, LongValue(5)),
          Line(2, kEq, kAndNot, LongValue(5))},
         [](int i) { return i == 1 && Cust(1) != 5; },
         kWhole},
        {"Cust >= 3 AND Cust <= 4 AND Status = NEW: a range of an index",
         {Line(2, kGe, kFirst, LongValue(3)), Line(2, kLe, kAnd, LongValue(4)),
          Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int i) { return Cust(i) >= 3 && Cust(i) <= 4 && i % 3 == 0; },
         kSplit},
        {"ID >= 20 AND Status = NEW AND ID < 101: a narrow range of the unique key",
         {Line(1, kGe, kFirst, LongValue(20)), Line(3, kEq, kAnd, AlphaValue("NEW")),
          Line(1, kLt, kAnd, LongValue(101))},
         [](int i) { return i >= 20 && i % 3 == 0 && i < 101; },
         kSplit},
        {"ID > 10 AND ID < 10000 AND Status = NEW: a range of it too wide to know narrow",
         {Line(1, kGt, kFirst, LongValue(10)), Line(1, kLt, kAnd, LongValue(10000)),
          Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int i) { return i > 10 && i < 10000 && i % 3 == 0; },
         kSplit},
        {"ID >= 20 AND Status = NEW: one bound",
         {Line(1, kGe, kFirst, LongValue(20)), Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int i) { return i >= 20 && i % 3 == 0; },
         kSplit},
        {"Status = NEW AND Cust > 8 AND ID < 200 AND ID > 100: the unique key's narrow range first",
         {Line(3, kEq, kFirst, AlphaValue("NEW")), Line(2, kGt, kAnd, LongValue(8)),
          Line(1, kLt, kAnd, LongValue(200)), Line(1, kGt, kAnd, LongValue(100))},
         [](int i) { return i % 3 == 0 && Cust(i) > 8 && i < 200 && i > 100; },
         kSplit},
        {"Name > N5 AND NOT Name >= N6 AND Status = SENT: a text range, its negated bound after",
         {Line(5, kGt, kFirst, AlphaValue("N5")), Line(5, kGe, kAndNot, AlphaValue("N6")),
          Line(3, kEq, kAnd, AlphaValue("SENT"))},
         [](int i) { return Name(i) > "N5" && !(Name(i) >= "N6") && i % 3 == 2; },
         kSplit},
        {"Cust <> 3 AND Status = NEW: no index takes <>",
         {Line(2, kNe, kFirst, LongValue(3)), Line(3, kEq, kAnd, AlphaValue("NEW"))},
         [](int i) { return Cust(i) != 3 && i % 3 == 0; },
         kWhole},
        {"Cust = 5 AND Cust = 5: the index answers it whole",
         {Line(2, kEq, kFirst, LongValue(5)), Line(2, kEq, kAnd, LongValue(5))},
         [](int i) { return Cust(i) == 5; },
         kWhole},
        {"Cust = 5 OR ID = 2 OR Name = n7",
         {Line(2, kEq, kFirst, LongValue(5)), Line(1, kEq, kOr, LongValue(2)),
          Line(5, kEq, kOr, AlphaValue(Name(7)))},
         [](int i) { return Cust(i) == 5 || i == 2 || Name(i) == Name(7); },
         kUnited},
        {"ID = 3 OR ID = 300000 OR Cust = 9: a line that finds nothing",
         {Line(1, kEq, kFirst, LongValue(3)), Line(1, kEq, kOr, LongValue(300000)),
          Line(2, kEq, kOr, LongValue(9))},
         [](int i) { return i == 3 || Cust(i) == 9; },
         kUnited},
        {"ID = 300000 OR Cust = 300000: nothing at all",
         {Line(1, kEq, kFirst, LongValue(300000)), Line(2, kEq, kOr, LongValue(300000))},
         [](int) { return false; },
         kUnited},
        {"Cust = 5 OR Status = NEW: a line no index answers",
         {Line(2, kEq, kFirst, LongValue(5)), Line(3, kEq, kOr, AlphaValue("NEW"))},
         [](int i) { return Cust(i) == 5 || i % 3 == 0; },
         kWhole},
        {"Cust = 5 OR ID > 390: a range",
         {Line(2, kEq, kFirst, LongValue(5)), Line(1, kGt, kOr, LongValue(390))},
         [](int i) { return Cust(i) == 5 || i > 390; },
         kWhole},
        {"Cust = 5 OR ID = 2 AND ID = 2: not a union, the AND's equality first",
         {Line(2, kEq, kFirst, LongValue(5)), Line(1, kEq, kOr, LongValue(2)),
          Line(1, kEq, kAnd, LongValue(2))},
         [](int i) { return i == 2; },
         kSplit},
    };
    DrmSearchSplit split;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<QXSearchLine> lines = k.lines;
        QXSearchArray whole{static_cast<int16_t>(lines.size()), 1, lines.data()};
        int32_t found = -1;
        ASSERT_EQ(DrmQxSearch(database->connection, &whole, &found), 0);
        const std::vector<int32_t> wholeIds = SelectionIds(found);
        EXPECT_EQ(wholeIds, Where(k.keep));

        const std::string before = Log();
        found = -1;
        ASSERT_EQ(DrmMakeSearch(database, &whole, Fields(), &split, nullptr, &found), 0);
        const std::string log = Log().substr(before.size());
        EXPECT_EQ(SelectionIds(found), wholeIds);
        EXPECT_EQ(Requests(log, 97), k.road == kSplit ? 1u : 0u) << log;
        EXPECT_EQ(Requests(log, 160), k.road == kUnited ? 1u : 0u) << log; // the union used
        EXPECT_FALSE(database->narrowRefused);
        if (k.road == kUnited) {
            EXPECT_EQ(Requests(log, 159), 2u) << log; // both sets let go
            EXPECT_EQ(log.find(" OR "), std::string::npos) << log;
            // (The table's size, asked once, aside.)
            std::set<std::string> reads;
            for (size_t at = log.find("read="); at != std::string::npos;
                 at = log.find("read=", at + 1))
                if (log.compare(log.find(' ', at) + 1, 15, "request code=18") != 0)
                    reads.insert(log.substr(at, log.find(' ', at) - at));
            EXPECT_EQ(reads.size(), 1u) << log;
        }
    }
}

// Through table cursors: the search, the search within its selection and
// the first window go in one read of the server; a count takes the same
// road; an index field's equality with a parameter splits too.
TEST_F(LiveSplit, CursorsSendTheTwoSearchesWithTheirFirstWindow)
{
    Start();
    if (IsSkipped())
        return;
    const uint32_t c = Open(And(Eq(Col(2), Long(4)), Eq(Col(3), Text("SENT"))));
    const std::vector<int32_t> want = Where([](int i) { return Cust(i) == 4 && i % 3 == 2; });
    ASSERT_GT(want.size(), 3u);
    EXPECT_EQ(Ids(c), want);
    uint32_t info[3] = {};
    ASSERT_EQ(DrmGetTableInfo(s, c, info, 12), 0);
    EXPECT_EQ(info[1], want.size());
    ASSERT_EQ(DrmCloseTable(s, c), 0);

    const std::string log = Log();
    const size_t search = log.find("search table 1: 2=4\n");
    const size_t narrow = log.find("search table 1: 3='SENT'\n");
    ASSERT_NE(search, std::string::npos) << log;
    ASSERT_NE(narrow, std::string::npos) << log;
    EXPECT_LT(search, narrow);
    EXPECT_EQ(log.find("search table 1: 2=4 AND 3='SENT'"), std::string::npos);
    // The request lines of the three name the same read of the link.
    std::vector<std::string> reads;
    for (int code : {35, 97, 91}) {
        const size_t at = log.find("request code=" + std::to_string(code) + " ");
        ASSERT_NE(at, std::string::npos) << code;
        const size_t read = log.find("read=", log.rfind('\n', at) + 1);
        reads.push_back(log.substr(read, log.find_first_of(" \n", read) - read));
    }
    EXPECT_EQ(reads[0], reads[1]);
    EXPECT_EQ(reads[1], reads[2]);

    // A count of the rows.
    const uint32_t counted = Open(And(Eq(Col(3), Text("NEW")), Eq(Col(2), Long(9))));
    DrmAggregateAsk ask{kDrmAggRows, 0, 0};
    int32_t rows = -1;
    ASSERT_EQ(DrmAggregate(s, counted, &ask, 1, &rows), 0);
    EXPECT_EQ(rows,
              static_cast<int32_t>(Where([](int i) { return Cust(i) == 9 && i % 3 == 0; }).size()));
    ASSERT_EQ(DrmCloseTable(s, counted), 0);
    EXPECT_NE(Log().find("search table 1: 2=9\n"), std::string::npos);
}

// Sent ahead of the first move (DrmReadAhead): the two searches and the
// window go out in one send and the move takes their replies with no request
// of its own; a record made in between makes the move search again, and
// find it.
TEST_F(LiveSplit, ASplitSearchSentAheadIsTakenByTheFirstMove)
{
    Start();
    if (IsSkipped())
        return;
    const F filter = And(Eq(Col(2), Long(6)), Eq(Col(3), Text("NEW")));
    std::vector<int32_t> want = Where([](int i) { return Cust(i) == 6 && i % 3 == 0; });
    ASSERT_GT(want.size(), 3u);
    size_t seen = Log().size();
    uint32_t c = Open(filter);
    ASSERT_EQ(DrmReadAhead(s, c), 0);
    for (int wait = 0; wait < 200 && Log().find("code=91", seen) == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t reads = 0;
    EXPECT_EQ(QxLogRequestCounts(Log(), &seen, &reads),
              (std::map<int, int>{{35, 1}, {97, 1}, {91, 1}}));
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(Ids(c), want);
    const std::map<int, int> atMove = QxLogRequestCounts(Log(), &seen);
    EXPECT_EQ(atMove.count(35) + atMove.count(97), 0u) << "no search asked at the move";
    ASSERT_EQ(DrmCloseTable(s, c), 0);

    c = Open(filter);
    ASSERT_EQ(DrmReadAhead(s, c), 0);
    const int32_t id = kRecords + 2;
    Insert(id, 6, "NEW");
    seen = Log().size();
    want.push_back(id);
    EXPECT_EQ(Ids(c), want);
    EXPECT_EQ(QxLogRequestCounts(Log(), &seen)[97], 1) << "searched again at the move";
    ASSERT_EQ(DrmCloseTable(s, c), 0);
}

// A connection's own changes in an open transaction are found by both
// searches: a record made and one deleted, then a filtered cursor.
TEST_F(LiveSplit, ChangesOfTheOpenTransactionAreFound)
{
    Start();
    if (IsSkipped())
        return;
    ASSERT_EQ(DrmSetTransact(s, kDrmTransactStart), 0);
    const int32_t id = kRecords + 1;
    Insert(id, 4, "SENT");
    // The first of the matching records goes.
    const uint32_t del = Open(And(Eq(Col(2), Long(4)), Eq(Col(3), Text("SENT"))));
    ASSERT_EQ(DrmMove(s, del, kDrmMoveFirst), 0);
    ASSERT_EQ(DrmDeleteRecord(s, del), 0);
    ASSERT_EQ(DrmCloseTable(s, del), 0);

    std::vector<int32_t> want = Where([](int i) { return Cust(i) == 4 && i % 3 == 2; });
    want.erase(want.begin());
    want.push_back(id);
    const uint32_t c = Open(And(Eq(Col(2), Long(4)), Eq(Col(3), Text("SENT"))));
    EXPECT_EQ(Ids(c), want);
    ASSERT_EQ(DrmCloseTable(s, c), 0);
    ASSERT_EQ(DrmSetTransact(s, kDrmTransactRollBack), 0);
}

// Equalities each on an indexed field, ORed, through a cursor: its rows in
// the union's order; a server that refuses the sets gets the whole search.
TEST_F(LiveSplit, AnOrOfIndexedEqualitiesIsTheUnionOfTheirSearches)
{
    Start();
    if (IsSkipped())
        return;
    // A cursor's filter: its rows in the union's order.
    const uint32_t c = Open(Or(Eq(Col(2), Long(3)), Eq(Col(1), Long(4))));
    EXPECT_EQ(Ids(c), Where([](int i) { return Cust(i) == 3 || i == 4; }));
    ASSERT_EQ(DrmCloseTable(s, c), 0);

    // Sets refused: the whole search.
    Start({"--fail", "154:-9950"}, "sets.log");
    const uint32_t d = Open(Or(Eq(Col(2), Long(3)), Eq(Col(1), Long(4))));
    EXPECT_EQ(Ids(d), Where([](int i) { return Cust(i) == 3 || i == 4; }));
    ASSERT_EQ(DrmCloseTable(s, d), 0);
    EXPECT_NE(Log().find("search table 1: 2=3 OR 1=4"), std::string::npos) << Log();
}

// A server that refuses the search within a selection: the whole search
// gives the rows (one not serving it is not asked again); a failed search
// is the statement's failure, with the server's status.
TEST_F(LiveSplit, ARefusedSearchInTheSelectionFallsBackToTheWholeSearch)
{
    struct Case {
        const char *name;
        std::string fail;
        int32_t status;         // the statement's
        size_t narrowsAfterTwo; // requests 97 after two statements
    };
    const std::vector<Case> cases = {
        {"not served", "97:-9950", 0, 1},
        {"refused otherwise", "97:-9966", 0, 2},
        // (The search within the selection went with it, and failed too.)
        {"the search fails", "35:-9966", -1511, 2},
    };
    const F filter = And(Eq(Col(2), Long(8)), Eq(Col(3), Text("PAID")));
    const std::vector<int32_t> want = Where([](int i) { return Cust(i) == 8 && i % 3 == 1; });
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Start({"--fail", k.fail}, k.fail.substr(0, 2) + k.fail.substr(3) + ".log");
        for (int round = 0; round < 2; ++round) {
            const uint32_t c = Open(filter);
            if (k.status == 0) {
                EXPECT_EQ(Ids(c), want);
            } else {
                EXPECT_EQ(DrmMove(s, c, kDrmMoveFirst), k.status);
            }
            ASSERT_EQ(DrmCloseTable(s, c), 0);
        }
        EXPECT_EQ(Requests(Log(), 97), k.narrowsAfterTwo);
    }
}

} // namespace
