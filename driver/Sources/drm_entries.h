// The table of the data module's entry points.
//
// The Drm* operations of drm.h (and DrmSetLoginPassword of drm_login.h) are
// calls through one table of function pointers, filled by default with this
// driver's data module, the QX Server's. Another data module takes the
// engine's calls by installing its own table (DrmInstallEntries); only tests
// do so, with a data module of their own (tests/support/testdm). A table may
// keep entries of DrmServerEntries() for what it does not do itself.
//
// Each row of QX_DRM_ENTRIES: the member name (the entry point without its
// "Drm"), the parameter list and the argument list that passes it on.
#pragma once

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_login.h"

// clang-format off
#define QX_DRM_U uintptr_t
// X is expanded once per row with (name, params, args). From this one list this file makes the
// table's members and the drmqx declarations, and drm_dispatch.cpp makes the default table and the
// forwarding Drm* functions. A new entry point is therefore added here once and then implemented
// in namespace drmqx. Both the struct and the default table's aggregate initialiser come from the
// same rows in the same order, so they always line up. Rows with QX_DRM_U parameters pass
// pointer-sized integers through unchanged, so what those values mean rests with each
// implementation.
#define QX_DRM_ENTRIES(X) \
    X(BeginSession, (uint32_t *session, const char *user, const char *password, const char *dataSource), \
      (session, user, password, dataSource)) \
    X(EndSession, (uint32_t session), (session)) \
    X(GetInfo, (uint32_t session, uint32_t item, void *buffer, uint32_t bufferLength, uint32_t *outLength), \
      (session, item, buffer, bufferLength, outLength)) \
    X(SetSessionOption, (uint32_t session, uint32_t option, uint32_t value), (session, option, value)) \
    X(SetSessionText, (uint32_t session, uint32_t option, const char *text), (session, option, text)) \
    X(SetLoginPassword, (uint32_t session, const char *password), (session, password)) \
    X(OpenDatabase, (uint32_t session, const char *path, uint32_t *database, uint32_t unused), \
      (session, path, database, unused)) \
    X(CloseDatabase, (uint32_t session, uint32_t database), (session, database)) \
    X(GetDatabaseTableInfo, (uint32_t session, uint32_t database, uint32_t *info, uint32_t infoLength), \
      (session, database, info, infoLength)) \
    X(GetTypeCatalogInfo, (uint32_t session, uint32_t database, uint32_t *info, uint32_t infoLength), \
      (session, database, info, infoLength)) \
    X(GetTableColumnInfo, (uint32_t session, uint32_t cursor, uint32_t *info, uint32_t infoLength), \
      (session, cursor, info, infoLength)) \
    X(GetTableIndexInfo, (uint32_t session, uint32_t cursor, const char *indexName, uint32_t *info, \
      uint32_t infoLength), (session, cursor, indexName, info, infoLength)) \
    X(OpenTable, (uint32_t session, uint32_t database, const char *table, const char *secondName, \
      uint32_t flags, uint32_t *cursor), (session, database, table, secondName, flags, cursor)) \
    X(CloseTable, (uint32_t session, uint32_t cursor), (session, cursor)) \
    X(GetTableInfo, (uint32_t session, uint32_t cursor, uint32_t *info, uint32_t infoLength), \
      (session, cursor, info, infoLength)) \
    X(SetFilter, (uint32_t session, uint32_t cursor, const uint32_t *filter, const uint32_t *data), \
      (session, cursor, filter, data)) \
    X(Move, (uint32_t session, uint32_t cursor, int32_t direction), (session, cursor, direction)) \
    X(SetRetrieveColumns, (uint32_t session, const uint32_t *list), (session, list)) \
    X(RetrieveColumn, (uint32_t session, uint32_t cursor, uint32_t column, void *buffer, \
      uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state), \
      (session, cursor, column, buffer, bufferLength, outLength, state)) \
    X(RetrieveColumns, (uint32_t session, uint32_t cursor, DrmColumnRead *reads, uint32_t count), \
      (session, cursor, reads, count)) \
    X(MoveRetrieve, (uint32_t session, uint32_t cursor, int32_t direction, DrmColumnRead *reads, \
      uint32_t count, bool *read), (session, cursor, direction, reads, count, read)) \
    X(GetBookmark, (uint32_t session, uint32_t cursor, void *buffer, uint32_t bufferLength, \
      uint32_t *outLength), (session, cursor, buffer, bufferLength, outLength)) \
    X(GotoBookmark, (uint32_t session, uint32_t cursor, const void *bookmark, uint32_t length), \
      (session, cursor, bookmark, length)) \
    X(SetTableIndex, (uint32_t session, uint32_t cursor, const char *indexName), \
      (session, cursor, indexName)) \
    X(SetSortOrder, (uint32_t session, uint32_t cursor, const DrmSortKey *keys, uint32_t count), \
      (session, cursor, keys, count)) \
    X(Aggregate, (uint32_t session, uint32_t cursor, DrmAggregateAsk *asks, uint32_t count, int32_t *rows), \
      (session, cursor, asks, count, rows)) \
    X(SetDistinct, (uint32_t session, uint32_t cursor, uint32_t column), (session, cursor, column)) \
    X(MoveBlock, (uint32_t session, uint32_t cursor, const DrmBlockColumn *columns, uint32_t count, \
      int32_t most, int32_t *rows), (session, cursor, columns, count, most, rows)) \
    X(ReadAhead, (uint32_t session, uint32_t cursor), (session, cursor)) \
    X(MakeKey, (uint32_t session, uint32_t cursor, const void *key, uint32_t length, uint32_t flags), \
      (session, cursor, key, length, flags)) \
    X(Seek, (uint32_t session, uint32_t cursor, uint32_t flags), (session, cursor, flags)) \
    X(InitUpdate, (uint32_t session, uint32_t cursor, uint32_t mode), (session, cursor, mode)) \
    X(SetColumn, (uint32_t session, uint32_t cursor, uint32_t field, const void *data, uint32_t length, \
      uint32_t append, uint32_t isNull), (session, cursor, field, data, length, append, isNull)) \
    X(UpdateRecord, (uint32_t session, uint32_t cursor), (session, cursor)) \
    X(DeleteRecord, (uint32_t session, uint32_t cursor), (session, cursor)) \
    X(DeleteSelection, (uint32_t session, uint32_t cursor, uint32_t *count), (session, cursor, count)) \
    X(DeleteBookmarks, (uint32_t session, uint32_t cursor, const uint8_t *bookmarks, uint32_t stride, \
      const uint32_t *lengths, uint32_t count, uint32_t *deleted), \
      (session, cursor, bookmarks, stride, lengths, count, deleted)) \
    X(ChangeLog, (uint32_t session, uint32_t cursor, uint32_t operation), (session, cursor, operation)) \
    X(SendInserts, (uint32_t session, uint32_t cursor, uint32_t *created), (session, cursor, created)) \
    X(SetParam, (uint32_t session, uint32_t id, uint32_t type, const void *data, uint32_t length), \
      (session, id, type, data, length)) \
    X(FreeParams, (uint32_t session, uint32_t first, uint32_t last), (session, first, last)) \
    X(SetTransact, (uint32_t session, uint32_t code), (session, code)) \
    X(StringCompare, (uint32_t session, const char *text1, uint32_t length1, uint32_t unused1, \
      const char *text2, uint32_t length2, uint32_t unused2, int32_t *order), \
      (session, text1, length1, unused1, text2, length2, unused2, order)) \
    X(GetExtPredicateInfo, (uint32_t session, QX_DRM_U a, QX_DRM_U b), (session, a, b)) \
    X(CreateColumn, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d), \
      (session, a, b, c, d)) \
    X(CreateIndex, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d, QX_DRM_U e, \
      QX_DRM_U f), (session, a, b, c, d, e, f)) \
    X(CreateTable, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), (session, a, b, c)) \
    X(DeleteIndex, (uint32_t session, QX_DRM_U a, QX_DRM_U b), (session, a, b)) \
    X(DeleteTable, (uint32_t session, QX_DRM_U a, QX_DRM_U b), (session, a, b)) \
    X(GetExtErrStr, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d), \
      (session, a, b, c, d)) \
    X(GetTableForeignKeyInfo, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d), \
      (session, a, b, c, d)) \
    X(GetTablePrivilegeInfo, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), \
      (session, a, b, c)) \
    X(GetTableColumnPrivilegeInfo, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, \
      QX_DRM_U d), (session, a, b, c, d)) \
    X(SetJoin, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), (session, a, b, c)) \
    X(ExecExtPredicate, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d), \
      (session, a, b, c, d)) \
    X(GetDatabaseProcedureInfo, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), \
      (session, a, b, c)) \
    X(GetProcedureColumnInfo, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), \
      (session, a, b, c)) \
    X(OpenProcedure, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), (session, a, b, c)) \
    X(ExecProcedure, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c), (session, a, b, c)) \
    X(CreateView, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d, QX_DRM_U e), \
      (session, a, b, c, d, e)) \
    X(DeleteView, (uint32_t session, QX_DRM_U a, QX_DRM_U b), (session, a, b)) \
    X(OpenView, (uint32_t session, QX_DRM_U a, QX_DRM_U b, QX_DRM_U c, QX_DRM_U d, QX_DRM_U e, \
      QX_DRM_U f, QX_DRM_U g, QX_DRM_U h), (session, a, b, c, d, e, f, g, h))
// clang-format on

#define QX_DRM_ENTRY_MEMBER(name, params, args) int32_t(*name) params;
// One function pointer per row, in row order, named without the Drm prefix and taking the row's
// parameter list. The dispatch calls a member without checking it for null, so a table a test
// installs sets every member. It can do so by copying DrmServerEntries() and replacing only the
// members it serves itself.
struct DrmEntryTable {
    QX_DRM_ENTRIES(QX_DRM_ENTRY_MEMBER)
};
#undef QX_DRM_ENTRY_MEMBER

// The QX Server's data module: the entry points of driver/Sources, which
// the table holds until another is installed.
const DrmEntryTable &DrmServerEntries();
// Installs the table the entry points call from now on (null: the server's
// again). The table must outlive its use; install it while no call runs.
void DrmInstallEntries(const DrmEntryTable *table);
// The table in use.
const DrmEntryTable &DrmEntries();

// The server data module's implementations (drm_entry.cpp,
// drm_unimplemented.cpp), reached through the table.
#define QX_DRM_ENTRY_DECLARE(name, params, args) int32_t Drm##name params;
namespace drmqx {
// Declares drmqx::Drm<name> for every row, and these are what the default table points at. The
// unqualified Drm<name> functions only forward through the installed table. Inside namespace
// drmqx, an unqualified Drm<name> call finds these implementations first, not the forwarding ones.
QX_DRM_ENTRIES(QX_DRM_ENTRY_DECLARE)
}
#undef QX_DRM_ENTRY_DECLARE
