// The probe side of a hash join read a block of rows at a time (see
// rcExeHashBlock in rcexehash.h).
//
// The join decides which outer columns read blocks when it starts reading
// its outer side (rcExeHashPlanBlocks) and binds each of them to a block
// source (RC_SRC_BLOCK) for the whole run of the outer side, so a column's
// source kind stays the same from row to row; the join binds them back to
// the cursor when the outer side ends (or the run is left). The outer
// side's first row, and the first row of every window the cursor loads,
// are read through the scan as before: the block columns then read the
// cursor's row (a block source without a current row). After such a row,
// the rows the cursor holds after it come in one call (TamMoveBlock, which
// makes the last of them the cursor's current row) and the block columns
// point at their values in the block, row after row; when the block is
// used up the next block is asked for, and when there is none the columns
// read the cursor's row again and the scan moves on. A cursor that twice
// gives no rows, a row read in between, gives none from then on. The rows
// come in the scan's order, each once, so the join and the node above see
// the same rows in the same order as row by row.
#include <cstring>

#include "driver/engine/exec/rcexehash.h"
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// Points every block column at its value in the current row of the block.
void SetRow(rcExeHashRun *run)
{
    rcExeHashBlock &b = run->block;
    for (uint32_t c = 0; c < b.count; ++c) {
        rcExeHashCol &k = run->outer[c];
        const auto *values = static_cast<const unsigned char *>(b.columns[c].values);
        k.column->ref.src.ctx =
            const_cast<unsigned char *>(values) + size_t(b.at) * b.columns[c].width;
    }
}

// The block columns read the cursor's current row.
void SetCursorRow(rcExeHashRun *run)
{
    rcExeHashBlock &b = run->block;
    for (uint32_t c = 0; c < b.count; ++c)
        run->outer[c].column->ref.src.ctx = nullptr;
    b.rows = b.at = 0;
}

} // namespace

void rcExeHashWantBlocks(PlanNode *input, bool wanted)
{
    PlanNode *join = input;
    if (join != nullptr && join->kind == PLN_RESTRICT && rcExeHashTestsFilter(join))
        join = join->first;
    if (join == nullptr || join->kind != PLN_JOIN || join->hashJoin == nullptr ||
        join->hashJoin->run == nullptr)
        return;
    join->hashJoin->run->block.wanted = wanted;
}

void rcExeHashPlanBlocks(PlanNode *node, rcExeHashRun *run)
{
    rcExeHashBlock &b = run->block;
    rcExeHashUnbindBlock(run);
    b.usable = false;
    b.misses = 0;
    b.rows = b.at = 0;
    b.count = 0;
    PlanNode *table = node->first;
    if (!b.wanted || run->partitions > 0 || node->firstNext != &rcExeNextTable ||
        table == nullptr || table->kind != PLN_TABLE || table->access == PLN_ACCESS_INDEX ||
        table->table == nullptr || table->table->handle == nullptr || run->outer.empty() ||
        run->outer.size() > kDrmBlockColumnsMax)
        return;
    TamTableHandle *handle = table->table->handle;
    for (const rcExeHashCol &k : run->outer) {
        const rcEvlColumnRef &ref = k.column->ref;
        const uint32_t width = TamBlockWidth(ref.sqlType);
        if (ref.src.kind != RC_SRC_CURSOR || ref.src.handle != handle || width == 0)
            return;
        b.columns[b.count++] = DrmBlockColumn{ref.src.column, width, nullptr};
    }
    b.space.resize(size_t{b.count} * kExeHashBlockRows);
    for (uint32_t c = 0; c < b.count; ++c)
        b.columns[c].values = b.space.data() + size_t{c} * kExeHashBlockRows;
    b.usable = true;
    // From here to the end of the outer side the columns read blocks (the
    // cursor's row until the first block comes).
    for (uint32_t c = 0; c < b.count; ++c) {
        rcExeHashCol &k = run->outer[c];
        k.blockSaved = k.column->ref.src;
        k.column->ref.src =
            rcSrcBlock(k.blockSaved, nullptr, static_cast<uint16_t>(b.columns[c].width));
    }
    b.bound = true;
}

void rcExeHashUnbindBlock(rcExeHashRun *run)
{
    rcExeHashBlock &b = run->block;
    if (!b.bound)
        return;
    for (uint32_t c = 0; c < b.count; ++c)
        run->outer[c].column->ref.src = run->outer[c].blockSaved;
    b.bound = false;
    b.rows = b.at = 0;
}

bool rcExeHashNextBlockRow(rcPlnStmt *stmt, PlanNode *node, rcExeHashRun *run)
{
    rcExeHashBlock &b = run->block;
    if (!b.usable)
        return false;
    if (b.rows > 0 && ++b.at < b.rows) {
        SetRow(run);
        return true;
    }
    // The block is used up (or none was read since the scan's last row):
    // the rows the cursor holds after its current one. The first row of
    // the outer side is the scan's.
    SetCursorRow(run);
    PlanNode *table = node->first;
    if (run->outerFlag == 0 || table->nullRow != 0)
        return false;
    bool done = false;
    const int32_t rows = TamMoveBlockOrStop(stmt->session, table->table->handle, b.columns, b.count,
                                            kExeHashBlockRows, &b.misses, &done);
    if (done)
        b.usable = false;
    if (rows == 0)
        return false;
    b.rows = rows;
    b.at = 0;
    SetRow(run);
    return true;
}
