// Table-access layer: sessions, databases, tables and session-wide calls.
#include "driver/core/rccollate.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcstr.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tam/tam_drminfo.h"
#include "driver/engine/tam/tam_login.h"
#include "driver/engine/tam/tam_tablefacts.h"
#include "driver/Sources/drm_login.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Linear search of the open databases by data-module id. The list position is written to index
// only when a pointer is given, and null means the id is not open.
TamDatabase *FindDatabase(TamSession *s, uint32_t id, uint32_t *index)
{
    for (uint32_t i = 0; i < rcListCount(s->databases); ++i) {
        TamDatabase *db = static_cast<TamDatabase *>(rcListAt(s->databases, i));
        if (db->id == id) {
            if (index)
                *index = i;
            return db;
        }
    }
    return nullptr;
}

// The connection's password of each session that was given one
// (TamSetLoginPassword): a pointer to the connection's attribute, never a copy.
struct LoginPasswords {
    std::mutex lock;
    // There is at most one entry per session, because TamSetLoginPassword erases an existing entry
    // before it adds one.
    std::vector<std::pair<const TamSession *, const char *>> entries;
};

LoginPasswords &Passwords()
{
    // Allocated on first use and never deleted, so sessions that end during static destruction can
    // still reach the registry.
    static LoginPasswords *passwords = new LoginPasswords; // outlives every session
    return *passwords;
}

const char *LoginPassword(const TamSession *s)
{
    LoginPasswords &p = Passwords();
    std::lock_guard<std::mutex> hold(p.lock);
    for (const auto &e : p.entries)
        if (e.first == s)
            return e.second;
    return nullptr;
}

// Every pooled entry is a block from TamPoolString. The list pointer is reset so a second call
// does nothing.
void FreeStrings(TamSession *s)
{
    if (!s->strings)
        return;
    for (uint32_t i = 0; i < rcListCount(s->strings); ++i)
        rcMemFree(*static_cast<char **>(rcListAt(s->strings, i)));
    rcListDestroy(s->strings);
    s->strings = nullptr;
}

} // namespace

// A null name succeeds with a null result. Otherwise the name plus its terminator must fit in
// size: with size 65, 64 characters fit and 65 are refused. Without a translator, or for an empty
// name, the text is copied as is; otherwise it is translated into out. The result points into out,
// so it lives only as long as the caller's buffer.
int32_t TamSourceName(TamSession *s, const char *name, char *out, size_t size, const char **result)
{
    if (!name) {
        *result = nullptr;
        return 0;
    }
    size_t n = strnlen(name, size);
    if (n >= size)
        return kTamErrInvalidName;
    if (!TamTranslatorLoaded(s->link.translator) || n == 0) {
        std::memcpy(out, name, n);
        out[n] = '\0';
        *result = out;
        return 0;
    }
    int64_t got = 0;
    if (!TamTranslateToSource(s->link.translator, s->link.errors, 1, name, static_cast<int64_t>(n),
                              out, static_cast<int64_t>(size), &got))
        return kTamErrTranslation;
    *result = out;
    return 0;
}

// Only the pointer is stored, so the caller's text must stay alive until it is cleared here or by
// TamEndSession. A null session or password only removes the entry.
void TamSetLoginPassword(TamSession *session, const char *password)
{
    LoginPasswords &p = Passwords();
    std::lock_guard<std::mutex> hold(p.lock);
    auto at = std::find_if(p.entries.begin(), p.entries.end(),
                           [session](const auto &e) { return e.first == session; });
    if (at != p.entries.end())
        p.entries.erase(at);
    if (session && password)
        p.entries.emplace_back(session, password);
}

// Copies length bytes and adds a terminator, so the text need not be terminated. The copy belongs
// to the session's pool, which is created on first use and freed when the session ends. Any
// allocation failure returns null, and a copy that could not be listed is freed again.
const char *TamPoolString(TamSession *session, const char *text, size_t length)
{
    if (!session->strings) {
        session->strings = rcListCreate(32, sizeof(char *), false, 0);
        if (!session->strings)
            return nullptr;
    }
    char *copy = static_cast<char *>(rcMemAlloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    if (rcListAppend(session->strings, &copy) != 0) {
        rcMemFree(copy);
        return nullptr;
    }
    return copy;
}

int32_t TamBeginSession(const TamSessionLink &link, uint32_t context, TamSession **session,
                        const char *uid, const char *pwd, uint32_t openOption,
                        const char *dataSource)
{
    *session = nullptr;
    // Checked before anything is allocated, so the strcpy below gets only a name within
    // kTamNameMax.
    if (dataSource && std::strlen(dataSource) > kTamNameMax)
        return kDrmErrInfoNotAnswered;
    TamSession *s = new (std::nothrow) TamSession{};
    if (!s)
        return kDrmErrNoMemory;
    s->link = link;
    // No database is current until TamUseDatabase names one.
    s->currentDb = kTamNoDatabase;
    if (dataSource)
        std::strcpy(s->dataSource, dataSource);
    s->openOption = openOption;
    s->databases = rcListCreate(10, sizeof(TamDatabase), false, 0);
    if (!s->databases) {
        delete s;
        return kDrmErrNoMemory;
    }
    // Longer than the login record holds (31 characters) is refused when the
    // database opens, with its own message; these only bound the copy.
    char user[129];
    char password[129];
    const char *u = nullptr;
    const char *p = nullptr;
    // Null credentials become empty strings, so u and p are never null when passed to
    // DrmBeginSession.
    int32_t translated = TamSourceName(s, uid ? uid : "", user, sizeof user, &u);
    if (translated == 0)
        translated = TamSourceName(s, pwd ? pwd : "", password, sizeof password, &p);
    if (translated != 0) {
        PlatWipe(password, sizeof password);
        rcListDestroy(s->databases);
        delete s;
        return translated;
    }
    int32_t rc = DrmBeginSession(&s->drmSession, u, p, s->dataSource);
    // The translated password is wiped on every path once the data module has had it, including
    // the failure path above.
    PlatWipe(password, sizeof password);
    if (rc != 0) {
        rcListDestroy(s->databases);
        delete s;
        return rc;
    }
    s->context = context;
    // A data module that orders text by a collation of its own says so.
    uint32_t ownOrder = 0;
    // A failing query counts as no collation of its own, the same as an answer of zero.
    s->foreignTextOrder =
        TamGetSessionInfo(s, kDrmInfoOwnTextOrder, &ownOrder, sizeof ownOrder) == 0 && ownOrder != 0;
    *session = s;
    return 0;
}

// Each text is copied into a terminated buffer, on the stack below 256 bytes and in a std::string
// otherwise. For example, a 300-byte text goes to the string. With no session, or when the data
// module's compare fails, the original texts are ordered by rcCollateCompare1252.
int TamStringCompare(TamSession *session, const char *text1, uint32_t length1, uint32_t extra1,
                     const char *text2, uint32_t length2, uint32_t extra2)
{
    // The data module reads terminated texts.
    char small1[256], small2[256];
    std::string large1, large2;
    auto terminated = [](const char *text, uint32_t length, char *small, std::string *large) {
        if (length < 256) {
            std::memcpy(small, text, length);
            small[length] = '\0';
            return static_cast<const char *>(small);
        }
        large->assign(text, length);
        return large->c_str();
    };
    const char *a = terminated(text1, length1, small1, &large1);
    const char *b = terminated(text2, length2, small2, &large2);
    int32_t order = 0;
    if (session == nullptr ||
        DrmStringCompare(session->drmSession, a, length1, extra1, b, length2, extra2, &order) != 0)
        order = rcCollateCompare1252(text1, length1, text2, length2);
    // Normalises any magnitude to -1, 0 or 1, so an order of 42 returns 1.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int32_t TamEndSession(TamSession *session)
{
    if (!session)
        return 0;
    int32_t closeResult = 0;
    // Every listed database is closed whatever its reference count. Each close overwrites
    // closeResult, so the value kept is the last database's.
    for (uint32_t i = 0; i < rcListCount(session->databases); ++i) {
        const TamDatabase *db = static_cast<const TamDatabase *>(rcListAt(session->databases, i));
        closeResult = DrmCloseDatabase(session->drmSession, db->id);
    }
    // The data-module session always ends, so its server connection goes even
    // when a database would not close; the first failure is reported.
    int32_t endResult = DrmEndSession(session->drmSession);
    rcListDestroy(session->databases);
    rcListDestroy(session->cursors);
    TamFreeExtPredicates(session->extPredicates);
    FreeStrings(session);
    TamFreeTableFacts(session);
    // The registry is keyed by address, so the entry must go before delete. Otherwise a later
    // session allocated at the same address would inherit this password.
    TamSetLoginPassword(session, nullptr);
    delete session;
    return closeResult != 0 ? closeResult : endResult;
}

// An open database with the same translated name is shared by raising its reference count.
// Otherwise the registered password, if any, is handed over, the database is opened and an entry
// with one reference is listed.
int32_t TamRefDatabase(TamSession *session, const char *name, uint32_t infoFlag, uint32_t *id)
{
    char translated[kTamDatabaseNameMax + 1];
    const char *n = nullptr;
    if (int32_t t = TamSourceName(session, name ? name : "", translated, sizeof translated, &n))
        return t;
    bool exact = session->exactQualifiers != 0;
    for (uint32_t i = 0; i < rcListCount(session->databases); ++i) {
        TamDatabase *db = static_cast<TamDatabase *>(rcListAt(session->databases, i));
        if (rcUtlStrCompare(db->name, n, exact ? 1 : 0) != 0)
            continue;
        // A database opened with infoFlag set and then referenced without it marks the session's
        // infoDue once; pendingInfo is cleared so this happens only the first time.
        if (db->pendingInfo && infoFlag == 0) {
            session->infoDue = 1;
            db->pendingInfo = 0;
        }
        ++db->refCount;
        *id = db->id;
        return 0;
    }
    // The password is translated like a name and wiped from the stack whether or not the data
    // module accepted it.
    if (const char *given = LoginPassword(session)) {
        char password[129];
        const char *p = nullptr;
        int32_t t = TamSourceName(session, given, password, sizeof password, &p);
        if (t == 0)
            t = DrmSetLoginPassword(session->drmSession, p);
        PlatWipe(password, sizeof password);
        if (t != 0)
            return t;
    }
    uint32_t newId = 0;
    // Open mode 2 is used whenever openOption is positive, and 0 otherwise.
    int32_t rc = DrmOpenDatabase(session->drmSession, n, &newId, session->openOption > 0 ? 2 : 0);
    if (rc != 0)
        return rc;
    TamDatabase entry{};
    entry.refCount = 1;
    // A longer name is truncated to one less than the field's size.
    size_t nameLength = strnlen(n, sizeof entry.name - 1);
    std::memcpy(entry.name, n, nameLength); // entry is zeroed: the name stays terminated
    entry.id = newId;
    entry.pendingInfo = infoFlag;
    // If the entry cannot be listed, the database is closed so nothing stays open without a
    // reference.
    if (rcListAppend(session->databases, &entry) != 0) {
        DrmCloseDatabase(session->drmSession, newId);
        return kDrmErrNoMemory;
    }
    *id = newId;
    return 0;
}

// An unknown id gives -1. The database is closed only when its last reference drops, and it is
// removed from the list first; if that removal fails, -1 is returned and the database stays open.
int32_t TamUnrefDatabase(TamSession *session, uint32_t id)
{
    uint32_t index = 0;
    TamDatabase *db = FindDatabase(session, id, &index);
    if (!db)
        return -1;
    if (--db->refCount > 0)
        return 0;
    if (rcListRemoveAt(session->databases, index) != 0)
        return -1;
    return DrmCloseDatabase(session->drmSession, id);
}

// The new database is referenced before the old one is dropped. Switching to the database that is
// already current therefore takes its count from 1 to 2 and back to 1, and it never closes. If
// dropping the old one fails, the new reference is undone and currentDb is left as it was.
int32_t TamUseDatabase(TamSession *session, const char *name)
{
    uint32_t id = 0;
    int32_t rc = TamRefDatabase(session, name, 1, &id);
    if (rc != 0)
        return rc;
    if (session->currentDb != kTamNoDatabase) {
        rc = TamUnrefDatabase(session, session->currentDb);
        if (rc != 0) {
            TamUnrefDatabase(session, id);
            return rc;
        }
    }
    session->currentDb = id;
    return 0;
}

int32_t TamSetSessionOption(TamSession *session, uint32_t option, uint32_t value)
{
    return DrmSetSessionOption(session->drmSession, option, value);
}

int32_t TamSetSessionText(TamSession *session, uint32_t option, const char *text)
{
    if (!session)
        return kDrmErrBadSession;
    return DrmSetSessionText(session->drmSession, option, text);
}

int32_t TamSetDriverOption(uint32_t option, uint32_t value)
{
    // Any data-module failure collapses to -1.
    return DrmSetSessionOption(kDrmDriverSession, option, value) == 0 ? 0 : -1;
}

int32_t TamSetTransact(TamSession *session, uint32_t code)
{
    if (!session)
        return -1;
    int32_t rc = DrmSetTransact(session->drmSession, code);
    // Zero stays 0, negative codes pass through, and positive codes become -1.
    return rc < 0 ? rc : (rc == 0 ? 0 : -1); // a data-module code tells a lost link apart
}

// Both translation setup calls ignore their arguments and report success.
int32_t TamSetTranslateDll(TamSession *, uintptr_t, uintptr_t) { return 0; }
int32_t TamSetTranslateOption(TamSession *, uintptr_t) { return 0; }

int32_t TamGetExtErrStr(TamSession *session, int32_t code, char *buffer, uint32_t size,
                        uint32_t *length)
{
    // The buffer and length are cleared first, so the caller sees empty text even if the data
    // module writes nothing. A null session asks at driver level.
    if (buffer && size)
        buffer[0] = '\0';
    if (length)
        *length = 0;
    return DrmGetExtErrStr(session ? session->drmSession : kDrmDriverSession,
                           static_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(buffer), size,
                           reinterpret_cast<uintptr_t>(length));
}

int32_t TamParseHook(TamSession *session, const char *text, const void *root,
                     const void *const *callbacks, char **newText, void *record)
{
    *newText = nullptr;
    // The data module receives the session id by address, with the driver session standing in when
    // there is none.
    uint32_t id = session != nullptr ? session->drmSession : kDrmDriverSession;
    return DrmNoOp(&id, const_cast<char *>(text), const_cast<void *>(root),
                   const_cast<void **>(callbacks), newText, record);
}

int32_t TamOpenTable(TamSession *session, const char *password, const char *database,
                     const char *table, uint32_t flags, TamTableHandle **handle)
{
    *handle = nullptr;
    uint32_t db = 0;
    // Flag bit 4 opens or references the database with infoFlag 1. The reference is taken first
    // and is dropped again on every failure below.
    int32_t rc = TamRefDatabase(session, database, (flags & 4) ? 1 : 0, &db);
    if (rc != 0)
        return rc;
    // 65 bytes hold names and passwords of up to 64 characters after translation; longer ones are
    // refused.
    char nameBuf[65];
    char pwdBuf[65];
    const char *name = nullptr;
    const char *pwd = nullptr;
    TamTableHandle *h = nullptr;
    rc = TamSourceName(session, table, nameBuf, sizeof nameBuf, &name);
    if (rc == 0)
        rc = TamSourceName(session, password, pwdBuf, sizeof pwdBuf, &pwd);
    if (rc != 0) {
        // the name or the password was refused
    } else if (!(h = new (std::nothrow) TamTableHandle{})) {
        rc = kDrmErrNoMemory;
    } else {
        h->database = db;
        // Bit 0x1000 turns the column cache off for this handle and is cleared before the flags
        // reach the data module.
        h->cacheAllowed = (flags & 0x1000) ? 0 : 1;
        rc = DrmOpenTable(session->drmSession, db, name, pwd, flags & ~0x1000u, &h->cursor);
    }
    if (rc != 0) {
        delete h;
        // A failure to drop the database reference is reported in place of the open's own error.
        int32_t drop = TamUnrefDatabase(session, db);
        return drop != 0 ? drop : rc;
    }
    *handle = h;
    return 0;
}

int32_t TamCloseTable(TamSession *session, TamTableHandle *handle)
{
    if (!handle)
        return 0;
    // The cursor is closed, its column cache freed and its database reference dropped. A drop
    // failure replaces the close result, and the handle is deleted either way.
    int32_t rc = DrmCloseTable(session->drmSession, handle->cursor);
    rcColCacheFree(session, handle);
    if (handle->database != kTamNoDatabase) {
        int32_t drop = TamUnrefDatabase(session, handle->database);
        if (drop != 0)
            rc = drop;
    }
    delete handle;
    return rc;
}

int32_t TamMove(TamSession *session, TamTableHandle *handle, int32_t direction)
{
    // Moves go through the column cache instead of straight to the data module.
    return rcColCacheMove(session, handle, direction);
}

int32_t TamSeek(TamSession *session, TamTableHandle *handle, uint32_t flags)
{
    // Positioning changes the current record, so cached column values are discarded first, as in
    // the goto and delete calls below.
    rcColCacheInvalidate(session, handle);
    return DrmSeek(session->drmSession, handle->cursor, flags);
}

int32_t TamGotoBookmark(TamSession *session, TamTableHandle *handle, const void *bookmark,
                        uint32_t length)
{
    rcColCacheInvalidate(session, handle);
    return DrmGotoBookmark(session->drmSession, handle->cursor, bookmark, length);
}

int32_t TamMakeKey(TamSession *session, TamTableHandle *handle, const void *data, uint32_t length,
                   uint32_t flags)
{
    return DrmMakeKey(session->drmSession, handle->cursor, data, length, flags);
}

int32_t TamSetTableIndex(TamSession *session, TamTableHandle *handle, const char *index)
{
    char buf[65];
    const char *name = nullptr;
    if (int32_t t = TamSourceName(session, index, buf, sizeof buf, &name))
        return t;
    return DrmSetTableIndex(session->drmSession, handle->cursor, name);
}

int32_t TamSetSortOrder(TamSession *session, TamTableHandle *handle, const DrmSortKey *keys,
                        uint32_t count)
{
    int32_t rc = DrmSetSortOrder(session->drmSession, handle->cursor, keys, count);
    // Recorded only on success; an empty key list marks the handle unsorted.
    if (rc == 0)
        handle->sortOrdered = count > 0;
    return rc;
}

int32_t TamGetBookmark(TamSession *session, TamTableHandle *handle, void *buffer, uint32_t length,
                       uint32_t *outLength)
{
    return DrmGetBookmark(session->drmSession, handle->cursor, buffer, length, outLength);
}

int32_t TamSetFilter(TamSession *session, TamTableHandle *handle, const uint32_t *filter,
                     const uint32_t *data)
{
    return DrmSetFilter(session->drmSession, handle->cursor, filter, data);
}

int32_t TamInitUpdate(TamSession *session, TamTableHandle *handle, uint32_t mode)
{
    int32_t rc = DrmInitUpdate(session->drmSession, handle->cursor, mode);
    // A change of the current record reads it again under its lock: the
    // values read before are stale.
    if (mode == 2 && rc == 0)
        rcColCacheInvalidate(session, handle);
    return rc;
}

int32_t TamSetColumn(TamSession *session, TamTableHandle *handle, uint32_t column, void *data,
                     uint32_t length, uint32_t append, int16_t sqlType, uint32_t isNull)
{
    // Only non-null, non-empty character data of SQL types 1, 12 and -1 is translated, and only
    // when a translator is loaded. It is translated in place with room for length + 1 bytes, so
    // the caller's buffer must have that much. DrmSetColumn still receives the original length.
    if (!isNull && data && length > 0 && TamTranslatorLoaded(session->link.translator) &&
        (sqlType == 1 || sqlType == 12 || sqlType == -1)) {
        int64_t got = 0;
        if (!TamTranslateToSource(session->link.translator, session->link.errors, sqlType, data,
                                  length, data, static_cast<int64_t>(length) + 1, &got))
            return -5019;
    }
    return DrmSetColumn(session->drmSession, handle->cursor, column, data, length, append, isNull);
}

int32_t TamUpdateRecord(TamSession *session, TamTableHandle *handle)
{
    return DrmUpdateRecord(session->drmSession, handle->cursor);
}

int32_t TamDeleteRecord(TamSession *session, TamTableHandle *handle)
{
    return DrmDeleteRecord(session->drmSession, handle->cursor);
}

int32_t TamDeleteSelection(TamSession *session, TamTableHandle *handle, uint32_t *count)
{
    // The selection's rows disappear, so cached values of the current record are discarded.
    rcColCacheInvalidate(session, handle);
    return DrmDeleteSelection(session->drmSession, handle->cursor, count);
}

int32_t TamDeleteBookmarks(TamSession *session, TamTableHandle *handle, const uint8_t *bookmarks,
                           uint32_t stride, const uint32_t *lengths, uint32_t count,
                           uint32_t *deleted)
{
    rcColCacheInvalidate(session, handle);
    return DrmDeleteBookmarks(session->drmSession, handle->cursor, bookmarks, stride, lengths,
                              count, deleted);
}

int32_t TamChangeLog(TamSession *session, TamTableHandle *handle, uint32_t operation)
{
    return DrmChangeLog(session->drmSession, handle->cursor, operation);
}

int32_t TamSendInserts(TamSession *session, TamTableHandle *handle, uint32_t *created)
{
    return DrmSendInserts(session->drmSession, handle->cursor, created);
}
