// Compact temporary tables: settling the stream of puts into the fixed
// layout once reading or sorting begins (see rctmp.h, rcTmpSetCompact).
#include "driver/engine/temp/rctmpsettle.h"

#include "driver/core/rcsqltype.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rctmpdef.h"
#include "driver/engine/temp/rctmpdense.h"

#include <cstring>

namespace {

uint32_t fixedSlot(uint32_t valueSize) { return RC_TMP_INDICATOR + ((valueSize + 3u) & ~3u); }

int16_t noMemory(TempTable *t)
{
    return static_cast<int16_t>(rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
}

// The settled value size of a column: text and binary as wide as their
// longest value put.
uint32_t settledSize(const TempTableColumn &c)
{
    if (!rcTmpIsVariable(c.storageType))
        return c.valueSize;
    uint32_t need = rcSqlIsCharacter(c.storageType) ? c.longest + 1 : c.longest;
    if (need == 0)
        need = 1;
    return need < c.valueSize ? need : c.valueSize;
}

} // namespace

int16_t rcTmpSettle(TempTable *t)
{
    if (!t->compact || t->settled)
        return 0;
    if (t->failed)
        return -1;
    uint16_t n = t->columnCount;
    uint32_t rowLength = 0;
    for (uint16_t k = 0; k < n; ++k)
        rowLength += fixedSlot(settledSize(t->columns[k]));
    uint64_t total = uint64_t(t->rowCount) * rowLength;
    // Rows that went to the file, or that would not fit the memory limit
    // in the settled layout, stay dense records in the file (written from
    // the stream as it is); only the layout the rows are read in settles.
    bool inFile = t->spillName != nullptr || total > t->owner.limits.memoryLimit;
    if (inFile) {
        if (rcTmpSpill(t) != 0)
            return -1;
        t->pending = 0;
    }
    // The settled layout: text and binary slots as wide as their longest value.
    const uint32_t streamLength = t->used;
    rowLength = 0;
    for (uint16_t k = 0; k < n; ++k) {
        TempTableColumn &c = t->columns[k];
        c.valueSize = settledSize(c);
        c.rowOffset = rowLength;
        rowLength += fixedSlot(c.valueSize);
    }
    t->settled = true;
    t->rowLength = int32_t(rowLength);
    rcMemFree(t->keys);
    t->keys = nullptr;
    if (inFile)
        return 0;

    // The settled rows in a new row buffer.
    uint32_t outSize = total > t->capacity ? uint32_t(total) : t->capacity;
    auto *out = static_cast<unsigned char *>(rcMemAlloc(outSize));
    if (out == nullptr) {
        noMemory(t);
        rcTmpDiscardFile(t);
        return -1;
    }
    const unsigned char *in = t->rows;
    uint64_t from = 0;
    unsigned char *row = out;
    for (int64_t r = 0; r < t->rowCount; ++r, row += rowLength) {
        std::memset(row, 0, rowLength);
        for (uint16_t k = 0; k < n; ++k) {
            const TempTableColumn &c = t->columns[k];
            const unsigned char *src = in + from;
            uint32_t slot = fixedSlot(c.valueSize);
            uint32_t stored = slot;
            if (rcTmpIsVariable(c.storageType))
                stored = rcTmpCompactSlot(c.storageType, uint32_t(src[1] | (src[2] << 8)));
            if (from + stored > streamLength) {
                rcMemFree(out);
                rcErrPost(t->owner.errors, RC_ENG_ERROR_READING_TEMPORARY_SORT_FILE, nullptr, 0,
                          nullptr);
                rcTmpDiscardFile(t);
                return -1;
            }
            std::memcpy(row + c.rowOffset, src, stored < slot ? stored : slot);
            from += stored;
        }
    }
    rcMemFree(t->rows);
    t->rows = out;
    t->capacity = outSize;
    t->used = uint32_t(total);
    t->streamLength = total;
    t->windowStart = 0;
    t->windowEnd = total;
    t->pending = t->rowCount > 0 ? 1 : 0;
    return 0;
}

void rcTmpUnsettle(TempTable *t)
{
    uint32_t rowLength = 0;
    for (uint16_t k = 0; k < t->columnCount; ++k) {
        TempTableColumn &c = t->columns[k];
        c.valueSize = rcTmpValueSize(c.storageType, c.length);
        c.longest = 0;
        c.rowOffset = rowLength;
        rowLength += fixedSlot(c.valueSize);
    }
    t->rowLength = int32_t(rowLength);
    t->settled = false;
    rcMemFree(t->keys);
    t->keys = nullptr;
}
