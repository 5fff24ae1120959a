// A selection of the emulator's database: record numbers of one table in an
// order of their own, at positions 0 .. Size() - 1, as a connection's current
// selection or a named selection holds them (db_database.h).
//
// A deleted record leaves every selection of its table, and the positions
// after it move down by one (qxserver/README.md). A client deleting the rows
// of a large selection one by one does that once a row, in every selection
// of every connection: it must not cost a walk of the selection. So a record
// taken out is only marked gone where it stands (its entry stays), and a
// tree of the live entries' counts (a Fenwick tree, made at the first
// removal) gives a position's entry and an entry's position in logarithmic
// time. The entries are packed again (the marked ones dropped) once more of
// them are gone than live, and before anything walks or replaces the whole
// selection (Records()), so that each packing is paid by the removals before
// it.
//
// A record's entry is found by a binary search while the entries are in
// increasing record-number order (a selection of all records or of a search),
// and otherwise from a map of record numbers to entries made at the first
// look (a sorted selection). A selection that holds a record twice (made from
// an array) is searched entry by entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qxdb {

class Selection {
public:
    size_t Size() const { return live_; }
    bool Empty() const { return live_ == 0; }
    // The record at `position` (below Size()).
    int32_t At(size_t position) const
    {
        return entries_[tree_.empty() ? position : EntryAt(position)];
    }
    // The first record, -1 when empty.
    int32_t Front() const { return live_ == 0 ? -1 : At(0); }
    // The first position of `record`, -1 when it is not selected.
    int64_t PositionOf(int32_t record) const;

    // The records of positions first .. end - 1 (end at most Size()), side
    // by side: in place when no entry is gone, else copied into `scratch`.
    const int32_t *Span(size_t first, size_t end, std::vector<int32_t> &scratch) const;
    // Every record in order (the entries packed first).
    const std::vector<int32_t> &Records();

    void Assign(std::vector<int32_t> records);
    void Clear() { Assign({}); }
    // Keeps the first `count` positions.
    void Truncate(size_t count);
    // Takes every record of `gone` (sorted) out; the positions after each
    // move down.
    void Remove(const std::vector<int32_t> &gone);

private:
    std::vector<int32_t> entries_;
    std::vector<uint8_t> dead_; // by entry, 1: taken out (empty while none is)
    std::vector<int32_t> tree_; // Fenwick tree of live entries, 1-based (empty while none gone)
    size_t live_ = 0;
    bool increasing_ = true; // entries in strictly increasing record-number order
    // Record number -> entry, for a selection in another order: dense by
    // record number when the numbers are few enough, else hashed.
    mutable bool mapped_ = false;
    mutable bool twice_ = false; // some record is selected twice: walk instead
    mutable std::vector<int32_t> dense_;
    mutable std::unordered_map<int32_t, int32_t> hashed_;

    size_t EntryAt(size_t position) const; // with entries gone
    size_t LiveBefore(size_t entry) const; // with entries gone
    // The entry of `record`, -1 when there is none (twice_ false).
    int64_t EntryOf(int32_t record) const;
    void Map() const;
    void Kill(size_t entry);
    void Pack();
};

} // namespace qxdb
