// Execution of data changes on a statement handle (see rcstmt_dml.h).
#include "driver/odbc/rcstmt_dml.h"

#include <cstdio>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexedml.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rctxn.h"

namespace {

// Copies the records the connection's queue holds from index `from` on.
void CopyConnRecords(rcStmtHandle *s, uint32_t from)
{
    rcErrorQueue *q = &s->conn->errors;
    uint32_t count = rcErrQueueCount(q);
    for (uint32_t k = from; k < count; ++k) {
        auto *r = static_cast<const rcErrorRecord *>(rcListAt(q->list, k));
        if (r != nullptr)
            rcErrPost(&s->errors, r->msgId, r->sqlState[0] != '\0' ? r->sqlState : nullptr,
                      r->native, r->text);
    }
}

} // namespace

bool rcStmtIsDataChange(uint16_t kind)
{
    return kind == RC_KIND_INSERT || kind == RC_KIND_UPDATE || kind == RC_KIND_DELETE;
}

bool rcStmtIsChange(uint16_t kind)
{
    switch (kind) {
    case RC_KIND_INSERT:
    case RC_KIND_UPDATE:
    case RC_KIND_DELETE:
    case RC_KIND_CREATE_INDEX:
    case RC_KIND_CREATE_TABLE:
    case RC_KIND_DROP_INDEX:
    case RC_KIND_DROP_TABLE:
    case RC_KIND_CREATE_VIEW:
    case RC_KIND_DROP_VIEW: return true;
    default: return false;
    }
}

bool rcStmtRefuseReadOnly(rcStmtHandle *s, uint16_t kind)
{
    if (s->conn->accessMode != SQL_MODE_READ_ONLY || !rcStmtIsChange(kind))
        return false;
    rcErrRaise(&s->errors, RC_MSG_ACCESS_VIOLATION);
    return true;
}

int rcStmtTxnEvent(rcStmtHandle *s)
{
    uint32_t before = rcErrQueueCount(&s->conn->errors);
    int pass = 0;
    if (rcTxnStmtEvent(s->conn, s->prep.kind, &pass) != 0) {
        CopyConnRecords(s, before);
        if (!rcErrQueueAny(&s->errors))
            rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR);
        return -1;
    }
    return pass != 0 ? 1 : 0;
}

bool rcStmtChangeInTransaction(rcStmtHandle *s)
{
    if (rcTxnManualOpen(s->conn))
        return true;
    if (!rcTxnIsAutoCommit(s->conn))
        return false;
    uint32_t before = rcErrQueueCount(&s->conn->errors);
    int own = rcTxnStmtOwn(s->conn);
    // A failed begin leaves the rows to run one by one, as they would.
    if (own < 0)
        rcErrQueueKeep(&s->conn->errors, before);
    return own > 0 && s->conn->txnOpen != 0;
}

int16_t rcStmtCompleteChange(rcStmtHandle *s)
{
    uint32_t before = rcErrQueueCount(&s->conn->errors);
    if (rcTxnStmtComplete(s->conn) == 0)
        return 0;
    CopyConnRecords(s, before);
    if (before == rcErrQueueCount(&s->conn->errors))
        rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR);
    return -1;
}

int16_t rcStmtPlanChange(rcStmtHandle *s)
{
    rcStmt *e = s->engine;
    if (rcExeMakePlanner(e, s->facts, s->prep.root) != 0)
        return -1;
    if (e->dataChange != nullptr)
        return 0;
    rcExeDml *dml = nullptr;
    if (rcExeDmlPrepare(e->planner, s->prep.root, &dml) != 0)
        return -1;
    e->dataChange.hang(dml, &rcExeDmlFree);
    return 0;
}

SQLRETURN rcStmtExecuteChange(rcStmtHandle *s)
{
    s->rowCount = 0;
    if (rcStmtRefuseReadOnly(s, s->prep.kind))
        return SQL_ERROR;
    int event = rcStmtTxnEvent(s);
    if (event < 0)
        return SQL_ERROR;
    if (event > 0)
        return SQL_SUCCESS; // the transaction model says the statement does not run
    rcStmt *e = s->engine;
    if (e->planner == nullptr || e->dataChange == nullptr)
        return static_cast<SQLRETURN>(rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR));
    // A statement that fails part way leaves nothing of it behind: under
    // auto-commit it runs in a transaction of its own, rolled back then
    // (one INSERT of values changes one row: none is needed); inside a
    // manual transaction the engine puts an UPDATE's rows back itself (the
    // records stay locked by the transaction meanwhile), deletes the rows an
    // INSERT of a query's rows added, and a DELETE locks every row before it
    // deletes any.
    uint32_t before = rcErrQueueCount(&s->conn->errors);
    const bool oneRow = s->prep.kind == RC_KIND_INSERT && !rcExeDmlFromQuery(e->dataChange);
    const int own = oneRow ? 0 : rcTxnStmtOwn(s->conn);
    if (own < 0) {
        CopyConnRecords(s, before);
        if (before == rcErrQueueCount(&s->conn->errors))
            rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR);
        return SQL_ERROR;
    }
    const bool ownTransaction = own > 0;
    rcExeDmlResult result;
    // Inside a transaction the new rows of a query go to the server
    // together: it hides them from others until they are settled.
    const bool manual = rcTxnManualOpen(s->conn);
    const bool together = manual || (ownTransaction && s->conn->txnOpen != 0);
    const uint32_t mark = rcErrQueueCount(&s->errors);
    int16_t r = rcExeDmlRun(e->planner, e->dataChange, &result, manual, together);
    if (r == RC_EXE_DML_AGAIN) {
        // Rows changed together met a row another connection changed, held
        // or deleted since it was read: what was made may rest on stale
        // values. Rolled back, the statement runs again in a transaction of
        // its own, its rows one by one (each locked, read again and checked
        // on that read); only that run's diagnostics and count stand.
        // Inside a manual transaction the engine put the statement's changes
        // back itself.
        rcErrQueueKeep(&s->errors, mark);
        before = rcErrQueueCount(&s->conn->errors);
        const int again = manual ? 1 : rcTxnStmtAbort(s->conn) == 0 ? rcTxnStmtOwn(s->conn) : -1;
        if (again <= 0 || (!manual && s->conn->txnOpen == 0)) {
            e->engineState = RC_ENGINE_DONE;
            CopyConnRecords(s, before);
            if (before == rcErrQueueCount(&s->conn->errors))
                rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR);
            return SQL_ERROR;
        }
        r = rcExeDmlRun(e->planner, e->dataChange, &result, manual, false);
    }
    bool failed = r < 0 || result.failedRows > 0;
    e->engineState = RC_ENGINE_DONE;
    // Under auto-commit the change is committed as the statement completes;
    // inside a manual transaction SQLTransact ends it.
    before = rcErrQueueCount(&s->conn->errors);
    int ended = failed ? rcTxnStmtAbort(s->conn) : rcTxnStmtComplete(s->conn);
    if (failed && ownTransaction && ended == 0) {
        result.undone += result.rows;
        result.rows = 0;
    }
    s->rowCount = result.rows;
    if (ended != 0) {
        CopyConnRecords(s, before);
        if (before == rcErrQueueCount(&s->conn->errors))
            rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR);
        return SQL_ERROR;
    }
    // A statement that failed says how far it came: the rows it changed
    // before the failure were put back, or (where nothing can put them
    // back: a DELETE row by row inside a manual transaction that fails in
    // its second pass, or no transactions at all) stay changed.
    if (failed && (result.rows > 0 || result.undone > 0)) {
        char text[128];
        if (result.rows > 0)
            std::snprintf(text, sizeof text, "%lu row(s) changed before the failure, %lu failed.",
                          static_cast<unsigned long>(result.rows),
                          static_cast<unsigned long>(result.failedRows));
        else
            std::snprintf(text, sizeof text,
                          "%lu row(s) changed before the failure were put back; none changed.",
                          static_cast<unsigned long>(result.undone));
        rcErrPost5171(&s->errors, text); // a warning record beside the row's error
    }
    if (failed)
        return SQL_ERROR;
    return r == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}
