// Flat record storage of a table, with its field indexes (see db_table.h).
#include "qxserver/db/db_table.h"

#include <algorithm>

namespace qxdb {

int32_t &Table::SlotRef(int32_t record)
{
    size_t page = static_cast<size_t>(record) >> kPageBits;
    if (page >= pages_.size())
        pages_.resize(page + 1);
    if (!pages_[page]) {
        pages_[page] = std::make_unique<int32_t[]>(kPageSize);
        std::fill_n(pages_[page].get(), kPageSize, -1);
    }
    return pages_[page][static_cast<size_t>(record) & kPageMask];
}

void Table::Put(int32_t record, std::vector<Value> values)
{
    if (stride_ == 0)
        stride_ = std::max<size_t>(def.fields.size(), 1);
    values.resize(stride_);
    int32_t &slot = SlotRef(record);
    // A changed record keeps its place in the index of a field whose value
    // compares equal to the one it had (same value class, same record
    // number, same ties): only the other indexes take it out and back.
    uint64_t moved = ~uint64_t(0); // bit k: index k takes the record anew
    if (slot >= 0) {
        const Value *old = &cells_[static_cast<size_t>(slot) * stride_];
        for (size_t k = 0; k < indexes_.size(); ++k) {
            size_t f = indexes_[k].Field();
            if (k < 64 && QxdbCompareValues(old[f], values[f]) == 0)
                moved &= ~(uint64_t(1) << k);
            else
                indexes_[k].Erase(*this, record);
        }
    } else if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
        ++count_;
    } else {
        slot = static_cast<int32_t>(cells_.size() / stride_);
        cells_.resize(cells_.size() + stride_);
        ++count_;
    }
    Value *row = &cells_[static_cast<size_t>(slot) * stride_];
    std::move(values.begin(), values.end(), row);
    for (size_t k = 0; k < indexes_.size(); ++k)
        if (k >= 64 || (moved >> k & 1) != 0)
            indexes_[k].Insert(*this, record);
}

void Table::Erase(int32_t record)
{
    if (Find(record) == nullptr)
        return;
    for (FieldIndex &x : indexes_)
        x.Erase(*this, record);
    EraseRow(record);
}

void Table::EraseMany(const std::vector<int32_t> &records)
{
    // One pass over an index costs about what a few dozen single erases do.
    constexpr size_t kBatch = 64;
    if (records.size() < kBatch || indexes_.empty()) {
        for (int32_t r : records)
            Erase(r);
        return;
    }
    std::vector<bool> gone;
    std::vector<int32_t> stored;
    stored.reserve(records.size());
    for (int32_t r : records) {
        if (Find(r) == nullptr)
            continue;
        if (gone.size() <= static_cast<size_t>(r))
            gone.resize(static_cast<size_t>(r) + 1, false);
        if (gone[static_cast<size_t>(r)])
            continue;
        gone[static_cast<size_t>(r)] = true;
        stored.push_back(r);
    }
    for (FieldIndex &x : indexes_)
        x.EraseMany(gone);
    for (int32_t r : stored)
        EraseRow(r);
}

void Table::EraseRow(int32_t record)
{
    int32_t &slot = SlotRef(record);
    Value *row = &cells_[static_cast<size_t>(slot) * stride_];
    std::fill_n(row, stride_, Value()); // gives the values' bytes back now
    free_.push_back(slot);
    slot = -1;
    --count_;
}

void Table::RebuildIndexes()
{
    indexes_.clear();
    for (size_t k = 0; k < def.fields.size(); ++k)
        if (def.fields[k].unique || def.fields[k].indexed) {
            indexes_.emplace_back(k);
            indexes_.back().Build(*this);
        }
}

} // namespace qxdb
