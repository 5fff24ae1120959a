// Table-access layer: views kept by the data module (CREATE VIEW, DROP VIEW
// and the definition of a named view), see tam.h.
#include "driver/engine/tam/tam_tablefacts.h"

#include <cstring>

#include "driver/engine/tam/tam.h"

namespace {

// Runs call(database id, translated name) with a reference on the database
// held for the call; a failure to drop the reference wins over success.
template <typename Call>
int32_t WithDatabase(TamSession *session, const char *database, const char *view, Call call)
{
    uint32_t db = 0;
    int32_t rc = TamRefDatabase(session, database, 0, &db);
    if (rc != 0)
        return rc;
    char buf[kTamNameMax + 1];
    const char *name = nullptr;
    rc = TamSourceName(session, view != nullptr ? view : "", buf, sizeof buf, &name);
    if (rc == 0)
        rc = call(db, name);
    int32_t drop = TamUnrefDatabase(session, db);
    return rc == 0 && drop != 0 ? drop : rc;
}

} // namespace

int32_t TamCreateView(TamSession *session, const char *database, const char *view,
                      const void *columns, uint32_t columnsLength, const char *text)
{
    TamForgetTableFacts(session); // the table catalog lists the view from now on
    return WithDatabase(session, database, view, [&](uint32_t db, const char *name) {
        return DrmCreateView(session->drmSession, db, reinterpret_cast<uintptr_t>(name),
                             reinterpret_cast<uintptr_t>(columns), columnsLength,
                             reinterpret_cast<uintptr_t>(text));
    });
}

int32_t TamDeleteView(TamSession *session, const char *database, const char *view)
{
    TamForgetTableFacts(session);
    return WithDatabase(session, database, view, [&](uint32_t db, const char *name) {
        return DrmDeleteView(session->drmSession, db, reinterpret_cast<uintptr_t>(name));
    });
}

int32_t TamOpenView(TamSession *session, const char *database, const char *view, char *text,
                    uint32_t textSize, void *columns, uint32_t columnsSize, uint32_t *columnsLength)
{
    *columnsLength = 0;
    if (textSize > 0)
        text[0] = '\0';
    return WithDatabase(session, database, view, [&](uint32_t db, const char *name) {
        return DrmOpenView(session->drmSession, db, 0, reinterpret_cast<uintptr_t>(name),
                           reinterpret_cast<uintptr_t>(text), textSize,
                           reinterpret_cast<uintptr_t>(columns), columnsSize,
                           reinterpret_cast<uintptr_t>(columnsLength));
    });
}
