// Plan execution: opening the tree, the fetch from its root, and the
// routines of joins, filters and table scans (see rcexe.h).
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexefmt.h"
#include "driver/engine/plan/rcengopt.h"
#include "driver/engine/exec/rcexegroup.h"

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexegdo.h"
#include "driver/engine/exec/rcexehash.h"
#include "driver/engine/exec/rcexesub.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplnretr.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

bool Ended(int16_t rc) { return rc == PLN_END || rc == PLN_RANGE_END; }

// Every execution reads the tables as they are now. A table whose filter
// the data module holds searches afresh (rcFltBindParams gives the filter
// again); every other table is told again that it has none, so that its
// first read selects the records anew instead of reusing the selection of
// an earlier execution (or of the statement that left it open).
int16_t FreshSelections(rcPlnStmt *stmt)
{
    for (PlanNode *t : stmt->tables) {
        bool pushed = false;
        if (stmt->pushDown != nullptr)
            for (const rcPlnPushedTable &p : stmt->pushDown->tables)
                pushed = pushed || p.table == t;
        // A procedure's rows have no selection to clear.
        if (pushed || t->table == nullptr || t->table->handle == nullptr ||
            t->table->kind == RC_TBL_PROCEDURE)
            continue;
        int32_t rc = TamSetFilter(stmt->session, t->table->handle, nullptr, nullptr);
        if (rc != 0 && rc != kDrmErrNotSupported && rc != PLN_DRM_FILTER_REFUSED) {
            rcErrPost(stmt->errors, rcErrMapDrm(rc), nullptr, rc, nullptr);
            return PLN_ERROR;
        }
    }
    return 0;
}

} // namespace

uint64_t rcExeHashMemoryLimit(const rcPlnStmt *stmt)
{
    static const uint64_t fromEnvironment = [] {
        const char *s = std::getenv("QX_HASH_MEMORY_LIMIT");
        return s != nullptr && *s != '\0' ? std::strtoull(s, nullptr, 0) : 0;
    }();
    uint64_t limit = stmt->tmpOwner.limits.hashMemoryLimit;
    if (fromEnvironment != 0 && fromEnvironment < limit)
        limit = fromEnvironment;
    return limit;
}

int16_t rcExeRaiseCancelled(rcPlnStmt *stmt)
{
    return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_OPERATION_CANCELLED));
}

rcPlnNextFn rcExeNextOf(const PlanNode *node)
{
    switch (node->kind) {
    case PLN_JOIN: return &rcExeNextJoin;
    case PLN_RESTRICT: return &rcExeNextRestrict;
    case PLN_TABLE: return node->keySource != nullptr ? &rcSubNextKeyedTable : &rcExeNextTable;
    case PLN_DISTINCT: return &rcExeNextDistinct;
    case PLN_SETFUNC: return &rcExeNextSetFunc;
    case PLN_AGGREGATE: return &rcExeNextAggregate;
    case PLN_GROUPRESULT: return &rcExeNextGroupResult;
    case PLN_GROUP: return &rcExeNextGroup;
    case PLN_TEMPTABLE: return &rcExeNextTemp;
    case PLN_UNION: return &rcExeNextUnion;
    case PLN_HASHGROUP: return &rcExeNextHashGroup;
    case PLN_TEMPSCAN: return &rcExeNextTempScan;
    default: return nullptr;
    }
}

int16_t rcExeOpenPlan(rcPlnStmt *stmt, PlanNode *node)
{
    if (node == nullptr)
        return 0;
    if (node->kind == PLN_UNION)
        rcExeOpenUnion(stmt, node); // its first input is the child opened below
    // The chain under an aggregate is drained by the aggregate's own open,
    // after its children are open.
    if (node->kind != PLN_TABLE && node->first != nullptr && rcExeOpenPlan(stmt, node->first) != 0)
        return PLN_ERROR;
    if ((node->kind == PLN_JOIN || node->kind == PLN_AGGREGATE) && node->second != nullptr &&
        rcExeOpenPlan(stmt, node->second) != 0)
        return PLN_ERROR;
    if (node->first != nullptr)
        node->firstNext = rcExeNextOf(node->first);
    if (node->second != nullptr)
        node->secondNext = rcExeNextOf(node->second);
    node->firstFlag = 0;
    node->secondFlag = 0;
    node->state = 0;
    switch (node->kind) {
    case PLN_JOIN: return node->hashJoin != nullptr ? rcExeOpenHashJoin(stmt, node) : 0;
    case PLN_TEMPTABLE: return rcExeOpenTemp(stmt, node);
    case PLN_SETFUNC: return rcExeOpenSetFunc(stmt, node);
    case PLN_AGGREGATE: return rcExeOpenAggregate(stmt, node);
    case PLN_HASHGROUP: return rcExeOpenHashGroup(stmt, node);
    default: return 0;
    }
}

int16_t rcExeCallRowSource(rcPlnStmt *stmt)
{
    QueryPlan *plan = stmt->plan;
    int16_t rc = plan->rootNext(stmt, plan->root, plan->rootFlag);
    plan->rootFlag = 1;
    return rc;
}

namespace {

// The table the plan's first fetch reads first, when that read is its first
// move (a scan, whole or searched by its pushed filter) and nothing the open
// did reads before it: down restrictions and the outer side of nested
// loops. Null for any other plan.
PlanNode *FirstScan(PlanNode *node)
{
    while (node != nullptr) {
        if (node->kind == PLN_RESTRICT || (node->kind == PLN_JOIN && node->hashJoin == nullptr)) {
            node = node->first;
            continue;
        }
        if (node->kind != PLN_TABLE || node->access == PLN_ACCESS_INDEX ||
            node->keySource != nullptr || node->valueSubqueryCount != 0 || node->table == nullptr ||
            node->table->handle == nullptr)
            return nullptr;
        return node;
    }
    return nullptr;
}

} // namespace

int16_t rcExeOpenQuery(rcPlnStmt *stmt)
{
    if (stmt->plan == nullptr || stmt->plan->root == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
    if (stmt->open)
        rcExeCloseQuery(stmt);
    rcPlnBindHome(stmt);
    for (PlanNode *sub : stmt->subqueries)
        rcCurResetNode(stmt, sub);
    for (PlanNode *t : stmt->tables)
        if (t->valueScan) { // the last open could not take its values
            t->access = PLN_ACCESS_INDEX;
            t->valueScan = false;
        }
    stmt->open = true;
    rcGdoNewOpening(stmt);
    if (rcPlnRefreshRetrieveList(stmt) != 0) {
        rcExeCloseQuery(stmt);
        return PLN_ERROR;
    }
    rcExePrepareColumnCaches(stmt);
    if (rcFltBindParams(stmt) != 0 || FreshSelections(stmt) != 0 ||
        rcExeGiveSortOrders(stmt) != 0 || rcExeServerDistinct(stmt) != 0 ||
        rcExeOpenPlan(stmt, stmt->plan->root) != 0) {
        rcExeCloseQuery(stmt);
        return PLN_ERROR;
    }
    stmt->plan->rootNext = rcExeNextOf(stmt->plan->root);
    stmt->plan->rootFlag = 0;
    return 0;
}

void rcExeReadAhead(rcPlnStmt *stmt)
{
    // The server answers while the application binds its columns.
    if (stmt->open && stmt->plan != nullptr)
        if (PlanNode *first = FirstScan(stmt->plan->root))
            TamReadAhead(stmt->session, first->table->handle);
}

int16_t rcExeFetch(rcPlnStmt *stmt)
{
    if (!stmt->open)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_INVALID_CURSOR_STATE));
    stmt->rowWarning = false;
    int16_t rc = rcExeCallRowSource(stmt);
    if (rc == PLN_RANGE_END || rc == PLN_GROUP_END)
        rc = PLN_END;
    if (rc == PLN_ROW && stmt->rowWarning)
        rc = PLN_ROW_WARNING;
    return rc;
}

namespace {

int16_t ReadColumn(rcPlnStmt *stmt, uint16_t column, int16_t wantedType, void *buffer,
                   int32_t bufferLength, int32_t *outLength, uint32_t pieceOffset, bool *isNull)
{
    if (column >= stmt->results.size())
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_INVALID_COLUMN_NUMBER));
    return rcExpEvaluate(&stmt->env, stmt->results[column], wantedType, buffer, bufferLength,
                         outLength, pieceOffset, isNull);
}

// The finish of a value that has one: decimal text padded to its scale,
// a fixed value padded to its stored length. Out of the common road's way.
[[gnu::noinline]] int16_t Finish(const rcExeFinish &f, void *buffer, int32_t bufferLength,
                                 int32_t *outLength, uint32_t pieceOffset, int16_t rc)
{
    if (f.decimalScale >= 0) {
        if (rc == 0 && pieceOffset == 0 && rcDrsDecimalTextOn())
            rcFmtDecimalText(f.decimalScale, static_cast<char *>(buffer), bufferLength,
                             outLength);
        return rc;
    }
    if (uint64_t{pieceOffset} + static_cast<uint32_t>(*outLength > 0 ? *outLength : 0) >=
        f.padLength)
        return rc;
    return rcFmtPadFixed(f.padType, f.padLength, buffer, bufferLength, pieceOffset, outLength)
               ? int16_t{1}
               : int16_t{0};
}

} // namespace

rcExeFinish rcExeChooseFinish(const rcPlnStmt *stmt, uint16_t column, int16_t wantedType)
{
    rcExeFinish f;
    if (column < stmt->results.size()) {
        f.longColumn = rcExpLongColumn(&stmt->env, stmt->results[column], wantedType);
        if (f.longColumn != nullptr)
            return f;
    }
    if (column >= stmt->items.size() || (wantedType != SQL_C_CHAR && wantedType != SQL_C_BINARY))
        return f;
    const rcTblColumn *source = rcPlnPlainColumn(stmt->items[column]);
    if (source == nullptr)
        return f;
    int16_t stored = source->type.sqlType;
    if (wantedType == SQL_C_CHAR && stored == RC_SQL_DECIMAL38) {
        f.decimalScale = source->type.scale;
    } else if ((wantedType == SQL_C_CHAR && stored == SQL_CHAR && stmt->fixedChar) ||
               (wantedType == SQL_C_BINARY && stored == SQL_BINARY)) {
        f.padType = stored;
        f.padLength = source->type.length;
    }
    return f;
}

int16_t rcExeReadColumn(rcPlnStmt *stmt, const rcExeFinish &finish, uint16_t column,
                        int16_t wantedType, void *buffer, int32_t bufferLength,
                        int32_t *outLength, uint32_t pieceOffset, bool *isNull)
{
    if (!finish.any()) [[likely]]
        return ReadColumn(stmt, column, wantedType, buffer, bufferLength, outLength, pieceOffset,
                          isNull);
    if (finish.longColumn != nullptr) {
        int16_t rc = rcExpReadLong(&stmt->env, finish.longColumn, wantedType, buffer,
                                   bufferLength, outLength, pieceOffset, isNull);
        if (rc != RC_EXP_NOT_LONG)
            return rc;
        return ReadColumn(stmt, column, wantedType, buffer, bufferLength, outLength, pieceOffset,
                          isNull);
    }
    int32_t scratch = 0;
    if (outLength == nullptr)
        outLength = &scratch;
    int16_t rc =
        ReadColumn(stmt, column, wantedType, buffer, bufferLength, outLength, pieceOffset, isNull);
    if (rc < 0 || *isNull)
        return rc;
    return Finish(finish, buffer, bufferLength, outLength, pieceOffset, rc);
}

int16_t rcExeGetColumn(rcPlnStmt *stmt, uint16_t column, int16_t wantedType, void *buffer,
                       int32_t bufferLength, int32_t *outLength, uint32_t pieceOffset, bool *isNull)
{
    return rcExeReadColumn(stmt, rcExeChooseFinish(stmt, column, wantedType), column, wantedType,
                           buffer, bufferLength, outLength, pieceOffset, isNull);
}

void rcExeCloseQuery(rcPlnStmt *stmt)
{
    rcExeHashCloseAll(stmt);
    for (PlanNode *t : stmt->temps) {
        if (t->temp != nullptr) {
            rcTmpFree(t->temp);
            t->temp = nullptr;
        }
        if (t->kind == PLN_HASHGROUP)
            rcExeCloseHashGroup(t);
    }
    rcPlnBindHome(stmt);
    for (PlanNode *sub : stmt->subqueries)
        rcCurResetNode(stmt, sub);
    for (PlanNode *join : stmt->probeJoins)
        rcExeProbeForget(stmt, join);
    stmt->open = false;
}

void rcExeFreeRunState(rcPlnStmt *stmt)
{
    if (stmt->open)
        rcExeCloseQuery(stmt);
    for (PlanNode *t : stmt->temps)
        if (t->kind == PLN_HASHGROUP)
            rcExeFreeHashGroup(t);
    rcExeHashFreeAll(stmt);
    for (PlanNode *sub : stmt->subqueries)
        rcCurFreeNode(stmt, sub);
}

// Nested loops. State 3: the next call needs a new outer row; 2: an inner
// row was delivered for the current outer row.
int16_t rcExeNextJoin(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    int16_t named = 0;
    if (node->hashJoin != nullptr) {
        if (flag == 0 && (named = rcExeHashOrProbes(stmt, node)) < 0)
            return PLN_ERROR;
        if (rcExeHashActive(node))
            return rcExeNextHashJoin(stmt, node, flag);
    }
    bool outer = rcPlnIsOuterJoin(node);
    if (flag == 0 && node->probeAhead && named == 0 && rcExeProbeAhead(stmt, node) < 0)
        return PLN_ERROR;
    if (flag == 0) {
        node->state = 3;
        node->firstFlag = 0;
        node->secondFlag = 0;
    }
    for (;;) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        if (node->state == 3) {
            int16_t rc = node->firstNext(stmt, node->first, node->firstFlag);
            if (rc != PLN_ROW && rc != PLN_ROW_WARNING)
                return rc;
            node->firstFlag = 1;
            if (outer)
                rcPlnMarkNullRows(node->second, 0);
        }
        int16_t rc = node->secondNext(stmt, node->second, node->secondFlag);
        if (!Ended(rc)) {
            node->state = 2;
            node->secondFlag = 1;
            return rc;
        }
        if (outer && node->state == 3) {
            // No inner row matched this outer row: one row with NULLs.
            rcPlnMarkNullRows(node->second, 1);
            node->secondFlag = 0;
            return PLN_ROW;
        }
        if (node->secondFlag == 0 && node->subtype == PLN_JOIN_INNER)
            return PLN_END; // the inner side does not depend on the outer row
        node->state = 3;
        node->secondFlag = 0;
    }
}

int16_t rcExeNextRestrict(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    if (node->serverTaken)
        return node->firstNext(stmt, node->first, flag);
    if (flag == 0 && node->probeTableCount > 0 && rcExeProbeSubqueries(stmt, node) < 0)
        return PLN_ERROR;
    for (;;) {
        int16_t rc = node->firstNext(stmt, node->first, flag);
        if (rc != PLN_ROW && rc != PLN_ROW_WARNING)
            return rc;
        flag = 1;
        if (rcExeHashTestsFilter(node))
            return rc; // the hash join below compared the filter's keys
        if (node->rangeTests && node->first->second->access == PLN_ACCESS_INDEX &&
            !node->first->second->valueScan)
            return rc; // the inner table's index range held its rows to it
        int passed = 0;
        if (rcFltRun(&stmt->env, node->filter, &passed) < 0)
            return PLN_ERROR;
        if (passed)
            return rc;
    }
}
