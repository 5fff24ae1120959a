// The entry guard and the worker frame (see rcentry.h).
#include "driver/odbc/rcentry.h"

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcstmt_handle.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Lets the lock of a held handle go and hands the handle over.
template <class Handle>
Handle *LetGo(Handle *&held)
{
    Handle *h = held;
    if (h)
        rcMutexUnlock(h->lock);
    held = nullptr;
    return h;
}

} // namespace

rcEnvEntry::rcEnvEntry(SQLHENV handle)
{
    auto *env = static_cast<rcEnv *>(handle);
    if (!env || env->tag != kRcEnvTag || !env->lock)
        return;
    rcMutexLock(env->lock);
    env_ = env;
}

rcEnvEntry::~rcEnvEntry()
{
    if (env_)
        rcMutexUnlock(env_->lock);
}

rcEnv *rcEnvEntry::release() { return LetGo(env_); }

rcConnEntry::rcConnEntry(SQLHDBC handle, bool withEnv)
{
    auto *conn = static_cast<rcConn *>(handle);
    if (!conn || conn->tag != kRcConnTag || !conn->lock)
        return;
    if (withEnv && conn->env && conn->env->lock) {
        env_ = conn->env;
        rcMutexLock(env_->lock);
    }
    rcMutexLock(conn->lock);
    conn_ = conn;
}

rcConnEntry::~rcConnEntry()
{
    if (conn_)
        rcMutexUnlock(conn_->lock);
    if (env_)
        rcMutexUnlock(env_->lock);
}

rcConn *rcConnEntry::release() { return LetGo(conn_); }

namespace {

// The call line, when the channel is open.
void CallLine(rcTraceChannel *channel, const char *format, va_list args)
{
    if (channel == nullptr)
        return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    rcTraceCall(channel, "%s", line);
}

// The handle's queue at the start of a call: cleared unless the call keeps
// it; true, with the sequence error posted, when the call checks for a busy
// handle and it is busy.
template <class Busy>
bool StartQueue(rcErrorQueue *queue, unsigned flags, Busy busy)
{
    if ((flags & RC_CALL_KEEP_QUEUE) == 0)
        rcErrClearQueue(queue);
    if ((flags & RC_CALL_BUSY_CHECK) == 0 || !busy())
        return false;
    rcErrRaise(queue, RC_MSG_FUNCTION_SEQUENCE_ERROR);
    return true;
}

} // namespace

rcCall::rcCall(rcConn *conn, const char *name, unsigned flags, const char *format, ...)
    : conn_(conn), name_(name)
{
    va_list args;
    va_start(args, format);
    CallLine(conn->odbcTrace, format, args);
    va_end(args);
    refused_ = StartQueue(&conn->errors, flags, [conn] { return rcConnStmtBusy(conn); });
}

rcCall::rcCall(rcStmtHandle *stmt, const char *name, unsigned flags, const char *format, ...)
    : conn_(stmt->conn), name_(name)
{
    va_list args;
    va_start(args, format);
    CallLine(conn_->odbcTrace, format, args);
    va_end(args);
    refused_ = StartQueue(&stmt->errors, flags, [stmt] { return rcStmtBusy(stmt); });
}

rcCall::rcCall(rcConn *conn, const char *name) : conn_(conn), name_(name)
{
    rcErrClearQueue(&conn->errors);
}

void rcCall::line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CallLine(conn_->odbcTrace, format, args);
    va_end(args);
}

SQLRETURN rcCall::done(SQLRETURN rc)
{
    rcTraceReturn(conn_->odbcTrace, name_, rc);
    return rc;
}
