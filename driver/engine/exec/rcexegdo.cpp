// Direct column retrieval (see rcexegdo.h).
#include "driver/engine/exec/rcexegdo.h"
#include "driver/engine/exec/rcexefmt.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/temp/rctmp.h"

namespace {

bool SameType(int16_t cType, int16_t sqlType)
{
    switch (cType) {
    case SQL_C_CHAR: return sqlType == SQL_CHAR || sqlType == SQL_VARCHAR;
    case SQL_C_LONG: return sqlType == SQL_INTEGER;
    case SQL_C_SHORT: return sqlType == SQL_SMALLINT;
    case SQL_C_FLOAT: return sqlType == SQL_REAL;
    case SQL_C_DOUBLE: return sqlType == SQL_DOUBLE;
    default: return false;
    }
}

// A text copied into the buffer, got bytes of it (room at most, the
// terminator's byte after them): padded as the reader pads it, and
// terminated. Answers the value's length.
uint32_t FinishText(const rcGdoReader &r, char *buffer, uint32_t room, uint32_t got)
{
    if (r.padType != 0)
        got = rcFmtFinishFixed(r.padType, r.ref->length, buffer, room, got);
    buffer[got < room ? got : room] = '\0';
    return got;
}

// A character value of a hash join's table of built rows, in the row of
// the join's current candidate. RC_GDO_NOT_DIRECT for a value longer than
// the buffer holds.
int16_t ReadBuiltText(const rcGdoReader &r, char *buffer, int64_t bufferLength, SQLLEN *length)
{
    const rcSrc &src = r.ref->src;
    const void *value = nullptr;
    uint32_t n = 0;
    bool isNull = false;
    if (rcTmpColumnValue(src.table, static_cast<uint16_t>(src.column), &value, &n, &isNull) != 0)
        return PLN_ERROR;
    if (isNull) {
        if (length != nullptr)
            *length = SQL_NULL_DATA;
        buffer[0] = '\0';
        return 0;
    }
    if (static_cast<int64_t>(n) >= bufferLength)
        return RC_GDO_NOT_DIRECT;
    // A text with a NUL in it is read by the usual road, which ends it there.
    if (rcSrcTextEnd(value, n) != n)
        return RC_GDO_NOT_DIRECT;
    std::memcpy(buffer, value, n);
    uint32_t room = static_cast<uint32_t>(std::min<int64_t>(bufferLength - 1, UINT32_MAX));
    n = FinishText(r, buffer, room, n);
    if (length != nullptr)
        *length = static_cast<SQLLEN>(n);
    return 0;
}

uint32_t FixedSize(int16_t cType)
{
    switch (cType) {
    case SQL_C_LONG: return sizeof(SQLINTEGER);
    case SQL_C_SHORT: return sizeof(SQLSMALLINT);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    default: return sizeof(SQLDOUBLE);
    }
}

// A number column bound as text: its value read from the cursor and written
// as the text the select list's conversion makes.
int16_t ReadNumberText(rcPlnStmt *stmt, const rcEvlColumnRef &ref, char *buffer,
                       int64_t bufferLength, SQLLEN *length)
{
    rcExpValue v;
    std::memset(&v.v, 0, sizeof v.v);
    uint32_t got = 0;
    bool isNull = false;
    // Straight from the column cache when it holds the value ready.
    const unsigned char *held = rcSrcPeek(ref.src, &got, &isNull);
    int32_t rc = 0;
    if (held != nullptr && got <= sizeof v.v) {
        if (isNull)
            rc = kDrmWarnNull;
        else
            std::memcpy(&v.v, held, got);
    } else {
        rc = rcSrcRead(ref.src, ref.sqlType, &v.v, sizeof v.v, &got);
    }
    if (rc == kDrmWarnNull) {
        if (length != nullptr)
            *length = SQL_NULL_DATA;
        buffer[0] = '\0';
        return 0;
    }
    if (rc != 0 && rc != kDrmWarnTruncated) {
        rcErrPost(stmt->errors, rcErrMapDrm(rc), nullptr, rc, nullptr);
        rcErrRaise(stmt->errors, RC_ENG_EXPRESSION_EVALUATION_ERROR);
        return PLN_ERROR;
    }
    int32_t out = 0;
    int32_t room = bufferLength > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bufferLength);
    if (!rcExpNumberAsText(&stmt->env, ref.sqlType, &v.v, buffer, room, &out))
        return RC_GDO_NOT_DIRECT; // converted as usual (the value is read again)
    if (length != nullptr)
        *length = static_cast<SQLLEN>(out);
    return 0;
}

// A column of a temporary table's current row kept whole in one row column
// (the rows of a sort, a grouping or a spilled result), read from the row's
// bytes: a text as a text, a number, a date or a time as its text, or a
// number of the C type's own type. The row column must hold the value in
// the form the usual road converts from without a change (the column's own
// type), a text must fit the column's declared length (as the usual read
// into the column's buffer keeps it whole) and hold no NUL.
int16_t ReadTempRow(rcPlnStmt *stmt, const rcGdoReader &r, int16_t cType, void *buffer,
                    int64_t bufferLength, SQLLEN *length)
{
    const rcEvlColumnRef &ref = *r.ref;
    const uint8_t how = r.how;
    TempTable *t = ref.src.table;
    if (ref.src.column >= t->columnCount)
        return RC_GDO_NOT_DIRECT;
    const TempTableColumn &c = t->columns[ref.src.column];
    const bool text = cType == SQL_C_CHAR;
    if (text && how == RC_GDO_COPY) {
        // CHAR may want blanks to its length (the usual road's finish).
        if (ref.sqlType != SQL_VARCHAR || !rcSqlIsCharacter(c.sqlType) ||
            !rcSqlIsCharacter(c.storageType))
            return RC_GDO_NOT_DIRECT;
    } else if (c.sqlType != ref.sqlType || c.storageType != ref.sqlType ||
               c.valueSize > sizeof(rcExpValue::v)) {
        return RC_GDO_NOT_DIRECT;
    } else if (!text && ref.sqlType != SQL_INTEGER && ref.sqlType != SQL_SMALLINT &&
               ref.sqlType != SQL_DOUBLE) {
        return RC_GDO_NOT_DIRECT;
    }
    const void *value = nullptr;
    uint32_t n = 0;
    bool isNull = false;
    if (rcTmpColumnValue(t, static_cast<uint16_t>(ref.src.column), &value, &n, &isNull) != 0) {
        rcErrPost(stmt->errors, rcErrMapDrm(-1), nullptr, -1, nullptr);
        rcErrRaise(stmt->errors, RC_ENG_EXPRESSION_EVALUATION_ERROR);
        return PLN_ERROR;
    }
    if (isNull) {
        if (length != nullptr)
            *length = SQL_NULL_DATA;
        if (text)
            static_cast<char *>(buffer)[0] = '\0';
        return 0;
    }
    if (text && how == RC_GDO_COPY) {
        // A text with a NUL in it is read by the usual road, which ends it
        // there.
        if (n > ref.length || n > RC_EXP_MAX_TEXT || rcSrcTextEnd(value, n) != n)
            return RC_GDO_NOT_DIRECT;
        std::memcpy(buffer, value, n);
        n = FinishText(r, static_cast<char *>(buffer),
                       static_cast<uint32_t>(std::min<int64_t>(bufferLength - 1, UINT32_MAX)), n);
        if (length != nullptr)
            *length = static_cast<SQLLEN>(n);
        return 0;
    }
    // The value in the evaluator's form: its bytes in a zeroed value.
    rcExpValue v;
    v.type = ref.sqlType;
    std::memcpy(&v.v, value, c.valueSize);
    if (!text) {
        std::memcpy(buffer, &v.v, FixedSize(cType));
        if (length != nullptr)
            *length = static_cast<SQLLEN>(FixedSize(cType));
        return 0;
    }
    int32_t out = 0;
    int32_t room = bufferLength > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bufferLength);
    if (!rcExpValueAsText(&stmt->env, v, static_cast<char *>(buffer), room, &out))
        return RC_GDO_NOT_DIRECT;
    if (length != nullptr)
        *length = static_cast<SQLLEN>(out);
    return 0;
}

// A value of the cursor's column of the C type's own SQL type, straight into
// the buffer.
int16_t ReadCursor(rcPlnStmt *stmt, const rcGdoReader &r, uint16_t column, int16_t cType,
                   void *buffer, int64_t bufferLength, SQLLEN *length, bool whole)
{
    const rcEvlColumnRef &ref = *r.ref;
    const bool text = cType == SQL_C_CHAR;
    // A character value leaves the last byte for its terminator.
    uint32_t room =
        text ? static_cast<uint32_t>(bufferLength > UINT32_MAX ? UINT32_MAX : bufferLength - 1)
             : FixedSize(cType);
    uint32_t got = 0;
    int32_t rc = TamGetColumn(ref.src.session, ref.src.handle, ref.src.column, buffer, room, &got,
                              nullptr, ref.sqlType);
    if (rc == kDrmWarnNull) {
        if (length != nullptr)
            *length = SQL_NULL_DATA;
        if (text)
            static_cast<char *>(buffer)[0] = '\0';
        return 0;
    }
    if (rc == kDrmErrBufferTooSmall)
        return RC_GDO_NOT_DIRECT; // longer than the column says: converted as usual
    if (rc < 0) {
        rcErrPost(stmt->errors, rcErrMapDrm(rc), nullptr, rc, nullptr);
        return PLN_ERROR;
    }
    bool cut = rc == kDrmWarnTruncated;
    if (text) {
        cut = cut || got > room;
        got = FinishText(r, static_cast<char *>(buffer), room, got);
    }
    if (cut && whole)
        return RC_GDO_NOT_DIRECT; // delivered again, in pieces
    if (length != nullptr)
        *length = static_cast<SQLLEN>(got);
    if (cut) {
        rcErrPostTruncatedColumn(stmt->errors, column + 1u);
        return 1;
    }
    return 0;
}

// The readers, one per source kind a column may have for a whole opening
// of the plan (rcGdoReadFn): the kind's own checks and read, no more.
int16_t ReadCursorCopy(rcPlnStmt *stmt, const rcGdoReader &r, uint16_t column, int16_t cType,
                       void *buffer, int64_t bufferLength, SQLLEN *length, bool whole)
{
    return ReadCursor(stmt, r, column, cType, buffer, bufferLength, length, whole);
}

int16_t ReadCursorNumberText(rcPlnStmt *stmt, const rcGdoReader &r, uint16_t, int16_t, void *buffer,
                             int64_t bufferLength, SQLLEN *length, bool)
{
    return ReadNumberText(stmt, *r.ref, static_cast<char *>(buffer), bufferLength, length);
}

int16_t ReadBuildRow(rcPlnStmt *, const rcGdoReader &r, uint16_t, int16_t, void *buffer,
                     int64_t bufferLength, SQLLEN *length, bool)
{
    return ReadBuiltText(r, static_cast<char *>(buffer), bufferLength, length);
}

int16_t ReadTempRowColumn(rcPlnStmt *stmt, const rcGdoReader &r, uint16_t, int16_t cType,
                          void *buffer, int64_t bufferLength, SQLLEN *length, bool)
{
    return ReadTempRow(stmt, r, cType, buffer, bufferLength, length);
}

// The reader of a column of this source, or null: the usual road (a
// value kept in pieces, a hash join's built row other than as a text, a
// block's number, a long value, an evaluated value, no row).
rcGdoReadFn ReaderOf(const rcSrc &src, uint8_t how, int16_t cType)
{
    switch (src.kind) {
    case RC_SRC_CURSOR: return how == RC_GDO_NUMBER_TEXT ? &ReadCursorNumberText : &ReadCursorCopy;
    case RC_SRC_BUILD_ROW:
        // Only a text is read from the join's table.
        return how == RC_GDO_COPY && cType == SQL_C_CHAR ? &ReadBuildRow : nullptr;
    case RC_SRC_TEMP_ROW: return src.pieces == 0 ? &ReadTempRowColumn : nullptr;
    default: return nullptr;
    }
}

} // namespace

rcGdoReader rcGdoChoose(rcPlnStmt *stmt, uint16_t column, int16_t cType, int64_t bufferLength,
                        uint32_t maxLength)
{
    rcGdoReader r;
    if ((stmt->engineOptions & RC_GDO_OPT_NOGETDATAOPT) != 0 || column >= stmt->results.size())
        return r;
    const rcEvlColumnRef *ref = rcExpSlotColumn(&stmt->env, stmt->results[column]);
    // A column longer than SQL_MAX_LENGTH: the usual road, which cuts it.
    if (ref == nullptr || (maxLength != 0 && maxLength < ref->length))
        return r;
    // A number as text into a buffer that holds any number's text, or a
    // value of the C type's own SQL type in a buffer that holds the
    // column's length (a text with its terminator).
    const bool fits = cType != SQL_C_CHAR || bufferLength >= int64_t{ref->length} + 1;
    uint8_t how = RC_GDO_CONVERT;
    if (cType == SQL_C_CHAR && rcExpIsTextValue(ref->sqlType) &&
        bufferLength >= RC_EXP_NUMBER_TEXT_MAX)
        how = RC_GDO_NUMBER_TEXT;
    else if (SameType(cType, ref->sqlType) && fits)
        how = RC_GDO_COPY;
    else
        return r;
    // The column's source keeps its kind while the plan's opening lasts:
    // its reader is the kind's.
    r.read = ReaderOf(ref->src, how, cType);
    if (r.read == nullptr)
        return r;
    r.how = how;
    r.ref = ref;
    r.kind = ref->src.kind;
    // A fixed CHAR is blank-padded to its length, as the usual road pads it.
    r.padType = ref->sqlType == SQL_CHAR ? int16_t{SQL_CHAR} : int16_t{0};
    return r;
}

int16_t rcGdoRead(rcPlnStmt *stmt, const rcGdoReader &r, uint16_t column, int16_t cType,
                  void *buffer, int64_t bufferLength, SQLLEN *length, bool whole)
{
    const rcEvlColumnRef &ref = *r.ref;
    // The NULL row of an outer join: the usual road.
    if (ref.nullRow != nullptr && *ref.nullRow != 0)
        return RC_GDO_NOT_DIRECT;
    assert(ref.src.kind == r.kind);
    return r.read(stmt, r, column, cType, buffer, bufferLength, length, whole);
}

bool rcGdoHolds(const rcGdoReader &reader)
{
    return reader.ref == nullptr || reader.ref->src.kind == reader.kind;
}

void rcGdoNewOpening(rcPlnStmt *stmt)
{
    // The plan's columns and their sources stay from one opening to the
    // next; only a source's kind may change, which rcGdoHolds checks.
    if (stmt->openSerial != 0)
        return;
    // Never 0, which names no plan.
    static std::atomic<uint32_t> plans{0};
    uint32_t serial = ++plans;
    stmt->openSerial = serial != 0 ? serial : ++plans;
}
