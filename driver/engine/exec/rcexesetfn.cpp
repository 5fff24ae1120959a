// Set functions and the aggregate of an ungrouped query (see rcexe.h).
//
// The set-function nodes form a chain above the input rows; each row passes
// up the chain and every node folds its argument into its accumulator.
// COUNT counts in 32 bits, SUM and AVG add in double precision (exactly for
// DECIMAL38 arguments), MIN and MAX keep the extreme value (texts up to 255
// bytes in the node). A group end (101) from below makes the next row start
// fresh accumulators. Over no rows COUNT gives 0 and the others NULL.
#include "driver/engine/exec/rcexeiter.h"

#include <cstring>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcnumprivate.h"
#include "driver/core/rcsqltype.h"

namespace {

// Longest text or binary value MIN and MAX keep.
constexpr uint32_t kKeepMax = RC_TMP_MAX_VALUE - 1;

void Reset(rcPlnAccumulator *a)
{
    a->count = 0;
    a->noValue = true;
    a->sum = 0;
    rcNumSetZero(a->exact, 0);
    a->groupEnded = false;
}

void Keep(rcPlnAccumulator *a, const rcExpValue &v)
{
    a->value = v;
    if (v.text != nullptr) {
        uint32_t n = v.length < kKeepMax ? v.length : kKeepMax;
        std::memcpy(a->text, v.text, n);
        a->text[n] = '\0';
        a->value.text = a->text;
        a->value.length = n;
    }
}

bool IsFloating(int16_t t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }

double FloatingOf(const rcExpValue &v) { return v.type == SQL_REAL ? v.v.f32 : v.v.f64; }

// The order of two values for MIN and MAX, as rcExpCompareValues gives it:
// two numbers of one floating type straight in double precision (NaN last),
// two of one integer type as 64-bit integers, anything else through it.
int16_t CompareArg(rcPlnStmt *stmt, const rcExpValue &v, const rcExpValue &kept, int *order)
{
    if (v.type == kept.type) {
        if (IsFloating(v.type)) {
            *order = rcCnvCompareDoubleExact(FloatingOf(v), FloatingOf(kept));
            return 0;
        }
        int64_t i, j;
        if (rcExpToInt64(v, &i) && rcExpToInt64(kept, &j)) {
            *order = i < j ? -1 : i > j ? 1 : 0;
            return 0;
        }
    }
    return rcExpCompareValues(&stmt->env, v, kept, order) < 0 ? PLN_ERROR : 0;
}

// chained: the row came up the chain of set functions (rcExeNextSetFunc),
// every node below has folded it, so a column one of them read is taken.
int16_t Fold(rcPlnStmt *stmt, PlanNode *node, bool chained)
{
    rcPlnAccumulator *a = node->acc;
    if (node->argSlot == 0) { // COUNT(*)
        ++a->count;
        return 0;
    }
    rcExpValue &v = a->arg;
    if (chained && a->argFrom != nullptr) {
        v = a->argFrom->acc->arg;
    } else if (a->argColumn != nullptr) {
        if (rcExpReadFixedColumn(&stmt->env, a->argColumn, &v) < 0)
            return PLN_ERROR;
    } else if (rcExpEvalValue(&stmt->env, node->argSlot, &v) < 0) {
        return PLN_ERROR;
    }
    if (v.isNull)
        return 0;
    switch (node->function) {
    case PLN_FN_COUNT: ++a->count; break;
    case PLN_FN_SUM:
    case PLN_FN_AVG:
        ++a->count;
        if (a->resultType == RC_SQL_DECIMAL38) {
            if (v.type != RC_SQL_DECIMAL38)
                return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
            rcNumAdd(a->exact, v.v.num);
        } else if (IsFloating(v.type)) {
            a->sum += FloatingOf(v);
        } else {
            double d = 0;
            if (!rcExpToDouble(v, &d,
                               static_cast<int16_t>(rcExpSlotScale(&stmt->env, node->argSlot))))
                return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
            a->sum += d;
        }
        break;
    default: {
        if (!a->noValue) {
            int order = 0;
            if (CompareArg(stmt, v, a->value, &order) != 0)
                return PLN_ERROR;
            if ((node->function == PLN_FN_MIN && order >= 0) ||
                (node->function == PLN_FN_MAX && order <= 0))
                return 0;
        }
        if (rcSqlIsCharacterOrBinary(v.type) && v.length > kKeepMax)
            stmt->rowWarning = true;
        Keep(a, v);
        break;
    }
    }
    a->noValue = false;
    return 0;
}

} // namespace

int16_t rcExeFoldSetFunc(rcPlnStmt *stmt, PlanNode *node) { return Fold(stmt, node, false); }

// Finds the node below in the chain whose argument is the same column as
// this one's: every node between them passes rows by rcExeNextSetFunc.
int16_t rcExeOpenSetFunc(rcPlnStmt *stmt, PlanNode *node)
{
    Reset(node->acc);
    node->acc->argFrom = nullptr;
    const rcEvlColumnRef *column =
        node->argSlot != 0 ? rcExpSlotColumn(&stmt->env, node->argSlot) : nullptr;
    if (column == nullptr)
        return 0;
    for (PlanNode *above = node, *below = node->first;
         below != nullptr && below->kind == PLN_SETFUNC && below->acc != nullptr &&
         above->firstNext == &rcExeNextSetFunc;
         above = below, below = below->first) {
        if (below->argSlot != 0 && rcExpSlotColumn(&stmt->env, below->argSlot) == column) {
            node->acc->argFrom = below;
            break;
        }
    }
    return 0;
}

int16_t rcExeNextSetFunc(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    if (node->acc->groupEnded || flag == 0)
        Reset(node->acc);
    int16_t rc = node->firstNext(stmt, node->first, flag);
    if (rc == PLN_GROUP_END) {
        node->acc->groupEnded = true;
        return rc;
    }
    if (rc != PLN_ROW && rc != PLN_ROW_WARNING)
        return rc;
    if (Fold(stmt, node, true) != 0)
        return PLN_ERROR;
    return rc;
}

namespace {

// The longest chain of set functions folded in one loop.
constexpr int kChainMax = 16;

// The chain of set functions under an aggregate, top first, each passing
// rows by rcExeNextSetFunc: the nodes (0 when the chain is not one such or
// longer than kChainMax).
int ChainOf(PlanNode *node, PlanNode **chain)
{
    int n = 0;
    for (PlanNode *at = node->first; at != nullptr && at->kind == PLN_SETFUNC && at->acc != nullptr;
         at = at->first) {
        if (n == kChainMax)
            return 0;
        chain[n++] = at;
        if (at->firstNext != &rcExeNextSetFunc)
            return n;
    }
    return 0;
}

// The rows of the chain's input, each folded by every node from the bottom
// up: what the chain's calls of rcExeNextSetFunc do, in one loop.
int16_t FoldChain(rcPlnStmt *stmt, PlanNode *const *chain, int n)
{
    PlanNode *bottom = chain[n - 1];
    for (int flag = 0;; flag = 1) {
        for (int i = 0; i < n; ++i)
            if (chain[i]->acc->groupEnded || flag == 0)
                Reset(chain[i]->acc);
        int16_t rc = bottom->firstNext(stmt, bottom->first, flag);
        if (rc == PLN_GROUP_END)
            for (int i = 0; i < n; ++i)
                chain[i]->acc->groupEnded = true;
        if (rc != PLN_ROW && rc != PLN_ROW_WARNING)
            return rc;
        for (int i = n - 1; i >= 0; --i)
            if (Fold(stmt, chain[i], true) != 0)
                return PLN_ERROR;
    }
}

} // namespace

// Runs every set function of the chain over all input rows.
int16_t rcExeOpenAggregate(rcPlnStmt *stmt, PlanNode *node)
{
    if (rcExeIsMinMaxByIndex(node))
        return rcExeMinMaxByIndex(stmt, node);
    int16_t answered = rcExeServerAggregate(stmt, node);
    if (answered != 0)
        return answered < 0 ? PLN_ERROR : 0;
    PlanNode *chain[kChainMax];
    if (int n = node->firstNext == &rcExeNextSetFunc ? ChainOf(node, chain) : 0; n > 0) {
        int16_t rc = FoldChain(stmt, chain, n);
        return rc == PLN_END || rc == PLN_RANGE_END ? 0 : PLN_ERROR;
    }
    int16_t rc = node->firstNext(stmt, node->first, 0);
    while (rc == PLN_ROW || rc == PLN_ROW_WARNING)
        rc = node->firstNext(stmt, node->first, 1);
    return rc == PLN_END || rc == PLN_RANGE_END ? 0 : PLN_ERROR;
}

// One row, whatever the input held.
int16_t rcExeNextAggregate(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    if (node->oneRow)
        return flag == 0 ? PLN_ROW : PLN_END;
    if (node->second == nullptr)
        return PLN_END;
    return node->secondNext(stmt, node->second, flag);
}
