// Hash joins: building the table of the inner side and probing it for every
// outer row (see rcexehash.h).
//
// Probing follows the nested loop's protocol: for every outer row the
// candidates of its bucket (every row for a join without keys) are made
// current one after the other; an outer join runs its ON condition on each
// and gives the outer row once with NULL inner columns when none passed.
// Hash collisions and the join conditions are left to the conditions above
// an inner join, which test every row the nested loop would.
#include "driver/engine/exec/rcexehash.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/plan/rcplnjoinutil.h"

namespace {

enum : uint8_t { kNeedOuter = 1, kScan = 2 };

// Room the build table keeps above the limit, so that it never spills
// before the switch to partitions (a value slot and a row of growth).
constexpr uint32_t kSlotMax = RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8;

// How often the probe's candidates ask for a cancel (a power of two): a
// few microseconds of candidates.
constexpr uint32_t kCancelEvery = 1024;

bool IsVar(int16_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY ||
           t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// The columns the query reads of the tables under node.
void ColumnsUnder(rcPlnStmt *stmt, PlanNode *node, std::vector<rcExeHashCol> *out)
{
    std::vector<const rcTblEntry *> tables;
    rcJnTablesUnder(node, &tables);
    for (rcPlnColumn *c : stmt->columns)
        if (rcJnHas(tables, c->tableNode->table)) {
            rcExeHashCol k;
            k.column = c;
            k.var = IsVar(c->ref.sqlType);
            k.bufferSize = k.var ? c->ref.length + 1 : 48;
            out->push_back(k);
        }
}

void List(rcPlnStmt *stmt, PlanNode *node, rcExeHashRun *run)
{
    rcPlnHashJoin *h = node->hashJoin;
    ColumnsUnder(stmt, h->build, &run->inner);
    ColumnsUnder(stmt, node->first, &run->outer);
    uint32_t at = 0;
    run->fallback = false;
    for (rcExeHashCol &k : run->inner) {
        run->fallback = run->fallback || !rcPlnHashStorable(k.column);
        k.bufferAt = at;
        at += k.bufferSize;
    }
    run->outerStorable = !h->keys.empty();
    for (rcExeHashCol &k : run->outer) {
        run->outerStorable = run->outerStorable && rcPlnHashStorable(k.column);
        k.bufferAt = at;
        at += k.bufferSize;
    }
    run->values.assign(at, 0);
    // The filter the join tests itself: every key's column held in the
    // build table as an integer.
    run->exact = h->keyFilter != nullptr && !run->fallback;
    run->innerKeysFetched = !h->keys.empty();
    run->innerKeyAt.clear();
    for (const rcPlnHashKey &key : h->keys) {
        uint16_t found = UINT16_MAX;
        for (size_t i = 0; i < run->inner.size(); ++i)
            if (run->inner[i].column == key.innerColumn &&
                rcTmpStorageType(key.innerColumn->ref.sqlType) == SQL_INTEGER)
                found = static_cast<uint16_t>(i);
        run->exact = run->exact && found != UINT16_MAX;
        int16_t type = key.innerColumn != nullptr ? key.innerColumn->ref.sqlType : 0;
        run->innerKeysFetched = run->innerKeysFetched && found != UINT16_MAX &&
                                key.kind == PLN_HK_INT64 &&
                                (type == SQL_INTEGER || type == SQL_SMALLINT);
        run->innerKeyAt.push_back(found);
    }
    run->outerKeys.assign(h->keys.size(), 0);
    run->innerKeys.assign(h->keys.size(), 0);
    // The build rows stay in memory up to the limit of the engine's hash
    // tables (as the groups of a GROUP BY do); the build table may not spill
    // before it is split; each partition holds at least a few rows in its
    // buffer.
    run->limit = static_cast<uint32_t>(
        std::min<uint64_t>(rcExeHashMemoryLimit(stmt), UINT32_MAX - 4 * uint64_t(kSlotMax)));
    run->memOwner = stmt->tmpOwner;
    run->memOwner.limits.memoryLimit = run->limit + 4 * kSlotMax;
    run->partOwner = stmt->tmpOwner;
    run->listed = true;
    if (run->fallback)
        rcTrcPrintf(stmt->tmpOwner.trace, 2,
                    "Hash join: an inner column does not fit a table; nested loop\n");
}

void FreeTables(rcExeHashRun *run)
{
    rcTmpFree(run->table.rows);
    run->table.rows = nullptr;
    for (TempTable *t : run->buildParts)
        rcTmpFree(t);
    for (TempTable *t : run->probeParts)
        rcTmpFree(t);
    run->buildParts.clear();
    run->probeParts.clear();
    run->partitions = 0;
    run->buildRows = 0;
    run->built = false;
    run->outerBound = false;
}

// Binds the columns of the inner side back to their own rows, so that the
// build reads the rows below (a hash join below binds its own again).
void ResetInner(rcExeHashRun *run)
{
    for (rcExeHashCol &k : run->inner) {
        k.column->ref.src = k.column->home;
        k.column->ref.nullRow = &k.column->tableNode->nullRow;
    }
}

// The outer row's keys as integers, for the exact test of the candidates:
// an INTEGER or SMALLINT column read as the build rows' keys are, another
// through its expression.
int16_t OuterKeys(rcPlnStmt *stmt, const rcPlnHashJoin *h, rcExeHashRun *run)
{
    run->outerKeyNull = false;
    for (size_t i = 0; i < h->keys.size(); ++i) {
        const rcPlnColumn *c = h->keys[i].outerColumn;
        int16_t type = c != nullptr ? c->ref.sqlType : 0;
        if ((type == SQL_INTEGER || type == SQL_SMALLINT) && c->ref.src.kind == RC_SRC_BLOCK &&
            c->ref.src.ctx != nullptr) {
            run->outerKeys[i] = rcExeHashIntegerKey(c->ref.src.ctx, type); // never NULL there
            continue;
        }
        if (type == SQL_INTEGER || type == SQL_SMALLINT) {
            unsigned char value[8] = {};
            bool isNull = false;
            uint32_t got = 0;
            if (rcEvlFetchColumn(stmt->errors, &c->ref, value, sizeof value, &isNull, &got) < 0)
                return PLN_ERROR;
            if (isNull) {
                run->outerKeyNull = true;
                return 0;
            }
            run->outerKeys[i] = rcExeHashIntegerKey(value, type);
            continue;
        }
        rcExpValue v;
        if (rcExpEvalValue(&stmt->env, h->keys[i].outer, &v) < 0)
            return PLN_ERROR;
        int64_t x = 0;
        if (v.isNull || !rcExpToInt64(v, &x)) {
            run->outerKeyNull = true; // matches no row, as the filter finds
            return 0;
        }
        run->outerKeys[i] = x;
    }
    return 0;
}

// 1 when the current build row's keys equal the outer row's, 0 when not, -1
// after posting.
int16_t SameKeys(const rcExeHashRun *run)
{
    if (run->outerKeyNull)
        return 0;
    for (size_t i = 0; i < run->innerKeyAt.size(); ++i) {
        const void *v = nullptr;
        uint32_t length = 0;
        bool isNull = false;
        if (rcTmpColumnValue(run->table.rows, run->innerKeyAt[i], &v, &length, &isNull) != 0)
            return -1;
        int32_t x = 0;
        if (isNull)
            return 0;
        std::memcpy(&x, v, sizeof x);
        if (x != run->outerKeys[i])
            return 0;
    }
    return 1;
}

// The hash of the build row's keys from their fetched values (INTEGER or
// SMALLINT columns): 0, or 1 when a key is NULL.
int16_t FetchedKeys(rcExeHashRun *run, uint32_t *hash)
{
    for (size_t i = 0; i < run->innerKeyAt.size(); ++i) {
        const rcExeHashCol &k = run->inner[run->innerKeyAt[i]];
        if (k.isNull)
            return 1;
        const char *v = run->values.data() + k.bufferAt;
        run->innerKeys[i] = rcExeHashIntegerKey(v, k.column->ref.sqlType);
    }
    *hash = rcExeHashIntegerKeys(run->innerKeys.data(), run->innerKeys.size());
    return 0;
}

int16_t Build(rcPlnStmt *stmt, PlanNode *node, rcExeHashRun *run)
{
    rcPlnHashJoin *h = node->hashJoin;
    FreeTables(run);
    ResetInner(run);
    if (rcExeHashNewTable(stmt, run, run->inner, run->memOwner, &run->table.rows) != 0)
        return PLN_ERROR;
    run->buildNext = rcExeNextOf(h->build);
    int16_t rc = run->buildNext(stmt, h->build, 0);
    while (rc == PLN_ROW || rc == PLN_ROW_WARNING) {
        if (rcExeCancelled(stmt))
            return PLN_ERROR;
        uint32_t hash = 0;
        int16_t keyed = 0;
        if (run->innerKeysFetched) {
            // The keys' values as fetched for the row, hashed as the
            // evaluation of the key columns would hash them.
            if (rcExeHashFetch(stmt, run, run->inner) != 0)
                return PLN_ERROR;
            keyed = FetchedKeys(run, &hash);
        } else {
            keyed = rcExeHashKeys(stmt, h, true, &hash);
            if (keyed == 0 && rcExeHashFetch(stmt, run, run->inner) != 0)
                return PLN_ERROR;
        }
        if (keyed < 0)
            return PLN_ERROR;
        if (keyed == 0) { // a row with a NULL key matches nothing
            TempTable *t = run->table.rows;
            if (run->partitions == 0 && !h->keys.empty() && run->outerStorable &&
                t->streamLength + static_cast<uint64_t>(t->rowLength) > run->limit &&
                rcExeHashStartPartitions(stmt, h) != 0)
                return PLN_ERROR;
            if (run->partitions > 0)
                t = run->buildParts[rcExeHashPartOf(run, hash)];
            if (rcExeHashPutRow(stmt, run, run->inner, t, hash, false) != 0)
                return PLN_ERROR;
            ++run->buildRows;
        }
        rc = run->buildNext(stmt, h->build, 1);
    }
    if (rc != PLN_END && rc != PLN_RANGE_END)
        return PLN_ERROR;
    rcPlnMarkNullRows(h->build, 0); // outer joins below leave their last marks
    if (run->partitions == 0) {
        if (!h->keys.empty() && rcExeHashDirectory(stmt, &run->table) != 0)
            return PLN_ERROR;
        rcExeHashBind(run->inner, run->table.rows, true);
        rcTrcPrintf(stmt->tmpOwner.trace, 2, "Hash join: %lld inner rows %s\n",
                    static_cast<long long>(run->buildRows),
                    run->table.rows->spillName == nullptr ? "in memory"
                                                          : "in its table, spilled to its file");
    } else {
        rcTrcPrintf(stmt->tmpOwner.trace, 2,
                    "Hash join: %lld inner rows in %u partitions (memory limit %u bytes)\n",
                    static_cast<long long>(run->buildRows), run->partitions, run->limit);
    }
    run->built = true;
    return 0;
}

// The next outer row and its candidates: 0, or the outer side's end or error.
int16_t NextOuter(rcPlnStmt *stmt, PlanNode *node, rcExeHashRun *run)
{
    // The outer rows of a block or a partition come from no table's own
    // row routine: this join asks for them.
    if (rcExeCancelled(stmt))
        return PLN_ERROR;
    rcPlnHashJoin *h = node->hashJoin;
    bool isNull = false;
    if (run->partitions > 0) {
        int16_t rc = rcExeHashNextProbe(stmt, node);
        if (rc != PLN_ROW)
            return rc;
        const unsigned char *row = rcTmpReadRow(run->probeParts[run->partAt],
                                                rcTmpRowNumber(run->probeParts[run->partAt]));
        if (row == nullptr)
            return PLN_ERROR;
        run->hash = rcExeHashStoredHash(run->probeParts[run->partAt], row, &isNull);
        if (run->exact && OuterKeys(stmt, h, run) != 0)
            return PLN_ERROR;
    } else {
        // The next row of the block the scan's cursor gave, else the scan's.
        if (!run->block.usable || !rcExeHashNextBlockRow(stmt, node, run)) {
            int16_t rc = node->firstNext(stmt, node->first, run->outerFlag);
            if (rc != PLN_ROW && rc != PLN_ROW_WARNING) {
                // The outer side ended: its columns read the cursor again.
                rcExeHashUnbindBlock(run);
                return rc;
            }
        }
        run->outerFlag = 1;
        if (run->exact) {
            // The keys as integers, for the test of the candidates and for
            // the hash (as rcExeHashKeys gives it).
            if (OuterKeys(stmt, h, run) != 0)
                return PLN_ERROR;
            isNull = run->outerKeyNull;
            if (!isNull)
                run->hash = rcExeHashIntegerKeys(run->outerKeys.data(), run->outerKeys.size());
        } else if (!h->keys.empty()) {
            int16_t keyed = rcExeHashKeys(stmt, h, false, &run->hash);
            if (keyed < 0)
                return PLN_ERROR;
            isNull = keyed == 1;
        }
    }
    const rcExeHashTable &t = run->table;
    if (h->keys.empty()) {
        run->candAt = 0;
        run->candEnd = static_cast<uint32_t>(rcTmpRowCount(t.rows));
    } else if (isNull || t.bucketStart.empty()) {
        run->candAt = run->candEnd = 0;
    } else {
        uint32_t b = run->hash & t.mask;
        run->candAt = t.bucketStart[b];
        run->candEnd = t.bucketStart[b + 1];
    }
    return PLN_ROW;
}

} // namespace

int16_t rcExeHashNewTable(rcPlnStmt *, rcExeHashRun *, const std::vector<rcExeHashCol> &cols,
                          const rcTmpOwner &owner, TempTable **out)
{
    *out = nullptr;
    TempTable *t = nullptr;
    if (rcTmpCreate(owner, &t) != 0)
        return PLN_ERROR;
    for (const rcExeHashCol &k : cols) {
        const rcEvlColumnRef &r = k.column->ref;
        if (rcTmpAddColumn(t, r.sqlType, (static_cast<uint32_t>(r.precision) << 16) | r.scale,
                           static_cast<int32_t>(r.length)) != 0) {
            rcTmpFree(t);
            return PLN_ERROR;
        }
    }
    if (rcTmpAddColumn(t, SQL_INTEGER, 0, 4) != 0) { // the row's hash
        rcTmpFree(t);
        return PLN_ERROR;
    }
    *out = t;
    return 0;
}

int16_t rcExeHashFetch(rcPlnStmt *stmt, rcExeHashRun *run, std::vector<rcExeHashCol> &cols)
{
    for (rcExeHashCol &k : cols) {
        char *buffer = run->values.data() + k.bufferAt;
        uint32_t got = 0;
        if (rcEvlFetchColumn(stmt->errors, &k.column->ref, buffer, k.bufferSize, &k.isNull, &got) <
            0)
            return PLN_ERROR;
        if (k.var && got > k.bufferSize - 1)
            got = k.bufferSize - 1;
        if (k.var)
            buffer[got] = '\0';
        k.length = got;
    }
    return 0;
}

int16_t rcExeHashPutRow(rcPlnStmt *, rcExeHashRun *run, const std::vector<rcExeHashCol> &cols,
                        TempTable *t, uint32_t hash, bool hashNull)
{
    uint16_t n = 0;
    for (const rcExeHashCol &k : cols) {
        const char *buffer = run->values.data() + k.bufferAt;
        if (rcTmpPutColumnLen(t, buffer, k.var ? static_cast<int32_t>(k.length) : 0, n++,
                              k.isNull) < 0)
            return PLN_ERROR;
    }
    int32_t stored = static_cast<int32_t>(hash);
    return rcTmpPutColumnLen(t, &stored, 0, n, hashNull) < 0 ? PLN_ERROR : 0;
}

uint32_t rcExeHashStoredHash(const TempTable *t, const unsigned char *row, bool *isNull)
{
    const TempTableColumn &c = t->columns[t->columnCount - 1];
    *isNull = row[c.rowOffset] == RC_TMP_NULL;
    uint32_t h = 0;
    std::memcpy(&h, row + c.rowOffset + RC_TMP_INDICATOR, sizeof h);
    return h;
}

int16_t rcExeHashDirectory(rcPlnStmt *, rcExeHashTable *table)
{
    TempTable *t = table->rows;
    auto n = static_cast<uint32_t>(rcTmpRowCount(t));
    uint32_t buckets = 1;
    while (buckets < n && buckets < (1u << 30))
        buckets <<= 1;
    try {
        table->hashes.resize(n);
        table->bucketStart.assign(buckets + 1, 0);
        table->bucketRows.resize(n);
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    table->mask = buckets - 1;
    for (uint32_t r = 0; r < n; ++r) {
        const unsigned char *row = rcTmpReadRow(t, r);
        if (row == nullptr)
            return PLN_ERROR;
        bool isNull = false;
        table->hashes[r] = rcExeHashStoredHash(t, row, &isNull);
        ++table->bucketStart[(table->hashes[r] & table->mask) + 1];
    }
    for (uint32_t b = 0; b < buckets; ++b)
        table->bucketStart[b + 1] += table->bucketStart[b];
    std::vector<uint32_t> fill(table->bucketStart.begin(), table->bucketStart.end() - 1);
    for (uint32_t r = 0; r < n; ++r)
        table->bucketRows[fill[table->hashes[r] & table->mask]++] = r;
    // The rows themselves in bucket order, so that a probe reads the rows of
    // its bucket one after the other rather than from all over the table
    // (the rows of a bucket keep their order, and so does every probe's).
    if (n > 1 && rcTmpReorderRows(t, table->bucketRows.data()) == 0) {
        // The hashes follow their rows: bucketRows takes them in the new
        // order and becomes the hashes; then every row is its own entry.
        for (uint32_t i = 0; i < n; ++i)
            table->bucketRows[i] = table->hashes[table->bucketRows[i]];
        table->hashes.swap(table->bucketRows);
        for (uint32_t i = 0; i < n; ++i)
            table->bucketRows[i] = i;
    }
    return 0;
}

void rcExeHashBind(std::vector<rcExeHashCol> &cols, TempTable *t, bool built)
{
    uint16_t n = 0;
    for (rcExeHashCol &k : cols) {
        rcPlnColumn *c = k.column;
        c->ref.src = built ? rcSrcBuildRow(t, n) : rcSrcTempRow(t, n);
        ++n;
        // The inner side's null-row marks make its columns NULL for an
        // outer join's row without a match; the outer rows kept in a
        // partition hold their NULLs as values.
        c->ref.nullRow = built ? &c->tableNode->nullRow : nullptr;
    }
}

bool rcExeHashActive(const PlanNode *node)
{
    const rcPlnHashJoin *h = node->hashJoin;
    return h != nullptr && !(h->run != nullptr && (h->run->fallback || h->run->probing));
}

bool rcExeHashTestsFilter(const PlanNode *filter)
{
    const PlanNode *join = filter->first;
    const rcPlnHashJoin *h = join != nullptr ? join->hashJoin : nullptr;
    return h != nullptr && h->keyFilter == filter && h->run != nullptr && h->run->listed &&
           h->run->exact && !h->run->probing;
}

int16_t rcExeHashOrProbes(rcPlnStmt *stmt, PlanNode *node)
{
    rcPlnHashJoin *h = node->hashJoin;
    rcExeHashRun *run = h->run;
    if (h->probeUpTo == 0 || run == nullptr || run->decided || run->fallback)
        return 0;
    run->decided = true;
    bool few = false;
    if (rcExeProbeUpTo(stmt, node, h->probeUpTo, &few) != 0)
        return PLN_ERROR;
    run->probing = few;
    if (!few && h->probed->access == PLN_ACCESS_INDEX) {
        h->probed->access = PLN_ACCESS_SCAN;
        run->probedWhole = true;
    }
    rcTrcPrintf(stmt->tmpOwner.trace, 2, "Join with %s: %s\n", h->probed->table->name.c_str(),
                few ? "few outer rows, sought by their keys" : "read whole into the hash table");
    return few ? 1 : 0;
}

int16_t rcExeOpenHashJoin(rcPlnStmt *stmt, PlanNode *node)
{
    rcPlnHashJoin *h = node->hashJoin;
    if (h->run == nullptr) {
        h->run = new (std::nothrow) rcExeHashRun;
        if (h->run == nullptr)
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    rcExeHashRun *run = h->run;
    rcExeHashRestoreOuter(run);
    FreeTables(run);
    run->state = 0;
    // The road between hash and probes is chosen again at this open.
    run->decided = false;
    run->probing = false;
    if (run->probedWhole) {
        h->probed->access = PLN_ACCESS_INDEX;
        run->probedWhole = false;
    }
    if (!run->listed) {
        try {
            List(stmt, node, run);
        } catch (const std::bad_alloc &) {
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        }
    }
    return 0;
}

int16_t rcExeNextHashJoin(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    rcPlnHashJoin *h = node->hashJoin;
    rcExeHashRun *run = h->run;
    bool outer = rcPlnIsOuterJoin(node);
    if (flag == 0 || run->state == 0) {
        if (!run->built && Build(stmt, node, run) != 0)
            return PLN_ERROR;
        // An inner join with no inner row has no row at all.
        if (!outer && run->buildRows == 0)
            return PLN_END;
        run->outerFlag = 0;
        run->state = kNeedOuter;
        if (run->partitions > 0 && rcExeHashPartitionOuter(stmt, node) != 0)
            return PLN_ERROR;
        rcExeHashPlanBlocks(node, run);
    }
    for (;;) {
        if (run->state == kNeedOuter) {
            int16_t rc = NextOuter(stmt, node, run);
            if (rc != PLN_ROW)
                return rc;
            if (outer)
                rcPlnMarkNullRows(node->second, 0);
            run->matched = false;
            run->state = kScan;
        }
        const rcExeHashTable &t = run->table;
        while (run->candAt < run->candEnd) {
            // A join without keys tries every build row for every outer
            // row, and the rows it gives may go to a node that counts them
            // only: the candidates' loop is the one that goes round. It asks
            // at every kCancelEvery-th place of the directory, which a run
            // of candidates that long passes; a shorter run ends at the next
            // outer row, which asks.
            if ((run->candAt & (kCancelEvery - 1)) == 0 && rcExeCancelled(stmt))
                return PLN_ERROR;
            uint32_t r = h->keys.empty() ? run->candAt : t.bucketRows[run->candAt];
            ++run->candAt;
            if (!h->keys.empty() && t.hashes[r] != run->hash)
                continue;
            if (rcTmpSetRow(t.rows, r) != 0)
                return PLN_ERROR;
            if (run->exact) {
                int16_t same = SameKeys(run);
                if (same < 0)
                    return PLN_ERROR;
                if (same == 0)
                    continue;
            }
            if (h->match != 0) {
                int passed = 0;
                if (rcFltRun(&stmt->env, h->match, &passed) < 0)
                    return PLN_ERROR;
                if (!passed)
                    continue;
            }
            run->matched = true;
            return PLN_ROW;
        }
        run->state = kNeedOuter;
        if (outer && !run->matched) {
            // No inner row matched this outer row: one row with NULLs.
            rcPlnMarkNullRows(node->second, 1);
            return PLN_ROW;
        }
    }
}

void rcExeHashCloseAll(rcPlnStmt *stmt)
{
    for (PlanNode *n : stmt->hashJoins)
        if (n->hashJoin->run != nullptr) {
            rcExeHashRestoreOuter(n->hashJoin->run);
            FreeTables(n->hashJoin->run);
            n->hashJoin->run->state = 0;
        }
}

void rcExeHashFreeAll(rcPlnStmt *stmt)
{
    for (PlanNode *n : stmt->hashJoins)
        if (n->hashJoin->run != nullptr) {
            FreeTables(n->hashJoin->run);
            delete n->hashJoin->run;
            n->hashJoin->run = nullptr;
        }
}
