// Correlated subqueries answered as joins: a hash semi-join (EXISTS, IN,
// ANY, a comparison with a single-row subquery) or anti-join (NOT EXISTS,
// NOT IN, ALL) in place of running the subquery once per outer row.
//
// Interface and legal order (during rcPlnBuild, per subquery node):
//   rcSubJoinCandidate(stmt, node, spec, ...)  before the subquery's block
//                                              is planned: what could be
//                                              joined, or none
//   rcSubJoinChoose(stmt, join, tables, conds) while the block is planned,
//                                              its FROM tree built and its
//                                              conjuncts not yet placed:
//                                              prices both roads; chosen,
//                                              the conjuncts that read the
//                                              outer rows are left out of
//                                              the block
//   rcSubJoinCompile(stmt, node, join)         after the block is planned:
//                                              the keys and the conditions
//                                              each candidate row is tested
//                                              with
// The executor (exec/rcexesubjoin.cpp) then answers the node.
//
// A subquery is joined when it reads the outer rows only in conjuncts of
// its WHERE clause ("detached": o.customer = c.id, o.created > c.since),
// and at least one of them is an equality between a value of the
// subquery's rows and a value of the outer rows whose types a hash can
// follow (the keys). Its block has no grouping, set function, DISTINCT or
// outer join, and no detached conjunct holds a subquery. Without the
// detached conjuncts its rows are the
// same for every outer row: they are read once per execution into a table
// keyed on the keys' values; for each outer row the rows of its bucket are
// tested with the detached conjuncts, and those that pass are the
// subquery's rows for that outer row, from which the predicate's truth
// value comes exactly as from the rows the per-row road reads (a NULL key
// on either side: no row). The per-row road stays where it costs fewer
// requests: few outer rows, each answered by an index seek.
//
// Prices, in requests to the server: the hash road reads each table of the
// subquery once (a search or a selection and a window per 100 rows: what
// its own conditions leave when the server's search or an index applies
// them, else the whole table) and hashes and probes in memory (a thousand
// rows for a request); the per-row road pays for every outer row an index
// seek (2 or 3 requests) where an index serves the keys, else the same read
// of the subquery again. Outer rows are the estimates of the enclosing
// block's tables from their own conditions. NoHashOpt keeps the per-row
// road.
#pragma once

#include <memory>
#include <vector>

#include "driver/engine/plan/rcplnhash.h"

struct rcSubJoinRun; // the executor's state (exec/rcexesubjoin.cpp)

// An equality between the subquery's rows and the outer rows.
struct rcSubJoinKeyExpr {
    const rcParseNode *inner; // Expression over the subquery's tables
    const rcParseNode *outer; // Expression over the enclosing tables
};

struct rcSubJoin {
    // The candidate: the detached conjuncts and the keys among them, and
    // what the price of the outer rows is taken from.
    std::vector<const rcParseNode *> detached;
    std::vector<rcSubJoinKeyExpr> keyExprs;
    std::vector<PlanNode *> outerTables;
    std::vector<const rcParseNode *> outerConds;
    std::vector<const rcTblEntry *> enclosing;
    bool compares = false; // IN, ANY, ALL, a comparison: the row's value is kept
    // The decision; keyValues: the join keeps only the one integer key of
    // the subquery's rows (EXISTS, nothing else of the outer rows), which
    // the key column's distinct values give (rcSubJoinKeyValues).
    bool chosen = false;
    bool keyValues = false;
    double outerRows = 0;
    double innerRows = 0;
    // Compiled: the keys, the tests of a candidate row, and the columns of
    // the subquery's rows the table keeps for them.
    std::vector<rcPlnHashKey> keys;
    std::vector<rcFltId> match;
    std::vector<rcPlnColumn *> columns;
    rcSubJoinRun *run = nullptr;
};

// The candidate of a subquery node (form set; spec its QuerySpec), or none.
// enclosing: the tables of the enclosing blocks; outerTables and
// outerConds: the table nodes and WHERE conjuncts of the block the
// predicate stands in.
std::unique_ptr<rcSubJoin> rcSubJoinCandidate(rcPlnStmt *stmt, const PlanNode *node,
                                              const rcParseNode *spec,
                                              const std::vector<const rcTblEntry *> &enclosing,
                                              const std::vector<PlanNode *> &outerTables,
                                              const std::vector<const rcParseNode *> &outerConds);

// Prices the candidate for the subquery's block (its table nodes, WHERE
// conjuncts and, for IN, ANY, ALL and a comparison, its select-list value);
// sets join->chosen. narrowed: conjuncts implied by the outer rows will
// narrow the hash road's read (rcSubJoinImplied); where the join then asks
// only the key's distinct values of one table whose own conditions the
// server's search takes whole (rcSubJoinKeyValues), that read is a search
// and one request, whatever the rows. 0, or -1 after posting.
int16_t rcSubJoinChoose(rcPlnStmt *stmt, rcSubJoin *join, const std::vector<PlanNode *> &tables,
                        const std::vector<const rcParseNode *> &conds, const rcParseNode *value,
                        bool narrowed);

// Conjuncts the subquery's rows that matter hold (*implied): a conjunct of
// the outer rows (outerConds) that reads one outer column of a key and
// nothing else (c.id < ?), copied onto the key's subquery column
// (o.customer < ?). Every row an outer row's keys find has the outer
// value there, and an outer row that fails the conjunct is not kept,
// whatever the predicate answers: the copies leave the answers as they
// are and narrow the rows the hash road reads once. Integer columns of one
// type only, so that equal values are the same value. 0, or -1 after
// posting.
int16_t rcSubJoinImplied(rcPlnStmt *stmt, const rcSubJoin *join,
                         std::vector<const rcParseNode *> *implied);

// True when the conjunct is one the chosen join tests, not the block.
bool rcSubJoinDetached(const rcSubJoin *join, const rcParseNode *conjunct);

// Compiles the keys and tests of a chosen join and hangs it on the node
// (node->subJoin owns it from here). 0, or -1 after posting.
// The per-row road named ahead: a filter whose correlated subqueries (not
// joined) each read first a table sought by one index equality on values
// of the outer row (o.customer = c.id) names, at its first row, the key of
// every row below it to those tables, so that the data module sends their
// searches together (exec/rcexeprobe.cpp): a few round trips for the outer
// rows where there was one each. The rows below are read twice, so only a
// filter over tables and nested loops is marked (no hash join, sort or
// grouping below it), and not with NoHashOpt or NoIndexes. Once the plan
// is built. 0, or -1 after posting.
int16_t rcSubProbeAhead(rcPlnStmt *stmt);

int16_t rcSubJoinCompile(rcPlnStmt *stmt, PlanNode *node, std::unique_ptr<rcSubJoin> join);

// A chosen EXISTS or NOT EXISTS whose one detached conjunct is its integer
// key (o.customer = c.id) keeps only the key values of the subquery's rows:
// its plan reads the key column's distinct values from the server where its
// rows are one table's selection (rcPlnServerKeyValues). Once the filters
// are pushed down.
void rcSubJoinKeyValues(rcPlnStmt *stmt);

// The executor (exec/rcexesubjoin.cpp): the answer for the current outer
// row (as rcCurFetchNode), the end of an execution's table, and the end of
// the node's state when the plan goes.
int16_t rcSubJoinAnswer(rcPlnStmt *stmt, PlanNode *node);
void rcSubJoinReset(PlanNode *node);
void rcSubJoinFree(PlanNode *node);
