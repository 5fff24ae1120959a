// Flat record storage of a table, with its field indexes (see db_table.h).
#include "qxserver/db/db_table.h"

#include <algorithm>
#include <iterator>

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

Value *Table::RowFor(int32_t record)
{
    int32_t &slot = SlotRef(record);
    if (slot < 0) {
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = static_cast<int32_t>(cells_.size() / stride_);
            cells_.resize(cells_.size() + stride_);
        }
        ++count_;
    }
    return &cells_[static_cast<size_t>(slot) * stride_];
}

void Table::Put(int32_t record, std::vector<Value> values)
{
    if (stride_ == 0)
        stride_ = std::max<size_t>(def.fields.size(), 1);
    values.resize(stride_);
    // A changed record keeps its place in the index of a field whose value
    // compares equal to the one it had (same value class, same record
    // number, same ties): only the other indexes take it out and back.
    uint64_t moved = ~uint64_t(0); // bit k: index k takes the record anew
    if (const Value *old = Find(record)) {
        for (size_t k = 0; k < indexes_.size(); ++k) {
            size_t f = indexes_[k].Field();
            if (k < 64 && QxdbCompareValues(old[f], values[f]) == 0)
                moved &= ~(uint64_t(1) << k);
            else
                indexes_[k].Erase(*this, record);
        }
    }
    std::move(values.begin(), values.end(), RowFor(record));
    for (size_t k = 0; k < indexes_.size(); ++k)
        if (k >= 64 || (moved >> k & 1) != 0)
            indexes_[k].Insert(*this, record);
}

void Table::PutMany(const std::vector<std::pair<int32_t, Value *>> &rows)
{
    if (stride_ == 0)
        stride_ = std::max<size_t>(def.fields.size(), 1);
    // Below this, a search an index and a row costs less than a walk.
    constexpr size_t kBatch = 64;
    if (rows.size() < kBatch || indexes_.empty()) {
        for (auto [record, values] : rows)
            Put(record, std::vector<Value>(std::make_move_iterator(values),
                                           std::make_move_iterator(values + stride_)));
        return;
    }
    // By index: the records that take an entry anew (new, or a changed
    // value), and of those the ones whose old entry leaves first, read from
    // the rows before they are replaced.
    std::vector<std::vector<int32_t>> enter(indexes_.size()), leave(indexes_.size());
    size_t added = 0;
    for (auto [record, values] : rows) {
        const Value *old = Find(record);
        added += old == nullptr ? 1 : 0;
        for (size_t k = 0; k < indexes_.size(); ++k) {
            size_t f = indexes_[k].Field();
            if (old != nullptr && QxdbCompareValues(old[f], values[f]) == 0)
                continue;
            if (old != nullptr)
                leave[k].push_back(record);
            enter[k].push_back(record);
        }
    }
    for (size_t k = 0; k < indexes_.size(); ++k) {
        if (leave[k].size() < kBatch) {
            for (int32_t r : leave[k])
                indexes_[k].Erase(*this, r);
            continue;
        }
        std::vector<bool> gone;
        for (int32_t r : leave[k]) {
            if (gone.size() <= static_cast<size_t>(r))
                gone.resize(static_cast<size_t>(r) + 1, false);
            gone[static_cast<size_t>(r)] = true;
        }
        indexes_[k].EraseMany(gone);
    }
    if (added > free_.size())
        cells_.reserve(cells_.size() + (added - free_.size()) * stride_);
    for (auto [record, values] : rows)
        std::move(values, values + stride_, RowFor(record));
    for (size_t k = 0; k < indexes_.size(); ++k)
        indexes_[k].InsertMany(*this, enter[k]);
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
