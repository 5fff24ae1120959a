// A result built whole before it is read: a plan whose root steps through
// a finished temporary table (see rcexeresult.h).
#include "driver/engine/exec/rcexeresult.h"

#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexegdo.h"
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/tree/rcstmt.h"

namespace {

// Node states: before the first row (and after a rewind), on a row, past
// the last row (or after a failed move).
enum : uint8_t { kBeforeFirst = 0, kEnded = 1, kOnRow = 2 };

// Each visible column of the table a result column: a column slot whose
// source is the table's current row. 0, or -1 after posting.
int16_t BindColumns(rcPlnStmt *p, TempTable *table, uint16_t visible)
{
    uint16_t n = visible < table->columnCount ? visible : table->columnCount;
    void *mem = rcMemPoolAlloc(p->pool, sizeof(rcEvlColumnRef) * (n > 0 ? n : 1u));
    if (mem == nullptr)
        return static_cast<int16_t>(rcErrRaise(p->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    auto *refs = static_cast<rcEvlColumnRef *>(mem);
    for (uint16_t k = 0; k < n; ++k) {
        const TempTableColumn &c = table->columns[k];
        rcEvlColumnRef *ref = new (&refs[k]) rcEvlColumnRef{};
        ref->sqlType = c.sqlType;
        ref->length = c.length > 0 ? static_cast<uint32_t>(c.length) : 0;
        ref->precision = static_cast<uint16_t>(c.precScale >> 16);
        ref->scale = static_cast<uint16_t>(c.precScale & 0xFFFF);
        ref->src = rcSrcTempRow(table, k);
        rcExpSlot slot = 0;
        if (rcExpCompileColumn(&p->env, ref, &slot) < 0)
            return PLN_ERROR;
        p->results.push_back(slot);
    }
    return 0;
}

} // namespace

int16_t rcExeOpenTableResult(rcStmt *stmt, TempTable *table, uint16_t visible)
{
    rcExeFreePlanner(stmt);
    auto *p = new (std::nothrow) rcPlnStmt;
    if (p == nullptr) {
        rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return -1;
    }
    // No cancel flag: a result read from memory or its spill file has no
    // long row loop to stop.
    rcExeInitPlanner(p, stmt->errors, stmt->conn != nullptr ? stmt->conn->session() : nullptr);
    p->engineOptions = stmt->options.engineOptionMask;
    p->record = stmt;
    PlanNode *node = rcPlnNewNode(p, PLN_TEMPSCAN);
    void *mem = node != nullptr ? rcMemPoolAlloc(p->pool, sizeof(QueryPlan)) : nullptr;
    if (mem == nullptr) {
        if (node != nullptr)
            rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        rcExeDeletePlanner(p);
        return -1;
    }
    p->plan = new (mem) QueryPlan{};
    p->plan->root = node;
    p->plan->rootNext = &rcExeNextTempScan;
    p->plan->rootFlag = 0;
    if (BindColumns(p, table, visible) != 0) {
        rcExeDeletePlanner(p);
        return -1;
    }
    node->temp = table;
    node->columnCount = visible;
    node->state = kBeforeFirst;
    // Listed with the plan's temporary tables, so closing the cursor or
    // freeing the planner frees the table.
    p->temps.push_back(node);
    p->open = true;
    rcGdoNewOpening(p);
    stmt->planner.hang(p, &rcExeDeletePlanner);
    stmt->plan = p->plan;
    stmt->engineState = RC_ENGINE_RESULT_OPEN;
    stmt->endOfData = 0;
    return 0;
}

void rcExeRewindResult(rcPlnStmt *stmt)
{
    if (stmt != nullptr && stmt->plan != nullptr)
        stmt->plan->rootFlag = 0;
}

int16_t rcExeNextTempScan(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    (void)stmt;
    if (flag == 0)
        node->state = kBeforeFirst;
    // Past the end the table is not read again.
    if (node->state == kEnded || node->temp == nullptr) {
        node->state = kEnded;
        return PLN_END;
    }
    int16_t rc = rcTmpMove(node->temp, node->state == kBeforeFirst ? 3 : 1);
    if (rc != 0) {
        node->state = kEnded;
        return rc == 100 ? int16_t{PLN_END} : int16_t{PLN_ERROR};
    }
    node->state = kOnRow;
    return PLN_ROW;
}
