// Orderings the server sorts: an ORDER BY whose rows come from one table
// read in the order of its keys, sorted by the data module's server sort
// instead of through a temporary table.
//
// Interface and legal order:
//   rcPlnChooseServerSort(stmt, ordering)   planning, right after the
//                                           ORD_TT is put over the block's
//                                           rows (a block with no grouping,
//                                           DISTINCT or set function)
//   rcExeGiveSortOrders(stmt)               each open of the query, before
//                                           the plan opens (rcexe.h): gives
//                                           the orders, takes away those
//                                           other statements left, and marks
//                                           the orderings it gave as passing
//                                           their rows on (PlanNode::
//                                           passThrough)
//
// An ordering qualifies when every key is a column of the table that drives
// the block's loops (the first-child path down from the ordering holds only
// filters and nested-loop joins, no hash join), read by a scan (a search or
// the whole table) or through the range of one number or date key (every
// record of it holds the key: the range reads them in any order), not
// another index range, with a type whose server order is
// the driver's own (rcPlnServerSortType), at most 30 keys, and the engine
// options do not ask for NoOptSort (every ordering through the sort). The
// nested loops over the driving table keep its order, and the server's sort
// is stable, so rows of equal keys come in the order a sort of the rows
// would give them (the order the scan reads them in). Whether the data
// module sorts (a server table, not shared by another table reference of
// the statement) is learned at open: when it does not, the ordering sorts
// its rows itself.
//
// A driving table that the values of an IN subquery come to read by one
// equality range per value (rcplnsub.h, after the orderings are chosen) is
// sorted by the server one range at a time, the ranges in ascending order
// of the values: rcPlnServerSortKeyed keeps the server's sort only for an
// ordering led by the ranges' column ascending, which that order satisfies.
#pragma once

#include <cstdint>

#include "driver/engine/plan/rcpln.h"

// One key of an ordering the server sorts: the column's number at the data
// module and its direction.
struct rcPlnSortKey {
    uint32_t column;
    bool descending;
};

// Types the server orders as the driver does: its 16- and 32-bit integers
// and reals by value (-0.0 equals 0, NaN last, as the driver compares
// doubles), and dates by year, month and day, the empty date (NULL here)
// before every other, as NULL comes first ascending and last descending.
// Not text (the server's collation is its own), times (a value outside a day
// reads otherwise than it sorts) nor booleans.
bool rcPlnServerSortType(int16_t sqlType);

// Marks the ordering (an "ORD_TT" over its rows) for the server's sort when
// it qualifies; nothing otherwise. 0, or -1 after posting.
int16_t rcPlnChooseServerSort(rcPlnStmt *stmt, PlanNode *ordering);

// The table is now read by one equality range per value of an IN subquery,
// in ascending order of the values: every ordering the server was to sort
// over it that is not led by the ranges' column ascending sorts its rows
// itself.
void rcPlnServerSortKeyed(rcPlnStmt *stmt, const PlanNode *table);
