// The server's set functions and distinct values, rows read a block at a
// time and the first read sent ahead, through the table-access layer (see
// tam.h).
#include "driver/engine/tam/tam.h"

#include "driver/core/rcsqltype.h"

int32_t TamAggregate(TamSession *session, TamTableHandle *handle, DrmAggregateAsk *asks,
                     uint32_t count, int32_t *rows)
{
    return DrmAggregate(session->drmSession, handle->cursor, asks, count, rows);
}

int32_t TamSetDistinct(TamSession *session, TamTableHandle *handle, uint32_t column)
{
    // The rows change kind: what the cache holds is not a row of them.
    rcColCacheInvalidate(session, handle);
    return DrmSetDistinct(session->drmSession, handle->cursor, column);
}

int32_t TamMoveBlock(TamSession *session, TamTableHandle *handle, const DrmBlockColumn *columns,
                     uint32_t count, int32_t most, int32_t *rows)
{
    int32_t rc = DrmMoveBlock(session->drmSession, handle->cursor, columns, count, most, rows);
    if (*rows > 0)
        rcColCacheInvalidate(session, handle);
    return rc;
}

void TamReadAhead(TamSession *session, TamTableHandle *handle)
{
    // What failed here fails again at the move, which reports it.
    (void)DrmReadAhead(session->drmSession, handle->cursor);
}

int32_t TamMoveBlockOrStop(TamSession *session, TamTableHandle *handle,
                           const DrmBlockColumn *columns, uint32_t count, int32_t most, int *misses,
                           bool *done)
{
    int32_t rows = 0;
    const int32_t rc = TamMoveBlock(session, handle, columns, count, most, &rows);
    *done = false;
    if (rc != 0 || rows <= 0) {
        *done = rc != 0 || ++*misses >= 2;
        return 0;
    }
    *misses = 0;
    return rows;
}

uint32_t TamBlockWidth(int16_t sqlType)
{
    switch (sqlType) {
    case SQL_DOUBLE:
    case SQL_FLOAT: return 8;
    case SQL_INTEGER: return 4;
    case SQL_SMALLINT: return 2;
    default: return 0;
    }
}
