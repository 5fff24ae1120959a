// Column values of the current row for evaluation, and value holders.
#include <cstring>

#include "driver/core/rcsqltype.h"
#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/expr/rcevl.h"

namespace {

// A column reference reads as NULL when its nullRow pointer is set and points at true; a null
// pointer means the row is never forced to NULL.
bool OnNullRow(const rcEvlColumnRef *col) { return col->nullRow && *col->nullRow; }

// Posts the code, mapped through rcErrMapDrm, only when a queue is given, and always answers -1 so
// a caller can return the result directly.
int16_t PostCode(rcErrorQueue *errors, int32_t code)
{
    if (errors)
        rcErrPost(errors, rcErrMapDrm(code), nullptr, code, nullptr);
    return -1;
}

} // namespace

// Reads a column's whole value into buffer and answers 0 for a value, a NULL or a cut value alike,
// or -1 on a read failure. *length is the byte count left in the buffer, never more than size.
int16_t rcEvlFetchColumn(rcErrorQueue *errors, const rcEvlColumnRef *col, void *buffer,
                         uint32_t size, bool *isNull, uint32_t *length)
{
    *isNull = false;
    *length = 0;
    // No read happens for a NULL row. A character buffer gets an empty string so a caller reading
    // it as text sees no stale bytes.
    if (OnNullRow(col)) {
        *isNull = true;
        if (rcSqlIsCharacter(col->sqlType) && size > 0)
            static_cast<char *>(buffer)[0] = '\0';
        return 0;
    }
    uint32_t got = 0;
    int32_t rc = rcSrcRead(col->src, col->sqlType, buffer, size, &got);
    if (rc == RC_EVL_COL_NULL) {
        *isNull = true;
        if (rcSqlIsCharacter(col->sqlType) && size > 0)
            static_cast<char *>(buffer)[0] = '\0';
        return 0;
    }
    // Truncation is not an error here: the cut value is kept and the call still answers 0.
    if (rc != 0 && rc != RC_EVL_COL_TRUNCATED)
        return PostCode(errors, rc);
    // The reader may report the value's full length, which can exceed what it copied, so the count
    // is clamped to the buffer.
    if (got > size)
        got = size;
    // A BIT is normalised to exactly 0 or 1.
    if (col->sqlType == SQL_BIT && size > 0) {
        auto *b = static_cast<unsigned char *>(buffer);
        b[0] = b[0] ? 1 : 0;
    }
    // Example: with size 5 and the value "hello", got is 5, becomes 4, buffer[4] gets the NUL, and
    // *length is 4.
    if (rcSqlIsCharacter(col->sqlType) && size > 0) {
        // The terminator takes the last byte of a value that filled the buffer.
        if (got >= size)
            got = size - 1;
        static_cast<char *>(buffer)[got] = '\0';
    }
    *length = got;
    return 0;
}

// Reads one piece from byte offset on. It answers 1 while the read was cut (more remains), 0 when
// the rest fit, and -1 on failure.
int16_t rcEvlFetchColumnPart(rcErrorQueue *errors, const rcEvlColumnRef *col, void *buffer,
                             uint32_t size, uint32_t offset, bool *isNull, uint32_t *length)
{
    *isNull = false;
    *length = 0;
    if (OnNullRow(col)) {
        *isNull = true;
        if (rcSqlIsCharacter(col->sqlType) && size > 0)
            static_cast<char *>(buffer)[0] = '\0';
        return 0;
    }
    // A text keeps its last byte for the terminator, so that every byte of the
    // value is delivered once over the pieces.
    bool text = rcSqlIsCharacter(col->sqlType);
    // Example: size 10 for a text gives room 9, leaving buffer[9] for the terminator.
    uint32_t room = text && size > 0 ? size - 1 : size;
    // Asks the reader to start at offset. The reader reports the whole value's length back through
    // partial.size.
    DRM_RETINFO partial{0, offset};
    uint32_t got = 0;
    int32_t rc = rcSrcRead(col->src, col->sqlType, buffer, room, &got, &partial);
    if (rc == RC_EVL_COL_NULL) {
        *isNull = true;
        return 0;
    }
    if (rc != 0 && rc != RC_EVL_COL_TRUNCATED)
        return PostCode(errors, rc);
    // The length is what is left from the offset on (the reader tells the
    // whole value's size), as for every other value read in pieces.
    *length = partial.size > offset ? partial.size - offset : got;
    if (text && size > 0)
        static_cast<char *>(buffer)[got < room ? got : room] = '\0';
    // The answer 1 tells the caller to call again with a larger offset.
    return rc == RC_EVL_COL_TRUNCATED ? 1 : 0;
}

// Replaces the holder's value. The old contents are freed first, so the holder must already be in
// a valid state. A character value is copied to owned memory with a terminator; any other value is
// copied in place.
int16_t rcEvlStoreResult(rcErrorQueue *errors, int16_t sqlType, rcEvlHolder *holder,
                         const void *value, uint32_t length)
{
    rcEvlHolderFree(holder);
    holder->sqlType = sqlType;
    if (rcSqlIsCharacter(sqlType)) {
        char *copy = static_cast<char *>(rcMemAlloc(length + 1));
        if (!copy) {
            if (errors)
                rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            return -1;
        }
        std::memcpy(copy, value, length);
        copy[length] = '\0';
        holder->kind = RC_EVL_HOLD_TEXT;
        holder->text = copy;
        return 0;
    }
    // The number of bytes `value` must hold for the type. Any type not listed, BIT for instance,
    // copies 1 byte.
    size_t n = sqlType == RC_SQL_DECIMAL38                     ? 38
               : sqlType == RC_SQL_SCALED64                    ? 8
               : sqlType == SQL_TIMESTAMP                      ? sizeof(TIMESTAMP_STRUCT)
               : sqlType == SQL_DATE                           ? sizeof(DATE_STRUCT)
               : sqlType == SQL_TIME                           ? sizeof(TIME_STRUCT)
               : sqlType == SQL_DOUBLE || sqlType == SQL_FLOAT ? 8
               : sqlType == SQL_INTEGER || sqlType == SQL_REAL ? 4
               : sqlType == SQL_SMALLINT                       ? 2
                                                               : 1;
    holder->kind = RC_EVL_HOLD_INPLACE;
    std::memcpy(holder->value, value, n);
    return 0;
}

// Frees only text the holder owns and resets it to empty, so a second call or a following store
// finds nothing to free.
void rcEvlHolderFree(rcEvlHolder *holder)
{
    if (holder->kind == RC_EVL_HOLD_TEXT && holder->text)
        rcMemFree(holder->text);
    holder->text = nullptr;
    holder->kind = 0;
}
