// Grouping, HAVING, DISTINCT and ORDER BY of a SELECT block: the steps
// above its rows.
//
// Interface: after the FROM steps (rcplnfrom.h) left the block's row tree
// in top, rcGbyGrouping, rcGbyDistinct and rcGbyOrderBy, in that order, put
// their nodes over it (rcPlnPlanBlock, rcplnselect.h). rcGbyOrderIndex,
// rcGbyHavingConjuncts and rcGbyHavingOnRows serve the FROM steps too (the
// table whose index may give the order, the HAVING conjuncts that filter
// rows).
//
// Steps: GROUP BY groups by hash, streamed when the rows come in the order
// of an index on the grouping columns, or else a sorted "GRP_TT" with the
// group node, the set functions and the group result (rcplngroup.h decides
// which); an ungrouped query with set functions gets the aggregate; HAVING
// filters the groups (its conjuncts over plain group columns of exact
// values filtered the rows already); DISTINCT keeps one row of each value
// by hash, streamed over an index's order, or through a sorted "DST_TT"
// with the duplicate filter, and not at all over groups on the very same
// keys; ORDER BY reads in an index's order, takes the order of the
// grouping or DISTINCT below, or sorts an "ORD_TT" (by the server where it
// may, rcPlnChooseServerSort).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcplnblock.h"

// Key lists that an index may answer.
enum { GBY_KEYS_ORDERBY, GBY_KEYS_GROUPBY, GBY_KEYS_DISTINCT };

// The ascending index whose leading keys are the ORDER BY keys (or the
// GROUP BY list, or the select list of DISTINCT: keys is unused), when
// every key is an ascending plain column of one table (cols: the keys).
// Only keys whose order is exact (numbers, dates, times) are taken: the
// server's order of text values is its own (the emulator's sorts fold
// case but not accents), so an index would order texts otherwise than
// the driver's collation, and need not keep together texts that the
// driver finds equal (case, trailing blanks). Text keys are sorted by
// the driver, whatever the plan.
const rcPlnIndex *rcGbyOrderIndex(const rcPlnBlock *b, const rcParseNode *keys,
                                  std::vector<const rcTblColumn *> *out,
                                  int mode = GBY_KEYS_ORDERBY);

// Grouping (or the aggregate of an ungrouped query with set functions)
// and HAVING above the rows; groupOrder: the node whose keys order the
// groups.
int16_t rcGbyGrouping(rcPlnBlock *b, PlanNode *&top, PlanNode *&groupOrder);

// The conjuncts of a grouped block's HAVING; none without GROUP BY.
std::vector<const rcParseNode *> rcGbyHavingConjuncts(const rcPlnBlock *b);

// A HAVING conjunct that reads only columns the GROUP BY names plainly,
// no set function and no subquery, holds for a group exactly when it
// holds for each of the group's rows, as long as the values one group
// puts together are the same value: columns of exact numeric and date
// and time types (not text, whose equal values may differ in trailing
// blanks or case, nor binary or floating values). Such a conjunct
// filters the rows before they are grouped, where it may be pushed to
// the server or read through an index, instead of the groups after
// every row was read.
bool rcGbyHavingOnRows(const rcPlnBlock *b, const rcParseNode *c);

// DISTINCT above the rows; distinctOrder: the node whose keys order them.
int16_t rcGbyDistinct(rcPlnBlock *b, PlanNode *groupOrder, PlanNode *&top,
                      PlanNode *&distinctOrder);

// ORDER BY: read in an index's order, given by the grouping or DISTINCT
// below, or sorted (by the server where it may).
int16_t rcGbyOrderBy(rcPlnBlock *b, PlanNode *groupOrder, PlanNode *distinctOrder, PlanNode *&top);
