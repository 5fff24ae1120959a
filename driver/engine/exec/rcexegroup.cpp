// Grouping and DISTINCT without a sort of the rows (see rcexegroup.h).
#include "driver/engine/exec/rcexegroup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/core/rccnv.h"
#include "driver/core/rccollate.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcnum.h"
#include "driver/core/rctrace.h"
#include "driver/engine/exec/rcexehash.h"
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/exec/rcexegroup_int.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/expr/rcevl.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/temp/rcswp.h"
#include "driver/engine/temp/rctmpdef.h"
#include "driver/engine/temp/rctmpkey.h"

using namespace rcgrp;

namespace {

// The groups of a hash join's build rows. When every key is a column of the
// rows a hash join below built (GROUP BY c.city over customers joined to
// orders), the rows that join one build row all go to one group: the first
// of them finds it by its keys, the others by the build row's place, their
// keys' bytes put as the first one's were, without reading, hashing and
// comparing them again. Kept while the build table's rows keep their places
// (TempTable::rowsSerial) and its rows' entries fit the node's memory limit.
struct BuildGroups {
    std::vector<const rcEvlColumnRef *> keys; // the key columns
    TempTable *table = nullptr;
    uint64_t serial = 0;
    std::vector<uint32_t> group;      // per build row; kNoState: not known
    std::vector<unsigned char> bytes; // per build row, the key slots' bytes
};

// Whether the node's keys may be found by build row: they are all plain
// columns, and the folds read the scratch row's bytes only.
bool PlanBuildGroups(const PlanNode *node, BuildGroups *b)
{
    const rcGrpNode *g = node->groupRun;
    if (g->evaluates || g->keyBytes == 0 || node->keyCount == 0)
        return false;
    for (const ScratchPut &put : g->puts) {
        if (!put.key)
            continue;
        if (put.plain == nullptr || put.column >= node->keyCount)
            return false;
        b->keys.push_back(put.plain);
    }
    return b->keys.size() == node->keyCount;
}

// The build row the current input row joined, when the keys are all read
// from it: its place, -1 otherwise.
int64_t BuildRowOf(const rcPlnStmt *stmt, const rcGrpNode *g, BuildGroups *b)
{
    TempTable *t = nullptr;
    for (const rcEvlColumnRef *ref : b->keys) {
        if (ref->src.kind != RC_SRC_BUILD_ROW || ref->src.pieces != 0 ||
            (t != nullptr && ref->src.table != t) ||
            (ref->nullRow != nullptr && *ref->nullRow != 0))
            return -1;
        t = ref->src.table;
    }
    if (t != b->table || t->rowsSerial != b->serial) {
        b->table = t;
        b->serial = t->rowsSerial;
        b->group.clear();
        b->bytes.clear();
        const uint64_t rows = t->rowCount > 0 ? uint64_t(t->rowCount) : 0;
        if (rows * (sizeof(uint32_t) + g->keyBytes) <= rcExeHashMemoryLimit(stmt)) {
            b->group.assign(rows, kNoState);
            b->bytes.resize(rows * g->keyBytes);
        }
    }
    return t->currentRow >= 0 && uint64_t(t->currentRow) < b->group.size() ? t->currentRow : -1;
}

// A plain table scan read a block of rows at a time. When the node reads
// the rows of a table scan straight and every column it puts is a number
// of that table that goes into its slot as read (GROUP BY customer with
// SUM(amount)), the rows the cursor holds after the current one come in
// one call (TamMoveBlock) and each is written into the scratch row as
// PutScratch writes such a value (a cleared indicator, then the bytes) and
// consumed; the row that needs a request is read as before.
constexpr int32_t kScanBlockRows = 512;

struct ScanBlocks {
    PlanNode *table = nullptr;
    uint32_t count = 0;
    DrmBlockColumn columns[kDrmBlockColumnsMax];
    uint32_t offsets[kDrmBlockColumnsMax]; // each column's slot in the scratch row
    std::vector<double> space;             // kScanBlockRows values of each column
    int misses = 0;                        // blocks of no rows one after the other
};

bool PlanScanBlocks(const PlanNode *node, ScanBlocks *b)
{
    const rcGrpNode *g = node->groupRun;
    PlanNode *table = node->first;
    if (g->evaluates || node->firstNext != &rcExeNextTable || table == nullptr ||
        table->kind != PLN_TABLE || table->access == PLN_ACCESS_INDEX || table->table == nullptr ||
        g->puts.empty() || g->puts.size() > kDrmBlockColumnsMax)
        return false;
    TamTableHandle *handle = table->table->handle;
    for (const ScratchPut &put : g->puts) {
        const rcEvlColumnRef *ref = put.plain;
        if (put.fixedSize == 0 || ref == nullptr || ref->src.kind != RC_SRC_CURSOR ||
            ref->src.handle != handle || handle == nullptr)
            return false;
        b->columns[b->count] = DrmBlockColumn{ref->src.column, put.fixedSize, nullptr};
        b->offsets[b->count++] = put.offset;
    }
    b->table = table;
    b->space.resize(size_t{b->count} * kScanBlockRows);
    for (uint32_t c = 0; c < b->count; ++c)
        b->columns[c].values = b->space.data() + size_t{c} * kScanBlockRows;
    return true;
}

// Consumes the rows the cursor holds after the current one: *rows of them,
// 0 when the next row needs a move of its own (a cursor that gives no
// blocks is read row by row from then on: b->table null).
int16_t ConsumeScanBlock(rcPlnStmt *stmt, PlanNode *node, ScanBlocks *b, int32_t *rows)
{
    rcGrpNode *g = node->groupRun;
    *rows = 0;
    if (b->table->nullRow != 0 || g->scratch->failed)
        return 0;
    bool done = false;
    *rows = TamMoveBlockOrStop(stmt->session, b->table->table->handle, b->columns, b->count,
                               kScanBlockRows, &b->misses, &done);
    if (done)
        b->table = nullptr;
    if (*rows == 0)
        return 0;
    for (int32_t i = 0; i < *rows; ++i) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        for (uint32_t c = 0; c < b->count; ++c) {
            unsigned char *slot = g->scratchRow + b->offsets[c];
            const auto *values = static_cast<const unsigned char *>(b->columns[c].values);
            const uint32_t width = b->columns[c].width;
            std::memset(slot, 0, RC_TMP_INDICATOR);
            rcgrp::PutFixed(slot + RC_TMP_INDICATOR, values + width * size_t(i), width);
        }
        if (Consume(stmt, node, g->scratchRow, g->scratch) != 0)
            return PLN_ERROR;
    }
    return 0;
}

// The hash method: the whole input at open.
int16_t ReadInput(rcPlnStmt *stmt, PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    BuildGroups build;
    const bool byBuildRow = PlanBuildGroups(node, &build);
    ScanBlocks scan;
    if (!PlanScanBlocks(node, &scan))
        scan.table = nullptr;
    // A hash join read straight gives its probe side's rows a block at a
    // time while the whole input is read here.
    struct WantBlocks {
        PlanNode *input;
        ~WantBlocks() { rcExeHashWantBlocks(input, false); }
    } want{node->first};
    rcExeHashWantBlocks(node->first, true);
    int16_t rc = node->firstNext(stmt, node->first, 0);
    while (rc == PLN_ROW || rc == PLN_ROW_WARNING) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        const int64_t at = byBuildRow ? BuildRowOf(stmt, g, &build) : -1;
        unsigned char *keys = at >= 0 ? build.bytes.data() + uint64_t(at) * g->keyBytes : nullptr;
        if (at >= 0 && build.group[size_t(at)] != kNoState) {
            std::memcpy(g->scratchRow, keys, g->keyBytes);
            if (PutScratch(stmt, node, false) != 0 ||
                ConsumeInto(stmt, node, build.group[size_t(at)], g->scratchRow, g->scratch) != 0)
                return PLN_ERROR;
        } else {
            uint32_t group = kNoState;
            if (PutScratch(stmt, node) != 0 ||
                Consume(stmt, node, g->scratchRow, g->scratch, &group) != 0)
                return PLN_ERROR;
            if (at >= 0 && group != kNoState) {
                build.group[size_t(at)] = group;
                std::memcpy(keys, g->scratchRow, g->keyBytes);
            }
        }
        if (scan.table != nullptr) {
            int32_t rows = 0;
            do {
                if (ConsumeScanBlock(stmt, node, &scan, &rows) != 0)
                    return PLN_ERROR;
            } while (rows > 0 && scan.table != nullptr);
        }
        rc = node->firstNext(stmt, node->first, 1);
    }
    if (rc != PLN_END && rc != PLN_RANGE_END && rc != PLN_GROUP_END)
        return PLN_ERROR;
    if (g->evaluates)
        RestoreInput(node);
    if (EndPasses(stmt, node) != 0)
        return PLN_ERROR;
    rcTrcPrintf(stmt->tmpOwner.trace, 2, "%s: %lu groups, %lu rows spilled, %lu passes.\n",
                rcGrpMethodName(node),
                static_cast<unsigned long>(g->phase == kEmitStore ? g->order.size()
                                                                  : rcTmpRowCount(g->output)),
                static_cast<unsigned long>(g->spilledRows), static_cast<unsigned long>(g->passes));
    return 0;
}

// The stream method: a group ends where the next one's first row comes.

// Before the node binds the columns to one of its tables: what the input
// binds them to, given back before the next input row is read.
void Rebind(PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    if (!g->rebound)
        SaveInput(node);
    g->rebound = true;
}

// Folds the scratch row into the streamed group.
int16_t FoldStreamed(rcPlnStmt *stmt, PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    if (g->evaluates) {
        Rebind(node);
        PointColumns(node, g->scratch);
    }
    return Fold(stmt, g, 0, g->scratchRow);
}

int16_t StartGroup(rcPlnStmt *stmt, PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    const unsigned char *row = g->scratchRow;
    if (g->store->rowCount == 0) {
        if (rcTmpAppendRow(g->store, row) != 0)
            return PLN_ERROR;
        g->states.resize(g->stateSize);
    } else {
        std::memcpy(rcTmpRowBytes(g->store, 0), row, uint32_t(g->store->rowLength));
    }
    InitState(g, 0);
    g->haveGroup = true;
    if (g->plan->accumulate.empty())
        return 0;
    return FoldStreamed(stmt, node);
}

// A streamed group's emission and the folds point the columns elsewhere;
// the input reads them through their own sources.
int16_t NextInputRow(rcPlnStmt *stmt, PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    if (g->rebound)
        RestoreInput(node);
    g->rebound = false;
    int16_t rc = node->firstNext(stmt, node->first, g->childFlag);
    g->childFlag = 1;
    return rc;
}

int16_t EmitStreamGroup(PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    Rebind(node);
    PointAll(node, g->store, false);
    if (rcTmpSetRow(g->store, 0) < 0)
        return PLN_ERROR;
    LoadAll(g, 0);
    return PLN_ROW;
}

int16_t NextStream(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    rcGrpNode *g = node->groupRun;
    if (flag == 0) {
        ClearGroups(g);
        g->pending = g->inputDone = g->haveGroup = false;
        g->childFlag = 0;
    }
    for (;;) {
        if (g->pending) {
            g->pending = false;
            if (StartGroup(stmt, node) != 0)
                return PLN_ERROR;
        }
        if (g->inputDone)
            return PLN_END;
        int16_t rc = NextInputRow(stmt, node);
        if (rc == PLN_END || rc == PLN_RANGE_END || rc == PLN_GROUP_END) {
            g->inputDone = true;
            if (!g->haveGroup)
                return PLN_END;
            g->haveGroup = false;
            return EmitStreamGroup(node);
        }
        if (rc != PLN_ROW && rc != PLN_ROW_WARNING)
            return rc;
        if (rcExeCancelled(stmt) || PutScratch(stmt, node) != 0)
            return PLN_ERROR;
        const unsigned char *row = g->scratchRow;
        if (!g->haveGroup) {
            if (StartGroup(stmt, node) != 0)
                return PLN_ERROR;
            continue;
        }
        if (rcTmpCompareRowBytes(g->store, rcTmpRowBytes(g->store, 0), row) != 0) {
            g->pending = true;
            return EmitStreamGroup(node);
        }
        if (!g->plan->distinct)
            std::memcpy(rcTmpRowBytes(g->store, 0), row, uint32_t(g->store->rowLength));
        if (!g->plan->accumulate.empty() && FoldStreamed(stmt, node) != 0)
            return PLN_ERROR;
    }
}

// The node's run-time record, made at its first open and kept until the
// statement's plan goes: each set function's state takes its place in a
// group's states.
int16_t MakeRun(rcPlnStmt *stmt, PlanNode *node)
{
    auto *g = new (std::nothrow) rcGrpNode;
    if (g == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    g->plan = node->grouping;
    for (PlanNode *sf : g->plan->accumulate) {
        g->stateOffset.push_back(g->stateSize);
        g->stateSize += StateSizeOf(sf);
    }
    node->groupRun = g;
    return 0;
}

} // namespace

rcGrpCounts rcGrpCountsOf(const PlanNode *node)
{
    const rcGrpNode *g = node->kind == PLN_HASHGROUP ? node->groupRun : nullptr;
    if (g == nullptr)
        return {0, 0, 0};
    uint64_t groups = g->phase == kEmitOutput && g->output != nullptr ? rcTmpRowCount(g->output)
                                                                      : g->hashes.size();
    return {groups, g->spilledRows, g->passes};
}

int16_t rcExeOpenHashGroup(rcPlnStmt *stmt, PlanNode *node)
{
    if (node->groupRun == nullptr && MakeRun(stmt, node) != 0)
        return PLN_ERROR;
    rcGrpNode *g = node->groupRun;
    rcExeCloseHashGroup(node);
    g->limit = rcExeHashMemoryLimit(stmt);
    g->emitAt = 0;
    g->passes = 1;
    g->spilledRows = 0;
    g->spilled = g->pointed = false;
    // The store grows to the limit and never spills: a group that would
    // not fit goes to the overflow instead.
    if (MakeTable(stmt, node, g->limit, true, &g->store) != 0 ||
        MakeTable(stmt, node, stmt->tmpOwner.limits.memoryLimit, false, &g->scratch) != 0 ||
        rcTmpSetInPlace(g->scratch) != 0 || rcTmpSetRow(g->scratch, 0) != 0)
        return PLN_ERROR;
    g->scratchRow = rcTmpRowBytes(g->scratch, 0);
    if (g->scratchRow == nullptr)
        return PLN_ERROR;
    PlanRow(stmt, node);
    ClearGroups(g);
    // Stream: the first input row reads the columns where they point now.
    SaveInput(node);
    g->rebound = true;
    rcTrcPrintf(stmt->tmpOwner.trace, 2, "%s...\n", rcGrpMethodName(node));
    if (g->plan->method == RC_GRP_STREAM) {
        g->phase = kStream;
        return 0;
    }
    return ReadInput(stmt, node);
}

int16_t rcExeNextHashGroup(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    rcGrpNode *g = node->groupRun;
    if (g->phase == kStream)
        return NextStream(stmt, node, flag);
    if (flag == 0) {
        g->emitAt = 0;
        g->pointed = false;
    }
    if (g->phase == kEmitStore) {
        if (g->emitAt >= g->order.size())
            return PLN_END;
        if (!g->pointed)
            PointAll(node, g->store, false);
        g->pointed = true;
        uint32_t group = g->order[g->emitAt++];
        if (rcTmpSetRow(g->store, group) < 0)
            return PLN_ERROR;
        LoadAll(g, group);
        return PLN_ROW;
    }
    if (g->phase != kEmitOutput)
        return PLN_END;
    int16_t rc = rcTmpMove(g->output, g->emitAt++ == 0 ? 3 : 1);
    if (rc == 100)
        return PLN_END;
    if (rc < 0)
        return PLN_ERROR;
    if (!g->pointed)
        PointAll(node, g->output, true);
    g->pointed = true;
    return PLN_ROW;
}

void rcExeCloseHashGroup(PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    if (g == nullptr)
        return;
    FreeTable(&g->store);
    FreeTable(&g->scratch);
    g->scratchRow = nullptr;
    FreeTable(&g->pass);
    FreeTable(&g->overflow);
    FreeTable(&g->output);
    g->states.clear();
    g->hashes.clear();
    g->buckets.clear();
    g->order.clear();
    g->phase = kIdle;
}

void rcExeFreeHashGroup(PlanNode *node)
{
    rcExeCloseHashGroup(node);
    delete node->groupRun;
    node->groupRun = nullptr;
}
