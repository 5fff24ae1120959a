// Correlated subqueries answered as joins, at run time (see
// plan/rcplnsubjoin.h for when and why).
//
// Order of calls on one node: rcSubJoinAnswer for any outer row of an
// execution (the first reads the subquery's rows into the table);
// rcSubJoinReset at every open and close of the query (the table goes, so
// each execution reads the rows as they are then); rcSubJoinFree when the
// plan goes.
//
// The table holds, for every row of the subquery's plan (which tests all of
// its conditions but the detached ones) whose keys are not NULL, the
// columns the detached conjuncts and the compared value read, and the hash
// of its keys; equal hashes share a bucket (the hash join's directory).
// Once read, those columns read from the table's current row. An answer
// hashes the outer row's keys, makes each row of the bucket with that hash
// current in turn, keeps the rows for which every detached conjunct is
// TRUE, and folds them into the predicate's truth value as the per-row road
// does with the rows it reads (rcexesub.cpp): EXISTS TRUE at the first;
// IN and ANY TRUE at the first row that compares TRUE, else UNKNOWN when
// one compared UNKNOWN, else FALSE; ALL FALSE at the first row that
// compares FALSE, else UNKNOWN or TRUE; a single-row comparison as its one
// row compares, UNKNOWN without one, an error at a second; NOT IN negates
// IN. The table spills to its file past the memory limit of the engine's
// hash tables and is then read from there.
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rctrace.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexehash.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnsubjoin.h"

struct rcSubJoinRun {
    rcExeHashRun hash; // the kept columns, their value buffers and the table
    bool listed = false;
    bool built = false;
    int64_t rows = 0;
};

namespace {

constexpr int16_t kTrue = 0;
constexpr int16_t kFalse = 100;
constexpr int16_t kUnknown = RC_EXP_SUBQUERY_UNKNOWN;

// Room the table keeps above the limit (a value slot and a row of growth).
constexpr uint32_t kSlotMax = RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8;

bool IsRow(int16_t rc) { return rc == PLN_ROW || rc == PLN_ROW_WARNING; }
bool IsEnd(int16_t rc) { return rc == PLN_END || rc == PLN_RANGE_END || rc == PLN_GROUP_END; }

void List(rcPlnStmt *stmt, const rcSubJoin *join, rcSubJoinRun *run)
{
    rcExeHashRun &h = run->hash;
    uint32_t at = 0;
    for (rcPlnColumn *c : join->columns) {
        rcExeHashCol k;
        k.column = c;
        k.var = rcSqlIsCharacterOrBinary(c->ref.sqlType);
        k.bufferSize = k.var ? c->ref.length + 1 : 48;
        k.bufferAt = at;
        at += k.bufferSize;
        h.inner.push_back(k);
    }
    h.values.assign(at, 0);
    uint64_t limit = rcExeHashMemoryLimit(stmt);
    h.limit = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX - 4 * uint64_t(kSlotMax)));
    h.memOwner = stmt->tmpOwner;
    h.memOwner.limits.memoryLimit = h.limit + 4 * kSlotMax;
    run->listed = true;
}

void FreeTable(rcSubJoinRun *run)
{
    rcTmpFree(run->hash.table.rows);
    run->hash.table = rcExeHashTable{};
    run->built = false;
    run->rows = 0;
}

rcSubJoinRun *RunOf(rcPlnStmt *stmt, rcSubJoin *join)
{
    if (join->run == nullptr) {
        join->run = new (std::nothrow) rcSubJoinRun;
        if (join->run == nullptr) {
            rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            return nullptr;
        }
    }
    if (!join->run->listed)
        List(stmt, join, join->run);
    return join->run;
}

// Reads the subquery's rows into the table. 0 or -1.
int16_t Build(rcPlnStmt *stmt, PlanNode *node, rcSubJoinRun *run)
{
    rcSubJoin *join = node->subJoin;
    rcExeHashRun &h = run->hash;
    FreeTable(run);
    rcPlnBindHome(stmt, node->subBlock);
    if (rcExeHashNewTable(stmt, &h, h.inner, h.memOwner, &h.table.rows) != 0)
        return PLN_ERROR;
    PlanNode *root = node->subPlan->root;
    if (rcExeOpenPlan(stmt, root) != 0)
        return PLN_ERROR;
    rcPlnNextFn next = rcExeNextOf(root);
    int16_t rc = next(stmt, root, 0);
    for (; IsRow(rc); rc = next(stmt, root, 1)) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        uint32_t hash = 0;
        int16_t keyed = rcExeHashKeyList(stmt, join->keys, true, &hash);
        if (keyed < 0)
            return PLN_ERROR;
        if (keyed == 1)
            continue; // a NULL key equals no outer value
        if (rcExeHashFetch(stmt, &h, h.inner) != 0 ||
            rcExeHashPutRow(stmt, &h, h.inner, h.table.rows, hash, false) != 0)
            return PLN_ERROR;
        ++run->rows;
    }
    if (!IsEnd(rc))
        return PLN_ERROR;
    if (rcExeHashDirectory(stmt, &h.table) != 0)
        return PLN_ERROR;
    rcExeHashBind(h.inner, h.table.rows, false);
    rcTrcPrintf(stmt->tmpOwner.trace, 2, "Subquery: %lld rows read once into a hash table%s\n",
                static_cast<long long>(run->rows),
                h.table.rows->spillName == nullptr ? "" : ", spilled to its file");
    run->built = true;
    return 0;
}

int16_t Answer(rcPlnStmt *stmt, PlanNode *node)
{
    rcSubJoin *join = node->subJoin;
    rcSubJoinRun *run = RunOf(stmt, join);
    if (run == nullptr || (!run->built && Build(stmt, node, run) != 0))
        return PLN_ERROR;
    const rcExeHashTable &t = run->hash.table;
    uint32_t hash = 0;
    int16_t keyed = rcExeHashKeyList(stmt, join->keys, false, &hash);
    if (keyed < 0)
        return PLN_ERROR;
    uint32_t at = 0, end = 0;
    if (keyed == 0 && !t.bucketStart.empty()) {
        at = t.bucketStart[hash & t.mask];
        end = t.bucketStart[(hash & t.mask) + 1];
    }
    bool sawTrue = false, sawFalse = false, sawUnknown = false;
    int rows = 0;
    for (; at < end; ++at) {
        uint32_t r = t.bucketRows[at];
        if (t.hashes[r] != hash)
            continue;
        if (rcTmpSetRow(t.rows, r) != 0)
            return PLN_ERROR;
        bool belongs = true;
        for (rcFltId m : join->match) {
            int passed = 0;
            if (rcFltRun(&stmt->env, m, &passed) < 0)
                return PLN_ERROR;
            if (!passed) {
                belongs = false;
                break;
            }
        }
        if (!belongs)
            continue;
        if (node->form == 3)
            return kTrue;
        if (++rows > 1 && node->form == 4)
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_ENG_INVALID_ROW_COUNT_SUBQUERY));
        rcTruth truth = RC_UNKNOWN;
        if (rcFltRunTruth(&stmt->env, node->compare, &truth) < 0)
            return PLN_ERROR;
        sawTrue = sawTrue || truth == RC_TRUE;
        sawFalse = sawFalse || truth == RC_FALSE;
        sawUnknown = sawUnknown || truth == RC_UNKNOWN;
        if ((node->form == 1 && sawTrue) || (node->form == 2 && sawFalse))
            break;
    }
    int16_t truth = kFalse;
    switch (node->form) {
    case 1: truth = sawTrue ? kTrue : sawUnknown ? kUnknown : kFalse; break;
    case 2: truth = sawFalse ? kFalse : sawUnknown ? kUnknown : kTrue; break;
    case 3: truth = kFalse; break;
    default: truth = sawTrue ? kTrue : sawFalse ? kFalse : kUnknown; break;
    }
    if (node->negated && truth != kUnknown)
        truth = truth == kTrue ? kFalse : kTrue;
    return truth;
}

} // namespace

int16_t rcSubJoinAnswer(rcPlnStmt *stmt, PlanNode *node)
{
    try {
        return Answer(stmt, node);
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
}

void rcSubJoinReset(PlanNode *node)
{
    if (node->subJoin != nullptr && node->subJoin->run != nullptr)
        FreeTable(node->subJoin->run);
}

void rcSubJoinFree(PlanNode *node)
{
    if (node->subJoin == nullptr)
        return;
    if (node->subJoin->run != nullptr) {
        FreeTable(node->subJoin->run);
        delete node->subJoin->run;
    }
    delete node->subJoin;
    node->subJoin = nullptr;
}
