// Join order and join methods of a query block.
//
// Join order (rcplnorder.cpp). rcJnBuildTree orders the FROM items of one
// block (base tables and outer-join subtrees) and joins them into its FROM
// tree. Items compared column against column in a WHERE conjunct form join
// pairs; an item in no such pair becomes the second side of the first pair
// when that pair has none, else a pair of its own. Pairs that share an item
// form components. Each side is priced: a base table by its rows after its
// own conditions (rcIdxEstimateRows; its filter is offered to the data
// module here, ahead of the index choice), an outer-join subtree by a large
// default. A table with more than one estimated row whose index a join
// condition can search has a join index, unless the data module's search
// reads it (rcIdxSearchReads: it took the table's whole filter, or a part
// where pushed filters may not use the server's indexes). In a component the driving side is
// the costliest side without a join index (when every side has one, the
// cheapest); then, one at a time, the pair reaching a new item: one with a
// join index, the cheapest of those; else the costliest. Components are
// ordered with those of one pair first (in FROM order), then the others,
// the one a GROUP BY, DISTINCT or ORDER BY index forced last; they are
// chained so that each component of several items is joined as the outer
// side of what was built before it, and a single item as its inner side:
// a table no condition joins to the others is read inside everything else.
//
// Join methods (rcplnhash.cpp). After the block's conditions are placed
// (a conjunct over several tables right above the lowest join that holds
// them all), every join is priced both ways, in what it costs the machine
// (round trips to the server, rows and bytes that cross the wire, work in
// memory): the nested loop reads its inner side once per outer row (an
// index seek, or the whole inner side again); a hash join reads the inner
// side once per execution into an engine table keyed on the equalities of
// plain columns between the two sides, and joins in memory. A nested loop
// whose inner table is one table sought by an index equality names the
// outer rows' keys ahead (probeAhead, exec/rcexeprobe.cpp): its outer rows
// are read once more first, and the data module sends the searches of
// many keys in one send, each with its first window; so a few selective
// outer rows against a large indexed table cost a few round trips and the
// rows they find, where a hash join reads the whole table. Where the outer
// side's rows could not be counted at planning (a parameter of its search)
// and only its estimate makes the hash join the cheaper, the plan holds
// both: each open reads the outer side's keys ahead up to the number of
// rows at which the two cost the same, and runs the nested loop when the
// outer side ended before it, the hash join otherwise. An inner hash
// join whose inner side is estimated larger than its outer side swaps them,
// so that the table holds the smaller one, when the order of the block's
// rows is not seen: they feed a grouping, an aggregate without GROUP BY, or
// the sort of an ORDER BY. NoHashOpt, or an inner side that reads a column
// a temporary table cannot hold, keeps every nested loop (and seeks one key
// at a time).
//
// Hash-join execution (exec/rcexehash*.cpp): the inner side (below the ON
// condition of an outer join) is read once per open of the plan into a
// temporary table; equal keys share a bucket. Keys are hashed on a form in
// which values the engine's comparison finds equal are equal: integers as
// such, other numbers as doubles, text by its collation weights without
// trailing blanks, dates and times as timestamps. A NULL key never matches.
// The comparison itself stays where the nested loop has it: the join
// conditions above an inner join, the ON condition of an outer join (run
// here for every candidate row). Past the memory limit of the engine's hash
// tables (the one the groups of a GROUP BY keep to) the build side is split
// over partitions by hash, each a temporary table with a share of the limit
// (spilling to its file), the outer rows likewise, and
// the partitions are joined one after the other: rows then come partition
// by partition, so the planner takes no order from a hash join's outer side.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcpln.h"

// How a key's values are hashed (by the types of its two columns).
enum : uint8_t {
    PLN_HK_INT64 = 1, // integers on both sides: compared as integers
    PLN_HK_DOUBLE,    // other numbers (not DECIMAL38): compared as doubles
    PLN_HK_TEXT,      // character types: the driver's collation
    PLN_HK_BYTES,     // binary types: byte for byte
    PLN_HK_DATETIME,  // dates and timestamps
    PLN_HK_TIME,      // a time on either side: compared on the time of day
};

// The hashing of a key over values of these types; 0: the comparison of
// the two types is not one a hash can follow (DECIMAL38, text against
// numbers or dates): the pair is then compared only, not hashed.
uint8_t rcPlnHashKeyKind(int16_t a, int16_t b);

struct rcPlnHashKey {
    rcExpSlot outer; // the outer side's column
    rcExpSlot inner; // the inner side's column
    uint8_t kind;    // PLN_HK_*
    rcPlnColumn *innerColumn = nullptr;
    rcPlnColumn *outerColumn = nullptr;
};

struct rcExeHashRun; // the executor's state (exec/rcexehash.h)

struct rcPlnHashJoin {
    PlanNode *join = nullptr;
    PlanNode *build = nullptr; // the subtree read into the table
    rcFltId match = 0;         // outer join: its ON condition, per candidate
    std::vector<rcPlnHashKey> keys;
    // An inner join whose keys are all integers, below a filter made only
    // of key equalities: the join compares those keys exactly, and while it
    // runs as a hash join the filter passes its rows untested.
    PlanNode *keyFilter = nullptr;
    uint32_t outerRows = 0; // estimates
    uint32_t innerRows = 0;
    // The outer side's rows were not counted (a parameter of its search)
    // and the nested loop would seek the inner table (`probed`) by keys
    // named ahead: each open counts the outer rows first and, up to
    // probeUpTo of them, runs the join as that nested loop (the join is
    // also probeAhead); more run the hash join, the table read whole.
    uint32_t probeUpTo = 0;
    PlanNode *probed = nullptr;
    rcExeHashRun *run = nullptr;
};

// Marks the filters that an index range below tests already (PlanNode::
// rangeTests), once the statement is planned: a filter right above an inner
// nested loop whose only conjunct is an equality of an integer column of the
// loop's inner table with an integer column of its outer side, where the
// inner table reads an index by an equality on that column's key with the
// outer column as the key's value. The range holds each row it gives to
// that equality, compared as integers (a NULL value, or one the column
// cannot hold, gives no row); the executor passes the filter's rows
// untested only while the table reads that range (not a whole read for a
// value the key cannot take). Outer joins, whose rows without a match are
// not the range's, and SafeOpt keep every test.
void rcJnRangeTestsFilters(rcPlnStmt *stmt);

// Builds the FROM tree of a block from its items (tables and outer-join
// subtrees, in FROM order) and WHERE conjuncts. orderTable: a table an index
// of which gives the rows in the order the block's GROUP BY, DISTINCT or
// ORDER BY wants (none: no preference). 0, or -1 after posting.
int16_t rcJnBuildTree(rcPlnStmt *stmt, const std::vector<PlanNode *> &items,
                      const std::vector<const rcParseNode *> &conds, const rcTblEntry *orderTable,
                      PlanNode **top);

// The row count and estimate of a table node (asked once per statement),
// from its own conditions; with `push`, the conditions are offered to the
// data module first (rcJnPushTable).
int16_t rcJnTableCost(rcPlnStmt *stmt, PlanNode *table, const std::vector<const rcParseNode *> &own,
                      bool push);
// The rows of a table node whose whole filter the data module searches,
// with no parameter, counted by that search (once per statement): rows
// then holds the count, where the estimate's shares of a range can be far
// off. Where the search does not count (a parameter, a part of the filter,
// an error: the open reports what failed) the estimate stands. True when
// rows holds a count.
bool rcJnCountRows(rcPlnStmt *stmt, PlanNode *table);
// Offers a table node's own conditions to the data module, once per node
// (filterOffered), and keeps the answer in pushedFilter. 0, or -1 after
// posting.
int16_t rcJnPushTable(rcPlnStmt *stmt, PlanNode *table,
                      const std::vector<const rcParseNode *> &own);

// Chooses the method of every join of the block's FROM tree under top
// (after its conditions are placed, before index choice); enclosing: the
// tables of the enclosing blocks; anyOrder: the block's rows go to a
// grouping, an aggregate or a sort of the whole result, so an inner hash
// join may swap its sides to build on the smaller one. 0, or -1 after
// posting.
int16_t rcPlnHashChoose(rcPlnStmt *stmt, PlanNode *top,
                        const std::vector<const rcTblEntry *> &enclosing, bool anyOrder);

// True when the node's subtree reads its rows through a hash join on the
// way down first children (the rows then carry no index order).
bool rcPlnHashOnDrivingPath(const PlanNode *node);

// A column of a temporary table can hold the value (a short text or binary,
// or a type of fixed size the table stores).
bool rcPlnHashStorable(const rcPlnColumn *column);
