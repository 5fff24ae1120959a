/*
 * Keeps one session's open databases, its cursors and its bound parameters, and answers the
 * session's capability, option and transaction calls. Cursors take their ids from nextCursorId and
 * are found by id through a one-entry cache (lastCursor and lastCursorId), which each path that
 * deletes cursors clears first. Parameters stay sorted by id, and any change bumps paramGeneration
 * so readers can tell their copy is stale. Transactions and link checks go to each open database's
 * connection in turn.
 */
#include "driver/Sources/drm_session.h"

#include "platform/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "driver/Sources/drm_cursor.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/drm_trace.h"

namespace {

// The key the cursor list files and finds cursors by, so oFindObject and oFind take a cursor id.
uint32_t CursorKey(const VDRMCursor &c) { return c.cursorId; }

// Num4 and Num2 answer a number 4 or 2 bytes wide; Text answers a string oGetInfo picks at call
// time.
enum class Answer { Num4, Num2, Text };

// One capability row: its item code, the answer's kind, the number answered (unused for Text) and
// the trace line written after answering, a format with one %s for Text rows.
struct InfoItem {
    uint32_t item;
    Answer kind;
    uint32_t value;
    const char *trace;
};

// Capability answers of a session; texts (112-114) are filled in by oGetInfo.
constexpr InfoItem kInfoItems[] = {
    {0, Answer::Num4, 0, "0 -> 0 (Temporary)\n"},
    {100, Answer::Num4, 0xffff, "DRM_infoCollate -> DRM_sortUnknown\n"},
    {101, Answer::Num4, 0x1c,
     "DRM_infoAccess -> DRM_bitInfoInsert | DRM_bitInfoUpdate | DRM_bitInfoDelete\n"},
    {102, Answer::Num4, 1, "DRM_infoIndexSupport -> TRUE\n"},
    {103, Answer::Num4, 1, "DRM_infoColNullableSupport -> TRUE\n"},
    {104, Answer::Num4, 0, "DRM_infoTabPasswordSupport -> FALSE\n"},
    {105, Answer::Num4, 0, "DRM_infoTableNameCaseSens -> FALSE\n"},
    {106, Answer::Num4, 0, "DRM_infoColumnNameCaseSens -> FALSE\n"},
    {107, Answer::Num4, 0, "DRM_infoQualNameCaseSens -> FALSE\n"},
    {108, Answer::Num2, 31, "DRM_infoQualMaxLen -> 31\n"},
    {109, Answer::Num2, 31, "DRM_infoTabNameMaxLen -> 31\n"},
    {110, Answer::Num2, 31, "DRM_infoColNameMaxLen -> 31\n"},
    {111, Answer::Num4, 0, "DRM_infoTabNameExtSupport -> FALSE\n"},
    {112, Answer::Text, 0, "DRM_infoDBMSName -> %s"},
    {113, Answer::Text, 0, "DRM_infoIsamVersion -> %s"},
    {114, Answer::Text, 0, "DRM_infoQualTerm -> %s"},
    {115, Answer::Num4, 4, "DRM_infoTransactSupport DRM_txnDDL_IGNORE\n"},
    {116, Answer::Num4, 0, "DRM_infoIsolationSupport -> 0\n"},
    {117, Answer::Num4, 0, "DRM_infoDefaultIsolation -> 0\n"},
    // LIKE (0x20000) is taken as the search of a prefix range, a part only.
    {118, Answer::Num4, 0x1201ff,
     "DRM_infoPDFilterSupport -> DRM_bitInfoAnd\t| DRM_bitInfoOr | DRM_bitInfoNot...\n"},
    {119, Answer::Num4, 0, "DRM_bitInfoNoPDJoin -> DRM_bitInfoNoPDJoin\n"},
    {120, Answer::Num4, 1, "DRM_infoFoldNametoUpper -> TRUE\n"},
    {121, Answer::Num4, 1, "DRM_infoSeekFirstLastSupport -> TRUE\n"},
    {122, Answer::Num4, 1, "DRM_infoPrimaryKeySupport -> TRUE\n"},
    {123, Answer::Num4, 0, "DRM_infoForeignKeySupport -> FALSE\n"},
    {124, Answer::Num4, 0, "DRM_infoTablePrivilegeSupport -> FALSE\n"},
    {125, Answer::Num4, 0, "DRM_infoColumnPrivilegeSupport -> FALSE\n"},
    {126, Answer::Num4, 0, "DRM_infoStoredProcedureSupport -> FALSE(Temporary)\n"},
    {127, Answer::Num4, 0, "DRM_infoStoredViewSupport -> FALSE\n"},
    {128, Answer::Num4, 0, "DRM_infoColumnsOrdByColNameSupport -> FALSE\n"},
    {129, Answer::Num4, 1, "DRM_infoPDFiltIndexSupport -> TRUE\n"},
    {130, Answer::Num4, 0, "DRM_infoDrmCntStrings -> FALSE\n"},
    {kDrmInfoOwnTextOrder, Answer::Num4, 0, "DRM_infoOwnTextOrder -> FALSE\n"},
};

// A linear scan that returns the first row with the item; nullptr makes oGetInfo answer
// kDrmErrInfoNotAnswered.
const InfoItem *FindItem(uint32_t item)
{
    for (const InfoItem &i : kInfoItems)
        if (i.item == item)
            return &i;
    return nullptr;
}

// Makes a cursor with make(id, &cursor) under the session's next cursor id and
// registers it.
template <typename Make>
int32_t RegisterNew(VDRMSession *session, Make make)
{
    // The id is taken before make runs, so a failing make still uses it up.
    uint32_t id = session->nextCursorId++;
    std::unique_ptr<VDRMCursor> cursor;
    int32_t result = make(id, &cursor);
    // On failure the cursor, if make built one, is destroyed with the unique_ptr; oRegisterCursor
    // resets it itself when the list refuses it.
    return result != 0 ? result : session->oRegisterCursor(cursor);
}

} // namespace

VDRMSession::VDRMSession(VDRMDriver *driver, uint32_t id)
    : driver(driver), sessionId(id), databases(1), cursors(4, &CursorKey, false)
{}

VDRMSession::~VDRMSession()
{
    databases.oClear(); // last opened first; each takes its cursors along
    cursors.oClear();
    params.clear();
    // The stored password is wiped before the session's memory goes.
    PlatWipe(password, sizeof password);
}

int32_t VDRMSession::oGetInfo(uint32_t item, void *buffer, uint32_t length, uint32_t *outLength)
{
    if (item == kDrmInfoLinkLost) {
        uint32_t lost = 0;
        // Stops at the first database whose connection is set and fails its check; a database with
        // connection 0 never counts as lost.
        for (int32_t i = 0; i < databases.oCount() && !lost; ++i)
            lost = databases.oGet(i)->connection != 0 &&
                   DrmQxCheckConnection(databases.oGet(i)->connection) != 0;
        int32_t result = DrmAnswerNumber(lost, 4, buffer, length, outLength);
        DrmTraceParamf("DRM_infoLinkLost -> %s\n", lost ? "TRUE" : "FALSE");
        return result;
    }
    const InfoItem *info = FindItem(item);
    if (!info) {
        DrmTraceParamf("VDRMSession::oGetInfo: \t\t\t%u, flag not implemented\n", item);
        return kDrmErrInfoNotAnswered;
    }
    if (info->kind != Answer::Text) {
        // Num2 rows answer 2 bytes, the rest 4; the trace is written whatever DrmAnswerNumber
        // returns.
        int32_t result = DrmAnswerNumber(info->value, info->kind == Answer::Num2 ? 2 : 4, buffer,
                                         length, outLength);
        DrmTraceParam(info->trace);
        return result;
    }
    char version[32];
    const char *text = driver->dbmsName;
    // Item 113 answers the driver's version text until a database is open, then the first open
    // database's server version.
    if (item == 113) {
        text = driver->versionText;
        if (databases.oCount() > 0) {
            // The server's own version: major.minor.build from its version word.
            uint32_t v = static_cast<uint32_t>(databases.oGet(0)->serverInfo.version);
            // For example a version word 0x05021A37 gives "5.02.0055"; bits 8 to 15 are not shown.
            std::snprintf(version, sizeof version, "%u.%02u.%04u", (v >> 24) & 0xFF,
                          (v >> 16) & 0xFF, v & 0xFF);
            text = version;
        }
    } else if (item == 114) {
        text = driver->qualifierTerm;
    }
    int32_t result = DrmAnswerText(text, buffer, length, outLength);
    // The text rows' formats end without a newline, so one is written after the text.
    DrmTraceParamf(info->trace, text);
    DrmTraceWrite("\n");
    return result;
}

int32_t VDRMSession::oSetOption(uint32_t option, uint32_t value)
{
    if (option == kDrmSessionOptionLoginTimeout) {
        loginTimeout = value;
        return 0;
    }
    if (option != kDrmSessionOptionCodePage)
        return kDrmErrNotSupported;
    codePage = value;
    return 0;
}

int32_t VDRMSession::oSetText(uint32_t option, const char *text)
{
    // The text is "name,seconds"; without a comma, or with an unknown name, it is not supported.
    if (option != kDrmSessionOptionKeyword || !text)
        return kDrmErrNotSupported;
    const char *comma = std::strchr(text, ',');
    if (!comma)
        return kDrmErrNotSupported;
    std::string_view name(text, static_cast<size_t>(comma - text));
    const DrmSettingDef *setting = nullptr;
    // The loop does not stop at a match, so the last row with that name wins; the name must match
    // whole, not as a prefix.
    for (const DrmSettingDef &row : kDrmSettings)
        if (name == row.name)
            setting = &row;
    if (!setting)
        return kDrmErrNotSupported;
    // A whole number of seconds, blanks around it allowed; anything else is
    // refused, never read as the default.
    const char *p = comma + 1;
    while (*p == ' ' || *p == '\t')
        ++p;
    uint64_t seconds = 0;
    const char *digits = p;
    // Reading stops as soon as the value passes maxSeconds, so a long digit string cannot
    // overflow: with maxSeconds 3600, "36000" reads 36000, stops at the end and is refused as too
    // large.
    while (*p >= '0' && *p <= '9' && seconds <= setting->maxSeconds)
        seconds = seconds * 10 + static_cast<uint64_t>(*p++ - '0');
    while (*p == ' ' || *p == '\t')
        ++p;
    // Refused when there are no digits, anything but blanks follows them, or the value is too
    // large; this status differs from the kDrmErrNotSupported of an unknown name.
    if (p == digits || *p || seconds > setting->maxSeconds) {
        DrmTraceParamf("%s -> refused\n", text);
        return kDrmErrInfoNotAnswered;
    }
    // Writes through the row's pointer to member, into the session field that setting names.
    this->*setting->field = static_cast<int64_t>(seconds);
    DrmTraceParamf("%.*s -> %u\n", static_cast<int>(name.size()), name.data(),
                   static_cast<unsigned>(seconds));
    return 0;
}

int32_t VDRMSession::oSetParam(uint32_t id, uint32_t type, const void *data, uint32_t length)
{
    // Binary search for the id's slot; inserting at that slot keeps the vector sorted for the next
    // search.
    auto at = std::lower_bound(params.begin(), params.end(), id,
                               [](const DrmParam &p, uint32_t key) { return p.id < key; });
    bool found = at != params.end() && at->id == id;
    try {
        // A parameter set again (a statement executed anew) takes its value
        // into the room of the last.
        if (!found)
            at = params.insert(at, DrmParam{});
        found = true;
        DrmParam &record = *at;
        record.id = id;
        record.type = type;
        // No data marks the parameter NULL with length 0; data with length 0 gives an empty value
        // that is not NULL.
        record.isNull = data == nullptr;
        record.length = data ? length : 0;
        if (data && length > 0)
            record.value.assign(static_cast<const uint8_t *>(data),
                                static_cast<const uint8_t *>(data) + length);
        else
            record.value.clear();
    } catch (const std::bad_alloc &) {
        // found is true once the entry exists, so a failed copy erases it, even a parameter set
        // before, which then reads as unset rather than old; a failed insert erases nothing.
        if (found)
            params.erase(at);
        return kDrmErrNoMemory;
    }
    // Bumped only when the value is in place.
    ++paramGeneration;
    return 0;
}

int32_t VDRMSession::oFreeParams(uint32_t first, uint32_t last)
{
    auto below = [](const DrmParam &p, uint32_t key) { return p.id < key; };
    auto from = std::lower_bound(params.begin(), params.end(), first, below);
    // Frees the ids from first to last, both included; last below first frees nothing.
    auto to = last < first
                  ? from
                  : std::upper_bound(from, params.end(), last,
                                     [](uint32_t key, const DrmParam &p) { return key < p.id; });
    if (from != to) {
        params.erase(from, to);
        ++paramGeneration; // a filter that reads one of them finds it gone
    }
    return 0;
}

int32_t VDRMSession::oSetTransact(uint32_t code)
{
    // Start, commit and rollback go to every database's connection; the two "none" codes only
    // reset the local state.
    int32_t (*call)(DrmQxConnection) = nullptr;
    switch (code) {
    case kDrmTransactNone1:
    case kDrmTransactNone2:
        transactState = 1;
        transactionOpen = false;
        return 0;
    case kDrmTransactStart: call = &DrmQxStartQXTransaction; break;
    case kDrmTransactCommit: call = &DrmQxCommit; break;
    case kDrmTransactRollBack: call = &DrmQxRollBack; break;
    default:
        transactState = 1;
        transactionOpen = false;
        return kDrmErrNotSupported;
    }
    // Calls stop at the first database that fails, returning its status with transactionOpen
    // false, though the databases before it have already had the call.
    transactState = code == kDrmTransactStart ? 3 : 1;
    transactionOpen = false;
    for (int32_t i = 0; i < databases.oCount(); ++i) {
        if (code == kDrmTransactRollBack)
            databases.oGet(i)->oForgetRows(); // the changes go back
        int32_t status = call(databases.oGet(i)->connection);
        if (status != 0)
            return status;
    }
    transactionOpen = code == kDrmTransactStart;
    return 0;
}

int32_t VDRMSession::oSetRetrieveColumns(const uint32_t *list)
{
    if (!list)
        return 0;
    // list[0] is a byte count of 8-byte entries whose first word is a cursor id: 24 gives 3
    // entries, and ids 7, 7, 9 send cursor 7 one run of two entries, then cursor 9 one of one.
    uint32_t count = list[0] / 8;
    const uint32_t *entries = list + 1;
    uint32_t i = 0;
    while (i < count) {
        uint32_t id = entries[2 * i];
        VDRMCursor *cursor = oFindCursor(id);
        // An unknown cursor or a failing run stops the walk; runs already sent keep their columns.
        if (!cursor)
            return kDrmErrBadCursor;
        uint32_t run = 1;
        while (i + run < count && entries[2 * (i + run)] == id)
            ++run;
        int32_t result = cursor->oSetRetrieveColumns(entries + 2 * i, run);
        if (result != 0)
            return result;
        i += run;
    }
    return 0;
}

int32_t VDRMSession::oOpenDatabase(const char *path, uint32_t *database)
{
    std::unique_ptr<VDRMDatabase> db(new (std::nothrow) VDRMDatabase(this));
    if (!db)
        return -1;
    int32_t status = db->oOpen(path);
    // The password served this login; a later open is handed it again
    // (DrmSetLoginPassword) by the engine, which keeps the connection's.
    PlatWipe(password, sizeof password);
    if (status != 0)
        return status;
    // The id is read before the list takes the database, after which db may no longer hold it.
    uint32_t id = db->databaseId;
    if (databases.oAdd(db) < 0)
        return -2;
    *database = id;
    return 0;
}

int32_t VDRMSession::oCloseDatabase(uint32_t database)
{
    for (int32_t i = 0; i < databases.oCount(); ++i) {
        if (databases.oGet(i)->databaseId == database) {
            databases.oDelete(i);
            return 0;
        }
    }
    return kDrmErrNoDatabase;
}

VDRMDatabase *VDRMSession::oGetDatabase(uint32_t database)
{
    for (int32_t i = 0; i < databases.oCount(); ++i)
        if (databases.oGet(i)->databaseId == database)
            return databases.oGet(i);
    // A bad id throws rather than returning a status, so the catalog lambdas below pass it on as
    // thrown.
    throw VError(kDrmErrNoDatabase, kDrmSrcDb, 35, "bad database ID");
}

VDRMCursor *VDRMSession::oGetCursor(uint32_t cursor)
{
    // The one-entry cache; oCloseTable and oDropCursorsOf clear it, so a deleted cursor is not
    // handed back.
    if (lastCursor && cursor == lastCursorId)
        return lastCursor;
    VDRMCursor *c = oFindCursor(cursor);
    if (!c)
        throw VError(kDrmErrBadCursor, kDrmSrcTabl, 59, "bad table ID");
    lastCursorId = cursor;
    lastCursor = c;
    return c;
}

VDRMCursor *VDRMSession::oFindCursor(uint32_t cursor) const { return cursors.oFindObject(cursor); }

int32_t VDRMSession::oRegisterCursor(std::unique_ptr<VDRMCursor> &cursor)
{
    if (cursors.oAdd(cursor) < 0) {
        cursor.reset();
        return kDrmErrNoMemory;
    }
    return 0;
}

void VDRMSession::oDropCursorsOf(const VDRMDatabase *database)
{
    // Cleared first, as any cursor may be about to go.
    lastCursor = nullptr;
    for (int32_t i = cursors.oCount() - 1; i >= 0; --i) {
        // Walks down from the end so deleting does not skip a cursor; the count is checked again
        // in case one deletion shrinks the list by more.
        if (i < cursors.oCount() && cursors.oGet(i)->database == database)
            cursors.oDelete(i);
    }
}

int32_t VDRMSession::oGetTypeCatalogInfo(uint32_t database, uint32_t *info, uint32_t length)
{
    // Each catalog request becomes a cursor under the next id; a bad database id throws from
    // inside make, after the id is used up.
    return RegisterNew(this, [&](uint32_t id, std::unique_ptr<VDRMCursor> *cursor) {
        return DrmMakeTypeTable(oGetDatabase(database), id, info, length, cursor);
    });
}

int32_t VDRMSession::oGetDatabaseTableInfo(uint32_t database, uint32_t *info, uint32_t length)
{
    return RegisterNew(this, [&](uint32_t id, std::unique_ptr<VDRMCursor> *cursor) {
        return DrmMakeTableList(oGetDatabase(database), id, info, length, cursor);
    });
}

int32_t VDRMSession::oGetTableColumnInfo(uint32_t cursorId, uint32_t *info, uint32_t length)
{
    return RegisterNew(this, [&](uint32_t id, std::unique_ptr<VDRMCursor> *cursor) {
        return DrmMakeColumnList(oGetCursor(cursorId), id, info, length, cursor);
    });
}

int32_t VDRMSession::oGetTableIndexInfo(uint32_t cursorId, const char *, uint32_t *info,
                                        uint32_t length)
{
    return RegisterNew(this, [&](uint32_t id, std::unique_ptr<VDRMCursor> *cursor) {
        return DrmMakeIndexList(oGetCursor(cursorId), id, info, length, cursor);
    });
}

int32_t VDRMSession::oOpenTable(uint32_t database, const char *table, const char *secondName,
                                uint32_t flags, uint32_t *cursorOut)
{
    // The id is used up even when the database id or the open fails; *cursorOut gets it only once
    // the cursor is registered.
    uint32_t id = nextCursorId++;
    VDRMDatabase *db = oGetDatabase(database);
    std::unique_ptr<VDRMCursor> cursor;
    int32_t result = DrmOpenTableCursor(db, id, table, secondName, flags, &cursor);
    if (result != 0)
        return result;
    result = oRegisterCursor(cursor);
    if (result == 0 && cursorOut)
        *cursorOut = id;
    return result;
}

int32_t VDRMSession::oCloseTable(uint32_t cursor)
{
    bool found = false;
    int32_t at = cursors.oFind(cursor, &found);
    if (!found)
        return kDrmErrBadCursor;
    // The cache is cleared before the delete so it cannot point at the freed cursor.
    lastCursor = nullptr;
    cursors.oDelete(at);
    return 0;
}
