// Workers of the diagnostic functions: SQLError hands a handle's records
// back one at a time, removing each; SQLGetDiagRec and SQLGetDiagField read
// them in place by number, in the same order, with the same SQLSTATEs and
// texts.
//
// The driver answers SQLGetDiagRec and SQLGetDiagField for the unixODBC
// Driver Manager's sake: for a driver without them it collects the records
// through SQLError into a list that it keeps sorted by SQLSTATE, from the
// highest down, so that an application reads "S1000 General error" before
// "S0002 ..." or "22012 Division by zero". With them it counts the records
// and passes each SQLGetDiagRec of an ODBC 3 application on to the driver,
// which answers in its own order, the specific record first.
//
// SQLSTATEs: the driver posts those of ODBC 2. The Driver Manager never
// tells an ODBC 2 driver which version the application asked for, but it
// reads a handle's records in a fixed way: right after the call that posted
// them (or first thing in the application's next diagnostic call) it reads
// them once through SQLGetDiagRec, from record 1 to the end, into the list
// that SQLError serves and that it maps to the application's version with
// its own table. Reads after that come only from an application's own
// SQLGetDiagRec and SQLGetDiagField, which ODBC 3 applications call (an
// ODBC 2 application calls SQLError). So a queue read through to its end
// since its last record was posted answers in ODBC 3 states
// (rcdiag_state.h), which the Driver Manager leaves as they are for an ODBC
// 3 application and maps back for an ODBC 2 one; the first read through,
// and SQLError always, answer the states as posted.
#include "driver/odbc/rcodbc_impl.h"

#include "driver/core/rcerror.h"
#include "driver/core/rcstr.h"
#include "driver/core/rctrace.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcdiag_state.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rctranslate.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned long Addr(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// The queue of the most specific handle given, and the connection whose
// trace channel and translation library serve it.
struct Target {
    rcErrorQueue *queue = nullptr;
    rcConn *conn = nullptr;
};

Target TargetOf(rcEnv *env, rcConn *conn, rcStmtHandle *stmt)
{
    if (stmt)
        return {&stmt->errors, stmt->conn};
    if (conn)
        return {&conn->errors, conn};
    return {env ? &env->errors : nullptr, nullptr};
}

// Hands a message read into text on to the application through the
// connection's translation library, cut at a whole character; rc is the
// read's answer, kept unless the text was cut.
SQLRETURN TranslateOut(const Target &t, SQLRETURN rc, const char *text, SQLCHAR *message,
                       SQLSMALLINT size, SQLSMALLINT *length)
{
    if (!SQL_SUCCEEDED(rc))
        return rc;
    int64_t full = 0;
    bool cut = rcXlateCopyOut(t.conn, reinterpret_cast<char *>(message), text, size, &full);
    if (length)
        *length = static_cast<SQLSMALLINT>(std::min<int64_t>(full, 0x7FFF));
    return cut ? SQL_SUCCESS_WITH_INFO : rc;
}

// Record number record of the queue (1 = oldest) as SQLError builds it,
// left in place; the message text goes through the connection's translation
// library, cut at a whole character. 100 when there is no such record.
SQLRETURN PeekRecord(const Target &t, uint32_t record, SQLCHAR *state, SQLINTEGER *native,
                     SQLCHAR *message, SQLSMALLINT size, SQLSMALLINT *length)
{
    if (t.queue == nullptr)
        return SQL_NO_DATA_FOUND;
    if (t.queue->overflow)
        return SQL_ERROR;
    if (!t.conn || !rcXlateLoaded(t.conn) || !message)
        return rcErrPeekMessage(t.queue, record, state, native, message, size, length);
    char text[4096] = {};
    SQLRETURN rc = rcErrPeekMessage(t.queue, record, state, native,
                                    reinterpret_cast<SQLCHAR *>(text), sizeof text, nullptr);
    return TranslateOut(t, rc, text, message, size, length);
}

// A string answer of SQLGetDiagField.
SQLRETURN PutString(const char *text, SQLPOINTER info, SQLSMALLINT size, SQLSMALLINT *length)
{
    int64_t full = 0;
    int cut = 0;
    if (info)
        cut = rcCopyOutString(static_cast<char *>(info), text, size, &full);
    else
        full = static_cast<int64_t>(std::strlen(text));
    if (length)
        *length = static_cast<SQLSMALLINT>(std::min<int64_t>(full, 0x7FFF));
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The document that defines a SQLSTATE's class ("IM" is ODBC's own) or its
// subclass (ODBC's own: the classes "IM", "S0" and "S1", and the subclasses
// that begin with "S", as in "01S02" and "08S01").
const char *ClassOrigin(const char *state)
{
    return std::strncmp(state, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075";
}

const char *SubclassOrigin(const char *state)
{
    bool odbc = std::strncmp(state, "IM", 2) == 0 || state[0] == 'S' || state[2] == 'S';
    return odbc ? "ODBC 3.0" : "ISO 9075";
}

} // namespace

SQLRETURN SQLErrorImpl(rcEnv *env, rcConn *conn, rcStmtHandle *stmt, SQLCHAR *state,
                       SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size, SQLSMALLINT *length)
{
    Target t = TargetOf(env, conn, stmt);
    rcTraceChannel *trace = t.conn ? t.conn->odbcTrace : nullptr;
    uint32_t level = t.conn ? t.conn->odbcTraceLevel : 0;
    if (!t.conn || !rcXlateLoaded(t.conn) || !message)
        return rcErrSQLError(t.queue, trace, level, env, conn, stmt, state, native, message, size,
                             length);
    // Messages name tables, columns and values as the driver has them: the
    // application reads them through the translation library, cut at a
    // whole character.
    char text[4096] = {};
    SQLSMALLINT textLength = 0;
    SQLRETURN rc = rcErrSQLError(t.queue, trace, level, env, conn, stmt, state, native,
                                 reinterpret_cast<SQLCHAR *>(text), sizeof text, &textLength);
    return TranslateOut(t, rc, text, message, size, length);
}

SQLRETURN SQLGetDiagRecImpl(rcEnv *env, rcConn *conn, rcStmtHandle *stmt, SQLSMALLINT record,
                            SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size,
                            SQLSMALLINT *length)
{
    Target t = TargetOf(env, conn, stmt);
    rcTraceChannel *trace = t.conn ? t.conn->odbcTrace : nullptr;
    rcTraceCall(trace, "SQLGetDiagRec(0x%08lx, %d, 0x%08lx, 0x%08lx, 0x%08lx, %d, 0x%08lx)",
                Addr(stmt   ? static_cast<void *>(stmt)
                     : conn ? static_cast<void *>(conn)
                            : static_cast<void *>(env)),
                static_cast<int>(record), Addr(state), Addr(native), Addr(message),
                static_cast<int>(size), Addr(length));
    SQLRETURN rc;
    if (record < 1 || size < 0)
        rc = SQL_ERROR;
    else
        rc = PeekRecord(t, static_cast<uint32_t>(record), state, native, message, size, length);
    if (SQL_SUCCEEDED(rc) && state && t.queue->collected)
        rcDiagToOdbc3(reinterpret_cast<char *>(state));
    else if (rc == SQL_NO_DATA_FOUND && t.queue && record > 0)
        t.queue->collected = 1; // read through to the end
    if (t.conn && t.conn->odbcTraceLevel > 1 && SQL_SUCCEEDED(rc) && state)
        rcTracePrint(trace, " SqlState: \"%-.5s\"\n", reinterpret_cast<const char *>(state));
    rcTraceReturn(trace, "SQLGetDiagRec", rc);
    return rc;
}

SQLRETURN SQLGetDiagFieldImpl(rcEnv *env, rcConn *conn, rcStmtHandle *stmt, SQLSMALLINT record,
                              SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT size,
                              SQLSMALLINT *length)
{
    Target t = TargetOf(env, conn, stmt);
    // The header: the number of records, and a statement's row count and
    // statement kind (the driver does not name its statements).
    switch (field) {
    case SQL_DIAG_NUMBER:
        if (info)
            *static_cast<SQLINTEGER *>(info) =
                static_cast<SQLINTEGER>(t.queue ? rcErrQueueCount(t.queue) : 0);
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
        if (!stmt)
            return SQL_ERROR;
        if (info)
            *static_cast<SQLLEN *>(info) = static_cast<SQLLEN>(stmt->rowCount);
        return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION: return stmt ? PutString("", info, size, length) : SQL_ERROR;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (!stmt)
            return SQL_ERROR;
        if (info)
            *static_cast<SQLINTEGER *>(info) = SQL_DIAG_UNKNOWN_STATEMENT;
        return SQL_SUCCESS;
    default: break;
    }
    // A record's fields.
    if (record < 1)
        return SQL_ERROR;
    char state[6] = {};
    SQLINTEGER native = 0;
    SQLRETURN found = PeekRecord(t, static_cast<uint32_t>(record),
                                 reinterpret_cast<SQLCHAR *>(state), &native, nullptr, 0, nullptr);
    if (found != SQL_SUCCESS)
        return found;
    if (t.queue->collected)
        rcDiagToOdbc3(state);
    switch (field) {
    case SQL_DIAG_SQLSTATE: return PutString(state, info, size, length);
    case SQL_DIAG_NATIVE:
        if (info)
            *static_cast<SQLINTEGER *>(info) = native;
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: {
        if (size < 0)
            return SQL_ERROR;
        SQLRETURN rc = PeekRecord(t, static_cast<uint32_t>(record), nullptr, nullptr,
                                  static_cast<SQLCHAR *>(info), size, length);
        return rc;
    }
    case SQL_DIAG_CLASS_ORIGIN: return PutString(ClassOrigin(state), info, size, length);
    case SQL_DIAG_SUBCLASS_ORIGIN: return PutString(SubclassOrigin(state), info, size, length);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: return PutString("", info, size, length);
    case SQL_DIAG_COLUMN_NUMBER:
        if (!stmt)
            return SQL_ERROR;
        if (info)
            *static_cast<SQLINTEGER *>(info) = SQL_COLUMN_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
        if (!stmt)
            return SQL_ERROR;
        if (info)
            *static_cast<SQLLEN *>(info) = SQL_ROW_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    default: return SQL_ERROR;
    }
}
