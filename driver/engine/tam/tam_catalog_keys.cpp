// Table-access layer: the catalogs a data source may offer beside its
// tables, columns and indexes: foreign keys, table and column privileges and
// stored procedures (see tam.h). Each opens a data-module catalog cursor and
// hands it back as a new TamTableHandle in the engine's record, as the
// catalogs of tam_catalog.cpp do.
#include "driver/engine/tam/tam.h"

#include <cstring>
#include <new>

namespace {

// Zeroes the record, sets word 0 to the engine record's byte size, then copies each data-module
// word i into engine word i, from 1 up to the smaller of drmWords and kTamInfoWords. Data-module
// word 0, the size prefix, is never copied.
void CopyWords(TamInfoRecord *rec, uint32_t engineBytes, const uint32_t *drm, uint32_t drmWords)
{
    std::memset(rec->word, 0, sizeof rec->word);
    rec->word[0] = engineBytes;
    for (uint32_t i = 1; i < drmWords && i < kTamInfoWords; ++i)
        rec->word[i] = drm[i];
}

// A missing handle reaches the data module as kTamNoCursor.
uintptr_t CursorOf(const TamTableHandle *h) { return h ? h->cursor : kTamNoCursor; }

} // namespace

int32_t TamGetTableForeignKeyInfo(TamSession *session, TamTableHandle *primary,
                                  TamTableHandle *foreign, TamInfoRecord *rec)
{
    rec->handle = nullptr;
    uint32_t drm[12] = {sizeof drm};
    int32_t rc =
        DrmGetTableForeignKeyInfo(session->drmSession, CursorOf(primary), CursorOf(foreign),
                                  reinterpret_cast<uintptr_t>(drm), sizeof drm);
    // The record is filled even when the call failed, but a handle is made only when rc is 0.
    CopyWords(rec, 48, drm, 12);
    // The new handle references the primary table's database, else the foreign one's; with
    // neither, kTamNoDatabase is used, so no reference is taken.
    const TamTableHandle *first = primary ? primary : foreign;
    return rc != 0
               ? rc
               : TamNewCatalogHandle(session, rec, first ? first->database : kTamNoDatabase, true);
}

int32_t TamGetTablePrivilegeInfo(TamSession *session, TamTableHandle *table, TamInfoRecord *rec)
{
    rec->handle = nullptr;
    uint32_t drm[9] = {sizeof drm};
    int32_t rc = DrmGetTablePrivilegeInfo(session->drmSession, table->cursor,
                                          reinterpret_cast<uintptr_t>(drm), sizeof drm);
    CopyWords(rec, 36, drm, 9);
    return rc != 0 ? rc : TamNewCatalogHandle(session, rec, table->database, true);
}

int32_t TamGetTableColumnPrivilegeInfo(TamSession *session, TamTableHandle *table,
                                       const char *column, TamInfoRecord *rec)
{
    rec->handle = nullptr;
    char name[kTamNameMax + 1];
    const char *given = nullptr;
    if (column) {
        // The length is bounded by the buffer, so a name of kTamNameMax + 1 bytes or more gives n
        // equal to sizeof name and is refused.
        size_t n = strnlen(column, sizeof name);
        if (n >= sizeof name)
            return kTamErrInvalidName;
        std::memcpy(name, column, n);
        name[n] = '\0';
        int64_t got = 0;
        // An empty name, or no translation library, passes the copy unchanged; otherwise it is
        // translated as type 1 from the caller's text into the copy.
        if (n != 0 && TamTranslatorLoaded(session->link.translator) &&
            !TamTranslateToSource(session->link.translator, session->link.errors, 1, column,
                                  static_cast<int64_t>(n), name, sizeof name, &got))
            return kTamErrTranslation;
        // A null column leaves given null, so the data module receives 0 for the name.
        given = name;
    }
    uint32_t drm[9] = {sizeof drm};
    int32_t rc = DrmGetTableColumnPrivilegeInfo(session->drmSession, table->cursor,
                                                reinterpret_cast<uintptr_t>(given),
                                                reinterpret_cast<uintptr_t>(drm), sizeof drm);
    CopyWords(rec, 36, drm, 9);
    return rc != 0 ? rc : TamNewCatalogHandle(session, rec, table->database, true);
}
