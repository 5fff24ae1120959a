// Plan building: a checked query tree -> QueryPlan and plan nodes.
//
// Interface: rcPlnBuild(stmt, root) once per planner context, after
// rcPlnStmtInit and the owner's settings (rcpln.h); the executor opens the
// plan it leaves (exec/rcexe.h). It sets the expression stage's subquery
// callback (rcPlnSubqueryHook, rcplnsubq.h), so that every subquery is
// planned as a block of its own when its predicate is compiled.
//
// Steps: a query with UNION goes to rcUnBuildPlan (rcplnunion.h), which
// plans each SELECT block as a block of its own (rcPlnBuildBranch,
// rcplnselect.h); any other statement first offers the data module the
// joins it may make itself (rcJpdPushJoins), then plans its block
// (rcPlnPlanBlock, rcplnselect.h: FROM and join order, the WHERE's
// conditions, push-down offers, join methods and index ranges in
// rcplnfrom.h; grouping, HAVING, DISTINCT and ORDER BY in rcplngroupby.h;
// the record the steps share in rcplnblock.h). Then the result columns are
// compiled, and what the data module may do itself is planned: MIN and MAX
// by seeks, subquery seeks, the pushed filters (rcplnpush.h), the set
// functions and DISTINCT the server may answer. Finally every temporary
// table has its columns (rcPlnColumn in rcpln.h) and the retrieve list says
// what the plan reads of each table (rcplnretr.h).
#pragma once

#include <cstdint>

#include "driver/engine/plan/rcpln.h"

// Plans the checked tree of a query (SubSelectStmt, or FullSelectStmt with
// an ORDER BY as its next sibling). 0, or -1 after posting.
int16_t rcPlnBuild(rcPlnStmt *stmt, const rcParseNode *root);
