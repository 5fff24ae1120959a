// MIN and MAX by index seeks (see rcExeMinMaxByIndex in rcexe.h).
//
// Each set function of the chain gives its index to the data module and
// seeks once: MAX the last entry, MIN the first, and the argument is read
// from the row the cursor stands on. The server keeps NULL dates as the
// empty date, which sorts first in the index (numbers have no NULL there),
// so MIN steps over the NULL keys the first entries hold. The sorted
// selection costs the server little (its index gives the order); a search
// for the keys above the empty date costs it a walk of every key found. A
// column with more NULL keys than kNullStepsMost is read no further: MIN
// then seeks the first key above the empty date. For MAX a NULL key
// means every key is NULL.
#include "driver/engine/exec/rcexeiter.h"

#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// NULL keys MIN steps over before it seeks the first key above the empty
// date: the first window's rows and a few read on (each read on doubles),
// far fewer than a search walks on a large table.
constexpr int kNullStepsMost = 1500;

// Positions the cursor at the first key above the empty date.
int32_t SeekAboveEmptyDate(TamSession *s, TamTableHandle *h)
{
    DATE_STRUCT empty{};
    int32_t rc = TamMakeKey(s, h, &empty, sizeof empty, 1);
    return rc != 0 ? rc : TamSeek(s, h, kDrmSeekAbove);
}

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
    const bool date = node->index->keys.front().column->type.sqlType == SQL_DATE;
    rc = TamSeek(s, h, min ? kDrmSeekFirst : kDrmSeekLast);
    for (int steps = 0;; ++steps) {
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
        rc = date && steps == kNullStepsMost ? SeekAboveEmptyDate(s, h) : TamMove(s, h, kDrmMoveNext);
    }
}

} // namespace

bool rcExeIsMinMaxByIndex(const PlanNode *aggregate)
{
    const PlanNode *n = aggregate->first;
    return n != nullptr && n->kind == PLN_SETFUNC && n->index != nullptr;
}

int16_t rcExeMinMaxByIndex(rcPlnStmt *stmt, PlanNode *aggregate)
{
    for (PlanNode *n = aggregate->first; n != nullptr && n->kind == PLN_SETFUNC; n = n->first) {
        if (n->index == nullptr || n->table == nullptr)
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
        if (Seek(stmt, n) < 0)
            return PLN_ERROR;
    }
    return 0;
}
