// Internals of the PLN_HASHGROUP node (see rcexegroup.h), shared by its files:
//   rcexegroup_rows.cpp  a row's keys hashed, the set-function states of a
//                        group folded, the columns pointed at a table's row
//   rcexegroup_pass.cpp  the node's tables, the hash table of groups, one
//                        input row consumed, and the passes over the overflow
//   rcexegroup.cpp       reading the input (hash and stream), the node's
//                        set-up, open, next and close
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/plan/rcplngroup.h"
#include "driver/engine/temp/rctmp.h"

namespace rcgrp {

enum : uint8_t { kIdle, kEmitStore, kEmitOutput, kStream };

constexpr uint32_t kNoState = 0xFFFFFFFF;
constexpr uint32_t kFirstBuckets = 64;

// What a stored column (or a kept set function's value) was bound to when
// the node's open began: what the rows of the input are read through.
struct SavedInput {
    rcSrc src;
    const uint32_t *nullRow;
};

// How a set function folds a row in: from the row's bytes when its
// argument is a stored column whose value the fold reads as it is stored
// (COUNT(*), COUNT of any column, SUM and AVG in double precision of an
// integer or floating column), else by evaluating its argument with the
// columns pointed at the row (kFoldEvaluate).
enum : uint8_t { kFoldEvaluate, kFoldCountRows, kFoldCount, kFoldSumInteger, kFoldSumDouble };
struct RowFold {
    uint8_t how;
    uint32_t offset; // the argument's slot in the row
};

// A column of the scratch row that each input row writes (the slots of the
// accumulated set functions stay NULL).
struct ScratchPut {
    uint16_t column;
    // A key or stored column that is a plain column of a fixed type, or a
    // key that is a plain text column, read straight into the column's
    // buffer; null: the column's own way (rcExeTempPutValue).
    const struct rcEvlColumnRef *plain;
    bool key;          // a key: a failed read reports as its expression does
    bool text = false; // a CHAR or VARCHAR key, put at the length read
    // 4, 6 or 8: a plain column of a table into an INTEGER, DATE or DOUBLE
    // slot, whose bytes go straight from the table's column cache into the
    // scratch row (at offset) when the cache holds a value of that size.
    // While the column is bound to a temporary table's row (the build rows
    // of a hash join) a value of that size is taken from that row.
    uint8_t fixedSize = 0;
    uint32_t offset = 0;
};

// A value of a fixed size (4, 6 or 8 bytes: ScratchPut::fixedSize) copied
// into its slot; each size a copy of its own, a move rather than a call.
inline void PutFixed(unsigned char *slot, const unsigned char *value, uint32_t size)
{
    switch (size) {
    case 4: std::memcpy(slot, value, 4); break;
    case 6: std::memcpy(slot, value, 6); break;
    default: std::memcpy(slot, value, 8); break;
    }
}

} // namespace rcgrp

struct rcGrpNode {
    const rcGrpPlan *plan = nullptr; // what the planner set up (node->grouping)
    // Where each set function's state lies in a group's states.
    std::vector<uint32_t> stateOffset;
    uint32_t stateSize = 0;
    std::vector<rcgrp::SavedInput> input; // per column
    std::vector<rcgrp::SavedInput> aliasInput;
    // Set at open from the column list.
    std::vector<rcgrp::RowFold> folds; // per set function of accumulate
    bool evaluates = false;            // a fold evaluates its argument
    std::vector<rcgrp::ScratchPut> puts;
    // Bytes of the leading key slots; keysByBytes: every key compares equal
    // exactly when its slot's bytes are equal (integers, dates, times).
    uint32_t keyBytes = 0;
    bool keysByBytes = false;
    // Run time.
    TempTable *store = nullptr;
    TempTable *scratch = nullptr; // the current input row, rewritten in place
    unsigned char *scratchRow = nullptr;
    TempTable *pass = nullptr;     // the overflow of the last pass, read now
    TempTable *overflow = nullptr; // rows of groups the store had no room for
    TempTable *output = nullptr;   // finished groups of every pass
    std::vector<unsigned char> states;
    std::vector<uint32_t> hashes;
    // Per bucket the group's hash (high half) and group + 1 (low half); 0
    // empty. A probe compares hashes without touching the groups.
    std::vector<uint64_t> buckets;
    std::vector<uint32_t> order;
    uint64_t limit = 0;
    uint64_t emitAt = 0;
    uint8_t phase = rcgrp::kIdle;
    bool pointed = false;
    bool spilled = false; // this pass sent rows to the overflow
    bool pending = false; // stream: the scratch row starts the next group
    // Stream: the columns are bound to the scratch row or the store; the
    // input reads its own again after RestoreInput.
    bool rebound = false;
    bool inputDone = false;
    bool haveGroup = false;
    uint8_t childFlag = 0;
    uint32_t passes = 0;
    uint64_t spilledRows = 0;
};

namespace rcgrp {

// Key hashing and set-function states (rcexegroup_rows.cpp).
// A hash of a row's keys that agrees with the key comparison.
uint32_t HashKeys(const TempTable *t, uint16_t keyCount, const unsigned char *row);
// The same for keys compared by their slots' bytes (keysByBytes): a hash of
// those bytes.
uint32_t HashKeyBytes(const unsigned char *row, uint32_t keyBytes);
// Bytes of one set function's state in a group.
uint32_t StateSizeOf(const PlanNode *sf);
void InitState(rcGrpNode *g, uint32_t group);
// Every set function's accumulator loaded with the group's state.
void LoadAll(rcGrpNode *g, uint32_t group);
// How each set function folds a row, how the scratch row is written, and
// how keys compare (at open, once the store is made).
void PlanRow(rcPlnStmt *stmt, PlanNode *node);
// Folds a row (its bytes in the node's layout) into the group's states; the
// folds that evaluate their argument read the columns where they point now.
// 0 or PLN_ERROR.
int16_t Fold(rcPlnStmt *stmt, rcGrpNode *g, uint32_t group, const unsigned char *row);

// Column bindings (rcexegroup_rows.cpp).
void SaveInput(PlanNode *node);
void RestoreInput(PlanNode *node);
void PointColumns(PlanNode *node, TempTable *t);
void PointAll(PlanNode *node, TempTable *t, bool withValues);

// Tables, groups and passes (rcexegroup_pass.cpp).
void FreeTable(TempTable **t);
int16_t MakeTable(rcPlnStmt *stmt, PlanNode *node, uint64_t memoryLimit, bool keys,
                  TempTable **out);
// Puts the current input row into the scratch row; without `keys`, its
// columns other than the keys only.
int16_t PutScratch(rcPlnStmt *stmt, PlanNode *node, bool keys = true);
void ClearGroups(rcGrpNode *g);
// One input row into its group, a new group or the overflow; *into (when
// given) the group, kNoState for the overflow.
int16_t Consume(rcPlnStmt *stmt, PlanNode *node, const unsigned char *row, TempTable *from,
                uint32_t *into = nullptr);
// The row into a group its keys are known to name.
int16_t ConsumeInto(rcPlnStmt *stmt, PlanNode *node, uint32_t group, const unsigned char *row,
                    TempTable *from);
int16_t EndPasses(rcPlnStmt *stmt, PlanNode *node);

} // namespace rcgrp
