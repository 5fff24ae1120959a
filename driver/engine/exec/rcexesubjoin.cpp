// Correlated subqueries answered as joins, at run time (see
// plan/rcplnsubjoin.h for when and why).
//
// Order of calls on one node: rcSubJoinAnswer for any outer row of an
// execution (the first reads the subquery's rows into the table);
// rcSubJoinReset at every open and close of the query (the table goes, so
// each execution reads the rows as they are then); rcSubJoinFree when the
// plan goes.
//
// The table holds, for every row of the subquery's plan (which tests all of
// its conditions but the detached ones) whose keys are not NULL, the
// columns the detached conjuncts and the compared value read, and the hash
// of its keys; equal hashes share a bucket (the hash join's directory).
// Once read, those columns read from the table's current row. An answer
// hashes the outer row's keys, makes each row of the bucket with that hash
// current in turn, keeps the rows for which every detached conjunct is
// TRUE, and folds them into the predicate's truth value as the per-row road
// does with the rows it reads (rcexesub.cpp): EXISTS TRUE at the first;
// IN and ANY TRUE at the first row that compares TRUE, else UNKNOWN when
// one compared UNKNOWN, else FALSE; ALL FALSE at the first row that
// compares FALSE, else UNKNOWN or TRUE; a single-row comparison as its one
// row compares, UNKNOWN without one, an error at a second; NOT IN negates
// IN. The table spills to its file past the memory limit of the engine's
// hash tables and is then read from there.
//
// An EXISTS (or NOT EXISTS) whose detached conjuncts are all equalities of
// integers (o.customer = c.id) asks only whether some row has the outer
// row's keys: it keeps the distinct key values alone, in a set of integer
// tuples (KeySet), and answers by one look-up. The set stays under the same
// memory limit; past it the rows are read again into the table.
#include <algorithm>
#include <new>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rctrace.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexehash.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnsubjoin.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// Distinct tuples of `width` integers, open addressing over their hashes.
class KeySet {
public:
    void Reset(size_t width)
    {
        width_ = width;
        tuples_.clear();
        slots_.assign(64, 0);
    }
    void Clear()
    {
        std::vector<int64_t>().swap(tuples_);
        std::vector<uint32_t>().swap(slots_);
    }
    size_t Bytes() const
    {
        return tuples_.capacity() * sizeof(int64_t) + slots_.capacity() * sizeof(uint32_t);
    }
    bool Has(const int64_t *keys) const { return *Find(keys, Hash(keys)) != 0; }
    void Add(const int64_t *keys)
    {
        uint32_t *slot = Find(keys, Hash(keys));
        if (*slot != 0)
            return;
        tuples_.insert(tuples_.end(), keys, keys + width_);
        *slot = static_cast<uint32_t>(tuples_.size() / width_);
        if (2 * (tuples_.size() / width_) > slots_.size())
            Grow();
    }

private:
    uint64_t Hash(const int64_t *keys) const
    {
        uint64_t h = 0x243F6A8885A308D3ull;
        for (size_t k = 0; k < width_; ++k) {
            h = (h ^ static_cast<uint64_t>(keys[k])) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        return h ^ (h >> 32);
    }
    // The slot holding the tuple, or the empty slot where it would go.
    uint32_t *Find(const int64_t *keys, uint64_t hash) const
    {
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint32_t entry = slots_[at];
            if (entry == 0)
                return const_cast<uint32_t *>(&slots_[at]);
            const int64_t *held = tuples_.data() + size_t(entry - 1) * width_;
            size_t k = 0;
            while (k < width_ && held[k] == keys[k])
                ++k;
            if (k == width_)
                return const_cast<uint32_t *>(&slots_[at]);
        }
    }
    void Grow()
    {
        std::vector<uint32_t> old(2 * slots_.size(), 0);
        old.swap(slots_);
        const size_t count = tuples_.size() / width_;
        for (size_t e = 0; e < count; ++e) {
            const int64_t *keys = tuples_.data() + e * width_;
            *Find(keys, Hash(keys)) = static_cast<uint32_t>(e + 1);
        }
    }

    size_t width_ = 1;
    std::vector<int64_t> tuples_;
    std::vector<uint32_t> slots_;
};

} // namespace

struct rcSubJoinRun {
    rcExeHashRun hash; // the kept columns, their value buffers and the table
    bool listed = false;
    bool built = false;
    bool keyed = false; // the key set answers (KeySet), not the table
    bool keysFit = true; // the key set stayed under the limit in this plan
    int64_t rows = 0;
    KeySet keys;
    std::vector<int64_t> tuple; // one row's keys
};

namespace {

constexpr int16_t kTrue = 0;
constexpr int16_t kFalse = 100;
constexpr int16_t kUnknown = RC_EXP_SUBQUERY_UNKNOWN;

// Rows of one block read for the key set.
constexpr int32_t kBlockRows = 512;

// Room the table keeps above the limit (a value slot and a row of growth).
constexpr uint32_t kSlotMax = RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8;

bool IsRow(int16_t rc) { return rc == PLN_ROW || rc == PLN_ROW_WARNING; }
bool IsEnd(int16_t rc) { return rc == PLN_END || rc == PLN_RANGE_END || rc == PLN_GROUP_END; }

void List(rcPlnStmt *stmt, const rcSubJoin *join, rcSubJoinRun *run)
{
    rcExeHashRun &h = run->hash;
    uint32_t at = 0;
    for (rcPlnColumn *c : join->columns) {
        rcExeHashCol k;
        k.column = c;
        k.var = rcSqlIsCharacterOrBinary(c->ref.sqlType);
        k.bufferSize = k.var ? c->ref.length + 1 : 48;
        k.bufferAt = at;
        at += k.bufferSize;
        h.inner.push_back(k);
    }
    h.values.assign(at, 0);
    uint64_t limit = rcExeHashMemoryLimit(stmt);
    h.limit = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX - 4 * uint64_t(kSlotMax)));
    h.memOwner = stmt->tmpOwner;
    h.memOwner.limits.memoryLimit = h.limit + 4 * kSlotMax;
    run->listed = true;
}

void FreeTable(rcSubJoinRun *run)
{
    rcTmpFree(run->hash.table.rows);
    run->hash.table = rcExeHashTable{};
    run->keys.Clear();
    run->keyed = false;
    run->built = false;
    run->rows = 0;
}

rcSubJoinRun *RunOf(rcPlnStmt *stmt, rcSubJoin *join)
{
    if (join->run == nullptr) {
        join->run = new (std::nothrow) rcSubJoinRun;
        if (join->run == nullptr) {
            rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            return nullptr;
        }
    }
    if (!join->run->listed)
        List(stmt, join, join->run);
    return join->run;
}

// Whether only the keys of the subquery's rows are needed: EXISTS over
// equalities of integers only.
bool KeysOnly(const rcSubJoin *join)
{
    if (join->compares || join->keys.empty() || join->keys.size() != join->detached.size())
        return false;
    return std::all_of(join->keys.begin(), join->keys.end(),
                       [](const rcPlnHashKey &k) { return k.kind == PLN_HK_INT64; });
}

// One row's keys into run->tuple: 0, 1 when a key is NULL or not an
// integer (it equals no integer), or -1.
int16_t TupleOf(rcPlnStmt *stmt, const rcSubJoin *join, bool inner, rcSubJoinRun *run)
{
    run->tuple.resize(join->keys.size());
    for (size_t i = 0; i < join->keys.size(); ++i) {
        rcExpValue v;
        if (rcExpEvalValue(&stmt->env, inner ? join->keys[i].inner : join->keys[i].outer, &v) < 0)
            return PLN_ERROR;
        if (v.isNull || !rcExpToInt64(v, &run->tuple[i]))
            return 1;
    }
    return 0;
}

// The subquery's key columns read a block of rows at a time: its plan is
// one table read in its order (no index range, nothing tested above it) and
// every key a SMALLINT or INTEGER column of it, never NULL on the server.
struct KeyBlocks {
    bool usable = false;
    int misses = 0;
    uint32_t count = 0;
    int64_t checkAt = 1024; // rows read when the set's size is next checked
    DrmBlockColumn columns[kDrmBlockColumnsMax];
    int16_t types[kDrmBlockColumnsMax]; // each key column's SQL type
    std::vector<int32_t> space;
};

void PlanBlocks(const rcSubJoin *join, PlanNode *root, KeyBlocks *b)
{
    if (root->kind != PLN_TABLE || root->access == PLN_ACCESS_INDEX || root->table == nullptr ||
        root->table->handle == nullptr || join->keys.size() > kDrmBlockColumnsMax)
        return;
    for (const rcPlnHashKey &k : join->keys) {
        const rcPlnColumn *c = k.innerColumn;
        if (c == nullptr || c->ref.src.kind != RC_SRC_CURSOR ||
            c->ref.src.handle != root->table->handle ||
            (c->ref.sqlType != SQL_INTEGER && c->ref.sqlType != SQL_SMALLINT))
            return;
        b->types[b->count] = c->ref.sqlType;
        b->columns[b->count++] =
            DrmBlockColumn{c->ref.src.column, TamBlockWidth(c->ref.sqlType), nullptr};
    }
    b->space.resize(size_t{b->count} * kBlockRows);
    for (uint32_t c = 0; c < b->count; ++c)
        b->columns[c].values = b->space.data() + size_t{c} * kBlockRows;
    b->usable = true;
}

// The rows the cursor holds after its current one (the last of them is
// current then): their number, 0 when there are none.
int32_t NextBlock(rcPlnStmt *stmt, PlanNode *table, KeyBlocks *b)
{
    bool done = false;
    const int32_t rows = TamMoveBlockOrStop(stmt->session, table->table->handle, b->columns,
                                            b->count, kBlockRows, &b->misses, &done);
    if (done)
        b->usable = false;
    return rows;
}

// Reads the subquery's rows' keys into the key set: 0, 1 when the set grew
// past the limit (the rows are then read into the table), or -1.
int16_t BuildKeys(rcPlnStmt *stmt, PlanNode *node, rcSubJoinRun *run)
{
    rcSubJoin *join = node->subJoin;
    run->keys.Reset(join->keys.size());
    const uint64_t limit = rcExeHashMemoryLimit(stmt);
    PlanNode *root = node->subPlan->root;
    if (rcExeOpenPlan(stmt, root) != 0)
        return PLN_ERROR;
    KeyBlocks blocks;
    PlanBlocks(join, root, &blocks);
    rcPlnNextFn next = rcExeNextOf(root);
    int16_t rc = next(stmt, root, 0);
    for (; IsRow(rc); rc = next(stmt, root, 1)) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        int16_t keyed = TupleOf(stmt, join, true, run);
        if (keyed < 0)
            return PLN_ERROR;
        if (keyed == 0) // a NULL key equals no outer value
            run->keys.Add(run->tuple.data());
        // The rows the cursor holds after this one, a block at a time.
        int32_t rows = 0;
        while (blocks.usable && (rows = NextBlock(stmt, root, &blocks)) > 0) {
            for (int32_t r = 0; r < rows; ++r) {
                for (uint32_t c = 0; c < blocks.count; ++c) {
                    const DrmBlockColumn &column = blocks.columns[c];
                    run->tuple[c] =
                        rcExeHashIntegerKey(static_cast<const unsigned char *>(column.values) +
                                                size_t(r) * column.width,
                                            blocks.types[c]);
                }
                run->keys.Add(run->tuple.data());
            }
            run->rows += rows;
            if (rcExeCancelled(stmt))
                return PLN_ERROR;
        }
        if (++run->rows >= blocks.checkAt) {
            blocks.checkAt = run->rows + 1024;
            if (run->keys.Bytes() > limit) {
                run->keys.Clear();
                run->keysFit = false;
                return 1;
            }
        }
    }
    if (!IsEnd(rc))
        return PLN_ERROR;
    rcTrcPrintf(stmt->tmpOwner.trace, 2,
                "Subquery: %lld rows read once, their distinct keys kept\n",
                static_cast<long long>(run->rows));
    run->keyed = true;
    run->built = true;
    return 0;
}

// Reads the subquery's rows into the table. 0 or -1.
int16_t Build(rcPlnStmt *stmt, PlanNode *node, rcSubJoinRun *run)
{
    rcSubJoin *join = node->subJoin;
    rcExeHashRun &h = run->hash;
    FreeTable(run);
    rcPlnBindHome(stmt, node->subBlock);
    if (run->keysFit && KeysOnly(join)) {
        int16_t rc = BuildKeys(stmt, node, run);
        if (rc != 1)
            return rc;
        run->rows = 0;
    }
    if (rcExeHashNewTable(stmt, &h, h.inner, h.memOwner, &h.table.rows) != 0)
        return PLN_ERROR;
    PlanNode *root = node->subPlan->root;
    if (rcExeOpenPlan(stmt, root) != 0)
        return PLN_ERROR;
    rcPlnNextFn next = rcExeNextOf(root);
    int16_t rc = next(stmt, root, 0);
    for (; IsRow(rc); rc = next(stmt, root, 1)) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        uint32_t hash = 0;
        int16_t keyed = rcExeHashKeyList(stmt, join->keys, true, &hash);
        if (keyed < 0)
            return PLN_ERROR;
        if (keyed == 1)
            continue; // a NULL key equals no outer value
        if (rcExeHashFetch(stmt, &h, h.inner) != 0 ||
            rcExeHashPutRow(stmt, &h, h.inner, h.table.rows, hash, false) != 0)
            return PLN_ERROR;
        ++run->rows;
    }
    if (!IsEnd(rc))
        return PLN_ERROR;
    if (rcExeHashDirectory(stmt, &h.table) != 0)
        return PLN_ERROR;
    rcExeHashBind(h.inner, h.table.rows, false);
    rcTrcPrintf(stmt->tmpOwner.trace, 2, "Subquery: %lld rows read once into a hash table%s\n",
                static_cast<long long>(run->rows),
                h.table.rows->spillName == nullptr ? "" : ", spilled to its file");
    run->built = true;
    return 0;
}

int16_t Answer(rcPlnStmt *stmt, PlanNode *node)
{
    rcSubJoin *join = node->subJoin;
    rcSubJoinRun *run = RunOf(stmt, join);
    if (run == nullptr || (!run->built && Build(stmt, node, run) != 0))
        return PLN_ERROR;
    if (run->keyed) {
        int16_t keyed = TupleOf(stmt, join, false, run);
        if (keyed < 0)
            return PLN_ERROR;
        const bool found = keyed == 0 && run->keys.Has(run->tuple.data());
        return found != node->negated ? kTrue : kFalse;
    }
    const rcExeHashTable &t = run->hash.table;
    uint32_t hash = 0;
    int16_t keyed = rcExeHashKeyList(stmt, join->keys, false, &hash);
    if (keyed < 0)
        return PLN_ERROR;
    uint32_t at = 0, end = 0;
    if (keyed == 0 && !t.bucketStart.empty()) {
        at = t.bucketStart[hash & t.mask];
        end = t.bucketStart[(hash & t.mask) + 1];
    }
    bool sawTrue = false, sawFalse = false, sawUnknown = false;
    int rows = 0;
    for (; at < end; ++at) {
        uint32_t r = t.bucketRows[at];
        if (t.hashes[r] != hash)
            continue;
        if (rcTmpSetRow(t.rows, r) != 0)
            return PLN_ERROR;
        bool belongs = true;
        for (rcFltId m : join->match) {
            int passed = 0;
            if (rcFltRun(&stmt->env, m, &passed) < 0)
                return PLN_ERROR;
            if (!passed) {
                belongs = false;
                break;
            }
        }
        if (!belongs)
            continue;
        if (node->form == 3)
            return kTrue;
        if (++rows > 1 && node->form == 4)
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_ENG_INVALID_ROW_COUNT_SUBQUERY));
        rcTruth truth = RC_UNKNOWN;
        if (rcFltRunTruth(&stmt->env, node->compare, &truth) < 0)
            return PLN_ERROR;
        sawTrue = sawTrue || truth == RC_TRUE;
        sawFalse = sawFalse || truth == RC_FALSE;
        sawUnknown = sawUnknown || truth == RC_UNKNOWN;
        if ((node->form == 1 && sawTrue) || (node->form == 2 && sawFalse))
            break;
    }
    int16_t truth = kFalse;
    switch (node->form) {
    case 1: truth = sawTrue ? kTrue : sawUnknown ? kUnknown : kFalse; break;
    case 2: truth = sawFalse ? kFalse : sawUnknown ? kUnknown : kTrue; break;
    case 3: truth = kFalse; break;
    default: truth = sawTrue ? kTrue : sawFalse ? kFalse : kUnknown; break;
    }
    if (node->negated && truth != kUnknown)
        truth = truth == kTrue ? kFalse : kTrue;
    return truth;
}

} // namespace

int16_t rcSubJoinAnswer(rcPlnStmt *stmt, PlanNode *node)
{
    try {
        return Answer(stmt, node);
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
}

void rcSubJoinReset(PlanNode *node)
{
    if (node->subJoin != nullptr && node->subJoin->run != nullptr)
        FreeTable(node->subJoin->run);
}

void rcSubJoinFree(PlanNode *node)
{
    if (node->subJoin == nullptr)
        return;
    if (node->subJoin->run != nullptr) {
        FreeTable(node->subJoin->run);
        delete node->subJoin->run;
    }
    delete node->subJoin;
    node->subJoin = nullptr;
}
