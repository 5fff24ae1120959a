// Set functions and the aggregate of an ungrouped query (see rcexe.h).
//
// The set-function nodes form a chain above the input rows; each row passes
// up the chain and every node folds its argument into its accumulator.
// COUNT counts in 32 bits, SUM and AVG add in double precision (exactly for
// DECIMAL38 arguments), MIN and MAX keep the extreme value (texts up to 255
// bytes in the node). A group end (101) from below makes the next row start
// fresh accumulators. Over no rows COUNT gives 0 and the others NULL.
#include "driver/engine/exec/rcexehash.h"
#include "driver/engine/exec/rcexeiter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcnumprivate.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/expr/rcevl.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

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

// ---- A table's rows folded a block at a time ----------------------------
//
// A chain straight above a table scan whose arguments are all COUNT(*) or
// number columns of that table (never NULL there) takes the rows the
// cursor holds read a block at a time (TamMoveBlock): each node folds the
// block's values of its column in one loop, with the additions and
// comparisons Fold makes, in the rows' order. The row that needs a request
// (the first, the first of each window) is moved to and folded as before.

// Rows of one block.
constexpr int32_t kBlockRows = 1024;

struct BlockFold {
    PlanNode *table = nullptr;
    uint32_t count = 0; // columns read
    DrmBlockColumn columns[kDrmBlockColumnsMax];
    int16_t types[kDrmBlockColumnsMax]; // each column's SQL type
    int columnOf[kChainMax];            // each chain node's column, -1 for COUNT(*)
    std::vector<double> space;          // kBlockRows values of each column
    int misses = 0;                     // blocks of no rows one after the other
};

// Whether the chain's input may be folded a block at a time: the plan of
// the block read when it may.
bool PlanBlocks(const PlanNode *const *chain, int n, BlockFold *b)
{
    const PlanNode *bottom = chain[n - 1];
    PlanNode *table = bottom->first;
    if (bottom->firstNext != &rcExeNextTable || table == nullptr || table->kind != PLN_TABLE ||
        table->access == PLN_ACCESS_INDEX || table->table == nullptr ||
        table->table->handle == nullptr)
        return false;
    b->table = table;
    b->count = 0;
    for (int i = 0; i < n; ++i) {
        const PlanNode *node = chain[i];
        const rcPlnAccumulator *a = node->acc;
        b->columnOf[i] = -1;
        if (node->argSlot == 0)
            continue; // COUNT(*)
        const rcEvlColumnRef *col = a->argColumn;
        if (col == nullptr || col->src.kind != RC_SRC_CURSOR ||
            col->src.handle != table->table->handle || TamBlockWidth(col->sqlType) == 0 ||
            a->resultType == RC_SQL_DECIMAL38)
            return false;
        uint32_t c = 0;
        while (c < b->count &&
               (b->columns[c].column != col->src.column || b->types[c] != col->sqlType))
            ++c;
        if (c == b->count) {
            if (c == kDrmBlockColumnsMax)
                return false;
            b->columns[c] = DrmBlockColumn{col->src.column, TamBlockWidth(col->sqlType), nullptr};
            b->types[c] = col->sqlType;
            ++b->count;
        }
        b->columnOf[i] = static_cast<int>(c);
    }
    b->space.resize(size_t{b->count} * kBlockRows);
    for (uint32_t c = 0; c < b->count; ++c)
        b->columns[c].values = b->space.data() + size_t{c} * kBlockRows;
    return true;
}

template <typename T>
int OrderOf(T v, T kept)
{
    return v < kept ? -1 : v > kept ? 1 : 0;
}
// rcCnvCompareDoubleExact, inline: a NaN after every number.
template <>
int OrderOf<double>(double v, double kept)
{
    const bool nanV = std::isnan(v), nanKept = std::isnan(kept);
    if (nanV || nanKept)
        return nanV == nanKept ? 0 : nanV ? 1 : -1;
    return v < kept ? -1 : v > kept ? 1 : 0;
}

// The value Fold reads for a number column: the column's type, its bytes.
template <typename T>
rcExpValue ValueOf(int16_t type, T v)
{
    rcExpValue out;
    out.type = type;
    std::memcpy(&out.v, &v, sizeof v);
    out.length = sizeof v;
    return out;
}

// Folds `rows` values of one column into the node's accumulator, as Fold
// does them one after the other.
template <typename T>
void FoldValues(PlanNode *node, int16_t type, const T *values, int32_t rows)
{
    rcPlnAccumulator *a = node->acc;
    switch (node->function) {
    case PLN_FN_COUNT: a->count += static_cast<uint32_t>(rows); break;
    case PLN_FN_SUM:
    case PLN_FN_AVG: {
        a->count += static_cast<uint32_t>(rows);
        double sum = a->sum;
        for (int32_t i = 0; i < rows; ++i)
            sum += static_cast<double>(values[i]);
        a->sum = sum;
        break;
    }
    default: {
        // The kept value is one of this column's (Fold keeps the value as
        // read), so it compares as a T.
        const bool least = node->function == PLN_FN_MIN;
        int32_t i = 0;
        T kept{};
        if (a->noValue)
            kept = values[i++];
        else
            std::memcpy(&kept, &a->value.v, sizeof kept);
        for (; i < rows; ++i) {
            const int order = OrderOf(values[i], kept);
            if (least ? order < 0 : order > 0)
                kept = values[i];
        }
        a->value = ValueOf(type, kept);
        break;
    }
    }
    a->noValue = false;
}

// Moves on over the rows the cursor holds read and folds them: *rows of
// them, 0 when the next row needs a move of its own. A cursor that gives no
// blocks is moved row by row from then on (b->table null).
int16_t FoldBlock(rcPlnStmt *stmt, PlanNode *const *chain, int n, BlockFold *b, int32_t *rows)
{
    *rows = 0;
    if (rcExeCancelled(stmt))
        return PLN_ERROR;
    if (b->table->nullRow != 0)
        return 0;
    // A MIN or MAX kept from elsewhere than its column (never so far) is
    // compared by Fold.
    for (int i = 0; i < n; ++i) {
        const rcPlnAccumulator *a = chain[i]->acc;
        const int c = b->columnOf[i];
        if (c >= 0 && (chain[i]->function == PLN_FN_MIN || chain[i]->function == PLN_FN_MAX) &&
            !a->noValue && a->value.type != b->types[c]) {
            b->table = nullptr;
            return 0;
        }
    }
    bool done = false;
    *rows = TamMoveBlockOrStop(stmt->session, b->table->table->handle, b->columns, b->count,
                               kBlockRows, &b->misses, &done);
    if (done)
        b->table = nullptr;
    if (*rows == 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        PlanNode *node = chain[i];
        const int c = b->columnOf[i];
        if (c < 0) {
            node->acc->count += static_cast<uint32_t>(*rows); // COUNT(*)
            continue;
        }
        const int16_t type = b->types[c];
        const void *values = b->columns[c].values;
        switch (b->columns[c].width) {
        case 8: FoldValues(node, type, static_cast<const double *>(values), *rows); break;
        case 4: FoldValues(node, type, static_cast<const int32_t *>(values), *rows); break;
        default: FoldValues(node, type, static_cast<const int16_t *>(values), *rows); break;
        }
    }
    return 0;
}

// The rows of the chain's input, each folded by every node from the bottom
// up: what the chain's calls of rcExeNextSetFunc do, in one loop.
int16_t FoldChain(rcPlnStmt *stmt, PlanNode *const *chain, int n)
{
    PlanNode *bottom = chain[n - 1];
    BlockFold block;
    if (!PlanBlocks(chain, n, &block))
        block.table = nullptr;
    // A hash join read straight gives its probe side's rows a block at a
    // time while every row is folded here.
    struct WantBlocks {
        PlanNode *input;
        ~WantBlocks() { rcExeHashWantBlocks(input, false); }
    } want{bottom->first};
    rcExeHashWantBlocks(bottom->first, true);
    for (int flag = 0;; flag = 1) {
        if (flag != 0 && block.table != nullptr) {
            int32_t rows = 0;
            if (FoldBlock(stmt, chain, n, &block, &rows) != 0)
                return PLN_ERROR;
            if (rows > 0)
                continue;
        }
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
    // The server's set functions answer in one request where they can (MIN
    // and MAX of numbers too); else an index's first and last entries.
    int16_t answered = rcExeServerAggregate(stmt, node);
    if (answered != 0)
        return answered < 0 ? PLN_ERROR : 0;
    if (rcExeIsMinMaxByIndex(node))
        return rcExeMinMaxByIndex(stmt, node);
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
