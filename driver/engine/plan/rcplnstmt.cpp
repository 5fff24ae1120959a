// The planner's statement record (rcPlnStmt): its making and freeing, the
// column and set-function records of the plan, and the hooks that connect
// the expression programs to them (see rcplnstmt.h).
#include "driver/engine/plan/rcplnstmt.h"

#include <cstring>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcplngroup.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/tam/tam.h"

namespace {

// Climbs from the node until it reaches an Expression, Value or DynamicParm node and takes the
// type recorded in that node's sem. It passes only through scalar functions, IF expressions,
// set-function references and Primary nodes (or the starting node itself), and any other node on
// the way makes it answer false, as does a node with no sem.
bool TypeOfHook(void *, const rcParseNode *node, rcExpType *out)
{
    const rcParseNode *n = node;
    // Functions and set functions take the type of the expression they make.
    while (n != nullptr && n->id != RC_N_Expression && n->id != RC_N_Value &&
           n->id != RC_N_DynamicParm) {
        if (n->id != RC_N_ScalarFn && n->id != RC_N_IFCondExpr && n->id != RC_N_SetFunctionRef &&
            n->id != RC_N_Primary && n != node)
            return false;
        // The parent link is read from the first of the node's siblings, so each step goes from a
        // child list up to the node that holds it.
        const rcParseNode *first = n;
        while (first->prev != nullptr)
            first = first->prev;
        n = first->parent;
    }
    if (n == nullptr || n->sem == nullptr)
        return false;
    const auto *t = static_cast<const rcSemTypeInfo *>(n->sem);
    out->sqlType = t->sqlType;
    out->length = t->length;
    out->precision = t->precision;
    out->scale = static_cast<uint16_t>(t->scale);
    return true;
}

// Finds or makes the statement's record for the column and hands the expression compiler that
// record's reference, which rcPlnBindHome later repoints; null after an error has been posted.
const rcEvlColumnRef *ColumnOfHook(void *ctx, const rcParseNode *colName)
{
    rcPlnColumn *c = rcPlnColumnOf(static_cast<rcPlnStmt *>(ctx), colName);
    return c != nullptr ? &c->ref : nullptr;
}

// With no function-code callback on the statement, every function gets code 0.
int FnCodeHook(void *ctx, const rcParseNode *fn)
{
    auto *stmt = static_cast<rcPlnStmt *>(ctx);
    return stmt->fnCode != nullptr ? stmt->fnCode(fn) : 0;
}

// Gives the compiler the set-function node as an opaque handle, with the accumulator's result type
// copied out. SetFunctionHook gets that same handle back at run time.
void *SetFunctionOfHook(void *ctx, const rcParseNode *node, rcExpType *type)
{
    PlanNode *n = rcPlnSetFunctionOf(static_cast<rcPlnStmt *>(ctx), node);
    if (n == nullptr)
        return nullptr;
    type->sqlType = n->acc->resultType;
    type->length = n->acc->resultLength;
    type->precision = n->acc->precision;
    type->scale = static_cast<uint16_t>(n->acc->scale);
    return n;
}

int16_t SetFunctionHook(void *ctx, void *handle, rcExpValue *out)
{
    return rcPlnSetFunctionValue(static_cast<rcPlnStmt *>(ctx), static_cast<PlanNode *>(handle),
                                 out);
}

// With no parameter callback bound, a parameter read fails as not capable rather than yielding a
// value.
int16_t ParamHook(void *ctx, uint32_t number, rcExpValue *out)
{
    auto *stmt = static_cast<rcPlnStmt *>(ctx);
    if (stmt->param == nullptr)
        return rcPlnNotCapable(stmt, "No values are bound for the parameters.");
    return stmt->param(stmt->paramCtx, number, out);
}

} // namespace

// Returns PLN_ERROR so that callers can post and fail in one statement.
int16_t rcPlnNotCapable(rcPlnStmt *stmt, const char *text)
{
    rcErrPost(stmt->errors, RC_MSG_DRIVER_NOT_CAPABLE, nullptr, 0, text);
    return PLN_ERROR;
}

// Both the tree-time and the run-time hooks take the record itself as their context, so the record
// has to stay at this address for as long as its environment compiles or runs expressions.
void rcPlnStmtInit(rcPlnStmt *stmt, rcErrorQueue *errors, TamSession *session)
{
    stmt->errors = errors;
    stmt->session = session;
    rcExpEnvInit(&stmt->env);
    stmt->env.errors = errors;
    stmt->env.tree.typeOf = &TypeOfHook;
    stmt->env.tree.columnOf = &ColumnOfHook;
    stmt->env.tree.fnCode = &FnCodeHook;
    stmt->env.tree.setFunctionOf = &SetFunctionOfHook;
    stmt->env.treeCtx = stmt;
    stmt->env.rt.setFunction = &SetFunctionHook;
    stmt->env.rt.param = &ParamHook;
    stmt->env.rtCtx = stmt;
    stmt->tmpOwner.errors = errors;
    stmt->tmpOwner.limits = rcTmpDefaultLimits();
}

// The temps' own objects and the hash-join structures are freed through their nodes first. The
// pool, from which the column records were allocated, is destroyed after them, and the lists that
// pointed into it are then emptied, leaving the record closed and without a plan.
void rcPlnStmtFree(rcPlnStmt *stmt)
{
    for (PlanNode *t : stmt->temps) {
        if (t->temp != nullptr) {
            rcTmpFree(t->temp);
            t->temp = nullptr;
        }
        if (t->kind == PLN_HASHGROUP) {
            delete t->grouping;
            t->grouping = nullptr;
        }
    }
    for (PlanNode *n : stmt->hashJoins) {
        delete n->hashJoin;
        n->hashJoin = nullptr;
    }
    stmt->hashJoins.clear();
    stmt->probeJoins.clear();
    rcFltPushDownFree(stmt);
    rcExpEnvFree(&stmt->env);
    if (stmt->pool != nullptr)
        rcMemPoolDestroy(stmt->pool);
    stmt->pool = nullptr;
    stmt->plan = nullptr;
    stmt->tables.clear();
    stmt->columns.clear();
    stmt->setFunctions.clear();
    stmt->temps.clear();
    stmt->results.clear();
    stmt->items.clear();
    stmt->fixedChar = false;
    stmt->subqueries.clear();
    stmt->open = false;
}

// Keeps one record per table column per statement: a new record is made only when a linear search
// of stmt->columns by the column's table entry finds none.
rcPlnColumn *rcPlnColumnOf(rcPlnStmt *stmt, const rcParseNode *colName)
{
    const auto *tc = static_cast<const rcTblColumn *>(colName->sem);
    // A column name the checker left unresolved has no table column, and ends with a general
    // error.
    if (tc == nullptr) {
        rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
        return nullptr;
    }
    for (rcPlnColumn *c : stmt->columns)
        if (c->column == tc)
            return c;
    // With no break in the loop, when several table nodes share the owner, the last one in
    // stmt->tables becomes the column's table.
    PlanNode *table = nullptr;
    for (PlanNode *t : stmt->tables)
        if (t->table == tc->owner)
            table = t;
    if (table == nullptr) {
        rcPlnNotCapable(stmt, "A column of a table outside the query's blocks.");
        return nullptr;
    }
    void *p = rcMemPoolAlloc(stmt->pool, sizeof(rcPlnColumn));
    if (p == nullptr) {
        rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return nullptr;
    }
    // The record is built in pool memory and is never destroyed on its own; it goes when
    // rcPlnStmtFree destroys the pool.
    auto *c = new (p) rcPlnColumn{};
    c->column = tc;
    c->tableNode = table;
    c->block = table->block;
    // The home source is the cursor column of the table's handle. The reference starts there and
    // reads the table node's nullRow flag.
    c->home = rcSrcCursor(stmt->session, table->table->handle, tc->number);
    c->ref.src = c->home;
    c->ref.nullRow = &table->nullRow;
    c->ref.sqlType = tc->type.sqlType;
    c->ref.length = tc->type.length;
    c->ref.precision = tc->type.precision;
    c->ref.scale = static_cast<uint16_t>(tc->type.scale);
    stmt->columns.push_back(c);
    return c;
}

// Set-function nodes are shared per parse node, since cond holds the reference they were made for.
// For example, SUM(x) is an AllFn whose DistAllFnOp child holds SUM and whose Expression child is
// x, which gives PLN_FN_SUM with x as its argument. A COUNT token child is COUNT(*), with no
// argument.
PlanNode *rcPlnSetFunctionOf(rcPlnStmt *stmt, const rcParseNode *ref)
{
    for (PlanNode *n : stmt->setFunctions)
        if (n->cond == ref)
            return n;
    const rcParseNode *c = ref->child;
    uint8_t fn = 0;
    const rcParseNode *arg = nullptr;
    if (c != nullptr && c->id == RC_T_COUNT) {
        fn = PLN_FN_COUNT; // COUNT(*)
    } else if (c != nullptr && c->id == RC_N_AllFn) {
        const rcParseNode *op = rcPlnChild(c, RC_N_DistAllFnOp);
        uint16_t id = op != nullptr && op->child != nullptr ? op->child->id : 0;
        fn = id == RC_T_MIN     ? PLN_FN_MIN
             : id == RC_T_MAX   ? PLN_FN_MAX
             : id == RC_T_SUM   ? PLN_FN_SUM
             : id == RC_T_COUNT ? PLN_FN_COUNT
             : id == RC_T_AVG   ? PLN_FN_AVG
                                : 0;
        arg = rcPlnChild(c, RC_N_Expression);
    }
    // The child is read only when fn is nonzero, so a reference with no child ends here as not
    // supported.
    if (fn == 0 || (c->id == RC_N_AllFn && arg == nullptr)) {
        rcPlnNotCapable(stmt, "This set function is not supported.");
        return nullptr;
    }
    // A set function inside another's argument (MAX(COUNT(*))) has no
    // meaning: there is no row set of groups to fold it over.
    if (arg != nullptr &&
        !rcPlnWalkTree(arg, [](const rcParseNode *k) { return k->id != RC_N_SetFunctionRef; })) {
        rcErrRaise(stmt->errors, RC_ENG_NESTED_SET_FUNCTIONS_NOT_ALLOWED);
        return nullptr;
    }
    PlanNode *n = rcPlnNewNodeWith(stmt, PLN_SETFUNC, &PlanNode::acc);
    if (n == nullptr)
        return nullptr;
    n->function = fn;
    // The block recorded here is what rcPlnBindHome matches when it resets one block's set
    // functions.
    n->block = stmt->currentBlock;
    n->cond = ref;
    n->argument = arg;
    // If compiling fails, the node already exists but is not entered in setFunctions, and the
    // caller gets null.
    if (arg != nullptr && rcExpCompile(&stmt->env, arg, &n->argSlot, 0) < 0)
        return nullptr;
    rcPlnAccumulator *a = n->acc;
    // An argument column is kept only when the argument compiles to a plain column that is neither
    // character nor binary.
    if (const rcEvlColumnRef *column =
            arg != nullptr ? rcExpSlotColumn(&stmt->env, n->argSlot) : nullptr;
        column != nullptr && !rcSqlIsCharacterOrBinary(column->sqlType))
        a->argColumn = column;
    int16_t argType = arg != nullptr ? rcExpSlotType(&stmt->env, n->argSlot) : 0;
    // COUNT gives a 4-byte INTEGER. SUM and AVG stay exact (38 digits, the argument's scale) only
    // over a DECIMAL38 argument; over an INTEGER, say, they give a DOUBLE of precision 15. MIN and
    // MAX take the argument's type, with the length capped at RC_TMP_MAX_VALUE.
    if (fn == PLN_FN_COUNT) {
        a->resultType = SQL_INTEGER;
        a->resultLength = 4;
    } else if (fn == PLN_FN_SUM || fn == PLN_FN_AVG) {
        bool exact = argType == RC_SQL_DECIMAL38;
        a->resultType = exact ? RC_SQL_DECIMAL38 : SQL_DOUBLE;
        a->resultLength = exact ? 38 : 8;
        a->precision = exact ? 38 : 15;
        a->scale = exact ? rcExpSlotScale(&stmt->env, n->argSlot) : 0;
    } else {
        a->resultType = argType;
        a->resultLength = rcExpSlotLength(&stmt->env, n->argSlot);
        if (a->resultLength > RC_TMP_MAX_VALUE)
            a->resultLength = RC_TMP_MAX_VALUE;
        a->precision = rcExpSlotPrecision(&stmt->env, n->argSlot);
        a->scale = static_cast<int16_t>(rcExpSlotScale(&stmt->env, n->argSlot));
    }
    stmt->setFunctions.push_back(n);
    // The number is the node's 1-based position in setFunctions.
    n->number = static_cast<uint16_t>(stmt->setFunctions.size());
    return n;
}

// Gets the value from the temporary-table column that node->value names when it has one, and from
// the accumulator otherwise.
int16_t rcPlnSetFunctionValue(rcPlnStmt *stmt, PlanNode *node, rcExpValue *out)
{
    rcPlnAccumulator *a = node->acc;
    *out = rcExpValue();
    out->type = a->resultType;
    if (rcSrcOnTableColumn(node->value)) {
        TempTable *table = node->value.table;
        auto column = static_cast<uint16_t>(node->value.column);
        const void *v = nullptr;
        uint32_t len = 0;
        bool isNull = false;
        if (rcTmpColumnValue(table, column, &v, &len, &isNull) < 0)
            return PLN_ERROR;
        if (isNull) {
            out->isNull = 1;
            return 0;
        }
        int16_t t = a->resultType;
        // Character and binary results point at the temp table's bytes without copying them.
        if (rcSqlIsCharacterOrBinary(t)) {
            out->text = static_cast<const char *>(v);
            out->length = len;
            return 0;
        }
        int32_t indicator = 0;
        int32_t full = 0;
        if (rcTmpGetColumn(table, column, &out->v, sizeof out->v, 99, &indicator, &full) < 0)
            return PLN_ERROR;
        out->length = static_cast<uint32_t>(full);
        return 0;
    }
    // COUNT answers from the count even when no value was seen. SUM, AVG, MIN and MAX answer NULL
    // when noValue is set.
    switch (node->function) {
    case PLN_FN_COUNT:
        out->v.i32 = static_cast<int32_t>(a->count);
        out->length = 4;
        return 0;
    case PLN_FN_SUM:
    case PLN_FN_AVG:
        if (a->noValue) {
            out->isNull = 1;
            return 0;
        }
        if (a->resultType == RC_SQL_DECIMAL38) {
            out->v.num = a->exact;
            // The exact average divides the sum by the count at the sum's own exponent, and a
            // division that reports 0 fails with a general error.
            if (node->function == PLN_FN_AVG) {
                MultiPrecisionNumber n{};
                rcNumFromUInt32(n, 0, a->count);
                if (rcNumDivide(out->v.num, n, rcNumExponent(a->exact)) == 0)
                    return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
            }
            out->length = 38;
        } else {
            // For example, a sum of 10.0 over a count of 4 gives an average of 2.5.
            out->v.f64 = node->function == PLN_FN_AVG ? a->sum / a->count : a->sum;
            out->length = 8;
        }
        return 0;
    default:
        if (a->noValue) {
            out->isNull = 1;
            return 0;
        }
        *out = a->value;
        return 0;
    }
}

// A negative block resets every block, and otherwise only records of the given block are reset.
// Columns go back to their home source and the table's nullRow flag, set functions lose their
// temp-table value so that they read their accumulator again, and the tables' null-row flags are
// cleared.
void rcPlnBindHome(rcPlnStmt *stmt, int block)
{
    for (rcPlnColumn *c : stmt->columns) {
        if (block >= 0 && c->block != block)
            continue;
        // Only its own row's source is of its home's kind: a column on it
        // keeps it (and where the column cache held the column last).
        if (c->ref.src.kind != c->home.kind)
            c->ref.src = c->home;
        c->ref.nullRow = &c->tableNode->nullRow;
    }
    for (PlanNode *n : stmt->setFunctions)
        if (block < 0 || n->block == block)
            n->value = rcSrc{};
    for (PlanNode *t : stmt->tables)
        if (block < 0 || t->block == block)
            t->nullRow = 0;
}
