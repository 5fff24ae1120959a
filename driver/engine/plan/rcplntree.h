// The parse-tree records the planner reads: the node record and grammar
// symbol ids, and the records the semantic checks attach to a checked tree.
// Small walkers over a tree that never enter subqueries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tree/rcprsnode.h"
#include "driver/engine/tree/rcprssym.h"

// The first child of node with the id, or none.
inline const rcParseNode *rcPlnChild(const rcParseNode *node, uint16_t id)
{
    return rcPrsChildOf(node, id);
}

// Copies a node with its subtree (and, with siblings, the nodes that follow
// it) into the pool, semantic records kept; map receives each original
// node's copy. None when the pool is full.
inline rcParseNode *rcPlnCopyTree(rcMemPool pool, const rcParseNode *n, bool siblings,
                                  std::map<const rcParseNode *, rcParseNode *> *map)
{
    rcParseNode *first = nullptr, *last = nullptr;
    for (; n != nullptr; n = siblings ? n->next : nullptr) {
        rcParseNode *copy = rcPrsNewNameNode(pool, n->id, n->text);
        if (copy == nullptr)
            return nullptr;
        copy->attr = n->attr;
        copy->attr2 = n->attr2;
        copy->sem = n->sem;
        (*map)[n] = copy;
        if (n->child != nullptr &&
            (copy->child = rcPlnCopyTree(pool, n->child, true, map)) == nullptr)
            return nullptr;
        (last == nullptr ? first : last->next) = copy;
        last = copy;
    }
    return first;
}

// The column an expression names plainly (a column name under Expression
// and Primary nodes of one child each), or none.
inline const rcTblColumn *rcPlnPlainColumn(const rcParseNode *e)
{
    while (e != nullptr && e->child != nullptr && e->child->next == nullptr &&
           (e->id == RC_N_Expression || e->id == RC_N_Primary))
        e = e->child;
    return e != nullptr && e->id == RC_N_ColName ? static_cast<const rcTblColumn *>(e->sem)
                                                 : nullptr;
}

// Calls fn(ctx, n) for every node of the subtree under node (node itself
// included), not entering SubQuery nodes; fn answers false to stop.
template <typename Fn>
bool rcPlnWalkTree(const rcParseNode *node, Fn &&fn)
{
    for (; node != nullptr; node = nullptr) {
        if (!fn(node))
            return false;
        if (node->id == RC_N_SubQuery)
            return true;
        for (const rcParseNode *k = node->child; k != nullptr; k = k->next)
            if (!rcPlnWalkTree(k, fn))
                return false;
    }
    return true;
}

// True when cond holds no subquery and every column it names has its record
// and passes keep(column).
template <typename Keep>
bool rcPlnColumnsAll(const rcParseNode *cond, Keep &&keep)
{
    return rcPlnWalkTree(cond, [&](const rcParseNode *n) {
        if (n->id == RC_N_SubQuery)
            return false;
        if (n->id != RC_N_ColName)
            return true;
        const auto *c = static_cast<const rcTblColumn *>(n->sem);
        return c != nullptr && keep(c);
    });
}

// Splits an AND tree into its conjuncts; with parens, an operand that is a
// condition in parentheses is split too (otherwise it is one conjunct).
inline void rcPlnConjuncts(const rcParseNode *cond, std::vector<const rcParseNode *> *out,
                           bool parens)
{
    const rcParseNode *a = cond->child;
    if (a != nullptr && a->id == RC_N_SearchCond && a->next != nullptr && a->next->id == RC_T_AND &&
        a->next->next != nullptr) {
        rcPlnConjuncts(a, out, parens);
        rcPlnConjuncts(a->next->next, out, parens);
        return;
    }
    if (parens && a != nullptr && a->id == RC_N_BooleanPrimary && a->next == nullptr &&
        a->child != nullptr && a->child->id == '(' && a->child->next != nullptr &&
        a->child->next->id == RC_N_SearchCond) {
        rcPlnConjuncts(a->child->next, out, parens);
        return;
    }
    out->push_back(cond);
}

// The pattern of a LIKE predicate (not NOT LIKE) when it is one character
// literal and the predicate names no parameter, column or function beside
// its column: true with the literal's text, quotes taken off, in *text.
inline bool rcPlnLikeLiteral(const rcParseNode *p, bool negated, std::string *text)
{
    const rcParseNode *left = p->child;
    const rcParseNode *kind = left != nullptr ? left->next : nullptr;
    if (negated || kind == nullptr || kind->id != RC_N_NotOrNotLike || kind->child == nullptr ||
        kind->child->id != RC_T_LIKE)
        return false;
    const rcParseNode *lit = nullptr;
    int literals = 0;
    bool other = false;
    for (const rcParseNode *x = kind->next; x != nullptr; x = x->next)
        rcPlnWalkTree(x, [&](const rcParseNode *n) {
            if (n->id == RC_T_CHAR_STR_LIT) {
                lit = n;
                ++literals;
            } else if (n->id == RC_N_DynamicParm || n->id == RC_N_ColName ||
                       n->id == RC_N_ScalarFn) {
                other = true;
            }
            return true;
        });
    if (literals != 1 || other || lit->text == nullptr || lit->text[0] != '\'')
        return false;
    text->assign(lit->text + 1);
    if (!text->empty() && text->back() == '\'')
        text->pop_back();
    return true;
}
