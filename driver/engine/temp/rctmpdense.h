// Spilled temporary tables: the dense record form of their files.
//
// Rows stay in the row buffer in the layout their puts gave them (the fixed
// layout, or a compact table's stream of slots as long as their values)
// until the buffer is full. Then its complete rows are rewritten in place as
// dense records and appended to the spill file; an incomplete row moves to
// the buffer's start. A dense record is never longer than the row it comes
// from, so the rewrite needs no second buffer.
//
// A dense record is the sort library's VS record: a 2-byte length
// (little-endian, the bytes that follow; 0xFFFF and a 4-byte length for a
// body that long, which only a row too long to sort has), then per column, in the table's
// dense order (the sort keys by key position, then the other columns in
// column order, fixed at the first spill), a header byte and the value:
//   0xFF                  NULL; nothing follows (the fixed layout's filler
//                         comes back when the row is read)
//   text and binary       n (0..252) and n bytes; 253 and a byte m, then
//                         253 + m bytes (values of 253 to 256 bytes)
//   the other types       0x00 and the value's bytes (its value size)
//   254 and a byte b      (b & 0x7F) + 1 fields in a row (2 to 128) that are
//                         all NULL (b & 0x80) or all empty text or binary
//                         values: the unused pieces of a long text key take
//                         two bytes together
// Nothing of a slot's padding or unused width is written, so a file holds
// about the bytes of its values, whatever the columns' declared widths.
//
// The external sort sorts the file as VS records on one key of type XR: the
// library hands both records to rcTmpCompareDense, which orders them as
// rcTmpCompareRowBytes orders the same rows in the fixed layout.
//
// Reading a spilled table loads windows of the file into the row buffer and
// decodes the row asked for into the fixed layout (a compact table's
// settled layout), into one of two row buffers that keep the two rows last
// decoded: the current row and the row it is compared with stay decoded
// together. A row is found from the offset of every 32nd row, learnt as the
// reads pass them, and from the last row found.
#pragma once

#include "driver/core/rccnv.h"
#include "driver/engine/temp/rctmpdef.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A value of a dense record as a comparison reads it.
struct rcTmpDenseField {
    const unsigned char *value;
    uint32_t length;
    bool isNull;
};

struct rcTmpDense {
    uint16_t *order;                    // dense position -> column
    const unsigned char **slots;        // a row's slots while it is written, per column
    uint16_t *keyAt;                    // key position -> dense position (rcTmpDenseSortReady)
    uint16_t scanTo;                    // dense positions a comparison reads
    rcTmpDenseField *fieldsA, *fieldsB; // a comparison's fields, scanTo each
    unsigned char *record;              // one record being written (rowLength + 6 bytes)
    uint32_t recordSize;
    uint64_t fileLength; // bytes in the file
    int64_t fileRows;    // rows in the file
    // Reading: offsets of rows 0, 32, 64 ... (marks known so far) and the
    // last row found.
    uint64_t *marks;
    uint64_t markCount, markCapacity;
    int64_t atRow;
    uint64_t atOffset;
    uint64_t atNext; // the offset of the record after it, once read (0 unknown)
    // The two rows last decoded, in the fixed layout.
    unsigned char *decoded[2];
    int64_t decodedRow[2];
    uint32_t decodedSize;
    uint8_t older; // the buffer to reuse next
    // The window of the file that the row buffer holds while reading.
    uint64_t windowStart, windowEnd;
};

// The filler a NULL leaves in a slot's value bytes (zero bytes already
// there), so that every road sees a value of the type.
inline void rcTmpNullFiller(int16_t storageType, unsigned char *value)
{
    static const int32_t nullInt = INT_MIN;
    // The smallest positive normal double.
    static const uint64_t nullDouble = 0x0010000000000000ull;
    // "-99999999999999.9999" at scale 4.
    static const int64_t nullScaled = -999999999999999999ll;
    switch (storageType) {
    case SQL_INTEGER: std::memcpy(value, &nullInt, sizeof nullInt); break;
    case SQL_DOUBLE: std::memcpy(value, &nullDouble, sizeof nullDouble); break;
    case RC_SQL_SCALED64: std::memcpy(value, &nullScaled, sizeof nullScaled); break;
    default: break;
    }
}

// Appends the complete rows of the row buffer to the spill file (open) as
// dense records and keeps an incomplete row at the buffer's start. Makes
// the dense state at the first call. 0, or -1 after posting (the file is
// then gone: 11438 for a failed write, 5136).
int16_t rcTmpDenseSpill(TempTable *t);
// Row `row` of a spilled table, decoded into the fixed layout; valid until
// the second next decode. Null after posting (11413, 5136).
const unsigned char *rcTmpDenseRow(TempTable *t, int64_t row);
// The file was rewritten (sorted): row offsets and decoded rows are
// forgotten; the rows are read again from the file's start.
void rcTmpDenseRestart(TempTable *t);
// After a sort that left out copies (rcTmpSetDropCopies): the file holds
// the table's row count of records in `length` bytes.
void rcTmpDenseSorted(TempTable *t, uint64_t length);
// Before an external sort, once the keys are built: where each key lies in
// a dense record. 0, or -1 after posting 5136.
int16_t rcTmpDenseSortReady(TempTable *t);
// Compares two dense records' bodies (after the length) on the table's
// keys (t->keys built): <0, 0, >0, as rcTmpCompareRowBytes.
int rcTmpCompareDense(const TempTable *t, const unsigned char *a, size_t lenA,
                      const unsigned char *b, size_t lenB);
// Eight bytes of a dense record's first key, as rcTmpKeyPrefix gives them
// for the row: a smaller prefix means an earlier record.
uint64_t rcTmpDensePrefix(const TempTable *t, const unsigned char *body, size_t length);
void rcTmpDenseFree(rcTmpDense *d);

// The spill file (rctmpspill.cpp), for the puts, the dense records, compact
// tables and the sort driver: rcTmpGrow makes room for a value (grows, or
// spills); rcTmpSpill appends the buffer's complete rows to the spill file
// (made at the first call); rcTmpRewind sends rows still in the buffer to
// the file and starts reading a spilled table again at its first row,
// after the file was rewritten (sorted).
int16_t rcTmpGrow(TempTable *t);
int16_t rcTmpSpill(TempTable *t);
int16_t rcTmpRewind(TempTable *t);
// The file set that files made for owner are opened in: the owner's, else
// *own (made here on first use; the caller frees it with
// rcListHolderFree once its files are closed). Null when memory ran out.
rcListHolder *rcTmpFileSet(const rcTmpOwner &owner, rcListHolder **own);
// Creates a new private file "SWP<pid>_XXXXXX" in the owner's work
// directory, open for reading and writing as a record of set: 0 (*file
// set; its name is the record's), or -1 after posting 11412 and 5135 with
// the file error text.
int16_t rcTmpSpillName(const rcTmpOwner &owner, rcListHolder *set, rcFile **file);
// The work directory the owner names (TempFileDirectory or the system's).
void rcTmpWorkDirectory(const rcTmpOwner &owner, char *buffer, size_t size);
// Closes and deletes the spill file; the table is marked failed.
void rcTmpDiscardFile(TempTable *t);
