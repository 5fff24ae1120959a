// The plan's nodes as pull iterators: the routines of every kind and what
// they share, for the kinds' own files and the query's open, fetch and close
// (rcexe.h), which dispatch to them.
//
// Every kind has an open routine (children first, then the
// node) and a next-row routine (stmt, node, flag) called with flag 0 for the
// first row after an open or a restart and 1 afterwards. Results: 0 a row,
// 1 a row with a warning, 100 no more rows, 101 end of a group, 102 end of an
// index range (taken as 100), -1 error posted. A node keeps all of its state
// in itself, so a join restarts its inner side for each outer row by calling
// it with flag 0 again.
#pragma once

#include <functional>

#include <cstdint>

#include "driver/engine/plan/rcpln.h"

// Cancellation: SQLCancel sets the flag that the statement's
// tmpOwner.cancel points at (rcstmt.h, rcDrsCancelRunning). Every loop of
// the executor that may go round many times asks: for every row a table,
// temporary table or hash table gives, every row a join tries (a hash
// join's every candidate), every row a grouping, sort or partition takes,
// every row a set write changes and every subquery answer; true ends the
// loop with 5142 posted, and the caller's error road frees what the run
// holds (rcExeCloseQuery). The temporary tables and the sort ask the same
// flag through their owner (rcTmpCancelled).
int16_t rcExeRaiseCancelled(rcPlnStmt *stmt);
inline bool rcExeCancelled(rcPlnStmt *stmt)
{
    return rcTmpCancelled(stmt->tmpOwner) && rcExeRaiseCancelled(stmt) != 0;
}

// The memory the engine's hash tables (groups, a hash join's build rows)
// keep before they spill: rcTmpLimits::hashMemoryLimit, lowered by the
// environment's QX_HASH_MEMORY_LIMIT (tests reach the spills with few rows).
uint64_t rcExeHashMemoryLimit(const rcPlnStmt *stmt);

// Builds the column cache of every table the plan reads (rcexecache.cpp);
// called by rcExeOpenQuery.
void rcExePrepareColumnCaches(rcPlnStmt *stmt);

// Opens the subtree under node (used for the whole plan and for restarts).
int16_t rcExeOpenPlan(rcPlnStmt *stmt, PlanNode *node);
// The next-row routine of a node's kind.
rcPlnNextFn rcExeNextOf(const PlanNode *node);
// Calls the plan's root routine with the plan's first-or-next flag.
int16_t rcExeCallRowSource(rcPlnStmt *stmt);

// Routines by kind (rcexenode.cpp, rcexetemp.cpp, rcexesetfn.cpp).
int16_t rcExeNextJoin(rcPlnStmt *stmt, PlanNode *node, int flag);
// Index probes named ahead (rcexeprobe.cpp): a nested loop marked
// probeAhead whose inner table is sought by one equality of its index reads
// its outer rows once at its start and names their keys to the data
// module, which then sends their searches together. 0 (also when the join
// cannot name them), or -1 after posting. rcExeProbeForget drops the keys
// and replies the data module keeps for a join or a table of
// stmt->probeJoins, when the statement is closed.
bool rcExeProbeEligible(const PlanNode *join);
int16_t rcExeProbeAhead(rcPlnStmt *stmt, PlanNode *join);
void rcExeProbeForget(rcPlnStmt *stmt, PlanNode *join);
// The same for a hash join that may turn to those probes (rcPlnHashJoin::
// probeUpTo): names the keys of at most `most` outer rows. *few when the
// outer side ended within them: the keys stay named for the nested loop.
// Otherwise (or when the data module takes no probes) the keys named are
// dropped and the inner table's index let go, for a read of it whole.
int16_t rcExeProbeUpTo(rcPlnStmt *stmt, PlanNode *join, uint32_t most, bool *few);
// The same for the tables of a filter's correlated subqueries (probeTables,
// plan/rcplnsubjoin.h): at its first row the filter reads the rows below it
// once and names each one's key to every such table.
int16_t rcExeProbeSubqueries(rcPlnStmt *stmt, PlanNode *filter);
// The same for a table sought by a list of values known before its first
// seek (an IN subquery's): at(i) makes value i the one its key reads.
int16_t rcExeProbeNameValues(rcPlnStmt *stmt, PlanNode *table, size_t count,
                             const std::function<void(size_t)> &at);
// A text key in the node's key buffer made as the server compares it: cut
// to the buffer, without trailing blanks, NUL-terminated; false when it is
// then longer than the column (no row holds it).
bool rcExeEndTextKey(PlanNode *node, int32_t *length, uint32_t columnLength);
int16_t rcExeNextRestrict(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeNextTable(rcPlnStmt *stmt, PlanNode *node, int flag);
// Before a table's first read of an open whose range or pushed search
// compares with the values of single-row subqueries
// (PlanNode::valueSubqueries; rcexesubkeys.cpp): each subquery is read
// unless this execution read it already (a second row is the error it
// always is), and the search waiting for their values goes to the data
// module (rcFltBindLate). 0; PLN_END when a subquery gave no row or NULL,
// so that no row of the table can pass its comparison (nothing is read); 1
// when a subquery's read failed (its errors dropped): this open reads the
// table whole, without the values, and the filters meet the error as
// before; -1 after posting.
int16_t rcSubTakeValues(rcPlnStmt *stmt, PlanNode *node);
int16_t rcExeNextDistinct(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeNextSetFunc(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeNextAggregate(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeNextGroupResult(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeNextGroup(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeNextTemp(rcPlnStmt *stmt, PlanNode *node, int flag);
int16_t rcExeOpenTemp(rcPlnStmt *stmt, PlanNode *node);
// At each open of the query, before its plan opens: the orderings the
// server sorts give their orders to the data module (plan/rcplnsort.h). 0,
// or -1 after posting.
int16_t rcExeGiveSortOrders(rcPlnStmt *stmt);
// Answers of the server (rcexeserver.cpp, planned by rcPlnServerAnswers):
// the aggregate's set functions folded by the data module, 1 with the
// accumulators filled, 0 when it does not answer them exactly (the rows are
// read then), -1 after posting; the tables whose rows are a column's
// distinct values put in that mode for this open, 0 or -1 after posting.
int16_t rcExeServerAggregate(rcPlnStmt *stmt, PlanNode *aggregate);
int16_t rcExeServerDistinct(rcPlnStmt *stmt);
// Moves the base tables whose long values the temporary table's current row
// names back to that row (bookmarks), or marks them NULL.
int16_t rcExeTempRestore(rcPlnStmt *stmt, PlanNode *node);
int16_t rcExeOpenSetFunc(rcPlnStmt *stmt, PlanNode *node);
int16_t rcExeOpenAggregate(rcPlnStmt *stmt, PlanNode *node);
// MIN and MAX answered by index seeks (rcexeseek.cpp), COUNT(*) beside them
// by the table's count of records: true when the aggregate's set functions
// were planned so; they fill their accumulators in place of reading the
// rows.
bool rcExeIsMinMaxByIndex(const PlanNode *aggregate);
int16_t rcExeMinMaxByIndex(rcPlnStmt *stmt, PlanNode *aggregate);
// PLN_UNION (rcexeunion.cpp): the open points the node at its first input
// (run before its child is opened); the next-row routine reads the inputs
// one after the other.
void rcExeOpenUnion(rcPlnStmt *stmt, PlanNode *node);
int16_t rcExeNextUnion(rcPlnStmt *stmt, PlanNode *node, int flag);

// What the grouping shares with the temporary-table node and the set
// functions: puts column k of the current row into temp (rcexetemp.cpp);
// folds the current row into a set function's accumulator (rcexesetfn.cpp).
int16_t rcExeTempPutValue(rcPlnStmt *stmt, rcPlnTempColumn *columns, TempTable *temp, uint16_t k);
int16_t rcExeFoldSetFunc(rcPlnStmt *stmt, PlanNode *node);
// PLN_TEMPSCAN, a finished table read as a result (rcexeresult.h).
int16_t rcExeNextTempScan(rcPlnStmt *stmt, PlanNode *node, int flag);
