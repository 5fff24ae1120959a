// Writers of the selection-array form of values (db_codec.h, kFormArray)
// straight into memory, one chosen per column of a window before its rows
// are read, so that writing a value is one indirect call and a few stores:
// no type switch, no Value built for a record number, no vector grown value
// by value.
//
// Interface: QxdbArrayColumn(type, bigEndian) gives the column's writer for
// a field of server type `type` (QxdbRecordColumn the one of the record
// number, field 0). A writer writes the value at row[index] (or `record`)
// at `p` and returns the end of what it wrote. The caller guarantees the
// room: `bound` bytes for the column, plus the bytes a `sized` column's
// value holds (text, picture, blob). A writer returns nullptr, with nothing
// written, when the value is not of the column's type: the caller writes it
// with Writer::PutValue instead. The bytes are those of Writer::PutValue in
// kFormArray, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxserver/db/db_value.h"

namespace qxdb {

using ArrayPut = uint8_t *(*)(uint8_t *p, const Value *row, size_t index, int32_t record);

struct ArrayColumn {
    ArrayPut put = nullptr;
    size_t bound = 0;   // bytes it writes at most, besides a sized value's bytes
    bool sized = false; // the value's bytes come on top of `bound`
};

// The writer of a field of `type`; an unknown type has a writer that always
// declines (put returns nullptr).
ArrayColumn QxdbArrayColumn(int type, bool bigEndian);
// The writer of the record number (a long integer).
ArrayColumn QxdbRecordColumn(bool bigEndian);

// The server real of `d` at p (10 bytes): what QxdbRealToServer writes.
void QxdbPutReal(uint8_t *p, double d);

} // namespace qxdb
