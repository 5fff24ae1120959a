// The record lock table against a map that does the same: random takes,
// puts, erasures and erasures by owner, with record numbers close together
// (long runs of occupied slots, where an erasure shifts slots back) and far
// apart, over growth from empty to thousands of locks and back down.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "qxserver/db/db_locks.h"

namespace qxdb {
namespace {

using Key = std::pair<int, int32_t>;

void ExpectSame(const LockTable &t, const std::map<Key, RecordLock> &model)
{
    ASSERT_EQ(t.Size(), model.size());
    for (const auto &[key, lock] : model) {
        const RecordLock *l = t.Find(key.first, key.second);
        ASSERT_NE(l, nullptr) << key.first << "/" << key.second;
        ASSERT_EQ(l->owner, lock.owner);
        ASSERT_EQ(l->txn, lock.txn);
    }
}

TEST(LockTable, BehavesAsAMapThroughGrowthErasureAndShrinking)
{
    char owners[3] = {};
    auto owner = [&](int i) { return reinterpret_cast<Connection *>(&owners[i]); };
    std::mt19937 rng(5);
    LockTable t;
    std::map<Key, RecordLock> model;
    EXPECT_EQ(t.Find(1, 0), nullptr);
    EXPECT_FALSE(t.Erase(1, 0));
    for (int phase = 0; phase < 6; ++phase) {
        SCOPED_TRACE(phase);
        // Growing phases add more than they take away; the others the reverse.
        const bool growing = phase % 2 == 0;
        const int32_t span = phase < 2 ? 64 : 1 << 20; // dense, then sparse records
        for (int step = 0; step < 6000; ++step) {
            const Key key{1 + int(rng() % 3), int32_t(rng() % uint32_t(span))};
            const RecordLock lock{owner(int(rng() % 3)), rng() % 2 == 0};
            const unsigned op = rng() % 10;
            if (op < (growing ? 4u : 2u)) {
                const bool taken = t.Take(key.first, key.second, lock);
                EXPECT_EQ(taken, model.emplace(key, lock).second);
            } else if (op < (growing ? 7u : 4u)) {
                t.Put(key.first, key.second, lock);
                model[key] = lock;
            } else if (op < 9) {
                EXPECT_EQ(t.Erase(key.first, key.second), model.erase(key) == 1);
            } else {
                const RecordLock *l = t.Find(key.first, key.second);
                auto it = model.find(key);
                ASSERT_EQ(l != nullptr, it != model.end());
            }
            if (step % 1000 == 999)
                ExpectSame(t, model);
        }
        // A connection's transaction ends: its transaction locks go.
        Connection *ending = owner(phase % 3);
        t.EraseIf([&](const RecordLock &l) { return l.owner == ending && l.txn; });
        for (auto it = model.begin(); it != model.end();)
            it = it->second.owner == ending && it->second.txn ? model.erase(it) : std::next(it);
        ExpectSame(t, model);
    }
    // Every connection ends: nothing is left, and the table works on.
    for (int i = 0; i < 3; ++i)
        t.EraseIf([&](const RecordLock &l) { return l.owner == owner(i); });
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_TRUE(t.Take(2, 7, RecordLock{owner(0), false}));
    EXPECT_FALSE(t.Take(2, 7, RecordLock{owner(1), true}));
    EXPECT_EQ(t.Find(2, 7)->owner, owner(0));
    EXPECT_EQ(t.Find(7, 2), nullptr);
}

} // namespace
} // namespace qxdb
