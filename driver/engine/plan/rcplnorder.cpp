// Join order and cost of the FROM items of a query block (see rcplnhash.h).
#include <algorithm>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/engine/plan/rcplnchoose.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/tam/tam.h"

namespace {

// Cost of any non-table item that sits in a pair with conditions. It is far above ordinary row
// estimates, so ChooseFirst, which takes the highest cost, prefers such a subtree as the driver.
constexpr uint32_t kSubtreeCost = 100000000; // an outer-join subtree's price
constexpr uint32_t kOrderIndexRows = 1000;   // few enough rows to read by their own index
constexpr uint16_t kNone = 65535;
// Pairs sharing no item with others are numbered down from here. After the descending sort they
// come before the linked components, which are numbered up from 1 or 2.
constexpr uint16_t kLoneFirst = 32766; // components of one pair, numbered down from here
// Marks a missing side, such as the empty second side of an item that pairs with nothing.
constexpr size_t kNoItem = static_cast<size_t>(-1);

struct Pair {
    size_t a = kNoItem;
    size_t b = kNoItem;
    std::vector<const rcParseNode *> preds; // column-against-column comparisons
    uint16_t component = kNone;
    uint16_t order = kNone;
    bool dropped = false; // both items joined through other pairs first
};

// Working state for rcJnBuildTree, which calls the steps in this order: MakePairs, Price,
// Components, then ChooseFirst and OrderRest for each component. The per-item vectors are indexed
// like items.
struct Orderer {
    rcPlnStmt *stmt;
    const std::vector<PlanNode *> &items;
    const std::vector<const rcParseNode *> &conds;
    std::vector<std::vector<const rcTblEntry *>> tables; // per item
    std::vector<Pair> pairs;
    std::vector<uint32_t> cost;
    std::vector<bool> joinIndex;
    std::vector<bool> inPredicatePair;

    // Returns the first item whose tables include t, or kNoItem for a table outside the block.
    size_t ItemOf(const rcTblEntry *t) const
    {
        for (size_t i = 0; i < tables.size(); ++i)
            if (rcJnHas(tables[i], t))
                return i;
        return kNoItem;
    }

    // Groups the column comparisons by the unordered pair of items they link, so (0,1) and (1,0)
    // share one Pair. Comparisons within one item or touching an outside table are skipped.
    // Leftover items then get pairs of their own. With no comparisons at all, items 0 to 3 give
    // {0,1}, {2} and {3}, because only a first pair that is still alone takes a second item.
    void MakePairs()
    {
        for (const rcParseNode *c : conds) {
            const rcTblColumn *l = nullptr, *r = nullptr;
            uint16_t op = 0;
            if (!rcJnColumnCompare(c, &l, &r, &op))
                continue;
            size_t a = ItemOf(l->owner), b = ItemOf(r->owner);
            if (a == kNoItem || b == kNoItem || a == b)
                continue;
            Pair *found = nullptr;
            for (Pair &p : pairs)
                if ((p.a == a && p.b == b) || (p.a == b && p.b == a))
                    found = &p;
            if (found == nullptr) {
                pairs.emplace_back();
                found = &pairs.back();
                found->a = a;
                found->b = b;
            }
            found->preds.push_back(c);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            bool paired = false;
            for (const Pair &p : pairs)
                paired = paired || p.a == i || p.b == i;
            if (paired)
                continue;
            if (!pairs.empty() && pairs.front().b == kNoItem) {
                pairs.front().b = i;
                continue;
            }
            pairs.emplace_back();
            pairs.back().a = i;
        }
    }

    // Own conditions of an item: the conjuncts that read only its table.
    std::vector<const rcParseNode *> Own(size_t i) const
    {
        std::vector<const rcParseNode *> own;
        for (const rcParseNode *c : conds) {
            std::vector<const rcTblEntry *> t;
            bool sub = false;
            rcJnTablesOf(c, &t, &sub);
            // A conjunct that holds a subquery, or reads no table or several tables, does not
            // count as the item's own.
            if (!sub && t.size() == 1 && rcJnHas(tables[i], t.front()))
                own.push_back(c);
        }
        return own;
    }

    // Estimates the rows of every table item, offering its own conditions for push-down. Only
    // items in a pair that has conditions then get a cost and a join-index flag. Returns PLN_ERROR
    // when a table's costing fails.
    int16_t Price()
    {
        size_t n = items.size();
        cost.assign(n, 0);
        joinIndex.assign(n, false);
        inPredicatePair.assign(n, false);
        for (const Pair &p : pairs)
            if (!p.preds.empty()) {
                inPredicatePair[p.a] = true;
                inPredicatePair[p.b] = true;
            }
        for (size_t i = 0; i < n; ++i)
            if (items[i]->kind == PLN_TABLE && rcJnTableCost(stmt, items[i], Own(i), true) != 0)
                return PLN_ERROR;
        for (size_t i = 0; i < n; ++i) {
            PlanNode *node = items[i];
            // Sides of pairs without a join condition are not priced: such
            // a pair keeps the order of the FROM list.
            if (!inPredicatePair[i])
                continue;
            if (node->kind != PLN_TABLE) {
                cost[i] = kSubtreeCost;
                continue;
            }
            // A table is costed by its estimated rows. One the data
            // module's search reads has a join index only where an equality
            // seeks it with the keys of a partner its own conditions cut
            // (named ahead, rcplnhash.h, which the pricing of hash joins
            // chooses: never under NoHashOpt); from every row of a partner,
            // its search reads less.
            cost[i] = node->rows;
            const bool searched = rcIdxSearchReads(stmt, node);
            // A table with at most one row gets no join index. So does a searched table when
            // NoHashOpt is set.
            if (node->rows <= 1 || (searched && (stmt->engineOptions & PLN_OPT_NOHASHOPT) != 0))
                continue;
            // A join index: one that a comparison with a pair partner searches.
            std::vector<const rcParseNode *> preds;
            std::vector<const rcTblEntry *> others;
            bool cutPartner = false;
            for (const Pair &p : pairs) {
                if ((p.a != i && p.b != i) || p.preds.empty())
                    continue;
                size_t other = p.a == i ? p.b : p.a;
                preds.insert(preds.end(), p.preds.begin(), p.preds.end());
                others.insert(others.end(), tables[other].begin(), tables[other].end());
                const PlanNode *o = items[other];
                // A partner counts as cut when its estimated rows fall below its table's rows.
                cutPartner = cutPartner || (o->kind == PLN_TABLE && o->rows < o->tableRows);
            }
            if (searched && !cutPartner)
                continue;
            // For a searched table, rcIdxUse must reach 2 before the item counts as having a join
            // index; any other table needs only 1.
            joinIndex[i] = rcIdxUse(stmt, node->table, preds, others) >= (searched ? 2 : 1);
        }
        return 0;
    }

    // True when the pairs have an item in common. The missing side kNoItem never counts as a
    // match.
    bool Shares(const Pair &p, const Pair &q) const
    {
        auto in = [](const Pair &x, size_t i) { return i != kNoItem && (x.a == i || x.b == i); };
        return in(q, p.a) || in(q, p.b);
    }

    // Merges pairs that share items into components. A new component takes next, and two
    // components that meet are relabelled as one. For example, {0,1}, {2,3} and {1,2} with next 1
    // all end up in component 1. The stable sort keeps FROM order within each component.
    void Components(uint16_t next)
    {
        for (size_t i = 0; i < pairs.size(); ++i)
            for (size_t j = i + 1; j < pairs.size(); ++j) {
                if (!Shares(pairs[i], pairs[j]))
                    continue;
                Pair &p = pairs[i], &q = pairs[j];
                if (p.component == kNone && q.component == kNone) {
                    p.component = q.component = next++;
                } else if (p.component == kNone) {
                    p.component = q.component;
                } else if (q.component == kNone) {
                    q.component = p.component;
                } else if (p.component != q.component) {
                    uint16_t from = q.component;
                    for (Pair &x : pairs)
                        if (x.component == from)
                            x.component = p.component;
                }
            }
        uint16_t lone = kLoneFirst;
        for (Pair &p : pairs)
            if (p.component == kNone)
                p.component = lone--;
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const Pair &x, const Pair &y) { return x.component > y.component; });
    }

    static void Swap(Pair &p) { std::swap(p.a, p.b); }

    // The driving side of a component (pairs [from, to)): puts its pair
    // first in join order with the driving item as side A.
    void ChooseFirst(size_t from, size_t to)
    {
        // The first pass takes the most expensive item without a join index. Only costs above 0
        // qualify, because bestCost starts at 0 and a cost must exceed it. For example, costs 500
        // and 80, both without an index, make the 500 item drive.
        size_t best = kNoItem, pairAt = kNoItem;
        bool bestIsB = false;
        uint32_t bestCost = 0;
        for (size_t k = from; k < to; ++k)
            for (int side = 0; side < 2; ++side) {
                size_t i = side == 0 ? pairs[k].a : pairs[k].b;
                if (i == kNoItem || joinIndex[i] || cost[i] <= bestCost)
                    continue;
                best = i;
                bestCost = cost[i];
                pairAt = k;
                bestIsB = side == 1;
            }
        // The fallback runs only when every present side of the component has a join index, and
        // then it takes the cheapest side. If unindexed items exist but all cost 0, nothing is
        // chosen, and the component's first pair leads without a swap.
        if (best == kNoItem) {
            bool all = true;
            for (size_t k = from; k < to; ++k)
                for (size_t i : {pairs[k].a, pairs[k].b})
                    all = all && (i == kNoItem || joinIndex[i]);
            if (all)
                for (size_t k = from; k < to; ++k) {
                    size_t a = pairs[k].a, b = pairs[k].b;
                    bool bIndexed = b != kNoItem && joinIndex[b];
                    // A is passed over when B has no join index while A has
                    // one; B is taken only when it has one (or neither has).
                    if (!(bIndexed == false && joinIndex[a]) &&
                        (best == kNoItem || cost[a] < bestCost)) {
                        best = a;
                        bestCost = cost[a];
                        pairAt = k;
                        bestIsB = false;
                    }
                    if (b != kNoItem && (bIndexed || !joinIndex[a]) &&
                        (best == kNoItem || cost[b] < bestCost)) {
                        best = b;
                        bestCost = cost[b];
                        pairAt = k;
                        bestIsB = true;
                    }
                }
        }
        if (pairAt == kNoItem)
            pairAt = from;
        if (bestIsB)
            Swap(pairs[pairAt]);
        // Order 1 makes this pair sort first in its component. A forced pair keeps order 0
        // instead.
        pairs[pairAt].order = 1;
    }

    // Join order of the other pairs of a component, after its first.
    void OrderRest(size_t from, size_t to, std::vector<bool> *joined)
    {
        for (size_t k = from; k < to; ++k)
            if (pairs[k].order != kNone) {
                (*joined)[pairs[k].a] = true;
                if (pairs[k].b != kNoItem)
                    (*joined)[pairs[k].b] = true;
            }
        uint16_t order = 2;
        for (;;) {
            size_t pick = kNoItem, pickNew = kNoItem;
            for (size_t k = from; k < to; ++k) {
                Pair &p = pairs[k];
                if (p.order != kNone || p.dropped || p.b == kNoItem)
                    continue;
                bool ja = (*joined)[p.a], jb = (*joined)[p.b];
                if (!ja && !jb)
                    continue;
                if (ja && jb) {
                    p.dropped = true; // its conditions stay where they are placed
                    continue;
                }
                size_t fresh = ja ? p.b : p.a;
                bool better = false;
                if (pick == kNoItem)
                    better = true;
                else if (joinIndex[fresh] != joinIndex[pickNew])
                    better = joinIndex[fresh];
                else
                    better = joinIndex[fresh] ? cost[fresh] < cost[pickNew]
                                              : cost[fresh] > cost[pickNew];
                if (better) {
                    pick = k;
                    pickNew = fresh;
                }
            }
            // The loop ends when no pair touches a joined item. Such pairs, and single-item pairs,
            // keep order kNone.
            if (pick == kNoItem)
                return;
            (*joined)[pickNew] = true;
            pairs[pick].order = order++;
        }
    }

    // Makes an inner join with outer as its first child and inner as its second. The join takes
    // the outer side's block.
    PlanNode *Join(PlanNode *outer, PlanNode *inner)
    {
        PlanNode *j = rcPlnNewParent(stmt, PLN_JOIN, outer, inner);
        if (j == nullptr)
            return nullptr;
        j->subtype = PLN_JOIN_INNER;
        j->block = outer->block;
        return j;
    }
};

} // namespace

// Runs at most once per table, because the flag is set before any check; a declined first offer is
// never retried. The offer is skipped without error when the table has no own conditions, the
// statement's filter mask is 0, NoFiltOpt is set, or there is no session. A pushed table's
// pushedFilter becomes 1 when partial and 2 when full.
int16_t rcJnPushTable(rcPlnStmt *stmt, PlanNode *table, const std::vector<const rcParseNode *> &own)
{
    if (table->filterOffered)
        return 0;
    table->filterOffered = true;
    if (own.empty() || stmt->filterMask == 0 || (stmt->engineOptions & PLN_OPT_NOFILTOPT) != 0 ||
        stmt->session == nullptr)
        return 0;
    // Two references sharing one cursor would share its filter (the final
    // push-down leaves them out too).
    if (rcPlnSharesCursor(stmt, table))
        return 0;
    if (stmt->pushDown == nullptr) {
        // A failed allocation here, or a bad_alloc thrown during the push-down, returns the result
        // of raising the memory error.
        stmt->pushDown = new (std::nothrow) rcPlnPushDown;
        if (stmt->pushDown == nullptr)
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    try {
        if (rcFltPushDownTable(stmt, own, table) != 0)
            return PLN_ERROR;
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    for (const rcPlnPushedTable &t : stmt->pushDown->tables)
        if (t.table == table)
            table->pushedFilter = t.partial ? 1 : 2;
    return 0;
}

// rowsAsked is set only after a successful push, so a failed push leaves the table to be costed
// again. The table's rows are fetched before the estimate from its own conditions, which receives
// them.
int16_t rcJnTableCost(rcPlnStmt *stmt, PlanNode *table, const std::vector<const rcParseNode *> &own,
                      bool push)
{
    if (table->rowsAsked)
        return 0;
    if (push && rcJnPushTable(stmt, table, own) != 0)
        return PLN_ERROR;
    table->rowsAsked = true;
    table->tableRows = rcIdxTableRows(stmt, table->table);
    table->rows = rcIdxEstimateRows(stmt, table->table, table->tableRows, own);
    return 0;
}

// Replaces the estimate once with the exact count the data module's search returns. This only
// happens for a fully pushed filter that has no parameters, is not late and is installed. A failed
// or negative count leaves the estimate in place and returns false.
bool rcJnCountRows(rcPlnStmt *stmt, PlanNode *table)
{
    if (table->countAsked || table->pushedFilter != 2 || stmt->pushDown == nullptr ||
        stmt->session == nullptr)
        return false;
    table->countAsked = true;
    for (const rcPlnPushedTable &t : stmt->pushDown->tables) {
        if (t.table != table)
            continue;
        int32_t rows = 0;
        if (!t.params.empty() || t.late || !t.installed ||
            TamAggregate(stmt->session, table->table->handle, nullptr, 0, &rows) != 0 || rows < 0)
            return false;
        // A count of 0 is stored as 1, keeping rows at 1 or more for the orderer's comparisons.
        table->rows = rows < 1 ? 1 : static_cast<uint32_t>(rows);
        table->rowsCounted = true;
        stmt->pushDown->counted.push_back(t);
        rcTrcPrintf(stmt->tmpOwner.trace, 2, "Rows of %s counted by its search: %u\n",
                    table->table->name.c_str(), table->rows);
        return true;
    }
    return false;
}

// Pairs and prices the items, perhaps forces the pair of the table that gives the wanted order,
// and forms the components. It then orders each component and builds its left-deep tree, and
// finally joins the component trees into *top. Returns PLN_ERROR on any failure, with *top null.
int16_t rcJnBuildTree(rcPlnStmt *stmt, const std::vector<PlanNode *> &items,
                      const std::vector<const rcParseNode *> &conds, const rcTblEntry *orderTable,
                      PlanNode **top)
{
    *top = nullptr;
    Orderer o{stmt, items, conds, {}, {}, {}, {}, {}};
    o.tables.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        rcJnTablesUnder(items[i], &o.tables[i]);
    o.MakePairs();
    if (o.Price() != 0)
        return PLN_ERROR;

    // An item whose index gives the wanted order drives its pair, which
    // comes last and so outermost, unless it has an index of its own for
    // few rows, or it would be reached through its join index from an item
    // without one.
    uint16_t next = 1;
    size_t forced = kNoItem;
    for (size_t i = 0; i < items.size() && orderTable != nullptr; ++i) {
        PlanNode *n = items[i];
        if (n->kind != PLN_TABLE || n->table != orderTable)
            continue;
        bool ownIndex = rcIdxUse(stmt, n->table, o.Own(i), {}) > 0;
        // An own index on at most kOrderIndexRows estimated rows keeps the table from being
        // forced.
        if (ownIndex && n->rows <= kOrderIndexRows)
            continue;
        for (Pair &p : o.pairs) {
            if ((p.a != i && p.b != i) || p.b == kNoItem)
                continue;
            size_t other = p.a == i ? p.b : p.a;
            if (o.joinIndex[i] && !o.joinIndex[other])
                continue;
            // The ordering table becomes side a, so it is the first item of its component's tree.
            // Component 1 sorts last, and order 0 sorts before every other order in the component.
            if (p.b == i)
                Orderer::Swap(p);
            p.component = 1;
            p.order = 0;
            next = 2;
            forced = i;
            break;
        }
    }
    // Numbering starts after 1 when a forced pair has taken component 1.
    o.Components(next);

    std::vector<bool> joined(items.size(), false);
    PlanNode *tree = nullptr;
    for (size_t from = 0; from < o.pairs.size();) {
        size_t to = from;
        while (to < o.pairs.size() && o.pairs[to].component == o.pairs[from].component)
            ++to;
        bool isForced = forced != kNoItem && o.pairs[from].component == 1;
        if (!isForced)
            o.ChooseFirst(from, to);
        o.OrderRest(from, to, &joined);
        // Pairs left at kNone (65535) sort after every ordered pair and are skipped below.
        std::stable_sort(o.pairs.begin() + static_cast<std::ptrdiff_t>(from),
                         o.pairs.begin() + static_cast<std::ptrdiff_t>(to),
                         [](const Pair &x, const Pair &y) { return x.order < y.order; });
        // The component's own tree, in join order.
        PlanNode *ctree = nullptr;
        bool several = false;
        std::vector<bool> in(items.size(), false);
        // Each item enters once, in pair order, as the inner side of a new join. For example,
        // ordered pairs {0,1} and {1,2} give join(join(0,1),2).
        for (size_t k = from; k < to; ++k) {
            const Pair &p = o.pairs[k];
            if (p.order == kNone)
                continue;
            for (size_t i : {p.a, p.b}) {
                if (i == kNoItem || in[i])
                    continue;
                in[i] = true;
                if (ctree == nullptr) {
                    ctree = items[i];
                    continue;
                }
                ctree = o.Join(ctree, items[i]);
                several = true;
                if (ctree == nullptr)
                    return PLN_ERROR;
            }
        }
        if (ctree == nullptr) {
            from = to;
            continue;
        }
        // A component of several items becomes the outer side around the tree built so far, while
        // a single item joins as the inner side. For example, tree T and a component (A,B) give
        // join(join(A,B),T).
        if (tree == nullptr)
            tree = ctree;
        else
            tree = several ? o.Join(ctree, tree) : o.Join(tree, ctree);
        if (tree == nullptr)
            return PLN_ERROR;
        from = to;
    }
    *top = tree;
    return 0;
}
