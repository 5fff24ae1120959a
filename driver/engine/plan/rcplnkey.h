// Keys: the index range of a table node, built from the bounds of the
// index's key columns (rcplnrange.h) for the index that index choice took
// (rcplnchoose.h): the first key and its end test, a list of keys, the key
// parts after the first key column, the NULL keys.
//
// Interface: rcKeyBuildRange(stmt, table, index, bounds, best) once per
// table node, after the choice; it fills the node's access fields (index,
// key kind and slot, end test, key list and parts, buffers from the plan
// pool) that the executor's index read follows (exec/rcexerange.cpp).
//
// The range, on the chosen index's first key column (the one the data
// module seeks): an equality wins over open bounds; bounds on one side merge
// when both values are literals (the larger lower bound, the smaller upper
// bound, at equal values the exclusive one), otherwise the later written
// replaces the earlier; without an equality a list of keys (IN, or the
// candidate's OR group), else the merged bounds, else a LIKE prefix, else
// the NULL keys (IS NULL: from the first key to the first that is not NULL;
// IS NOT NULL: past the NULL keys). On an index over several columns an
// equality on the first key column takes the following key columns into
// the key while they are bound by equalities, then perhaps one lower bound
// (whose upper bound ends the range); an OR group whose terms all bind the
// same two key columns or more gives each term a key of that many parts.
// A bound by a single-row subquery's value reads the value the executor
// keeps for the execution (rcRngValueSlot), taken at the table's first read.
// Every conjunct stays a filter: the range only narrows what is read.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplnrange.h"

// What an index offers a table's conditions: the bounds of its leading key
// columns (an AND candidate), or an OR group's equalities.
enum : uint8_t { KEY_CAND_AND = 1, KEY_CAND_OR = 2, KEY_CAND_OR_COLUMNS = 3 };

struct rcKeyCandidate {
    uint8_t kind = 0;
    const rcPlnIndex *index = nullptr;
    int score = 0;
    // KEY_CAND_AND: the bounds of each leading key column it uses.
    std::vector<std::vector<const rcRngBound *>> columns;
    // OR candidates: the first key column's value of each term, and every
    // key column's value of each term, in key order.
    std::vector<const rcParseNode *> orValues;
    std::vector<std::vector<const rcParseNode *>> orTerms;
    bool orReadsOuter = false;
};

// A key column serves only equalities: the index is not orderable, or
// the first key runs descending.
inline bool rcKeyEqualityOnly(const rcPlnIndex &ix)
{
    return ix.orderKind == 4 || !ix.keys[0].ascending;
}

// The range over the bounds of the index's first key column (and, for the
// AND candidate best of that index, the key parts after it). 0 (with or
// without a range: none when the query reads no such column), -1 after
// posting.
int16_t rcKeyBuildRange(rcPlnStmt *stmt, PlanNode *table, const rcPlnIndex *index,
                        const std::vector<rcRngBound> &bounds, const rcKeyCandidate &best);
