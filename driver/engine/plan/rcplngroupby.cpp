// Grouping, HAVING, DISTINCT and ORDER BY of a SELECT block (see
// rcplngroupby.h).
#include "driver/engine/plan/rcplngroupby.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcplngroup.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnsort.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// A grouping or duplicate removal that needs no sort of its rows: the
// node with its column list (keys, every base column of the block, the
// set functions), or none with NoHashOpt or for rows it cannot keep
// (long values, kept through bookmarks). 0, or -1 after posting.
int16_t HashGrouping(rcPlnBlock *b, const std::vector<rcPlnTempColumn> &keys,
                     const std::vector<PlanNode *> &kept, PlanNode **out)
{
    *out = nullptr;
    if ((b->stmt->engineOptions & PLN_OPT_NOHASHOPT) != 0)
        return 0;
    PlanNode *g = rcPlnNewNode(b->stmt, PLN_HASHGROUP);
    if (g == nullptr || !rcBlkSetColumns(b, g, keys, kept))
        return PLN_ERROR;
    if (!rcGrpHashable(g))
        return 0;
    g->block = b->blockId;
    b->stmt->temps.push_back(g);
    *out = g;
    return 0;
}

// Two key expressions that give the same value for every row: the same
// column, or the same operators over the same operands.
bool SameExpr(const rcParseNode *a, const rcParseNode *b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->id != b->id || a->id == RC_N_SubQuery ||
        a->id == RC_N_DynamicParm)
        return false;
    if (a->id == RC_N_ColName)
        return a->sem != nullptr && a->sem == b->sem;
    if (std::strcmp(a->text, b->text) != 0 || a->attr != b->attr)
        return false;
    const rcParseNode *x = a->child, *y = b->child;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
        if (!SameExpr(x, y))
            return false;
    return x == nullptr && y == nullptr;
}

// The rows that come out of node (a grouping or duplicate removal) are
// in the order of the keys: node's leading keys are these.
bool OrderedBy(const PlanNode *node, const std::vector<rcPlnTempColumn> &keys)
{
    if (node == nullptr || keys.empty() || node->keyCount < keys.size())
        return false;
    for (size_t k = 0; k < keys.size(); ++k) {
        const rcPlnTempColumn &have = node->columns[k];
        const rcPlnTempColumn &want = keys[k];
        if (have.kind != PLN_TTCOL_KEY || want.kind != PLN_TTCOL_KEY ||
            have.descending != want.descending || have.part != want.part ||
            have.pieces != want.pieces || !SameExpr(have.expr, want.expr))
            return false;
    }
    return true;
}

// The select-list item an ORDER BY ordinal names, or none when the key is
// not an unsigned integer literal. Out of range posts 11407.
const rcParseNode *Ordinal(const rcPlnBlock *b, const rcParseNode *expr, bool *bad,
                           bool post = true)
{
    *bad = false;
    const rcParseNode *n = expr;
    while (n != nullptr && n->child != nullptr && n->child->next == nullptr &&
           (n->id == RC_N_Expression || n->id == RC_N_Primary || n->id == RC_N_Literal ||
            n->id == RC_N_NumericLiteral || n->id == RC_N_ExactNumLit))
        n = n->child;
    if (n == nullptr || n->id != RC_T_USINT_LIT)
        return nullptr;
    unsigned long k = std::strtoul(n->text, nullptr, 10);
    if (k < 1 || k > b->items.size()) {
        *bad = true;
        if (post)
            rcErrRaise(b->stmt->errors, RC_ENG_COLUMN_IDENTIFIER_OUT_RANGE);
        return nullptr;
    }
    return b->items[k - 1];
}

// ORDER BY (or GROUP BY, or DISTINCT) answered by an index: every
// key ascending and a plain column of the table that drives the
// outermost loop, the keys a prefix of an ascending index of that table,
// and the table not read through another index nor through a list of
// keys. The table is then read in key order (its range, or the whole
// index) and nested loops keep that order.
// With force false the table is only tested: true when it is read in
// that order anyway (through that index for its own restrictions).
bool OrderByIndex(rcPlnBlock *b, const rcParseNode *keys, PlanNode *top,
                  int mode = GBY_KEYS_ORDERBY, bool force = true)
{
    // A hash join may give its rows partition by partition.
    if ((b->stmt->engineOptions & PLN_OPT_NOINDEXES) != 0 || rcPlnHashOnDrivingPath(top))
        return false;
    PlanNode *driver = top;
    while (driver != nullptr && driver->kind != PLN_TABLE)
        driver = driver->first;
    std::vector<const rcTblColumn *> cols;
    const rcPlnIndex *ix = driver != nullptr ? rcGbyOrderIndex(b, keys, &cols, mode) : nullptr;
    // A table whose whole filter the data module took is read by the
    // server's search, which an index read would leave out.
    if (ix == nullptr || cols.front()->owner != driver->table || driver->pushedFilter == 2)
        return false;
    // A key list reads its keys' ranges in the order of the list, not
    // in key order: the rows go through the sort.
    if (driver->access == PLN_ACCESS_INDEX)
        return driver->index == ix && driver->keyListCount == 0;
    if (!force)
        return false;
    driver->access = PLN_ACCESS_INDEX;
    driver->index = ix;
    driver->keyKind = 0;
    return true;
}

// A type whose values that compare equal are the same value: exact
// numbers, dates and times.
bool ExactValueType(int16_t t)
{
    switch (t) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP: return true;
    default: return false;
    }
}

} // namespace

// The ascending index whose leading keys are the ORDER BY keys (or the
// GROUP BY list, or the select list of DISTINCT: keys is unused), when
// every key is an ascending plain column of one table (cols: the keys).
// Only keys whose order is exact (numbers, dates, times) are taken: the
// server's order of text values is its own (the emulator's sorts fold
// case but not accents), so an index would order texts otherwise than
// the driver's collation, and need not keep together texts that the
// driver finds equal (case, trailing blanks). Text keys are sorted by
// the driver, whatever the plan.
const rcPlnIndex *rcGbyOrderIndex(const rcPlnBlock *b, const rcParseNode *keys,
                                  std::vector<const rcTblColumn *> *out, int mode)
{
    bool group = mode != GBY_KEYS_ORDERBY;
    std::vector<const rcTblColumn *> &cols = *out;
    auto add = [&](const rcParseNode *n) {
        const rcTblColumn *c = rcPlnPlainColumn(n);
        if (c == nullptr)
            return false;
        if ((!cols.empty() && c->owner != cols.front()->owner) || rcSqlIsCharacter(c->type.sqlType))
            return false;
        cols.push_back(c);
        return true;
    };
    if (mode == GBY_KEYS_DISTINCT)
        for (const rcParseNode *e : b->items)
            if (!add(e))
                return nullptr;
    const rcParseNode *list =
        mode == GBY_KEYS_DISTINCT
            ? nullptr
            : rcPlnChild(keys, group ? RC_N_ExpressionList : RC_N_SortSpecList);
    for (const rcParseNode *s = list != nullptr ? list->child : nullptr; s != nullptr;
         s = s->next) {
        if (group) {
            if (s->id == RC_N_Expression && !add(s))
                return nullptr;
            continue;
        }
        if (s->id != RC_N_SortSpec)
            continue;
        const rcParseNode *dir = rcPlnChild(s, RC_N_ASCDESC_Opt);
        if (dir != nullptr && dir->child != nullptr && dir->child->id == RC_T_DESC)
            return nullptr;
        bool bad = false;
        const rcParseNode *e = rcPlnChild(s, RC_N_Expression);
        const rcParseNode *item = Ordinal(b, e, &bad, false);
        if (bad)
            return nullptr; // reported when the sort is planned
        if (!add(item != nullptr ? item : e))
            return nullptr;
    }
    const rcPlnIndexList *indexes = nullptr;
    if (cols.empty() || rcIdxGetInfo(b->stmt, cols.front()->owner, &indexes) != 0)
        return nullptr;
    for (const rcPlnIndex &ix : indexes->indexes) {
        if (ix.orderKind != 2 || ix.keys.size() < cols.size())
            continue;
        bool match = true;
        for (size_t k = 0; k < cols.size(); ++k)
            match = match && ix.keys[k].column == cols[k];
        if (match)
            return &ix;
    }
    return nullptr;
}

// Grouping (or the aggregate of an ungrouped query with set functions)
// and HAVING above the rows; groupOrder: the node whose keys order the
// groups.
int16_t rcGbyGrouping(rcPlnBlock *b, PlanNode *&top, PlanNode *&groupOrder)
{
    const rcPlnClauses &q = b->clauses;
    const rcParseNode *orderBy = q.orderBy;
    const rcParseNode *selectList = q.selectList;
    const rcParseNode *groupBy = q.groupBy;
    const rcParseNode *having = q.having;
    // Set functions of the select list, HAVING and ORDER BY.
    auto collect = [&](const rcParseNode *tree) {
        return rcPlnWalkTree(tree, [&](const rcParseNode *n) {
            return n->id != RC_N_SetFunctionRef || rcPlnSetFunctionOf(b->stmt, n) != nullptr;
        });
    };
    size_t known = b->stmt->setFunctions.size();
    if (!collect(selectList) || !collect(having) || !collect(orderBy))
        return PLN_ERROR;
    b->setFns.assign(b->stmt->setFunctions.begin() + static_cast<std::ptrdiff_t>(known),
                     b->stmt->setFunctions.end());
    if (groupBy != nullptr) {
        b->plan->flags |= PLN_PLAN_GROUPED;
        const rcParseNode *list = rcPlnChild(groupBy, RC_N_ExpressionList);
        std::vector<rcPlnTempColumn> keys;
        for (const rcParseNode *e = list != nullptr ? list->child : nullptr; e != nullptr;
             e = e->next)
            if (e->id == RC_N_Expression && !rcBlkAddKey(b, &keys, e, false))
                return PLN_ERROR;
        PlanNode *g = nullptr;
        if (HashGrouping(b, keys, b->setFns, &g) != 0)
            return PLN_ERROR;
        if (g != nullptr) {
            // Rows read through an index on the grouping columns (for
            // their restrictions) arrive grouped: they stream.
            uint8_t method = OrderByIndex(b, groupBy, top, GBY_KEYS_GROUPBY, false) ? RC_GRP_STREAM
                                                                                    : RC_GRP_HASH;
            if (!rcGrpSetup(b->stmt, g, method, false, b->setFns))
                return PLN_ERROR;
            rcBlkAbove(g, &top);
            b->plan->groupBy = g;
            b->plan->firstTemp = g;
            groupOrder = g;
        } else {
            PlanNode *tt = rcBlkNewTemp(b, "GRP_TT");
            if (tt == nullptr || !rcBlkSetColumns(b, tt, keys, {}))
                return PLN_ERROR;
            // Rows read in the order of an index on the grouping columns
            // arrive grouped: the table keeps them without sorting.
            tt->presorted = OrderByIndex(b, groupBy, top, GBY_KEYS_GROUPBY);
            rcBlkAbove(tt, &top);
            if (rcBlkOverSorted(b, PLN_GROUP, tt, &top) == nullptr)
                return PLN_ERROR;
            for (auto it = b->setFns.rbegin(); it != b->setFns.rend(); ++it)
                rcBlkAbove(*it, &top);
            PlanNode *result = rcPlnNewNode(b->stmt, PLN_GROUPRESULT);
            if (result == nullptr)
                return PLN_ERROR;
            rcBlkAbove(result, &top);
            b->plan->groupBy = result;
            b->plan->firstTemp = tt;
            groupOrder = tt;
        }
    } else if (!b->setFns.empty()) {
        PlanNode *agg = rcPlnNewNode(b->stmt, PLN_AGGREGATE);
        if (agg == nullptr)
            return PLN_ERROR;
        agg->oneRow = true;
        PlanNode *chain = top;
        for (auto it = b->setFns.rbegin(); it != b->setFns.rend(); ++it)
            rcBlkAbove(*it, &chain);
        agg->first = chain;
        chain->parent = agg;
        top = agg;
        b->plan->aggregate = agg;
    }
    if (having != nullptr) {
        // The conjuncts that filtered the rows (rcGbyHavingOnRows) are not
        // tested again on the groups.
        std::vector<const rcParseNode *> rest;
        bool moved = false;
        for (const rcParseNode *c : rcGbyHavingConjuncts(b)) {
            if (rcGbyHavingOnRows(b, c))
                moved = true;
            else
                rest.push_back(c);
        }
        const rcParseNode *cond = rcPlnChild(having, RC_N_SearchCond);
        if (!moved && cond != nullptr)
            rest.assign(1, cond);
        for (const rcParseNode *c : rest) {
            top = rcBlkFilter(b, top, c);
            if (top == nullptr)
                return PLN_ERROR;
        }
    }
    return 0;
}

// The conjuncts of a grouped block's HAVING; none without GROUP BY.
std::vector<const rcParseNode *> rcGbyHavingConjuncts(const rcPlnBlock *b)
{
    const rcPlnClauses &q = b->clauses;
    std::vector<const rcParseNode *> out;
    const rcParseNode *cond = q.groupBy != nullptr && q.having != nullptr
                                  ? rcPlnChild(q.having, RC_N_SearchCond)
                                  : nullptr;
    if (cond != nullptr)
        rcBlkConjuncts(cond, &out);
    return out;
}

// A HAVING conjunct that reads only columns the GROUP BY names plainly,
// no set function and no subquery, holds for a group exactly when it
// holds for each of the group's rows, as long as the values one group
// puts together are the same value: columns of exact numeric and date
// and time types (not text, whose equal values may differ in trailing
// blanks or case, nor binary or floating values). Such a conjunct
// filters the rows before they are grouped, where it may be pushed to
// the server or read through an index, instead of the groups after
// every row was read.
bool rcGbyHavingOnRows(const rcPlnBlock *b, const rcParseNode *c)
{
    const rcPlnClauses &q = b->clauses;
    const rcParseNode *list = rcPlnChild(q.groupBy, RC_N_ExpressionList);
    std::vector<const rcTblColumn *> keys;
    for (const rcParseNode *e = list != nullptr ? list->child : nullptr; e != nullptr; e = e->next)
        if (e->id == RC_N_Expression)
            if (const rcTblColumn *k = rcPlnPlainColumn(e); k != nullptr)
                keys.push_back(k);
    bool ok = true;
    bool column = false;
    rcBlkFullWalk(c, [&](const rcParseNode *n) {
        if (n->id == RC_N_SubQuery || n->id == RC_N_SetFunctionRef) {
            ok = false;
        } else if (n->id == RC_N_ColName) {
            const auto *col = static_cast<const rcTblColumn *>(n->sem);
            bool key = col != nullptr && col->owner != nullptr &&
                       rcBlkTableNodeOf(b, col->owner) != nullptr &&
                       std::find(keys.begin(), keys.end(), col) != keys.end();
            ok = ok && key && ExactValueType(col->type.sqlType);
            column = true;
        }
    });
    return ok && column;
}

// DISTINCT above the rows; distinctOrder: the node whose keys order them.
int16_t rcGbyDistinct(rcPlnBlock *b, PlanNode *groupOrder, PlanNode *&top, PlanNode *&distinctOrder)
{
    const rcPlnClauses &q = b->clauses;
    const rcParseNode *groupBy = q.groupBy;
    const bool isDistinct = q.isDistinct;
    if (isDistinct) {
        std::vector<rcPlnTempColumn> keys;
        for (const rcParseNode *e : b->items)
            if (!rcBlkAddKey(b, &keys, e, false))
                return PLN_ERROR;
        PlanNode *g = nullptr;
        // Groups on these very keys are distinct already.
        bool grouped = groupOrder != nullptr && groupOrder->keyCount == keys.size() &&
                       OrderedBy(groupOrder, keys);
        if (!grouped && HashGrouping(b, keys, b->setFns, &g) != 0)
            return PLN_ERROR;
        if (grouped) {
            distinctOrder = groupOrder;
        } else if (g != nullptr) {
            // Rows in the order of an index on the selected columns
            // arrive with their duplicates together: they stream.
            bool ordered = groupBy == nullptr && b->setFns.empty() &&
                           OrderByIndex(b, nullptr, top, GBY_KEYS_DISTINCT, false);
            if (!rcGrpSetup(b->stmt, g, ordered ? RC_GRP_STREAM : RC_GRP_HASH, true, {}))
                return PLN_ERROR;
            rcBlkAbove(g, &top);
            b->plan->distinct = g;
            distinctOrder = g;
        } else {
            PlanNode *tt = rcBlkNewTemp(b, "DST_TT");
            if (tt == nullptr || !rcBlkSetColumns(b, tt, keys, b->setFns))
                return PLN_ERROR;
            // Rows read in the order of an index on the selected columns
            // arrive with their duplicates together: no sort. (Not over
            // groups, whose rows come from the group table.)
            tt->presorted = groupBy == nullptr && b->setFns.empty() &&
                            OrderByIndex(b, nullptr, top, GBY_KEYS_DISTINCT);
            rcBlkAbove(tt, &top);
            b->plan->distinct = rcBlkOverSorted(b, PLN_DISTINCT, tt, &top);
            if (b->plan->distinct == nullptr)
                return PLN_ERROR;
            distinctOrder = tt;
        }
        if (b->plan->firstTemp == nullptr)
            b->plan->firstTemp = distinctOrder;
    }
    return 0;
}

// ORDER BY: read in an index's order, given by the grouping or DISTINCT
// below, or sorted (by the server where it may).
int16_t rcGbyOrderBy(rcPlnBlock *b, PlanNode *groupOrder, PlanNode *distinctOrder, PlanNode *&top)
{
    const rcPlnClauses &q = b->clauses;
    const rcParseNode *orderBy = q.orderBy;
    const rcParseNode *groupBy = q.groupBy;
    const bool isDistinct = q.isDistinct;
    if (orderBy != nullptr && isDistinct == false && groupBy == nullptr && b->setFns.empty() &&
        OrderByIndex(b, orderBy, top)) {
        orderBy = nullptr; // the driving table is read in key order
    }
    if (orderBy != nullptr) {
        const rcParseNode *list = rcPlnChild(orderBy, RC_N_SortSpecList);
        std::vector<rcPlnTempColumn> keys;
        for (const rcParseNode *s = list != nullptr ? list->child : nullptr; s != nullptr;
             s = s->next) {
            if (s->id != RC_N_SortSpec)
                continue;
            const rcParseNode *e = rcPlnChild(s, RC_N_Expression);
            const rcParseNode *dir = rcPlnChild(s, RC_N_ASCDESC_Opt);
            bool desc = dir != nullptr && dir->child != nullptr && dir->child->id == RC_T_DESC;
            bool bad = false;
            const rcParseNode *item = Ordinal(b, e, &bad);
            if (bad || e == nullptr || !rcBlkAddKey(b, &keys, item != nullptr ? item : e, desc))
                return PLN_ERROR;
        }
        // The rows come in that order from the duplicate removal or the
        // grouping below already: one sort does.
        if (!OrderedBy(distinctOrder != nullptr ? distinctOrder : groupOrder, keys)) {
            PlanNode *tt = rcBlkNewTemp(b, "ORD_TT");
            if (tt == nullptr || !rcBlkSetColumns(b, tt, keys, b->setFns))
                return PLN_ERROR;
            rcBlkAbove(tt, &top);
            b->plan->orderBy = tt;
            // The rows of one table, in the order of its columns: the
            // server may sort them.
            if (!isDistinct && groupBy == nullptr && b->setFns.empty() &&
                rcPlnChooseServerSort(b->stmt, tt) != 0)
                return PLN_ERROR;
            if (b->plan->firstTemp == nullptr)
                b->plan->firstTemp = tt;
        }
    }
    return 0;
}
