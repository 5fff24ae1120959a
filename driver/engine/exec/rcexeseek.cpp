// MIN and MAX by index seeks (see rcExeMinMaxByIndex in rcexeiter.h), and
// COUNT(*) beside them by the table's count of records.
//
// Each set function of the chain gives its index to the data module and
// seeks once: MAX the last entry, MIN the first, and the argument is read
// from the row the cursor stands on. The server keeps NULL dates as the
// empty date, which sorts first in the index (numbers have no NULL there),
// so MIN reads on over the NULL keys the first entries hold, in the
// windows the data module reads (each larger than the one before, no
// request per row). That costs less than the search for the keys above the
// empty date that MIN once sent, which walks every key the server holds
// above it and sorts them (a column of 200,000 dates, none NULL: 2 ms
// against 25 ms), and about as much as that search on a column nearly all
// NULL (all NULL: 12 ms against 5.5 ms). For MAX a NULL key means every key
// is NULL.
#include "driver/engine/exec/rcexeiter.h"

#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// 0 a value folded in, 100 none (no row or only NULL keys), -1 error.
int16_t Seek(rcPlnStmt *stmt, PlanNode *node)
{
    TamSession *s = stmt->session;
    TamTableHandle *h = node->table->handle;
    rcPlnAccumulator *a = node->acc;
    a->noValue = true;
    a->count = 0;
    int32_t rc = TamSetTableIndex(s, h, node->index->name);
    if (rc != 0)
        return rcPlnPostDrm(stmt, rc);
    const bool min = node->function == PLN_FN_MIN;
    rc = TamSeek(s, h, min ? kDrmSeekFirst : kDrmSeekLast);
    for (;;) {
        if (rc == kDrmErrNoCurrentRecord || rc == kDrmErrKeyNotFound)
            return PLN_END;
        if (rc != 0 && rc != kDrmSeekWarning && rc != kDrmSeekNullKey)
            return rcPlnPostDrm(stmt, rc);
        rcExpValue v;
        if (rcExpEvalValue(&stmt->env, node->argSlot, &v) < 0)
            return PLN_ERROR;
        if (!v.isNull) {
            a->value = v; // numbers, dates and times: no text to keep
            a->noValue = false;
            return 0;
        }
        if (!min)
            return PLN_END;
        rc = TamMove(s, h, kDrmMoveNext);
    }
}

// COUNT(*) of the whole table: its count of records.
int16_t CountRows(rcPlnStmt *stmt, PlanNode *node)
{
    int32_t rows = 0;
    int32_t rc = TamAggregate(stmt->session, node->table->handle, nullptr, 0, &rows);
    if (rc != 0)
        return rcPlnPostDrm(stmt, rc);
    rcPlnAccumulator *a = node->acc;
    a->count = static_cast<uint32_t>(rows < 0 ? 0 : rows);
    a->noValue = false;
    return 0;
}

} // namespace

bool rcExeIsMinMaxByIndex(const PlanNode *aggregate)
{
    const PlanNode *n = aggregate->first;
    return n != nullptr && n->kind == PLN_SETFUNC && n->table != nullptr;
}

int16_t rcExeMinMaxByIndex(rcPlnStmt *stmt, PlanNode *aggregate)
{
    for (PlanNode *n = aggregate->first; n != nullptr && n->kind == PLN_SETFUNC; n = n->first) {
        if (n->table == nullptr ||
            (n->index == nullptr && (n->function != PLN_FN_COUNT || n->argument != nullptr)))
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
        if ((n->index == nullptr ? CountRows(stmt, n) : Seek(stmt, n)) < 0)
            return PLN_ERROR;
    }
    return 0;
}
