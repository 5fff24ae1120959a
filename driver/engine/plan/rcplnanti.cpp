// Outer joins that keep only the unmatched outer rows, answered as
// NOT EXISTS (see rcplnanti.h).
#include "driver/engine/plan/rcplnanti.h"

#include <initializer_list>
#include <map>
#include <new>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// One LEFT OUTER JOIN of the block whose rows the WHERE clause keeps only
// where its inner table found no row.
struct AntiJoin {
    const rcParseNode *join;   // the LeftOuterJoin
    const rcParseNode *holder; // the node whose children hold it
    const rcParseNode *inner;  // its TableRef
    const rcParseNode *on;     // its ON condition (a SearchCond)
    const rcParseNode *isNull; // the WHERE conjunct that tests the inner table's column
};

const rcTblEntry *EntryOf(const rcParseNode *tableRef)
{
    const rcParseNode *name = rcPlnChild(tableRef, RC_N_TableName);
    return name != nullptr ? static_cast<const rcTblEntry *>(name->sem) : nullptr;
}

const rcTblEntry *OwnerOf(const rcParseNode *colName)
{
    const auto *c = static_cast<const rcTblColumn *>(colName->sem);
    return c != nullptr ? c->owner : nullptr;
}

// The LEFT OUTER JOINs among holder's children and, for each, those of its
// left side, with the node that holds each.
void Joins(const rcParseNode *holder, std::vector<AntiJoin> *out)
{
    for (const rcParseNode *k = holder->child; k != nullptr; k = k->next) {
        if (k->id != RC_N_LeftOuterJoin || k->child == nullptr)
            continue;
        AntiJoin j{k, holder, nullptr, nullptr, nullptr};
        for (const rcParseNode *p = k->child->next; p != nullptr; p = p->next) {
            if (p->id == RC_N_TableRef)
                j.inner = p;
            else if (p->id == RC_N_SearchCond)
                j.on = p;
        }
        if (j.inner != nullptr && j.on != nullptr)
            out->push_back(j);
        Joins(k, out);
    }
}

// The column a conjunct tests with IS NULL (not IS NOT NULL), or none.
const rcTblColumn *NullTested(const rcParseNode *conjunct)
{
    const rcParseNode *b = conjunct->child;
    if (b == nullptr || b->id != RC_N_BooleanPrimary || b->next != nullptr)
        return nullptr;
    const rcParseNode *p = b->child;
    if (p == nullptr || p->id != RC_N_Predicate || p->child == nullptr ||
        p->child->id != RC_N_NullPredicate || rcPlnChild(p->child, RC_N_NOT_Opt) != nullptr)
        return nullptr;
    return rcJnBareColumn(p->child->child);
}

// No row that the ON condition matched holds NULL in col: the data module
// describes the column as never NULL, or a top-level conjunct of the ON
// condition compares it with a column of another table (a comparison with
// NULL is never true).
bool NeverNullInMatch(const rcTblColumn *col, const rcParseNode *on)
{
    if ((col->type.flags & RC_SEM_NULLABILITY_KNOWN) != 0 &&
        (col->type.flags & RC_SEM_NULLABLE) == 0)
        return true;
    std::vector<const rcParseNode *> parts;
    rcBlkConjuncts(on, &parts);
    for (const rcParseNode *c : parts) {
        const rcTblColumn *l = nullptr, *r = nullptr;
        uint16_t op = 0;
        if (rcJnColumnCompare(c, &l, &r, &op) &&
            ((l == col && r->owner != col->owner) || (r == col && l->owner != col->owner)))
            return true;
    }
    return false;
}

// A column of table named in the chain n or below, the subtrees on and
// isNull left out.
bool ReadsElsewhere(const rcParseNode *n, const rcTblEntry *table, const rcParseNode *on,
                    const rcParseNode *isNull)
{
    for (; n != nullptr; n = n->next) {
        if (n == on || n == isNull)
            continue;
        if ((n->id == RC_N_ColName && OwnerOf(n) == table) ||
            ReadsElsewhere(n->child, table, on, isNull))
            return true;
    }
    return false;
}

// The ON condition reads only the inner table and the tables of the join's
// left side, and holds no subquery.
bool OnReadsItsJoin(const AntiJoin &j)
{
    std::vector<const rcTblEntry *> left;
    rcBlkFullWalk(j.join->child, [&](const rcParseNode *x) {
        if (x->id == RC_N_TableName && x->sem != nullptr)
            left.push_back(static_cast<const rcTblEntry *>(x->sem));
    });
    const rcTblEntry *inner = EntryOf(j.inner);
    bool ok = true;
    rcBlkFullWalk(j.on, [&](const rcParseNode *x) {
        if (x->id == RC_N_SubQuery ||
            (x->id == RC_N_ColName && OwnerOf(x) != inner && !rcJnHas(left, OwnerOf(x))))
            ok = false;
    });
    return ok;
}

// A select list of * (or of T.*) names columns that are not written out.
bool SelectsStar(const rcParseNode *block)
{
    const rcParseNode *list = rcPlnChild(block, RC_N_SelectList);
    if (list == nullptr || (list->child != nullptr && list->child->id == '*'))
        return true;
    bool star = false;
    rcPlnWalkTree(list, [&](const rcParseNode *x) {
        star = star || (x->id == RC_N_SelSubListItem && rcPlnChild(x, '*') != nullptr);
        return !star;
    });
    return star;
}

// The joins of the block the rule applies to (see rcplnanti.h).
std::vector<AntiJoin> Applicable(const rcParseNode *block, const rcParseNode *orderBy)
{
    std::vector<AntiJoin> found;
    const rcParseNode *from = rcPlnChild(block, RC_N_TableRefList);
    const rcParseNode *cond =
        rcPlnChild(rcPlnChild(block, RC_N_WhereSearchCond_Opt), RC_N_SearchCond);
    if (from == nullptr || cond == nullptr || SelectsStar(block))
        return found;
    std::vector<AntiJoin> joins;
    Joins(from, &joins);
    if (joins.empty())
        return found;
    std::vector<const rcParseNode *> parts;
    rcBlkConjuncts(cond, &parts);
    for (AntiJoin &j : joins) {
        const rcTblEntry *inner = EntryOf(j.inner);
        if (inner == nullptr || inner->kind != RC_TBL_TABLE || inner->handle == nullptr ||
            !OnReadsItsJoin(j))
            continue;
        for (const rcParseNode *c : parts) {
            const rcTblColumn *col = NullTested(c);
            if (col != nullptr && col->owner == inner && NeverNullInMatch(col, j.on)) {
                j.isNull = c;
                break;
            }
        }
        if (j.isNull == nullptr || ReadsElsewhere(block->child, inner, j.on, j.isNull) ||
            (orderBy != nullptr && ReadsElsewhere(orderBy->child, inner, j.on, j.isNull)))
            continue;
        found.push_back(j);
    }
    return found;
}

// A node of id over the chain of kids; none when one is none or the pool
// is full.
rcParseNode *Node(rcMemPool pool, uint16_t id, std::initializer_list<rcParseNode *> kids)
{
    for (rcParseNode *k : kids)
        if (k == nullptr)
            return nullptr;
    rcParseNode *n = rcPrsNewNode(pool, id, nullptr);
    if (n == nullptr)
        return nullptr;
    rcParseNode *last = nullptr;
    for (rcParseNode *k : kids) {
        (last == nullptr ? n->child : last->next) = k;
        last = k;
    }
    last->next = nullptr;
    return n;
}

// NOT EXISTS (SELECT * FROM tableRef WHERE on), as a WHERE conjunct.
rcParseNode *NotExists(rcMemPool pool, rcParseNode *tableRef, rcParseNode *on)
{
    auto word = [&](uint16_t id, const char *text) { return rcPrsNewNameNode(pool, id, text); };
    rcParseNode *where = Node(pool, RC_N_WhereSearchCond_Opt, {word(RC_T_WHERE, "WHERE"), on});
    rcParseNode *spec =
        Node(pool, RC_N_QuerySpec,
             {word(RC_T_SELECT, "SELECT"), Node(pool, RC_N_SelectList, {word('*', "*")}),
              word(RC_T_FROM, "FROM"), Node(pool, RC_N_TableRefList, {tableRef}), where});
    rcParseNode *exists = Node(pool, RC_N_ExistsPredicate,
                               {word(RC_T_EXISTS, "EXISTS"), word('(', "("),
                                Node(pool, RC_N_SubQuery, {spec}), word(')', ")")});
    return Node(pool, RC_N_SearchCond,
                {word(RC_T_NOT, "NOT"),
                 Node(pool, RC_N_BooleanPrimary, {Node(pool, RC_N_Predicate, {exists})})});
}

// The conjuncts of cond (a SearchCond), each replaced by its entry in
// replaced where it has one, joined again by AND; none when the pool is full.
rcParseNode *Conjoin(rcMemPool pool, rcParseNode *cond,
                     const std::map<const rcParseNode *, rcParseNode *> &replaced)
{
    std::vector<const rcParseNode *> parts;
    rcBlkConjuncts(cond, &parts);
    rcParseNode *all = nullptr;
    for (const rcParseNode *p : parts) {
        auto r = replaced.find(p);
        rcParseNode *c = r != replaced.end() ? r->second : const_cast<rcParseNode *>(p);
        all = all == nullptr
                  ? c
                  : Node(pool, RC_N_SearchCond, {all, rcPrsNewNameNode(pool, RC_T_AND, "AND"), c});
        if (all == nullptr)
            return nullptr;
    }
    return all;
}

} // namespace

int16_t rcAntiLeftJoins(rcPlnBlock *b, const rcParseNode **root)
{
    const rcParseNode *top = *root;
    if (b->subJoin != nullptr || !b->enclosing.empty() ||
        (top->id != RC_N_FullSelectStmt && top->id != RC_N_SubSelectStmt &&
         top->id != RC_N_QuerySpec))
        return 0;
    // The block and the ORDER BY that follows it, as the block planner
    // reads them (a SELECT of a UNION has none of its own).
    const rcParseNode *block = top->id == RC_N_FullSelectStmt && !b->branch ? top->child : top;
    const rcParseNode *orderBy =
        !b->branch && top->next != nullptr && top->next->id == RC_N_OrderBy_Opt ? top->next
                                                                                : nullptr;
    if (block == nullptr)
        return 0;
    try {
        std::vector<AntiJoin> joins = Applicable(block, orderBy);
        if (joins.empty())
            return 0;
        rcMemPool pool = b->stmt->pool;
        std::map<const rcParseNode *, rcParseNode *> copyOf;
        rcParseNode *copy = rcPlnCopyTree(pool, top, !b->branch, &copyOf);
        if (copy == nullptr)
            return static_cast<int16_t>(
                rcErrRaise(b->stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        // Each join leaves FROM (its left side takes its place) and its
        // conjunct becomes NOT EXISTS over its inner table; a join inside
        // another's left side first, while the other still holds it.
        std::map<const rcParseNode *, rcParseNode *> replaced;
        for (auto it = joins.rbegin(); it != joins.rend(); ++it) {
            const AntiJoin &j = *it;
            rcParseNode *join = copyOf[j.join];
            rcParseNode **link = &copyOf[j.holder]->child;
            while (*link != join)
                link = &(*link)->next;
            join->child->next = join->next;
            *link = join->child;
            rcParseNode *test = NotExists(pool, copyOf[j.inner], copyOf[j.on]);
            if (test == nullptr)
                return static_cast<int16_t>(
                    rcErrRaise(b->stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
            replaced[copyOf[j.isNull]] = test;
            const rcTblEntry *t = EntryOf(j.inner);
            rcTrcPrintf(b->stmt->tmpOwner.trace, 2,
                        "Outer join of %s keeps only unmatched rows: NOT EXISTS\n",
                        (t->alias.empty() ? t->name : t->alias).c_str());
        }
        rcParseNode *where = copyOf[rcPlnChild(block, RC_N_WhereSearchCond_Opt)];
        rcParseNode *cond = Conjoin(pool, rcPrsChildOf(where, RC_N_SearchCond), replaced);
        if (cond == nullptr)
            return static_cast<int16_t>(
                rcErrRaise(b->stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        where->child->next = cond;
        cond->next = nullptr;
        rcPrsLinkTree(copy);
        *root = copy;
        return 0;
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(b->stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
}
