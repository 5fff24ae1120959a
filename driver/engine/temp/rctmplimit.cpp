// Top-n tables: only the first n rows in key order are kept (rcTmpSetLimit,
// in rctmptable.cpp, marks a table so).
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
#include "driver/engine/temp/rctmpdef.h"
#include "driver/engine/temp/rctmpkey.h"

#include <cstring>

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
        rcTmpKeepFirst(t, t->rowCount - 1);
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
    rcTmpKeepFirst(t, t->limit);
    std::memcpy(t->bound, t->rows + uint64_t(t->limit - 1) * len, len);
    return rc;
}
