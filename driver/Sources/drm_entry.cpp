// The Drm* entry points: find the object by id, run the operation under the
// VError handler, trace the call and map the result.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_cursor.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_entries.h"
#include "driver/Sources/drm_login.h"
#include "driver/Sources/drm_session.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/drm_text.h"
#include "driver/Sources/drm_trace.h"
#include "driver/core/rclock.h"
#include "platform/memory.h"

namespace {

using Hold = std::lock_guard<DrmModuleMutex>;

// Inside the driver the engine holds its parser lock while a statement runs
// (driver/core/rclock.h): a request's wait for the server lets it go too.
[[maybe_unused]] const bool g_outerLockSet = [] {
    // Evaluated once during this file's static initialisation. The bool exists only to make the
    // call that hands the engine's let-go and retake functions to the data module.
    DrmSetOuterLock(&rcParserLockLetGo, &rcParserLockRetake);
    return true;
}();

// Steps 1 and 2 of every call frame.
void TraceFrame(const char *name, uint32_t session)
{
    // Every frame writes the entry's name and then the session id, before the operation runs.
    DrmTraceCall(name);
    DrmTraceSessionID(session);
}

// An entry point's frame: the module lock, the trace of the call, the
// operation under the VError handler, then `after` with its result (the
// lock still held: trace lines and out values), and the mapped result.
template <class Op, class After>
int32_t Entry(const char *name, uint32_t session, Op op, After after)
{
    // The lock is held from the first trace line until the mapped result is returned. One entry
    // point's trace lines and out values therefore never interleave with another's.
    Hold hold(DrmModuleLock());
    TraceFrame(name, session);
    // A VError thrown inside the operation, such as oGetSession's for an unknown id, comes back
    // here as a code as well.
    int32_t result = DrmGuarded(op);
    // after sees the unmapped code, so the trace shows the driver's own value rather than the
    // engine's.
    after(result);
    // Only the returned value is mapped; for example -9978 leaves as -1905.
    return DrmMapError(result);
}

template <class Op>
int32_t Entry(const char *name, uint32_t session, Op op)
{
    // The frame for entry points with nothing to trace or hand out after the operation.
    return Entry(name, session, op, [](int32_t) {});
}

// oGetSession throws on an unknown id, so these lookups are used only inside operations that
// DrmGuarded runs.
VDRMSession *Session(uint32_t s) { return DrmDriver().oGetSession(s); }
VDRMCursor *Cursor(uint32_t s, uint32_t c) { return Session(s)->oGetCursor(c); }
// A cursor about to change records: the record counts its connection kept
// (VDRMDatabase::oKnownRows) no longer hold.
VDRMCursor *Changing(uint32_t s, uint32_t c)
{
    // The counts are dropped before the change is even tried, so they are gone even if the change
    // then fails. A cursor with no database has none to drop.
    VDRMCursor *cursor = Cursor(s, c);
    if (cursor->database)
        cursor->database->oForgetRows();
    return cursor;
}

// An opened object's id for the caller (on success) and for the trace.
void GiveId(int32_t result, uint32_t id, uint32_t *out)
{
    // The caller's out value is written only on success and only when one is given. The trace
    // shows the id and the result either way.
    if (result == 0 && out)
        *out = id;
    DrmTracePrintf(false, " => %u,%d\n", id, result);
}

uint32_t Word(const uint32_t *info, uint32_t infoLength, int word)
{
    // Reads word number `word` only when infoLength covers it; word 2, for example, needs at least
    // 12 bytes. Otherwise, or with no info, the trace shows 0.
    return info && infoLength >= 4u * (word + 1) ? info[word] : 0;
}

} // namespace

// Turns the data module's codes into the engine's. Listed codes map one to one, and other codes in
// -10504..-9944 or -32004..-32001 become -1028. Every other value, 0 included, passes unchanged.
// For example, -9950 is not listed but lies in the first range and becomes -1028, while -20000
// lies in neither range and stays -20000.
int32_t DrmMapError(int32_t code)
{
    switch (code) {
    case -9978: return -1905;
    case -9979: return -1903;
    case -9974: return -1601;
    case -9967: return -5002;
    case -9966: return -1511;
    case -9963:
    case -9954: return -1603;
    case -9999: return -1808;
    case -9998: return -1403;
    case -9948: return -1504; // a mandatory field left empty: a NULL it does not take
    case -9991:
    case -9980:
    case -9947:
    case -9944: return -1809;
    case -10001: return -1010;
    case -10002:
    case -10060: return kDrmErrLinkBroken;
    case -10061: return kDrmErrNoServerAtAddress;
    case -10062: return kDrmErrServerNotAnswering;
    case -10003: return -1028;
    case -10021: return -1203;
    case -32004: return -1011;
    default: break;
    }
    // The switch runs first, so listed codes inside these ranges keep their own mapping.
    if ((code >= -10504 && code <= -9944) || (code >= -32004 && code <= -32001))
        return -1028;
    return code;
}

// The server data module's entry points, reached through the entry table
// (drm_entries.h).
namespace drmqx {

// Does not use Entry. No call name is traced, the session id traced is 0, and the configuration is
// read and the trace opened on every call, all before the new session exists.
int32_t DrmBeginSession(uint32_t *session, const char *user, const char *password,
                        const char *dataSource)
{
    Hold hold(DrmModuleLock());
    DrmTraceSessionID(0);
    DrmReadConfig();
    DrmTraceOpen();
    int32_t result =
        DrmGuarded([&] { return DrmDriver().oBeginSession(session, user, password, dataSource); });
    return DrmMapError(result);
}

int32_t DrmEndSession(uint32_t session)
{
    // The trace is closed after the session is ended, whatever the result, and still under the
    // lock.
    return Entry(
        "DrmEndSession", session, [&] { return DrmDriver().oEndSession(session); },
        [](int32_t) { DrmTraceClose(); });
}

int32_t DrmGetInfo(uint32_t session, uint32_t item, void *buffer, uint32_t bufferLength,
                   uint32_t *outLength)
{
    return Entry("DrmGetInfo", session, [&] {
        return DrmDriver().oGetInfo(session, item, buffer, bufferLength, outLength);
    });
}

int32_t DrmSetSessionOption(uint32_t session, uint32_t option, uint32_t value)
{
    return Entry("DrmSetSessionOption", session,
                 [&] { return Session(session)->oSetOption(option, value); });
}

int32_t DrmSetSessionText(uint32_t session, uint32_t option, const char *text)
{
    return Entry("DrmSetSessionText", session,
                 [&] { return Session(session)->oSetText(option, text); });
}

int32_t DrmSetLoginPassword(uint32_t session, const char *password)
{
    return Entry("DrmSetLoginPassword", session, [&] {
        VDRMSession *s = Session(session);
        // The length is capped one byte short of the field, so the field's last byte always stays
        // as the wipe left it.
        size_t n = password ? strnlen(password, sizeof s->password - 1) : 0;
        // The whole field is wiped before the copy, so no tail of a longer earlier password
        // remains past the new one.
        PlatWipe(s->password, sizeof s->password);
        if (n)
            std::memcpy(s->password, password, n);
        return 0;
    });
}

int32_t DrmOpenDatabase(uint32_t session, const char *path, uint32_t *database, uint32_t)
{
    // The operation writes into a local id, and GiveId copies it to the caller only on success.
    uint32_t id = 0;
    return Entry(
        "DrmOpenDatabase", session, [&] { return Session(session)->oOpenDatabase(path, &id); },
        [&](int32_t result) { GiveId(result, id, database); });
}

int32_t DrmCloseDatabase(uint32_t session, uint32_t database)
{
    return Entry("DrmCloseDatabase", session,
                 [&] { return Session(session)->oCloseDatabase(database); });
}

int32_t DrmGetDatabaseTableInfo(uint32_t session, uint32_t database, uint32_t *info,
                                uint32_t infoLength)
{
    return Entry("DrmGetDatabaseTableInfo", session, [&] {
        return Session(session)->oGetDatabaseTableInfo(database, info, infoLength);
    });
}

int32_t DrmGetTypeCatalogInfo(uint32_t session, uint32_t database, uint32_t *info,
                              uint32_t infoLength)
{
    return Entry("DrmGetTypeCatalogInfo DRM_OQX", session,
                 [&] { return Session(session)->oGetTypeCatalogInfo(database, info, infoLength); });
}

int32_t DrmGetTableColumnInfo(uint32_t session, uint32_t cursor, uint32_t *info,
                              uint32_t infoLength)
{
    return Entry(
        "DrmGetTableColumnInfo", session,
        [&] { return Session(session)->oGetTableColumnInfo(cursor, info, infoLength); },
        [&](int32_t result) {
            // Words 1 and 2 of the answer, which the trace text names the table id and the column
            // count, are traced as 0 when infoLength is too short to hold them.
            DrmTracePrintf(false, "Table ID, NumberOfColumns, ReturnCode => %u,%u,%d\n",
                           Word(info, infoLength, 1), Word(info, infoLength, 2), result);
        });
}

int32_t DrmGetTableIndexInfo(uint32_t session, uint32_t cursor, const char *indexName,
                             uint32_t *info, uint32_t infoLength)
{
    return Entry(
        "DrmGetTableIndexInfo", session,
        [&] { return Session(session)->oGetTableIndexInfo(cursor, indexName, info, infoLength); },
        [&](int32_t result) {
            DrmTracePrintf(false, " => %u,%u,%d\n", Word(info, infoLength, 1),
                           Word(info, infoLength, 2), result);
        });
}

int32_t DrmOpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                     uint32_t flags, uint32_t *cursor)
{
    // As with databases, the caller's cursor id is written only when the open succeeded.
    uint32_t id = 0;
    return Entry(
        "DrmOpenTable", session,
        [&] { return Session(session)->oOpenTable(database, table, secondName, flags, &id); },
        [&](int32_t result) { GiveId(result, id, cursor); });
}

int32_t DrmCloseTable(uint32_t session, uint32_t cursor)
{
    return Entry("DrmCloseTable", session, [&] { return Session(session)->oCloseTable(cursor); });
}

int32_t DrmGetTableInfo(uint32_t session, uint32_t cursor, uint32_t *info, uint32_t infoLength)
{
    return Entry(
        "DrmGetTableInfo", session,
        [&] { return Cursor(session, cursor)->oGetTableInfo(info, infoLength); },
        [&](int32_t result) {
            DrmTracePrintf(false, " => %u,%d\n", Word(info, infoLength, 1), result);
        });
}

int32_t DrmSetFilter(uint32_t session, uint32_t cursor, const uint32_t *filter,
                     const uint32_t *data)
{
    return Entry("DrmSetFilter", session,
                 [&] { return Cursor(session, cursor)->oSetFilter(filter, data); });
}

int32_t DrmMove(uint32_t session, uint32_t cursor, int32_t direction)
{
    return Entry("DrmMove", session, [&] { return Cursor(session, cursor)->oMove(direction); });
}

int32_t DrmSetRetrieveColumns(uint32_t session, const uint32_t *list)
{
    return Entry("DrmSetRetrieveColumns", session,
                 [&] { return Session(session)->oSetRetrieveColumns(list); });
}

int32_t DrmRetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                          uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    // Traced by hand rather than through Entry, with framing lines written before and after the
    // read.
    Hold hold(DrmModuleLock());
    TraceFrame("DrmRetrieveColumn DRM_OQX", session);
    auto line = [](const char *text) {
        DrmTraceParam(text);
        DrmTraceWrite("\n");
    };
    // Checked once, so the opening and closing trace blocks are always written as a pair.
    bool tracing = DrmTraceIsOpen();
    if (tracing) {
        line("\n\n\n");
        line("*********************** Debut d'appel ***********************");
        line(state ? "*-*-*-*-*-* Structure DRM_RETINFO (avant) NON NULL"
                   : "Structure DRM_RETINFO (avant) NULL");
    }
    // The cursor writes into a local count. That count is copied to a non-null outLength even when
    // the read failed.
    uint32_t got = 0;
    int32_t result = DrmGuarded([&] {
        return Cursor(session, cursor)->oRetrieveColumn(column, buffer, bufferLength, &got, state);
    });
    if (outLength)
        *outLength = got;
    if (tracing) {
        line(state ? "*-*-*-*-*-* Structure DRM_RETINFO (apres) NON NULL"
                   : "Structure DRM_RETINFO (apres) NULL");
        DrmTraceParamf("ColumnID\t\t\t: %d\n", static_cast<int>(column));
        // Shows at most the bytes that fit in the buffer, and none for a null buffer or a failed
        // read. With bufferLength 10 and got 25, ten characters are printed.
        int shown = buffer ? static_cast<int>(std::min(got, bufferLength)) : 0;
        if (result < 0)
            shown = 0;
        DrmTraceParamf("Retrieved Data\t: %.*s\n", shown, static_cast<const char *>(buffer));
        DrmTraceParamf("pcbActual Data\t: %d\n", static_cast<int>(got));
        DrmTraceParamf("return code\t\t: %d\n", result);
        line("*********************** Fin d'appel ***********************");
        line("\n\n\n");
    }
    return DrmMapError(result);
}

// The engine reads a row's columns one after the other with nothing in
// between, so one lock and one lookup serve them all.
namespace {

// The reads of the cursor's current row (the module lock held, no trace log
// open): a table cursor serves what its window holds in one pass; the rest
// is read one column at a time.
void ReadRow(VDRMCursor *c, DrmColumnRead *reads, uint32_t count)
{
    // When oRetrieveHeld returns false, the reads still marked kDrmReadAlone are fetched one by
    // one in the loop below. The other reads keep the results the window gave them.
    if (c->kind == kDrmCursorTable) {
        if (static_cast<VDRMTable *>(c)->oRetrieveHeld(reads, count))
            return; // every read served, none failed
    } else {
        // Other cursors have no window, so every read is marked to be fetched alone.
        for (uint32_t i = 0; i < count; ++i)
            reads[i].result = kDrmReadAlone;
    }
    for (uint32_t i = 0; i < count; ++i) {
        DrmColumnRead &r = reads[i];
        if (r.result == kDrmReadAlone) {
            uint32_t got = 0;
            // Each lone read has its own guard. A failing column stores its own code, and the
            // columns after it are still read.
            r.result = DrmGuarded([&] {
                return c->oRetrieveColumn(r.column, r.buffer, r.bufferLength, &got, nullptr);
            });
            r.outLength = got;
        }
        // Failures set by the window are mapped here too, so every failure the engine sees is in
        // its codes.
        if (r.result < 0) // warnings map to themselves
            r.result = DrmMapError(r.result);
    }
}

} // namespace

int32_t DrmRetrieveColumns(uint32_t session, uint32_t cursor, DrmColumnRead *reads, uint32_t count)
{
    Hold hold(DrmModuleLock());
    // While a trace log is open, nothing is read and kDrmReadEachColumn is returned, so no row is
    // read in one untraced pass.
    if (DrmTraceIsOpen())
        return kDrmReadEachColumn;
    VDRMCursor *c = nullptr;
    // Only the lookup runs under this guard, so an unknown session or cursor comes back as a
    // mapped code. The reads get their own guards in ReadRow.
    int32_t found = DrmGuarded([&] {
        c = Cursor(session, cursor);
        return 0;
    });
    if (found != 0)
        return DrmMapError(found);
    ReadRow(c, reads, count);
    // A result of 0 only says the row was tried; each read's own result tells whether that column
    // was read.
    return 0;
}

int32_t DrmMoveRetrieve(uint32_t session, uint32_t cursor, int32_t direction, DrmColumnRead *reads,
                        uint32_t count, bool *read)
{
    *read = false;
    Hold hold(DrmModuleLock());
    // Here only the move is made and *read stays false, so the columns are left for the caller to
    // read.
    if (DrmTraceActive() && DrmTraceIsOpen())
        return DrmMove(session, cursor, direction); // each call logged as its own
    VDRMCursor *c = nullptr;
    int32_t result = DrmGuarded([&] {
        c = Cursor(session, cursor);
        return c->oMove(direction);
    });
    // Columns are read only after a move that returned exactly 0 and only when reads were asked
    // for. A positive warning from the move also skips them.
    if (result == 0 && c != nullptr && count > 0) {
        ReadRow(c, reads, count);
        *read = true;
    }
    return result == 0 ? 0 : DrmMapError(result);
}

int32_t DrmGetBookmark(uint32_t session, uint32_t cursor, void *buffer, uint32_t bufferLength,
                       uint32_t *outLength)
{
    return Entry(
        "DrmGetBookmark", session,
        [&] { return Cursor(session, cursor)->oGetBookmark(buffer, bufferLength, outLength); },
        [&](int32_t result) {
            uint32_t first = 0;
            // The trace shows the bookmark's first four bytes as a number, or 0 when the buffer is
            // shorter than four bytes or absent.
            if (buffer && bufferLength >= 4)
                std::memcpy(&first, buffer, 4);
            DrmTracePrintf(false, " => %u,%d\n", first, result);
        });
}

int32_t DrmGotoBookmark(uint32_t session, uint32_t cursor, const void *bookmark, uint32_t length)
{
    return Entry("DrmGotoBookmark", session,
                 [&] { return Cursor(session, cursor)->oGotoBookmark(bookmark, length); });
}

int32_t DrmSetTableIndex(uint32_t session, uint32_t cursor, const char *indexName)
{
    return Entry("DrmSetTableIndex", session,
                 [&] { return Cursor(session, cursor)->oSetTableIndex(indexName); });
}

int32_t DrmSetSortOrder(uint32_t session, uint32_t cursor, const DrmSortKey *keys, uint32_t count)
{
    return Entry("DrmSetSortOrder", session, [&] {
        // One trace line per key, written inside the operation, after the call line and before the
        // cursor sets the order.
        for (uint32_t i = 0; keys != nullptr && i < count; ++i)
            DrmTraceParamf("SORT KEY %u %s\n", keys[i].column, keys[i].descending ? "DESC" : "ASC");
        return Cursor(session, cursor)->oSetSortOrder(keys, count);
    });
}

int32_t DrmMakeKey(uint32_t session, uint32_t cursor, const void *key, uint32_t length,
                   uint32_t flags)
{
    return Entry("DrmMakeKey", session,
                 [&] { return Cursor(session, cursor)->oMakeKey(key, length, flags); });
}

int32_t DrmSeek(uint32_t session, uint32_t cursor, uint32_t flags)
{
    return Entry("DrmSeek", session, [&] { return Cursor(session, cursor)->oSeek(flags); });
}

int32_t DrmInitUpdate(uint32_t session, uint32_t cursor, uint32_t mode)
{
    return Entry("DrmInitUpdate", session,
                 [&] { return Cursor(session, cursor)->oInitUpdate(mode); });
}

int32_t DrmSetColumn(uint32_t session, uint32_t cursor, uint32_t field, const void *data,
                     uint32_t length, uint32_t append, uint32_t isNull)
{
    return Entry("DrmSetColumn", session, [&] {
        return Cursor(session, cursor)->oSetColumn(field, data, length, append, isNull);
    });
}

int32_t DrmUpdateRecord(uint32_t session, uint32_t cursor)
{
    return Entry("DrmUpdateRecord", session,
                 [&] { return Changing(session, cursor)->oUpdateRecord(); });
}

int32_t DrmDeleteRecord(uint32_t session, uint32_t cursor)
{
    return Entry("DrmDeleteRecord", session,
                 [&] { return Changing(session, cursor)->oDeleteRecord(); });
}

int32_t DrmDeleteSelection(uint32_t session, uint32_t cursor, uint32_t *count)
{
    return Entry("DrmDeleteSelection", session, [&] {
        *count = 0;
        // *count is set to 0 first, so it reads 0 if the session or cursor lookup fails.
        return Changing(session, cursor)->oDeleteSelection(count);
    });
}

int32_t DrmDeleteBookmarks(uint32_t session, uint32_t cursor, const uint8_t *bookmarks,
                           uint32_t stride, const uint32_t *lengths, uint32_t count,
                           uint32_t *deleted)
{
    return Entry("DrmDeleteBookmarks", session, [&] {
        *deleted = 0;
        // As with DrmDeleteSelection, *deleted is zeroed before the lookup and before the kept
        // counts are dropped.
        return Changing(session, cursor)
            ->oDeleteBookmarks(bookmarks, stride, lengths, count, deleted);
    });
}

int32_t DrmChangeLog(uint32_t session, uint32_t cursor, uint32_t operation)
{
    return Entry("DrmChangeLog", session,
                 [&] { return Changing(session, cursor)->oChangeLog(operation); });
}

int32_t DrmSendInserts(uint32_t session, uint32_t cursor, uint32_t *created)
{
    return Entry("DrmSendInserts", session, [&] {
        *created = 0;
        return Changing(session, cursor)->oSendInserts(created);
    });
}

int32_t DrmSetParam(uint32_t session, uint32_t id, uint32_t type, const void *data, uint32_t length)
{
    return Entry("DrmSetParam", session,
                 [&] { return Session(session)->oSetParam(id, type, data, length); });
}

int32_t DrmFreeParams(uint32_t session, uint32_t first, uint32_t last)
{
    return Entry("DrmFreeParams", session,
                 [&] { return Session(session)->oFreeParams(first, last); });
}

int32_t DrmSetTransact(uint32_t session, uint32_t code)
{
    return Entry("DrmSetTransact", session, [&] {
        // Written inside the operation, after the call line, with the code shown as a signed
        // number.
        DrmTracePrintf(true, "DrmSetTransact : %u %d", session, static_cast<int32_t>(code));
        return Session(session)->oSetTransact(code);
    });
}

// Called for every comparison of text sort keys: it touches no shared state,
// so it takes the lock only to write the trace.
int32_t DrmStringCompare(uint32_t session, const char *text1, uint32_t, uint32_t, const char *text2,
                         uint32_t, uint32_t, int32_t *order)
{
    // The length arguments are ignored, so both texts must be zero-terminated, and a null text
    // compares as empty. The call itself always returns 0.
    int32_t r = DrmTextCompareNoCase(text1 ? text1 : "", text2 ? text2 : "");
    if (order)
        *order = r;
    // The lock is taken only to trace, and the order is traced as an unsigned number, so -1 shows
    // as 4294967295.
    if (DrmTraceActive()) {
        Hold hold(DrmModuleLock());
        TraceFrame("DrmStringCompare", session);
        DrmTracePrintf(false, " => %u,%d\n", static_cast<uint32_t>(r), 0);
    }
    return 0;
}

} // namespace drmqx
