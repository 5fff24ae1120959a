// The SELECT block: the record its planning steps share, and the small
// routines that make its nodes.
//
// Interface: a block is planned by rcPlnPlanBlock (rcplnselect.h), whose
// steps are free functions over the record, one file each: FROM, join order
// and the WHERE's conditions (rcplnfrom.h), grouping, HAVING, DISTINCT and
// ORDER BY (rcplngroupby.h); a subquery's block is planned from its
// predicate (rcplnsubq.h). The statement's outermost block, each SELECT of a
// UNION and each subquery are blocks of their own, numbered in the order
// they are planned (rcPlnStmt::blocks); the block being planned is the
// statement's `building` (a subquery reads its enclosing block's tables and
// WHERE conjuncts from it).
//
// The record holds the block's clauses (rcPlnClauses), its table nodes, its
// select-list items and set functions, the tables of the blocks that
// enclose it, and where the WHERE conjuncts went. Nodes come from the
// statement's plan pool (rcpln.h); the record lives on the stack of the one
// who plans the block.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplntree.h"

struct rcSubJoin;

// The clauses of a SELECT block that its steps read.
struct rcPlnClauses {
    const rcParseNode *block = nullptr;
    const rcParseNode *orderBy = nullptr; // the statement's, for its outermost block
    const rcParseNode *selectList = nullptr;
    const rcParseNode *from = nullptr;
    const rcParseNode *where = nullptr;
    const rcParseNode *groupBy = nullptr;
    const rcParseNode *having = nullptr;
    bool isDistinct = false;
};

// One SELECT block being planned (or the row source of an UPDATE or DELETE).
struct rcPlnBlock {
    rcPlnBlock(rcPlnStmt *s, QueryPlan *p) : stmt(s), plan(p) {}
    rcPlnStmt *stmt;
    QueryPlan *plan;
    uint16_t blockId = 0;
    bool branch = false; // a SELECT block of a UNION
    bool change = false; // the rows an UPDATE or DELETE changes
    rcPlnClauses clauses;
    std::vector<const rcTblEntry *> enclosing; // tables of the enclosing blocks
    std::vector<PlanNode *> tables;            // its table nodes, in FROM order
    std::vector<const rcParseNode *> items;    // its select-list expressions
    std::vector<PlanNode *> setFns;            // its set functions
    // The block's WHERE conjuncts (known before they are placed, when its
    // subqueries are planned) and, for a subquery's block, the join that may
    // answer it (rcplnsubjoin.h).
    std::vector<const rcParseNode *> whereParts;
    rcSubJoin *subJoin = nullptr;
    // The HAVING conjuncts that filter the block's rows among the WHERE's
    // (rcGbyHavingOnRows): each is tested after the WHERE's own conditions.
    std::vector<const rcParseNode *> havingOnRows;
    // The conjuncts placed above the whole FROM tree.
    std::vector<const rcParseNode *> residual;
    std::vector<const PlanNode *> whereAt; // where the WHERE's conjuncts were placed
    bool whereDetached = false;            // a subquery's join tests some WHERE conjuncts
};

// Posts msg; answers -1.
int16_t rcBlkFail(rcPlnBlock *b, uint32_t msg);

// The table node of a TableRef (or of the one table of an UPDATE or
// DELETE), read by a scan; listed with the statement's and the block's
// tables. Null after posting.
PlanNode *rcBlkNewTable(rcPlnBlock *b, const rcParseNode *tableRef);

// A filter node over child for cond; the node becomes the subtree's top.
PlanNode *rcBlkFilter(rcPlnBlock *b, PlanNode *child, const rcParseNode *cond);

// A join node of subtype over outer and inner; null after posting.
PlanNode *rcBlkJoin(rcPlnBlock *b, PlanNode *outer, PlanNode *inner, uint8_t subtype);

// Splits an AND tree into its conjuncts.
void rcBlkConjuncts(const rcParseNode *cond, std::vector<const rcParseNode *> *out);

// Every node of a subtree, subqueries included.
template <typename Fn>
void rcBlkFullWalk(const rcParseNode *n, Fn &&fn)
{
    for (; n != nullptr; n = nullptr) {
        fn(n);
        for (const rcParseNode *k = n->child; k != nullptr; k = k->next)
            rcBlkFullWalk(k, fn);
    }
}

// The block's table node of a table; none for another block's.
PlanNode *rcBlkTableNodeOf(const rcPlnBlock *b, const rcTblEntry *entry);

// The tables of a subtree.
void rcBlkTablesUnder(PlanNode *node, std::vector<const rcTblEntry *> *out);

// A new temporary-table node named name, listed with the statement's
// temporary tables; null after posting.
PlanNode *rcBlkNewTemp(rcPlnBlock *b, const char *name);

// A new node of kind over *top that reads its rows from the sorted
// temporary table tt; it becomes the top. Null after posting.
PlanNode *rcBlkOverSorted(rcPlnBlock *b, uint8_t kind, PlanNode *tt, PlanNode **top);

// Puts node over *top; it becomes the top.
bool rcBlkAbove(PlanNode *node, PlanNode **top);

// A key column of a temporary table: the value of an expression.
bool rcBlkAddKey(rcPlnBlock *b, std::vector<rcPlnTempColumn> *cols, const rcParseNode *expr,
                 bool desc);

// Stores the column list of a temporary table (or a grouping node) in the
// plan pool: its keys, every base column of the block (long values in the
// sort file where the table carries them, else the bookmark of their
// table), and the set functions of below.
bool rcBlkSetColumns(rcPlnBlock *b, PlanNode *t, const std::vector<rcPlnTempColumn> &keys,
                     const std::vector<PlanNode *> &below);
