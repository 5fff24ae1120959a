// The tables of the PLN_HASHGROUP node, its hash table of groups, and the
// passes over the rows that found no room (see rcexegroup_int.h).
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
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/exec/rcexegroup_int.h"
#include "driver/engine/expr/rcevl.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/temp/rcswp.h"
#include "driver/engine/temp/rctmpkey.h"
#include "driver/engine/tam/tam.h"

using namespace rcgrp;

namespace rcgrp {

// ---- Tables --------------------------------------------------------------------

void FreeTable(TempTable **t)
{
    if (*t != nullptr)
        rcTmpFree(*t);
    *t = nullptr;
}

// A table of the node's row layout; keys as sort keys when asked.
int16_t MakeTable(rcPlnStmt *stmt, PlanNode *node, uint64_t memoryLimit, bool keys, TempTable **out)
{
    rcTmpOwner owner = stmt->tmpOwner;
    owner.limits.memoryLimit = static_cast<uint32_t>(std::min<uint64_t>(memoryLimit, UINT32_MAX));
    TempTable *t = nullptr;
    if (rcTmpCreate(owner, &t) < 0)
        return PLN_ERROR;
    *out = t;
    for (uint16_t k = 0; k < node->columnCount; ++k) {
        const rcPlnTempColumn &c = node->columns[k];
        if (rcTmpAddColumn(t, c.sqlType, c.precScale, c.length) < 0)
            return PLN_ERROR;
        if (keys && k < node->keyCount &&
            (rcTmpSetSortKey(t, k, k, c.descending) < 0 ||
             (c.part > 0 && rcTmpSetKeyContinues(t, k) < 0)))
            return PLN_ERROR;
    }
    if (keys && node->keyCount > 0 && rcTmpBuildKeys(t) != 0)
        return PLN_ERROR;
    return 0;
}

} // namespace rcgrp

namespace {

// The memory a spilling table of the node may keep.
uint64_t SpillTableLimit(const rcPlnStmt *stmt, const rcGrpNode *g)
{
    return std::min<uint64_t>(stmt->tmpOwner.limits.memoryLimit, g->limit);
}

} // namespace

namespace {

// The value of a column bound to a temporary table's row, where the table
// stores it as the column's own fixed-size type (INTEGER in 4 bytes, DOUBLE
// in 8): *held null otherwise. 0, or -1 after posting.
int16_t HeldInTable(const rcSrc &src, uint8_t size, const unsigned char **held, uint32_t *length,
                    bool *isNull)
{
    *held = nullptr;
    if (!rcSrcOnTableColumn(src) || src.column >= src.table->columnCount)
        return 0;
    const TempTableColumn &tc = src.table->columns[src.column];
    if (tc.valueSize != size || (tc.storageType != SQL_INTEGER && tc.storageType != SQL_DOUBLE &&
                                 tc.storageType != SQL_DATE))
        return 0;
    const void *v = nullptr;
    if (rcTmpColumnValue(src.table, static_cast<uint16_t>(src.column), &v, length, isNull) != 0)
        return -1;
    *held = static_cast<const unsigned char *>(v);
    return 0;
}

enum HeldTextResult { kHeldNot, kHeldPut, kHeldReadFailed, kHeldPutFailed };

// The text of a column bound to a temporary table's row, stored as text,
// put into column `column` of `scratch` from the row's bytes, without the
// read's conversion into a terminated copy: kHeldPut. kHeldNot, with
// nothing done, when the column is not text or the value would not fit a
// buffer of `bufferSize` bytes with its terminator (the read cuts it then);
// kHeldReadFailed after a failed read of the table (posted on its owner),
// kHeldPutFailed after a failed put (posted).
HeldTextResult HeldText(const rcSrc &src, uint32_t bufferSize, TempTable *scratch, uint16_t column)
{
    if (src.column >= src.table->columnCount ||
        !rcSqlIsCharacter(src.table->columns[src.column].storageType))
        return kHeldNot;
    const void *v = nullptr;
    uint32_t length = 0;
    bool isNull = false;
    if (rcTmpColumnValue(src.table, static_cast<uint16_t>(src.column), &v, &length, &isNull) != 0)
        return kHeldReadFailed;
    if (!isNull && length >= bufferSize)
        return kHeldNot;
    // The text ends at a NUL within its length, as the read's copy does.
    if (!isNull)
        length = rcSrcTextEnd(v, length);
    if (rcTmpPutColumnLen(scratch, isNull ? nullptr : v, int32_t(length), column, isNull) < 0)
        return kHeldPutFailed;
    return kHeldPut;
}

} // namespace

namespace rcgrp {

// Puts the current input row into the scratch row, rewriting it in place.
int16_t PutScratch(rcPlnStmt *stmt, PlanNode *node, bool keys)
{
    rcGrpNode *g = node->groupRun;
    for (ScratchPut &put : g->puts) {
        if (put.key && !keys)
            continue;
        if (put.fixedSize != 0 && !g->scratch->failed) {
            // What the general steps below write for such a value, written
            // at once: the indicator of a value, then its bytes.
            const rcEvlColumnRef *ref = put.plain;
            bool isNull = false;
            uint32_t got = 0;
            const unsigned char *held = nullptr;
            if (ref->nullRow == nullptr || *ref->nullRow == 0) {
                if (ref->src.kind == RC_SRC_CURSOR || ref->src.kind == RC_SRC_BLOCK)
                    held = rcSrcPeek(ref->src, &got, &isNull);
                else if (HeldInTable(ref->src, put.fixedSize, &held, &got, &isNull) != 0)
                    return PLN_ERROR;
            }
            if (held != nullptr && !isNull && got == put.fixedSize) {
                unsigned char *slot = g->scratchRow + put.offset;
                std::memset(slot, 0, RC_TMP_INDICATOR);
                rcgrp::PutFixed(slot + RC_TMP_INDICATOR, held, put.fixedSize);
                continue;
            }
        }
        if (put.plain == nullptr) {
            if (rcExeTempPutValue(stmt, node->columns, g->scratch, put.column) != 0)
                return PLN_ERROR;
            continue;
        }
        // The column's value as read, of the slot's own type: straight from
        // the table's column cache when it holds it ready (a plain column
        // of a fixed type needs nothing of the read's own work then).
        rcPlnTempColumn &c = node->columns[put.column];
        bool isNull = false;
        uint32_t got = 0;
        const rcEvlColumnRef *ref = put.plain;
        if (!put.text && (ref->src.kind == RC_SRC_CURSOR || ref->src.kind == RC_SRC_BLOCK) &&
            (ref->nullRow == nullptr || *ref->nullRow == 0)) {
            const unsigned char *held = rcSrcPeek(ref->src, &got, &isNull);
            if (held != nullptr && got <= c.bufferSize) {
                if ((isNull || !rcTmpPutFixedInPlace(g->scratch, put.column, held)) &&
                    rcTmpPutColumnLen(g->scratch, held, 0, put.column, isNull) < 0)
                    return PLN_ERROR;
                continue;
            }
        }
        // A text key bound to a temporary table's row (a hash join's build
        // row): its stored bytes go straight into the scratch row when they
        // fit the buffer, as the read below would copy them.
        if (put.text && rcSrcOnTableColumn(ref->src) &&
            (ref->nullRow == nullptr || *ref->nullRow == 0)) {
            switch (HeldText(ref->src, c.bufferSize, g->scratch, put.column)) {
            case kHeldPut: continue;
            case kHeldPutFailed: return PLN_ERROR;
            case kHeldReadFailed:
                // As a failed read of the column reports.
                rcErrPost(stmt->errors, rcErrMapDrm(-1), nullptr, -1, nullptr);
                if (put.key)
                    rcErrPost(stmt->errors, RC_ENG_EXPRESSION_EVALUATION_ERROR, nullptr, 0,
                              nullptr);
                return PLN_ERROR;
            default: break;
            }
        }
        if (rcEvlFetchColumn(stmt->errors, put.plain, c.buffer, c.bufferSize, &isNull, &got) < 0) {
            if (put.key)
                rcErrPost(stmt->errors, RC_ENG_EXPRESSION_EVALUATION_ERROR, nullptr, 0, nullptr);
            return PLN_ERROR;
        }
        if (rcTmpPutColumnLen(g->scratch, c.buffer, put.text ? int32_t(got) : 0, put.column,
                              isNull) < 0)
            return PLN_ERROR;
    }
    return 0;
}

} // namespace rcgrp

namespace {

// ---- The hash table of groups ------------------------------------------------

// A group's row in the store's buffer (the store never spills: a group
// that would not fit goes to the overflow).
const unsigned char *GroupRow(const rcGrpNode *g, uint32_t group)
{
    return g->store->rows + uint64_t(group) * uint32_t(g->store->rowLength);
}

uint32_t Find(PlanNode *node, uint32_t hash, const unsigned char *row)
{
    rcGrpNode *g = node->groupRun;
    uint32_t mask = static_cast<uint32_t>(g->buckets.size() - 1);
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        uint64_t at = g->buckets[i];
        if (at == 0)
            return kNoState;
        if (uint32_t(at >> 32) != hash)
            continue;
        uint32_t group = uint32_t(at) - 1;
        // Keys of equal bytes are equal (texts mostly come as the group's
        // last row had them); others are compared as the sort compares.
        const unsigned char *kept = GroupRow(g, group);
        if (std::memcmp(kept, row, g->keyBytes) == 0 ||
            (!g->keysByBytes && rcTmpCompareRowBytes(g->store, kept, row) == 0))
            return group;
    }
}

void Insert(rcGrpNode *g, uint32_t group)
{
    uint32_t mask = static_cast<uint32_t>(g->buckets.size() - 1);
    uint32_t i = g->hashes[group] & mask;
    while (g->buckets[i] != 0)
        i = (i + 1) & mask;
    g->buckets[i] = uint64_t(g->hashes[group]) << 32 | (group + 1);
}

// Room for one more group within the memory limit (the first group of a
// pass always: every pass takes at least one).
bool HasRoom(const rcGrpNode *g)
{
    uint64_t groups = g->hashes.size();
    if (groups == 0)
        return true;
    uint64_t buckets =
        (groups + 1) * 2 > g->buckets.size() ? g->buckets.size() * 2 : g->buckets.size();
    uint64_t need = (groups + 1) * (uint64_t(uint32_t(g->store->rowLength)) + g->stateSize + 4) +
                    buckets * sizeof g->buckets[0];
    return need <= g->limit && rcTmpRowFits(g->store);
}

int16_t NewGroup(rcGrpNode *g, const unsigned char *row, uint32_t hash, uint32_t *out)
{
    if (rcTmpAppendRow(g->store, row) != 0)
        return PLN_ERROR;
    uint32_t group = static_cast<uint32_t>(g->hashes.size());
    g->hashes.push_back(hash);
    g->states.resize(g->states.size() + g->stateSize);
    InitState(g, group);
    if ((group + 1) * 2 > g->buckets.size()) {
        g->buckets.assign(g->buckets.size() * 2, 0);
        for (uint32_t k = 0; k < group; ++k)
            Insert(g, k);
    }
    Insert(g, group);
    *out = group;
    return 0;
}

// The set functions of the row folded into the group's states.
int16_t FoldInto(rcPlnStmt *stmt, PlanNode *node, uint32_t group, const unsigned char *row,
                 TempTable *from)
{
    rcGrpNode *g = node->groupRun;
    if (g->plan->accumulate.empty())
        return 0;
    if (from != g->scratch || !g->evaluates)
        return Fold(stmt, g, group, row);
    // The arguments evaluated are read from the scratch row; the input goes
    // on reading its own columns (join keys, filters), which it may point
    // elsewhere as it goes (a hash join below reads its inner side from its
    // own table once built): they get back what the input set for this row.
    SaveInput(node);
    PointColumns(node, from);
    int16_t rc = Fold(stmt, g, group, row);
    RestoreInput(node);
    return rc;
}

} // namespace

namespace rcgrp {

void ClearGroups(rcGrpNode *g)
{
    if (g->store != nullptr)
        rcTmpClearRows(g->store);
    g->states.clear();
    g->hashes.clear();
    g->buckets.assign(kFirstBuckets, 0);
    g->order.clear();
}

// One input row (its bytes in the node's layout, its columns readable through
// from): into its group, a new group, or the overflow.
int16_t Consume(rcPlnStmt *stmt, PlanNode *node, const unsigned char *row, TempTable *from,
                uint32_t *into)
{
    rcGrpNode *g = node->groupRun;
    if (into != nullptr)
        *into = kNoState;
    uint32_t hash =
        g->keysByBytes ? HashKeyBytes(row, g->keyBytes) : HashKeys(g->store, node->keyCount, row);
    uint32_t group = Find(node, hash, row);
    if (group != kNoState) {
        if (into != nullptr)
            *into = group;
        return ConsumeInto(stmt, node, group, row, from);
    }
    if (HasRoom(g)) {
        if (NewGroup(g, row, hash, &group) != 0)
            return PLN_ERROR;
    } else {
        if (g->overflow == nullptr &&
            MakeTable(stmt, node, SpillTableLimit(stmt, g), false, &g->overflow) != 0)
            return PLN_ERROR;
        g->spilled = true;
        ++g->spilledRows;
        return rcTmpAppendRow(g->overflow, row) != 0 ? PLN_ERROR : 0;
    }
    if (into != nullptr)
        *into = group;
    return FoldInto(stmt, node, group, row, from);
}

int16_t ConsumeInto(rcPlnStmt *stmt, PlanNode *node, uint32_t group, const unsigned char *row,
                    TempTable *from)
{
    rcGrpNode *g = node->groupRun;
    if (!g->plan->distinct)
        std::memcpy(rcTmpRowBytes(g->store, group), row, uint32_t(g->store->rowLength));
    return FoldInto(stmt, node, group, row, from);
}

} // namespace rcgrp

namespace {

// Writes the groups of the store, their set-function values included, to
// the output table.
int16_t WriteGroups(rcPlnStmt *stmt, PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    if (g->output == nullptr &&
        MakeTable(stmt, node, SpillTableLimit(stmt, g), true, &g->output) != 0)
        return PLN_ERROR;
    for (uint16_t k = 0; k < node->columnCount; ++k)
        if (g->plan->accumulated[k])
            node->columns[k].setFunction->value = rcSrc{};
    const TempTable *s = g->store;
    for (uint32_t group = 0; group < g->hashes.size(); ++group) {
        LoadAll(g, group);
        unsigned char *row = rcTmpRowBytes(g->store, group);
        if (!g->plan->accumulate.empty()) {
            // The values of the set functions, stored as the table stores
            // them, into the group's row (the input is read by now).
            for (uint16_t k = 0; k < node->columnCount; ++k)
                if (g->plan->accumulated[k] &&
                    rcExeTempPutValue(stmt, node->columns, g->scratch, k) != 0)
                    return PLN_ERROR;
            const unsigned char *values = g->scratchRow;
            for (uint16_t k = 0; k < node->columnCount; ++k) {
                if (!g->plan->accumulated[k])
                    continue;
                uint32_t from = s->columns[k].rowOffset;
                uint32_t to =
                    k + 1 < s->columnCount ? s->columns[k + 1].rowOffset : uint32_t(s->rowLength);
                std::memcpy(row + from, values + from, to - from);
            }
        }
        if (rcTmpAppendRow(g->output, row) != 0)
            return PLN_ERROR;
    }
    return 0;
}

// The store's groups in key order.
void SortGroups(rcGrpNode *g)
{
    size_t n = g->hashes.size();
    std::vector<uint64_t> prefix(n);
    g->order.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
        g->order[k] = k;
        prefix[k] = g->store->keyCount > 0 ? rcTmpKeyPrefix(g->store, GroupRow(g, k)) : 0;
    }
    std::sort(g->order.begin(), g->order.end(), [&](uint32_t a, uint32_t b) {
        if (prefix[a] != prefix[b])
            return prefix[a] < prefix[b];
        int c = rcTmpCompareRowBytes(g->store, GroupRow(g, a), GroupRow(g, b));
        return c != 0 ? c < 0 : a < b;
    });
}

} // namespace

namespace rcgrp {

// Ends a pass: either the store is the whole result, or its groups go to the
// output and the overflow is read as the next pass.
int16_t EndPasses(rcPlnStmt *stmt, PlanNode *node)
{
    rcGrpNode *g = node->groupRun;
    bool viaOutput = (stmt->engineOptions & RC_TMP_OPT_NOOPTSORT) != 0;
    for (;;) {
        if (!g->spilled && g->output == nullptr && !viaOutput) {
            SortGroups(g);
            g->phase = kEmitStore;
            return 0;
        }
        if (WriteGroups(stmt, node) != 0)
            return PLN_ERROR;
        FreeTable(&g->pass);
        if (g->overflow == nullptr)
            break;
        g->pass = g->overflow;
        g->overflow = nullptr;
        g->spilled = false;
        ++g->passes;
        ClearGroups(g);
        if (!g->plan->accumulate.empty())
            PointColumns(node, g->pass);
        int16_t rc = rcTmpMove(g->pass, 3);
        while (rc == 0) {
            if (rcExeCancelled(stmt))
                return PLN_ERROR;
            const unsigned char *row = rcTmpCurrentRowBytes(g->pass);
            if (row == nullptr || Consume(stmt, node, row, g->pass) != 0)
                return PLN_ERROR;
            rc = rcTmpMove(g->pass, 1);
        }
        if (rc < 0)
            return PLN_ERROR;
    }
    if (rcTmpRowCount(g->output) > 0 && rcSwpSortExec(g->output) < 0)
        return PLN_ERROR;
    g->phase = kEmitOutput;
    return 0;
}

} // namespace rcgrp
