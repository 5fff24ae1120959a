// The entry points of the server's set functions and distinct values, of
// the rows read a block at a time and of the first read sent ahead (see
// DrmAggregate, DrmSetDistinct, DrmMoveBlock and DrmReadAhead in drm.h):
// table cursors only.
#include <mutex>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_session.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/drm_trace.h"

namespace {

using Hold = std::lock_guard<DrmModuleMutex>;

// The table cursor the ids name; a VError for ids that name none, null for
// another kind of cursor.
VDRMTable *TableCursor(uint32_t session, uint32_t cursor)
{
    VDRMCursor *c = DrmDriver().oGetSession(session)->oGetCursor(cursor);
    return c->kind == kDrmCursorTable ? static_cast<VDRMTable *>(c) : nullptr;
}

} // namespace

namespace drmqx {

int32_t DrmAggregate(uint32_t session, uint32_t cursor, DrmAggregateAsk *asks, uint32_t count,
                     int32_t *rows)
{
    Hold hold(DrmModuleLock());
    DrmTraceCall("DrmAggregate");
    DrmTraceSessionID(session);
    *rows = 0;
    int32_t result = DrmGuarded([&] {
        VDRMTable *t = TableCursor(session, cursor);
        return t != nullptr ? t->oAggregate(asks, count, rows) : kDrmErrNotSupported;
    });
    DrmTracePrintf(false, " => %d,%d\n", *rows, result);
    return DrmMapError(result);
}

int32_t DrmSetDistinct(uint32_t session, uint32_t cursor, uint32_t column)
{
    Hold hold(DrmModuleLock());
    DrmTraceCall("DrmSetDistinct");
    DrmTraceSessionID(session);
    int32_t result = DrmGuarded([&] {
        VDRMTable *t = TableCursor(session, cursor);
        return t != nullptr ? t->oSetDistinct(column) : kDrmErrNotSupported;
    });
    return DrmMapError(result);
}

int32_t DrmMoveBlock(uint32_t session, uint32_t cursor, const DrmBlockColumn *columns,
                     uint32_t count, int32_t most, int32_t *rows)
{
    *rows = 0;
    Hold hold(DrmModuleLock());
    if (DrmTraceIsOpen())
        return DrmMapError(kDrmErrNotSupported); // each move logged as its own
    int32_t result = DrmGuarded([&] {
        VDRMTable *t = TableCursor(session, cursor);
        return t != nullptr ? t->oMoveBlock(columns, count, most, rows) : kDrmErrNotSupported;
    });
    return DrmMapError(result);
}

int32_t DrmReadAhead(uint32_t session, uint32_t cursor)
{
    Hold hold(DrmModuleLock());
    if (DrmTraceIsOpen())
        return 0; // the log shows the move's requests where the move makes them
    int32_t result = DrmGuarded([&] {
        VDRMTable *t = TableCursor(session, cursor);
        return t != nullptr ? t->oReadAhead() : 0;
    });
    return DrmMapError(result);
}

} // namespace drmqx
