// Temporary tables: columns, storing values, positioning and reading.
#include "driver/engine/temp/rctmp.h"

#include "driver/core/rcsqltype.h"
#include "driver/core/rccnv.h"
#include "driver/core/rccompare.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rcsrtfile.h"
#include "driver/engine/temp/rctmpdense.h"
#include "driver/engine/temp/rctmpkey.h"
#include "driver/engine/temp/rctmplimit.h"
#include "driver/engine/temp/rctmpsettle.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Initial size of the column array; rcTmpAddColumn doubles it when full, capped at UINT16_MAX.
constexpr uint16_t kFirstColumns = 5;
// Two of the widest possible slots (indicator, largest value, 8 spare bytes). rcTmpCreate raises
// growStep to at least this, and memoryLimit to at least growStep, so even a zero limit leaves
// room for a widest slot.
constexpr uint32_t kMinGrowStep = 2 * (RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8);

// Indicator bytes, then the value rounded up to a multiple of 4: a valueSize of 5 takes
// RC_TMP_INDICATOR + 8. rctmpsettle.cpp's fixedSlot uses the same formula, and the layouts only
// agree while both match.
uint32_t slotSize(const TempTableColumn &c)
{
    return RC_TMP_INDICATOR + ((c.valueSize + 3u) & ~3u);
}

// Always returns -1, so callers can post and return in one statement.
int16_t postText(TempTable *t, uint32_t msgId, const char *text)
{
    rcErrPost(t->owner.errors, msgId, nullptr, 0, text);
    return -1;
}

// Posted by every entry point once t->failed is set, which rcTmpDiscardFile does after a
// spill-file or settle error.
int16_t failedTable(TempTable *t)
{
    return postText(t, RC_MSG_GENERAL_ERROR,
                    "The temporary table is unusable after an earlier error.");
}

// A value cut to fit its slot: 01004 is posted once per table. Only blanks
// cut from text lose nothing and pass silently.
int16_t noteTruncation(TempTable *t)
{
    // The message goes out once per table, but every truncating put still returns 1.
    if (!t->truncWarned) {
        t->truncWarned = true;
        rcErrPost(t->owner.errors, RC_MSG_DATA_TRUNCATED, nullptr, 0, nullptr);
    }
    return 1;
}

// True when s holds only blanks from `from` up to bound or the first NUL, whichever comes first;
// with bound SIZE_MAX (terminated text) the NUL alone ends the scan.
bool onlyBlanksFrom(const unsigned char *s, size_t from, size_t bound)
{
    for (size_t i = from; i < bound && s[i] != '\0'; ++i)
        if (s[i] != ' ')
            return false;
    return true;
}

// memcpy writes avoid unaligned stores; the small integer types are widened to a 32-bit int and
// REAL to a double before storing.
void putInt(unsigned char *dst, int32_t v) { std::memcpy(dst, &v, sizeof v); }
void putDouble(unsigned char *dst, double v) { std::memcpy(dst, &v, sizeof v); }

// The C type a value of the column's SQL type is read as by default.
int16_t defaultCType(int16_t sqlType)
{
    if (rcSqlIsCharacter(sqlType))
        return SQL_C_CHAR;
    if (rcSqlIsBinary(sqlType))
        return SQL_C_BINARY;
    switch (sqlType) {
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_SMALLINT: return SQL_C_SHORT;
    case SQL_INTEGER: return SQL_C_LONG;
    // The remaining types are read in a C type numbered like their SQL type.
    default: return sqlType; // BIT, unsigned TINYINT, DATE, TIME, TIMESTAMP
    }
}

// Row `row` in the fixed layout: in the row buffer, or decoded from the
// spill file; null after posting.
const unsigned char *rowAt(TempTable *t, int64_t row)
{
    // A spilled table's row is decoded by rcTmpDenseRow and may be null; an in-memory row is found
    // by arithmetic, widened to 64 bits so row * rowLength cannot wrap.
    if (t->spillName != nullptr)
        return rcTmpDenseRow(t, row);
    return t->rows + uint64_t(row) * uint32_t(t->rowLength);
}

} // namespace

// A process-wide counter gives each call a new serial; rcTmpCreate and rcTmpClearRows call it, so
// a serial saved earlier no longer matches once the rows were replaced.
void rcTmpRowsMoved(TempTable *t)
{
    static std::atomic<uint64_t> serials{0};
    t->rowsSerial = ++serials;
}

int16_t rcTmpCreate(const rcTmpOwner &owner, TempTable **out)
{
    *out = nullptr;
    auto *t = static_cast<TempTable *>(rcMemAlloc(sizeof(TempTable)));
    // The limits are clamped before allocating. A growStep of 0 becomes kMinGrowStep, and a
    // memoryLimit below growStep is raised to it, so the first buffer never exceeds the table's
    // limit.
    rcTmpLimits limits = owner.limits;
    if (limits.growStep < kMinGrowStep)
        limits.growStep = kMinGrowStep;
    if (limits.memoryLimit < limits.growStep)
        limits.memoryLimit = limits.growStep;
    if (t != nullptr) {
        t->columns =
            static_cast<TempTableColumn *>(rcMemAlloc(sizeof(TempTableColumn) * kFirstColumns));
        t->rows = static_cast<unsigned char *>(rcMemAlloc(limits.growStep));
    }
    // Any allocation that failed frees the others that succeeded, and *out stays null.
    if (t == nullptr || t->columns == nullptr || t->rows == nullptr) {
        if (t != nullptr) {
            rcMemFree(t->columns);
            rcMemFree(t->rows);
            rcMemFree(t);
        }
        return static_cast<int16_t>(rcErrRaise(owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    // The table keeps its own copy of the owner with the clamped limits; rcTmpSetLimit later
    // raises memoryLimit in this copy only.
    t->owner = owner;
    t->owner.limits = limits;
    t->columnCapacity = kFirstColumns;
    t->capacity = limits.growStep;
    // -1 means no current row until rcTmpSetRow or rcTmpMove positions the table.
    t->currentRow = -1;
    rcTmpRowsMoved(t);
    *out = t;
    return 0;
}

// Columns are laid out in the order added, each at the running rowLength. The table must have no
// puts, no partial row and no reads yet. A storage type of 0 means the SQL type cannot be held.
int16_t rcTmpAddColumn(TempTable *t, int16_t sqlType, uint32_t precScale, int32_t length)
{
    if (t->rowCount > 0 || t->nextColumn != 0 || t->reading)
        return postText(t, RC_MSG_GENERAL_ERROR, "Columns are added before the first row.");
    int16_t storage = rcTmpStorageType(sqlType);
    if (storage == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "A temporary table cannot hold values of SQL type %d.",
                      sqlType);
        return postText(t, RC_MSG_DRIVER_NOT_CAPABLE, text);
    }
    if (t->columnCount == t->columnCapacity) {
        void *p = t->columns;
        // A table already at UINT16_MAX columns cannot take another.
        if (t->columnCount == UINT16_MAX ||
            rcMemRealloc(&p, sizeof(TempTableColumn) * (t->columnCapacity * 2u)) != 0)
            return static_cast<int16_t>(
                rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        t->columns = static_cast<TempTableColumn *>(p);
        t->columnCapacity = static_cast<uint16_t>(
            t->columnCapacity * 2u > UINT16_MAX ? UINT16_MAX : t->columnCapacity * 2u);
    }
    TempTableColumn &c = t->columns[t->columnCount];
    // Zeroing resets keyFlags and longest; keyPosition RC_TMP_NO_KEY marks the column as not yet a
    // sort key.
    c = {};
    c.sqlType = sqlType;
    c.length = length;
    c.storageType = storage;
    c.valueSize = rcTmpValueSize(storage, length);
    c.rowOffset = static_cast<uint32_t>(t->rowLength);
    c.keyPosition = RC_TMP_NO_KEY;
    c.precScale = precScale;
    // The check comes before rowLength and columnCount change, so a rejected column leaves the
    // table as it was.
    if (uint64_t(t->rowLength) + slotSize(c) > INT32_MAX)
        return postText(t, RC_MSG_GENERAL_ERROR, "Temporary table row too long.");
    t->rowLength += static_cast<int32_t>(slotSize(c));
    ++t->columnCount;
    return 0;
}

// Only marks the table; the compact stream is settled into the fixed layout by rcTmpSettle on the
// first read, comparison or sort.
int16_t rcTmpSetCompact(TempTable *t)
{
    if (t->rowCount > 0 || t->nextColumn != 0 || t->reading)
        return postText(t, RC_MSG_GENERAL_ERROR, "Columns are added before the first row.");
    t->compact = true;
    return 0;
}

// The loop puts a NULL in every column through the ordinary append path, since inPlace is still
// false, leaving exactly one stored row. Once inPlace is set, later puts rewrite that row at
// offset zero in the buffer.
int16_t rcTmpSetInPlace(TempTable *t)
{
    if (t->rowCount > 0 || t->nextColumn != 0 || t->reading || t->compact || t->inPlace)
        return postText(t, RC_MSG_GENERAL_ERROR, "Columns are added before the first row.");
    for (uint16_t k = 0; k < t->columnCount; ++k)
        if (rcTmpPutColumnLen(t, nullptr, 0, k, true) < 0)
            return -1;
    t->inPlace = true;
    t->reading = true;
    t->currentRow = 0;
    return 0;
}

// Returns 0 when the top-n limit is kept, 100 when the table must be sorted in full instead, and
// -1 after posting. Only a sorted, still empty, non-compact table takes one.
int16_t rcTmpSetLimit(TempTable *t, int64_t n)
{
    if (n <= 0 || t->rowCount > 0 || t->nextColumn != 0 || t->reading || t->compact || t->inPlace ||
        t->keyCount == 0) {
        rcErrPost(t->owner.errors, RC_MSG_GENERAL_ERROR, nullptr, 0,
                  "A row limit is set before the first row of a sorted table.");
        return -1;
    }
    if ((t->owner.engineOptions & RC_TMP_OPT_NOOPTSORT) != 0)
        return 100; // every table goes through the external sort
    // Room for 2n rows and the widest slot beyond them, which the buffer
    // keeps free before it grows (rcTmpGrow): such a table never spills.
    // The buffer only ever holds rows that may still be among the first n,
    // so it may take the memory the engine grants its groups and hash
    // tables when that is more than a sort's buffer: a top-n whose 2n rows
    // fit there is kept in memory rather than every input row sorted
    // through files.
    uint64_t need =
        2 * uint64_t(n) * uint32_t(t->rowLength) + RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8;
    const rcTmpLimits &limits = t->owner.limits;
    uint64_t budget =
        limits.hashMemoryLimit > limits.memoryLimit ? limits.hashMemoryLimit : limits.memoryLimit;
    // Example: n = 1000 and rowLength 48 need 96000 bytes plus one widest slot. Beyond the larger
    // of the sort and hash budgets the limit is refused.
    if (n > INT32_MAX / 2 || need > budget)
        return 100;
    // Raising memoryLimit lets rcTmpGrow enlarge the buffer up to the room computed above.
    if (need > limits.memoryLimit)
        t->owner.limits.memoryLimit = uint32_t(need); // this table's copy only
    // A positive limit makes rcTmpPutColumnLen call rcTmpLimitRow after each completed row.
    t->limit = n;
    return 0;
}

// keyCount grows only the first time a column becomes a key, so setting a key again just changes
// its position or direction. The cached keys are freed so rcTmpBuildKeys rebuilds them.
int16_t rcTmpSetSortKey(TempTable *t, uint16_t keyPosition, uint16_t column, bool descending)
{
    if (column >= t->columnCount || t->reading)
        return -1;
    TempTableColumn &c = t->columns[column];
    if (rcSqlIsBinary(c.storageType))
        return static_cast<int16_t>(rcErrRaise(t->owner.errors, RC_ENG_UNABLE_SORT_COLUMN_TYPE));
    if (!(c.keyFlags & RC_TMP_KEY))
        ++t->keyCount;
    c.keyPosition = keyPosition;
    c.keyFlags = static_cast<uint8_t>(RC_TMP_KEY | (descending ? RC_TMP_KEY_DESC : 0));
    rcMemFree(t->keys);
    t->keys = nullptr;
    return 0;
}

// Only an existing key column can take the continuation flag; the cached keys are dropped as
// above.
int16_t rcTmpSetKeyContinues(TempTable *t, uint16_t column)
{
    if (column >= t->columnCount || t->reading || !(t->columns[column].keyFlags & RC_TMP_KEY))
        return -1;
    t->columns[column].keyFlags |= RC_TMP_KEY_CONT;
    rcMemFree(t->keys);
    t->keys = nullptr;
    return 0;
}

// CHAR and binary columns read exactly their declared length from the source; every other column
// reads terminated text.
int16_t rcTmpPutColumn(TempTable *t, const void *value, uint16_t column, bool isNull)
{
    if (column >= t->columnCount)
        return -1;
    const TempTableColumn &c = t->columns[column];
    int32_t length = SQL_NTS;
    if (c.sqlType == SQL_CHAR || rcSqlIsBinary(c.sqlType))
        length = c.length;
    return rcTmpPutColumnLen(t, value, length, column, isNull);
}

// Puts go column by column in order. Each appends a slot at t->used, and the last column of a row
// advances rowCount. An in-place table instead rewrites its single row. Returns 0, 1 after
// truncation, or -1.
int16_t rcTmpPutColumnLen(TempTable *t, const void *value, int32_t length, uint16_t column,
                          bool isNull)
{
    if (column >= t->columnCount)
        return -1;
    if (t->failed)
        return failedTable(t);
    if (!isNull && rcTmpPutFixedInPlace(t, column, value))
        return 0;
    const TempTableColumn &c = t->columns[column];
    uint32_t slot = slotSize(c);
    unsigned char *dst;
    if (t->inPlace) {
        dst = t->rows + c.rowOffset;
        // The old value's bytes go; the rest of the slot is zero already.
        int16_t st = c.storageType;
        bool variable = rcSqlIsCharacter(st) || rcSqlIsBinary(st);
        // Variable slots hold their length little-endian in bytes 1 and 2: 0x10, 0x01 gives 272.
        // Only the indicator and those value bytes need clearing, because the rest of the slot
        // stayed zero.
        uint32_t old = variable ? RC_TMP_INDICATOR + uint32_t(dst[1] | (dst[2] << 8)) : slot;
        std::memset(dst, 0, old);
    } else {
        // Puts must follow column order and stop once reading starts; otherwise slots would land
        // in the wrong place in the stream.
        if (t->reading || column != t->nextColumn)
            return postText(t, RC_MSG_GENERAL_ERROR,
                            "Temporary-table values are stored column by column before reading.");
        // Room for the widest slot; a compact slot then takes only its value.
        if (t->used + slot > t->capacity && rcTmpGrow(t) != 0)
            return -1;
        dst = t->rows + t->used;
        std::memset(dst, 0, slot);
    }
    unsigned char *v = dst + RC_TMP_INDICATOR;
    int16_t rc = 0;
    // A null value pointer is stored as NULL too: indicator RC_TMP_NULL, with the value area given
    // the storage type's filler.
    if (isNull || value == nullptr) {
        dst[0] = RC_TMP_NULL;
        rcTmpNullFiller(c.storageType, v);
    } else {
        const auto *src = static_cast<const unsigned char *>(value);
        switch (c.sqlType) {
        // BIT is stored as a 32-bit int of the truth byte.
        case SQL_BIT: putInt(v, rcCmpTruthByte(*src)); break;
        case SQL_C_UTINYINT: putInt(v, *src); break;
        case SQL_SMALLINT: {
            int16_t x;
            std::memcpy(&x, src, sizeof x);
            putInt(v, x);
            break;
        }
        case SQL_REAL: {
            float x;
            std::memcpy(&x, src, sizeof x);
            putDouble(v, x);
            break;
        }
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR: {
            // Never read past the source: a CHAR array of its declared length,
            // terminated text, or the length given.
            size_t bound = length >= 0 ? size_t(length) : SIZE_MAX;
            // One byte of valueSize is kept for the terminator, which the zeroed slot already
            // holds. Scanning room + 1 bytes is enough to see overflow: with valueSize 6,
            // "abcdefg" scans 6 > 5, keeps "abcde" and reports truncation, but "abcde  " passes
            // silently.
            size_t room = c.valueSize - 1;
            size_t n =
                strnlen(reinterpret_cast<const char *>(src), bound < room + 1 ? bound : room + 1);
            if (n > room) {
                n = room;
                if (!onlyBlanksFrom(src, room, bound))
                    rc = noteTruncation(t);
            }
            std::memcpy(v, src, n);
            dst[1] = static_cast<unsigned char>(n & 0xFF);
            dst[2] = static_cast<unsigned char>(n >> 8);
            break;
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            // A length of zero or less stores an empty value; bytes beyond valueSize are cut and
            // reported.
            size_t n = length > 0 ? size_t(length) : 0;
            if (n > c.valueSize) {
                n = c.valueSize;
                rc = noteTruncation(t);
            }
            std::memcpy(v, src, n);
            dst[1] = static_cast<unsigned char>(n & 0xFF);
            dst[2] = static_cast<unsigned char>(n >> 8);
            break;
        }
        default: // INTEGER, DOUBLE, FLOAT, DATE, TIME, TIMESTAMP, the private types
            // FLOAT is copied as a double; the other types copy their full fixed valueSize.
            std::memcpy(v, src, c.sqlType == SQL_FLOAT ? sizeof(double) : c.valueSize);
            break;
        }
    }
    // An in-place put never advances the stream or counts a row.
    if (t->inPlace)
        return rc;
    // A compact table records each variable column's longest value, used by rcTmpSettle to size
    // the settled slot, and advances only by the compact slot, so the stream holds slots of
    // varying width until settled.
    if (t->compact && rcTmpIsVariable(c.storageType)) {
        uint32_t n = uint32_t(dst[1] | (dst[2] << 8));
        if (n > t->columns[column].longest)
            t->columns[column].longest = n;
        slot = rcTmpCompactSlot(c.storageType, n);
    }
    // pending marks puts since the last spill; rcTmpRewind and rcTmpSettle spill them first when
    // the table has a file.
    t->used += slot;
    t->streamLength += slot;
    t->windowEnd = t->streamLength;
    t->pending = 1;
    if (++t->nextColumn == t->columnCount) {
        t->nextColumn = 0;
        ++t->rowCount;
        // The limit check receives this put's result, so a truncation return can pass through it.
        if (t->limit > 0)
            return rcTmpLimitRow(t, rc);
    }
    return rc;
}

// Settles a compact table first and sets reading, which ends all further puts. value points into
// the row buffer or the decoded row; length is the stored length for variable columns, else
// valueSize.
int16_t rcTmpColumnValue(TempTable *t, uint16_t column, const void **value, uint32_t *length,
                         bool *isNull)
{
    if (column >= t->columnCount)
        return -1;
    if (t->failed)
        return failedTable(t);
    if (t->currentRow < 0 || t->currentRow >= t->rowCount)
        return postText(t, RC_MSG_GENERAL_ERROR, "No current row in the temporary table.");
    if (t->compact && !t->settled && rcTmpSettle(t) != 0)
        return -1;
    t->reading = true;
    const TempTableColumn &c = t->columns[column];
    const unsigned char *row = rowAt(t, t->currentRow);
    if (row == nullptr)
        return -1;
    const unsigned char *slot = row + c.rowOffset;
    *isNull = slot[0] == RC_TMP_NULL;
    *value = slot + RC_TMP_INDICATOR;
    bool variable = rcSqlIsCharacter(c.storageType) || rcSqlIsBinary(c.storageType);
    *length = variable ? uint32_t(slot[1] | (slot[2] << 8)) : c.valueSize;
    return 0;
}

int16_t rcTmpGetColumn(TempTable *t, uint16_t column, void *target, int32_t targetLength,
                       int16_t cType, int32_t *indicator, int32_t *outLength)
{
    const void *value;
    uint32_t length;
    bool isNull;
    int16_t rc = rcTmpColumnValue(t, column, &value, &length, &isNull);
    if (rc != 0)
        return rc;
    // Here indicator 1 means NULL and 0 a value; NULL returns before any conversion.
    if (isNull) {
        *indicator = 1;
        return 0;
    }
    *indicator = 0;
    const TempTableColumn &c = t->columns[column];
    int16_t dstType = cType == kCnvDefaultCType ? defaultCType(c.sqlType) : cType;
    int32_t got = 0;
    int32_t msg;
    // A fixed type read in its own form is copied raw; a target smaller than valueSize gets the
    // out-of-range message and -1.
    if (dstType == c.storageType && !rcSqlIsCharacter(c.storageType) &&
        !rcSqlIsBinary(c.storageType)) {
        // Same form (the private exact types among them): a copy.
        if (targetLength < int32_t(c.valueSize))
            msg = kCnvMsgOutOfRange;
        else {
            std::memcpy(target, value, c.valueSize);
            got = int32_t(c.valueSize);
            msg = kCnvMsgSuccess;
        }
    } else {
        // The converter sees every variable text type as SQL_CHAR and every binary type as
        // SQL_BINARY; only decimal targets take the owner's precision and scale.
        int16_t srcType = c.storageType;
        if (rcSqlIsCharacter(srcType))
            srcType = SQL_CHAR;
        else if (rcSqlIsBinary(srcType))
            srcType = SQL_BINARY;
        bool exact = dstType == SQL_DECIMAL || dstType == RC_SQL_DECIMAL38;
        msg = rcCnvConvert(value, srcType, int32_t(length), 0, target,
                           static_cast<uint16_t>(dstType), targetLength,
                           exact ? t->owner.numPrecision : 0, exact ? t->owner.numScale : 0, &got);
    }
    if (outLength != nullptr)
        *outLength = got;
    if (msg == kCnvMsgSuccess)
        return 0;
    rcErrPost(t->owner.errors, static_cast<uint32_t>(msg), nullptr, 0, nullptr);
    // Truncation messages return 1 after posting; every other message returns -1.
    return msg == kCnvMsgTruncated || msg == RC_MSG_STRING_DATA_RIGHT_TRUNCATION ? 1 : -1;
}

// An out-of-range row returns -1 without posting; a valid one settles the table before becoming
// current.
int16_t rcTmpSetRow(TempTable *t, int64_t row)
{
    if (t->failed)
        return failedTable(t);
    if (row < 0 || row >= t->rowCount)
        return -1;
    if (rcTmpSettle(t) != 0)
        return -1;
    t->reading = true;
    t->currentRow = row;
    return 0;
}

// Direction 1 steps forward, 100 at the last row, and moves from -1 to row 0. Direction 2 steps
// back and stays at row 0. Direction 3 goes to the first row. Any other value is a no-op returning
// 0.
int16_t rcTmpMove(TempTable *t, int direction)
{
    if (t->failed)
        return failedTable(t);
    if (t->rowCount == 0)
        return 100;
    if (rcTmpSettle(t) != 0)
        return -1;
    t->reading = true;
    switch (direction) {
    case 1:
        if (t->currentRow >= t->rowCount - 1)
            return 100;
        ++t->currentRow;
        return 0;
    case 2:
        if (t->currentRow > 0)
            --t->currentRow;
        return 0;
    case 3: t->currentRow = 0; return 0;
    default: return 0;
    }
}

int64_t rcTmpRowNumber(const TempTable *t) { return t->currentRow; }

int64_t rcTmpRowCount(const TempTable *t) { return t->rowCount; }

// Errors also return 0, the same as equal rows, and are posted unless the table had already
// failed. Keys are built after settling because rcTmpSettle frees them.
int rcTmpCompareRows(TempTable *t, int64_t rowA, int64_t rowB)
{
    if (t->failed || rowA < 0 || rowB < 0 || rowA >= t->rowCount || rowB >= t->rowCount) {
        if (!t->failed)
            postText(t, RC_MSG_GENERAL_ERROR, "No such row in the temporary table.");
        return 0;
    }
    if (rcTmpSettle(t) != 0 || rcTmpBuildKeys(t) != 0)
        return 0;
    t->reading = true;
    // Decoded rows of a spilled table stay apart: the two last decoded.
    const unsigned char *a = rowAt(t, rowA);
    // The second row is decoded only if the first one was.
    const unsigned char *b = a == nullptr ? nullptr : rowAt(t, rowB);
    if (b == nullptr)
        return 0;
    return rcTmpCompareRowBytes(t, a, b);
}

void rcTmpFree(TempTable *t)
{
    if (t == nullptr)
        return;
    // The file by its record when it is open, else by its name (closed for
    // the sort library, or the record's close failed).
    if (t->spill != nullptr)
        rcFileClose(t->spill, true);
    else if (t->spillName != nullptr)
        rcFileDelete(t->spillName);
    rcMemFree(t->spillName);
    rcMemFree(t->rows);
    rcMemFree(t->columns);
    rcMemFree(t->keys);
    rcMemFree(t->bound);
    rcTmpDenseFree(t->dense);
    rcSrtFileClose(t->longValues);
    rcListHolderFree(t->ownFiles);
    rcMemFree(t);
}

// ---- Rows as records --------------------------------------------------------

bool rcTmpRowFits(const TempTable *t)
{
    // Like rcTmpGrow, the limit is never below one row; a spilled table reports no fit.
    uint64_t limit = t->owner.limits.memoryLimit;
    if (limit < uint64_t(t->rowLength))
        limit = uint64_t(t->rowLength);
    return t->spillName == nullptr && uint64_t(t->used) + uint32_t(t->rowLength) <= limit;
}

int16_t rcTmpAppendRow(TempTable *t, const unsigned char *row)
{
    if (t->failed)
        return failedTable(t);
    // Whole rows bypass the column-by-column put, so compact tables, partial rows and tables
    // already being read are refused.
    if (t->reading || t->nextColumn != 0 || t->compact)
        return postText(t, RC_MSG_GENERAL_ERROR,
                        "Temporary-table rows are stored whole before reading.");
    // Each rcTmpGrow either enlarges the buffer or spills it; the loop repeats until the row fits
    // or a call fails.
    uint32_t len = uint32_t(t->rowLength);
    // Room for the whole row: grow, or spill the buffer (the table's limit
    // holds at least one row).
    while (t->used + len > t->capacity)
        if (rcTmpGrow(t) != 0)
            return -1;
    std::memcpy(t->rows + t->used, row, len);
    t->used += len;
    t->streamLength += len;
    t->windowEnd = t->streamLength;
    t->pending = 1;
    ++t->rowCount;
    return 0;
}

unsigned char *rcTmpRowBytes(TempTable *t, int64_t row)
{
    // A writable row pointer exists only for rows held in memory: failed, spilled or out-of-range
    // tables, or a failed settle, give null.
    if (t->failed || row < 0 || row >= t->rowCount ||
        (t->compact && !t->settled && rcTmpSettle(t) != 0) || t->spillName != nullptr)
        return nullptr;
    return t->rows + uint64_t(row) * uint32_t(t->rowLength);
}

// Columns, keys and buffer capacity are kept; only the rows go, under a new serial. Spilled and
// in-place tables cannot be cleared.
int16_t rcTmpClearRows(TempTable *t)
{
    if (t->spillName != nullptr || t->failed)
        return postText(t, RC_MSG_GENERAL_ERROR, "A spilled temporary table cannot be cleared.");
    if (t->inPlace)
        return postText(t, RC_MSG_GENERAL_ERROR, "A row rewritten in place cannot be cleared.");
    rcTmpRowsMoved(t);
    t->used = 0;
    t->streamLength = 0;
    t->windowStart = 0;
    t->windowEnd = 0;
    t->rowCount = 0;
    t->currentRow = -1;
    t->pending = 0;
    t->nextColumn = 0;
    t->reading = false;
    // The column widths, longest lengths and row length are reset to their declared values.
    if (t->compact)
        rcTmpUnsettle(t); // puts start again at the declared widths
    return 0;
}

// Like rcTmpColumnValue, but returns the whole row in the fixed layout, or null after posting.
const unsigned char *rcTmpCurrentRowBytes(TempTable *t)
{
    if (t->failed) {
        failedTable(t);
        return nullptr;
    }
    if (t->currentRow < 0 || t->currentRow >= t->rowCount) {
        postText(t, RC_MSG_GENERAL_ERROR, "No current row in the temporary table.");
        return nullptr;
    }
    if (rcTmpSettle(t) != 0)
        return nullptr;
    t->reading = true;
    return rowAt(t, t->currentRow);
}
