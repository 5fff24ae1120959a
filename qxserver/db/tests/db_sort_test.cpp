// Sorts, distinct values and the least and greatest value answered from a
// field's index give what the comparison of the records gives: the same
// database sorted both ways (Database::sortByIndex off and on), on data with
// duplicate keys, texts equal under the collation, empty values, descending
// keys, more keys than the indexed first one, selections in any order, and
// after changes, deletions and transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qxserver/db/db_database.h"

namespace qxdb {
namespace {

// Fields: 1 ID longint unique, 2 Word alpha indexed, 3 Num integer indexed,
// 4 Day date indexed, 5 Amount real, 6 Note text.
constexpr int kFields = 6;

class IndexSorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.users.push_back({"demo", "demo"});
        Table t;
        t.def.name = "T";
        t.def.fields = {{"ID", kTypeLongInt, 0, true, true, true},
                        {"Word", kTypeAlpha, 12, true},
                        {"Num", kTypeInteger, 0, true},
                        {"Day", kTypeDate, 0, true},
                        {"Amount", kTypeReal},
                        {"Note", kTypeText}};
        // Half the records as a fixture loads them (indexes built at once),
        // the other half created one by one (indexes kept on each).
        for (int32_t r = 0; r < 1500; ++r)
            t.Put(r, Row());
        t.nextRecord = 1500;
        t.RebuildIndexes();
        db.tables.push_back(std::move(t));
        a = db.Connect("demo");
        b = db.Connect("demo");
        for (int i = 0; i < 1500; ++i)
            ASSERT_EQ(a->NewRecord(Change()), kOk);
    }

    // Values drawn from small pools, so that every key repeats.
    std::vector<Value> Row()
    {
        static const char *const words[] = {"abc", "ABC",      "abc  ",    "",   "b",
                                            "B ",  "\x83MILE", "\x8Emile", "zz", "a"};
        static const double amounts[] = {-1.5, 0, 2, 2.25, 1e6, -0.0, NAN, -INFINITY};
        static const char *const notes[] = {"", "x", "X ", "note"};
        std::vector<Value> v;
        v.push_back(Value::Long(nextId++));
        v.push_back(Value::Alpha(words[rng() % 10]));
        v.push_back(Value::Int(static_cast<int16_t>(int(rng() % 7) - 3)));
        v.push_back(rng() % 4 == 0 ? Value::Empty(kTypeDate)
                                   : Value::Date(2020 + int(rng() % 3), 1 + int(rng() % 2), 1));
        v.push_back(Value::Real(amounts[rng() % 8]));
        v.push_back(Value::Text(notes[rng() % 4]));
        return v;
    }
    RecordChange Change(bool withId = true)
    {
        std::vector<Value> v = Row();
        RecordChange c;
        c.table = 1;
        for (int f = withId ? 1 : 2; f <= kFields; ++f)
            c.values.emplace_back(static_cast<int16_t>(f), v[static_cast<size_t>(f) - 1]);
        return c;
    }

    // A committed record, at random.
    int32_t AnyRecord()
    {
        std::vector<int32_t> all;
        db.tables[0].ForEach([&](int32_t r, const Value *) { all.push_back(r); });
        return all[rng() % all.size()];
    }

    std::vector<int32_t> Selection(Connection &c)
    {
        std::vector<Value> vals;
        int32_t rows = 0;
        EXPECT_EQ(c.SelectionToArray(1, {{1, 0}}, 0, 1000000, vals, rows), kOk);
        std::vector<int32_t> out;
        for (const Value &v : vals)
            out.push_back(v.num);
        return out;
    }

    // A first key with an index, then up to two keys of any field.
    std::vector<SortKey> Keys()
    {
        std::vector<SortKey> keys{{static_cast<int16_t>(1 + rng() % 4), 0, rng() % 2 == 0}};
        for (unsigned n = rng() % 3; n > 0; --n)
            keys.push_back({static_cast<int16_t>(1 + rng() % kFields), 0, rng() % 2 == 0});
        return keys;
    }

    // Sorts the selections below by random keys, with and without the
    // index, and compares. Returns how many sorts the index answered.
    int64_t CompareSorts(Connection &c)
    {
        std::vector<int32_t> all;
        db.tables[0].ForEach([&](int32_t r, const Value *) { all.push_back(r); });
        std::vector<int32_t> shuffled = all;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        shuffled.resize(shuffled.size() / 3);
        std::vector<int32_t> twice = shuffled;
        twice.push_back(shuffled.front());
        const std::vector<int32_t> few(shuffled.begin(), shuffled.begin() + 5);
        std::vector<std::function<void()>> selections = {
            [&] { EXPECT_EQ(c.SelectAllRecords(1), kOk); },
            [&] { // a search walk: record order, a part of the table
                SearchRequest req{1, {}};
                req.lines.push_back({3, 0, kOpGe, kConjFirst, Value::Int(0)});
                int32_t found = 0;
                EXPECT_EQ(c.Search(req, found), kOk);
            },
            [&] { // sorted before by a field without index: ties keep that order
                EXPECT_EQ(c.SelectAllRecords(1), kOk);
                EXPECT_EQ(c.Sort({1, {{5, 0, false}, {6, 0, true}}}), kOk);
            },
            [&] { EXPECT_EQ(c.ArrayToSelection(1, shuffled), kOk); },
            [&] { EXPECT_EQ(c.ArrayToSelection(1, twice), kOk); },
            [&] { EXPECT_EQ(c.ArrayToSelection(1, few), kOk); },
        };
        int64_t before = db.sortsByIndex;
        for (int round = 0; round < 20; ++round) {
            std::vector<SortKey> keys = Keys();
            for (size_t s = 0; s < selections.size(); ++s) {
                db.sortByIndex = false;
                selections[s]();
                EXPECT_EQ(c.Sort({1, keys}), kOk);
                std::vector<int32_t> compared = Selection(c);
                db.sortByIndex = true;
                selections[s]();
                EXPECT_EQ(c.Sort({1, keys}), kOk);
                EXPECT_EQ(Selection(c), compared)
                    << "selection " << s << ", first key " << keys[0].field
                    << (keys[0].ascending ? " up" : " down") << ", " << keys.size() << " keys";
                // The distinct values of the first key's field, of the
                // same selection.
                std::vector<Value> distinct[2];
                for (bool byIndex : {false, true}) {
                    db.sortByIndex = byIndex;
                    selections[s]();
                    EXPECT_EQ(c.DistinctValues(1, keys[0].field, distinct[byIndex]), kOk);
                }
                EXPECT_EQ(distinct[1], distinct[0])
                    << "distinct values of field " << keys[0].field << ", selection " << s;
                // Its least and greatest values (of the number fields).
                for (Aggregate kind : {kAggMin, kAggMax}) {
                    double extreme[2] = {-1, -1};
                    int16_t status[2] = {0, 0};
                    for (bool byIndex : {false, true}) {
                        db.sortByIndex = byIndex;
                        selections[s]();
                        status[byIndex] =
                            c.AggregateField(kind, 1, keys[0].field, extreme[byIndex]);
                    }
                    EXPECT_EQ(status[1], status[0]);
                    EXPECT_EQ(std::signbit(extreme[1]), std::signbit(extreme[0]));
                    EXPECT_EQ(extreme[1], extreme[0])
                        << (kind == kAggMin ? "least" : "greatest") << " of field " << keys[0].field
                        << ", selection " << s;
                }
                if (HasFailure())
                    return -1;
            }
        }
        return db.sortsByIndex - before;
    }

    std::mt19937 rng{28};
    int32_t nextId = 1;
    Database db;
    std::unique_ptr<Connection> a, b;
};

TEST_F(IndexSorts, GiveTheOrderOfTheComparison)
{
    // All sorts of the first four selections (large, no record twice) come
    // from the index.
    EXPECT_EQ(CompareSorts(*a), 20 * 4);

    // Changes of indexed fields, deletions one by one and of a selection.
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(a->GotoRecord(1, AnyRecord()), kOk);
        if (i % 5 == 0)
            ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
        else
            ASSERT_EQ(a->ModifyRecord(Change(false)), kOk);
    }
    int32_t found = 0;
    ASSERT_EQ(a->Search({1, {{2, 0, kOpEq, kConjFirst, Value::Alpha("ZZ")}}}, found), kOk);
    ASSERT_GT(found, 0);
    ASSERT_EQ(a->DeleteSelectedRecords(1), kOk);
    EXPECT_GT(CompareSorts(*a), 0);

    // Another connection's transaction: open (a sees the committed records,
    // sorted by the index), then committed.
    ASSERT_EQ(b->StartTransaction(), kOk);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(b->GotoRecord(1, AnyRecord()), kOk);
        ASSERT_EQ(b->ModifyRecord(Change(false)), kOk);
        ASSERT_EQ(b->NewRecord(Change()), kOk);
    }
    EXPECT_GT(CompareSorts(*a), 0);
    ASSERT_EQ(b->Commit(), kOk);
    EXPECT_GT(CompareSorts(*a), 0);

    // A connection with changes of its own pending sorts by comparison.
    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(a->GotoRecord(1, AnyRecord()), kOk);
    ASSERT_EQ(a->ModifyRecord(Change(false)), kOk);
    EXPECT_EQ(CompareSorts(*a), 0);
    ASSERT_EQ(a->RollBack(), kOk);
    EXPECT_GT(CompareSorts(*a), 0);
}

} // namespace
} // namespace qxdb

namespace qxdb {
namespace {

// Sorts by comparison on keys that are all numbers or dates read the keys
// into numbers first: the order is still the one the comparison of the
// records gives (-0.0 equal to 0, NaN after every number), stable, for any
// selection order, with either direction, one key or several.
TEST_F(IndexSorts, OnNumberKeysGiveTheOrderOfTheComparison)
{
    db.sortByIndex = false;
    const int16_t numberFields[] = {1, 3, 4, 5}; // ID, Num, Day, Amount
    std::vector<int32_t> all;
    db.tables[0].ForEach([&](int32_t r, const Value *) { all.push_back(r); });
    for (int round = 0; round < 40; ++round) {
        std::vector<SortKey> keys;
        for (unsigned n = 1 + rng() % 3; n > 0; --n)
            keys.push_back({numberFields[rng() % 4], 0, rng() % 2 == 0});
        std::vector<int32_t> selection = all;
        std::shuffle(selection.begin(), selection.end(), rng);
        selection.resize(selection.size() / (1 + rng() % 3));
        ASSERT_EQ(a->ArrayToSelection(1, selection), kOk);
        ASSERT_EQ(a->Sort({1, keys}), kOk);
        std::vector<int32_t> expected = selection;
        std::stable_sort(expected.begin(), expected.end(), [&](int32_t x, int32_t y) {
            const Value *vx = db.tables[0].Find(x), *vy = db.tables[0].Find(y);
            for (const SortKey &k : keys) {
                size_t f = static_cast<size_t>(k.field) - 1;
                if (int c = QxdbCompareValues(vx[f], vy[f]); c != 0)
                    return k.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        ASSERT_EQ(Selection(*a), expected) << "round " << round;
    }
}

// The distinct values of a number or date field found by comparison are
// the selection's first value of each class of equal ones (-0.0 and 0 one
// class, every NaN another), in the comparison's order, for any selection
// order, a record selected twice included.
TEST_F(IndexSorts, DistinctNumbersAreTheFirstOfEachEqualValue)
{
    db.sortByIndex = false;
    std::vector<int32_t> all;
    db.tables[0].ForEach([&](int32_t r, const Value *) { all.push_back(r); });
    for (int round = 0; round < 12; ++round) {
        const int16_t field = std::array<int16_t, 4>{1, 3, 4, 5}[round % 4]; // ID, Num, Day, Amount
        std::vector<int32_t> selection = all;
        std::shuffle(selection.begin(), selection.end(), rng);
        selection.resize(selection.size() / (1 + round % 3));
        selection.push_back(selection.front());
        ASSERT_EQ(a->ArrayToSelection(1, selection), kOk);
        std::vector<Value> distinct;
        ASSERT_EQ(a->DistinctValues(1, field, distinct), kOk);
        std::vector<Value> expected;
        for (int32_t r : selection) {
            const Value &v = db.tables[0].Find(r)[field - 1];
            if (std::none_of(expected.begin(), expected.end(),
                             [&](const Value &e) { return QxdbCompareValues(e, v) == 0; }))
                expected.push_back(v);
        }
        std::sort(expected.begin(), expected.end(),
                  [](const Value &x, const Value &y) { return QxdbCompareValues(x, y) < 0; });
        ASSERT_EQ(distinct.size(), expected.size()) << "field " << field;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(distinct[i], expected[i]) << "field " << field << ", value " << i;
            EXPECT_EQ(std::signbit(distinct[i].real), std::signbit(expected[i].real))
                << "field " << field << ", value " << i;
        }
    }
}

} // namespace
} // namespace qxdb
