// Subquery predicates, answered for the current outer row (see
// rcexesub.h): the dispatch, EXISTS and the correlated subqueries.
//
// A correlated subquery's plan is opened again for every answer (its
// columns and set functions first pointed back at their tables), so it sees
// the outer row of the moment (in a query, once per set of the outer
// values it reads, its answer kept for the rest of the execution); an
// uncorrelated EXISTS is answered once per open of the query; every other
// uncorrelated subquery keeps its rows (rcexesubkeep.cpp). The answers follow standard three-valued logic over
// the comparisons of the outer value with the subquery's rows: IN and ANY
// are TRUE when a row compares TRUE, else UNKNOWN when a row compares
// UNKNOWN (a NULL on either side), else FALSE (so over no rows); NOT IN is
// the negation of IN; ALL is FALSE when a row compares FALSE, else UNKNOWN
// when a row compares UNKNOWN, else TRUE (so over no rows); a comparison
// with a single-row subquery reads at most one row (a second row is an
// error) and is UNKNOWN without a row.
#include "driver/engine/exec/rcexesub.h"

#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/plan/rcplnsubjoin.h"

namespace {

bool IsRow(int16_t rc) { return rc == PLN_ROW || rc == PLN_ROW_WARNING; }
bool IsEnd(int16_t rc) { return rc == PLN_END || rc == PLN_RANGE_END || rc == PLN_GROUP_END; }

// Runs the subquery's plan for the current outer row.
int16_t Answer(rcPlnStmt *stmt, PlanNode *node)
{
    rcPlnNextFn next = nullptr;
    int16_t rc = PLN_ERROR;
    if (!rcSubOpenFirst(stmt, node, &next, &rc))
        return PLN_ERROR;
    QueryPlan *plan = node->subPlan;
    if (node->form == 3)
        return IsRow(rc) ? 0 : IsEnd(rc) ? 100 : PLN_ERROR;
    bool sawTrue = false, sawFalse = false, sawUnknown = false;
    int rows = 0;
    for (; IsRow(rc); rc = next(stmt, plan->root, 1)) {
        if (++rows > 1 && node->form == 4)
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_ENG_INVALID_ROW_COUNT_SUBQUERY));
        rcTruth t = RC_UNKNOWN;
        if (rcFltRunTruth(&stmt->env, node->compare, &t) < 0)
            return PLN_ERROR;
        sawTrue = sawTrue || t == RC_TRUE;
        sawFalse = sawFalse || t == RC_FALSE;
        sawUnknown = sawUnknown || t == RC_UNKNOWN;
        if ((node->form == 1 && sawTrue) || (node->form == 2 && sawFalse))
            break;
    }
    if (!IsRow(rc) && !IsEnd(rc))
        return PLN_ERROR;
    // The truth value by form; NOT IN negates IN (UNKNOWN stays UNKNOWN).
    int16_t truth = 0;
    switch (node->form) {
    case 1: truth = sawTrue ? 0 : sawUnknown ? RC_EXP_SUBQUERY_UNKNOWN : 100; break;
    case 2: truth = sawFalse ? 100 : sawUnknown ? RC_EXP_SUBQUERY_UNKNOWN : 0; break;
    default: truth = sawTrue ? 0 : sawFalse ? 100 : RC_EXP_SUBQUERY_UNKNOWN; break;
    }
    if (node->negated && truth != RC_EXP_SUBQUERY_UNKNOWN)
        truth = truth == 0 ? 100 : 0;
    return truth;
}

// Appends a value's exact bytes to a memo key: its type and NULL flag,
// then a text's or binary value's length and bytes, or the fixed value's
// bytes as held. False for a value whose bytes cannot be told (text bytes
// where a fixed value was expected, or none where text was): no key.
bool AppendKey(std::string *key, const rcExpValue &v)
{
    key->append(reinterpret_cast<const char *>(&v.type), sizeof v.type);
    key->push_back(static_cast<char>(v.isNull != 0));
    if (v.isNull != 0)
        return true;
    if (rcSqlIsCharacterOrBinary(v.type)) {
        if (v.length > 0 && v.text == nullptr)
            return false;
        key->append(reinterpret_cast<const char *>(&v.length), sizeof v.length);
        key->append(v.text != nullptr ? v.text : "", v.length);
        return true;
    }
    if (v.text != nullptr)
        return false;
    key->append(reinterpret_cast<const char *>(v.v.raw), sizeof v.v.raw);
    return true;
}

// The memo key of the current outer row, with the compared outer value
// when withOuter; false when none can be had, with PLN_ERROR in *rc after
// an error, else 0 (the answer is found anew).
bool MemoKey(rcPlnStmt *stmt, PlanNode *node, bool withOuter, std::string *key, int16_t *rc)
{
    key->clear();
    for (uint16_t k = 0; k <= node->memoKeyCount; ++k) {
        if (k == node->memoKeyCount && !withOuter)
            break;
        rcExpSlot slot = k < node->memoKeyCount ? node->memoKeys[k] : node->subInfo->outer;
        rcExpValue v;
        if (rcExpEvalValue(&stmt->env, slot, &v) < 0) {
            *rc = PLN_ERROR;
            return false;
        }
        if (!AppendKey(key, v))
            return false;
    }
    return true;
}

// A single-row subquery's value for the current outer row: held unset for
// no row or a NULL; a second row is an error. 0 or -1.
int16_t OneRowValue(rcPlnStmt *stmt, PlanNode *node, rcSubHeld *held)
{
    rcPlnNextFn next = nullptr;
    int16_t rc = PLN_ERROR;
    if (!rcSubOpenFirst(stmt, node, &next, &rc))
        return PLN_ERROR;
    QueryPlan *plan = node->subPlan;
    if (IsEnd(rc))
        return 0;
    if (!IsRow(rc))
        return PLN_ERROR;
    rcExpValue v;
    if (rcExpEvalValue(&stmt->env, node->subInfo->value, &v) < 0)
        return PLN_ERROR;
    if (!v.isNull && rcSubHold(stmt->record, stmt->errors, held, v) != 0)
        return PLN_ERROR;
    rc = next(stmt, plan->root, 1);
    if (IsRow(rc))
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_ENG_INVALID_ROW_COUNT_SUBQUERY));
    return IsEnd(rc) ? 0 : PLN_ERROR;
}

// The outer value compared with a single-row subquery's kept value.
int16_t CompareKept(rcPlnStmt *stmt, PlanNode *node, const rcSubHeld &held)
{
    rcExpValue x;
    if (rcExpEvalValue(&stmt->env, node->subInfo->outer, &x) < 0)
        return PLN_ERROR;
    if (!held.set || x.isNull)
        return RC_EXP_SUBQUERY_UNKNOWN; // no row, or NULL on a side
    int c = 0;
    if (rcExpCompareValues(&stmt->env, x, rcSubHeldValue(held), &c) < 0)
        return PLN_ERROR;
    return rcSubHolds(node->subInfo->op, c) ? 0 : 100;
}

// A correlated subquery's answer, kept by the outer values it depends on
// for the rest of the execution when the statement allows it: a
// single-row subquery keeps its value (whatever the outer value compared
// with it), the others their truth value for the compared outer value too.
int16_t MemoAnswer(rcPlnStmt *stmt, PlanNode *node)
{
    bool oneRow = node->form == 4 && node->subInfo != nullptr;
    bool withOuter = node->form != 3 && node->subInfo != nullptr;
    if (node->memoKeyCount == 0 || !stmt->subqueryMemo || stmt->record == nullptr ||
        (node->form != 3 && node->subInfo == nullptr))
        return Answer(stmt, node);
    if (node->memo == nullptr)
        node->memo = new rcSubMemo;
    rcSubMemo *memo = node->memo;
    int16_t rc = 0;
    if (!MemoKey(stmt, node, withOuter && !oneRow, &memo->key, &rc))
        return rc < 0 ? rc : Answer(stmt, node);
    if (memo->key.size() > rcSubMemo::kMemoBytes)
        return Answer(stmt, node);
    auto found = memo->answers.find(memo->key);
    if (found != memo->answers.end())
        return oneRow ? CompareKept(stmt, node, found->second.value) : found->second.truth;
    rcSubMemoEntry entry;
    if (oneRow) {
        if (OneRowValue(stmt, node, &entry.value) != 0)
            return PLN_ERROR;
        if (entry.value.set && entry.value.size > rcSubMemo::kMemoBytes)
            return CompareKept(stmt, node, entry.value); // not kept
    } else {
        rc = Answer(stmt, node);
        if (rc != 0 && rc != 100 && rc != RC_EXP_SUBQUERY_UNKNOWN)
            return rc;
        entry.truth = rc;
    }
    if (memo->answers.size() >= rcSubMemo::kMemoAnswers)
        memo->answers.clear();
    auto kept = memo->answers.emplace(memo->key, std::move(entry)).first;
    return oneRow ? CompareKept(stmt, node, kept->second.value) : kept->second.truth;
}

int16_t CorrelatedAnswer(rcPlnStmt *stmt, PlanNode *node)
{
    try {
        return MemoAnswer(stmt, node);
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
}

} // namespace

int16_t rcCurFetchNode(rcPlnStmt *stmt, PlanNode *node)
{
    if (rcExeCancelled(stmt))
        return PLN_ERROR;
    if (node->subJoin != nullptr)
        return rcSubJoinAnswer(stmt, node);
    if (node->form == 3) {
        if (node->cached)
            return node->cachedResult;
        int16_t rc = node->correlated ? CorrelatedAnswer(stmt, node) : Answer(stmt, node);
        if (rc >= 0 && !node->correlated) {
            node->cached = true;
            node->cachedResult = rc;
        }
        return rc;
    }
    if (node->correlated)
        return CorrelatedAnswer(stmt, node);
    if (node->subInfo == nullptr)
        return Answer(stmt, node);
    return rcSubKeptAnswer(stmt, node);
}

void rcCurResetNode(rcPlnStmt *, PlanNode *node)
{
    node->cached = false;
    if (node->memo != nullptr)
        node->memo->answers.clear(); // the next execution finds them anew
    rcSubJoinReset(node);
    rcSubPlanInfo *info = node->subInfo;
    if (info == nullptr)
        return;
    if (info->strategy == RC_SUB_EQUAL && info->table != nullptr)
        info->table->access = PLN_ACCESS_INDEX; // seeks again
    if (info->keyed != nullptr)
        info->keyed->access = PLN_ACCESS_INDEX; // sought by the values, if few
    info->keyScan = rcSubPlanInfo::KeyScan{};
    if (info->run != nullptr)
        rcSubRunClear(info->run); // the kept values go
}

void rcCurFreeNode(rcPlnStmt *, PlanNode *node)
{
    rcSubJoinFree(node);
    delete node->memo;
    node->memo = nullptr;
    if (node->subInfo != nullptr) {
        delete node->subInfo->run;
        node->subInfo->run = nullptr;
    }
}

int16_t rcExeSubqueryHook(void *ctx, void *handle)
{
    return rcCurFetchNode(static_cast<rcPlnStmt *>(ctx), static_cast<PlanNode *>(handle));
}

bool rcSubOpenFirst(rcPlnStmt *stmt, PlanNode *node, rcPlnNextFn *next, int16_t *rc)
{
    QueryPlan *plan = node->subPlan;
    rcPlnBindHome(stmt, node->subBlock);
    if (rcExeOpenPlan(stmt, plan->root) != 0)
        return false;
    *next = rcExeNextOf(plan->root);
    *rc = (*next)(stmt, plan->root, 0);
    return true;
}
