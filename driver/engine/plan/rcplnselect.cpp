// A SELECT block planned in steps (see rcplnselect.h).
#include "driver/engine/plan/rcplnselect.h"

#include <algorithm>
#include <strings.h>

#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnanti.h"
#include "driver/engine/plan/rcplnfrom.h"
#include "driver/engine/plan/rcplngroupby.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// The columns an UPDATE both changes (its SET list) and searches (its
// WHERE clause): the index choice reads no index over them.
void UpdatedColumns(rcPlnBlock *b, const rcParseNode *root)
{
    const rcParseNode *where = rcPlnChild(root, RC_N_WhereSearchCond_Opt);
    const rcParseNode *assigns = rcPlnChild(root, RC_N_ColAssignList);
    if (where == nullptr || assigns == nullptr)
        return;
    std::vector<const rcTblColumn *> searched;
    rcPlnWalkTree(where, [&](const rcParseNode *n) {
        if (n->id == RC_N_ColName && n->sem != nullptr)
            searched.push_back(static_cast<const rcTblColumn *>(n->sem));
        return true;
    });
    for (const rcParseNode *a = assigns->child; a != nullptr; a = a->next) {
        const rcParseNode *name = rcPlnChild(a, RC_N_ColName);
        if (a->id != RC_N_ColAssign || name == nullptr)
            continue;
        const auto *set = static_cast<const rcTblColumn *>(name->sem);
        // The target by its name when the checks left it unresolved.
        const rcParseNode *id = rcPlnChild(name, RC_N_ColId);
        const rcParseNode *leaf = id != nullptr ? id->child : nullptr;
        for (const rcTblColumn *c : searched) {
            bool same = set != nullptr ? set == c
                                       : leaf != nullptr && leaf->text != nullptr &&
                                             strcasecmp(leaf->text, c->name.c_str()) == 0;
            if (same && std::find(b->stmt->updatedColumns.begin(), b->stmt->updatedColumns.end(),
                                  c) == b->stmt->updatedColumns.end())
                b->stmt->updatedColumns.push_back(c);
        }
    }
}

// The row source of an UPDATE or DELETE: its one table with the WHERE
// conjuncts filtering right above it (an index range where one serves
// them). No result columns.
int16_t RunChange(rcPlnBlock *b, const rcParseNode *root)
{
    b->change = true;
    if (root->id == RC_N_UpdateStmt)
        UpdatedColumns(b, root);
    PlanNode *top = rcBlkNewTable(b, root);
    if (top == nullptr)
        return PLN_ERROR;
    top->changed = true;
    bool ok = rcPlnWalkTree(root, [&](const rcParseNode *n) {
        return n->id != RC_N_ColName || rcPlnColumnOf(b->stmt, n) != nullptr;
    });
    if (!ok)
        return PLN_ERROR;
    const rcParseNode *where = rcPlnChild(root, RC_N_WhereSearchCond_Opt);
    std::vector<const rcParseNode *> parts;
    if (where != nullptr && rcPlnChild(where, RC_N_SearchCond) != nullptr)
        rcBlkConjuncts(rcPlnChild(where, RC_N_SearchCond), &parts);
    for (const rcParseNode *c : parts) {
        top = rcBlkFilter(b, top, c);
        if (top == nullptr)
            return PLN_ERROR;
    }
    // UPDATE and DELETE push their WHERE as a query does.
    if (rcFrmPushFilters(b) != 0 || rcFrmChooseIndexes(b) != 0)
        return PLN_ERROR;
    b->plan->root = top;
    top->parent = nullptr;
    return 0;
}

// The block's rows go to a grouping, to an aggregate without GROUP BY
// (a set function of its own in the select list or a HAVING) or to the
// sort of the statement's ORDER BY: the order they come in is not seen.
bool RowOrderUnseen(const rcPlnClauses &q)
{
    if (q.groupBy != nullptr || q.having != nullptr || q.orderBy != nullptr)
        return true;
    bool setFunction = false;
    rcPlnWalkTree(q.selectList, [&](const rcParseNode *n) {
        setFunction = setFunction || n->id == RC_N_SetFunctionRef;
        return !setFunction;
    });
    return setFunction;
}

// The block's clauses (into clauses) and its select-list items (into
// items). 0, or -1 after posting.
int16_t ReadBlock(rcPlnBlock *b, const rcParseNode *root)
{
    const rcParseNode *block = root;
    if (root->id == RC_N_FullSelectStmt && !b->branch)
        block = root->child;
    if (block == nullptr || (block->id != RC_N_SubSelectStmt && block->id != RC_N_QuerySpec) ||
        (block->id == RC_N_SubSelectStmt && block->next != nullptr && !b->branch))
        return rcBlkFail(b, RC_MSG_GENERAL_ERROR);
    const rcParseNode *orderBy =
        root->next != nullptr && root->next->id == RC_N_OrderBy_Opt && !b->branch ? root->next
                                                                                  : nullptr;

    const rcParseNode *distinct = rcPlnChild(block, RC_N_AllDistinct_Opt);
    bool isDistinct =
        distinct != nullptr && distinct->child != nullptr && distinct->child->id == RC_T_DISTINCT;
    const rcParseNode *selectList = rcPlnChild(block, RC_N_SelectList);
    const rcParseNode *from = rcPlnChild(block, RC_N_TableRefList);
    const rcParseNode *where = rcPlnChild(block, RC_N_WhereSearchCond_Opt);
    const rcParseNode *groupBy = rcPlnChild(block, RC_N_GroupBy_Opt);
    const rcParseNode *having = rcPlnChild(block, RC_N_Having_Opt);
    const rcParseNode *subList = rcPlnChild(selectList, RC_N_SelSubList);
    // The front end expands * of the outermost blocks only; what is left
    // is the * of an EXISTS subquery, whose rows count and columns do not.
    bool star = subList == nullptr && selectList != nullptr && selectList->child != nullptr &&
                selectList->child->id == '*';
    if ((subList == nullptr && !star) || from == nullptr)
        return rcBlkFail(b, RC_MSG_GENERAL_ERROR);
    for (const rcParseNode *k = star ? nullptr : subList->child; k != nullptr; k = k->next)
        if (k->id == RC_N_SelSubListItem) {
            const rcParseNode *e = rcPlnChild(k, RC_N_Expression);
            if (e == nullptr)
                return rcBlkFail(b, RC_MSG_GENERAL_ERROR);
            b->items.push_back(e);
        }
    b->clauses = {block, orderBy, selectList, from, where, groupBy, having, isDistinct};
    return 0;
}

// Plans a statement's row source, in steps: the block's clauses and its
// select-list items, the join tree of its FROM items, its columns, a
// subquery's join with its outer rows, the WHERE conjuncts placed over the
// tables they read, push-down, hash joins and index choice, then grouping
// (or the aggregate) with HAVING, DISTINCT and ORDER BY above.
int16_t Run(rcPlnBlock *b, const rcParseNode *root)
{
    if (root->id == RC_N_UpdateStmt || root->id == RC_N_DeleteStmt)
        return RunChange(b, root);
    if (root->id == RC_N_InsertStmt) {
        // INSERT ... SELECT reads its rows from the query's plan; an
        // INSERT of one row of values has no row source.
        const rcParseNode *spec =
            rcPlnChild(rcPlnChild(root, RC_N_QuerySpecOrValList), RC_N_QuerySpec);
        return spec != nullptr ? Run(b, spec) : 0;
    }
    // An outer join whose matched rows the WHERE clause all drops is
    // planned as NOT EXISTS (rcplnanti.h).
    if (rcAntiLeftJoins(b, &root) != 0 || ReadBlock(b, root) != 0)
        return PLN_ERROR;
    const rcPlnClauses &q = b->clauses;
    std::vector<rcTblEntry *> nullable;
    std::vector<const rcParseNode *> parts;
    PlanNode *top = nullptr;
    if (rcFrmJoinItems(b, nullable, parts, top) != 0 || rcFrmReadColumns(b) != 0 ||
        rcFrmJoinSubquery(b, parts) != 0 || rcFrmPlaceWhere(b, parts, nullable, top) != 0)
        return PLN_ERROR;
    if (rcFrmPushFilters(b) != 0 ||
        rcPlnHashChoose(b->stmt, top, b->enclosing, RowOrderUnseen(q)) != 0)
        return PLN_ERROR;
    if (rcFrmChooseIndexes(b) != 0)
        return PLN_ERROR;
    // The nodes whose keys order the rows that come out of them.
    PlanNode *groupOrder = nullptr;
    PlanNode *distinctOrder = nullptr;
    if (rcGbyGrouping(b, top, groupOrder) != 0 ||
        rcGbyDistinct(b, groupOrder, top, distinctOrder) != 0 ||
        rcGbyOrderBy(b, groupOrder, distinctOrder, top) != 0)
        return PLN_ERROR;
    b->plan->root = top;
    top->parent = nullptr;
    return 0;
}

} // namespace

int16_t rcPlnPlanBlock(rcPlnBlock *b, const rcParseNode *root)
{
    rcPlnBlock *outer = b->stmt->building;
    uint16_t outerId = b->stmt->currentBlock;
    b->stmt->building = b;
    b->stmt->currentBlock = b->blockId;
    int16_t rc = Run(b, root);
    b->stmt->building = outer;
    b->stmt->currentBlock = outerId;
    return rc;
}

int16_t rcPlnBuildBranch(rcPlnStmt *stmt, const rcParseNode *block, QueryPlan *plan,
                         std::vector<const rcParseNode *> *items)
{
    rcPlnBlock b(stmt, plan);
    b.blockId = ++stmt->blocks;
    b.branch = true;
    if (rcPlnPlanBlock(&b, block) != 0)
        return PLN_ERROR;
    *items = b.items;
    return 0;
}
