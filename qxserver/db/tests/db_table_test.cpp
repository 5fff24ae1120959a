// Flat record storage of a table: lookups by record number, slots reused
// after deletions, sparse numbers, unique indexes kept, tables without fields;
// field indexes in key order through insertions, changes and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qxserver/db/db_table.h"

namespace qxdb {
namespace {

Table TwoFields()
{
    Table t;
    t.def.fields = {{"A", kTypeLongInt, 0, true, true, false}, {"B", kTypeAlpha, 20}};
    t.RebuildIndexes();
    return t;
}

// Records whose field `field` equals `v`, through the field's index.
std::vector<int32_t> Equal(const Table &t, size_t field, const Value &v)
{
    std::vector<int32_t> out;
    EXPECT_TRUE(t.ForEachEqual(field, v, [&](int32_t r) { out.push_back(r); }));
    return out;
}

std::vector<int32_t> Numbers(const Table &t)
{
    std::vector<int32_t> out;
    t.ForEach([&](int32_t r, const Value *) { out.push_back(r); });
    return out;
}

TEST(TableStorage, PutFindEraseAndOrder)
{
    Table t = TwoFields();
    // Far apart numbers (other pages, one near the top) and out of order.
    const int32_t nums[] = {5000, 0, 3, INT32_MAX - 1, 4095, 4096};
    for (int32_t r : nums)
        t.Put(r, {Value::Long(r), Value::Alpha("x")});
    EXPECT_EQ(t.Count(), 6u);
    EXPECT_EQ(Numbers(t), (std::vector<int32_t>{0, 3, 4095, 4096, 5000, INT32_MAX - 1}));
    for (int32_t r : nums)
        ASSERT_NE(t.Find(r), nullptr) << r;
    EXPECT_EQ(t.Find(INT32_MAX - 1)[0].num, INT32_MAX - 1);
    for (int32_t r : {1, 4097, -1, INT32_MAX})
        EXPECT_EQ(t.Find(r), nullptr) << r;

    // Replacing a row keeps the count and reindexes the unique field.
    t.Put(3, {Value::Long(33), Value::Alpha("y")});
    EXPECT_EQ(t.Count(), 6u);
    EXPECT_EQ(t.Find(3)[1].bytes, "y");
    EXPECT_EQ(Equal(t, 0, Value::Long(3)), std::vector<int32_t>{});
    EXPECT_EQ(Equal(t, 0, Value::Long(33)), std::vector<int32_t>{3});

    // An erased record is gone from lookups, order and index; its slot is
    // taken by the next record, which keeps its own number.
    t.Erase(3);
    t.Erase(3); // twice: nothing more happens
    EXPECT_EQ(t.Find(3), nullptr);
    EXPECT_EQ(t.Count(), 5u);
    EXPECT_EQ(Equal(t, 0, Value::Long(33)), std::vector<int32_t>{});
    t.Put(6000, {Value::Long(6000), Value::Alpha("z")});
    EXPECT_EQ(t.Find(3), nullptr);
    EXPECT_EQ(t.Find(6000)[1].bytes, "z");
    EXPECT_EQ(Numbers(t), (std::vector<int32_t>{0, 4095, 4096, 5000, 6000, INT32_MAX - 1}));
}

TEST(TableStorage, TableWithoutFieldsHoldsRecords)
{
    Table t;
    t.Put(0, {});
    t.Put(2, {});
    EXPECT_NE(t.Find(0), nullptr);
    EXPECT_NE(t.Find(2), nullptr);
    EXPECT_EQ(t.Find(1), nullptr);
    t.Erase(0);
    EXPECT_EQ(Numbers(t), std::vector<int32_t>{2});
}

// What the index of `field` must hold: every record by (value, record
// number), each tied to the one before when their values are equal.
std::vector<std::pair<int32_t, bool>> ExpectedOrder(const Table &t, size_t field)
{
    std::vector<int32_t> records = Numbers(t);
    std::stable_sort(records.begin(), records.end(), [&](int32_t a, int32_t b) {
        return QxdbCompareValues(t.Find(a)[field], t.Find(b)[field]) < 0;
    });
    std::vector<std::pair<int32_t, bool>> out;
    for (size_t i = 0; i < records.size(); ++i)
        out.emplace_back(records[i], i > 0 && QxdbCompareValues(t.Find(records[i - 1])[field],
                                                                t.Find(records[i])[field]) == 0);
    return out;
}

std::vector<std::pair<int32_t, bool>> Walked(const Table &t, size_t field, bool forward = true)
{
    std::vector<std::pair<int32_t, bool>> out;
    t.IndexOf(field)->Walk(forward, [&](int32_t r, bool tied) { out.emplace_back(r, tied); });
    return out;
}

TEST(FieldIndex, KeyOrderHoldsThroughChanges)
{
    // An alpha field whose values repeat, also as texts equal under the
    // collation (case, trailing blanks, accents) and empty, and a real field
    // with duplicates, negatives and zero. Enough records for the index to
    // split chunks, then enough deletions to empty some.
    Table t;
    t.def.fields = {
        {"Word", kTypeAlpha, 12, true}, {"Amount", kTypeReal, 0, true}, {"X", kTypeLongInt}};
    t.RebuildIndexes();
    const std::vector<std::string> words = {"abc",      "ABC",      "abc  ", "",  "b", "B ",
                                            "\x83MILE", "\x8Emile", "zz",    "a", "ab"};
    const double amounts[] = {-1.5, 0, 0, 2, 2.25, 1e9, -1e9};
    std::mt19937 rng(28);
    int32_t next = 0;
    std::vector<int32_t> live;
    auto row = [&] {
        return std::vector<Value>{Value::Alpha(words[rng() % words.size()]),
                                  Value::Real(amounts[rng() % 7]), Value::Long(int32_t(rng()))};
    };
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (size_t f : {0u, 1u}) {
            auto expected = ExpectedOrder(t, f);
            ASSERT_EQ(Walked(t, f), expected) << "field " << f;
            std::reverse(expected.begin(), expected.end());
            auto backward = Walked(t, f, false);
            for (size_t i = 0; i < backward.size(); ++i)
                ASSERT_EQ(backward[i].first, expected[i].first);
        }
        for (const std::string &w : words) {
            std::vector<int32_t> walk;
            t.ForEach([&](int32_t r, const Value *v) {
                if (QxdbCompareValues(v[0], Value::Alpha(w)) == 0)
                    walk.push_back(r);
            });
            ASSERT_EQ(Equal(t, 0, Value::Alpha(w)), walk) << w;
        }
        EXPECT_FALSE(t.ForEachEqual(2, Value::Long(1), [](int32_t) {}));
    };
    for (int i = 0; i < 7000; ++i) {
        unsigned op = rng() % 10;
        if (op < 6 || live.empty()) { // new record, now and then far ahead
            int32_t r = next++;
            if (rng() % 50 == 0)
                r = next = next + 5000;
            t.Put(r, row());
            live.push_back(r);
        } else if (op < 8) { // change
            t.Put(live[rng() % live.size()], row());
        } else {
            size_t k = rng() % live.size();
            t.Erase(live[k]);
            live.erase(live.begin() + static_cast<ptrdiff_t>(k));
        }
        if (i % 1000 == 999)
            check("while adding");
    }
    ASSERT_GT(live.size(), 2 * FieldIndex::kMaxChunk);
    std::shuffle(live.begin(), live.end(), rng);
    while (live.size() > 40) {
        t.Erase(live.back());
        live.pop_back();
    }
    check("after most records went");
    auto before = Walked(t, 0);
    t.RebuildIndexes();
    EXPECT_EQ(Walked(t, 0), before);
    for (int32_t r : live)
        t.Erase(r);
    check("empty");
    t.Put(7, row());
    check("one record");
}

TEST(FieldIndex, ManyErasedAtOnceKeepOrderAndTies)
{
    // Batches erased together leave each index in one pass: the order and
    // the ties of what stays must be those of the records erased one by one,
    // whatever the batch holds (whole runs of equal values, the first entry,
    // records given twice or not stored), and the index must take new
    // records afterwards.
    Table t;
    t.def.fields = {{"Word", kTypeAlpha, 12, true}, {"Amount", kTypeReal, 0, true}};
    t.RebuildIndexes();
    const std::vector<std::string> words = {"abc", "ABC", "abc  ", "", "b", "zz", "a"};
    const double amounts[] = {-1.5, 0, 2, 2.25, 1e9};
    std::mt19937 rng(2026);
    auto row = [&] {
        return std::vector<Value>{Value::Alpha(words[rng() % words.size()]),
                                  Value::Real(amounts[rng() % 5])};
    };
    int32_t next = 0;
    std::vector<int32_t> live;
    for (; next < 6000; ++next) {
        t.Put(next, row());
        live.push_back(next);
    }
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (size_t f : {0u, 1u})
            ASSERT_EQ(Walked(t, f), ExpectedOrder(t, f)) << "field " << f;
    };
    // The records of one word, all of them (a whole run of equal values).
    std::vector<int32_t> batch;
    t.ForEach([&](int32_t r, const Value *v) {
        if (QxdbCompareValues(v[0], Value::Alpha("ZZ")) == 0)
            batch.push_back(r);
    });
    ASSERT_GE(batch.size(), 64u);
    t.EraseMany(batch);
    check("a whole run erased");
    for (int round = 0; round < 6; ++round) {
        std::shuffle(live.begin(), live.end(), rng);
        size_t n = live.size() / 3;
        batch.assign(live.end() - static_cast<ptrdiff_t>(n), live.end());
        batch.push_back(batch.front()); // twice
        batch.push_back(next + 100000); // never stored
        if (round == 0)
            batch.push_back(Walked(t, 0).front().first); // the first entry
        t.EraseMany(batch);
        live.resize(live.size() - n);
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&](int32_t r) { return t.Find(r) == nullptr; }),
                   live.end());
        for (int k = 0; k < 200; ++k, ++next) {
            t.Put(next, row());
            live.push_back(next);
        }
        check("after a batch and new records");
    }
    t.EraseMany(live);
    EXPECT_EQ(Walked(t, 0).size(), 0u);
    t.Put(next, row());
    check("one record after all went");
}

TEST(FieldIndex, RowsPutTogetherKeepOrderAndTies)
{
    // Batches of rows stored at once must leave each index as the same rows
    // stored one by one would: every record by (value, record number), ties
    // right where new entries meet old ones and across chunk borders. Each
    // case starts from `base` records (values drawn as below) and puts one
    // batch: new records (numbered on from the base, or below and between
    // its numbers), changes of stored ones, or both.
    struct Case {
        const char *name;
        int32_t base;       // records stored first, one by one
        int32_t added;      // new records in the batch
        bool ascending;     // new records' Id ascending past every stored one
        bool belowAndAmong; // new records numbered among the stored ones
        int32_t changed;    // stored records changed in the batch
        int words;          // distinct words drawn (1: one long run of ties)
    };
    const Case cases[] = {
        {"ascending after every entry", 3000, 2500, true, false, 0, 7},
        {"random keys among many ties", 3000, 2000, false, false, 0, 7},
        {"into an empty index", 0, 2600, false, false, 0, 7},
        {"numbers among the stored ones", 3000, 700, false, true, 0, 7},
        {"changes only, many", 3000, 0, false, false, 900, 7},
        {"changes only, few", 3000, 0, false, false, 20, 7},
        {"new and changed together", 2000, 1500, true, false, 300, 7},
        {"one value everywhere", 1500, 1500, false, false, 100, 1},
        {"a batch too small to merge", 3000, 10, false, false, 5, 7},
    };
    const std::vector<std::string> words = {"abc", "ABC", "abc  ", "", "b", "zz", "a"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        Table t;
        t.def.fields = {
            {"Word", kTypeAlpha, 12, true}, {"Amount", kTypeReal, 0, true}, {"Id", kTypeLongInt, 0, true}};
        t.RebuildIndexes();
        auto row = [&](int32_t id) {
            return std::vector<Value>{Value::Alpha(words[rng() % static_cast<size_t>(c.words)]),
                                      Value::Real(static_cast<double>(rng() % 40) / 4),
                                      Value::Long(id)};
        };
        // Stored records take every other number, so that new ones may fall
        // between them.
        for (int32_t i = 0; i < c.base; ++i)
            t.Put(2 * i + 1, row(static_cast<int32_t>(rng() % 1000000)));
        std::vector<std::pair<int32_t, std::vector<Value>>> batch;
        for (int32_t i = 0; i < c.changed; ++i) {
            int32_t r = 2 * static_cast<int32_t>(rng() % static_cast<uint32_t>(c.base)) + 1;
            bool taken = std::any_of(batch.begin(), batch.end(),
                                     [r](const auto &b) { return b.first == r; });
            if (taken)
                continue;
            std::vector<Value> v(t.Find(r), t.Find(r) + 3);
            if (i % 3 == 0)
                v[0] = Value::Alpha(words[rng() % static_cast<size_t>(c.words)]); // one key moves
            else if (i % 3 == 1)
                v[1] = Value::Real(v[1].real + 0.25);
            else
                v = row(static_cast<int32_t>(rng() % 1000000)); // every key moves
            batch.emplace_back(r, std::move(v));
        }
        for (int32_t i = 0; i < c.added; ++i) {
            int32_t r = c.belowAndAmong ? 2 * i : 2 * c.base + 10 + i;
            batch.emplace_back(r, row(c.ascending ? 2000000 + i
                                                  : static_cast<int32_t>(rng() % 1000000)));
        }
        std::shuffle(batch.begin(), batch.end(), rng);
        size_t expectedCount = t.Count() + static_cast<size_t>(c.added);
        std::vector<std::pair<int32_t, Value *>> rows;
        for (auto &[r, v] : batch)
            rows.emplace_back(r, v.data());
        t.PutMany(rows);
        ASSERT_EQ(t.Count(), expectedCount);
        for (size_t f : {0u, 1u, 2u}) {
            ASSERT_EQ(Walked(t, f), ExpectedOrder(t, f)) << "field " << f;
            EXPECT_EQ(t.IndexOf(f)->Size(), expectedCount);
        }
        for (const std::string &w : words) {
            std::vector<int32_t> walk;
            t.ForEach([&](int32_t r, const Value *v) {
                if (QxdbCompareValues(v[0], Value::Alpha(w)) == 0)
                    walk.push_back(r);
            });
            ASSERT_EQ(Equal(t, 0, Value::Alpha(w)), walk) << w;
        }
        // The index takes rows one by one and erasures afterwards.
        for (int32_t i = 0; i < 50; ++i)
            t.Put(5000000 + i, row(static_cast<int32_t>(rng() % 1000000)));
        std::vector<int32_t> all = Numbers(t);
        t.EraseMany(std::vector<int32_t>(all.begin(), all.begin() + static_cast<ptrdiff_t>(all.size() / 2)));
        for (size_t f : {0u, 1u, 2u})
            ASSERT_EQ(Walked(t, f), ExpectedOrder(t, f)) << "afterwards, field " << f;
    }
}

} // namespace
} // namespace qxdb
