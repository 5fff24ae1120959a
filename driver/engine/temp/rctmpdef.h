// The temporary table's record: its limits and owner block, its columns
// and the fixed layout of its rows (see rctmp.h for the table's interface
// and the layout), which every part of a table reads: the puts and reads
// (rctmptable.cpp), the dense records of the spill file (rctmpdense.h), the
// key comparison (rctmpkey.h), compact tables (rctmpsettle.h), the sort
// driver (rcswp.h) and the sort-file store (rcsrtfile.h).
#pragma once

#include "driver/core/rcerror.h"
#include "driver/core/rcfile.h"
#include "driver/core/rclist.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rctrace.h"

struct TamSession;

#include <atomic>
#include <cstdint>

// SQLCancel's flag: the owner sets it (from any thread); a running sort
// checks it between steps and stops with 5142.
using rcTmpCancelFlag = std::atomic<uint32_t>;

// Engine option bit: sort every table with the external sort library.
constexpr uint32_t RC_TMP_OPT_NOOPTSORT = 0x100000;

// Internal limits; tests shrink them so that growth, spill, read windows and
// the external sort's merge passes run with few rows.
struct rcTmpLimits {
    uint32_t memoryLimit = 256000; // largest row buffer, bytes
    uint32_t growStep = 16000;     // first size and growth step of the row buffer
    uint32_t sortCoreKb = 256;     // CORE of the external sort, kilobytes (raised to fit a row)
    // Groups (and hash tables) the engine keeps in memory, bytes; past it
    // the rows of further groups go to temporary tables that spill.
    uint32_t hashMemoryLimit = 16u << 20;
};

// What the owning statement gives its temporary tables.
struct rcTmpOwner {
    rcErrorQueue *errors = nullptr;          // messages are posted here
    const rcTmpCancelFlag *cancel = nullptr; // null: never cancelled
    // TempFileDirectory. Null: read "TempFileDirectory" of
    // "ZorviEngineOptions" from the settings; empty: the system's
    // temporary directory.
    const char *workDir = nullptr;
    uint32_t engineOptions = 0; // RC_TMP_OPT_NOOPTSORT
    int16_t numPrecision = 18;  // for DECIMAL38 conversions on read
    int16_t numScale = 4;
    rcTmpLimits limits;
    rcTrcTarget trace{}; // engine trace; channel null: none
    // The session whose data module orders text by its own collation: key
    // text is compared through it (TamStringCompare). Null: the driver's.
    TamSession *textOrder = nullptr;
    // The file set (rcfile.h) the spill and sort files are opened in: the
    // statement's, which outlives its tables. Null: each table and sort
    // file keeps a set of its own.
    rcListHolder *files = nullptr;
};

// True once SQLCancel has set the owner's flag. One relaxed load of a line
// that is written only by the cancel: cheap enough for every turn of a row
// loop, and seen by the loop within a turn.
inline bool rcTmpCancelled(const rcTmpOwner &owner)
{
    return owner.cancel != nullptr && owner.cancel->load(std::memory_order_relaxed) != 0;
}

// Key flags of a column.
enum : uint8_t {
    RC_TMP_KEY = 0x02,
    RC_TMP_KEY_DESC = 0x04,
    // A piece of a long text key that goes on from the key before it: the
    // pieces of one text are compared at the first level across all of them
    // before accents and case.
    RC_TMP_KEY_CONT = 0x08,
};
constexpr uint16_t RC_TMP_NO_KEY = 0xFFFF;
// Largest value slot of a text or binary column; longer values are cut with 01004.
constexpr uint32_t RC_TMP_MAX_VALUE = 256;
constexpr uint32_t RC_TMP_INDICATOR = 4;
constexpr uint8_t RC_TMP_NULL = 1;

struct TempTableColumn {
    int16_t sqlType;
    int32_t length;
    int16_t storageType; // 0: the table cannot store the type
    uint32_t valueSize;
    uint32_t rowOffset;   // slot start; the value is at rowOffset + 4
    uint16_t keyPosition; // RC_TMP_NO_KEY when no key
    uint8_t keyFlags;
    uint32_t precScale;
    uint32_t longest; // compact tables: the longest text or binary value put, bytes
};

struct rcTmpKeyDesc; // a key column as the comparator reads it (rctmpkey.h)

struct TempTable {
    rcTmpOwner owner;
    uint16_t columnCount;
    uint16_t columnCapacity;
    TempTableColumn *columns;
    // Spill file: the open record (null before the first spill and while
    // the sort library has the file) and its path (null until the first
    // spill); its dense records (rctmpdense.h).
    rcFile *spill;
    char *spillName;
    rcListHolder *ownFiles; // the table's own file set when the owner gives none
    struct rcTmpDense *dense;
    uint32_t capacity;     // bytes of the row buffer
    unsigned char *rows;   // the row buffer
    uint64_t windowStart;  // a table in memory: 0
    uint64_t streamLength; // bytes of rows put, as the buffer holds them
    int32_t rowLength;
    uint32_t used;      // bytes of the buffer filled since the last spill
    uint64_t windowEnd; // a table in memory: the bytes its rows take
    int64_t currentRow; // -1 before the first row is made current
    int64_t rowCount;
    uint32_t pending; // the buffer holds rows the spill file does not
    uint16_t keyCount;
    uint16_t nextColumn; // column the next put expects
    bool reading;        // a read or sort has begun: no more rows
    bool failed;         // a spill or sort failed; the file is gone
    bool truncWarned;    // 01004 for a cut value was posted once
    bool compact;        // puts store text and binary slots by their length (rcTmpSetCompact)
    bool settled;        // a compact table took its fixed layout (rows in memory rewritten)
    bool inPlace;        // one row, rewritten in place by puts (rcTmpSetInPlace)
    bool dropCopies;     // the external sort drops exact copies (rcTmpSetDropCopies)
    rcTmpKeyDesc *keys;  // built by the first sort or comparison
    // The long values whose offsets the rows keep (rcsrtfile.h), made by the
    // table's filler; closed and deleted with the table.
    struct rcSortFile *longValues;
    // A table that keeps only its first `limit` rows in key order
    // (rcTmpSetLimit; 0: every row). The row buffer holds at most twice as
    // many: when it is full its rows are sorted and cut back to `limit`, and
    // `bound` (null before the first cut) holds a copy of the last row kept;
    // a row put afterwards that does not come before it is dropped at once.
    int64_t limit;
    unsigned char *bound;
    uint64_t dropped; // rows dropped as they were put
    // Another value whenever rows may leave the places they had (cleared,
    // reordered, sorted, cut; a new table): while it stays, an index names
    // the same row (rcTmpRowsMoved).
    uint64_t rowsSerial;
};

// Gives the table's rows a new serial (see TempTable::rowsSerial).
void rcTmpRowsMoved(TempTable *t);

// Forgets the rows of a table in memory after the first n (n not above the
// row count): a top-n table's cut (rctmplimit.h) and its end after the sort.
inline void rcTmpKeepFirst(TempTable *t, int64_t n)
{
    rcTmpRowsMoved(t);
    uint64_t bytes = uint64_t(n) * uint32_t(t->rowLength);
    t->rowCount = n;
    t->used = uint32_t(bytes);
    t->streamLength = bytes;
    t->windowEnd = bytes;
}

// Storage type and value size of a column (0 storage type: not storable).
int16_t rcTmpStorageType(int16_t sqlType);
uint32_t rcTmpValueSize(int16_t storageType, int32_t length);
// Text and binary storage types, whose slots carry a length (inline: the
// dense records' field reader asks it for every field it reads).
inline bool rcTmpIsVariable(int16_t storageType) { return rcSqlIsCharacterOrBinary(storageType); }
// Bytes of a compact text or binary slot holding n value bytes: the
// indicator, the value (text with its terminator), padded to 4 bytes.
uint32_t rcTmpCompactSlot(int16_t storageType, uint32_t n);
