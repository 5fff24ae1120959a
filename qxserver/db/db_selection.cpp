// Selections with removal in logarithmic time (see db_selection.h).
#include "qxserver/db/db_selection.h"

#include <algorithm>
#include <bit>

namespace qxdb {
namespace {

// Removals of at least one record in this many selected take the selection
// out in one pass (a merge or a search in `gone` per entry) rather than entry
// by entry.
constexpr size_t kOnePassShare = 16;
// A selection of record numbers below this many times its size (plus some)
// maps them with an array, else with a hash.
constexpr size_t kDenseShare = 4;
constexpr size_t kDenseSlack = 4096;

} // namespace

int64_t Selection::PositionOf(int32_t record) const
{
    int64_t e = EntryOf(record);
    if (twice_) {
        int64_t position = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!dead_.empty() && dead_[i])
                continue;
            if (entries_[i] == record)
                return position;
            ++position;
        }
        return -1;
    }
    if (e < 0 || (!dead_.empty() && dead_[static_cast<size_t>(e)]))
        return -1;
    return static_cast<int64_t>(tree_.empty() ? static_cast<size_t>(e)
                                              : LiveBefore(static_cast<size_t>(e)));
}

const int32_t *Selection::Span(size_t first, size_t end, std::vector<int32_t> &scratch) const
{
    if (tree_.empty() || first >= end)
        return entries_.data() + std::min(first, entries_.size());
    scratch.clear();
    scratch.reserve(end - first);
    for (size_t i = EntryAt(first); scratch.size() < end - first; ++i)
        if (!dead_[i])
            scratch.push_back(entries_[i]);
    return scratch.data();
}

const std::vector<int32_t> &Selection::Records()
{
    if (!tree_.empty())
        Pack();
    return entries_;
}

void Selection::Assign(std::vector<int32_t> records)
{
    entries_ = std::move(records);
    dead_.clear();
    tree_.clear();
    live_ = entries_.size();
    increasing_ = std::adjacent_find(entries_.begin(), entries_.end(),
                                     [](int32_t a, int32_t b) { return a >= b; }) == entries_.end();
    mapped_ = false;
    twice_ = false;
    dense_.clear();
    hashed_.clear();
}

void Selection::Truncate(size_t count)
{
    if (count >= live_)
        return;
    Pack();
    entries_.resize(count);
    live_ = count;
    mapped_ = false; // entries of the map may lie past the end now
}

void Selection::Remove(const std::vector<int32_t> &gone)
{
    if (live_ == 0 || gone.empty())
        return;
    if (!increasing_)
        Map();
    if (gone.size() * kOnePassShare < live_ && !twice_) {
        for (int32_t r : gone) {
            int64_t e = EntryOf(r);
            if (e >= 0 && (dead_.empty() || !dead_[static_cast<size_t>(e)]))
                Kill(static_cast<size_t>(e));
        }
        return;
    }
    // One pass packing the entries kept where they lie.
    auto g = gone.begin();
    size_t out = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!dead_.empty() && dead_[i])
            continue;
        int32_t r = entries_[i];
        bool drop;
        if (increasing_) { // both in order: a merge
            while (g != gone.end() && *g < r)
                ++g;
            drop = g != gone.end() && *g == r;
        } else {
            drop = std::binary_search(gone.begin(), gone.end(), r);
        }
        if (!drop)
            entries_[out++] = r;
    }
    entries_.resize(out);
    live_ = out;
    dead_.clear();
    tree_.clear();
    mapped_ = false; // entries moved (a record once twice may be once now)
}

size_t Selection::EntryAt(size_t position) const
{
    // The smallest 1-based index whose prefix of live entries passes
    // `position`: the 0-based entry just below it.
    size_t n = entries_.size();
    size_t at = 0;
    auto rest = static_cast<int32_t>(position) + 1;
    for (size_t step = std::bit_floor(n); step != 0; step >>= 1)
        if (at + step <= n && tree_[at + step] < rest) {
            at += step;
            rest -= tree_[at];
        }
    return at;
}

size_t Selection::LiveBefore(size_t entry) const
{
    int64_t sum = 0;
    for (size_t i = entry; i > 0; i &= i - 1)
        sum += tree_[i];
    return static_cast<size_t>(sum);
}

int64_t Selection::EntryOf(int32_t record) const
{
    if (increasing_) {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), record);
        return it != entries_.end() && *it == record ? it - entries_.begin() : -1;
    }
    Map();
    if (twice_)
        return -1;
    if (!dense_.empty() || hashed_.empty()) {
        if (record < 0 || static_cast<size_t>(record) >= dense_.size())
            return -1;
        return dense_[static_cast<size_t>(record)];
    }
    auto it = hashed_.find(record);
    return it == hashed_.end() ? -1 : it->second;
}

void Selection::Map() const
{
    if (mapped_)
        return;
    mapped_ = true;
    twice_ = false;
    dense_.clear();
    hashed_.clear();
    int32_t top = -1;
    for (int32_t r : entries_) {
        if (r < 0) { // no record has such a number: looked for entry by entry
            twice_ = true;
            return;
        }
        top = std::max(top, r);
    }
    if (static_cast<size_t>(top) < kDenseShare * entries_.size() + kDenseSlack) {
        dense_.assign(static_cast<size_t>(top) + 1, -1);
        for (size_t i = 0; i < entries_.size(); ++i) {
            int32_t &at = dense_[static_cast<size_t>(entries_[i])];
            twice_ = twice_ || at >= 0;
            at = static_cast<int32_t>(i);
        }
        return;
    }
    hashed_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        twice_ = !hashed_.emplace(entries_[i], static_cast<int32_t>(i)).second || twice_;
}

void Selection::Kill(size_t entry)
{
    size_t n = entries_.size();
    if (tree_.empty()) { // the first removal: every entry live
        dead_.assign(n, 0);
        tree_.assign(n + 1, 1);
        tree_[0] = 0;
        for (size_t i = 1; i <= n; ++i)
            if (size_t up = i + (i & (~i + 1)); up <= n)
                tree_[up] += tree_[i];
    }
    dead_[entry] = 1;
    --live_;
    for (size_t i = entry + 1; i <= n; i += i & (~i + 1))
        --tree_[i];
    if (n - live_ > live_)
        Pack();
}

void Selection::Pack()
{
    if (tree_.empty())
        return;
    size_t out = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (!dead_[i])
            entries_[out++] = entries_[i];
    entries_.resize(out);
    dead_.clear();
    tree_.clear();
    mapped_ = false;
}

} // namespace qxdb
