// Plan building: a checked query tree -> QueryPlan and plan nodes.
//
// Interface: rcPlnBuild(stmt, root) once per planner context, after
// rcPlnStmtInit and the owner's settings (rcpln.h); the executor opens the
// plan it leaves (exec/rcexe.h). A UNION's SELECT blocks and every subquery
// are planned as blocks of their own (rcPlnBuildBranch, rcPlnSubqueryOf,
// rcpln.h).
//
// Steps: the FROM list becomes table nodes, joined in the order the join
// optimiser chooses (rcJnBuildTree, rcplnhash.h; a LEFT OUTER JOIN keeps
// its own subtree with the ON condition filtering its inner side); each
// WHERE conjunct that reads one table whose rows are never NULL-extended
// filters right above that table, one that reads several tables of the
// block right above the lowest join that holds them all, any other above
// the FROM tree; a HAVING conjunct over plain group columns of exact values
// filters the rows with the WHERE, over the filters the WHERE put there (above
// the whole WHERE when it may fail on a row that a join or a filter higher up
// drops); each table's own conjuncts are offered to the data module
// (rcJnPushTable; the join order offers those of the tables it prices);
// each join is given its method (nested loop or hash join,
// rcPlnHashChoose); each index that serves a table's conditions, or reads
// the inner table of a nested loop per outer row, gives that table an
// index range (rcOptChooseIndex), unless the data module took the table's
// whole filter: its search reads the table; then GROUP BY (a sorted
// "GRP_TT", the group node, the set functions and the group result) or the
// aggregate of an ungrouped query with set functions, HAVING, DISTINCT (a
// sorted "DST_TT" with the duplicate filter) and ORDER BY (a sorted
// "ORD_TT"). Finally every temporary table gets its columns: its sort keys,
// every base column the query reads and the set functions below it (see
// rcPlnColumn in rcpln.h). A query with UNION
// goes to rcUnBuildPlan (rcplnunion.h), which plans each SELECT block here
// as a block of its own (rcPlnBuildBranch).
#pragma once

#include <cstdint>

#include "driver/engine/plan/rcpln.h"

// Plans the checked tree of a query (SubSelectStmt, or FullSelectStmt with
// an ORDER BY as its next sibling). 0, or -1 after posting.
int16_t rcPlnBuild(rcPlnStmt *stmt, const rcParseNode *root);
