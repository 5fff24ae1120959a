// Statement handles and the connection's side of the engine's statements
// (see rcstmt_handle.h).
#include "driver/odbc/rcstmt_handle.h"

#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tam/tam_drminfo.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/frontend/rcprsfn.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcinfo.h"
#include "driver/odbc/rcstmt_source.h"
#include "driver/odbc/rctxn.h"
#include "driver/odbc/rctypecat.h"
#include "platform/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

// The engine's record posts its errors on the connection's queue, not on the statement's own
// queue, so an application reads them through the connection.
rcErrorQueue *rcConnStmtLink::errors() { return &conn->errors; }

// The mask is copied from the connection's current options on every call, so the engine sees the
// connection's mask as it stands now. The block returned is the connection's, shared by all of its
// statements.
const rcStmtOptionBlock *rcConnStmtLink::options()
{
    conn->stmtOptions.engineOptionMask = conn->options.mask;
    return &conn->stmtOptions;
}

void rcConnStmtLink::sourceInfo(rcStmtSourceInfo *info)
{
    // The record is reset first, so any field left unset keeps its default. Only the six listed
    // capability bits pass through, and null names become empty strings, so the engine never reads
    // a null name.
    const rcSourceInfo *src = rcConDrmInfo(conn);
    *info = rcStmtSourceInfo{};
    // The capability bits the engine reads have the data module's values.
    info->capabilities =
        src->capabilities &
        (RC_SRC_CAP_TABLE_PASSWORDS | RC_SRC_CAP_SEEK_FIRST_LAST | RC_SRC_CAP_UPPER_NAMES |
         RC_SRC_CAP_PROCEDURES | RC_SRC_CAP_VIEWS | RC_SRC_CAP_FILTER_INDEX);
    info->filterMask = src->pdFilterSupport;
    info->joinMask = src->joinPushDown;
    info->maxQualifierLength = src->qualMaxLen;
    info->maxColumns = conn->maxColSupport;
    info->driverName = src->driverName ? src->driverName : "";
    info->qualifierTerm = src->qualTerm ? src->qualTerm : "";
}

// When the type catalog has no entry for sqlType, the function returns false and leaves columnSize
// and scale untouched.
bool rcConnStmtLink::typeInfo(int16_t sqlType, uint32_t *columnSize, int16_t *scale)
{
    if (!rcTypHasSqlType(conn, sqlType))
        return false;
    *columnSize = rcTypCatPrecision(conn, sqlType);
    *scale = rcTypCatMaxScale(conn, sqlType);
    return true;
}

const char *rcConnStmtLink::typeName(int16_t sqlType) { return rcTypName(conn, sqlType); }

TamSession *rcConnStmtLink::session() { return conn->session; }

rcTraceChannel *rcConnStmtLink::engineTrace() { return conn->engineTrace; }
const char *rcConnStmtLink::qualifier() { return conn->qualifier; }

namespace {

// Gives 0 for a node that names no known scalar function.
int FnCode(const rcParseNode *fn)
{
    const rcScalarFnEntry *e = rcPrsScalarFnOf(fn);
    return e != nullptr ? e->code : 0;
}

// Vendor predicates (rcexp.h): described by the connection's list, their
// parameter types mapped by its type catalog.
const TamExtPredicate *VendorPredicate(void *ctx, const rcParseNode *name)
{
    // A connection without a session passes a null list, so the search has nothing to match.
    const TamSession *session = static_cast<rcConn *>(ctx)->session;
    return TamFindExtPredicate(session != nullptr ? session->extPredicates : nullptr, name->text,
                               name->attr);
}
bool VendorSqlType(void *ctx, uint32_t drmType, int16_t *sqlType)
{
    // The look-up reports success as 0. The data module's type is narrowed to int16_t before it is
    // mapped.
    return rcTypEngineTypeOfDrm(static_cast<rcConn *>(ctx), static_cast<int16_t>(drmType),
                                sqlType) == 0;
}
bool VendorDrmType(void *ctx, int16_t sqlType, uint32_t *drmType)
{
    // drmType is written only when the look-up succeeds.
    int32_t type = 0;
    if (rcTypDrmTypeOf(static_cast<rcConn *>(ctx), sqlType, &type) != 0)
        return false;
    *drmType = static_cast<uint32_t>(type);
    return true;
}

} // namespace

// Order matters here. The options are copied, the source is created, the engine state is allocated
// with the handle's queue, and the handle is listed. Any failure undoes what exists and returns
// -1, with the error left on the connection.
int16_t rcStmtHandleAlloc(rcConn *conn, rcStmtHandle **out)
{
    *out = nullptr;
    rcStmtHandle *handle = new (std::nothrow) rcStmtHandle;
    if (!handle)
        return static_cast<int16_t>(rcErrRaise(&conn->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    handle->conn = conn;
    handle->link.conn = conn;
    // USER is the connection's user name and DATABASE its current qualifier,
    // read where they are kept (they outlive the statement).
    handle->facts.session = conn->session;
    handle->facts.userName = conn->attrs[RC_ATTR_UID].value;
    handle->facts.database = conn->qualifier;
    handle->facts.fnCode = &FnCode;
    handle->facts.vendor.predicateOf = &VendorPredicate;
    handle->facts.vendor.sqlTypeOf = &VendorSqlType;
    handle->facts.vendor.drmTypeOf = &VendorDrmType;
    handle->facts.vendorCtx = conn;
    std::copy(std::begin(conn->stmtDefaults), std::end(conn->stmtDefaults),
              std::begin(handle->options));
    // When the source cannot be created, the engine is never allocated and the memory error goes
    // on the connection.
    handle->source.reset(new (std::nothrow) rcConnFeSource(conn));
    int16_t rc =
        handle->source
            ? rcDrsAllocStmt(&handle->link, &handle->errors, &handle->engine)
            : static_cast<int16_t>(rcErrRaise(&conn->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    // The handle is listed only once the engine state exists. The list stores the handle pointer,
    // which the other functions read back as rcStmtHandle **.
    if (rc == 0 && rcListAppend(conn->statements, &handle) != 0)
        rc = static_cast<int16_t>(rcErrRaise(&conn->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    if (rc != 0) {
        // The engine posts a failed allocation on the connection.
        if (handle->engine)
            rcDrsDropStmt(handle->engine);
        rcErrQueueDestroy(&handle->errors);
        delete handle;
        return -1;
    }
    // The prepared statement and the source are tied to the engine only after every step has
    // succeeded, so the failure path has nothing of theirs to undo.
    handle->prep.stmt = handle->engine;
    handle->source->SetStatement(handle->engine);
    // The engine keeps the row limit the fetch honours.
    rcStmtReadOption(SQL_MAX_ROWS, handle->options, &handle->engine->maxRows);
    // The first statement moves the connection from CONNECTED to STATEMENTS. rcStmtHandleFree
    // moves it back once the list is empty.
    if (conn->state == RC_CONN_CONNECTED)
        conn->state = RC_CONN_STATEMENTS;
    *out = handle;
    return 0;
}

// The result is the engine's drop result. The handle is unlisted and deleted whatever that result
// is.
int16_t rcStmtHandleFree(rcStmtHandle *handle)
{
    rcConn *conn = handle->conn;
    // The engine's state first (the plan reads the prepared tree and its
    // tables), then the prepared statement: its tables close through the
    // source.
    if (handle->engine)
        rcDrsResetStmt(handle->engine);
    rcFeReset(&handle->prep);
    delete handle->params;
    handle->params = nullptr;
    int16_t rc = handle->engine ? rcDrsDropStmt(handle->engine) : 0;
    // The handle is found by its pointer value. If it is not listed, nothing is removed.
    uint32_t index = 0;
    if (rcListFindKey(conn->statements, &handle, &index) == 0)
        rcListRemoveAt(conn->statements, index);
    if (conn->state == RC_CONN_STATEMENTS && rcListCount(conn->statements) == 0)
        conn->state = RC_CONN_CONNECTED;
    rcErrQueueDestroy(&handle->errors);
    // Clearing the tag makes it stop matching kRcStmtTag.
    handle->tag = 0;
    delete handle;
    return rc;
}

// The counter advances on every attempt, including a name that is taken. For example, counter 26
// gives "SQL_CUR1a". If another statement holds "sql_cur1a" (the comparison ignores ASCII case),
// the next try is "SQL_CUR1b".
void rcStmtDefaultCursorName(rcStmtHandle *s)
{
    if (s->cursorName[0] != '\0')
        return;
    rcList *list = s->conn->statements;
    char name[sizeof s->cursorName];
    for (;;) {
        std::snprintf(name, sizeof name, "SQL_CUR%lx",
                      static_cast<unsigned long>(s->conn->cursorCounter++));
        bool taken = false;
        // The statement's own name is not a conflict, and a null list means no name is taken.
        for (uint32_t i = 0; list != nullptr && i < rcListCount(list) && !taken; ++i) {
            auto *other = *static_cast<rcStmtHandle **>(rcListAt(list, i));
            taken = other != s && PlatAsciiCaseCompare(other->cursorName, name) == 0;
        }
        if (!taken)
            break;
    }
    // snprintf already NUL-terminated the name, so copying the whole buffer fills the field.
    std::memcpy(s->cursorName, name, sizeof name);
}

int rcConnDropStatements(rcConn *conn)
{
    int result = 0;
    // Each free removes the handle from the list. Taking the last entry avoids shifting the
    // entries still to be freed, and the loop goes on after a failure.
    while (rcListCount(conn->statements) > 0) {
        auto *handle = *static_cast<rcStmtHandle **>(
            rcListAt(conn->statements, rcListCount(conn->statements) - 1));
        if (rcStmtHandleFree(handle) != 0)
            result = -1;
    }
    return result;
}

// Unlike rcStmtBusy, this ignores SQL_ASYNC_ENABLE and counts any pending function.
bool rcConnStmtBusy(rcConn *conn)
{
    for (uint32_t i = 0; i < rcListCount(conn->statements); ++i)
        if ((*static_cast<rcStmtHandle **>(rcListAt(conn->statements, i)))->pendingFunction != 0)
            return true;
    return false;
}

SQLRETURN rcStmtRaise(rcStmtHandle *s, uint32_t msgId)
{
    return static_cast<SQLRETURN>(rcErrRaise(&s->errors, msgId));
}

int rcErrPostStmtState(rcStmtHandle *s, const char *sqlState, int32_t native, const char *text)
{
    // The record is queued on the statement, while the connection's state follows the SQLSTATE.
    return rcErrPostConnQueueState(s->conn, &s->errors, sqlState, native, text);
}

bool rcStmtBusy(const rcStmtHandle *s)
{
    uint32_t async = 0;
    rcStmtReadOption(SQL_ASYNC_ENABLE, s->options, &async);
    // Both conditions must hold. With async off, a stale pendingFunction does not block calls.
    return async == SQL_ASYNC_ENABLE_ON && s->pendingFunction != 0;
}

namespace {

// The block word of each option 0-14.
constexpr int8_t kOptionWord[15] = {0, 1, 4, 2, 3, 5, 10, 7, 9, 8, 12, 11, 13, 14, 15};

} // namespace

// Option numbers above 14 are ignored. The others go to the block word that kOptionWord gives.
void rcStmtStoreOption(uint16_t option, uint32_t *block, uint32_t value)
{
    if (option > 14)
        return;
    // A value whose int32 successor is zero or negative (0x7FFFFFFF to 0xFFFFFFFF) is stored one
    // lower. For example, 0xFFFFFFFF + 1 wraps to 0, so 0xFFFFFFFE is kept.
    if (option == SQL_MAX_LENGTH && static_cast<int32_t>(value + 1u) <= 0)
        value -= 1;
    block[kOptionWord[option]] = value;
}

// For options above 14, out is left as it was, so callers initialise it first.
void rcStmtReadOption(uint16_t option, const uint32_t *block, uint32_t *out)
{
    if (option <= 14)
        *out = block[kOptionWord[option]];
}
