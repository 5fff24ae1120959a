// Small readers of conditions and plan subtrees shared by the join order,
// the join methods and the bounds of index ranges (rcplnorder.cpp, rcplnhash.cpp,
// rcplnrange.cpp).
#pragma once

#include <algorithm>
#include <vector>

#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplntree.h"

// The tables of the table nodes under node.
inline void rcJnTablesUnder(PlanNode *node, std::vector<const rcTblEntry *> *out)
{
    rcPlnVisit(out, node, [](void *ctx, uint8_t kind, PlanNode *n) {
        if (kind == PLN_TABLE)
            static_cast<std::vector<const rcTblEntry *> *>(ctx)->push_back(n->table);
        return 1;
    });
}

inline bool rcJnHas(const std::vector<const rcTblEntry *> &set, const rcTblEntry *t)
{
    return std::find(set.begin(), set.end(), t) != set.end();
}

// The tables a condition reads outside its subqueries; *subquery tells
// whether it holds one.
inline void rcJnTablesOf(const rcParseNode *cond, std::vector<const rcTblEntry *> *out,
                         bool *subquery)
{
    *subquery = false;
    rcPlnWalkTree(cond, [&](const rcParseNode *n) {
        if (n->id == RC_N_SubQuery)
            *subquery = true;
        if (n->id == RC_N_ColName && n->sem != nullptr) {
            const rcTblEntry *t = static_cast<const rcTblColumn *>(n->sem)->owner;
            if (!rcJnHas(*out, t))
                out->push_back(t);
        }
        return true;
    });
}

// The conjuncts of conds that read one table only, table, and hold no
// subquery.
inline std::vector<const rcParseNode *>
rcJnOwnConjuncts(const std::vector<const rcParseNode *> &conds, const rcTblEntry *table)
{
    std::vector<const rcParseNode *> own;
    for (const rcParseNode *c : conds) {
        std::vector<const rcTblEntry *> reads;
        bool sub = false;
        rcJnTablesOf(c, &reads, &sub);
        if (!sub && reads.size() == 1 && reads.front() == table)
            own.push_back(c);
    }
    return own;
}

// A bare column reference under Expression and Primary wrappers, or none.
inline const rcTblColumn *rcJnBareColumn(const rcParseNode *n)
{
    while (n != nullptr && n->child != nullptr && n->child->next == nullptr &&
           (n->id == RC_N_Expression || n->id == RC_N_Primary || n->id == RC_N_ExprOrSubQuery))
        n = n->child;
    return n != nullptr && n->id == RC_N_ColName ? static_cast<const rcTblColumn *>(n->sem)
                                                 : nullptr;
}

// A conjunct that is one comparison (no NOT, no OR): its left side, its
// CompareOp node (whose child is the operator token) and its right side
// (an ExprOrSubQuery); false otherwise.
inline bool rcJnComparison(const rcParseNode *cond, const rcParseNode **left,
                           const rcParseNode **compareOp, const rcParseNode **right)
{
    const rcParseNode *b = cond != nullptr ? cond->child : nullptr;
    if (b == nullptr || b->id != RC_N_BooleanPrimary || b->next != nullptr)
        return false;
    const rcParseNode *p = b->child;
    if (p == nullptr || p->id != RC_N_Predicate || p->child == nullptr ||
        p->child->id != RC_N_ComparePredicate)
        return false;
    p = p->child;
    const rcParseNode *l = p->child;
    const rcParseNode *o = l != nullptr ? l->next : nullptr;
    const rcParseNode *r = o != nullptr ? o->next : nullptr;
    if (r == nullptr || o->id != RC_N_CompareOp || o->child == nullptr)
        return false;
    *left = l;
    *compareOp = o;
    *right = r;
    return true;
}

// A conjunct that is one comparison of two plain columns (no NOT, no OR):
// its columns and its operator token; false otherwise.
inline bool rcJnColumnCompare(const rcParseNode *cond, const rcTblColumn **left,
                              const rcTblColumn **right, uint16_t *op)
{
    const rcParseNode *l, *o, *r;
    if (!rcJnComparison(cond, &l, &o, &r))
        return false;
    *left = rcJnBareColumn(l);
    *right = rcJnBareColumn(rcPlnChild(r, RC_N_Expression));
    *op = o->child->id;
    return *left != nullptr && *right != nullptr;
}
