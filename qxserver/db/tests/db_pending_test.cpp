// A transaction's uncommitted rows: every entry found again by its table and
// record whatever the order they came in, listed in (table, record) order,
// rows that stay where they were given while the table of entries grows,
// and a second transaction after Clear that finds nothing of the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "qxserver/db/db_pending.h"

namespace qxdb {
namespace {

TEST(PendingRows, EntriesFoundListedInOrderAndRowsStayPut)
{
    PendingRows p;
    std::mt19937 rng(11);
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "added in order" : "added in any order");
        // Two tables whose record numbers overlap, and rows of two widths;
        // enough entries for the table to grow many times.
        std::vector<std::pair<int, int32_t>> keys;
        for (int32_t r = 0; r < 3000; ++r)
            keys.emplace_back(r % 2 == 0 ? 1 : 2, r / 2 * 7);
        std::sort(keys.begin(), keys.end());
        if (!ascending)
            std::shuffle(keys.begin(), keys.end(), rng);
        std::vector<const Value *> rows;
        for (const auto &[table, record] : keys) {
            ASSERT_EQ(p.Find(table, record), nullptr);
            PendingRows::Entry &e = p.Add(table, record);
            Value *row = p.RowOf(e, table == 1 ? 3 : 700);
            row[0] = Value::Long(record * 10 + table);
            ASSERT_EQ(p.RowOf(e, 3), row); // the same row at every call
            rows.push_back(row);
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            const PendingRows::Entry *e = p.Find(keys[i].first, keys[i].second);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->row, rows[i]);
            ASSERT_EQ(e->row[0].num, keys[i].second * 10 + keys[i].first);
        }
        EXPECT_EQ(p.Find(1, 7 * 3000), nullptr);
        EXPECT_EQ(p.Find(3, 0), nullptr);
        std::vector<std::pair<int, int32_t>> listed;
        for (uint32_t i : p.InOrder())
            listed.emplace_back(p[i].table, p[i].record);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(listed, keys);
        p.Clear();
        EXPECT_TRUE(p.Empty());
        EXPECT_EQ(p.Find(keys[5].first, keys[5].second), nullptr);
        EXPECT_TRUE(p.InOrder().empty());
    }
}

} // namespace
} // namespace qxdb
