// Workers of the exported ODBC functions for environments and connections,
// over the connect road (rcconnect.h).
#include "driver/odbc/rcodbc_impl.h"

#include "driver/core/rcmsgid.h"
#include "driver/core/rcregistry.h"
#include "driver/core/rcstr.h"
#include "driver/core/rcstrings.h"
#include "driver/core/rctrace.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcconnect.h"
#include "driver/odbc/rcconnstr.h"
#include "driver/odbc/rcentry.h"
#include "driver/odbc/rcoption.h"
#include "driver/odbc/rcstmt_exec.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rcstmt_param.h"
#include "driver/odbc/rctranslate.h"
#include "driver/odbc/rctxn.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

unsigned long Addr(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Owns the terminated copies of string arguments for one call. The copies
// may hold the password: wiped before they go.
class Args {
public:
    ~Args()
    {
        for (size_t i = 0; i < count_; ++i)
            if (pairs_[i].owned && pairs_[i].text)
                PlatWipe(const_cast<char *>(pairs_[i].text), std::strlen(pairs_[i].text));
        rcArgFreeStrings(pairs_, count_);
    }
    uint32_t Take(const SQLCHAR *text, SQLSMALLINT length, const char **out)
    {
        rcArgString &p = pairs_[count_++];
        uint32_t id =
            rcArgCopyString(&p, reinterpret_cast<const char *>(text), length, kRcArgNoMaximum, 0);
        *out = p.text;
        return id;
    }

private:
    rcArgString pairs_[3] = {};
    size_t count_ = 0;
};

void OpenOdbcTrace(rcConn *conn)
{
    const char *dsn = conn->attrs[RC_ATTR_DSN].value;
    if (!*dsn || conn->odbcTrace)
        return;
    conn->odbcTrace =
        rcTraceOpen(rcRegGetIniRoot().c_str(), dsn, "OdbcTrace", &conn->odbcTraceLevel);
}

// The input connection string of SQLDriverConnect and SQLBrowseConnect:
// copied in, its keywords read into the attributes (rc: a warning for one
// it does not take) and the ODBC trace they ask for opened.
struct ConnStrIn {
    Args args;
    const char *text = nullptr;
    SQLRETURN rc = SQL_SUCCESS;
    bool warning = false;

    // False, with the error raised, when the string cannot be copied.
    bool Read(rcConn *conn, const SQLCHAR *inText, SQLSMALLINT cbIn)
    {
        uint32_t id = args.Take(inText, cbIn, &text);
        if (id != RC_MSG_NO_ERROR) {
            rcErrRaise(&conn->errors, id);
            return false;
        }
        rc = rcConnParseConnStr(conn, text ? text : "");
        if (rc == SQL_SUCCESS_WITH_INFO)
            warning = true;
        OpenOdbcTrace(conn);
        return true;
    }
};

// The connection string the connection stands on (browse: what it still
// asks for); its whole length is reported even without a buffer.
SQLRETURN BuildOut(rcConn *conn, SQLCHAR *out, SQLSMALLINT cbOutMax, SQLSMALLINT *pcbOut,
                   bool browse)
{
    int64_t length = 0;
    SQLRETURN rc =
        rcConnBuildConnStr(conn, reinterpret_cast<char *>(out), cbOutMax, &length, browse);
    if (pcbOut)
        *pcbOut = static_cast<SQLSMALLINT>(length > 0x7FFF ? 0x7FFF : length);
    return rc;
}

// A connect's result: a warning queued on the way makes success one with
// information.
SQLRETURN Result(SQLRETURN rc, bool warning)
{
    return rc == SQL_SUCCESS && warning ? SQL_SUCCESS_WITH_INFO : rc;
}

// After a successful connect: state 3 and the translation library.
SQLRETURN Connected(rcConn *conn, SQLRETURN rc, bool *warning)
{
    if (rc == 1)
        *warning = true;
    conn->state = RC_CONN_CONNECTED;
    SQLRETURN x = rcConnLoadTranslation(conn);
    if (x == 1)
        *warning = true;
    return x == -1 ? SQL_ERROR : SQL_SUCCESS;
}

// After a successful connect of SQLDriverConnect or SQLBrowseConnect: the
// connection set up, then the completed connection string when asked for.
SQLRETURN ConnectedOut(rcConn *conn, SQLRETURN rc, bool *warning, SQLCHAR *out,
                       SQLSMALLINT cbOutMax, SQLSMALLINT *pcbOut)
{
    rc = Connected(conn, rc, warning);
    if (rc != SQL_ERROR && (out || pcbOut))
        rc = BuildOut(conn, out, cbOutMax, pcbOut, false);
    return rc;
}

// Frees an environment or connection handle unless it is still in use
// (asked under the handle's lock): then S1010, and the handle stays.
template <class Handle, class InUse, class Free>
SQLRETURN FreeIdle(Handle *h, InUse inUse, Free free)
{
    rcMutexLock(h->lock);
    rcErrClearQueue(&h->errors);
    bool busy = inUse();
    if (busy)
        rcErrRaise(&h->errors, RC_MSG_FUNCTION_SEQUENCE_ERROR);
    rcMutexUnlock(h->lock);
    if (busy)
        return SQL_ERROR;
    free(h);
    return SQL_SUCCESS;
}

// A connect call on a connected handle is refused before it touches the
// attributes: the session in use stays as it is (08002).
bool InUse(rcConn *conn)
{
    if (conn->state < RC_CONN_CONNECTED)
        return false;
    rcErrRaise(&conn->errors, RC_MSG_CONNECTION_USE);
    return true;
}

} // namespace

SQLRETURN SQLAllocEnvImpl(SQLHENV *phenv)
{
    if (!phenv)
        return SQL_ERROR;
    rcEnv *env = nullptr;
    SQLRETURN rc = rcEnvAlloc(&env);
    *phenv = env;
    return rc;
}

SQLRETURN SQLFreeEnvImpl(rcEnv *env)
{
    // An environment with connections is not freed: they keep a pointer to
    // it, and a later SQLFreeConnect would use the freed record.
    return FreeIdle(
        env, [env] { return rcListCount(env->connections) > 0; }, rcEnvFree);
}

SQLRETURN SQLAllocConnectImpl(rcEnv *env, SQLHDBC *phdbc)
{
    rcErrClearQueue(&env->errors);
    if (!phdbc)
        return static_cast<SQLRETURN>(rcErrRaise(&env->errors, RC_MSG_INVALID_ARGUMENT_VALUE));
    rcConn *conn = nullptr;
    SQLRETURN rc = rcConAlloc(env, &conn);
    *phdbc = conn;
    return rc;
}

SQLRETURN SQLFreeConnectImpl(rcConn *conn)
{
    // A connection is freed only after SQLDisconnect: its session and
    // statements, and a later SQLDisconnect on the handle, would otherwise
    // meet a freed record. The Driver Manager checks this itself; a caller
    // without one is told (S1010) and the connection stays as it was.
    return FreeIdle(
        conn, [conn] { return conn->state != RC_CONN_ALLOCATED; }, rcConFree);
}

SQLRETURN SQLConnectImpl(rcConn *conn, const SQLCHAR *dsnIn, SQLSMALLINT cbDsn,
                         const SQLCHAR *uidIn, SQLSMALLINT cbUid, const SQLCHAR *pwdIn,
                         SQLSMALLINT cbPwd)
{
    rcCall call(conn, "SQLConnect");
    if (InUse(conn))
        return SQL_ERROR;
    Args args;
    const char *dsn = nullptr, *uid = nullptr, *pwd = nullptr;
    uint32_t id = args.Take(dsnIn, cbDsn, &dsn);
    if (id == RC_MSG_NO_ERROR)
        id = args.Take(uidIn, cbUid, &uid);
    if (id == RC_MSG_NO_ERROR)
        id = args.Take(pwdIn, cbPwd, &pwd);
    if (id != RC_MSG_NO_ERROR) {
        rcErrRaise(&conn->errors, id);
        return SQL_ERROR;
    }
    if (dsn && *dsn) {
        rcConnSetAttr(conn, RC_ATTR_DSN, dsn);
        OpenOdbcTrace(conn);
    }
    // The password never reaches a trace line.
    call.line("SQLConnect(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d)", Addr(conn),
              dsn ? dsn : "NULL", cbDsn, uid ? uid : "NULL", cbUid, pwd ? "****" : "NULL", cbPwd);
    rcConnSetAttr(conn, RC_ATTR_DSN, dsn ? dsn : "");
    rcConnSetAttr(conn, RC_ATTR_UID, uid ? uid : "");
    rcConnSetAttr(conn, RC_ATTR_PWD, pwd ? pwd : "");
    bool warning = false;
    SQLRETURN rc = rcConSqlConnect(conn);
    if (rc == SQL_NEED_DATA)
        rc = SQL_ERROR;
    if (rc != SQL_ERROR)
        rc = Connected(conn, rc, &warning);
    if (rc == SQL_ERROR)
        rcConnUndoConnect(conn);
    return call.done(Result(rc, warning));
}

SQLRETURN SQLDriverConnectImpl(rcConn *conn, SQLHWND hwnd, const SQLCHAR *inText, SQLSMALLINT cbIn,
                               SQLCHAR *out, SQLSMALLINT cbOutMax, SQLSMALLINT *pcbOut,
                               SQLUSMALLINT completion)
{
    rcCall call(conn, "SQLDriverConnect");
    ConnStrIn in;
    if (InUse(conn) || !in.Read(conn, inText, cbIn))
        return SQL_ERROR;
    call.line("SQLDriverConnect(0x%08lx, 0x%04x, \"%-.600s\", %d, 0x%08lx, %d, 0x%08lx, %d)",
              Addr(conn), static_cast<unsigned>(Addr(hwnd)), rcConnMaskSecrets(in.text).c_str(),
              cbIn, Addr(out), cbOutMax, Addr(pcbOut), completion);
    SQLRETURN rc = in.rc;
    if (rc != SQL_ERROR) {
        rc = completion == SQL_DRIVER_NOPROMPT ? rcConSqlConnect(conn)
                                               : rcConDriverConnect(conn, hwnd, completion);
        if (rc == SQL_NEED_DATA)
            rc = SQL_ERROR;
        if (rc != SQL_ERROR && rc != SQL_NO_DATA)
            rc = ConnectedOut(conn, rc, &in.warning, out, cbOutMax, pcbOut);
    }
    if (rc == SQL_ERROR || rc == SQL_NO_DATA)
        rcConnUndoConnect(conn);
    return call.done(Result(rc, in.warning));
}

SQLRETURN SQLBrowseConnectImpl(rcConn *conn, const SQLCHAR *inText, SQLSMALLINT cbIn, SQLCHAR *out,
                               SQLSMALLINT cbOutMax, SQLSMALLINT *pcbOut)
{
    rcCall call(conn, "SQLBrowseConnect");
    ConnStrIn in;
    if (InUse(conn) || !in.Read(conn, inText, cbIn))
        return SQL_ERROR;
    call.line("SQLBrowseConnect(0x%08lx, \"%-.600s\", %d, 0x%08lx, %d, 0x%08lx)", Addr(conn),
              rcConnMaskSecrets(in.text).c_str(), cbIn, Addr(out), cbOutMax, Addr(pcbOut));
    bool &warning = in.warning;
    bool refused = false; // the connect attempt itself failed
    SQLRETURN rc = in.rc;
    // The keyword table marks no entry required: the answer asks for DSN
    // and DRIVER while neither is given, and the connect is tried as soon as
    // one is.
    if (rc != SQL_ERROR) {
        rc = BuildOut(conn, out, cbOutMax, pcbOut, true);
        if (rc == SQL_NEED_DATA) {
            conn->state = RC_CONN_BROWSING;
        } else if (rc != SQL_ERROR) {
            if (rc == SQL_SUCCESS_WITH_INFO)
                warning = true;
            rc = rcConSqlConnect(conn);
            if (rc == SQL_NEED_DATA) {
                conn->state = RC_CONN_BROWSING;
                rc = BuildOut(conn, out, cbOutMax, pcbOut, true);
            } else if (rc == SQL_ERROR) {
                refused = true;
            } else {
                rc = ConnectedOut(conn, rc, &warning, out, cbOutMax, pcbOut);
            }
        }
    }
    // A failed connect ends the browse with the attributes cleared: the
    // refused values would otherwise stay set (the first value of a key
    // wins) and every later attempt would repeat them. Other failures keep
    // the attributes so that the browse can go on.
    if (rc == SQL_ERROR && (refused || conn->state >= RC_CONN_CONNECTED)) {
        rcConnUndoConnect(conn);
        conn->state = RC_CONN_ALLOCATED;
    } else if (rc == SQL_ERROR)
        conn->qualifier[0] = '\0';
    return call.done(Result(rc, warning));
}

SQLRETURN SQLDisconnectImpl(rcConn *conn)
{
    rcCall call(conn, "SQLDisconnect", 0, "SQLDisconnect(0x%08lx)", Addr(conn));
    SQLRETURN rc = SQL_SUCCESS;
    if (conn->state < RC_CONN_CONNECTED) {
        conn->state = RC_CONN_ALLOCATED;
        rcConnClearAttributes(conn);
    } else if (conn->state == RC_CONN_TRANSACTION) {
        rc = static_cast<SQLRETURN>(rcErrRaise(&conn->errors, RC_MSG_INVALID_TRANSACTION_STATE));
    } else {
        rc = rcConSetConnectOption(conn, SQL_TRANSLATE_DLL, reinterpret_cast<uintptr_t>(""));
        if (rc != SQL_ERROR && rcConnDropStatements(conn) != 0) {
            const char *text = rcUtlLoadString(RC_TXT_COULD_NOT_FREE_ALL_STATEMENTS);
            if (text && *text)
                rcErrPost(&conn->errors, RC_MSG_GENERAL_ERROR, nullptr, 0, text);
            else
                rcErrRaise(&conn->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            rc = SQL_ERROR;
        }
        if (rc != SQL_ERROR) {
            // A failed end of session still drops the session: the handle
            // goes back to allocated, never connected without a session.
            rc = rcConDisconnect(conn);
            conn->state = RC_CONN_ALLOCATED;
            rcConnClearAttributes(conn);
        }
    }
    call.done(rc);
    if (conn->state == RC_CONN_ALLOCATED) {
        rcTraceClose(conn->odbcTrace);
        conn->odbcTrace = nullptr;
    }
    return rc;
}

SQLRETURN SQLTransactImpl(rcEnv *, rcConn *conn, SQLUSMALLINT type)
{
    if (!conn)
        return SQL_INVALID_HANDLE;
    rcCall call(conn, "SQLTransact", 0, "SQLTransact(0x%08lx)", Addr(conn));
    SQLRETURN rc =
        static_cast<SQLRETURN>(type == SQL_COMMIT ? rcExeTxnCommit(conn) : rcExeTxnRollback(conn));
    if (rc != SQL_ERROR && conn->state >= RC_CONN_CONNECTED)
        conn->state = rcListCount(conn->statements) ? RC_CONN_STATEMENTS : RC_CONN_CONNECTED;
    // The end of a transaction closes the cursors of the connection and keeps
    // their prepared statements, as SQL_CURSOR_COMMIT_BEHAVIOR and
    // SQL_CURSOR_ROLLBACK_BEHAVIOR answer (SQL_CB_CLOSE): the Driver Manager
    // moves the statements on by that answer.
    if (rc != SQL_ERROR) {
        for (uint32_t i = 0; conn->statements != nullptr && i < rcListCount(conn->statements);
             ++i) {
            auto *s = *static_cast<rcStmtHandle **>(rcListAt(conn->statements, i));
            if (s->state >= RC_STMT_CURSOR_OPEN && !rcStmtParamNeedsData(s))
                rcStmtResetCursor(s);
        }
    }
    return call.done(rc);
}
