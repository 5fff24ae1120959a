// Parameter values of an execution (see rcstmt_param.h): the rows of the
// bindings, each checked, converted and handed to the engine (rcPrm*).
#include "driver/odbc/rcstmt_param.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "driver/core/rccnv.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/exec/rcexeprm.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcstmt_bigint.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rctranslate.h"
#include "driver/odbc/rctypecat.h"

namespace {

// True for SQL_DATA_AT_EXEC and for any SQL_LEN_DATA_AT_EXEC(n) indicator. That macro gives the
// offset minus n, so SQL_LEN_DATA_AT_EXEC(10) lies below the offset and passes the second test.
bool IsDataAtExec(int64_t ind)
{
    return ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Posts msgId with a string-table text that names the parameter; -1.
int16_t PostNumbered(rcStmtHandle *s, uint32_t msgId, uint32_t textId, uint32_t number)
{
    char text[256];
    // The string-table text is a printf format that takes the 1-based parameter number as an int.
    // snprintf cuts the result to fit the 256-byte buffer.
    std::snprintf(text, sizeof text, rcUtlLoadString(textId), static_cast<int>(number));
    rcErrPost(&s->errors, msgId, nullptr, 0, text);
    return -1;
}

int16_t PostText(rcStmtHandle *s, uint32_t msgId, uint32_t textId)
{
    rcErrPost(&s->errors, msgId, nullptr, 0, rcUtlLoadString(textId));
    return -1;
}

// The row's value address and indicator of a binding (parameter arrays:
// one element per row; character and binary elements are cbValueMax apart).
const void *RowValue(const rcParamBinding &b, uint32_t row)
{
    // Row 0, or a binding with no value address, needs no offset.
    if (b.appValue == nullptr || row == 0)
        return b.appValue;
    // Fixed-size C types step by their own size. Variable ones (size 0) step by cbValueMax, so row
    // 3 of a 20-byte character buffer starts 60 bytes in.
    int64_t stride = rcCnvCFixedSize(b.cType);
    if (stride == 0)
        stride = b.bufferLength > 0 ? b.bufferLength : 0;
    return static_cast<const char *>(b.appValue) + stride * row;
}

SQLLEN *RowIndicator(const rcParamBinding &b, uint32_t row)
{
    // Indicators are an SQLLEN array with one element per row, whatever the C type.
    return b.indicator != nullptr ? b.indicator + row : nullptr;
}

// Bytes of a UTF-16 text up to its zero unit.
int64_t WideLength(const void *value)
{
    const auto *p = static_cast<const unsigned char *>(value);
    int64_t n = 0;
    // Steps two bytes at a time until both bytes of a unit are zero. The terminator is not
    // counted, so a two-character text gives 4.
    while (p[n] != 0 || p[n + 1] != 0)
        n += 2;
    return n;
}

// The byte length of the row's value; -1 after posting.
int16_t ComputeLength(rcStmtHandle *s, rcParamBinding *b, const SQLLEN *ind)
{
    if (b->isNull) {
        b->length = 0;
        return 0;
    }
    bool atExec = (b->flags & RC_PARAM_AT_EXEC) != 0;
    // Binary data has no terminator, so it needs a non-negative indicator, or the collected total
    // at execution. SQL_NTS or a missing indicator is refused.
    if (b->cType == SQL_C_BINARY) {
        if (atExec)
            b->length = b->collectedLength;
        else if (ind != nullptr && *ind >= 0)
            b->length = *ind;
        else
            return PostText(s, RC_MSG_INVALID_STRING_BUFFER_LENGTH,
                            RC_TXT_INVALID_VALUE_STORED_PCBVALUE);
        return 0;
    }
    bool wide = b->cType == SQL_C_WCHAR;
    // Every other non-text C type is measured by its fixed size alone.
    if (b->cType != SQL_C_CHAR && !wide) {
        b->length = rcCnvCFixedSize(b->cType);
        return 0;
    }
    // For text, the length is the collected total at execution. Without an indicator, or with
    // SQL_NTS, it is measured up to the terminator, or is 0 for a null address. A non-negative
    // indicator is taken as it is.
    if (atExec)
        b->length = b->collectedLength;
    else if ((ind == nullptr || *ind == SQL_NTS) && b->value == nullptr)
        b->length = 0;
    else if ((ind == nullptr || *ind == SQL_NTS) && wide)
        b->length = WideLength(b->value);
    else if (ind == nullptr || *ind == SQL_NTS)
        b->length = static_cast<int64_t>(std::strlen(static_cast<const char *>(b->value)));
    else if (*ind >= 0)
        b->length = *ind;
    return 0;
}

// Text the application gives in its own encoding (UTF-16, or through the
// translation library) becomes the driver's Windows-1252 in the binding's
// own buffer, which the engine then reads: -1 after posting a character
// the code page lacks.
int16_t TranslateValue(rcStmtHandle *s, rcParamBinding *b)
{
    // NULL, no value, or text the engine reads unconverted (see rcParamTranslated) leaves the
    // binding as it was.
    if (b->isNull || b->value == nullptr || !rcParamTranslated(s->conn, *b))
        return 0;
    rcXlateMode mode = b->cType == SQL_C_WCHAR ? RC_XLATE_WIDE : RC_XLATE_LIBRARY;
    if (!rcXlateFromApp(s->conn, &s->errors, mode, b->value, b->length, &b->text))
        return -1;
    // The binding now points into its own text member, which must stay unchanged until the engine
    // has read it. rcStmtParamPrepareRow points value back at the application buffer for the next
    // row.
    b->value = b->text.c_str();
    b->length = static_cast<int64_t>(b->text.size());
    return 0;
}

// A character value longer than the precision it was bound with; -1.
int16_t CheckCharLength(rcStmtHandle *s, const rcParamBinding &b, const SQLLEN *ind)
{
    // Only character-to-character bindings are checked. The check runs only when the indicator
    // states a positive length, SQL_NTS or data at execution; an indicator of 0, or none, skips
    // it.
    if (!rcCnvBothChar(rcParamEngineCType(b), b.sqlType) || ind == nullptr)
        return 0;
    int64_t v = *ind;
    if (!(v >= 1 || v == SQL_NTS || IsDataAtExec(v)))
        return 0;
    // The length compared is the one after translation, so with precision 10 a value converted to
    // 12 bytes posts right truncation.
    if (b.length > static_cast<int64_t>(b.precision))
        return rcStmtParamTooLong(s, b.number);
    return 0;
}

int16_t EngineType(const rcStmtHandle *s, int16_t sqlType)
{
    int16_t t = 0;
    // Falls back to the SQL type itself when the catalog lookup fails or yields 0.
    return rcTypEngineTypeOf(s->conn, sqlType, &t) == 0 && t != 0 ? t : sqlType;
}

int16_t EngineType(const rcStmtHandle *s, const rcParamBinding &b)
{
    // The engine type is kept on the binding and looked up again only when sqlType differs from
    // the type it was kept for.
    if (!b.engineTypeKept || b.engineTypeFor != b.sqlType) {
        b.engineType = EngineType(s, b.sqlType);
        b.engineTypeFor = b.sqlType;
        b.engineTypeKept = true;
    }
    return b.engineType;
}

} // namespace

int16_t rcStmtParamCheckRow(rcStmtHandle *s, rcParamState *st, uint16_t count)
{
    // Bounded by both the marker count and the bindings. Unbound markers are skipped here;
    // rcStmtParamPrepareRow reports them.
    for (uint16_t i = 0; i < count && i < st->bindings.size(); ++i) {
        const rcParamBinding &b = st->bindings[i];
        if (!(b.flags & RC_PARAM_BOUND))
            continue;
        // A NULL is NULL in every type.
        const SQLLEN *ind = RowIndicator(b, st->row);
        if (ind != nullptr && *ind == SQL_NULL_DATA)
            continue;
        // The engine checks the C type against the engine type and posts on its own, so -1 is
        // returned without a second post.
        if (rcPrmCheckData(s->engine, i, rcParamEngineCType(b), EngineType(s, b)) != 0)
            return -1;
    }
    return 0;
}

int16_t rcStmtParamPrepareRow(rcStmtHandle *s, rcParamState *st, uint16_t count)
{
    // With no current parameter, the search for data-at-execution parameters starts from the first
    // one.
    st->current = kRcNoParam;
    bool failed = false, needData = false;
    // Every marker is visited, so each unbound one is posted with its 1-based number before the
    // row fails. A checking error on a later bound parameter returns at once, though.
    for (uint16_t i = 0; i < count; ++i) {
        if (i >= st->bindings.size() || !(st->bindings[i].flags & RC_PARAM_BOUND)) {
            PostNumbered(s, RC_MSG_VARIABLE_PARAMETER_NOT_SET,
                         RC_TXT_SQLBINDPARAMETER_HAS_NOT_CALLED_PARAMETER, i + 1u);
            failed = true;
            continue;
        }
        rcParamBinding &b = st->bindings[i];
        b.isNull = false;
        // Clears AT_EXEC, CHARACTER, ENGINE and PUT left by an earlier row or dialogue, keeping
        // only BOUND.
        b.flags = RC_PARAM_BOUND;
        b.value = RowValue(b, st->row);
        const SQLLEN *ind = RowIndicator(b, st->row);
        int64_t v = ind != nullptr ? *ind : 0;
        // The value is not here yet, so only its types are checked now, and the pieces of any
        // earlier dialogue are dropped.
        if (ind != nullptr && IsDataAtExec(v)) {
            if (rcPrmCheckData(s->engine, i, rcParamEngineCType(b), EngineType(s, b)) != 0)
                return -1;
            b.flags |= RC_PARAM_AT_EXEC;
            b.collectedLength = 0;
            b.collectedNull = false;
            needData = true;
        }
        if (b.cType == SQL_C_CHAR || b.cType == SQL_C_WCHAR)
            b.flags |= RC_PARAM_CHARACTER;
        bool atExec = (b.flags & RC_PARAM_AT_EXEC) != 0;
        bool variable = b.cType == SQL_C_CHAR || b.cType == SQL_C_WCHAR || b.cType == SQL_C_BINARY;
        // A null value address is accepted only with an indicator of NULL, SQL_DEFAULT_PARAM, or 0
        // for a text or binary type.
        if (b.value == nullptr && !atExec) {
            bool fine = ind != nullptr &&
                        (v == SQL_NULL_DATA || v == SQL_DEFAULT_PARAM || (v == 0 && variable));
            if (!fine)
                return PostText(s, RC_MSG_INVALID_STRING_BUFFER_LENGTH,
                                RC_TXT_SQLBINDPARAMETER_PCBVALUE_MUST_EQUAL_SQL);
        }
        // For a text or binary type, a negative indicator is accepted only as SQL_NTS, NULL,
        // SQL_DEFAULT_PARAM or data at execution.
        if (variable && ind != nullptr && v < 0 && v != SQL_NTS && v != SQL_NULL_DATA &&
            v != SQL_DEFAULT_PARAM && !atExec)
            return PostText(s, RC_MSG_INVALID_STRING_BUFFER_LENGTH,
                            RC_TXT_INVALID_VALUE_STORED_PCBVALUE);
        if (ind != nullptr && v == SQL_NULL_DATA)
            b.isNull = true;
        // Output parameters have no input to measure. Data-at-execution values are measured and
        // converted in rcStmtParamSendRow, once they are collected.
        if (b.paramType != SQL_PARAM_OUTPUT && !atExec &&
            (ComputeLength(s, &b, ind) != 0 || TranslateValue(s, &b) != 0))
            return -1;
        if (!atExec && CheckCharLength(s, b, ind) != 0)
            return -1;
    }
    // Posted only after the loop, so every missing binding is reported.
    if (failed)
        return -1;
    // 99 is the caller's cue for SQL_NEED_DATA. A failure in any parameter takes precedence.
    return needData ? 99 : 0;
}

bool rcStmtParamEngineTakes(rcStmtHandle *s, rcParamState *st, uint32_t index)
{
    rcParamBinding &b = st->bindings[index];
    // ENGINE and the held-back bytes are cleared first, so a parameter named again starts fresh.
    b.flags = static_cast<uint16_t>(b.flags & ~RC_PARAM_ENGINE);
    b.carry.clear();
    // UTF-16 text is never handed over: the binding collects it and converts it whole. Any nonzero
    // answer from the engine means the binding collects the pieces itself.
    if (b.cType == SQL_C_WCHAR ||
        rcExeNextDataParam(s->engine, static_cast<uint16_t>(index), s->prep.kind == RC_KIND_INSERT,
                           b.cType, EngineType(s, b)) != 0)
        return false;
    b.flags |= RC_PARAM_ENGINE;
    return true;
}

int16_t rcStmtParamPutTranslated(rcStmtHandle *s, rcParamBinding &b, uint16_t index,
                                 const char *piece, int64_t length, bool finish)
{
    // The work is done on a copy, so a refused piece leaves b.carry as it was.
    std::string held = b.carry;
    if (length > 0)
        held.append(piece, static_cast<size_t>(length));
    int64_t whole = static_cast<int64_t>(held.size());
    // Unless finishing, rcXlateWholeLength trims held to whole characters, and the rest is kept
    // for the next piece.
    if (!finish)
        whole = rcXlateWholeLength(s->conn, held.data(), whole);
    std::string text;
    if (whole > 0 && !rcXlateFromApp(s->conn, &s->errors, RC_XLATE_LIBRARY, held.data(), whole,
                                     &text))
        return -1;
    // An empty piece still marks the value as begun.
    if ((whole > 0 || b.carry.empty()) &&
        rcExePutParamData(s->engine, index, text.data(), static_cast<int64_t>(text.size())) != 0)
        return -1;
    // Keeps what follows the translated part. For example, with 5 bytes held and 4 whole, carry
    // keeps the last byte.
    b.carry.assign(held, static_cast<size_t>(whole), std::string::npos);
    return 0;
}

int16_t rcStmtParamSendRow(rcStmtHandle *s, rcParamState *st, uint16_t count)
{
    int16_t result = 0;
    for (uint16_t i = 0; i < count && i < st->bindings.size(); ++i) {
        rcParamBinding &b = st->bindings[i];
        // The engine holds what came for it at execution already.
        if (!(b.flags & RC_PARAM_BOUND) || (b.flags & RC_PARAM_ENGINE))
            continue;
        const SQLLEN *ind = RowIndicator(b, st->row);
        rcPrmBinding pb;
        pb.bufferLength = b.bufferLength;
        // Collected pieces become the value here, so they are measured, converted and checked
        // against the precision only now.
        if (b.flags & RC_PARAM_AT_EXEC) {
            b.isNull = b.collectedNull;
            b.value = b.collectedNull ? nullptr : b.collected.data();
            if (ComputeLength(s, &b, ind) != 0 || TranslateValue(s, &b) != 0 ||
                CheckCharLength(s, b, ind) != 0)
                return -1;
            // The collected value is the whole value: no buffer length applies.
            pb.bufferLength = 0;
            pb.indicator = b.isNull ? SQL_NULL_DATA : b.length;
        } else if (!b.isNull && rcParamTranslated(s->conn, b)) {
            // The converted text is the whole value.
            pb.bufferLength = 0;
            pb.indicator = b.length;
        } else {
            // Otherwise the application's own indicator passes through, or 0 when there is none.
            pb.indicator = b.isNull ? SQL_NULL_DATA : ind != nullptr ? *ind : 0;
        }
        pb.cType = rcParamEngineCType(b);
        pb.sqlType = EngineType(s, b);
        pb.scale = b.scale;
        pb.paramType = b.paramType;
        pb.value = b.isNull ? nullptr : b.value;
        pb.length = b.length;
        char digits[kRcBigIntTextSize];
        // A 64-bit integer goes as decimal digits for a non-binary SQL type. For a binary SQL type
        // it goes as its raw bytes, with C type binary.
        if (pb.value != nullptr && rcStmtIsBigIntCType(b.cType)) {
            // A 64-bit integer: its decimal text, or its bytes for a binary type.
            pb.cType = rcSqlIsBinary(b.sqlType) ? int16_t{SQL_C_BINARY} : int16_t{SQL_C_CHAR};
            if (pb.cType == SQL_C_CHAR) {
                pb.length = rcStmtBigIntParamText(b.cType, b.value, digits);
                pb.value = digits;
            }
            pb.bufferLength = 0;
            pb.indicator = pb.length;
        }
        int16_t r = rcPrmPutData(s->engine, i, pb);
        if (r < 0)
            return -1;
        // 1 means the engine cut a value. It is remembered while the remaining parameters are
        // still sent; a negative result stops at once.
        if (r == 1)
            result = 1;
    }
    return result;
}

bool rcParamTranslated(const rcConn *conn, const rcParamBinding &b)
{
    return rcParamTranslatedTypes(conn, b.cType, b.sqlType);
}

bool rcParamTranslatedTypes(const rcConn *conn, int16_t cType, int16_t sqlType)
{
    // UTF-16 is always converted. Narrow text is converted only when the translation library is
    // loaded and the SQL type is character.
    return cType == SQL_C_WCHAR ||
           (cType == SQL_C_CHAR && rcXlateLoaded(conn) && rcSqlIsCharacter(sqlType));
}

namespace {

// The long type of a text or binary type's family; 0 for other types.
int16_t LongTypeOf(int16_t sqlType)
{
    return rcSqlIsCharacter(sqlType) ? int16_t{SQL_LONGVARCHAR}
           : rcSqlIsBinary(sqlType)  ? int16_t{SQL_LONGVARBINARY}
                                     : int16_t{0};
}

} // namespace

int16_t rcStmtParamSqlType(const rcConn *conn, int16_t sqlType)
{
    switch (sqlType) {
    // Unicode SQL types become their narrow counterparts before the catalog is consulted.
    case SQL_WCHAR: sqlType = SQL_CHAR; break;
    case SQL_WVARCHAR: sqlType = SQL_VARCHAR; break;
    case SQL_WLONGVARCHAR: sqlType = SQL_LONGVARCHAR; break;
    default: break;
    }
    int16_t longType = LongTypeOf(sqlType);
    // The long type is used only when the catalog lacks the type but has the long one. Otherwise
    // the type is kept even if the catalog lacks it.
    if (longType != 0 && !rcTypHasSqlType(conn, sqlType) && rcTypHasSqlType(conn, longType))
        return longType;
    return sqlType;
}

bool rcStmtParamEngineBigInt(const rcConn *conn, int16_t sqlType)
{
    return sqlType == SQL_BIGINT && !rcTypHasSqlType(conn, SQL_BIGINT);
}

uint64_t rcStmtParamCapacity(rcConn *conn, int16_t sqlType)
{
    uint16_t index = 0;
    int16_t longType = LongTypeOf(sqlType);
    // The capacity is the precision of the best long-type entry, found with precision 0. It is 0
    // for a type outside the text and binary families, or when no entry is found.
    if (longType == 0 || rcTypFindBest(conn, 1, longType, 0, &index) != 0)
        return 0;
    return rcTypEntry(conn, index)->precision;
}

const rcTypeEntry *rcStmtParamEntry(rcConn *conn, int16_t sqlType, uint64_t precision)
{
    uint16_t index = 0;
    if (rcTypFindBest(conn, 1, sqlType, static_cast<int32_t>(precision), &index) != 0)
        return nullptr;
    const rcTypeEntry *e = rcTypEntry(conn, index);
    // The entry is taken only when its precision holds the requested one, compared as signed
    // 64-bit values.
    if (static_cast<int64_t>(precision) <= static_cast<int64_t>(e->precision))
        return e;
    // Clients bind every text as VARCHAR with its own length: a length the
    // long type of the family holds is taken.
    int16_t longType = rcSqlIsCharacter(sqlType) ? SQL_LONGVARCHAR
                       : rcSqlIsBinary(sqlType)  ? SQL_LONGVARBINARY
                                                 : 0;
    // Tries the family's long type only when it differs from the requested type. For example,
    // VARCHAR 300 with an entry of precision 255 falls through to LONGVARCHAR, if that holds 300.
    if (longType == 0 || longType == sqlType ||
        rcTypFindBest(conn, 1, longType, static_cast<int32_t>(precision), &index) != 0)
        return nullptr;
    e = rcTypEntry(conn, index);
    return static_cast<int64_t>(precision) <= static_cast<int64_t>(e->precision) ? e : nullptr;
}

int16_t rcStmtParamTooLong(rcStmtHandle *s, uint32_t number)
{
    return PostNumbered(s, RC_MSG_CHARACTER_DATA_RIGHT_TRUNCATION,
                        RC_TXT_STRING_LENGTH_EXCEEDS_COLUMN_LENGTH, number);
}

rcParamState *rcStmtParamState(rcStmtHandle *s)
{
    // Made on first use. When allocation fails, the memory error is posted and null is returned.
    if (s->params == nullptr) {
        s->params = new (std::nothrow) rcParamState;
        if (s->params == nullptr)
            rcStmtRaise(s, RC_MSG_MEMORY_ALLOCATION_ERROR);
    }
    return s->params;
}

void rcStmtParamReset(rcStmtHandle *s)
{
    if (s->params == nullptr)
        return;
    // Only BOUND is cleared. The records and their collected buffers stay, and a later bind
    // replaces each record whole.
    for (rcParamBinding &b : s->params->bindings)
        b.flags = static_cast<uint16_t>(b.flags & ~RC_PARAM_BOUND);
}

bool rcStmtParamNeedsData(const rcStmtHandle *s)
{
    // WAITING and REQUESTED are the two states of an unfinished dialogue.
    return s->params != nullptr &&
           (s->params->dataState == RC_DAE_WAITING || s->params->dataState == RC_DAE_REQUESTED);
}

void rcStmtParamCancel(rcStmtHandle *s)
{
    rcParamState *st = s->params;
    if (st == nullptr)
        return;
    // Pieces are dropped only while a dialogue is open. Flags keep only BOUND, so the next prepare
    // starts clean.
    if (st->dataState == RC_DAE_WAITING || st->dataState == RC_DAE_REQUESTED) {
        // Nothing reached the engine yet: dropping the pieces is the whole
        // of cancelling.
        for (rcParamBinding &b : st->bindings) {
            b.collectedLength = 0;
            b.collectedNull = false;
            b.flags = static_cast<uint16_t>(b.flags & RC_PARAM_BOUND);
        }
    }
    // In every case the dialogue state, the current parameter and the row go back to their
    // starting values.
    st->dataState = RC_DAE_NONE;
    st->current = kRcNoParam;
    st->row = 0;
}
