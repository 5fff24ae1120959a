// FROM and the WHERE of a SELECT block: its table nodes joined in the
// chosen order, its conditions placed over the tables they read, offered
// to the data module and answered by index ranges.
//
// Interface: rcPlnPlanBlock (rcplnselect.h) calls rcFrmJoinItems,
// rcFrmReadColumns, rcFrmJoinSubquery and rcFrmPlaceWhere, then (with the
// join methods, rcPlnHashChoose, between them) rcFrmPushFilters and
// rcFrmChooseIndexes; an UPDATE or DELETE takes the last two for its one
// table. The join order and the join methods themselves are rcplnorder.cpp
// (rcJnBuildTree, declared in rcplnhash.h) and rcplnhash.cpp.
//
// Steps: the FROM list becomes table nodes (a LEFT OUTER JOIN keeps its own
// subtree with the ON condition filtering its inner side), joined in the
// order the join optimiser chooses (told which table's index could give
// the block's order) unless the engine options say otherwise; every column
// the block reads gets its column record; a subquery answered as a join
// with its outer rows takes the conjuncts it tests (rcplnsubjoin.h); each
// WHERE conjunct that reads one table whose rows are never NULL-extended
// filters right above that table, one that reads several tables of the
// block right above the lowest join that holds them all, any other above
// the FROM tree; a HAVING conjunct over plain group columns of exact values
// filters the rows with the WHERE, over the filters the WHERE put there
// (above the whole WHERE when it may fail on a row that a join or a filter
// higher up drops); each table's own conjuncts are offered to the data
// module (rcJnPushTable; the join order offers those of the tables it
// prices); each index that serves a table's conditions, or reads the inner
// table of a nested loop per outer row, gives that table an index range
// (rcIdxChoose, rcplnchoose.h), unless the data module took the table's
// whole filter: its search reads the table (but for a query's list of
// keys, which the index reads one seek a key).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcplnblock.h"

// The join tree of the FROM items (in the join order chosen unless the
// engine options say otherwise), the tables outer joins may NULL-extend,
// and the WHERE conjuncts.
int16_t rcFrmJoinItems(rcPlnBlock *b, std::vector<rcTblEntry *> &nullable,
                       std::vector<const rcParseNode *> &parts, PlanNode *&top);

// Every column the block reads (ON conditions and the statement's ORDER BY
// included) gets its column record (rcPlnColumnOf). 0, or -1 after posting.
int16_t rcFrmReadColumns(rcPlnBlock *b);

// A subquery answered as a join tests the conjuncts that read the outer
// rows itself: they leave the block's WHERE conjuncts, which the
// subqueries planned later see (whereParts).
int16_t rcFrmJoinSubquery(rcPlnBlock *b, std::vector<const rcParseNode *> &parts);

// Places each WHERE conjunct (and each HAVING conjunct that filters rows)
// over the tables it reads, or above the FROM tree (the block's residual).
int16_t rcFrmPlaceWhere(rcPlnBlock *b, const std::vector<const rcParseNode *> &parts,
                        const std::vector<rcTblEntry *> &nullable, PlanNode *&top);

// Offers every table of the block not offered yet (the join order
// offers the tables it prices) the conjuncts of its filters that read it
// alone, before any index is chosen: a table whose whole filter the data
// module took is read by the server's search, through no index (an index
// read would leave the search out).
int16_t rcFrmPushFilters(rcPlnBlock *b);

// An index range for every table that a filter above it, or the join
// that reads it as inner input, can use.
int16_t rcFrmChooseIndexes(rcPlnBlock *b);
