// Hash joins at run time (see plan/rcplnhash.h for what they do and when):
// the state of one join and the routines its files share.
//
// Order of calls on one join: rcExeOpenHashJoin at every open of the plan
// (drops the tables of the last open); the first rcExeNextHashJoin with
// flag 0 reads the inner side into the tables (once per open: a restart
// with flag 0 reads only the outer side again); then next rows;
// rcExeHashCloseAll at the close of the query, rcExeHashFreeAll when the
// plan goes.
//
// Tables: the build table has the inner side's columns and a last INTEGER
// column with the row's hash; in memory mode it holds every row. Past the
// memory limit (the build rows and their directory stay under it) the rows
// go to partitions by hash, the outer rows likewise (their columns and
// hash), and each partition is copied back into the build table and joined
// in turn.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/temp/rctmp.h"

// The join node's routines: open, next row, and the end of the run-time
// state at close and when the plan is freed (the planner's record,
// rcPlnHashJoin, stays).
int16_t rcExeOpenHashJoin(rcPlnStmt *stmt, PlanNode *node);
int16_t rcExeNextHashJoin(rcPlnStmt *stmt, PlanNode *node, int flag);
// False when the join runs as the nested loop (its inner side reads a
// column the table cannot hold, or this open found few outer rows).
bool rcExeHashActive(const PlanNode *node);
// A join that may turn to index probes (rcPlnHashJoin::probeUpTo): at its
// first start of an open, counts the outer rows as it names their keys and
// chooses the road of this open. 1 when the keys were named just now (the
// nested loop starts on them), 0, or -1 after posting.
int16_t rcExeHashOrProbes(rcPlnStmt *stmt, PlanNode *node);
// True when the filter node's rows come from a hash join that tests the
// filter's every conjunct itself (rcPlnHashJoin::keyFilter).
bool rcExeHashTestsFilter(const PlanNode *filter);
void rcExeHashCloseAll(rcPlnStmt *stmt);
void rcExeHashFreeAll(rcPlnStmt *stmt);

// A column kept in the tables, and the source it was bound to before.
struct rcExeHashCol {
    rcPlnColumn *column = nullptr;
    uint32_t bufferSize = 0;
    uint32_t bufferAt = 0; // offset in rcExeHashRun::values
    bool var = false;      // text or binary: stored with its length
    bool isNull = false;   // the value fetched last
    uint32_t length = 0;
    rcSrc savedSrc;
    const uint32_t *savedNullRow = nullptr;
    rcSrc blockSaved; // an outer column's source before it was bound to a block source
};

// The probe side read a block of rows at a time (rcexehashblock.cpp): when
// the rows of the join go to a node that reads them all at once (a hash
// grouping), the outer side is a plain table scan and every column read of
// it is a number, the rows its cursor holds after the current one come in
// one call (TamMoveBlock) and the outer columns read each row's values from
// the block's arrays; the row that needs a request is read as before,
// through the scan. The columns are bound to block sources (RC_SRC_BLOCK)
// for the whole run of the outer side, whichever row they read.
constexpr int32_t kExeHashBlockRows = 512;
struct rcExeHashBlock {
    bool wanted = false; // the node above takes every row at once
    bool usable = false; // planned for this run of the outer side
    bool bound = false;  // the outer columns are bound to block sources
    int misses = 0;      // blocks of no rows one after the other
    int32_t rows = 0;    // of the current block; 0: the cursor's row is current
    int32_t at = 0;
    uint32_t count = 0;
    DrmBlockColumn columns[kDrmBlockColumnsMax];
    std::vector<double> space; // kExeHashBlockRows values of each column
};

// Rows with the directory of their buckets: row numbers grouped by bucket,
// ascending within a bucket.
struct rcExeHashTable {
    TempTable *rows = nullptr;
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> bucketStart; // buckets + 1 entries
    std::vector<uint32_t> bucketRows;
    uint32_t mask = 0;
};

struct rcExeHashRun {
    bool listed = false;
    bool fallback = false;      // runs as the nested loop
    bool decided = false;       // this open chose between hash and probes
    bool probing = false;       // this open runs the nested loop's probes
    bool probedWhole = false;   // this open reads the probed table whole
    bool outerStorable = false; // the outer rows may go to partitions
    bool built = false;
    std::vector<rcExeHashCol> inner, outer;
    std::vector<char> values; // one value per column, reused for every row
    rcTmpOwner memOwner;      // the build table
    rcTmpOwner partOwner;     // each partition
    uint32_t limit = 0;
    rcExeHashTable table;
    int64_t buildRows = 0;
    uint16_t partitions = 0; // 0: memory mode
    uint16_t partShift = 0;
    std::vector<TempTable *> buildParts, probeParts;
    // Probing.
    uint8_t state = 0;
    uint8_t outerFlag = 0;
    uint16_t partAt = 0;
    bool partLoaded = false;
    bool probeFirst = false;
    bool outerBound = false;
    uint32_t hash = 0;
    uint32_t candAt = 0;
    uint32_t candEnd = 0;
    bool matched = false;
    rcPlnNextFn buildNext = nullptr;
    // The join tests its filter (rcPlnHashJoin::keyFilter): each key's
    // column in the build table, and the outer row's keys as integers.
    bool exact = false;
    bool outerKeyNull = false;
    std::vector<uint16_t> innerKeyAt;
    std::vector<int64_t> outerKeys;
    // Every key an INTEGER or SMALLINT column of the build rows: its hash
    // comes from the values fetched for the row (innerKeyAt).
    bool innerKeysFetched = false;
    std::vector<int64_t> innerKeys;
    rcExeHashBlock block;
};

// The hash of the current row's keys, inner side or outer side: 0, 1 when a
// key is NULL (the row matches nothing), -1 after posting.
int16_t rcExeHashKeys(rcPlnStmt *stmt, const rcPlnHashJoin *h, bool inner, uint32_t *out);
// The same over a list of keys (a subquery's semi-join).
int16_t rcExeHashKeyList(rcPlnStmt *stmt, const std::vector<rcPlnHashKey> &keys, bool inner,
                         uint32_t *out);
// An integer key's value from its bytes as a column delivers them: a
// SMALLINT's two or an INTEGER's four.
int32_t rcExeHashIntegerKey(const void *bytes, int16_t sqlType);
// What rcExeHashKeys answers for keys that are all integers (PLN_HK_INT64),
// given their values.
uint32_t rcExeHashIntegerKeys(const int64_t *values, size_t count);
// Hash of one value of a key kind (PLN_HK_*); numScale for scaled numbers.
uint64_t rcExeHashValue(uint8_t kind, const rcExpValue &v, int16_t numScale);

// Partitions (rcexehashpart.cpp).
int16_t rcExeHashStartPartitions(rcPlnStmt *stmt, rcPlnHashJoin *h);
uint16_t rcExeHashPartOf(const rcExeHashRun *run, uint32_t hash);
int16_t rcExeHashPartitionOuter(rcPlnStmt *stmt, PlanNode *node);
// The next outer row from the probe partitions, loading each partition's
// build rows in turn: 0 a row, 100 no more, -1 error.
int16_t rcExeHashNextProbe(rcPlnStmt *stmt, PlanNode *node);
void rcExeHashRestoreOuter(rcExeHashRun *run);

// Blocks of the probe side (rcexehashblock.cpp). The node above a hash
// join (`input`: the join, or the filter it tests itself) asks for blocks
// while it reads every row of it at open; the join plans them when it
// starts reading its outer side, binding the columns it reads from blocks
// until the outer side ends (rcExeHashUnbindBlock binds them back); the
// next outer row from a block: true when it is current, false when the
// next row is read through the scan (the columns then read the cursor's
// row).
void rcExeHashWantBlocks(PlanNode *input, bool wanted);
void rcExeHashPlanBlocks(PlanNode *node, rcExeHashRun *run);
bool rcExeHashNextBlockRow(rcPlnStmt *stmt, PlanNode *node, rcExeHashRun *run);
void rcExeHashUnbindBlock(rcExeHashRun *run);

// Shared by both files (rcexehash.cpp).
int16_t rcExeHashNewTable(rcPlnStmt *stmt, rcExeHashRun *run, const std::vector<rcExeHashCol> &cols,
                          const rcTmpOwner &owner, TempTable **out);
int16_t rcExeHashDirectory(rcPlnStmt *stmt, rcExeHashTable *table);
// Binds the columns to the current row of t, column by column: the inner
// side's to the join's table of built rows (built; their outer-join null
// marks kept), others to a table of rows kept aside (their NULLs stored).
void rcExeHashBind(std::vector<rcExeHashCol> &cols, TempTable *t, bool built);
int16_t rcExeHashPutRow(rcPlnStmt *stmt, rcExeHashRun *run, const std::vector<rcExeHashCol> &cols,
                        TempTable *t, uint32_t hash, bool hashNull);
int16_t rcExeHashFetch(rcPlnStmt *stmt, rcExeHashRun *run, std::vector<rcExeHashCol> &cols);
uint32_t rcExeHashStoredHash(const TempTable *t, const unsigned char *row, bool *isNull);
