// Subquery strategies (see rcplnsub.h).
//
// The strategy by operator: ANY with > or >= compares with the smallest
// value, with < or <= with the largest; ALL the other way round; = ANY and
// IN seek the outer value. Other operators (<> ANY, = ALL, <> ALL) and the
// single-row comparison use no index. An equality seek costs two requests
// (a search and a window), one read of the table a selection and a window
// per 100 rows: the seeks are planned only where the outer rows the plan
// estimates cost fewer requests than one read, and the executor stops
// seeking, and reads the table once, when an execution has used up the
// seeks that one read would cost (seekBudget). With NoHashOpt the seeks are
// planned wherever they can be made and never stop.
#include "driver/engine/plan/rcplnsub.h"

#include <cstdint>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnchoose.h"
#include "driver/engine/plan/rcplnsort.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// Rows a data-module window holds, and the requests one equality seek
// takes against those of reading a table whole (a selection, then one
// window per 100 rows).
constexpr uint32_t kWindowRows = 100;
constexpr uint32_t kRequestsPerSeek = 2;
constexpr uint32_t kRequestsPerRead = 2;

bool Numeric(int16_t t)
{
    switch (t) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return true;
    default: return false;
    }
}

// An outer value of this type finds by an equality seek exactly the rows
// the engine's comparison finds equal: a number of the column's own kind
// (the range start empties the range for a value that is no value of the
// column), a date or timestamp for a date, a time for a time.
bool SeekableBy(int16_t outer, int16_t column)
{
    if (Numeric(column))
        return Numeric(outer);
    if (column == SQL_DATE)
        return outer == SQL_DATE || outer == SQL_TIMESTAMP;
    return column == SQL_TIME && outer == SQL_TIME;
}

uint8_t StrategyOf(uint8_t form, uint16_t op)
{
    bool any = form == 1;
    switch (op) {
    case RC_T_EQ: return any ? RC_SUB_EQUAL : RC_SUB_NONE;
    case RC_T_GT:
    case RC_T_GE: return any ? RC_SUB_SMALLEST : RC_SUB_LARGEST;
    case RC_T_LT:
    case RC_T_LE: return any ? RC_SUB_LARGEST : RC_SUB_SMALLEST;
    default: return RC_SUB_NONE;
    }
}

// True when the subquery's rows are exactly its table's values of the
// column: no condition, grouping, DISTINCT or set function anywhere in the
// predicate (the outer value included).
bool PlainSubquery(const rcParseNode *predicate, const rcParseNode *spec)
{
    const rcParseNode *where = rcPlnChild(spec, RC_N_WhereSearchCond_Opt);
    const rcParseNode *having = rcPlnChild(spec, RC_N_Having_Opt);
    const rcParseNode *group = rcPlnChild(spec, RC_N_GroupBy_Opt);
    const rcParseNode *distinct = rcPlnChild(spec, RC_N_AllDistinct_Opt);
    if ((where != nullptr && where->child != nullptr) ||
        (having != nullptr && having->child != nullptr) ||
        (group != nullptr && group->child != nullptr) ||
        (distinct != nullptr && distinct->child != nullptr && distinct->child->id == RC_T_DISTINCT))
        return false;
    bool plain = true;
    auto walk = [&plain](const rcParseNode *n, auto &self) -> void {
        for (; n != nullptr && plain; n = n->next) {
            if (n->id == RC_N_SetFunctionRef)
                plain = false;
            self(n->child, self);
        }
    };
    walk(predicate->child, walk);
    return plain;
}

// The index whose first key is the column, ascending and orderable (the
// last such in catalog order), or none. 0, or -1 after posting.
int16_t IndexOn(rcPlnStmt *stmt, const rcTblColumn *col, const rcPlnIndex **found)
{
    *found = nullptr;
    const rcPlnIndexList *list = nullptr;
    if (rcIdxGetInfo(stmt, col->owner, &list) != 0)
        return PLN_ERROR;
    for (const rcPlnIndex &ix : list->indexes)
        if (!ix.keys.empty() && ix.keys.front().column == col && ix.keys.front().ascending &&
            ix.orderKind != 4)
            *found = &ix;
    return 0;
}

// Rows the outer block reads per execution, as the index choice estimates
// each of its tables.
double OuterRows(rcPlnStmt *stmt, uint16_t block)
{
    double rows = 1;
    for (PlanNode *t : stmt->tables) {
        if (t->block != block || t->table == nullptr)
            continue;
        std::vector<const rcParseNode *> conds;
        for (PlanNode *n = t; n->parent != nullptr && n->parent->kind == PLN_RESTRICT;
             n = n->parent)
            conds.push_back(n->parent->cond);
        // The row count is asked of the data module once and kept on the
        // node (the keyed reads of rcexesubkeys.cpp read it there).
        if (!t->rowsAsked) {
            t->tableRows = rcIdxTableRows(stmt, t->table);
            t->rows = rcIdxEstimateRows(stmt, t->table, t->tableRows, conds);
            t->rowsAsked = true;
        }
        rows *= rcIdxEstimateRows(stmt, t->table, t->tableRows, conds);
    }
    return rows;
}

// Puts the equality range on the outer value into the table node.
int16_t SeekRange(rcPlnStmt *stmt, rcSubPlanInfo *info)
{
    PlanNode *t = info->table;
    t->keyBufferSize = RC_TMP_MAX_VALUE + 2;
    t->keyBuffer = static_cast<char *>(rcMemPoolAlloc(stmt->pool, t->keyBufferSize));
    if (t->keyBuffer == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    // The range ends at the first row whose value differs from the key.
    if (rcFltCompileColumn(&stmt->env, info->value, info->outer, RC_T_NE, &t->endTest) < 0)
        return PLN_ERROR;
    t->access = PLN_ACCESS_INDEX;
    t->index = info->index;
    t->keyKind = PLN_KEY_EQ;
    t->keySlot = info->outer;
    t->singleRow = info->index->unique && info->index->keys.size() == 1;
    return 0;
}

// The select-list expression of the subquery of a predicate.
const rcParseNode *SelectValue(const PlanNode *node)
{
    for (const rcParseNode *k = node->cond->child; k != nullptr; k = k->next) {
        const rcParseNode *q = k->id == RC_N_SubQuery ? k : rcPlnChild(k, RC_N_SubQuery);
        const rcParseNode *spec = rcPlnChild(q, RC_N_QuerySpec);
        const rcParseNode *list = rcPlnChild(rcPlnChild(spec, RC_N_SelectList), RC_N_SelSubList);
        const rcParseNode *item = rcPlnChild(list, RC_N_SelSubListItem);
        if (item != nullptr)
            return rcPlnChild(item, RC_N_Expression);
    }
    return nullptr;
}

// The predicate is a conjunct of a filter above the table that keeps only
// rows for which it holds, the table's rows never NULL-extended below it.
bool ConjunctAbove(const PlanNode *table, const rcParseNode *predicate)
{
    const PlanNode *from = table;
    for (const PlanNode *n = table->parent; n != nullptr; from = n, n = n->parent) {
        if (n->kind == PLN_JOIN) {
            bool outer = rcPlnIsOuterJoin(n);
            if (outer && from == n->second)
                return false;
            continue;
        }
        if (n->kind != PLN_RESTRICT || n->subtype != PLN_RESTRICT_FILTER)
            return false; // grouping, ordering: no filter of this block's rows above
        const rcParseNode *b = n->cond != nullptr ? n->cond->child : nullptr;
        if (b != nullptr && b->id == RC_N_BooleanPrimary && b->next == nullptr &&
            b->child != nullptr && b->child->id == RC_N_Predicate && b->child->next == nullptr &&
            b->child->child == predicate)
            return true;
    }
    return false;
}

// The table of the block whose column the predicate compares, when its
// index leading with that column may be sought by the subquery's values.
PlanNode *KeyedTable(rcPlnStmt *stmt, const PlanNode *node, const rcPlnIndex **index)
{
    const rcSubPlanInfo *info = node->subInfo;
    *index = nullptr;
    const rcTblColumn *col = rcPlnPlainColumn(node->cond->child);
    if (col == nullptr || !rcPlnSeekableType(col->type.sqlType) ||
        !SeekableBy(rcExpSlotType(&stmt->env, info->value), col->type.sqlType))
        return nullptr;
    PlanNode *table = nullptr;
    for (PlanNode *t : stmt->tables)
        if (t->table == col->owner && t->block == node->block)
            table = t;
    if (table == nullptr || table->access != PLN_ACCESS_SCAN || table->keySource != nullptr ||
        !ConjunctAbove(table, node->cond))
        return nullptr;
    uint16_t cursor = 0;
    while (const rcPlnIndex *ix = rcIdxNextIndex(stmt, col->owner, &cursor))
        if (!ix->keys.empty() && ix->keys.front().column == col && ix->keys.front().ascending &&
            ix->orderKind != 4)
            *index = ix;
    return *index != nullptr ? table : nullptr;
}

// Makes the subquery's values the keys the table is sought by.
int16_t KeyTable(rcPlnStmt *stmt, PlanNode *node, PlanNode *t, const rcPlnIndex *index)
{
    rcSubPlanInfo *info = node->subInfo;
    auto *ref = static_cast<rcEvlColumnRef *>(rcMemPoolAlloc(stmt->pool, sizeof(rcEvlColumnRef)));
    t->keyBufferSize = RC_TMP_MAX_VALUE + 2;
    t->keyBuffer = static_cast<char *>(rcMemPoolAlloc(stmt->pool, t->keyBufferSize));
    if (ref == nullptr || t->keyBuffer == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    new (ref) rcEvlColumnRef{};
    ref->sqlType = rcExpSlotType(&stmt->env, info->value);
    ref->length = rcExpSlotLength(&stmt->env, info->value);
    ref->precision = rcExpSlotPrecision(&stmt->env, info->value);
    ref->scale = rcExpSlotScale(&stmt->env, info->value);
    ref->src = rcSrcEvaluated(stmt->subKeyReader, node, 0);
    rcExpSlot key = 0;
    // The range ends at the first row whose value differs from the key.
    if (rcExpCompileColumn(&stmt->env, ref, &key) < 0 ||
        rcFltCompileColumn(&stmt->env, info->outer, key, RC_T_NE, &t->endTest) < 0)
        return PLN_ERROR;
    t->access = PLN_ACCESS_INDEX;
    t->index = index;
    t->keyKind = PLN_KEY_EQ;
    t->keySlot = key;
    t->endKind = PLN_END_EQ;
    t->keyValue = t->endValue = SelectValue(node);
    t->singleRow = index->unique && index->keys.size() == 1;
    t->keySource = node;
    info->keyRef = ref;
    info->keyed = t;
    rcPlnServerSortKeyed(stmt, t);
    return 0;
}

} // namespace

int16_t rcSubStrategy(rcPlnStmt *stmt, PlanNode *node, const rcParseNode *spec,
                      const std::vector<PlanNode *> &tables)
{
    rcSubPlanInfo *info = node->subInfo;
    if (info == nullptr || node->correlated || (node->form != 1 && node->form != 2) ||
        (stmt->engineOptions & PLN_OPT_NOINDEXES) != 0 || tables.size() != 1)
        return 0;
    uint8_t strategy = StrategyOf(node->form, info->op);
    if (strategy == RC_SUB_NONE || (strategy != RC_SUB_EQUAL && !stmt->seekFirstLast) ||
        !PlainSubquery(node->cond, spec))
        return 0;
    const rcParseNode *list = rcPlnChild(rcPlnChild(spec, RC_N_SelectList), RC_N_SelSubList);
    const rcParseNode *item = list != nullptr ? rcPlnChild(list, RC_N_SelSubListItem) : nullptr;
    const rcTblColumn *col =
        item != nullptr ? rcPlnPlainColumn(rcPlnChild(item, RC_N_Expression)) : nullptr;
    if (col == nullptr || col->owner != tables.front()->table ||
        !rcPlnSeekableType(col->type.sqlType))
        return 0;
    if (strategy == RC_SUB_EQUAL &&
        !SeekableBy(rcExpSlotType(&stmt->env, info->outer), col->type.sqlType))
        return 0;
    const rcPlnIndex *index = nullptr;
    if (IndexOn(stmt, col, &index) != 0)
        return PLN_ERROR;
    if (index == nullptr)
        return 0;
    info->strategy = strategy;
    info->table = tables.front();
    info->index = index;
    return 0;
}

int16_t rcSubApplySeeks(rcPlnStmt *stmt)
{
    // With NoHashOpt the values are not kept for a search of the engine's
    // own either: every equality seek is planned, one per outer row.
    bool costed = (stmt->engineOptions & PLN_OPT_NOHASHOPT) == 0;
    for (PlanNode *node : stmt->subqueries) {
        rcSubPlanInfo *info = node->subInfo;
        if (info == nullptr || info->strategy != RC_SUB_EQUAL)
            continue;
        // The seeks read the table node alone, the root of the subquery's plan.
        if (node->subPlan->root != info->table) {
            info->strategy = RC_SUB_NONE;
            continue;
        }
        if (costed) {
            uint32_t rows = rcIdxTableRows(stmt, info->table->table);
            uint32_t budget = (kRequestsPerRead + rows / kWindowRows) / kRequestsPerSeek;
            if (budget == 0 || OuterRows(stmt, node->block) > budget) {
                info->strategy = RC_SUB_NONE; // reading the table once costs less
                continue;
            }
            info->seekBudget = budget;
        } else {
            info->seekBudget = UINT32_MAX;
        }
        if (SeekRange(stmt, info) != 0)
            return PLN_ERROR;
    }
    bool keys = (stmt->engineOptions & (PLN_OPT_NOHASHOPT | PLN_OPT_NOINDEXES)) == 0 &&
                stmt->subKeyReader != nullptr;
    for (PlanNode *node : stmt->subqueries) {
        rcSubPlanInfo *info = node->subInfo;
        if (!keys || info == nullptr || node->form != 1 || info->op != RC_T_EQ || node->negated ||
            node->correlated || info->strategy != RC_SUB_NONE)
            continue;
        const rcPlnIndex *index = nullptr;
        PlanNode *t = KeyedTable(stmt, node, &index);
        if (t == nullptr)
            continue;
        if (KeyTable(stmt, node, t, index) != 0)
            return PLN_ERROR;
    }
    return 0;
}
