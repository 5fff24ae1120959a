// What the planner sets up of a PLN_HASHGROUP node: the grouping method, the
// set functions it folds and the columns its store keeps (rcGrpPlan, on
// PlanNode::grouping); the executor runs the node (exec/rcexegroup.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "driver/engine/plan/rcpln.h"

enum : uint8_t {
    RC_GRP_HASH = 1,   // a hash table of groups, then a sort of the groups
    RC_GRP_STREAM = 2, // rows arrive grouped: one group at a time
};

struct rcGrpPlan {
    uint8_t method = RC_GRP_HASH;
    bool distinct = false; // keeps a group's first row, else its last
    // The set functions folded here, and per column of the node's list
    // whether it holds one of them.
    std::vector<PlanNode *> accumulate;
    std::vector<uint8_t> accumulated;
    // Base columns whose value a key column holds already (a key that is
    // the plain column): read there, not stored twice.
    std::vector<std::pair<rcPlnColumn *, uint16_t>> aliases;
};

// The name of a grouping method for the plan file and the engine trace.
const char *rcGrpMethodName(const PlanNode *node);

// At planning, once the node's column list is set (its keys first, then the
// stored columns): the node's rcGrpPlan, freed by rcPlnStmtFree; false
// after posting.
bool rcGrpSetup(rcPlnStmt *stmt, PlanNode *node, uint8_t method, bool distinct,
                const std::vector<PlanNode *> &accumulate);
// True when the node's column list can be grouped by hashing: no long value
// kept through a bookmark.
bool rcGrpHashable(const PlanNode *node);
