// Subqueries: the plan of a subquery predicate's block, planned when the
// enclosing block first compiles the predicate.
//
// Interface: rcPlnSubqueryHook is the expression stage's callback for the
// subquery of a predicate (rcExpEnv tree.subqueryOf, set by rcPlnBuild):
// filter compilation calls it for each predicate that holds a subquery;
// rcPlnSubqueryOf answers the predicate's subquery node, planned on first
// use and listed in the statement's subqueries. The executor runs the node
// (exec/rcexesub.h).
//
// Steps: the predicate's form (EXISTS, IN, a quantified or a plain
// comparison) and operator; the subquery's QuerySpec planned as a block of
// its own (rcPlnPlanBlock, rcplnselect.h) whose enclosing tables are the
// current block's and those around it, perhaps as a join with the outer
// rows (rcplnsubjoin.h); whether it is correlated, and the outer values its
// answer may be kept by (memo keys: none when it calls a function whose
// value varies from call to call, a vendor predicate, or a set function of
// an enclosing block); for a subquery compared with values the outer value,
// the subquery's one column and the strategy for its rows (rcplnsub.h);
// for an uncorrelated subquery of one row of a number, date or time, the
// slot of its value, which the executor keeps for the execution
// (PlanNode::keptValue: a table's key or search may take it, rcplnrange.h).
#pragma once

#include "driver/engine/plan/rcpln.h"

// The subquery node of a predicate that holds a subquery, planned on first
// use; none after posting.
PlanNode *rcPlnSubqueryOf(rcPlnStmt *stmt, const rcParseNode *predicate);

// The expression stage's callback (ctx: the rcPlnStmt): rcPlnSubqueryOf.
void *rcPlnSubqueryHook(void *ctx, const rcParseNode *predicate);
