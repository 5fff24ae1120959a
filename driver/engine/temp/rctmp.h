// Temporary tables: the rows that grouping, ordering, DISTINCT, UNION and the
// catalog result sets collect first and read back later, usually sorted.
//
// Interface and legal order of calls (all answer 0 success, 1 success with a
// warning posted, -1 after a message was posted on the owner's error queue
// (or, where said, without one), 100 at the end of the rows):
//   rcTmpCreate(owner, &t)                      the owner block is copied
//                                               (rcTmpOwnerOf(stmt, cancel))
//   rcTmpAddColumn(t, sqlType, precScale, len)  each column, before any row
//   rcTmpSetSortKey(t, keyPos, column, desc)    optional; keys 0, 1, 2 ...
//   rcTmpSetLimit(t, n)                         optional, after the keys:
//                                               only the first n rows in
//                                               key order are kept
//   rcTmpPutColumn[Len](t, value, column, null) column by column, row by
//                                               row; the last column
//                                               completes a row. Grows the
//                                               row buffer, then spills.
//   rcSwpSortExec(t)                            optional (rcswp.h)
//   rcTmpSetRow(t, n) / rcTmpMove(t, dir)       position; then
//   rcTmpGetColumn / rcTmpColumnValue           read values of that row
//   rcTmpCompareRows(t, a, b)                   key order of two rows
//   rcTmpFree(t)                                closes and deletes the files
// No row may be put once reading or sorting has begun. After a failed spill
// or sort the table's file is gone and every further call answers -1.
//
// Rows have a fixed layout: one slot per column, a 4-byte indicator (byte 0:
// 1 NULL, 0 value; bytes 1-2: the byte length of a text or binary value)
// then the value in its storage type, padded to 4 bytes. Text is always
// terminated within its slot. The rows put (all rows in the order put)
// live in a row buffer that grows by growStep up to memoryLimit; past that
// the buffer's rows are appended to a private spill file (created O_EXCL as
// "SWP<pid>_XXXXXX" in TempFileDirectory; files of processes that no longer
// exist are removed when the next one is made, and at a process's first
// connect: rcTmpSweepOrphans) and the buffer is reused.
// The spill file and the sort-file store are records of the owner's file
// set (rcfile.h; the statement's), or of the table's own set when the
// owner gives none; they are closed and deleted with the table.
// The file holds each row as a dense record, its values at their own
// length without padding or unused width (rctmpdense.h), so that files
// follow the data, not the declared widths; reading a spilled table loads
// windows of the file at 64-bit offsets and decodes the row read into the
// fixed layout. A compact table (rcTmpSetCompact) also keeps its rows in
// the buffer with each text and binary slot only as long as its value, and
// settles into the fixed layout, with those slots as wide as the longest
// value put, when reading begins.
//
// Sort keys order NULL as a value of its own (first ascending, last
// descending), text by the driver's Windows-1252 collation without regard
// to case or trailing blanks, doubles by value (-0.0 equals 0.0, NaN last);
// the in-memory sort and the external sort agree, and both keep rows with
// equal keys in the order they were put.
#pragma once

#include "driver/engine/temp/rctmpdef.h"
#include "driver/engine/temp/rctmpsettle.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct rcStmt;
// The owner block of a statement's tables, for catalog results and query
// plans alike: its error queue, engine options (NoOptSort), numeric
// precision and scale, engine trace and the default limits; the cancel flag
// is the caller's (SQLCancel sets it), null for none.
rcTmpOwner rcTmpOwnerOf(rcStmt *stmt, const rcTmpCancelFlag *cancel);

int16_t rcTmpCreate(const rcTmpOwner &owner, TempTable **out);
// Posts 5160 (driver not capable) for a type the table cannot store
// (TINYINT, BIGINT, NUMERIC, DECIMAL and any other type outside the list).
int16_t rcTmpAddColumn(TempTable *t, int16_t sqlType, uint32_t precScale, int32_t length);
// Before the first row, for a table filled by puts and read through the
// column calls only: text and binary slots are stored as long as their
// values, and when reading or sorting begins the table settles once into
// the fixed layout with those slots sized by the longest value put (never
// wider than the declared slot). From then on valueSize, rowOffset and
// rowLength describe the settled layout; whole-row calls see it too.
int16_t rcTmpSetCompact(TempTable *t);
// After the columns, before the first row, for a table that holds one row
// that puts rewrite (the grouping's row of the current input row): the row
// is made at once with every column NULL, is current from then on, and
// each put replaces one column's value in place, in any column order,
// clearing only the bytes the old value took. The row's bytes are those the
// same values put into a fresh row would give. Answers as the puts do.
int16_t rcTmpSetInPlace(TempTable *t);
// Posts 11414 for a binary key column; -1 without a message for a bad index.
int16_t rcTmpSetSortKey(TempTable *t, uint16_t keyPosition, uint16_t column, bool descending);
// Marks a key column (after rcTmpSetSortKey) as a piece of a long text that
// goes on from the key before it; -1 for a column that is no key.
int16_t rcTmpSetKeyContinues(TempTable *t, uint16_t column);
// The table's rows are read only for the first of each run of rows with
// equal keys (a DISTINCT): its sort may leave out a row whose
// stored values are byte for byte those of the row before it in key order
// (such a row is never the first of its run), and the row count then
// counts the rows kept. Rows equal by their keys but not byte for byte
// (texts equal by the collation) all stay, for the reader to pass over.
inline void rcTmpSetDropCopies(TempTable *t) { t->dropCopies = true; }
// Only the first n rows (n > 0) in the order of the sort keys are to be
// kept, rows of equal keys in the order put (a top-n of an ordering): after
// the columns and keys, before the first row, for a table that is not
// compact and whose owner's options do not ask for the external sort. Rows
// that cannot be among the first n are dropped as they are put (the row
// count then does not grow), and rcSwpSortExec leaves the first n. The
// table never leaves memory: its row buffer may grow past memoryLimit up to
// hashMemoryLimit to hold twice n rows. 0 when taken; 100, with the table
// left as it was, when twice n rows would fit neither limit (the caller
// keeps every row then); -1 after posting.
int16_t rcTmpSetLimit(TempTable *t, int64_t n);
// value in the C form of the column's SQL type (text terminated, or a CHAR
// array of the column's length; binary: the column's length in bytes).
int16_t rcTmpPutColumn(TempTable *t, const void *value, uint16_t column, bool isNull);
// The same with an explicit byte length for text and binary (SQL_NTS for
// terminated text); ignored for the fixed types.
int16_t rcTmpPutColumnLen(TempTable *t, const void *value, int32_t length, uint16_t column,
                          bool isNull);
// The put of rcTmpPutColumnLen for a value (not NULL) of an INTEGER or
// DOUBLE column of a table written in place, done here: the common slots
// whole, indicator and value. False, with nothing done, for any other put.
inline bool rcTmpPutFixedInPlace(TempTable *t, uint16_t column, const void *value)
{
    if (!t->inPlace || t->failed || column >= t->columnCount || value == nullptr)
        return false;
    const TempTableColumn &c = t->columns[column];
    if (c.sqlType != SQL_INTEGER && c.sqlType != SQL_DOUBLE)
        return false;
    static_assert(RC_TMP_INDICATOR == 4, "a 4-byte indicator");
    unsigned char *dst = t->rows + c.rowOffset;
    std::memset(dst, 0, RC_TMP_INDICATOR);
    // Sizes known here, so that each copy is one move.
    if (c.sqlType == SQL_INTEGER)
        std::memcpy(dst + RC_TMP_INDICATOR, value, 4);
    else
        std::memcpy(dst + RC_TMP_INDICATOR, value, 8);
    return true;
}
// Converts the current row's value to cType (99: the column's own type);
// *indicator = 1 for NULL (target untouched), else 0. A cut value posts
// 01004 or 22001 and answers 1. outLength (optional) gets the full length.
int16_t rcTmpGetColumn(TempTable *t, uint16_t column, void *target, int32_t targetLength,
                       int16_t cType, int32_t *indicator, int32_t *outLength = nullptr);
// The current row's stored value without conversion: pointer into the row
// buffer (valid until the next call on the table), its byte length (text:
// without terminator) and NULL flag.
int16_t rcTmpColumnValue(TempTable *t, uint16_t column, const void **value, uint32_t *length,
                         bool *isNull);
// row is 0-based; -1 without a message when row < 0 or row >= row count.
int16_t rcTmpSetRow(TempTable *t, int64_t row);
// 1 next, 2 previous, 3 first; 100 at the end or with no rows.
int16_t rcTmpMove(TempTable *t, int direction);
int64_t rcTmpRowNumber(const TempTable *t);
int64_t rcTmpRowCount(const TempTable *t);
// Key order of two rows (0-based), as the sort orders them: <0, 0, >0;
// 0 as well after a failure (posted). Equal rows make one group or one
// DISTINCT row.
int rcTmpCompareRows(TempTable *t, int64_t rowA, int64_t rowB);
void rcTmpFree(TempTable *t);

// Rows as records, for a table kept as a store of groups that are updated
// in place (exec/rcexegroup.cpp); rows are the table's own layout.
//   rcTmpRowFits(t)           one more row stays within the memory limit
//   rcTmpAppendRow(t, row)    appends a whole row (grows, spills past the
//                             limit as puts do); 0 or -1 after posting
//   rcTmpRowBytes(t, n)       row n in the row buffer; null once the table
//                             spilled (or no such row)
//   rcTmpClearRows(t)         forgets every row of a table that never
//                             spilled, so that rows may be put again
//   rcTmpCurrentRowBytes(t)   the current row (its window loaded), null
//                             after posting
bool rcTmpRowFits(const TempTable *t);
int16_t rcTmpAppendRow(TempTable *t, const unsigned char *row);
unsigned char *rcTmpRowBytes(TempTable *t, int64_t row);
int16_t rcTmpClearRows(TempTable *t);
const unsigned char *rcTmpCurrentRowBytes(TempTable *t);

// Whole rows read back (rctmprow.cpp), for copying rows between tables of
// the same columns with rcTmpAppendRow: rcTmpReadRow makes row current and
// answers its bytes, from the spill file when the table spilled (valid until
// the next call on the table), or null after posting.
const unsigned char *rcTmpReadRow(TempTable *t, int64_t row);
// Puts the rows of a table held in its row buffer into another order, in
// place: row i becomes the row that was order[i] (order: a permutation of
// the row numbers), so that rows read in that order lie one after the
// other. No row is current afterwards. 0 done; 100 left as it was (a
// spilled, failed or in-place table, or one not settled).
int16_t rcTmpReorderRows(TempTable *t, const uint32_t *order);
// The memory limit that statements give their tables: memoryLimit and
// growStep from the environment variable QX_TMP_MEMORY_LIMIT (bytes) when
// it is set, so that tests can make every table spill; else the defaults.
rcTmpLimits rcTmpDefaultLimits();
// Removes the spill and sort files that processes no longer running left
// in the work directory (TempFileDirectory, else the system's temporary
// directory). Only the first call of a process does anything, so the
// connect calls it at no cost after the first. Answers how many files went.
int rcTmpSweepOrphans();
