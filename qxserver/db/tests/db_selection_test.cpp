// Selections against a plain vector that erases what it loses: positions,
// the position of a record, windows and packing agree through removals one
// by one and many at once, for selections in record-number order, in another
// order (numbers dense and sparse), and with a record selected twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "qxserver/db/db_selection.h"

namespace qxdb {
namespace {

// What a selection must hold: the records in order, each removed record's
// every entry erased.
struct Model {
    std::vector<int32_t> records;
    void Remove(const std::vector<int32_t> &gone)
    {
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](int32_t r) {
                                         return std::binary_search(gone.begin(), gone.end(), r);
                                     }),
                      records.end());
    }
};

void ExpectSame(const Selection &s, const Model &m, const char *when)
{
    SCOPED_TRACE(when);
    ASSERT_EQ(s.Size(), m.records.size());
    EXPECT_EQ(s.Empty(), m.records.empty());
    EXPECT_EQ(s.Front(), m.records.empty() ? -1 : m.records.front());
    for (size_t p = 0; p < m.records.size(); ++p)
        ASSERT_EQ(s.At(p), m.records[p]) << "position " << p;
    // Every record's first position; a record not selected has none.
    for (size_t p = 0; p < m.records.size(); ++p) {
        auto first = std::find(m.records.begin(), m.records.end(), m.records[p]);
        ASSERT_EQ(s.PositionOf(m.records[p]), first - m.records.begin());
    }
    EXPECT_EQ(s.PositionOf(-5), -1);
    EXPECT_EQ(s.PositionOf(INT32_MAX), -1);
    // Windows anywhere, the ones across removed entries included.
    std::vector<int32_t> scratch;
    for (size_t first = 0; first < m.records.size(); first += 7) {
        size_t end = std::min(m.records.size(), first + 13);
        const int32_t *w = s.Span(first, end, scratch);
        ASSERT_TRUE(std::equal(w, w + (end - first), m.records.begin() + first))
            << "window at " << first;
    }
}

struct Shape {
    const char *name;
    std::vector<int32_t> records;
};

std::vector<Shape> Shapes()
{
    std::mt19937 rng(7);
    std::vector<int32_t> ordered(600);
    std::iota(ordered.begin(), ordered.end(), 0);
    std::vector<int32_t> gaps(600);
    for (size_t i = 0; i < gaps.size(); ++i)
        gaps[i] = static_cast<int32_t>(i * 3 + 1);
    std::vector<int32_t> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<int32_t> sparse(600); // numbers far apart: mapped by a hash
    for (size_t i = 0; i < sparse.size(); ++i)
        sparse[i] = static_cast<int32_t>((i * 7919 % 600) * 1000003 % 2000000000);
    std::vector<int32_t> twice = shuffled; // a record selected twice
    twice[300] = twice[10];
    twice[599] = twice[10];
    std::vector<int32_t> descending(ordered.rbegin(), ordered.rend());
    return {{"record order", ordered}, {"record order with gaps", gaps},
            {"shuffled", shuffled},    {"sparse numbers", sparse},
            {"a record twice", twice}, {"descending", descending},
            {"one record", {42}},      {"empty", {}}};
}

TEST(DbSelection, RemovalsOneByOneKeepPositions)
{
    for (const Shape &shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        Selection s;
        s.Assign(shape.records);
        Model m{shape.records};
        ExpectSame(s, m, "assigned");
        // First, last, a middle position, and records not selected, then
        // the rest in a random order: past the point where more are gone
        // than live (the entries are packed on the way).
        std::mt19937 rng(11);
        std::vector<int32_t> order = shape.records;
        std::shuffle(order.begin(), order.end(), rng);
        if (!m.records.empty()) {
            order.insert(order.begin(), {m.records.front(), m.records.back(),
                                         m.records[m.records.size() / 2], -1, 1999999999});
        }
        for (size_t i = 0; i < order.size(); ++i) {
            std::vector<int32_t> gone{order[i]};
            s.Remove(gone);
            m.Remove(gone);
            if (i < 8 || i % 97 == 0 || i + 1 == order.size())
                ExpectSame(s, m, "after a removal");
            else
                ASSERT_EQ(s.Size(), m.records.size());
        }
        ExpectSame(s, m, "all removed");
    }
}

TEST(DbSelection, ManyAtOnceTruncateAndRecords)
{
    for (const Shape &shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        Selection s;
        s.Assign(shape.records);
        Model m{shape.records};
        // A few removed one at a time, then a share of a third at once,
        // then a few again: the second pass finds entries marked gone.
        auto some = [&](size_t from, size_t step, size_t count) {
            std::vector<int32_t> gone;
            for (size_t i = from; i < shape.records.size() && gone.size() < count; i += step)
                gone.push_back(shape.records[i]);
            std::sort(gone.begin(), gone.end());
            gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
            return gone;
        };
        for (const std::vector<int32_t> &gone :
             {some(5, 50, 10), some(1, 3, 200), some(2, 41, 10), some(0, 1, 600)}) {
            s.Remove(gone);
            m.Remove(gone);
            ExpectSame(s, m, "after a removal");
            if (m.records.size() > 20) { // cut a selection with entries gone
                Selection cut = s;
                cut.Truncate(m.records.size() - 5);
                Model cm{std::vector<int32_t>(m.records.begin(), m.records.end() - 5)};
                ExpectSame(cut, cm, "truncated");
            }
        }
        s.Assign(shape.records);
        m.records = shape.records;
        std::vector<int32_t> gone = some(3, 4, 30);
        s.Remove(gone);
        m.Remove(gone);
        EXPECT_EQ(s.Records(), m.records);
        ExpectSame(s, m, "packed");
        s.Truncate(s.Size() + 1);
        ExpectSame(s, m, "truncated to more than it holds");
        s.Clear();
        ExpectSame(s, Model{}, "cleared");
    }
}

} // namespace
} // namespace qxdb
