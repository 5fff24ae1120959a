// A SELECT block planned in steps, and the row source of an UPDATE or
// DELETE.
//
// Interface: rcPlnPlanBlock(block, root) plans one block into the record's
// plan with the record as the statement's current block (rcPlnStmt::
// building, which the block's subqueries read, rcplnsubq.h); the statement's
// outermost block (rcPlnBuild, rcplnbuild.h), each SELECT of a UNION
// (rcPlnBuildBranch, from rcUnBuildPlan, rcplnunion.h) and each subquery
// are planned so.
//
// Steps (the record, rcplnblock.h, carries what they share): outer joins
// whose matched rows the WHERE clause drops become NOT EXISTS (rcplnanti.h);
// the block's clauses and its select-list items; the FROM and WHERE steps
// (rcplnfrom.h): the join tree of its FROM items, its columns, a
// subquery's join with its outer rows, the WHERE conjuncts placed over the
// tables they read, the push-down offers; the join methods (rcPlnHashChoose,
// rcplnhash.h); index choice; then the steps above the rows
// (rcplngroupby.h): grouping (or the aggregate) with HAVING, DISTINCT and
// ORDER BY. An UPDATE or DELETE plans its one table with the WHERE
// conjuncts filtering right above it (an index range where one serves them,
// never over the columns an UPDATE both changes and searches); an INSERT
// ... SELECT plans its query; an INSERT of values has no row source.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcplnblock.h"

// Plans a block (a statement's checked tree, a SELECT of a UNION, a
// subquery's QuerySpec) with the record as the statement's current block.
// 0, or -1 after posting.
int16_t rcPlnPlanBlock(rcPlnBlock *b, const rcParseNode *root);

// Plans one SELECT block of a UNION as a query block of its own: its plan
// and its select-list expressions. 0, or -1 after posting.
int16_t rcPlnBuildBranch(rcPlnStmt *stmt, const rcParseNode *block, QueryPlan *plan,
                         std::vector<const rcParseNode *> *items);
