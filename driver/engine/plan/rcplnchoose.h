// Index choice and row estimates: which index, if any, reads a table node
// for the conjuncts that filter it, how well a table's indexes serve
// conditions (for the join order and the join methods), and the rows a
// table keeps after its own conditions.
//
// Interface: rcIdxChoose(stmt, table, conds, outer) once per table node of a
// block (plan/rcplnfrom.h), after the data module was offered the table's
// filter; rcIdxUse and rcIdxEstimateRows price tables for the join order
// (rcplnorder.cpp), the join methods (rcplnhash.h) and subqueries
// (rcplnsub.h, rcplnsubjoin.h). The bounds come from rcplnrange.h, the range
// of the chosen index from rcplnkey.h; rcIdxGetInfo and rcIdxNextIndex
// (rcpln.h, rcplnidx.cpp) read the index catalog.
//
// Candidates, per index in catalog order (rcIdxNextIndex: an UPDATE skips
// the indexes over the columns it changes and searches):
//   - an OR group whose every term holds an equality on the first key
//     column, perhaps ANDed with equalities on the following key columns in
//     key order and (but for an UPDATE's or DELETE's rows) with other
//     conditions (left to the filter: the key reads the rows they are
//     tested on), at most PLN_MAX_OR_TERMS terms: score 1, or 1000 when its
//     first term binds two key columns or more;
//   - the ANDed predicates over the leading key columns: 1 for each usable
//     predicate, 10 for each key column with one; the scan stops at the first
//     key column without one, and after one bound otherwise than by = (the
//     score then loses 1 when above 1).
// The highest score wins; on equal scores the first found (OR before AND).
// For the inner table of a nested loop (or a correlated subquery) an index
// whose leading key columns values of the outer row bind (a range only on
// the first) wins over that choice (the most such key columns; a unique
// index on equal counts), unless the table's own conditions name one row.
//
// Row estimate (rcIdxEstimateRows), from the row count, each product cut to
// a whole number, never below 1: the chosen candidate's first predicate
// decides: an OR group binding two key columns 1; = on a unique index that
// it binds whole 1, other = 5%; a range a half; BETWEEN, IN, LIKE 5% and then
// as without a candidate: every own conjunct that is a comparison multiplies
// by 0.2 for =, 0.5 for <, <=, >, >=.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcpln.h"

// Chooses an index range for a table node from the conjuncts that filter it
// (conditions reading only this table, or, with outer tables listed, join
// conditions reading those). The conjuncts stay filters: the range only
// narrows what is read. 0 (with or without an index), -1 after posting.
// keyListsOnly (a table the data module searches whole): only a list of
// keys (an IN list or an OR group of equalities, of two keys or more and
// at most the 32 either holds) is chosen, one seek of the index per key;
// the server answers a search of an OR by reading the table. changedRows
// (the rows of an UPDATE or DELETE): an OR group's terms hold nothing but
// equalities on the key, as rows sought one key at a time are changed one
// at a time, where a search's rows are changed together.
struct rcIdxRoads {
    bool keyListsOnly = false;
    bool changedRows = false;
};
int16_t rcIdxChoose(rcPlnStmt *stmt, PlanNode *table, const std::vector<const rcParseNode *> &conds,
                    const std::vector<const rcTblEntry *> &outer, rcIdxRoads roads = {});

// How well an index of the table serves the conditions (with outer tables
// listed: through a value read from them): 0 not, 1 a range, 2 equality,
// 3 equality on a unique key. Errors reading the index catalog count as 0
// here (index choice reports them).
int rcIdxUse(rcPlnStmt *stmt, const rcTblEntry *table,
             const std::vector<const rcParseNode *> &conds,
             const std::vector<const rcTblEntry *> &outer);

// Rows of a table left after its own restrictions (conds read only this
// table), from its row count, by the index candidate the restrictions
// choose: 1 for an equality naming one row of a unique index, 5% for
// another indexed equality, half for an indexed range, 5% for BETWEEN, IN
// or LIKE and then as without one; without a candidate each equality keeps
// a fifth and each range half. Never below 1. (The data module's search of
// a table whose filter it took finds the same rows as an index would.)
uint32_t rcIdxEstimateRows(rcPlnStmt *stmt, const rcTblEntry *table, uint32_t rows,
                           const std::vector<const rcParseNode *> &conds);

// The data module's search reads the table, not an index: it took the
// table's whole filter, or a part of it where pushed filters may not use
// the server's indexes (filterIndex). Such a table has no index candidates
// in the join order.
inline bool rcIdxSearchReads(const rcPlnStmt *stmt, const PlanNode *table)
{
    return table->pushedFilter == 2 || (table->pushedFilter == 1 && !stmt->filterIndex);
}
