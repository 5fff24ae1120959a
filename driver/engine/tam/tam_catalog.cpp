// Table-access layer: catalog-information cursors, definitions, procedures,
// views, joins, parameters and the retrieve list.
//
// A catalog-information call opens a data-module catalog cursor and returns it
// as a new TamTableHandle in the engine's record (TamInfoRecord): word k of the
// engine record takes word j of the data module's size-prefixed record by the
// call's own table of pairs; word 1 keeps the data-module cursor id.
#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tam/tam_tablefacts.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

struct WordPair {
    uint8_t engine;
    uint8_t drm;
};

constexpr WordPair kColumnPairs[] = {{1, 1},  {2, 2},  {4, 3},  {5, 4},   {6, 5},   {11, 6},
                                     {12, 7}, {17, 8}, {16, 9}, {18, 10}, {19, 11}, {10, 12}};
constexpr WordPair kIndexPairs[] = {{1, 1}, {2, 2},  {3, 3},  {4, 4},
                                    {9, 5}, {10, 6}, {16, 7}, {17, 8}};
constexpr WordPair kTablePairs[] = {{1, 1}, {4, 2}, {5, 3}, {10, 4}, {11, 5}, {9, 6}};
constexpr WordPair kTableInfoPairs[] = {{8, 1}, {9, 2}};

template <size_t N>
void Copy(TamInfoRecord *rec, uint32_t engineBytes, const uint32_t *drm, size_t drmWords,
          const WordPair (&pairs)[N])
{
    std::memset(rec->word, 0, sizeof rec->word);
    rec->word[0] = engineBytes;
    for (const WordPair &p : pairs)
        if (p.drm < drmWords && p.engine < kTamInfoWords)
            rec->word[p.engine] = drm[p.drm];
}

void AddRef(TamSession *s, uint32_t db)
{
    for (uint32_t i = 0; i < rcListCount(s->databases); ++i) {
        TamDatabase *d = static_cast<TamDatabase *>(rcListAt(s->databases, i));
        if (d->id == db) {
            ++d->refCount;
            return;
        }
    }
}

} // namespace

int32_t TamNewCatalogHandle(TamSession *s, TamInfoRecord *rec, uint32_t db, bool takeRef)
{
    TamTableHandle *h = new (std::nothrow) TamTableHandle{};
    if (!h)
        return kDrmErrNoMemory;
    h->database = db;
    h->cursor = rec->word[1];
    if (takeRef && db != kTamNoDatabase)
        AddRef(s, db);
    rec->handle = h;
    return 0;
}

int32_t TamGetTableColumnInfo(TamSession *session, TamTableHandle *handle, const char *,
                              TamInfoRecord *rec)
{
    rec->handle = nullptr;
    uint32_t drm[13] = {sizeof drm};
    int32_t rc = DrmGetTableColumnInfo(session->drmSession, handle->cursor, drm, sizeof drm);
    Copy(rec, 80, drm, 13, kColumnPairs);
    return rc != 0 ? rc : TamNewCatalogHandle(session, rec, handle->database, true);
}

int32_t TamGetProcedureColumnInfo(TamSession *session, TamTableHandle *procedure,
                                  TamInfoRecord *rec)
{
    rec->handle = nullptr;
    uint32_t drm[13] = {sizeof drm};
    int32_t rc = DrmGetProcedureColumnInfo(session->drmSession, procedure->cursor,
                                           reinterpret_cast<uintptr_t>(drm), sizeof drm);
    Copy(rec, 80, drm, 13, kColumnPairs);
    return rc != 0 ? rc : TamNewCatalogHandle(session, rec, kTamNoDatabase, false);
}

int32_t TamGetTableIndexInfo(TamSession *session, TamTableHandle *handle, const char *index,
                             TamInfoRecord *rec)
{
    rec->handle = nullptr;
    char buf[65];
    const char *name = nullptr;
    if (int32_t t = TamSourceName(session, index, buf, sizeof buf, &name))
        return t;
    uint32_t drm[9] = {sizeof drm};
    int32_t rc = DrmGetTableIndexInfo(session->drmSession, handle->cursor, name, drm, sizeof drm);
    Copy(rec, 72, drm, 9, kIndexPairs);
    return rc != 0 ? rc : TamNewCatalogHandle(session, rec, handle->database, true);
}

namespace {

using DatabaseCall = int32_t (*)(uint32_t session, uint32_t db, uint32_t *drm, uint32_t length);

int32_t DatabaseInfo(TamSession *session, const char *database, TamInfoRecord *rec,
                     DatabaseCall call)
{
    rec->handle = nullptr;
    uint32_t db = 0;
    int32_t rc = TamRefDatabase(session, database, 1, &db);
    if (rc != 0)
        return rc;
    uint32_t drm[8] = {sizeof drm};
    rc = call(session->drmSession, db, drm, sizeof drm);
    Copy(rec, 48, drm, 8, kTablePairs);
    if (rc == 0)
        rc = TamNewCatalogHandle(session, rec, db, false); // the reference passes to the handle
    if (rc != 0) {
        int32_t drop = TamUnrefDatabase(session, db);
        return drop != 0 ? drop : rc;
    }
    return 0;
}

} // namespace

int32_t TamGetDatabaseTableInfo(TamSession *session, const char *database, TamInfoRecord *rec)
{
    return DatabaseInfo(session, database, rec,
                        [](uint32_t s, uint32_t db, uint32_t *drm, uint32_t length) {
                            return DrmGetDatabaseTableInfo(s, db, drm, length);
                        });
}

// The procedure catalog's record is laid out as the table catalog's.
int32_t TamGetDatabaseProcedureInfo(TamSession *session, const char *database, TamInfoRecord *rec)
{
    return DatabaseInfo(
        session, database, rec, [](uint32_t s, uint32_t db, uint32_t *drm, uint32_t length) {
            return DrmGetDatabaseProcedureInfo(s, db, reinterpret_cast<uintptr_t>(drm), length);
        });
}

int32_t TamGetTableInfo(TamSession *session, TamTableHandle *handle, TamInfoRecord *rec)
{
    rec->handle = nullptr;
    uint32_t drm[3] = {sizeof drm};
    int32_t rc = DrmGetTableInfo(session->drmSession, handle->cursor, drm, sizeof drm);
    Copy(rec, 40, drm, 3, kTableInfoPairs);
    return rc;
}

// ---- definitions ----

namespace {

// Runs a data-module call for a named object of a database (a table to
// make or drop, a procedure): references the database, translates the name
// and calls call(db, name). The reference stays when keep is set and the
// call succeeded; otherwise it goes (a failure to drop it is the answer when
// the call had none).
template <typename CallFn>
int32_t WithNamedObject(TamSession *session, const char *database, const char *object, bool keep,
                        CallFn call)
{
    uint32_t db = 0;
    int32_t rc = TamRefDatabase(session, database, 0, &db);
    if (rc != 0)
        return rc;
    char buf[65];
    const char *name = nullptr;
    rc = TamSourceName(session, object, buf, sizeof buf, &name);
    if (rc == 0)
        rc = call(db, reinterpret_cast<uintptr_t>(name));
    if (rc == 0 && keep)
        return 0;
    int32_t drop = TamUnrefDatabase(session, db);
    return drop != 0 ? drop : rc;
}

// Opens a cursor that a data-module call makes for a named object of a
// database (a new table, a procedure): `open` fills the cursor; the cursor
// keeps its reference to the database.
template <typename OpenFn>
int32_t OpenNamedCursor(TamSession *session, const char *database, const char *object, OpenFn open,
                        TamTableHandle **handle)
{
    *handle = nullptr;
    TamTableHandle *h = nullptr;
    int32_t rc = WithNamedObject(session, database, object, true,
                                 [&](uint32_t db, uintptr_t name) -> int32_t {
                                     if (!(h = new (std::nothrow) TamTableHandle{}))
                                         return kDrmErrNoMemory;
                                     h->database = db;
                                     return open(db, name, reinterpret_cast<uintptr_t>(&h->cursor));
                                 });
    if (rc != 0) {
        delete h;
        return rc;
    }
    *handle = h;
    return 0;
}

} // namespace

int32_t TamCreateTable(TamSession *session, const char *database, const char *table,
                       TamTableHandle **handle)
{
    TamForgetTableFacts(session); // a definition changes what the catalogs say
    int32_t rc = OpenNamedCursor(
        session, database, table,
        [session](uint32_t db, uintptr_t name, uintptr_t cursor) {
            return DrmCreateTable(session->drmSession, db, name, cursor);
        },
        handle);
    if (rc == 0)
        (*handle)->cacheAllowed = 1;
    return rc;
}

int32_t TamDeleteTable(TamSession *session, const char *database, const char *table)
{
    TamForgetTableFacts(session);
    return WithNamedObject(session, database, table, false, [session](uint32_t db, uintptr_t name) {
        return DrmDeleteTable(session->drmSession, db, name);
    });
}

// ---- procedures and views ----

int32_t TamOpenProcedure(TamSession *session, const char *database, const char *procedure,
                         TamTableHandle **handle)
{
    // No column cache for procedures.
    return OpenNamedCursor(
        session, database, procedure,
        [session](uint32_t db, uintptr_t name, uintptr_t cursor) {
            return DrmOpenProcedure(session->drmSession, db, name, cursor);
        },
        handle);
}

int32_t TamExecProcedure(TamSession *session, TamTableHandle *handle, uintptr_t a, uintptr_t b)
{
    return DrmExecProcedure(session->drmSession, handle->cursor, a, b);
}

// ---- joins, parameters, predicates ----

int32_t rcDrmSetJoin(TamSession *session, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return DrmSetJoin(session->drmSession, a, b, c);
}

int32_t TamSetParam(TamSession *session, uint32_t id, uint32_t type, const void *data,
                    uint32_t length)
{
    return DrmSetParam(session->drmSession, id, type, data, length) == 0 ? 0 : -1;
}

int32_t TamFreeParams(TamSession *session, uint32_t first, uint32_t last)
{
    return DrmFreeParams(session->drmSession, first, last) == 0 ? 0 : -1;
}

int32_t TamExecExtPredicate(TamSession *session, uint32_t predicateId,
                            const uint32_t *descriptorBlock, const uint32_t *dataBlock)
{
    // The data module's fourth value is not used by the engine.
    return DrmExecExtPredicate(session->drmSession, predicateId,
                               reinterpret_cast<uintptr_t>(descriptorBlock),
                               reinterpret_cast<uintptr_t>(dataBlock), 0);
}

int32_t TamConvertParam(TamSession *session, rcErrorQueue *stmtErrors, int16_t sqlType, void *data,
                        int64_t length, int64_t bufferLength)
{
    rcDriverLockHold hold;
    if (!session || !TamTranslatorLoaded(session->link.translator) ||
        !(sqlType == 1 || sqlType == 12 || sqlType == -1) || length <= 0)
        return 0;
    // A parameter goes to the data source: SQLDriverToDataSource, in place.
    // A refusal leaves the library's text (5167) and the translation error.
    int64_t got = 0;
    rcErrorQueue *errors = stmtErrors ? stmtErrors : session->link.errors;
    if (TamTranslateToSource(session->link.translator, errors, sqlType, data, length, data,
                             bufferLength, &got))
        return 0;
    rcErrPost(errors, rcErrMapDrm(-5019), nullptr, -5019, nullptr);
    return -1;
}

int32_t TamSetRetrieveColumns(TamSession *session, const TamRetrieveEntry *entries, uint32_t count)
{
    // The data module's list: a byte length, then {cursor id, column} pairs.
    std::vector<uint32_t> list(1 + 2 * static_cast<size_t>(count));
    list[0] = static_cast<uint32_t>(list.size() * sizeof(uint32_t));
    for (uint32_t i = 0; i < count; ++i) {
        list[1 + 2 * i] = entries[i].table ? entries[i].table->cursor : 0;
        list[2 + 2 * i] = entries[i].column;
    }
    return DrmSetRetrieveColumns(session->drmSession, list.data());
}
