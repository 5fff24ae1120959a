// Column sources: the one read routine over every kind (see rcevlsrc.h).
#include "driver/engine/expr/rcevlsrc.h"

#include <cstring>

#include "driver/core/rccnv.h"
#include "driver/engine/temp/rcsrtfile.h"
#include "driver/engine/temp/rctmp.h"

namespace {

// The bytes a piece column holds at most: a value shorter than that ended in
// the piece.
constexpr uint32_t kPiece = RC_TMP_MAX_VALUE - 1;

// Copies what the caller asks for of a value of `whole` bytes, `copied` of
// them already in buffer from `from` on: the terminator after them when it
// fits, the length left, and whether it was cut.
int32_t Finish(void *buffer, uint32_t length, uint32_t copied, uint64_t whole, uint32_t from,
               uint32_t *outLength, DRM_RETINFO *partial)
{
    uint32_t rest = whole > from ? static_cast<uint32_t>(whole - from) : 0;
    if (copied > rest)
        copied = rest;
    if (partial != nullptr)
        partial->size = static_cast<uint32_t>(whole);
    if (copied < length)
        static_cast<char *>(buffer)[copied] = '\0';
    *outLength = rest;
    return copied < rest ? RC_SRC_TRUNCATED : 0;
}

// A long value in the table's long-value store, at the offset its row keeps.
int32_t ReadLong(const rcSrc &s, int16_t sqlType, void *buffer, uint32_t length,
                 uint32_t *outLength, DRM_RETINFO *partial)
{
    const void *v = nullptr;
    uint32_t n = 0;
    bool isNull = false;
    if (rcTmpColumnValue(s.table, static_cast<uint16_t>(s.column), &v, &n, &isNull) < 0)
        return -1;
    if (isNull)
        return RC_SRC_NULL_VALUE;
    uint64_t at = 0;
    if (n != sizeof at)
        return -1;
    std::memcpy(&at, v, sizeof at);
    uint32_t from = partial != nullptr ? partial->delivered : 0;
    uint64_t stored = 0;
    uint32_t copied = 0;
    if (rcSrtFileReadPart(s.table->longValues, at, from, buffer, length, &isNull, &stored,
                          &copied) < 0)
        return -1;
    if (isNull)
        return RC_SRC_NULL_VALUE;
    // A text is stored with its terminator.
    uint64_t whole = sqlType == SQL_LONGVARCHAR && stored > 0 ? stored - 1 : stored;
    return Finish(buffer, length, copied, whole, from, outLength, partial);
}

// A value kept in piece columns: the pieces one after the other, each copied
// before the next is looked up (a spilled table may load another window for
// it).
int32_t ReadPieces(const rcSrc &s, void *buffer, uint32_t length, uint32_t *outLength,
                   DRM_RETINFO *partial)
{
    uint32_t offset = partial != nullptr ? partial->delivered : 0;
    uint32_t at = 0, copied = 0;
    for (uint16_t p = 0; p <= s.pieces; ++p) {
        const void *v = nullptr;
        uint32_t n = 0;
        bool isNull = false;
        if (rcTmpColumnValue(s.table, static_cast<uint16_t>(s.column + p), &v, &n, &isNull) < 0)
            return -1;
        if (isNull)
            return RC_SRC_NULL_VALUE;
        uint32_t from = offset > at ? offset - at : 0;
        if (from < n && copied < length) {
            uint32_t take = n - from < length - copied ? n - from : length - copied;
            std::memcpy(static_cast<char *>(buffer) + copied, static_cast<const char *>(v) + from,
                        take);
            copied += take;
        }
        at += n;
        if (n < kPiece)
            break; // the value ended in this piece
    }
    return Finish(buffer, length, copied, at, offset, outLength, partial);
}

// A text column's value as stored, when it fits the buffer with its
// terminator: copied up to a NUL within it and terminated, as the
// conversion to text copies it, without the conversion's own steps.
// kNotRead when not done (not a text column, or cut), else ReadRow's
// answer.
constexpr int32_t kNotRead = 1;

int32_t ReadRowText(const rcSrc &s, void *buffer, uint32_t length, uint32_t *outLength)
{
    if (s.column >= s.table->columnCount)
        return kNotRead;
    const TempTableColumn &c = s.table->columns[s.column];
    if (!rcSqlIsCharacter(c.sqlType) || !rcSqlIsCharacter(c.storageType))
        return kNotRead;
    const void *v = nullptr;
    uint32_t n = 0;
    bool isNull = false;
    if (rcTmpColumnValue(s.table, static_cast<uint16_t>(s.column), &v, &n, &isNull) != 0)
        return -1;
    if (isNull)
        return RC_SRC_NULL_VALUE;
    n = rcSrcTextEnd(v, n);
    if (n >= length)
        return kNotRead;
    std::memcpy(buffer, v, n);
    static_cast<char *>(buffer)[n] = '\0';
    *outLength = n;
    return 0;
}

int32_t ReadRow(const rcSrc &s, void *buffer, uint32_t length, uint32_t *outLength)
{
    int32_t text = ReadRowText(s, buffer, length, outLength);
    if (text != kNotRead)
        return text;
    int32_t indicator = 0;
    int32_t full = 0;
    int16_t rc = rcTmpGetColumn(s.table, static_cast<uint16_t>(s.column), buffer,
                                static_cast<int32_t>(length), kCnvDefaultCType, &indicator, &full);
    if (rc < 0)
        return -1;
    if (indicator == 1)
        return RC_SRC_NULL_VALUE;
    *outLength = static_cast<uint32_t>(full);
    return rc == 1 ? RC_SRC_TRUNCATED : 0;
}

} // namespace

int32_t rcSrcReadAny(const rcSrc &s, int16_t sqlType, void *buffer, uint32_t length,
                     uint32_t *outLength, DRM_RETINFO *partial)
{
    switch (s.kind) {
    case RC_SRC_CURSOR:
        return TamGetColumn(s.session, s.handle, s.column, buffer, length, outLength, partial,
                            sqlType);
    case RC_SRC_TEMP_ROW:
    case RC_SRC_BUILD_ROW:
        if (s.pieces > 0)
            return ReadPieces(s, buffer, length, outLength, partial);
        return ReadRow(s, buffer, length, outLength);
    case RC_SRC_LONG: return ReadLong(s, sqlType, buffer, length, outLength, partial);
    case RC_SRC_EVALUATED:
        return s.read(s.ctx, s.column, buffer, length, outLength, partial, sqlType);
    case RC_SRC_BLOCK:
        if (s.ctx == nullptr) // the cursor's own row
            return rcSrcReadCursor(s, sqlType, buffer, length, outLength, partial);
        // A number, read whole in its bytes as the cursor's read gives it.
        if (partial != nullptr)
            partial->size = s.pieces;
        if (length < s.pieces)
            return RC_SRC_TRUNCATED;
        std::memcpy(buffer, s.ctx, s.pieces);
        *outLength = s.pieces;
        return 0;
    default: return RC_SRC_NULL_VALUE;
    }
}
