// A table of the emulator's database: its definition and its committed
// records in flat storage.
//
// Interface: fill `def` first; then Put, Erase and Find records by record
// number in any order (RebuildIndexes after loading records, which makes the
// index of every unique or indexed field). ForEach visits the records in
// record-number order. A row is `def.fields.size()` values side by side; a
// pointer to a row stays valid until the next Put or Erase.
//
// Storage: the table's rows (db_rows.h).
//
// Indexes (db_index.h) hold the committed records of a field in key order;
// Put and Erase keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qxserver/db/db_index.h"
#include "qxserver/db/db_rows.h"
#include "qxserver/db/db_value.h"

namespace qxdb {

struct Table : TableRows {
    Table() = default;
    Table(Table &&) = default;
    Table &operator=(Table &&) = default;

    TableDef def;
    int32_t nextRecord = 0; // number the next new record gets; never reused
    int32_t sequence = 0;   // last number handed out by AutoSequenceNumber

    // The index of field `field` (0-based); nullptr when it has none.
    const FieldIndex *IndexOf(size_t field) const
    {
        for (const FieldIndex &x : indexes_)
            if (x.Field() == field)
                return &x;
        return nullptr;
    }
    // Calls fn(record) for every record whose field `field` equals `v`, by
    // record number. False (and no call) when the field has no index.
    template <typename Fn>
    bool ForEachEqual(size_t field, const Value &v, Fn fn) const
    {
        const FieldIndex *x = IndexOf(field);
        if (x == nullptr)
            return false;
        FieldIndex::Cursor c = x->LowerBound(*this, v);
        if (!x->At(c) || QxdbCompareValues(Find(x->Record(c))[field], v) != 0)
            return true;
        do {
            fn(x->Record(c));
            x->Next(c);
        } while (x->At(c) && x->Tied(c));
        return true;
    }

    // Stores `values` (one per field) as the record's row, replacing the row
    // it had.
    void Put(int32_t record, std::vector<Value> values);
    // Put of every (record, row) pair, each record at most once, a row
    // being one value a field (at least one), moved from; the keys that
    // enter an index enter in one merge (FieldIndex::InsertMany) and those
    // that leave it in one pass, so that thousands of rows at once (a
    // commit) cost a walk of each index rather than a search a row.
    void PutMany(const std::vector<std::pair<int32_t, Value *>> &rows);
    void Erase(int32_t record);
    // Erases the records (those not stored are left out); many at once
    // leave the indexes in one pass each.
    void EraseMany(const std::vector<int32_t> &records);
    void RebuildIndexes();

private:
    std::vector<FieldIndex> indexes_; // of the unique and indexed fields

    int32_t &SlotRef(int32_t record); // allocates the record's page
    // The row of `record`, a slot given to it when it has none.
    Value *RowFor(int32_t record);
    void EraseRow(int32_t record);    // the row only, its indexes left as they are
};

} // namespace qxdb
