// The committed rows of a table of the emulator's database (db_table.h): what
// a table's indexes read (db_index.h), below both.
//
// Storage: every record's values live in one contiguous array of slots, one
// slot per record, of `Stride()` values each. A slot freed by Erase goes to a
// free list and the next Put reuses it, so the array does not grow with
// deletions. Record numbers (never given twice, see qxserver/README.md) map to
// slots through a directory of fixed-size pages allocated on first use, so a
// lookup is two array reads and a sparse numbering (a fixture's "#" far ahead)
// costs one page, not an array as long as the number. The table's Put and
// Erase change them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qxserver/db/db_value.h"

namespace qxdb {

// Orders two values of one field: -1, 0 or 1 (text by the collation of
// db_text.h, numbers by value, dates by year, month and day).
int QxdbCompareValues(const Value &a, const Value &b);

class TableRows {
public:
    // The committed row of `record`; nullptr when there is none.
    const Value *Find(int32_t record) const
    {
        int32_t slot = SlotOf(record);
        return slot < 0 ? nullptr : &cells_[static_cast<size_t>(slot) * stride_];
    }
    size_t Count() const { return count_; }

    // The slot of `record` (dense: below SlotCount()), -1 when there is none.
    int32_t SlotOf(int32_t record) const
    {
        size_t page = static_cast<size_t>(record) >> kPageBits;
        if (record < 0 || page >= pages_.size() || !pages_[page])
            return -1;
        return pages_[page][static_cast<size_t>(record) & kPageMask];
    }
    size_t SlotCount() const { return stride_ ? cells_.size() / stride_ : 0; }

    // Calls fn(record, row) for every committed record, by record number.
    template <typename Fn>
    void ForEach(Fn fn) const
    {
        for (size_t p = 0; p < pages_.size(); ++p) {
            if (!pages_[p])
                continue;
            const int32_t *slots = pages_[p].get();
            for (size_t i = 0; i < kPageSize; ++i)
                if (slots[i] >= 0)
                    fn(static_cast<int32_t>((p << kPageBits) | i),
                       &cells_[static_cast<size_t>(slots[i]) * stride_]);
        }
    }

protected:
    static constexpr size_t kPageBits = 12;
    static constexpr size_t kPageSize = size_t(1) << kPageBits;
    static constexpr size_t kPageMask = kPageSize - 1;

    std::vector<std::unique_ptr<int32_t[]>> pages_; // record number -> slot, -1 none
    std::vector<Value> cells_;                      // slot s holds cells_[s * stride_ ...]
    std::vector<int32_t> free_;                     // slots of erased records
    size_t stride_ = 0; // values per slot (at least 1), fixed by the first Put
    size_t count_ = 0;
};

} // namespace qxdb
