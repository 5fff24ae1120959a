// Table-access layer: the columns and indexes of definitions (CREATE TABLE,
// CREATE INDEX, DROP INDEX), see tam.h.
#include "driver/engine/tam/tam_tablefacts.h"

#include "driver/engine/tam/tam.h"

int32_t TamCreateColumn(TamSession *session, TamTableHandle *handle, const char *column,
                        const TamColumnDef &def, uint32_t flags)
{
    // The data module's record: size, type, length, precision, scale and
    // attributes, as its column catalog gives them.
    struct {
        uint32_t size;
        uint32_t drmType;
        uint32_t length;
        uint16_t precision;
        int16_t scale;
        uint32_t attributes;
    } record{20, def.drmType, def.length, def.precision, def.scale, def.attributes};
    static_assert(sizeof record == 20);
    return DrmCreateColumn(session->drmSession, handle->cursor, reinterpret_cast<uintptr_t>(column),
                           reinterpret_cast<uintptr_t>(&record), flags);
}

int32_t TamCreateIndex(TamSession *session, TamTableHandle *handle, const char *index,
                       uint32_t kind, const char *keys, uint32_t keysLength)
{
    TamForgetTableFacts(session); // the table's indexes change
    return DrmCreateIndex(session->drmSession, handle->cursor, reinterpret_cast<uintptr_t>(index),
                          kind, reinterpret_cast<uintptr_t>(keys), keysLength, 20);
}

int32_t TamDeleteIndex(TamSession *session, TamTableHandle *handle, const char *index)
{
    TamForgetTableFacts(session);
    return DrmDeleteIndex(session->drmSession, handle->cursor, reinterpret_cast<uintptr_t>(index));
}
