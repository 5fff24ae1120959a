// Describing a prepared statement: result columns (SQLNumResultCols,
// SQLDescribeCol, SQLColAttributes), parameters (SQLNumParams,
// SQLDescribeParam), and SQLNativeSql.
#include "driver/odbc/rcodbc_impl.h"

#include <cstring>
#include <string>

#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstr.h"
#include "driver/core/rctrace.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcentry.h"
#include "driver/odbc/rcstmt_exec.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rctranslate.h"
#include "driver/odbc/rctypecat.h"

namespace {

bool HasResult(const rcStmtHandle *s)
{
    // True only when the prepared kind lies from 100 up to 4095 and preparation left at least one
    // result column; every describe call below treats anything else as having no result set.
    return s->prep.kind >= 100 && s->prep.kind < 4096 && !s->prep.columns.empty();
}

SQLSMALLINT ColumnCount(const rcStmtHandle *s)
{
    // With no result this answers 0, so SQLNumResultCols reports 0 columns instead of failing.
    return HasResult(s) ? static_cast<SQLSMALLINT>(s->prep.columns.size()) : 0;
}

// Copies a text answer; 1 when it was cut (5102 posted) and a buffer was given.
SQLRETURN CopyText(rcStmtHandle *s, const std::string &text, SQLPOINTER out, SQLSMALLINT size,
                   SQLSMALLINT *length)
{
    // rcXlateCopyOut sets full to the text's whole length, however much of it fit in the buffer.
    int64_t full = 0;
    SQLRETURN rc = SQL_SUCCESS;
    // Names reach the application as it reads text (through the
    // translation library when one is loaded).
    if (rcXlateCopyOut(s->conn, static_cast<char *>(out), text.c_str(), size, &full) &&
        out != nullptr) {
        // The truncation warning is posted only when a buffer was given, so asking for the length
        // alone with a null buffer stays SQL_SUCCESS.
        rcStmtRaise(s, RC_MSG_DATA_TRUNCATED);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    // The length argument is a SQLSMALLINT, so a full length of 40000 is reported as 32767.
    if (length != nullptr)
        *length = static_cast<SQLSMALLINT>(full > 0x7FFF ? 0x7FFF : full);
    return rc;
}

// The length a value of the column takes: the fixed sizes of the date and
// time structures, else the column's own.
SQLLEN LengthOf(const rcResultColumn &c)
{
    // A DATE column therefore reports 6, whatever c.length holds.
    switch (c.sqlType) {
    case SQL_DATE:
    case SQL_TIME: return 6;
    case SQL_TIMESTAMP: return 16;
    default: return static_cast<SQLLEN>(c.length);
    }
}

// The type, size, decimal digits and nullability of a result column or a
// parameter, each to its out argument when the application gave one.
void Describe(int16_t sqlType, uint32_t size, int16_t digits, uint16_t nullability,
              SQLSMALLINT *type, SQLULEN *columnSize, SQLSMALLINT *scale, SQLSMALLINT *nullable)
{
    // Any out pointer may be null; that value is then simply not written.
    if (type != nullptr)
        *type = sqlType;
    if (columnSize != nullptr)
        *columnSize = size;
    if (scale != nullptr)
        *scale = digits;
    if (nullable != nullptr)
        *nullable = static_cast<SQLSMALLINT>(nullability);
}

} // namespace

SQLRETURN SQLNumResultColsImpl(rcStmtHandle *s, SQLSMALLINT *count)
{
    // The diagnostics of the preceding prepare or execute stay queued.
    bool keep = s->state >= RC_STMT_PREPARED && s->state <= RC_STMT_CURSOR_OPEN;
    rcCall call(s, "SQLNumResultCols", keep ? unsigned{RC_CALL_KEEP_QUEUE} : 0u,
                "SQLNumResultCols(0x%08lx, 0x%08lx)", rcStmtAddr(s), rcStmtAddr(count));
    // No state is checked here, so a handle with no result set answers 0 rather than an error.
    if (count != nullptr)
        *count = ColumnCount(s);
    return call.done(SQL_SUCCESS);
}

SQLRETURN SQLDescribeColImpl(rcStmtHandle *s, SQLUSMALLINT column, SQLCHAR *name, SQLSMALLINT size,
                             SQLSMALLINT *length, SQLSMALLINT *type, SQLULEN *columnSize,
                             SQLSMALLINT *scale, SQLSMALLINT *nullable)
{
    rcCall call(
        s, "SQLDescribeCol", 0,
        "SQLDescribeCol(0x%08lx, %u, 0x%08lx, %d, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx)",
        rcStmtAddr(s), column, rcStmtAddr(name), size, rcStmtAddr(length), rcStmtAddr(type),
        rcStmtAddr(columnSize), rcStmtAddr(scale), rcStmtAddr(nullable));
    // The checks run in this order: a sequence error outranks a cursor-state error, which outranks
    // a bad column number.
    if (s->state < RC_STMT_PREPARED)
        return call.done(rcStmtRaise(s, RC_MSG_FUNCTION_SEQUENCE_ERROR));
    if (!HasResult(s))
        return call.done(rcStmtRaise(s, RC_MSG_INVALID_CURSOR_STATE));
    // Columns are numbered from 1; column 0 and any number past the count are refused.
    if (column == 0 || column > ColumnCount(s))
        return call.done(rcStmtRaise(s, RC_MSG_INVALID_COLUMN_NUMBER));
    const rcResultColumn &c = s->prep.columns[column - 1];
    // The precision is reported as the column size, and a column without a scale reports a scale
    // of 0.
    Describe(c.sqlType, c.precision, c.scale == kRcNoScale ? 0 : c.scale, c.nullable, type,
             columnSize, scale, nullable);
    // The name is copied last, so the numeric out arguments are already filled even when the name
    // is truncated.
    return call.done(CopyText(s, c.name, name, size, length));
}

SQLRETURN SQLColAttributesImpl(rcStmtHandle *s, SQLUSMALLINT column, SQLUSMALLINT field,
                               SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                               SQLLEN *number)
{
    rcCall call(s, "SQLColAttributes", 0,
                "SQLColAttributes(0x%08lx, %u, %u, 0x%08lx, %d, 0x%08lx, 0x%08lx)", rcStmtAddr(s),
                column, field, rcStmtAddr(text), size, rcStmtAddr(length), rcStmtAddr(number));
    // ODBC 3 applications (PHP's odbc_*) size their buffers by the octet
    // length, which the Driver Manager passes on as it is: it is the
    // column's length in the application's bytes.
    if (field == SQL_DESC_OCTET_LENGTH)
        field = SQL_COLUMN_LENGTH;
    if (s->state < RC_STMT_PREPARED)
        return call.done(rcStmtRaise(s, RC_MSG_FUNCTION_SEQUENCE_ERROR));
    if (!HasResult(s))
        return call.done(rcStmtRaise(s, RC_MSG_INVALID_CURSOR_STATE));
    // Numeric fields are SQL_COLUMN_COUNT and the range SQL_COLUMN_TYPE to SQL_COLUMN_SEARCHABLE;
    // text fields fall outside that range.
    bool numeric =
        field == SQL_COLUMN_COUNT || (field >= SQL_COLUMN_TYPE && field <= SQL_COLUMN_SEARCHABLE);
    // A numeric field with no place to put it succeeds without the column number being checked.
    if (numeric && number == nullptr)
        return call.done(SQL_SUCCESS);
    // The count does not depend on the column, so the column argument is never validated for it.
    if (field == SQL_COLUMN_COUNT) {
        *number = ColumnCount(s);
        return call.done(SQL_SUCCESS);
    }
    if (column == 0 || column > ColumnCount(s))
        return call.done(rcStmtRaise(s, RC_MSG_INVALID_COLUMN_NUMBER));
    // Fields past SQL_COLUMN_LABEL are refused; SQL_DESC_OCTET_LENGTH never reaches this test,
    // because it was turned into SQL_COLUMN_LENGTH above.
    if (field > SQL_COLUMN_LABEL)
        return call.done(rcStmtRaise(s, RC_MSG_DRIVER_NOT_CAPABLE));
    const rcResultColumn &c = s->prep.columns[column - 1];
    SQLLEN v = 0;
    switch (field) {
    // Each text field returns here through CopyText, and number is left untouched.
    case SQL_COLUMN_NAME: return call.done(CopyText(s, c.name, text, size, length));
    case SQL_COLUMN_TYPE_NAME: return call.done(CopyText(s, c.typeName, text, size, length));
    case SQL_COLUMN_TABLE_NAME: return call.done(CopyText(s, c.tableName, text, size, length));
    // The owner is always reported as empty text.
    case SQL_COLUMN_OWNER_NAME: return call.done(CopyText(s, "", text, size, length));
    case SQL_COLUMN_QUALIFIER_NAME: return call.done(CopyText(s, c.qualifier, text, size, length));
    case SQL_COLUMN_LABEL: return call.done(CopyText(s, c.name, text, size, length));
    case SQL_COLUMN_TYPE: v = c.sqlType; break;
    case SQL_COLUMN_LENGTH:
        // Character lengths are scaled by the widest byte sequence the translation can produce: a
        // column of length 10 with a width of 3 reports 30, while a TIMESTAMP reports 16.
        v = LengthOf(c) * (rcSqlIsCharacter(c.sqlType) ? rcXlateMaxWidth(s->conn) : 1);
        break;
    case SQL_COLUMN_PRECISION: v = static_cast<SQLLEN>(c.precision); break;
    case SQL_COLUMN_SCALE: v = c.scale == kRcNoScale ? 0 : c.scale; break;
    case SQL_COLUMN_DISPLAY_SIZE:
        // The display size is scaled in the same way, but only for character types.
        v = static_cast<SQLLEN>(c.displaySize) *
            (rcSqlIsCharacter(c.sqlType) ? rcXlateMaxWidth(s->conn) : 1);
        break;
    case SQL_COLUMN_NULLABLE: v = c.nullable; break;
    case SQL_COLUMN_UNSIGNED: v = c.isUnsigned ? SQL_TRUE : SQL_FALSE; break;
    case SQL_COLUMN_MONEY: v = c.money ? SQL_TRUE : SQL_FALSE; break;
    // Updatability is reported as an access mode (write or read-only), not as true or false.
    case SQL_COLUMN_UPDATABLE: v = c.updatable ? SQL_ATTR_WRITE : SQL_ATTR_READONLY; break;
    case SQL_COLUMN_AUTO_INCREMENT: v = c.autoIncrement ? SQL_TRUE : SQL_FALSE; break;
    case SQL_COLUMN_CASE_SENSITIVE: v = c.caseSensitive ? SQL_TRUE : SQL_FALSE; break;
    case SQL_COLUMN_SEARCHABLE: v = c.searchable; break;
    default: break;
    }
    // number can be null here only for a field that falls through the switch without setting v.
    if (number != nullptr)
        *number = v;
    return call.done(SQL_SUCCESS);
}

SQLRETURN SQLNumParamsImpl(rcStmtHandle *s, SQLSMALLINT *count)
{
    rcCall call(s, "SQLNumParams", 0, "SQLNumParams(0x%08lx, 0x%08lx)", rcStmtAddr(s),
                rcStmtAddr(count));
    if (s->state < RC_STMT_PREPARED)
        return call.done(rcStmtRaise(s, RC_MSG_FUNCTION_SEQUENCE_ERROR));
    // No result-set check applies here, so any prepared statement, including one without markers,
    // answers its parameter count.
    if (count != nullptr)
        *count = static_cast<SQLSMALLINT>(s->prep.params.size());
    return call.done(SQL_SUCCESS);
}

SQLRETURN SQLDescribeParamImpl(rcStmtHandle *s, SQLUSMALLINT param, SQLSMALLINT *type,
                               SQLULEN *columnSize, SQLSMALLINT *scale, SQLSMALLINT *nullable)
{
    rcCall call(s, "SQLDescribeParam", 0,
                "SQLDescribeParam(0x%08lx, %u, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx)", rcStmtAddr(s),
                param, rcStmtAddr(type), rcStmtAddr(columnSize), rcStmtAddr(scale),
                rcStmtAddr(nullable));
    if (s->state < RC_STMT_PREPARED)
        return call.done(rcStmtRaise(s, RC_MSG_FUNCTION_SEQUENCE_ERROR));
    // Parameters are numbered from 1, like columns.
    if (param == 0 || param > s->prep.params.size())
        return call.done(rcStmtRaise(s, RC_MSG_INVALID_PARAMETER_NUMBER));
    const rcParamDesc &d = s->prep.params[param - 1];
    // The decimal digits pass through exactly as stored; unlike the column path, no "no scale"
    // value is mapped to 0.
    Describe(d.sqlType, d.columnSize, d.decimalDigits, d.nullable, type, columnSize, scale,
             nullable);
    return call.done(SQL_SUCCESS);
}

SQLRETURN SQLNativeSqlImpl(rcConn *conn, const SQLCHAR *in, SQLINTEGER inLength, SQLCHAR *out,
                           SQLINTEGER outMax, SQLINTEGER *outLength)
{
    rcArgString arg{};
    // The input is copied before the trace record is built, so the trace can show the text, cut to
    // 600 characters.
    uint32_t msg =
        rcArgCopyString(&arg, reinterpret_cast<const char *>(in), inLength, kRcArgNoMaximum, 0);
    rcCall call(conn, "SQLNativeSql", 0,
                "SQLNativeSql(0x%08lx, \"%-.600s\", %ld, 0x%08lx, %ld, 0x%08lx)", rcStmtAddr(conn),
                arg.text != nullptr ? arg.text : "NULL", static_cast<long>(inLength),
                rcStmtAddr(out), static_cast<long>(outMax), rcStmtAddr(outLength));
    SQLRETURN rc = SQL_SUCCESS;
    if (msg != RC_MSG_NO_ERROR) {
        // A failed copy is raised on the connection's queue, because no statement exists here.
        rc = static_cast<SQLRETURN>(rcErrRaise(&conn->errors, msg));
    } else if (arg.text == nullptr || arg.text[0] == '\0') {
        // Nothing to translate: nothing is written, neither text nor length.
    } else if (out != nullptr || outLength != nullptr) {
        // The translation library's text in, the driver's native text out
        // through it again.
        std::string text, source;
        const char *sql = arg.text;
        // The stored views the text names are merged in, as a statement of
        // the connection would merge them.
        rcConnStmtLink link;
        // The link carries only the connection, so that rcDrsNativeSql can merge stored views as a
        // statement of this connection would.
        link.conn = conn;
        // With a translation library loaded, the application's text is converted before it is
        // translated, and that converted text is what rcDrsNativeSql receives.
        if (rcXlateLoaded(conn) &&
            !rcXlateFromApp(conn, &conn->errors, RC_XLATE_LIBRARY, sql, SQL_NTS, &source)) {
            rc = SQL_ERROR;
        } else if (rcDrsNativeSql(&link, rcXlateLoaded(conn) ? source.c_str() : sql, &text,
                                  &conn->errors) != 0) {
            rc = SQL_ERROR;
        } else {
            int64_t full = 0;
            // As in CopyText, the truncation warning requires a real output buffer.
            if (rcXlateCopyOut(conn, reinterpret_cast<char *>(out), text.c_str(), outMax, &full) &&
                out != nullptr) {
                rcErrRaise(&conn->errors, RC_MSG_DATA_TRUNCATED);
                rc = SQL_SUCCESS_WITH_INFO;
            }
            // Unlike CopyText, the full length is stored without a cap, because this argument is a
            // SQLINTEGER.
            if (outLength != nullptr)
                *outLength = static_cast<SQLINTEGER>(full);
        }
    }
    // The copied argument is freed on every path, including copy failure and empty input, before
    // the trace call ends.
    rcArgFreeStrings(&arg, 1);
    return call.done(rc);
}
