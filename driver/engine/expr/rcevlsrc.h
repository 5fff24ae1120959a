// Column sources: where a column reference's value comes from for the
// current row. A source is one of a small closed set of kinds; the plan node
// that produces the rows a column is read from binds the column's source
// when it opens (and binds it back when it hands the rows on), so a column
// never looks at run time for where its value lies, and it can only read
// the row of the node that bound it.
//
//   RC_SRC_CURSOR     a column of a data-module cursor's current row, read
//                     from the table's column cache when it holds the value
//                     ready (cacheHint: where the cache held it last), else
//                     with TamGetColumn
//   RC_SRC_TEMP_ROW   a column of a temporary table's current row; a long
//                     text kept in pieces names its first piece column and
//                     how many piece columns follow it
//   RC_SRC_BUILD_ROW  the same, in the table a hash join reads its inner
//                     rows into (the row of the join's current candidate)
//   RC_SRC_LONG       a long value kept in a temporary table's long-value
//                     store, its offset there in a column of the table's row
//   RC_SRC_NULL       no row: the value is NULL
//   RC_SRC_EVALUATED  a value its own routine makes for the current row (a
//                     union's values, a subquery's keys, rows of tests)
//   RC_SRC_BLOCK      a number of a table cursor's column that a hash
//                     join's probe side reads a block at a time
//                     (TamMoveBlock): bound so by the join for its whole run
//                     of the outer side; `ctx` the current row's bytes in
//                     the block, of the column's default type, `pieces`
//                     their size, never NULL; or ctx null while the row is
//                     the cursor's own (the scan's row between blocks), read
//                     as RC_SRC_CURSOR reads it (the cursor's column,
//                     session and handle kept)
//
// rcSrcRead reads any source as TamGetColumn reads a cursor's column, in
// the column's default type: 0, RC_SRC_NULL_VALUE, RC_SRC_TRUNCATED, or a
// negative code on failure (-1 for a temporary table's failure, posted on
// its owner's queue). partial: read from partial->delivered on, and
// partial->size tells the whole value's length (values kept in pieces or in
// the long-value store, and the cursor's and evaluated values as their
// routines do). A value read whole without partial from a cursor's column
// cache needs no call below: the check is inline.
#pragma once

#include <cstdint>
#include <cstring>

#include <sql.h>
#include <sqlext.h>

#include "driver/Sources/drm.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/tam/tam.h"

struct TempTable;

// Reads column `column` of its own current row, as TamGetColumn does: 0,
// 1004 NULL, 1006 truncated, a negative data-module code on failure.
using rcEvlColumnReader = int32_t (*)(void *source, uint32_t column, void *buffer, uint32_t length,
                                      uint32_t *outLength, DRM_RETINFO *partial, int16_t sqlType);

enum rcSrcKind : uint8_t {
    RC_SRC_NULL = 0,
    RC_SRC_CURSOR,
    RC_SRC_TEMP_ROW,
    RC_SRC_BUILD_ROW,
    RC_SRC_LONG,
    RC_SRC_EVALUATED,
    RC_SRC_BLOCK,
};

constexpr int32_t RC_SRC_NULL_VALUE = kDrmWarnNull;
constexpr int32_t RC_SRC_TRUNCATED = kDrmWarnTruncated;

struct rcSrc {
    uint8_t kind = RC_SRC_NULL;
    uint16_t pieces = 0;            // RC_SRC_TEMP_ROW: piece columns after `column`;
                                    // RC_SRC_BLOCK: the value's size
    mutable uint16_t cacheHint = 0; // RC_SRC_CURSOR: the cache entry found last
    uint32_t column = 0;            // the cursor's, the table's or the routine's column
    TamSession *session = nullptr;  // RC_SRC_CURSOR
    TamTableHandle *handle = nullptr;
    TempTable *table = nullptr;       // RC_SRC_TEMP_ROW, RC_SRC_BUILD_ROW, RC_SRC_LONG
    rcEvlColumnReader read = nullptr; // RC_SRC_EVALUATED
    void *ctx = nullptr;              // RC_SRC_EVALUATED, RC_SRC_BLOCK
};

inline rcSrc rcSrcCursor(TamSession *session, TamTableHandle *handle, uint32_t column)
{
    return rcSrc{.kind = RC_SRC_CURSOR, .column = column, .session = session, .handle = handle};
}
inline rcSrc rcSrcTempRow(TempTable *t, uint16_t column, uint16_t pieces = 0)
{
    return rcSrc{.kind = RC_SRC_TEMP_ROW, .pieces = pieces, .column = column, .table = t};
}
inline rcSrc rcSrcBuildRow(TempTable *t, uint16_t column)
{
    return rcSrc{.kind = RC_SRC_BUILD_ROW, .column = column, .table = t};
}
inline rcSrc rcSrcLong(TempTable *t, uint16_t column)
{
    return rcSrc{.kind = RC_SRC_LONG, .column = column, .table = t};
}
inline rcSrc rcSrcEvaluated(rcEvlColumnReader read, void *ctx, uint32_t column)
{
    return rcSrc{.kind = RC_SRC_EVALUATED, .column = column, .read = read, .ctx = ctx};
}
// A cursor's column read from a block: `value` its bytes in the current row.
inline rcSrc rcSrcBlock(const rcSrc &cursor, const void *value, uint16_t size)
{
    rcSrc s = cursor;
    s.kind = RC_SRC_BLOCK;
    s.pieces = size;
    s.ctx = const_cast<void *>(value);
    return s;
}

// A row column of a temporary table (or a hash join's table) held whole in
// one column of the row: what may be read there without the read routine.
inline bool rcSrcOnTableColumn(const rcSrc &s)
{
    return (s.kind == RC_SRC_TEMP_ROW || s.kind == RC_SRC_BUILD_ROW) && s.pieces == 0;
}

// The NUL rule of a text kept in a temporary table's row (or a hash join's
// table): the text ends at its first NUL within its length.
inline uint32_t rcSrcTextEnd(const void *text, uint32_t length)
{
    const void *nul = std::memchr(text, '\0', length);
    return nul == nullptr ? length
                          : static_cast<uint32_t>(static_cast<const char *>(nul) -
                                                  static_cast<const char *>(text));
}

// The value's bytes where a cursor's column cache holds them ready (see
// TamPeekColumn) or a block holds them; null otherwise and for every other
// kind.
inline const unsigned char *rcSrcPeek(const rcSrc &s, uint32_t *length, bool *isNull)
{
    if (s.kind != RC_SRC_CURSOR) {
        if (s.kind != RC_SRC_BLOCK)
            return nullptr;
        if (s.ctx != nullptr) {
            *length = s.pieces;
            *isNull = false;
            return static_cast<const unsigned char *>(s.ctx);
        }
    }
    return TamPeekColumn(s.handle, s.column, &s.cacheHint, length, isNull);
}

// A block's column on the cursor's own row reads as the cursor's column.
inline bool rcSrcOnCursorRow(const rcSrc &s)
{
    return s.kind == RC_SRC_CURSOR || (s.kind == RC_SRC_BLOCK && s.ctx == nullptr);
}

// A cursor's character value where its column cache holds it as a read
// would copy it out (see TamPeekText); null otherwise and for every other
// kind.
inline const unsigned char *rcSrcPeekText(const rcSrc &s, uint32_t *length, bool *isNull)
{
    if (!rcSrcOnCursorRow(s))
        return nullptr;
    return TamPeekText(s.session, s.handle, s.column, &s.cacheHint, length, isNull);
}

int32_t rcSrcReadAny(const rcSrc &s, int16_t sqlType, void *buffer, uint32_t length,
                     uint32_t *outLength, DRM_RETINFO *partial);

// A cursor's column (or a block's column on the cursor's own row) read.
inline int32_t rcSrcReadCursor(const rcSrc &s, int16_t sqlType, void *buffer, uint32_t length,
                               uint32_t *outLength, DRM_RETINFO *partial)
{
    // A value of a fixed size the cursor's column cache holds ready: copied
    // from there (a text may still want translating: it is read below).
    if (partial == nullptr && !rcSqlIsCharacter(sqlType) && !rcSqlIsBinary(sqlType)) {
        uint32_t got = 0;
        bool isNull = false;
        const unsigned char *held = TamPeekColumn(s.handle, s.column, &s.cacheHint, &got, &isNull);
        if (held != nullptr && got <= length) {
            if (isNull)
                return RC_SRC_NULL_VALUE;
            std::memcpy(buffer, held, got);
            *outLength = got;
            return 0;
        }
    }
    return TamGetColumn(s.session, s.handle, s.column, buffer, length, outLength, partial, sqlType);
}

inline int32_t rcSrcRead(const rcSrc &s, int16_t sqlType, void *buffer, uint32_t length,
                         uint32_t *outLength, DRM_RETINFO *partial = nullptr)
{
    if (s.kind != RC_SRC_CURSOR)
        return rcSrcReadAny(s, sqlType, buffer, length, outLength, partial);
    return rcSrcReadCursor(s, sqlType, buffer, length, outLength, partial);
}
