// Subqueries (see rcplnsubq.h).
#include "driver/engine/plan/rcplnsubq.h"

#include <algorithm>
#include <memory>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnblock.h"
#include "driver/engine/plan/rcplnselect.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/plan/rcplnsubjoin.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// The SubQuery node of a subquery predicate (EXISTS, IN, a quantified or a
// plain comparison), under its ValueListORSubQuery or ExprOrSubQuery.
const rcParseNode *SubqueryIn(const rcParseNode *predicate)
{
    for (const rcParseNode *k = predicate->child; k != nullptr; k = k->next) {
        if (k->id == RC_N_SubQuery)
            return k;
        if (k->id == RC_N_ValueListORSubQuery || k->id == RC_N_ExprOrSubQuery)
            for (const rcParseNode *j = k->child; j != nullptr; j = j->next)
                if (j->id == RC_N_SubQuery)
                    return j;
    }
    return nullptr;
}

// A column of a table of the enclosing blocks.
bool Encloses(const std::vector<const rcTblEntry *> &enclosing, const rcParseNode *x)
{
    if (x->id != RC_N_ColName || x->sem == nullptr)
        return false;
    const rcTblEntry *owner = static_cast<const rcTblColumn *>(x->sem)->owner;
    return std::find(enclosing.begin(), enclosing.end(), owner) != enclosing.end();
}

// The outer values a correlated subquery's answer depends on: one slot per
// enclosing block's column it reads, read through the same column record
// as the subquery's own programs read it. None (its answer is found anew
// for every outer row) when it calls a function whose value varies from
// call to call (CURDATE 3, CURTIME 4, RAND 32, or any function when the
// codes are not known), a vendor predicate, or a set function of an
// enclosing block or over its column (the value of the outer group, not of
// the row). 0, or -1 after posting.
int16_t PlanMemoKeys(rcPlnStmt *stmt, PlanNode *node, const rcParseNode *spec,
                     const std::vector<const rcTblEntry *> &enclosing)
{
    bool keep = true;
    std::vector<const rcParseNode *> columns;
    rcBlkFullWalk(spec, [&](const rcParseNode *x) {
        if (x->id == RC_N_ScalarFn) {
            int code = stmt->fnCode != nullptr ? stmt->fnCode(x) : 0;
            keep = keep && code != 0 && code != 3 && code != 4 && code != 32;
        } else if (x->id == RC_N_VendorPredName) {
            keep = false;
        } else if (x->id == RC_N_SetFunctionRef) {
            // Its own set functions were planned in its blocks (numbered
            // from subBlock on); one of an enclosing block is that group's.
            const PlanNode *fn = nullptr;
            for (const PlanNode *n : stmt->setFunctions)
                fn = n->cond == x ? n : fn;
            keep = keep && fn != nullptr && fn->block >= node->subBlock;
            rcBlkFullWalk(x, [&](const rcParseNode *y) { keep = keep && !Encloses(enclosing, y); });
        } else if (Encloses(enclosing, x)) {
            bool seen = false;
            for (const rcParseNode *c : columns)
                seen = seen || c->sem == x->sem;
            if (!seen)
                columns.push_back(x);
        }
    });
    if (!keep || columns.empty() || columns.size() > 64)
        return 0;
    void *p = rcMemPoolAlloc(stmt->pool, sizeof(rcExpSlot) * columns.size());
    if (p == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    auto *slots = static_cast<rcExpSlot *>(p);
    for (size_t k = 0; k < columns.size(); ++k) {
        rcPlnColumn *c = rcPlnColumnOf(stmt, columns[k]);
        if (c == nullptr || rcExpCompileColumn(&stmt->env, &c->ref, &slots[k]) < 0)
            return -1;
    }
    node->memoKeys = slots;
    node->memoKeyCount = static_cast<uint16_t>(columns.size());
    return 0;
}

} // namespace

PlanNode *rcPlnSubqueryOf(rcPlnStmt *stmt, const rcParseNode *predicate)
{
    for (PlanNode *n : stmt->subqueries)
        if (n->cond == predicate)
            return n;
    rcPlnBlock *outer = stmt->building;
    const rcParseNode *sub = SubqueryIn(predicate);
    const rcParseNode *spec = sub != nullptr ? rcPlnChild(sub, RC_N_QuerySpec) : nullptr;
    if (outer == nullptr || spec == nullptr) {
        rcPlnNotCapable(stmt, "This subquery is not supported.");
        return nullptr;
    }
    PlanNode *node = rcPlnNewNodeWith(stmt, PLN_SUBQUERY, &PlanNode::subPlan);
    if (node == nullptr)
        return nullptr;
    node->cond = predicate;
    node->block = outer->blockId;
    // The form and the comparison of the outer value with the subquery's row.
    const rcParseNode *left = predicate->child;
    uint16_t op = RC_T_EQ;
    switch (predicate->id) {
    case RC_N_ExistsPredicate: node->form = 3; break;
    case RC_N_InPredicate:
        node->form = 1;
        node->negated = rcPlnChild(predicate, RC_N_NOT_Opt) != nullptr;
        break;
    case RC_N_QuantifiedPredicate: {
        const rcParseNode *q = rcPlnChild(predicate, RC_N_ALLOrANY);
        node->form = q != nullptr && q->child != nullptr && q->child->id == RC_T_ALL ? 2 : 1;
        const rcParseNode *o = rcPlnChild(predicate, RC_N_CompareOp);
        op = o != nullptr && o->child != nullptr ? o->child->id : 0;
        break;
    }
    case RC_N_ComparePredicate: {
        node->form = 4;
        const rcParseNode *o = rcPlnChild(predicate, RC_N_CompareOp);
        op = o != nullptr && o->child != nullptr ? o->child->id : 0;
        break;
    }
    default: rcPlnNotCapable(stmt, "This subquery predicate is not supported."); return nullptr;
    }
    rcPlnBlock b(stmt, node->subPlan);
    b.blockId = ++stmt->blocks;
    node->subBlock = b.blockId;
    b.enclosing = outer->enclosing;
    for (PlanNode *t : outer->tables)
        b.enclosing.push_back(t->table);
    std::unique_ptr<rcSubJoin> join =
        rcSubJoinCandidate(stmt, node, spec, b.enclosing, outer->tables, outer->whereParts);
    b.subJoin = join.get();
    if (rcPlnPlanBlock(&b, spec) != 0)
        return nullptr;
    rcBlkFullWalk(spec, [&](const rcParseNode *x) {
        if (x->id == RC_N_ColName && x->sem != nullptr)
            for (const rcTblEntry *t : b.enclosing)
                node->correlated =
                    node->correlated || static_cast<const rcTblColumn *>(x->sem)->owner == t;
    });
    if (node->correlated && PlanMemoKeys(stmt, node, spec, b.enclosing) != 0)
        return nullptr;
    // An uncorrelated subquery compared with values gives the same rows for
    // every outer row: the executor reads them once per execution and keeps
    // what the comparison needs (rcplnsub.h).
    if (node->form != 3) {
        void *q = rcMemPoolAlloc(stmt->pool, sizeof(rcSubPlanInfo));
        if (q == nullptr) {
            rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            return nullptr;
        }
        rcSubPlanInfo *info = node->subInfo = new (q) rcSubPlanInfo{};
        info->op = op;
        if (b.items.size() != 1 || left == nullptr || left->id != RC_N_Expression || op == 0) {
            rcPlnNotCapable(stmt, "A subquery compared with a value must select one column.");
            return nullptr;
        }
        if (rcExpCompile(&stmt->env, left, &info->outer, 0) < 0 ||
            rcExpCompile(&stmt->env, b.items[0], &info->value, 0) < 0 ||
            (node->correlated &&
             rcFltCompileColumn(&stmt->env, info->outer, info->value, op, &node->compare) < 0) ||
            rcSubStrategy(stmt, node, spec, b.tables) != 0)
            return nullptr;
    }
    if (join != nullptr && join->chosen && rcSubJoinCompile(stmt, node, std::move(join)) != 0)
        return nullptr;
    if (node->form == 4 && !node->correlated && node->subJoin == nullptr &&
        node->subInfo->strategy == RC_SUB_NONE) {
        int16_t type = rcExpSlotType(&stmt->env, node->subInfo->value);
        if (rcExpIsNumericType(type) || type == SQL_DATE || type == SQL_TIME ||
            type == SQL_TIMESTAMP)
            node->keptValue = node->subInfo->value;
    }
    stmt->subqueries.push_back(node);
    return node;
}

void *rcPlnSubqueryHook(void *ctx, const rcParseNode *predicate)
{
    return rcPlnSubqueryOf(static_cast<rcPlnStmt *>(ctx), predicate);
}
