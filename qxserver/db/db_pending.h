// The uncommitted changes of one connection's transaction (db_database.h):
// an entry for each record the transaction wrote or deleted, with the row it
// gave the record.
//
// Interface: Find a record's entry (nullptr when the transaction has not
// touched it); Add one for a record that has none; RowOf gives an entry its
// row of `width` values, the one it has when it has one, to be written in
// place by the caller. InOrder lists the entries by (table, record); Clear
// ends the transaction. An entry pointer stays valid until the next Add, a
// row pointer until Clear.
//
// Storage: the entries side by side in one array, found through a table of
// slots (open addressing, linear probing, at most half full) keyed by
// (table, record); the rows in pages of values that never move and are kept
// from one transaction to the next, their strings with their buffers, so
// that neither a write nor a commit allocates for a row once the pages are
// there. Entries are never removed: a record made and deleted in the same
// transaction keeps an entry marked both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qxserver/db/db_value.h"

namespace qxdb {

class PendingRows {
public:
    struct Entry {
        int32_t table = 0;
        int32_t record = 0;
        bool created = false; // made in the transaction
        bool deleted = false;
        Value *row = nullptr; // given by RowOf; read only when not deleted
    };

    Entry *Find(int table, int32_t record)
    {
        uint32_t e = Slot(table, record);
        return e == kNone ? nullptr : &entries_[e];
    }
    const Entry *Find(int table, int32_t record) const
    {
        uint32_t e = Slot(table, record);
        return e == kNone ? nullptr : &entries_[e];
    }
    // A new entry (neither made nor deleted, no row) for a record that has none.
    Entry &Add(int table, int32_t record);
    // The row of `e`: `width` values (at least one), the same place at every
    // call of a transaction.
    Value *RowOf(Entry &e, size_t width);

    size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const Entry &operator[](uint32_t i) const { return entries_[i]; }
    // The entries' places in (table, record) order.
    const std::vector<uint32_t> &InOrder() const;
    // Forgets every entry; the pages stay for the next transaction (their
    // values are overwritten before they are read again) up to a bound.
    void Clear();

    // Values a page holds (a wider row gets a page of its own).
    static constexpr size_t kPageValues = 4096;
    // Values kept over a Clear; pages past it are given back.
    static constexpr size_t kKeptValues = size_t(1) << 14;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    static uint64_t Key(int table, int32_t record)
    {
        return (uint64_t(uint32_t(table)) << 32) | uint32_t(record);
    }
    static size_t Hash(uint64_t key)
    {
        key *= 0x9E3779B97F4A7C15ull; // Fibonacci hashing: the high bits mix every key bit
        return static_cast<size_t>(key >> 32);
    }
    uint32_t Slot(int table, int32_t record) const
    {
        if (slots_.empty())
            return kNone;
        const uint64_t key = Key(table, record);
        for (size_t i = Hash(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            uint32_t e = slots_[i];
            if (e == kNone || Key(entries_[e].table, entries_[e].record) == key)
                return e;
        }
    }
    void Grow();

    struct Page {
        std::unique_ptr<Value[]> values;
        size_t size = 0;
    };

    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_; // entry places, kNone when free; a power of two long
    std::vector<Page> pages_;
    size_t page_ = 0; // page the next row goes to
    size_t used_ = 0; // values of it given out
    // InOrder's answer, good while `sorted_` is; `ascending_` while every
    // Add came after the one before it in (table, record) order.
    mutable std::vector<uint32_t> order_;
    mutable bool sorted_ = true;
    bool ascending_ = true;
};

} // namespace qxdb
