// Top-n tables: only the first n rows in key order are kept (rcTmpSetLimit).
//
// The rows stay in the fixed layout in the row buffer, which holds at most
// 2n of them. When it holds 2n, the in-memory sort orders them (by key, then
// by place in the buffer) and the first n stay; the n-th becomes the bound.
// Rows kept after a cut lie in the buffer in key order before every row put
// since, so the sort's tie on the place keeps equal keys in the order put,
// as the sort of all rows would. A row put after a cut that does not come
// before the bound (equal keys included: it was put later) is dropped at
// once, so that an input in no particular order costs about one comparison
// per row once the first cut is made.
#include "driver/engine/temp/rctmplimit.h"

#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rcswp.h"
#include "driver/engine/temp/rctmpkey.h"

#include <cstring>

namespace {

// Forgets the rows after the first n (n not above the row count).
void KeepFirst(TempTable *t, int64_t n)
{
    uint64_t bytes = uint64_t(n) * uint32_t(t->rowLength);
    t->rowCount = n;
    t->used = uint32_t(bytes);
    t->streamLength = bytes;
    t->windowEnd = bytes;
}

} // namespace

int16_t rcTmpSetLimit(TempTable *t, int64_t n)
{
    if (n <= 0 || t->rowCount > 0 || t->nextColumn != 0 || t->reading || t->compact || t->inPlace ||
        t->keyCount == 0) {
        rcErrPost(t->owner.errors, RC_MSG_GENERAL_ERROR, nullptr, 0,
                  "A row limit is set before the first row of a sorted table.");
        return -1;
    }
    if ((t->owner.engineOptions & RC_TMP_OPT_NOOPTSORT) != 0)
        return 100; // every table goes through the external sort
    // Room for 2n rows and the widest slot beyond them, which the buffer
    // keeps free before it grows (rcTmpGrow): such a table never spills.
    // The buffer only ever holds rows that may still be among the first n,
    // so it may take the memory the engine grants its groups and hash
    // tables when that is more than a sort's buffer: a top-n whose 2n rows
    // fit there is kept in memory rather than every input row sorted
    // through files.
    uint64_t need =
        2 * uint64_t(n) * uint32_t(t->rowLength) + RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8;
    const rcTmpLimits &limits = t->owner.limits;
    uint64_t budget =
        limits.hashMemoryLimit > limits.memoryLimit ? limits.hashMemoryLimit : limits.memoryLimit;
    if (n > INT32_MAX / 2 || need > budget)
        return 100;
    if (need > limits.memoryLimit)
        t->owner.limits.memoryLimit = uint32_t(need); // this table's copy only
    t->limit = n;
    return 0;
}

int16_t rcTmpLimitRow(TempTable *t, int16_t rc)
{
    // (A table that spilled all the same keeps every row: the reader stops
    // after n of them.)
    if (t->spillName != nullptr)
        return rc;
    if (rcTmpBuildKeys(t) != 0)
        return -1;
    const uint32_t len = uint32_t(t->rowLength);
    const unsigned char *row = t->rows + uint64_t(t->rowCount - 1) * len;
    if (t->bound != nullptr && rcTmpCompareRowBytes(t, row, t->bound) >= 0) {
        KeepFirst(t, t->rowCount - 1);
        ++t->dropped;
        return rc;
    }
    if (t->rowCount < 2 * t->limit)
        return rc;
    if (t->bound == nullptr) {
        t->bound = static_cast<unsigned char *>(rcMemAlloc(len));
        if (t->bound == nullptr)
            return static_cast<int16_t>(
                rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    if (rcSwpInternalSort(t) != 0)
        return -1;
    KeepFirst(t, t->limit);
    std::memcpy(t->bound, t->rows + uint64_t(t->limit - 1) * len, len);
    return rc;
}

void rcTmpLimitCut(TempTable *t)
{
    if (t->limit > 0 && t->rowCount > t->limit)
        KeepFirst(t, t->limit);
}
