// The table-access layer: the engine's only road to the data module.
//
// One TamSession per connection keeps the data-module session id, the open
// databases with reference counts, the cursor handles of catalog readers and
// the string pool of type-catalog rows. Engine table handles (TamTableHandle)
// turn into data-module cursor ids; names and character values crossing to the
// data source go through the connection's translation library.
//
// The session knows nothing of the connection that owns it: it gets the
// connection's translator and error queue as a TamSessionLink at
// TamBeginSession, and leaves flags the connection reads (infoDue,
// exactQualifiers) instead of calling back. Every operation
// answers the data module's code unchanged (0, negative error, positive
// warning) unless said otherwise; callers map codes with rcErrMapDrm. The
// exceptions, each said at its declaration, answer 0 or -1: TamSetParam, and
// TamConvertParam, which posts its message itself.
//
// Legal order:
//   TamBeginSession -> TamSetSessionOption(5, code page) -> TamUseDatabase(DBQ)
//   -> TamOpenTable / TamMove / TamGetColumn ... TamCloseTable
//   -> TamAllocCursor / TamFetchCursor ... TamCloseCursor (type catalog)
//   -> TamEndSession (closes the databases, always ends the data-module session)
#pragma once

#include "driver/Sources/drm.h"
#include "driver/core/rclist.h"
#include "driver/engine/tam/tam_translate.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct rcErrorQueue;

inline constexpr uint32_t kTamNoDatabase = 0xFFFFFFFFu;
inline constexpr uint32_t kTamSessionOptionMaxRows = 4; // SQL_MAX_ROWS of a statement
inline constexpr size_t kTamNameMax = 255;
inline constexpr int32_t kTamErrInvalidName = -1002; // a name longer than its buffer
inline constexpr int32_t kTamErrTranslation = -5019; // the translation library refused a value
inline constexpr int32_t kTamTooManyColumns =
    5040; // a table has more columns than the driver takes

// Database names: a qualifier of the connection (260 characters at most)
// reaches the data module whole.
inline constexpr size_t kTamDatabaseNameMax = 260;

struct TamDatabase {
    uint16_t refCount;
    char name[kTamDatabaseNameMax + 1];
    uint32_t id;
    uint32_t pendingInfo;
};

// A type-catalog row; texts live in the session's string pool.
struct TamTypeRow {
    uint16_t typeId;
    const char *typeName;
    const char *literalPrefix;
    const char *literalSuffix;
    const char *createParams;
    uint32_t flags;
    uint32_t length;
    int16_t scale;
    uint32_t precision;
    const char *localTypeName;
};

// A cursor handle of the session (kind 1: type catalog).
struct TamCursor {
    uint16_t kind;
    uint32_t info
        [11]; // the data module's information record: size 44, cursor id, rows, 8 column numbers
    uint32_t open; // the data-module cursor exists
};

// What the session needs of its connection; both outlive the session.
struct TamSessionLink {
    const TamTranslator *translator = nullptr; // names, user, password and values; null: none
    rcErrorQueue *errors = nullptr;            // the connection's queue for translation failures
};

struct TamTableFactsCache;

struct TamSession {
    uint32_t context;
    TamSessionLink link;
    uint32_t exactQualifiers; // database names compare with case; set by the connection
    uint32_t infoDue;         // a database opened with its information pending came into use:
                              // the connection rereads the data module's information
    rcList *databases;        // of TamDatabase
    uint32_t drmSession;
    uint32_t openOption;
    uint32_t currentDb;
    char dataSource[256];
    rcList *cursors;                // of TamCursor
    rcList *strings;                // of char *: the string pool of type-catalog rows
    rcList *extPredicates;          // vendor predicates (tam_drminfo.h); null when none
    uint32_t paramIds;              // the last parameter id handed to the data module
    TamTableFactsCache *tableFacts; // catalog facts of the tables named (tam_tablefacts.h)
    // The data module orders text by a collation of its own (its string
    // comparison is not the server module's, whose order is the driver's):
    // the engine then compares text through TamStringCompare. Decided when
    // the session begins.
    bool foreignTextOrder;
};

// One cached column of a table handle's current row (tam_column.cpp).
struct TamColumnCacheEntry {
    uint32_t notCached;
    uint32_t stale;
    uint32_t column;
    uint32_t offset;
    uint16_t capacity;
    uint16_t length;
    unsigned char *data;
    uint32_t isNull;
    int32_t pending;     // the code of the fill, answered by the first read after it
    uint32_t translated; // the character value has been through the translator
};

struct TamTableHandle {
    uint32_t database;
    uint32_t cursor;
    uint16_t cacheCapacity;
    TamColumnCacheEntry *cacheEntries;
    uint16_t cacheCount;
    uint32_t cacheDataSize;
    uint32_t cacheSealed;
    uint32_t cacheAllowed;
    unsigned char *cacheData;
    // Entry of each column number below cacheIndexSize (0xFFFF: none), made
    // at seal when the columns are small numbers; null otherwise.
    uint16_t *cacheIndex = nullptr;
    uint32_t cacheIndexSize = 0;
    // The reads of every cached entry, in entry order, made at seal
    // (cacheReadEntry: each read's entry); a fill while cacheAllStale is
    // set (after seal and rcColCacheInvalidate, until a read) hands them to
    // the data module as they are.
    DrmColumnRead *cacheReads = nullptr;
    uint16_t *cacheReadEntry = nullptr;
    uint16_t cacheReadCount = 0;
    uint32_t cacheAllStale = 0;
    // The data module holds a sort order for the cursor (TamSetSortOrder).
    bool sortOrdered = false;
};

// Login limits: the longest user name and password a session accepts.
inline constexpr size_t kTamUserMax = 128;
inline constexpr size_t kTamPasswordMax = 31; // what the login record's password field holds

// Session and databases.
int32_t TamBeginSession(const TamSessionLink &link, uint32_t context, TamSession **session,
                        const char *uid, const char *pwd, uint32_t openOption,
                        const char *dataSource);
int32_t TamEndSession(TamSession *session);
int32_t TamRefDatabase(TamSession *session, const char *name, uint32_t infoFlag, uint32_t *id);
int32_t TamUnrefDatabase(TamSession *session, uint32_t id);
int32_t TamUseDatabase(TamSession *session, const char *name);
// A name as the data source spells it: passed through the connection's
// translation library into out (size bytes); *result is out, or null for a
// null name. A name that does not fit is refused (-1002), never cut: a cut
// name could name another object. -5019 when the library refuses it.
int32_t TamSourceName(TamSession *session, const char *name, char *out, size_t size,
                      const char **result);
int32_t TamSetSessionOption(TamSession *session, uint32_t option, uint32_t value);
// A text session option (3: a keyword, its name, a comma and the value). The
// data module's option call carries 32-bit numbers only, so texts are refused
// with -1001 (not supported).
int32_t TamSetSessionText(TamSession *session, uint32_t option, const char *text);
int32_t TamSetDriverOption(uint32_t option, uint32_t value);
int32_t TamSetTransact(TamSession *session, uint32_t code);
int32_t TamSetTranslateDll(TamSession *session, uintptr_t a, uintptr_t b);
int32_t TamSetTranslateOption(TamSession *session, uintptr_t value);
int32_t TamGetExtErrStr(TamSession *session, int32_t code, char *buffer, uint32_t size,
                        uint32_t *length);

// Tables.
// The data module's parse-tree hook: offered the SQL text, the parse tree and
// the callback table of rcparsehook.h, it may hand back new text in *newText
// (rcMemAlloc memory the caller frees) or leave it null. The data module's
// code.
int32_t TamParseHook(TamSession *session, const char *text, const void *root,
                     const void *const *callbacks, char **newText, void *record);
int32_t TamOpenTable(TamSession *session, const char *password, const char *database,
                     const char *table, uint32_t flags, TamTableHandle **handle);
int32_t TamCloseTable(TamSession *session, TamTableHandle *handle);
int32_t TamMove(TamSession *session, TamTableHandle *handle, int32_t direction);
int32_t TamSeek(TamSession *session, TamTableHandle *handle, uint32_t flags);
int32_t TamMakeKey(TamSession *session, TamTableHandle *handle, const void *data, uint32_t length,
                   uint32_t flags);
int32_t TamSetTableIndex(TamSession *session, TamTableHandle *handle, const char *index);
// The order the data module sorts the table's next selections in
// (DrmSetSortOrder); count 0 takes an order away. The handle keeps whether
// one is held (sortOrdered), so that a statement can take away an order
// that another left on a cursor they share.
int32_t TamSetSortOrder(TamSession *session, TamTableHandle *handle, const DrmSortKey *keys,
                        uint32_t count);
int32_t TamGetBookmark(TamSession *session, TamTableHandle *handle, void *buffer, uint32_t length,
                       uint32_t *outLength);
int32_t TamGotoBookmark(TamSession *session, TamTableHandle *handle, const void *bookmark,
                        uint32_t length);
int32_t TamSetFilter(TamSession *session, TamTableHandle *handle, const uint32_t *filter,
                     const uint32_t *data);
// The server's set functions and distinct values (tam_aggregate.cpp; see
// DrmAggregate and DrmSetDistinct): the data module's code.
int32_t TamAggregate(TamSession *session, TamTableHandle *handle, DrmAggregateAsk *asks,
                     uint32_t count, int32_t *rows);
int32_t TamSetDistinct(TamSession *session, TamTableHandle *handle, uint32_t column);
// Rows read a block at a time (DrmMoveBlock): the handle's column cache
// made stale when the cursor moved.
int32_t TamMoveBlock(TamSession *session, TamTableHandle *handle, const DrmBlockColumn *columns,
                     uint32_t count, int32_t most, int32_t *rows);
// The request of the handle's first move sent before the move (DrmReadAhead):
// a hint, the move is the same without it.
void TamReadAhead(TamSession *session, TamTableHandle *handle);
// TamMoveBlock for a reader that stops asking once the cursor gives no rows
// twice with a row read between (only the last row of a window is followed
// by none): the rows given, else 0, with *done set when the cursor gives
// none (or failed) and the reader should read row by row from then on.
// *misses counts the empty blocks one after the other (0 to start).
int32_t TamMoveBlockOrStop(TamSession *session, TamTableHandle *handle,
                           const DrmBlockColumn *columns, uint32_t count, int32_t most, int *misses,
                           bool *done);
// The bytes of a column's value in a block: 8 for a double or float, 4 for
// an integer, 2 for a small integer, 0 for a type blocks do not carry.
uint32_t TamBlockWidth(int16_t sqlType);
int32_t TamInitUpdate(TamSession *session, TamTableHandle *handle, uint32_t mode);
int32_t TamSetColumn(TamSession *session, TamTableHandle *handle, uint32_t column, void *data,
                     uint32_t length, uint32_t append, int16_t sqlType, uint32_t isNull);
int32_t TamUpdateRecord(TamSession *session, TamTableHandle *handle);
int32_t TamDeleteRecord(TamSession *session, TamTableHandle *handle);
// Deletes every record the handle's filter finds (DrmDeleteSelection): for a
// filter the data module took whole; *count the records deleted.
int32_t TamDeleteSelection(TamSession *session, TamTableHandle *handle, uint32_t *count);
// Deletes the records of bookmarks taken on the handle, each locked by this
// transaction, many to a request (DrmDeleteBookmarks): -2003 with nothing
// done when they cannot go so; *deleted the records deleted before a failure.
int32_t TamDeleteBookmarks(TamSession *session, TamTableHandle *handle, const uint8_t *bookmarks,
                           uint32_t stride, const uint32_t *lengths, uint32_t count,
                           uint32_t *deleted);
// The handle's log of record changes (DrmChangeLog: kDrmLogStart,
// kDrmLogUndo, kDrmLogStop), and the span in which every row its moves
// give is changed in their order (kDrmLogInOrder, kDrmLogInOrderEnd).
int32_t TamChangeLog(TamSession *session, TamTableHandle *handle, uint32_t operation);
// Sends the new records the handle holds (TamChangeLog kDrmLogHoldInserts;
// DrmSendInserts): 0, or the first refused record's code; *created records
// from the first are in the table.
int32_t TamSendInserts(TamSession *session, TamTableHandle *handle, uint32_t *created);

// Catalog information (tam_catalog.cpp). The engine's record: word k as the
// engine reads it (word 0 its size in bytes, word 1 the data-module cursor
// id) and the new handle on the catalog cursor, owned by the caller
// (TamCloseTable).
inline constexpr uint32_t kTamInfoWords = 20;
struct TamInfoRecord {
    TamTableHandle *handle;
    uint32_t word[kTamInfoWords];
};
int32_t TamGetTableColumnInfo(TamSession *session, TamTableHandle *handle, const char *column,
                              TamInfoRecord *rec);
int32_t TamGetProcedureColumnInfo(TamSession *session, TamTableHandle *procedure,
                                  TamInfoRecord *rec);
int32_t TamGetTableIndexInfo(TamSession *session, TamTableHandle *handle, const char *index,
                             TamInfoRecord *rec);
int32_t TamGetDatabaseTableInfo(TamSession *session, const char *database, TamInfoRecord *rec);
// No handle is made: words 8 and 9 only.
int32_t TamGetTableInfo(TamSession *session, TamTableHandle *handle, TamInfoRecord *rec);
// A new handle on the catalog cursor of rec's word 1, put in rec->handle; with
// takeRef it takes one reference of database db (none for kTamNoDatabase).
int32_t TamNewCatalogHandle(TamSession *session, TamInfoRecord *rec, uint32_t db, bool takeRef);
// The catalogs a data source may offer beside these (tam_catalog_keys.cpp):
// foreign keys between two tables (either may be null, the data module then
// gets kTamNoCursor for it; the record's words 1..11 as the data module
// fills them), the privileges of a table or of its columns (column name or
// null for all; words 1..8) and the procedures of a database (words as the
// table catalog's).
inline constexpr uint32_t kTamNoCursor = 0xFFFFFFFFu;
int32_t TamGetTableForeignKeyInfo(TamSession *session, TamTableHandle *primary,
                                  TamTableHandle *foreign, TamInfoRecord *rec);
int32_t TamGetTablePrivilegeInfo(TamSession *session, TamTableHandle *table, TamInfoRecord *rec);
int32_t TamGetTableColumnPrivilegeInfo(TamSession *session, TamTableHandle *table,
                                       const char *column, TamInfoRecord *rec);
int32_t TamGetDatabaseProcedureInfo(TamSession *session, const char *database, TamInfoRecord *rec);

// Definitions.
int32_t TamCreateTable(TamSession *session, const char *database, const char *table,
                       TamTableHandle **handle);
int32_t TamDeleteTable(TamSession *session, const char *database, const char *table);
// A column of a new table (tam_define.cpp): its data-module type, length,
// precision and scale, and attributes (4 when the column allows NULL).
struct TamColumnDef {
    uint32_t drmType = 0;
    uint32_t length = 0;
    uint16_t precision = 0;
    int16_t scale = 0;
    uint32_t attributes = 0;
};
int32_t TamCreateColumn(TamSession *session, TamTableHandle *handle, const char *column,
                        const TamColumnDef &def, uint32_t flags);
// An index of the table: its kind code (0 primary key, 2 unique, else the
// number of key columns) and key text: per column "+" (ascending) or "-" (descending), the column's
// name and a NUL; keysLength counts the final NUL.
int32_t TamCreateIndex(TamSession *session, TamTableHandle *handle, const char *index,
                       uint32_t kind, const char *keys, uint32_t keysLength);
int32_t TamDeleteIndex(TamSession *session, TamTableHandle *handle, const char *index);

// Procedures, views, joins, parameters.
int32_t TamOpenProcedure(TamSession *session, const char *database, const char *procedure,
                         TamTableHandle **handle);
int32_t TamExecProcedure(TamSession *session, TamTableHandle *handle, uintptr_t a, uintptr_t b);
// Views kept by the data module (tam_view.cpp), named by database and view
// name: a new view's column records (80 bytes each, as the view files hold
// them) and its definition text; the definition of a view into a text
// buffer and a buffer of column records (*columnsLength: the bytes of
// records filled). The data module's code.
int32_t TamCreateView(TamSession *session, const char *database, const char *view,
                      const void *columns, uint32_t columnsLength, const char *text);
int32_t TamDeleteView(TamSession *session, const char *database, const char *view);
int32_t TamOpenView(TamSession *session, const char *database, const char *view, char *text,
                    uint32_t textSize, void *columns, uint32_t columnsSize,
                    uint32_t *columnsLength);
int32_t rcDrmSetJoin(TamSession *session, uintptr_t a, uintptr_t b, uintptr_t c);
inline uint32_t rcStmtFirstField(const TamTableHandle *h) { return h->cursor; }
inline uint32_t rcStmtSecondField(const TamTableHandle *h) { return h->database; }
// A data-module parameter of the session: 0, or -1 when the data module refuses it.
int32_t TamSetParam(TamSession *session, uint32_t id, uint32_t type, const void *data,
                    uint32_t length);
// Forgets the data-module parameters first..last of the session: 0 or -1.
int32_t TamFreeParams(TamSession *session, uint32_t first, uint32_t last);
// Evaluates a vendor predicate of the data module: its identifier and the two
// blocks of its call (argument descriptors, argument data; each opens with its
// length word). The data module's answer (1 true, 2 unknown, other false), or
// its negative code (this data module offers no vendor predicates: -1001).
int32_t TamExecExtPredicate(TamSession *session, uint32_t predicateId,
                            const uint32_t *descriptorBlock, const uint32_t *dataBlock);
// Passes a character parameter value through the translation library, in
// place, under the driver-wide lock; 0, or -1 with the translation error
// (11088, native -5019) posted on stmtErrors (the connection's when null).
int32_t TamConvertParam(TamSession *session, rcErrorQueue *stmtErrors, int16_t sqlType, void *data,
                        int64_t length, int64_t bufferLength);

// The columns the next fetches read: the engine names each by its table
// handle; the data module gets {cursor id, column} pairs.
struct TamRetrieveEntry {
    TamTableHandle *table;
    uint32_t column;
};
int32_t TamSetRetrieveColumns(TamSession *session, const TamRetrieveEntry *entries, uint32_t count);

// Column reads (tam_column.cpp).
int32_t TamRetrieveColumn(TamSession *session, TamTableHandle *handle, uint32_t column,
                          void *buffer, uint32_t length, uint32_t *outLength, DRM_RETINFO *partial,
                          int16_t sqlType);
// Compares two texts (each of its length, trailing blanks counted) by the
// data module's collation (DrmStringCompare): -1, 0 or 1. A text that the
// data module cannot take compares by the driver's collation.
int TamStringCompare(TamSession *session, const char *text1, uint32_t length1, uint32_t extra1,
                     const char *text2, uint32_t length2, uint32_t extra2);
int32_t TamGetColumn(TamSession *session, TamTableHandle *handle, uint32_t column, void *buffer,
                     uint32_t length, uint32_t *outLength, DRM_RETINFO *partial, int16_t sqlType);
// The cache entry of a column (the first, when it is cached twice); null
// when the cache has none.
const TamColumnCacheEntry *rcColCacheFind(const TamTableHandle *handle, uint32_t column);
// The value of the current row that TamGetColumn would copy out, where the
// column cache holds it filled and with nothing to report (no warning, no
// failure pending): its bytes in the cache, valid until the next move or
// read of the cursor; null otherwise, when the caller reads it with
// TamGetColumn. Character values may still want translating: only values of
// other types are taken this way.
// `hint`: the entry the caller found the column at last (any value at
// first); it is kept up to date, so a caller reading one column row after
// row finds its entry at once.
inline const unsigned char *TamPeekColumn(const TamTableHandle *handle, uint32_t column,
                                          uint16_t *hint, uint32_t *length, bool *isNull)
{
    if (!handle->cacheAllowed || !handle->cacheSealed || !handle->cacheEntries)
        return nullptr;
    const TamColumnCacheEntry *e =
        *hint < handle->cacheCount ? handle->cacheEntries + *hint : nullptr;
    if (e == nullptr || e->column != column) {
        e = rcColCacheFind(handle, column);
        if (e == nullptr)
            return nullptr;
        *hint = static_cast<uint16_t>(e - handle->cacheEntries);
    }
    if (e->notCached || e->stale || e->pending != 0)
        return nullptr;
    *isNull = e->isNull != 0;
    *length = e->length;
    return e->data;
}
// The same for a character value, where the cache holds it as TamGetColumn
// would copy it out: translated already, or with no translator to go through.
inline const unsigned char *TamPeekText(const TamSession *session, const TamTableHandle *handle,
                                        uint32_t column, uint16_t *hint, uint32_t *length,
                                        bool *isNull)
{
    const unsigned char *held = TamPeekColumn(handle, column, hint, length, isNull);
    if (held == nullptr || handle->cacheEntries[*hint].translated ||
        !TamTranslatorLoaded(session->link.translator))
        return held;
    return nullptr;
}
int32_t rcColCacheInit(TamSession *session, TamTableHandle *handle, uint32_t columns,
                       uint32_t maxColumns);
int32_t rcColCacheAdd(TamSession *session, TamTableHandle *handle, uint32_t column,
                      uint32_t length);
int32_t rcColCacheSeal(TamSession *session, TamTableHandle *handle);
void rcColCacheInvalidate(TamSession *session, TamTableHandle *handle);
// Moves the cursor as DrmMove does, the cache then stale; a sealed cache
// whose entries all have their reads made at seal is filled with the row the
// move found in the same data-module call (a scan reads what it cached).
int32_t rcColCacheMove(TamSession *session, TamTableHandle *handle, int32_t direction);
// True when the sealed cache has `columns` entries and one for `column` that
// rcColCacheAdd(column, length) would have made (cached with that capacity,
// or left uncached): a cache that holds every column of a list so can be kept
// (rcColCacheInvalidate) instead of being built again.
bool rcColCacheHolds(const TamTableHandle *handle, uint32_t columns, uint32_t column,
                     uint32_t length);
void rcColCacheFree(TamSession *session, TamTableHandle *handle);

// Cursor handles of the session (type catalog).
int32_t TamAllocCursor(TamSession *session, TamCursor **cursor, uint16_t kind);
int32_t TamCloseCursor(TamSession *session, TamCursor *cursor);
int32_t TamFetchCursor(TamSession *session, TamCursor *cursor, uint32_t mode, TamTypeRow *row);
uint32_t rcTypAttributeFlags(uint16_t typeId, uint32_t attributes);
// A copy of text in the session's string pool; null when memory ran out.
const char *TamPoolString(TamSession *session, const char *text, size_t length);

// Data-module code -> message id (11002..11095), 5135 for a code with no row.
uint16_t rcErrMapDrm(int32_t code);
