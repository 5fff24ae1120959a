// FROM and the WHERE of a SELECT block (see rcplnfrom.h).
#include "driver/engine/plan/rcplnfrom.h"

#include <algorithm>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnchoose.h"
#include "driver/engine/plan/rcplngroupby.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnsubjoin.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// The subtree of a FROM item: a table, or LeftOuterJoin(left LEFT OUTER
// JOIN TableRef ON SearchCond). Tables of inner sides are listed in
// nullable.
PlanNode *FromItem(rcPlnBlock *b, const rcParseNode *item, std::vector<rcTblEntry *> *nullable)
{
    if (item->id == RC_N_TableRef)
        return rcBlkNewTable(b, item);
    if (item->id != RC_N_LeftOuterJoin) {
        rcPlnNotCapable(b->stmt, "This FROM item is not supported.");
        return nullptr;
    }
    const rcParseNode *left = item->child;
    const rcParseNode *right = nullptr;
    const rcParseNode *on = nullptr;
    for (const rcParseNode *k = left != nullptr ? left->next : nullptr; k != nullptr; k = k->next) {
        if (k->id == RC_N_TableRef)
            right = k;
        else if (k->id == RC_N_SearchCond)
            on = k;
    }
    if (left == nullptr || right == nullptr || on == nullptr) {
        rcErrRaise(b->stmt->errors, RC_MSG_GENERAL_ERROR);
        return nullptr;
    }
    PlanNode *outer = FromItem(b, left, nullable);
    PlanNode *inner = outer != nullptr ? rcBlkNewTable(b, right) : nullptr;
    if (inner == nullptr)
        return nullptr;
    nullable->push_back(inner->table);
    inner = rcBlkFilter(b, inner, on);
    return inner != nullptr ? rcBlkJoin(b, outer, inner, PLN_JOIN_OUTER) : nullptr;
}

// The one table a condition reads, or none (several or no tables).
rcTblEntry *SingleTable(const rcParseNode *cond, bool *several)
{
    rcTblEntry *one = nullptr;
    *several = false;
    rcPlnWalkTree(cond, [&](const rcParseNode *n) {
        if (n->id != RC_N_ColName || n->sem == nullptr)
            return true;
        rcTblEntry *t = static_cast<const rcTblColumn *>(n->sem)->owner;
        if (one != nullptr && t != one)
            *several = true;
        one = t;
        return true;
    });
    return *several ? nullptr : one;
}

// The lowest join holding every table a condition reads, when they are
// two or more tables of this block; none otherwise.
PlanNode *LowestJoin(const rcPlnBlock *b, const rcParseNode *cond)
{
    std::vector<const rcTblEntry *> reads;
    bool sub = false;
    rcJnTablesOf(cond, &reads, &sub);
    if (sub || reads.size() < 2)
        return nullptr;
    for (const rcTblEntry *t : reads)
        if (rcBlkTableNodeOf(b, t) == nullptr)
            return nullptr;
    for (PlanNode *n = rcBlkTableNodeOf(b, reads.front())->parent; n != nullptr; n = n->parent) {
        if (n->kind != PLN_JOIN)
            continue;
        std::vector<const rcTblEntry *> under;
        rcBlkTablesUnder(n, &under);
        bool all = true;
        for (const rcTblEntry *t : reads)
            all = all && rcJnHas(under, t);
        if (all)
            return n;
    }
    return nullptr;
}

// A condition that no row can make fail: columns, literals and
// parameters compared, with no arithmetic (a division by zero, an
// overflow) and no function or conversion (an argument refused).
bool CannotFail(const rcParseNode *cond)
{
    auto literal = [](const rcParseNode *e) {
        const rcParseNode *p = e != nullptr && e->id == RC_N_Expression ? e->child : nullptr;
        const rcParseNode *v =
            p != nullptr && p->id == RC_N_Primary && p->next == nullptr ? p->child : nullptr;
        return v != nullptr && v->next == nullptr &&
               (v->id == RC_N_Literal || v->id == RC_N_TypedLiteral);
    };
    bool ok = true;
    rcBlkFullWalk(cond, [&](const rcParseNode *n) {
        switch (n->id) {
        case RC_N_ScalarFn:
        case RC_N_FunctionVT:
        case RC_N_IFCondExpr:
        case RC_N_ConvertType:
        case RC_N_SetFunctionRef:
        case RC_N_SubQuery:
        case RC_N_VendorStringPredicate: ok = false; break;
        case RC_N_Expression:
            // A sign before a literal is the literal's; any other
            // operator computes.
            for (const rcParseNode *k = n->child; k != nullptr; k = k->next)
                if ((k->id == '+' || k->id == '-' || k->id == '*' || k->id == '/') &&
                    (k != n->child || !literal(k->next)))
                    ok = false;
            break;
        default: break;
        }
    });
    return ok;
}

// Every row that leaves node n, once the WHERE's filters placed so far
// (whereAt) passed it, is a row the whole WHERE keeps: each of them is
// at n or below it, none is left for above the joins (residual) or to a
// subquery's join with its outer rows, and every join above n keeps
// all of n's rows (an outer join whose preserved side n is).
bool RowsKeptAt(const rcPlnBlock *b, const PlanNode *n)
{
    if (!b->residual.empty() || b->whereDetached)
        return false;
    for (const PlanNode *from = n, *p = n->parent; p != nullptr; from = p, p = p->parent)
        if (p->kind == PLN_JOIN && (!rcPlnIsOuterJoin(p) || p->first != from))
            return false;
    for (const PlanNode *w : b->whereAt) {
        const PlanNode *a = w;
        while (a != nullptr && a != n)
            a = a->parent;
        if (a == nullptr)
            return false;
    }
    return true;
}

} // namespace

// The join tree of the FROM items (in the join order chosen unless the
// engine options say otherwise), the tables outer joins may NULL-extend,
// and the WHERE conjuncts.
int16_t rcFrmJoinItems(rcPlnBlock *b, std::vector<rcTblEntry *> &nullable,
                       std::vector<const rcParseNode *> &parts, PlanNode *&top)
{
    const rcPlnClauses &q = b->clauses;
    const rcParseNode *orderBy = q.orderBy;
    const rcParseNode *selectList = q.selectList;
    const rcParseNode *from = q.from;
    const rcParseNode *where = q.where;
    const rcParseNode *groupBy = q.groupBy;
    const rcParseNode *having = q.having;
    const bool isDistinct = q.isDistinct;
    // FROM items (tables and LEFT OUTER JOIN subtrees).
    std::vector<PlanNode *> fromItems;
    for (const rcParseNode *k = from->child; k != nullptr; k = k->next) {
        if (k->id != RC_N_TableRef && k->id != RC_N_LeftOuterJoin)
            continue;
        PlanNode *item = FromItem(b, k, &nullable);
        if (item == nullptr)
            return PLN_ERROR;
        fromItems.push_back(item);
    }
    if (fromItems.empty())
        return rcBlkFail(b, RC_MSG_GENERAL_ERROR);
    if (where != nullptr && rcPlnChild(where, RC_N_SearchCond) != nullptr)
        rcBlkConjuncts(rcPlnChild(where, RC_N_SearchCond), &parts);
    for (const rcParseNode *c : rcGbyHavingConjuncts(b))
        if (rcGbyHavingOnRows(b, c)) {
            parts.push_back(c);
            b->havingOnRows.push_back(c);
        }
    if ((b->stmt->engineOptions & PLN_OPT_NOJOINOPT) == 0 && fromItems.size() > 1) {
        // The table whose index could give the ORDER BY's order.
        const rcTblEntry *orderTable = nullptr;
        bool setFunction = false;
        for (const rcParseNode *t : {selectList, having, orderBy})
            rcBlkFullWalk(t, [&](const rcParseNode *x) {
                setFunction = setFunction || x->id == RC_N_SetFunctionRef;
            });
        std::vector<const rcTblColumn *> cols;
        if ((b->stmt->engineOptions & PLN_OPT_NOINDEXES) == 0 &&
            (groupBy != nullptr ? rcGbyOrderIndex(b, groupBy, &cols, GBY_KEYS_GROUPBY) != nullptr
             : isDistinct       ? rcGbyOrderIndex(b, nullptr, &cols, GBY_KEYS_DISTINCT) != nullptr
                                : orderBy != nullptr && !setFunction &&
                                rcGbyOrderIndex(b, orderBy, &cols) != nullptr))
            orderTable = cols.front()->owner;
        if (rcJnBuildTree(b->stmt, fromItems, parts, orderTable, &top) != 0)
            return PLN_ERROR;
    } else {
        for (PlanNode *item : fromItems) {
            top = top == nullptr ? item : rcBlkJoin(b, top, item, PLN_JOIN_INNER);
            if (top == nullptr)
                return PLN_ERROR;
        }
    }
    return 0;
}

int16_t rcFrmReadColumns(rcPlnBlock *b)
{
    const rcPlnClauses &q = b->clauses;
    const rcParseNode *block = q.block;
    const rcParseNode *orderBy = q.orderBy;
    // Every column the query reads (ON conditions included).
    bool ok = rcPlnWalkTree(block, [&](const rcParseNode *n) {
        return n->id != RC_N_ColName || rcPlnColumnOf(b->stmt, n) != nullptr;
    });
    if (ok && orderBy != nullptr)
        ok = rcPlnWalkTree(orderBy, [&](const rcParseNode *n) {
            return n->id != RC_N_ColName || rcPlnColumnOf(b->stmt, n) != nullptr;
        });
    if (!ok)
        return PLN_ERROR;
    return 0;
}

// A subquery answered as a join tests the conjuncts that read the outer
// rows itself: they leave the block's WHERE conjuncts, which the
// subqueries planned later see (whereParts).
int16_t rcFrmJoinSubquery(rcPlnBlock *b, std::vector<const rcParseNode *> &parts)
{
    if (b->subJoin != nullptr) {
        // The conjuncts the outer rows imply of its rows join its own: they
        // narrow the rows the hash road reads.
        std::vector<const rcParseNode *> implied;
        if (rcSubJoinImplied(b->stmt, b->subJoin, &implied) != 0)
            return PLN_ERROR;
        parts.insert(parts.end(), implied.begin(), implied.end());
        if (rcSubJoinChoose(b->stmt, b->subJoin, b->tables, parts,
                            b->items.empty() ? nullptr : b->items.front(), !implied.empty()) != 0)
            return PLN_ERROR;
        size_t before = parts.size();
        parts.erase(
            std::remove_if(parts.begin(), parts.end(),
                           [&](const rcParseNode *c) { return rcSubJoinDetached(b->subJoin, c); }),
            parts.end());
        b->whereDetached = parts.size() != before;
    }
    b->whereParts = parts;
    return 0;
}

int16_t rcFrmPlaceWhere(rcPlnBlock *b, const std::vector<const rcParseNode *> &parts,
                        const std::vector<rcTblEntry *> &nullable, PlanNode *&top)
{
    // WHERE: a conjunct over one table filters right above it, unless
    // the table's rows may be NULL-extended by an outer join; one over
    // several tables of this block right above the lowest join that
    // holds them all (a WHERE condition holds after every join below it,
    // the outer joins' NULL rows included).
    for (const rcParseNode *c : parts) {
        bool several = false;
        rcTblEntry *t = SingleTable(c, &several);
        bool sub = false;
        rcBlkFullWalk(c, [&](const rcParseNode *x) { sub = sub || x->id == RC_N_SubQuery; });
        if (sub)
            t = nullptr; // its subquery may read any table of the block
        bool null = false;
        for (rcTblEntry *n : nullable)
            null = null || n == t;
        PlanNode *tn = t != nullptr && !null ? rcBlkTableNodeOf(b, t) : nullptr;
        if (tn == nullptr && !sub)
            tn = LowestJoin(b, c);
        if (tn == nullptr) {
            b->residual.push_back(c);
            continue;
        }
        if (std::find(b->havingOnRows.begin(), b->havingOnRows.end(), c) == b->havingOnRows.end()) {
            b->whereAt.push_back(tn);
        } else {
            // A HAVING conjunct sees only the rows the WHERE keeps (the
            // rows of the groups): it goes over the filters the WHERE
            // put over its node, which the push-down and the index
            // choice read from the table up, so they see it last too.
            // Where the WHERE (or a join) may drop rows above that node,
            // one that may fail on a row is tested after the whole
            // WHERE; one that cannot fail keeps the same groups tested
            // on rows that are dropped later. The WHERE's conjuncts come
            // first in parts.
            if (!CannotFail(c) && !RowsKeptAt(b, tn)) {
                b->residual.push_back(c);
                continue;
            }
            while (tn->parent != nullptr && tn->parent->kind == PLN_RESTRICT &&
                   tn->parent->subtype == PLN_RESTRICT_FILTER)
                tn = tn->parent;
        }
        PlanNode *parent = tn->parent;
        PlanNode **link =
            parent == nullptr ? &top : (parent->first == tn ? &parent->first : &parent->second);
        PlanNode *f = rcBlkFilter(b, tn, c);
        if (f == nullptr)
            return PLN_ERROR;
        *link = f;
        f->parent = parent;
    }
    for (const rcParseNode *c : b->residual) {
        top = rcBlkFilter(b, top, c);
        if (top == nullptr)
            return PLN_ERROR;
    }
    if (!b->residual.empty())
        b->plan->residual = b->residual.front();
    return 0;
}

// Offers every table of the block not offered yet (the join order
// offers the tables it prices) the conjuncts of its filters that read it
// alone, before any index is chosen: a table whose whole filter the data
// module took is read by the server's search, through no index (an index
// read would leave the search out).
int16_t rcFrmPushFilters(rcPlnBlock *b)
{
    for (PlanNode *t : b->tables) {
        if (t->filterOffered)
            continue;
        std::vector<const rcParseNode *> conds;
        for (PlanNode *n = t->parent; n != nullptr && n->kind == PLN_RESTRICT; n = n->parent)
            if (n->subtype == PLN_RESTRICT_FILTER && n->cond != nullptr)
                rcPlnConjuncts(n->cond, &conds, true);
        std::vector<const rcParseNode *> own = rcJnOwnConjuncts(conds, t->table);
        rcFltAddValueSubqueries(b->stmt, conds, t->table, &own);
        if (rcJnPushTable(b->stmt, t, own) != 0)
            return PLN_ERROR;
    }
    return 0;
}

// An index range for every table that a filter above it, or the join
// that reads it as inner input, can use.
int16_t rcFrmChooseIndexes(rcPlnBlock *b)
{
    if ((b->stmt->engineOptions & PLN_OPT_NOINDEXES) != 0)
        return 0;
    for (PlanNode *t : b->tables) {
        // The data module's search reads a table whose filter it took,
        // unless an index reads a query's rows by a list of keys
        // (rcIdxChoose). The rows an UPDATE or DELETE changes come from
        // the search: their changes go together, a few rows a round trip,
        // where rows sought one key at a time are changed one at a time.
        const bool searched = t->pushedFilter == 2;
        if (searched && b->change)
            continue;
        std::vector<const rcParseNode *> conds;
        PlanNode *n = t;
        while (n->parent != nullptr && n->parent->kind == PLN_RESTRICT) {
            n = n->parent;
            rcBlkConjuncts(n->cond, &conds);
        }
        std::vector<const rcTblEntry *> outer = b->enclosing;
        PlanNode *join = n->parent;
        // The inner table of a nested loop may be searched with values
        // of the outer row (the join conditions right above the join);
        // a hash join reads it once (unless an open may turn it to those
        // probes), and the data module's search reads a table whose
        // filter it took (rcIdxSearchReads), unless the join names its
        // keys ahead (the join's methods chose that road).
        const bool inner = join != nullptr && join->kind == PLN_JOIN && join->second == n &&
                           (join->hashJoin == nullptr || join->probeAhead);
        const bool probed = inner && join->probeAhead;
        if (inner && ((!searched && !rcIdxSearchReads(b->stmt, t)) || probed)) {
            rcBlkTablesUnder(join->first, &outer);
            if (join->subtype == PLN_JOIN_INNER) {
                for (PlanNode *f = join->parent; f != nullptr && f->kind == PLN_RESTRICT;
                     f = f->parent)
                    rcBlkConjuncts(f->cond, &conds);
                conds.insert(conds.end(), b->residual.begin(), b->residual.end());
            }
        }
        // A key value is computed before any row is read: a HAVING
        // conjunct that may fail stays a test of the rows the WHERE
        // keeps.
        conds.erase(std::remove_if(conds.begin(), conds.end(),
                                   [&](const rcParseNode *c) {
                                       return std::find(b->havingOnRows.begin(),
                                                        b->havingOnRows.end(),
                                                        c) != b->havingOnRows.end() &&
                                              !CannotFail(c);
                                   }),
                    conds.end());
        if (rcIdxChoose(b->stmt, t, conds, outer,
                        {searched && !probed && !t->seekEnclosing, b->change}) != 0)
            return PLN_ERROR;
    }
    return 0;
}
