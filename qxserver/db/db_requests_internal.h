// Shared by the request handler files of the emulator's database.
#pragma once

#include "qxserver/db/db_codec.h"
#include "qxserver/db/db_database.h"

namespace qxdb {

// The state each handler works on: it reads the request body from `in`, writes the reply body into
// `out`, and leaves the reply code in `status`, which stays kOk unless the handler changes it.
struct RequestContext {
    Connection &conn;
    Reader in;
    Writer out;
    // A reference, so the options must outlive the context.
    const WireOptions &opt;
    int16_t status = kOk;

    // Ends the request with `s` and no body.
    void Fail(int16_t s)
    {
        status = s;
        // Dropping bytes already written means a handler that fails midway through its reply still
        // answers with no body.
        out.Clear();
    }
};

using RequestHandler = void (*)(RequestContext &);

// Handlers of the catalog, named selections, sets, semaphores and
// administration requests (db_requests_more.cpp).
void QxdbServeCountFiles(RequestContext &);
void QxdbServeFileList(RequestContext &);
void QxdbServeFileDefinition(RequestContext &);
void QxdbServeFieldNumbers(RequestContext &);
void QxdbServeUserCount(RequestContext &);
void QxdbServeProcessList(RequestContext &);
void QxdbServeUsersAndGroups(RequestContext &);
// Reads nothing and writes nothing, so the request always answers kOk with no body.
void QxdbServeNothing(RequestContext &);
void QxdbServeProcessNumber(RequestContext &);
void QxdbServeExecuteOnServer(RequestContext &);
void QxdbServeServerDate(RequestContext &);
void QxdbServeServerTime(RequestContext &);
void QxdbServeWriteData(RequestContext &);
void QxdbServeReadData(RequestContext &);
void QxdbServeCopySelection(RequestContext &);
void QxdbServeMoveSelection(RequestContext &);
void QxdbServeUseSelection(RequestContext &);
void QxdbServeKillSelection(RequestContext &);
void QxdbServeCreateSet(RequestContext &);
void QxdbServeCreateEmptySet(RequestContext &);
void QxdbServeAddRemoveSet(RequestContext &);
void QxdbServeUseSet(RequestContext &);
void QxdbServeClearSet(RequestContext &);
void QxdbServeIsInSet(RequestContext &);
void QxdbServeRecordsInSet(RequestContext &);
void QxdbServeCopySet(RequestContext &);
void QxdbServeCombineSets(RequestContext &);
// For servers before 0x650 the body has no operation: this one then sets the semaphore and
// ClearSemaphore clears it.
void QxdbServeSetSemaphore(RequestContext &);
void QxdbServeClearSemaphore(RequestContext &);

} // namespace qxdb
