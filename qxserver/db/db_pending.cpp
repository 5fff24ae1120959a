// A transaction's uncommitted changes (see db_pending.h).
#include "qxserver/db/db_pending.h"

#include <algorithm>
#include <numeric>

namespace qxdb {

// Growth is checked before probing, so that after this entry is added the entries fill at most
// half the slots. The first Add finds no slots and gets 64; with 64 slots and 32 entries, the 33rd
// Add gives 66 > 64 and grows the table to 128.
PendingRows::Entry &PendingRows::Add(int table, int32_t record)
{
    if ((entries_.size() + 1) * 2 > slots_.size())
        Grow();
    const uint64_t key = Key(table, record);
    if (!entries_.empty()) {
        const Entry &last = entries_.back();
        // Once a key comes no later than the one added before it, ascending_ stays false until
        // Clear, and InOrder has to sort.
        ascending_ = ascending_ && Key(last.table, last.record) < key;
    }
    // Probing stops at the first free slot without comparing keys, which relies on the
    // precondition that the record has no entry yet.
    size_t i = Hash(key) & (slots_.size() - 1);
    while (slots_[i] != kNone)
        i = (i + 1) & (slots_.size() - 1);
    // The slot holds the index the entry gets from emplace_back just below. It is an index, not a
    // pointer, so it survives the entries vector reallocating.
    slots_[i] = static_cast<uint32_t>(entries_.size());
    Entry &e = entries_.emplace_back();
    e.table = table;
    e.record = record;
    sorted_ = false;
    return e;
}

void PendingRows::Grow()
{
    // The table is always a power of two, at least 64, so masking the hash works. Every entry is
    // probed again from its hash because the mask has changed.
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), kNone);
    for (uint32_t n = 0; n < entries_.size(); ++n) {
        size_t i = Hash(Key(entries_[n].table, entries_[n].record)) & (slots_.size() - 1);
        while (slots_[i] != kNone)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = n;
    }
}

Value *PendingRows::RowOf(Entry &e, size_t width)
{
    if (e.row != nullptr)
        return e.row;
    // Without the floor of 1, a zero-width row would share its address with the next row given
    // out.
    width = std::max<size_t>(width, 1);
    // The next page with room: one kept from an earlier transaction, or a
    // new one.
    while (page_ < pages_.size() && used_ + width > pages_[page_].size) {
        ++page_;
        used_ = 0;
    }
    if (page_ == pages_.size()) {
        Page p;
        // A row wider than a page gets a page of exactly its width. Values live behind unique_ptr,
        // so moving the Page into the vector leaves row pointers valid.
        p.size = std::max(kPageValues, width);
        p.values = std::make_unique<Value[]>(p.size);
        pages_.push_back(std::move(p));
        used_ = 0;
    }
    e.row = &pages_[page_].values[used_];
    used_ += width;
    return e.row;
}

const std::vector<uint32_t> &PendingRows::InOrder() const
{
    if (sorted_)
        return order_;
    order_.resize(entries_.size());
    std::iota(order_.begin(), order_.end(), 0u);
    // When every Add was ascending, entry order is already key order and the identity list is the
    // answer.
    if (!ascending_)
        std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
            return Key(entries_[a].table, entries_[a].record) <
                   Key(entries_[b].table, entries_[b].record);
        });
    sorted_ = true;
    return order_;
}

void PendingRows::Clear()
{
    entries_.clear();
    // A table sized for a large transaction is not walked at the next Add
    // of every small one: it goes, and grows again when needed.
    if (slots_.size() > 4096)
        std::vector<uint32_t>().swap(slots_);
    else
        std::fill(slots_.begin(), slots_.end(), kNone);
    // The kept pages are the longest prefix whose sizes sum to at most kKeptValues (16384). With
    // pages of 4096, 8192, 4096 and 4096 values, the first three are kept and the last is freed.
    size_t kept = 0, n = 0;
    while (n < pages_.size() && kept + pages_[n].size <= kKeptValues)
        kept += pages_[n++].size;
    pages_.resize(n);
    page_ = 0;
    used_ = 0;
    order_.clear();
    // An empty order_ is the right answer for no entries, so the cache starts valid.
    sorted_ = true;
    ascending_ = true;
}

} // namespace qxdb
