// MIN and MAX answered by index seeks (see rcplnpush.h).
//
// SELECT MIN(a), MAX(a) FROM t reads no rows: each set function seeks the
// first or the last entry of an index whose first key column is its
// argument (rcExeMinMaxByIndex), and a COUNT(*) beside them counts the
// table's records. It applies to a block when the data module seeks first
// and last entries, indexes are in use, the block reads one table by a
// scan, with no WHERE or GROUP BY, and every set function is COUNT(*), or
// MIN or MAX of a plain column that leads an ascending index, one of them
// at least. The blocks are
// the statement's own (when it has no subquery) and those of its
// uncorrelated subqueries, which are read once per execution: there a
// block is marked only when one of its arguments is a date or a time,
// which the server's set functions do not answer (its numbers they answer
// in one request, rcPlnServerAnswers), and when no other reference of the
// statement reads the table through the same cursor (a seek makes the
// cursor's selection). Text columns are left out: the server orders text
// by character codes, the driver by its collation, so the first entry of a
// text index need not be the engine's minimum.
#include "driver/engine/plan/rcplnpush.h"

#include "driver/engine/plan/rcplntree.h"

namespace {

// The QuerySpec of a subquery predicate (under its SubQuery node).
const rcParseNode *SubquerySpec(const rcParseNode *predicate)
{
    for (const rcParseNode *k = predicate != nullptr ? predicate->child : nullptr; k != nullptr;
         k = k->next) {
        if (k->id == RC_N_SubQuery)
            return rcPlnChild(k, RC_N_QuerySpec);
        if (k->id == RC_N_ValueListORSubQuery || k->id == RC_N_ExprOrSubQuery)
            for (const rcParseNode *j = k->child; j != nullptr; j = j->next)
                if (j->id == RC_N_SubQuery)
                    return rcPlnChild(j, RC_N_QuerySpec);
    }
    return nullptr;
}

// COUNT(*), which the table's count of records answers beside the seeks.
bool CountsRows(const PlanNode *sf)
{
    return sf->function == PLN_FN_COUNT && sf->argument == nullptr;
}

// Marks the set functions of the block (`plan` of the SELECT `block`) with
// their table and the indexes that answer MIN and MAX; `unanswered`: only
// when one of them is of a type the server's set functions do not answer.
void MarkBlock(rcPlnStmt *stmt, QueryPlan *plan, const rcParseNode *block, bool unanswered)
{
    if (plan == nullptr || plan->aggregate == nullptr || (plan->flags & PLN_PLAN_GROUPED) != 0 ||
        block == nullptr)
        return;
    const rcParseNode *where = rcPlnChild(block, RC_N_WhereSearchCond_Opt);
    if (where != nullptr && where->child != nullptr)
        return;
    // The chain under the aggregate must be the set functions alone.
    PlanNode *table = plan->aggregate->first;
    for (; table != nullptr && table->kind == PLN_SETFUNC; table = table->first)
        ;
    if (table == nullptr || table->kind != PLN_TABLE || table->access != PLN_ACCESS_SCAN ||
        table->table == nullptr || (unanswered && rcPlnSharesCursor(stmt, table)))
        return;
    const rcPlnIndexList *indexes = nullptr;
    if (rcIdxGetInfo(stmt, table->table, &indexes) != 0 || indexes == nullptr)
        return;
    const rcPlnIndex *chosen[64] = {};
    size_t k = 0;
    bool dateOrTime = false, seeks = false;
    for (PlanNode *sf = plan->aggregate->first; sf != table; sf = sf->first, ++k) {
        if (k == sizeof chosen / sizeof chosen[0])
            return;
        if (CountsRows(sf))
            continue;
        if (sf->function != PLN_FN_MIN && sf->function != PLN_FN_MAX)
            return;
        seeks = true;
        const rcTblColumn *col = rcPlnPlainColumn(sf->argument);
        if (col == nullptr || col->owner != table->table || !rcPlnSeekableType(col->type.sqlType))
            return;
        dateOrTime = dateOrTime || col->type.sqlType == SQL_DATE || col->type.sqlType == SQL_TIME;
        for (const rcPlnIndex &ix : indexes->indexes)
            if (!ix.keys.empty() && ix.keys.front().column == col && ix.keys.front().ascending &&
                ix.orderKind != 4)
                chosen[k] = &ix;
        if (chosen[k] == nullptr)
            return;
    }
    if (!seeks || (unanswered && !dateOrTime))
        return;
    k = 0;
    for (PlanNode *sf = plan->aggregate->first; sf != table; sf = sf->first, ++k) {
        sf->index = chosen[k];
        sf->table = table->table;
    }
}

} // namespace

void rcPlnMinMaxByIndex(rcPlnStmt *stmt, const rcParseNode *root)
{
    if (!stmt->seekFirstLast || (stmt->engineOptions & PLN_OPT_NOINDEXES) != 0 || root == nullptr)
        return;
    if (stmt->subqueries.empty() && stmt->tables.size() == 1) {
        for (PlanNode *sf : stmt->setFunctions)
            if (sf->function != PLN_FN_MIN && sf->function != PLN_FN_MAX && !CountsRows(sf))
                return;
        MarkBlock(stmt, stmt->plan, root->id == RC_N_FullSelectStmt ? root->child : root, false);
        return;
    }
    for (PlanNode *sub : stmt->subqueries)
        if (!sub->correlated && sub->subJoin == nullptr)
            MarkBlock(stmt, sub->subPlan, SubquerySpec(sub->cond), true);
}
