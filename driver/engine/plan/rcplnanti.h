// Outer joins that keep only the outer rows without a match, answered as
// the anti-join NOT EXISTS gets.
//
// Interface: rcPlnPlanBlock (rcplnselect.h) calls rcAntiLeftJoins on the
// root of a block before it reads the block's clauses; the block is then
// planned from *root, which is the block's own tree or a rewritten copy.
//
// The rule: in a SELECT block whose WHERE clause holds, as a top-level
// conjunct, `T.c IS NULL` for the inner table T of one of its LEFT OUTER
// JOINs, where no row the ON condition matched has a NULL in T.c (T.c is a
// column the data module describes as never NULL, or one side of a
// comparison with a column of another table among the ON condition's
// top-level conjuncts), and where nothing else in the statement reads T
// (no other conjunct, select-list item, GROUP BY, HAVING, ORDER BY, other
// ON condition or subquery), the block's rows are those of the outer side
// for which no row of T meets the ON condition, each once: the join is
// dropped from FROM and the conjunct becomes
//     NOT EXISTS (SELECT * FROM T WHERE <ON condition>)
// which is planned as any NOT EXISTS is (rcplnsubq.h, rcplnsubjoin.h). The
// LEFT OUTER JOIN may stand in a chain of them: the rows of a left side
// that every later join keeps, whose T columns no later join reads, go on
// as they would have come. Applies to the statement's outermost block, the
// SELECTs of a UNION and the query of an INSERT; a subquery's block, a
// select list of * and tables other than base tables are left alone.
#pragma once

#include <cstdint>

#include "driver/engine/plan/rcplnblock.h"

// Rewrites the block under *root where the rule applies: *root becomes a
// copy of the block (with the ORDER BY that follows an outermost block) in
// the statement's plan pool, the original left as it was. 0, or -1 after
// posting.
int16_t rcAntiLeftJoins(rcPlnBlock *b, const rcParseNode **root);
