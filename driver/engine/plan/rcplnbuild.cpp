// Plan building (see rcplnbuild.h).
#include "driver/engine/plan/rcplnbuild.h"

#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnblock.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnjoinpd.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplnretr.h"
#include "driver/engine/plan/rcplnselect.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/plan/rcplnsubjoin.h"
#include "driver/engine/plan/rcplnsubq.h"
#include "driver/engine/plan/rcplnunion.h"

int16_t rcPlnBuild(rcPlnStmt *stmt, const rcParseNode *root)
{
    if (root == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
    if (stmt->pool == nullptr)
        stmt->pool = rcMemPoolCreate(2000);
    void *p = stmt->pool != nullptr ? rcMemPoolAlloc(stmt->pool, sizeof(QueryPlan)) : nullptr;
    if (p == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    stmt->plan = new (p) QueryPlan{};
    stmt->openSerial = 0; // a new plan: readers chosen for another are chosen again
    if (stmt->pushDown != nullptr) { // what an earlier plan counted is not this one's
        stmt->pushDown->counted.clear();
        stmt->pushDown->openTakesCounts = false;
    }
    // The subqueries of the statement's predicates are planned as they are
    // compiled.
    stmt->env.tree.subqueryOf = &rcPlnSubqueryHook;
    stmt->tempCounter = 0;
    stmt->blocks = 0;
    // A UNION: its tree stands alone or under the node that carries ORDER BY.
    const rcParseNode *query = root;
    if (root->id == RC_N_FullSelectStmt && rcPlnChild(root, RC_N_Union_Opt) == nullptr &&
        root->child != nullptr && root->child->id == RC_N_FullSelectStmt)
        query = root->child;
    if (query->id == RC_N_FullSelectStmt && rcPlnChild(query, RC_N_Union_Opt) != nullptr) {
        const rcParseNode *orderBy =
            root->next != nullptr && root->next->id == RC_N_OrderBy_Opt ? root->next : nullptr;
        // Every SELECT block's tables are given their filters, as a query's.
        if (rcUnBuildPlan(stmt, query, orderBy) != 0 || rcSubApplySeeks(stmt) != 0 ||
            rcFltPushDownAll(stmt) != 0)
            return PLN_ERROR;
        return rcPlnSetRetrieveList(stmt);
    }
    // Joins the data module may make itself: offered before planning, so
    // that an accepted join is planned as the virtual table it reads.
    if (rcJpdPushJoins(stmt, root, &root) != 0)
        return PLN_ERROR;
    rcPlnBlock b(stmt, stmt->plan);
    if (rcPlnPlanBlock(&b, root) != 0)
        return PLN_ERROR;
    // The result columns.
    stmt->items = b.items;
    for (const rcParseNode *e : stmt->items) {
        const rcTblColumn *plain = rcPlnPlainColumn(e);
        stmt->fixedChar = stmt->fixedChar || (plain != nullptr && plain->type.sqlType == SQL_CHAR);
        rcExpSlot slot = 0;
        if (rcExpCompile(&stmt->env, e, &slot, 0) < 0)
            return PLN_ERROR;
        stmt->results.push_back(slot);
    }
    // What the data module may do itself: MIN and MAX by seeks, subquery
    // seeks, joins, filters.
    rcPlnMinMaxByIndex(stmt, root);
    // UPDATE and DELETE push their WHERE as a query does.
    if (rcSubApplySeeks(stmt) != 0 || rcFltPushDownAll(stmt) != 0 || rcSubProbeAhead(stmt) != 0)
        return PLN_ERROR;
    rcJnRangeTestsFilters(stmt);
    // Set functions, DISTINCT and a joined EXISTS's keys the server may
    // answer.
    if (root->id == RC_N_FullSelectStmt || root->id == RC_N_SubSelectStmt) {
        rcPlnServerAnswers(stmt, root, stmt->items);
        rcSubJoinKeyValues(stmt);
    }
    // What the plan reads of each table, for the data module's windows.
    return rcPlnSetRetrieveList(stmt);
}
