// The data module's entry points, called by the SQL engine.
//
// Objects are named by 32-bit ids: a session (from DrmBeginSession), the
// databases opened in it (DrmOpenDatabase) and its cursors over tables and
// catalogs. Every entry point returns a data-module code: 0 success, a
// negative error, a positive warning (1004 value is NULL, 1006 data cut).
// Server and client-library statuses reach the caller through DrmMapError.
// Inside the module a failure is either returned as a data-module code or
// thrown as a VError holding one; every entry point catches the VError and
// returns its code, so no exception leaves the module. Nothing is posted on
// an ODBC handle here: the engine maps the code (rcErrMapDrm) and posts it.
// Session id 0xFFFFFFFF names the driver itself, in DrmGetInfo only.
//
// Usual order: DrmBeginSession, DrmSetSessionOption(5, code page),
// DrmOpenDatabase, catalog cursors (DrmGet...Info) or DrmOpenTable, then
// DrmMove (first, next... until -1603) and DrmRetrieveColumn per row,
// DrmCloseTable, DrmCloseDatabase, DrmEndSession. Ending a session closes
// whatever it still holds.
//
// All entry points serialise on the module-wide lock.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kDrmDriverSession = 0xFFFFFFFFu;
inline constexpr int32_t kDrmMoveFirst = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kDrmMoveNext = 1;
inline constexpr uint32_t kDrmSessionOptionCodePage = 5;
// A data-source setting of the data module's own, handed to the session as
// a text "name,value" (DrmSetSessionText) before the first database opens:
// the connection string's value, else the data source's. The names are the
// answers of driver item 6 (kDrmSettings, drm_session_base.h).
inline constexpr uint32_t kDrmSessionOptionKeyword = 3;
// Seconds the next database open (the whole connect) may take; 0 gives
// kDrmDefaultLoginTimeout.
inline constexpr uint32_t kDrmSessionOptionLoginTimeout = 6;
inline constexpr uint32_t kDrmDefaultLoginTimeout = 15;
// Seconds a request waits for its reply when the setting "ReplyTimeout" is
// not given (0 for no limit).
inline constexpr uint32_t kDrmDefaultReplyTimeout = 300;
// The most seconds a setting of the data module's own takes (kDrmSettings).
inline constexpr uint32_t kDrmSettingMaxSeconds = 86400;
// Session information item: 1 when a database of the session has lost its
// server (the link broke, a reply timed out, or the server closed it), else
// 0. It looks at each link once, without a request and without waiting.
inline constexpr uint32_t kDrmInfoLinkLost = 131;
// Session information item: 1 when the data module orders text by a
// collation of its own, which the engine then asks for through
// DrmStringCompare; 0 (or no answer) when it orders text as the server does.
inline constexpr uint32_t kDrmInfoOwnTextOrder = 133;
// Characters of the user name and of the password the login record holds.
inline constexpr size_t kDrmLoginFieldMax = 31;

// Result codes used by this module.
enum : int32_t {
    kDrmOk = 0,
    kDrmWarnNull = 1004,
    kDrmWarnTruncated = 1006,
    kDrmErrNotSupported = -1001,
    kDrmErrInfoNotAnswered = -1003,
    kDrmErrBadDbId = -1010,
    kDrmErrNoMemory = -1011,
    kDrmErrNotADatabase = -1028,
    kDrmErrBufferTooSmall = -1038,
    kDrmErrBadSession = -1104,
    kDrmErrNoDatabase = -1203,
    kDrmErrNoTable = -1305,
    kDrmErrBadCursor = -1310,
    kDrmErrBadDirection = -1507,
    kDrmErrKeyNotFound = -1601,
    kDrmErrNoCurrentRecord = -1603,
    kDrmErrFilterPartial = -2004, // DrmSetFilter: a part of the filter was taken
    // Connection failures, told apart.
    kDrmErrNoServerAtAddress = -1950,  // refused: nothing listens there
    kDrmErrServerNotAnswering = -1951, // no connection or no greeting in time
    kDrmErrTimedOut = -1952,           // the connect took longer than its time
    kDrmErrLinkBroken = -1953,         // link error; the connection is marked broken
    kDrmErrLoginTooLong = -1954,       // user name or password beyond 31 characters
};

// State of a partly read long value between column reads.
struct DRM_RETINFO {
    uint32_t size;
    uint32_t delivered;
};

// Transaction codes of DrmSetTransact: 1, 2 nothing; 3 start; 4 commit;
// 5 roll back, on every open database of the session.
enum DrmTransactCode : uint32_t {
    kDrmTransactNone1 = 1,
    kDrmTransactNone2 = 2,
    kDrmTransactStart = 3,
    kDrmTransactCommit = 4,
    kDrmTransactRollBack = 5,
};

// Info records (DrmCursorInfo) are arrays of u32 words: word 0 the caller's
// record size (never written), then what each call fills; infoLength is the
// record's size in bytes. A retrieve list is a u32 byte length followed by
// {cursor id, column} pairs. Filter and data trees are the engine's word
// arrays.
int32_t DrmMapError(int32_t code);

int32_t DrmBeginSession(uint32_t *session, const char *user, const char *password,
                        const char *dataSource);
int32_t DrmEndSession(uint32_t session);
int32_t DrmGetInfo(uint32_t session, uint32_t item, void *buffer, uint32_t bufferLength,
                   uint32_t *outLength);
int32_t DrmSetSessionOption(uint32_t session, uint32_t option, uint32_t value);
// A session option whose value is a text: kDrmSessionOptionKeyword ("name,value"
// of one of kDrmSettings; -1001 for another name or option, -1003 for a value
// the setting does not take, the setting then unchanged).
int32_t DrmSetSessionText(uint32_t session, uint32_t option, const char *text);
int32_t DrmOpenDatabase(uint32_t session, const char *path, uint32_t *database, uint32_t unused);
int32_t DrmCloseDatabase(uint32_t session, uint32_t database);
int32_t DrmGetDatabaseTableInfo(uint32_t session, uint32_t database, uint32_t *info,
                                uint32_t infoLength);
int32_t DrmGetTypeCatalogInfo(uint32_t session, uint32_t database, uint32_t *info,
                              uint32_t infoLength);
int32_t DrmGetTableColumnInfo(uint32_t session, uint32_t cursor, uint32_t *info,
                              uint32_t infoLength);
int32_t DrmGetTableIndexInfo(uint32_t session, uint32_t cursor, const char *indexName,
                             uint32_t *info, uint32_t infoLength);
int32_t DrmOpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                     uint32_t flags, uint32_t *cursor);
int32_t DrmCloseTable(uint32_t session, uint32_t cursor);
int32_t DrmGetTableInfo(uint32_t session, uint32_t cursor, uint32_t *info, uint32_t infoLength);
int32_t DrmSetFilter(uint32_t session, uint32_t cursor, const uint32_t *filter,
                     const uint32_t *data);
int32_t DrmMove(uint32_t session, uint32_t cursor, int32_t direction);
int32_t DrmSetRetrieveColumns(uint32_t session, const uint32_t *list);
int32_t DrmRetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                          uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state);
// One column of a row read with DrmRetrieveColumns: what to read and into
// where, and what DrmRetrieveColumn would answer for it.
struct DrmColumnRead {
    uint32_t column;
    void *buffer;
    uint32_t bufferLength;
    uint32_t outLength; // out
    int32_t result;     // out: the read's code, mapped (DrmMapError)
};
// Reads several columns of the cursor's current row in one call, each as
// DrmRetrieveColumn without a DRM_RETINFO would, in the order given. 0 when
// every read has its result; kDrmReadEachColumn, with nothing read, while the
// trace log is open (the log shows every column read as a call of its own,
// so the caller reads them with DrmRetrieveColumn); a session or cursor that
// does not exist answers as DrmRetrieveColumn does.
inline constexpr int32_t kDrmReadEachColumn = 1;
int32_t DrmRetrieveColumns(uint32_t session, uint32_t cursor, DrmColumnRead *reads, uint32_t count);
// DrmMove, then, when the move found a row, DrmRetrieveColumns of the reads
// in the same call (one lock and one look-up for both, a scan's step).
// `read` says whether the reads were made: not when the move failed nor
// while the trace log is open (the caller then reads as after DrmMove).
int32_t DrmMoveRetrieve(uint32_t session, uint32_t cursor, int32_t direction, DrmColumnRead *reads,
                        uint32_t count, bool *read);
// Set functions the server answers over the rows a table cursor's next move
// would read (its pushed filter applied), with no record read by the driver.
// kDrmAggRows counts the rows (column 0), or the rows where the column is not
// NULL; kDrmAggMin, kDrmAggMax and kDrmAggSum give the least or greatest value
// or the sum of a number column, as a double (nothing when there are no rows).
enum : uint32_t { kDrmAggRows = 1, kDrmAggMin = 2, kDrmAggMax = 3, kDrmAggSum = 4 };
struct DrmAggregateAsk {
    uint32_t function;
    uint32_t column;
    double value; // out
};
// 0 with every ask answered and *rows the number of rows; -1001 with none
// answered when the server's answer to one of them would not be exactly the
// engine's over the same rows (columns that may be NULL, numbers the engine
// orders otherwise than the server, a sum the server may round otherwise than
// the engine: a sum of reals, or of more integers than a double holds
// exactly); another code for an error.
int32_t DrmAggregate(uint32_t session, uint32_t cursor, DrmAggregateAsk *asks, uint32_t count,
                     int32_t *rows);
// A number or date column read a block of rows at a time (DrmMoveBlock):
// the column, the size of its values (8 a real, read as its double; 2 an
// integer; 4 a long integer; 6 a date, as year, month and day) and the
// array that gets them, one after the other.
constexpr uint32_t kDrmBlockColumnsMax = 16;
struct DrmBlockColumn {
    uint32_t column;
    uint32_t width;
    void *values;
};
// Moves a table cursor on over the rows after the current one that it holds
// read, up to `most` of them, and puts each row's value of every column into
// the column's array: what DrmMoveRetrieve (next) gives row by row, those
// numbers never being NULL, without a request. The rows stop before an empty
// date (NULL). The last of them becomes the current row. *rows 0 (nothing
// moved) where the next row is not held as it was read, or its date is empty
// (the cursor then moves row by row; DrmMove reads the next window); -1001
// (nothing moved) for a column that is no number or date field of that size,
// more than kDrmBlockColumnsMax columns, another kind of cursor, or while the trace log is open.
int32_t DrmMoveBlock(uint32_t session, uint32_t cursor, const DrmBlockColumn *columns,
                     uint32_t count, int32_t most, int32_t *rows);
// The table cursor's next move will be its first (kDrmMoveFirst): the
// request that move would make to build its selection is sent now, so that
// the server works while the caller goes on, and the move takes the reply.
// A hint only: the move is what it would have been (the request is made
// again when anything came between that could change its answer). 0, or
// the code of a step the move would meet too; nothing is done for another
// kind of cursor, nor while the trace log is open.
int32_t DrmReadAhead(uint32_t session, uint32_t cursor);
// From the next move on, the table cursor's rows are the distinct values of
// one column over the rows it would read otherwise (its pushed filter
// applied), one row each, in the server's order, read with one request; only
// that column has values (the table's other columns read as NULL). The server takes values apart as the engine does
// or more finely (a caller that needs the engine's equality still compares
// the rows). 0, or -1001 (nothing changed) for a column whose distinct values
// the server does not give. Column 0, a filter and a key seek give the
// cursor its records again.
int32_t DrmSetDistinct(uint32_t session, uint32_t cursor, uint32_t column);
int32_t DrmGetBookmark(uint32_t session, uint32_t cursor, void *buffer, uint32_t bufferLength,
                       uint32_t *outLength);
int32_t DrmGotoBookmark(uint32_t session, uint32_t cursor, const void *bookmark, uint32_t length);
int32_t DrmSetTableIndex(uint32_t session, uint32_t cursor, const char *indexName);
// One key of a server sort: a column of the cursor's table (its number, as
// DrmRetrieveColumn takes it) and its direction.
struct DrmSortKey {
    uint32_t column;
    uint32_t descending; // non-zero: descending
};
// Most keys one sort takes (every server version sorts on 30).
inline constexpr uint32_t kDrmMaxSortKeys = 30;
// The order of a server table cursor's selection from its next build on:
// the server sorts the records that the select-all or the search found by
// these keys, stably (records equal on every key keep the server's order),
// in place of the index field's order. No keys (count 0) gives the index
// field's order, or the server's, again. The next move builds the selection
// anew. A seek of one key (flag 0x01), whose records all hold the key, sorts
// them by the order too; other seeks keep to the index field's order. Which
// order the server gives each field type is the caller's to know. -1404 for a column the table does not have;
// -1001 for another kind of cursor or more than kDrmMaxSortKeys keys.
int32_t DrmSetSortOrder(uint32_t session, uint32_t cursor, const DrmSortKey *keys, uint32_t count);
int32_t DrmMakeKey(uint32_t session, uint32_t cursor, const void *key, uint32_t length,
                   uint32_t flags);
// Seek flags: the key made last equal (kDrmSeekEqual), at least or above it,
// the first or last record. A probe seek (kDrmSeekProbe, with
// kDrmSeekEqual) seeks nothing: it names the key made last as one a join's
// lookups will ask for next, in order, so that their searches can leave
// together; kDrmSeekProbeFirst starts the table's list (alone, it forgets
// the list and its replies). A probe answers kDrmProbeNoted, or
// kDrmProbeSkipped for a key that is sought alone when its turn comes.
inline constexpr uint32_t kDrmSeekEqual = 0x01;
inline constexpr uint32_t kDrmSeekAtLeast = 0x08;
inline constexpr uint32_t kDrmSeekAbove = 0x10;
inline constexpr uint32_t kDrmSeekFirst = 0x20;
inline constexpr uint32_t kDrmSeekLast = 0x40;
inline constexpr uint32_t kDrmSeekProbe = 0x1000;
inline constexpr uint32_t kDrmSeekProbeFirst = 0x2000;
inline constexpr int32_t kDrmProbeNoted = 1;
inline constexpr int32_t kDrmProbeSkipped = 2;
// A seek's other answers: positioned with a warning (kDrmSeekWarning), and,
// for a seek of the first or last index entry, the extreme value found is
// NULL (kDrmSeekNullKey).
inline constexpr int32_t kDrmSeekWarning = 1039;
inline constexpr int32_t kDrmSeekNullKey = 1041;
int32_t DrmSeek(uint32_t session, uint32_t cursor, uint32_t flags);
int32_t DrmInitUpdate(uint32_t session, uint32_t cursor, uint32_t mode);
// append: 1 for the second and later pieces of one long value, joined to
// the pieces before; text longer than its field answers -1047.
int32_t DrmSetColumn(uint32_t session, uint32_t cursor, uint32_t field, const void *data,
                     uint32_t length, uint32_t append, uint32_t isNull);
int32_t DrmUpdateRecord(uint32_t session, uint32_t cursor);
int32_t DrmDeleteRecord(uint32_t session, uint32_t cursor);
// Deletes every record the cursor's filter finds (every record of the
// table when it holds none), with one search and one request that deletes
// the records it found (none when another connection holds any of them:
// then it waits for them, searching again, as a change of one record waits
// for its lock). Only for a filter the cursor took whole (DrmSetFilter
// answered 0): -2003 otherwise, nothing done. *count is the number of
// records deleted. The cursor's selection is gone afterwards; the next move
// builds it again.
int32_t DrmDeleteSelection(uint32_t session, uint32_t cursor, uint32_t *count);
// Deletes the records of `count` bookmarks of the cursor (`stride` bytes
// apart, lengths[i] bytes each), every one locked by this connection's
// transaction, by record number, many to a request; a record named twice is
// deleted once. -2003 with nothing done when the bookmarks cannot go so (one
// without a record number or of another copy of the selection, a server
// that does not send steps together). 0 when every record is deleted, else
// the first failure. *deleted: the records deleted before it.
int32_t DrmDeleteBookmarks(uint32_t session, uint32_t cursor, const uint8_t *bookmarks,
                           uint32_t stride, const uint32_t *lengths, uint32_t count,
                           uint32_t *deleted);
// The cursor's log of its record changes (mode 2), kept so that a statement
// that fails part way can put the records back as they were: kDrmLogStart
// empties the log and logs from then on (the fields each change sets, as
// they were read under the record's lock); kDrmLogUndo changes the logged
// records back, the last changed first, and stops logging; kDrmLogStop
// forgets the log. Undo is only sound while the records stay locked, in an
// open transaction: it answers -1001 when a logged field was not read
// before its change, or the first failing server status.
// kDrmLogInOrder tells that the caller now changes (mode 2) every row the
// cursor's moves give, one after another in their order, until
// kDrmLogInOrderEnd: the cursor may then lock and read the next row with the
// change of the one before (one round trip a row), and gives back at the end
// a lock it took so on a row that was not changed. Neither touches the log.
// kDrmLogInOrderSome tells that the caller now changes (mode 2) or deletes
// some of the rows the cursor's moves give, in their order, until
// kDrmLogInOrderEnd: the change or deletion of a row may then wait to leave
// with the lock and read of the next row changed (one round trip a row).
// Its status then comes with that row's lock (TamInitUpdate mode 2, or
// DrmDeleteRecord of a row not locked) or with kDrmLogInOrderEnd, which
// sends a change still waiting and gives back the lock of a row locked last
// and not changed. kDrmLogHeldFailed answers 1 when the last failure told
// since kDrmLogInOrderSome was that of a change held back (the row it was
// told with, or the loop's end, is not the row that failed), else 0.
inline constexpr uint32_t kDrmLogStop = 0;
inline constexpr uint32_t kDrmLogStart = 1;
inline constexpr uint32_t kDrmLogUndo = 2;
inline constexpr uint32_t kDrmLogInOrder = 3;
inline constexpr uint32_t kDrmLogInOrderEnd = 4;
// kDrmLogHoldInserts: from now on each new record (UpdateRecord of mode 0)
// is held by the cursor, which answers 0 without sending it, until
// DrmSendInserts sends the records held; kDrmLogHoldInsertsEnd stops that
// and forgets records held and not sent. A cursor that cannot hold records
// answers kDrmLogHoldInserts with an error and goes on sending each one.
inline constexpr uint32_t kDrmLogHoldInserts = 5;
inline constexpr uint32_t kDrmLogHoldInsertsEnd = 6;
inline constexpr uint32_t kDrmLogInOrderSome = 7;
inline constexpr uint32_t kDrmLogHeldFailed = 8;
// kDrmLogBatch tells that the caller now changes (mode 2) or deletes some of
// the rows the cursor's moves give, in their order, inside a transaction
// of the statement's own (which holds every record changed to its end and
// can be rolled back as a whole), until kDrmLogBatchEnd. The cursor may then
// answer the lock of a row read from its window at once, from the values
// the window holds, and send the changes of many rows together: per row a
// go to (which locks the record), a read, and the change or deletion (which
// keeps it locked). A row whose read under the lock gave other values
// than the window's, that another connection held, or that is gone, had
// its change made or refused on values that may be stale: the batch fails
// with kDrmErrBatchAgain, and the caller rolls the transaction back and
// runs the statement again without the batch. A cursor that cannot work so
// answers kDrmLogBatch with an error, and each row goes as usual. Rows
// whose lock the cursor cannot answer from its window (a window without
// record numbers) go as usual, after the changes waiting. The first failure
// of the batch is the status of the next change or deletion, and of
// kDrmLogBatchEnd, which sends what waits.
inline constexpr uint32_t kDrmLogBatch = 9;
inline constexpr uint32_t kDrmLogBatchEnd = 10;
inline constexpr int32_t kDrmErrBatchAgain = -2005;
// kDrmLogBatchMade answers how many rows were changed or deleted since
// kDrmLogBatch, in their order, before the first change that failed (all
// of them when none failed).
inline constexpr uint32_t kDrmLogBatchMade = 12;
int32_t DrmChangeLog(uint32_t session, uint32_t cursor, uint32_t operation);
// Sends the new records the cursor holds (kDrmLogHoldInserts), in the
// order they were made, together. *created: how many of them, from the
// first, are in the table. Answers 0 when every one is; else the status of
// the first the server refused (the records before it are in the table, it
// and those after it are not: the server goes on after a refused record, so
// those it created after it are deleted again, by their record numbers),
// or the status of such a deletion that failed. Sound only where no other
// connection sees the records before they are deleted again: inside an open
// transaction.
int32_t DrmSendInserts(uint32_t session, uint32_t cursor, uint32_t *created);
int32_t DrmSetParam(uint32_t session, uint32_t id, uint32_t type, const void *data,
                    uint32_t length);
// Forgets the parameter values with ids first..last (a statement that set
// them is reset or dropped).
int32_t DrmFreeParams(uint32_t session, uint32_t first, uint32_t last);
int32_t DrmSetTransact(uint32_t session, uint32_t code);
int32_t DrmStringCompare(uint32_t session, const char *text1, uint32_t length1, uint32_t unused1,
                         const char *text2, uint32_t length2, uint32_t unused2, int32_t *order);
// The parse hook: takes no statement.
int32_t DrmNoOp(void *, void *, void *, void *, void *, void *);

// Not offered by this data module: each returns -1001. The arguments after
// the session id are not read. What a data module that offers them is given
// (another module is installed through drm_entries.h):
//   DrmGetTableForeignKeyInfo (session, primary-key table cursor, foreign-key
//     table cursor (0xFFFFFFFF for none), record, length): a catalog cursor
//     whose record holds, after the cursor id and the row count, the columns
//     of the primary-key table, its column, the foreign-key table, its
//     column, the key sequence, the update rule, the delete rule (0 cascade,
//     1 restrict, 2 set null, NULL none), the key's name and the primary
//     key's name.
//   DrmGetTablePrivilegeInfo (session, table cursor, record, length) and
//   DrmGetTableColumnPrivilegeInfo (session, table cursor, column name or
//     null, record, length): the columns of the table name, the column name
//     (column privileges only), grantor, grantee, privilege code (0 SELECT,
//     1 INSERT, 2 UPDATE, 3 DELETE, 4 REFERENCES) and grantable code (0 yes,
//     1 no, NULL unknown).
//   DrmGetDatabaseProcedureInfo (session, database, record, length): a
//     record laid out as DrmGetDatabaseTableInfo's, its name column the
//     procedure's name.
//   DrmOpenProcedure (session, database, name, out cursor) and
//   DrmGetProcedureColumnInfo (session, procedure cursor, record, length): a
//     record laid out as DrmGetTableColumnInfo's, its word 4 the column
//     of the procedure column's kind (0 result column, 1 return value, 2
//     input, 3 output, 4 input and output). A call's preparation reads
//     columns 1 to 5 of the same cursor: name, use (SQL_PARAM_INPUT ...
//     SQL_RESULT_COL), SQL type, length and scale.
//   DrmExecProcedure (session, procedure cursor, inputs, outputs): two
//     rcPrcArgArray (driver/engine/exec/rcexeproc.h), the outputs' buffers
//     the engine's, filled by the data module.
//   DrmCreateView (session, database, name, column records, their length in
//     bytes, definition text): a view the data module keeps; each column
//     record is 80 bytes (name[64], u16 SQL type, u32 length, u32
//     precision, u16 scale, u32 attribute flags, bit 0 nullable).
//   DrmDeleteView (session, database, name).
//   DrmOpenView (session, database, 0, name, text buffer, its size, column
//     buffer, its size, out u32 bytes of column records filled): the
//     definition text (NUL-terminated) and column records of a view; a
//     name that is no view answers -1305 (no such table). Such views are
//     listed by DrmGetDatabaseTableInfo with table type 4.
//   DrmSetJoin (session, conditions, columns, tables): three arrays of u32
//     words, word 0 of each its size in bytes. conditions: per join
//     condition the word index of its first entry in columns. columns: 5
//     words per column reference (column number, word index of its table's
//     entry in tables, 1 for the column of an ON equality whose table a
//     LEFT OUTER JOIN keeps whole, an answer word, 1 when another column
//     of the condition follows). tables: 2 words per table (its cursor id,
//     an answer word). A data module that joins the tables itself answers
//     0 with the answer word of each table set to the id of the virtual
//     table that stands for it (0: none), the table the engine then opens
//     as "_PA_VJT" followed by the id: its columns, numbered from 1, are
//     its tables' columns, the tables in the order of the tables array and
//     each table's columns in its own order, named as in their table.
//     -2002 declines.
int32_t DrmGetExtPredicateInfo(uint32_t session, uintptr_t, uintptr_t);
int32_t DrmCreateColumn(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmCreateIndex(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                       uintptr_t);
int32_t DrmCreateTable(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmDeleteIndex(uint32_t session, uintptr_t, uintptr_t);
int32_t DrmDeleteTable(uint32_t session, uintptr_t, uintptr_t);
int32_t DrmGetExtErrStr(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmGetTableForeignKeyInfo(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmGetTablePrivilegeInfo(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmGetTableColumnPrivilegeInfo(uint32_t session, uintptr_t, uintptr_t, uintptr_t,
                                       uintptr_t);
int32_t DrmSetJoin(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmExecExtPredicate(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmGetDatabaseProcedureInfo(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmGetProcedureColumnInfo(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmOpenProcedure(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmExecProcedure(uint32_t session, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmCreateView(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
int32_t DrmDeleteView(uint32_t session, uintptr_t, uintptr_t);
int32_t DrmOpenView(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                    uintptr_t, uintptr_t, uintptr_t);
