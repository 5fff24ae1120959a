// Set functions and DISTINCT that the data module may answer from the
// server (see rcPlnServerAnswers in rcplnpush.h).
//
// The server folds a field over a table's selection (count, least, greatest
// value, sum) and gives a field's distinct values, each with one request,
// where the engine reads every record. The planner marks the shapes whose
// rows are exactly one table's selection; the executor asks the data module,
// which answers only where the server's answer is exactly the engine's
// (DrmAggregate, DrmSetDistinct), and reads the rows as usual otherwise.
//
// The rows are the selection when the table is read by a scan and the only
// conditions above it are its own (WHERE conjuncts on that table alone, no
// subquery), all of them pushed to the data module whole: that is known at
// each open only (rcFltBindParams may take a filter away), so the mark
// records that conditions stand between and the executor checks the pushed
// filter. Conditions on BIT and TIME columns are left out: the server
// compares the values it holds, the engine the values it reads of them (a
// boolean 5 reads as 1, a time as hours of an unsigned count).
//
// Set functions: an ungrouped aggregate of the block's one table, whose set
// functions are COUNT(*) or MIN, MAX, SUM, AVG, COUNT of a plain column of
// that table.
// DISTINCT: a query of one table and no subquery whose select list is one
// plain column, the only column it names outside its WHERE clause: the
// table's rows become the column's distinct values, and the engine's
// DISTINCT above still compares them (the server may keep apart values the
// engine joins). The conditions between, which the data module took whole,
// are not tested again on those rows (they may read other columns).
// Key values (rcPlnServerKeyValues): a correlated EXISTS or NOT EXISTS
// answered as a join on one integer key reads the distinct values of the
// subquery table's key column in place of its rows (the join keeps only
// those; see rcplnsubjoin.h).
// Nothing of it under the engine option NoFiltOpt, which keeps every row's
// work with the engine.
#include "driver/engine/plan/rcplnpush.h"

#include <vector>

#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

bool ReadsOnlyTable(const rcParseNode *cond, const rcTblEntry *table)
{
    return rcPlnColumnsAll(cond, [&](const rcTblColumn *c) {
        return c->owner == table && c->type.sqlType != SQL_BIT && c->type.sqlType != SQL_TIME;
    });
}

// The table under n through its own conditions, or none; *filtered tells
// whether conditions stand between.
PlanNode *TableBelow(PlanNode *n, bool *filtered)
{
    *filtered = false;
    std::vector<PlanNode *> restricts;
    for (; n != nullptr && n->kind == PLN_RESTRICT; n = n->first) {
        if (n->subtype != PLN_RESTRICT_FILTER || n->cond == nullptr)
            return nullptr;
        restricts.push_back(n);
    }
    if (n == nullptr || n->kind != PLN_TABLE || n->access != PLN_ACCESS_SCAN ||
        n->table == nullptr || n->table->handle == nullptr)
        return nullptr;
    for (PlanNode *r : restricts) {
        std::vector<const rcParseNode *> conds;
        rcPlnConjuncts(r->cond, &conds, true);
        for (const rcParseNode *c : conds)
            if (!ReadsOnlyTable(c, n->table))
                return nullptr;
    }
    *filtered = !restricts.empty();
    return n;
}

void MarkAggregate(rcPlnStmt *stmt, QueryPlan *plan)
{
    PlanNode *agg = plan != nullptr ? plan->aggregate : nullptr;
    if (agg == nullptr || (plan->flags & PLN_PLAN_GROUPED) != 0)
        return;
    PlanNode *n = agg->first;
    for (; n != nullptr && n->kind == PLN_SETFUNC; n = n->first) {
        if (n->argument == nullptr)
            continue; // COUNT(*)
        const rcTblColumn *col = rcPlnPlainColumn(n->argument);
        if (col == nullptr || n->value.kind != RC_SRC_NULL)
            return;
    }
    bool filtered = false;
    PlanNode *table = TableBelow(n, &filtered);
    if (table == nullptr || rcPlnSharesCursor(stmt, table))
        return;
    for (PlanNode *f = agg->first; f != nullptr && f->kind == PLN_SETFUNC; f = f->first)
        if (f->argument != nullptr && rcPlnPlainColumn(f->argument)->owner != table->table)
            return;
    agg->serverTable = table;
    agg->serverFiltered = filtered;
}

// Every column the statement names outside its WHERE clause is `col` (its
// ORDER BY, which follows the statement's node, included).
bool OnlyColumnOutsideWhere(const rcParseNode *n, const rcTblColumn *col)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_WhereSearchCond_Opt || n->id == RC_N_SubQuery)
            continue;
        if (n->id == RC_N_ColName && static_cast<const rcTblColumn *>(n->sem) != col)
            return false;
        if (!OnlyColumnOutsideWhere(n->child, col))
            return false;
    }
    return true;
}

void MarkDistinct(rcPlnStmt *stmt, const rcParseNode *root,
                  const std::vector<const rcParseNode *> &items)
{
    QueryPlan *plan = stmt->plan;
    if (plan->distinct == nullptr || plan->aggregate != nullptr || plan->groupBy != nullptr ||
        !stmt->setFunctions.empty() || !stmt->subqueries.empty() || stmt->tables.size() != 1 ||
        items.size() != 1)
        return;
    const rcTblColumn *col = rcPlnPlainColumn(items.front());
    if (col == nullptr || root == nullptr || !OnlyColumnOutsideWhere(root, col))
        return;
    PlanNode *n = plan->distinct->first;
    if (n != nullptr && n->kind == PLN_TEMPTABLE)
        n = n->first;
    rcPlnServerKeyValues(stmt, n, col);
}

} // namespace

void rcPlnServerAnswers(rcPlnStmt *stmt, const rcParseNode *root,
                        const std::vector<const rcParseNode *> &items)
{
    if ((stmt->engineOptions & PLN_OPT_NOFILTOPT) != 0 || stmt->session == nullptr ||
        stmt->plan == nullptr)
        return;
    MarkAggregate(stmt, stmt->plan);
    for (PlanNode *sub : stmt->subqueries)
        if (!sub->correlated)
            MarkAggregate(stmt, sub->subPlan);
    MarkDistinct(stmt, root, items);
}

void rcPlnServerKeyValues(rcPlnStmt *stmt, PlanNode *root, const rcTblColumn *column)
{
    if ((stmt->engineOptions & PLN_OPT_NOFILTOPT) != 0 || stmt->session == nullptr)
        return;
    bool filtered = false;
    PlanNode *table = TableBelow(root, &filtered);
    if (table == nullptr || table->table != column->owner || rcPlnSharesCursor(stmt, table))
        return;
    table->distinctColumn = column->number;
    table->serverFiltered = filtered;
}
