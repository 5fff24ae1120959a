// Exported entry points (ODBC 2's, and two diagnostic functions of ODBC 3):
// each validates and locks its handle with the entry guard (rcentry.h, where
// the locking rule is) and forwards to its worker (rcodbc_impl.h). Nothing
// else belongs in this file.
#include <sql.h>
#include <sqlext.h>

#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcentry.h"
#include "driver/odbc/rcodbc_impl.h"
#include "driver/odbc/rcstmt_handle.h"

// extern "C" keeps each entry point's symbol unmangled, so a loader looking it up by its plain
// ODBC name finds it, and default visibility exports it from the shared object even when the rest
// of the build hides its symbols.
#define QX_EXPORT extern "C" __attribute__((visibility("default")))

// No guard here: no environment handle exists yet to validate or lock, so the worker gets the
// caller's output pointer as given.
QX_EXPORT SQLRETURN SQLAllocEnv(SQLHENV *phenv) { return SQLAllocEnvImpl(phenv); }

QX_EXPORT SQLRETURN SQLFreeEnv(SQLHENV henv)
{
    // The guard validates and locks henv; a handle it rejects yields SQL_INVALID_HANDLE without
    // reaching the worker.
    rcEnvEntry entry(henv);
    // Only the freeing calls pass their handle through release(); every other call borrows it from
    // the guard with env() or conn().
    return entry ? SQLFreeEnvImpl(entry.release()) : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC *phdbc)
{
    // The new connection is made under the environment's guard, so the worker sees a validated
    // environment for the whole allocation.
    rcEnvEntry entry(henv);
    return entry ? SQLAllocConnectImpl(entry.env(), phdbc) : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLFreeConnect(SQLHDBC hdbc)
{
    // This is the only call that builds a connection guard with the extra true argument, and with
    // SQLFreeEnv the only one that hands its handle over through release().
    rcConnEntry entry(hdbc, true);
    return entry ? SQLFreeConnectImpl(entry.release()) : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLConnect(SQLHDBC hdbc, SQLCHAR *dsn, SQLSMALLINT cbDsn, SQLCHAR *uid,
                               SQLSMALLINT cbUid, SQLCHAR *pwd, SQLSMALLINT cbPwd)
{
    // The name, user and password buffers are forwarded unchanged with their lengths; the worker
    // reads them under the connection's lock.
    rcConnEntry entry(hdbc);
    return entry ? SQLConnectImpl(entry.conn(), dsn, cbDsn, uid, cbUid, pwd, cbPwd)
                 : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR *in, SQLSMALLINT cbIn,
                                     SQLCHAR *out, SQLSMALLINT cbOutMax, SQLSMALLINT *pcbOut,
                                     SQLUSMALLINT completion)
{
    // The window handle and completion mode are forwarded untouched; the connection stays locked
    // until the worker has written the output string.
    rcConnEntry entry(hdbc);
    return entry ? SQLDriverConnectImpl(entry.conn(), hwnd, in, cbIn, out, cbOutMax, pcbOut,
                                        completion)
                 : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR *in, SQLSMALLINT cbIn, SQLCHAR *out,
                                     SQLSMALLINT cbOutMax, SQLSMALLINT *pcbOut)
{
    // Each browse round is its own locked call; whatever state carries one round to the next lives
    // in the connection the worker sees.
    rcConnEntry entry(hdbc);
    return entry ? SQLBrowseConnectImpl(entry.conn(), in, cbIn, out, cbOutMax, pcbOut)
                 : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLDisconnect(SQLHDBC hdbc)
{
    // Disconnect keeps the handle, so it borrows it with conn() like any non-freeing call.
    rcConnEntry entry(hdbc);
    return entry ? SQLDisconnectImpl(entry.conn()) : SQL_INVALID_HANDLE;
}

// SQLTransact on an environment alone commits nothing here: the connection
// names the work.
QX_EXPORT SQLRETURN SQLTransact(SQLHENV, SQLHDBC hdbc, SQLUSMALLINT type)
{
    rcConnEntry entry(hdbc);
    // The environment parameter is never read: the environment comes from the validated
    // connection's env field, so a call naming only an environment returns SQL_INVALID_HANDLE.
    return entry ? SQLTransactImpl(entry.conn()->env, entry.conn(), type) : SQL_INVALID_HANDLE;
}

// The most specific handle given names the queue; only its lock is taken (a
// statement's is its connection's).
QX_EXPORT SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR *state,
                             SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size,
                             SQLSMALLINT *length)
{
    // These casts check nothing; validation happens in the guard chosen below, by whichever handle
    // is most specific.
    auto *env = static_cast<rcEnv *>(henv);
    auto *conn = static_cast<rcConn *>(hdbc);
    auto *stmt = static_cast<rcStmtHandle *>(hstmt);
    // A statement wins over a connection or environment also given, but all three pointers still
    // reach the worker as passed.
    if (stmt) {
        // A statement whose tag is not kRcStmtTag gives the guard a null handle, which it rejects,
        // so a wrong pointer's conn field is never read.
        rcConnEntry entry(stmt->tag == kRcStmtTag ? stmt->conn : nullptr);
        return entry ? SQLErrorImpl(env, conn, stmt, state, native, message, size, length)
                     : SQL_INVALID_HANDLE;
    }
    // Reached only with no statement; the connection guard does the validating, since no tag is
    // checked here.
    if (conn) {
        rcConnEntry entry(conn);
        return entry ? SQLErrorImpl(env, conn, nullptr, state, native, message, size, length)
                     : SQL_INVALID_HANDLE;
    }
    // With neither statement nor connection the environment names the queue; when it too is null
    // the guard rejects it and the call returns SQL_INVALID_HANDLE.
    rcEnvEntry entry(env);
    return entry ? SQLErrorImpl(env, nullptr, nullptr, state, native, message, size, length)
                 : SQL_INVALID_HANDLE;
}

// The records SQLError hands out, read in place by number for the Driver
// Manager and ODBC 3 applications (rcdiag_api.cpp). A descriptor is no
// handle of this driver.
namespace {

// Picks the guard for the handle type and calls call with exactly one non-null pointer, the handle
// of that type, the others null, so the worker knows which queue to read.
template <typename Call>
SQLRETURN DiagCall(SQLSMALLINT type, SQLHANDLE handle, Call call)
{
    // For example SQL_HANDLE_DBC with a valid connection runs call(nullptr, conn, nullptr) while
    // the connection is locked; the guard lives until the call returns.
    switch (type) {
    case SQL_HANDLE_ENV: {
        rcEnvEntry entry(handle);
        return entry ? call(entry.env(), nullptr, nullptr) : SQL_INVALID_HANDLE;
    }
    case SQL_HANDLE_DBC: {
        rcConnEntry entry(handle);
        return entry ? call(nullptr, entry.conn(), nullptr) : SQL_INVALID_HANDLE;
    }
    case SQL_HANDLE_STMT: {
        auto *stmt = static_cast<rcStmtHandle *>(handle);
        // As in SQLError, the tag is checked before conn is read, and the statement is locked
        // through its connection.
        rcConnEntry entry(stmt != nullptr && stmt->tag == kRcStmtTag ? stmt->conn : nullptr);
        return entry ? call(nullptr, nullptr, stmt) : SQL_INVALID_HANDLE;
    }
    // Any other type, a descriptor among them, has no handle here and returns SQL_INVALID_HANDLE.
    default: return SQL_INVALID_HANDLE;
    }
}

} // namespace

QX_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                                  SQLSMALLINT size, SQLSMALLINT *length)
{
    // The lambda captures the remaining arguments by reference; that is safe to rely on because
    // DiagCall calls it before returning, inside the guard's scope.
    return DiagCall(type, handle, [&](rcEnv *env, rcConn *conn, rcStmtHandle *stmt) {
        return SQLGetDiagRecImpl(env, conn, stmt, record, state, native, message, size, length);
    });
}

QX_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                    SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT size,
                                    SQLSMALLINT *length)
{
    // Same dispatch as SQLGetDiagRec; only the worker and its field and output buffer differ.
    return DiagCall(type, handle, [&](rcEnv *env, rcConn *conn, rcStmtHandle *stmt) {
        return SQLGetDiagFieldImpl(env, conn, stmt, record, field, info, size, length);
    });
}

// Connection options are set under the connection's lock so no statement call on the same
// connection runs meanwhile.
QX_EXPORT SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value)
{
    rcConnEntry entry(hdbc);
    return entry ? SQLSetConnectOptionImpl(entry.conn(), option, value) : SQL_INVALID_HANDLE;
}

// The value pointer is written by the worker while the connection is still locked.
QX_EXPORT SQLRETURN SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLPOINTER value)
{
    rcConnEntry entry(hdbc);
    return entry ? SQLGetConnectOptionImpl(entry.conn(), option, value) : SQL_INVALID_HANDLE;
}

// Even this query takes a connection handle and its lock, as every connection call here does.
QX_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT function, SQLUSMALLINT *exists)
{
    rcConnEntry entry(hdbc);
    return entry ? SQLGetFunctionsImpl(entry.conn(), function, exists) : SQL_INVALID_HANDLE;
}

// Same pattern: validate and lock hdbc, else SQL_INVALID_HANDLE.
QX_EXPORT SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER out, SQLSMALLINT outMax,
                               SQLSMALLINT *length)
{
    rcConnEntry entry(hdbc);
    return entry ? SQLGetInfoImpl(entry.conn(), type, out, outMax, length) : SQL_INVALID_HANDLE;
}

// Statement handles: the handle is validated by its tag and its connection
// is locked for the call.
namespace {

// Returns null for a null handle or one whose tag is not kRcStmtTag, so callers pass null to the
// guard rather than reading conn from a foreign pointer.
rcStmtHandle *Stmt(SQLHSTMT hstmt)
{
    auto *stmt = static_cast<rcStmtHandle *>(hstmt);
    return stmt != nullptr && stmt->tag == kRcStmtTag ? stmt : nullptr;
}

// A call that failed lists its errors before the warnings it posted first
// (rows that warned before the row that failed).
SQLRETURN ErrorsFirst(rcStmtHandle *stmt, SQLRETURN rc)
{
    // Only SQL_ERROR reorders: if row 1 warned and row 2 failed, the list shows row 2's error
    // before row 1's warning; SQL_SUCCESS_WITH_INFO keeps the posted order.
    if (rc == SQL_ERROR)
        rcErrErrorsFirst(&stmt->errors);
    return rc;
}

} // namespace

// Declares stmt and entry as locals and returns, so it must be a function's whole body; the worker
// and ErrorsFirst both run while entry still holds the connection's lock.
#define QX_STMT_CALL(hstmt, call)                                                                  \
    rcStmtHandle *stmt = Stmt(hstmt);                                                              \
    rcConnEntry entry(stmt != nullptr ? stmt->conn : nullptr);                                     \
    return entry ? ErrorsFirst(stmt, (call)) : SQL_INVALID_HANDLE

// The same for a call that may free the handle.
#define QX_STMT_FREE_CALL(hstmt, call)                                                             \
    rcStmtHandle *stmt = Stmt(hstmt);                                                              \
    rcConnEntry entry(stmt != nullptr ? stmt->conn : nullptr);                                     \
    return entry ? (call) : SQL_INVALID_HANDLE

// Allocation takes the connection handle and guard; there is no statement yet whose errors
// ErrorsFirst could reorder.
QX_EXPORT SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT *phstmt)
{
    rcConnEntry entry(hdbc);
    return entry ? SQLAllocStmtImpl(entry.conn(), phstmt) : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option)
{
    // The freeing form skips ErrorsFirst, because after a freeing call stmt->errors may no longer
    // exist to be reordered.
    QX_STMT_FREE_CALL(hstmt, SQLFreeStmtImpl(stmt, option));
}

QX_EXPORT SQLRETURN SQLPrepare(SQLHSTMT hstmt, SQLCHAR *text, SQLINTEGER length)
{
    // Every statement call from here on reaches its worker only through Stmt's tag check and the
    // connection lock in the macro.
    QX_STMT_CALL(hstmt, SQLPrepareImpl(stmt, text, length));
}

// Has no arguments beyond the handle; a failure lists its errors first as above.
QX_EXPORT SQLRETURN SQLExecute(SQLHSTMT hstmt) { QX_STMT_CALL(hstmt, SQLExecuteImpl(stmt)); }

QX_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT hstmt, SQLCHAR *text, SQLINTEGER length)
{
    // Text and length are forwarded unchanged; interpreting the length is left to the worker.
    QX_STMT_CALL(hstmt, SQLExecDirectImpl(stmt, text, length));
}

QX_EXPORT SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                               SQLPOINTER value, SQLLEN bufferLength, SQLLEN *length)
{
    // The buffer and length pointers are stored or used by the worker; this layer does not look at
    // them.
    QX_STMT_CALL(hstmt, SQLBindColImpl(stmt, column, cType, value, bufferLength, length));
}

// A fetch that fails after rows warned is the case ErrorsFirst reorders for.
QX_EXPORT SQLRETURN SQLFetch(SQLHSTMT hstmt) { QX_STMT_CALL(hstmt, SQLFetchImpl(stmt)); }

QX_EXPORT SQLRETURN SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                               SQLPOINTER value, SQLLEN bufferLength, SQLLEN *length)
{
    // Each call is locked separately, so pieces of one column are fetched in separate locked
    // calls.
    QX_STMT_CALL(hstmt, SQLGetDataImpl(stmt, column, cType, value, bufferLength, length));
}

// No entry guard: the worker takes the connection's lock only when no other
// call runs the statement (a running one is flagged without waiting).
QX_EXPORT SQLRETURN SQLCancel(SQLHSTMT hstmt)
{
    // Only the tag is checked here and no lock is taken, so a cancel is not held up behind a call
    // already running the statement.
    rcStmtHandle *stmt = Stmt(hstmt);
    return stmt != nullptr ? SQLCancelImpl(stmt) : SQL_INVALID_HANDLE;
}

QX_EXPORT SQLRETURN SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR *name, SQLSMALLINT size,
                                     SQLSMALLINT *length)
{
    // Name and size are forwarded as given; the worker writes the name and its length.
    QX_STMT_CALL(hstmt, SQLGetCursorNameImpl(stmt, name, size, length));
}

QX_EXPORT SQLRETURN SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR *name, SQLSMALLINT length)
{
    // Same pattern: the cursor name is handed to the worker with its length under the lock.
    QX_STMT_CALL(hstmt, SQLSetCursorNameImpl(stmt, name, length));
}

QX_EXPORT SQLRETURN SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value)
{
    // Statement options pass as the raw SQLULEN value; their meaning is the worker's.
    QX_STMT_CALL(hstmt, SQLSetStmtOptionImpl(stmt, option, value));
}

QX_EXPORT SQLRETURN SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLPOINTER value)
{
    // The output pointer is written by the worker while the lock is held.
    QX_STMT_CALL(hstmt, SQLGetStmtOptionImpl(stmt, option, value));
}

QX_EXPORT SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLLEN *count)
{
    // The count pointer is forwarded unchecked.
    QX_STMT_CALL(hstmt, SQLRowCountImpl(stmt, count));
}

QX_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT hstmt)
{
    // Moving to the next result runs under the same lock as the fetches before it.
    QX_STMT_CALL(hstmt, SQLMoreResultsImpl(stmt));
}

QX_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT *count)
{
    // Same guarded forwarding with ErrorsFirst on failure.
    QX_STMT_CALL(hstmt, SQLNumResultColsImpl(stmt, count));
}

QX_EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR *name,
                                   SQLSMALLINT size, SQLSMALLINT *length, SQLSMALLINT *type,
                                   SQLULEN *columnSize, SQLSMALLINT *scale, SQLSMALLINT *nullable)
{
    // All seven output pointers pass straight through.
    QX_STMT_CALL(hstmt, SQLDescribeColImpl(stmt, column, name, size, length, type, columnSize,
                                           scale, nullable));
}

QX_EXPORT SQLRETURN SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                     SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                                     SQLLEN *number)
{
    // Text and numeric outputs both pass through; which one the worker fills is its choice.
    QX_STMT_CALL(hstmt, SQLColAttributesImpl(stmt, column, field, text, size, length, number));
}

QX_EXPORT SQLRETURN SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT *count)
{
    // Same guarded forwarding.
    QX_STMT_CALL(hstmt, SQLNumParamsImpl(stmt, count));
}

QX_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT param, SQLSMALLINT *type,
                                     SQLULEN *columnSize, SQLSMALLINT *scale, SQLSMALLINT *nullable)
{
    // Same guarded forwarding; the parameter number is not range-checked here.
    QX_STMT_CALL(hstmt, SQLDescribeParamImpl(stmt, param, type, columnSize, scale, nullable));
}

QX_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                     SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                     SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                     SQLLEN *pcbValue)
{
    // Every argument is forwarded in the order given, direction included.
    QX_STMT_CALL(hstmt, SQLBindParameterImpl(stmt, ipar, fParamType, fCType, fSqlType, cbColDef,
                                             ibScale, rgbValue, cbValueMax, pcbValue));
}

QX_EXPORT SQLRETURN SQLSetParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fCType,
                                SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale,
                                SQLPOINTER rgbValue, SQLLEN *pcbValue)
{
    // Has its own worker, separate from SQLBindParameter's, with no direction or buffer length.
    QX_STMT_CALL(hstmt, SQLSetParamImpl(stmt, ipar, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                                        pcbValue));
}

QX_EXPORT SQLRETURN SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN *pirow)
{
    // The row count and the row-index pointer reach the worker unchanged.
    QX_STMT_CALL(hstmt, SQLParamOptionsImpl(stmt, crow, pirow));
}

QX_EXPORT SQLRETURN SQLParamData(SQLHSTMT hstmt, SQLPOINTER *prgbValue)
{
    // The worker writes which parameter's value is needed through prgbValue.
    QX_STMT_CALL(hstmt, SQLParamDataImpl(stmt, prgbValue));
}

QX_EXPORT SQLRETURN SQLPutData(SQLHSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue)
{
    // Each data piece is its own locked call, like SQLGetData's.
    QX_STMT_CALL(hstmt, SQLPutDataImpl(stmt, rgbValue, cbValue));
}

// Catalog functions.
QX_EXPORT SQLRETURN SQLTables(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                              SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *table,
                              SQLSMALLINT cbTable, SQLCHAR *types, SQLSMALLINT cbTypes)
{
    // Each name and its length pass through as pairs; patterns and empty names are the worker's to
    // interpret.
    QX_STMT_CALL(hstmt, SQLTablesImpl(stmt, qualifier, cbQualifier, owner, cbOwner, table, cbTable,
                                      types, cbTypes));
}

QX_EXPORT SQLRETURN SQLColumns(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                               SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *table,
                               SQLSMALLINT cbTable, SQLCHAR *column, SQLSMALLINT cbColumn)
{
    // Same pair-wise forwarding as SQLTables, plus the column name.
    QX_STMT_CALL(hstmt, SQLColumnsImpl(stmt, qualifier, cbQualifier, owner, cbOwner, table, cbTable,
                                       column, cbColumn));
}

QX_EXPORT SQLRETURN SQLStatistics(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                                  SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *table,
                                  SQLSMALLINT cbTable, SQLUSMALLINT unique, SQLUSMALLINT accuracy)
{
    // The unique and accuracy flags pass through unchecked.
    QX_STMT_CALL(hstmt, SQLStatisticsImpl(stmt, qualifier, cbQualifier, owner, cbOwner, table,
                                          cbTable, unique, accuracy));
}

QX_EXPORT SQLRETURN SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                                   SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *table,
                                   SQLSMALLINT cbTable)
{
    // Same guarded forwarding of the three name pairs.
    QX_STMT_CALL(hstmt,
                 SQLPrimaryKeysImpl(stmt, qualifier, cbQualifier, owner, cbOwner, table, cbTable));
}

QX_EXPORT SQLRETURN SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT colType, SQLCHAR *qualifier,
                                      SQLSMALLINT cbQualifier, SQLCHAR *owner, SQLSMALLINT cbOwner,
                                      SQLCHAR *table, SQLSMALLINT cbTable, SQLUSMALLINT scope,
                                      SQLUSMALLINT nullable)
{
    // The column type, scope and nullable flags come before and after the name pairs, in the ODBC
    // order.
    QX_STMT_CALL(hstmt, SQLSpecialColumnsImpl(stmt, colType, qualifier, cbQualifier, owner, cbOwner,
                                              table, cbTable, scope, nullable));
}

QX_EXPORT SQLRETURN SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR *pkQualifier, SQLSMALLINT cbPkQualifier,
                                   SQLCHAR *pkOwner, SQLSMALLINT cbPkOwner, SQLCHAR *pkTable,
                                   SQLSMALLINT cbPkTable, SQLCHAR *fkQualifier,
                                   SQLSMALLINT cbFkQualifier, SQLCHAR *fkOwner,
                                   SQLSMALLINT cbFkOwner, SQLCHAR *fkTable, SQLSMALLINT cbFkTable)
{
    // Both the primary-key and foreign-key name triples pass through, each with its length.
    QX_STMT_CALL(hstmt, SQLForeignKeysImpl(stmt, pkQualifier, cbPkQualifier, pkOwner, cbPkOwner,
                                           pkTable, cbPkTable, fkQualifier, cbFkQualifier, fkOwner,
                                           cbFkOwner, fkTable, cbFkTable));
}

QX_EXPORT SQLRETURN SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                                       SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *table,
                                       SQLSMALLINT cbTable)
{
    // Same guarded forwarding as the other catalog calls.
    QX_STMT_CALL(hstmt, SQLTablePrivilegesImpl(stmt, qualifier, cbQualifier, owner, cbOwner, table,
                                               cbTable));
}

QX_EXPORT SQLRETURN SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                                        SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *table,
                                        SQLSMALLINT cbTable, SQLCHAR *column, SQLSMALLINT cbColumn)
{
    // Same as SQLColumns' forwarding.
    QX_STMT_CALL(hstmt, SQLColumnPrivilegesImpl(stmt, qualifier, cbQualifier, owner, cbOwner, table,
                                                cbTable, column, cbColumn));
}

QX_EXPORT SQLRETURN SQLProcedures(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                                  SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *procedure,
                                  SQLSMALLINT cbProcedure)
{
    // Procedure names take the place of table names; otherwise the same pattern.
    QX_STMT_CALL(hstmt, SQLProceduresImpl(stmt, qualifier, cbQualifier, owner, cbOwner, procedure,
                                          cbProcedure));
}

QX_EXPORT SQLRETURN SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR *qualifier, SQLSMALLINT cbQualifier,
                                        SQLCHAR *owner, SQLSMALLINT cbOwner, SQLCHAR *procedure,
                                        SQLSMALLINT cbProcedure, SQLCHAR *column,
                                        SQLSMALLINT cbColumn)
{
    // Same pattern with the procedure and column pairs.
    QX_STMT_CALL(hstmt, SQLProcedureColumnsImpl(stmt, qualifier, cbQualifier, owner, cbOwner,
                                                procedure, cbProcedure, column, cbColumn));
}

QX_EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT sqlType)
{
    // The SQL type code is forwarded unchecked.
    QX_STMT_CALL(hstmt, SQLGetTypeInfoImpl(stmt, sqlType));
}

QX_EXPORT SQLRETURN SQLNativeSql(SQLHDBC hdbc, SQLCHAR *in, SQLINTEGER inLength, SQLCHAR *out,
                                 SQLINTEGER outMax, SQLINTEGER *outLength)
{
    // Translation needs no statement, so this takes the connection guard rather than the statement
    // macro and never reorders errors.
    rcConnEntry entry(hdbc);
    return entry ? SQLNativeSqlImpl(entry.conn(), in, inLength, out, outMax, outLength)
                 : SQL_INVALID_HANDLE;
}
