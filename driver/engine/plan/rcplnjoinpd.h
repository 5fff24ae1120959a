// Join push-down's shared records (rcplnjoin.cpp offers the joins,
// rcplnjoinvt.cpp opens the virtual tables of an accepted offer and
// rewrites the tree to read them).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplntree.h"

// A join condition offered: an equality of two columns of two tables.
struct rcJpdCond {
    const rcTblColumn *left;
    const rcTblColumn *right;
    const rcParseNode *predicate; // its ComparePredicate
    const rcParseNode *outerJoin; // the LeftOuterJoin of an ON condition, else none
};

// The offer and the data module's answers: the tables in the order of the
// tables array, with the virtual table id each was answered.
struct rcJpdOffer {
    std::vector<rcJpdCond> conds;
    std::vector<const rcTblEntry *> tables;
    std::vector<uint32_t> virtualIds;
};

// After an accepted offer: opens the virtual tables and, when every
// condition's columns stand in one of them, plans a rewritten copy of root
// (*planRoot) and hands the virtual tables' entries to *opened (the caller
// closes them with rcJpdCloseVirtualTable when the plan goes); otherwise
// *planRoot stays root and nothing is kept. 0, or -1 after posting (out of
// memory).
int16_t rcJpdUseVirtualTables(rcPlnStmt *stmt, const rcJpdOffer &offer, const rcParseNode *root,
                              const rcParseNode **planRoot, std::vector<rcTblEntry *> *opened);
void rcJpdCloseVirtualTable(rcPlnStmt *stmt, rcTblEntry *entry);
