// The server-table cursor (VDRMTable) and its record cache.
//
// The server keeps one current selection per table and connection; the
// cursor makes it (select-all, or one flat search built from the engine's
// pushed-down filter, sorted by the index field when one is chosen), reads it
// in windows through its record cache (100 records, growing while it reads
// on), and inserts, changes
// and deletes records. Order of calls from the engine: table information and
// retrieve columns, at most one filter, an index choice, then moves or
// key seeks; changes run InitUpdate, SetColumn..., UpdateRecord.
//
// Several cursors may share a table of one database (one connection): the
// database records which cursor's selection the server currently holds.
// Before a cursor replaces the server's selection, the holder saves its own
// under a private name; a cursor that needs its selection back (to read a
// window, position a change, copy a bookmark) restores it from that name.
//
// Row numbers: the cursor counts rows of its selection as built (0-based).
// Records it deletes leave the server's selection (and its named copies), so
// a row is found on the server at its number less the rows deleted before
// it; moves step over deleted rows, and starting over after a deletion
// builds the selection again. Records deleted by other cursors or other
// connections leave them too, unseen by this cursor: where it must know
// which record a position holds (reading on past a window, a bookmark, a
// change) it compares record numbers, read from the server with the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "driver/Sources/drm_cursor.h"
#include "driver/Sources/drm_qx.h"

// Value slot helpers of the record cache.
bool DrmIsNullValue(const QXValue *value);
// The search operator that finds the rows the engine would for a line
// comparing with `value`: the empty text (or one of blanks only) and the date
// 0/0/0 equal only NULL records, so = becomes < (nothing) and >= becomes >.
uint8_t DrmSearchOperatorFor(uint8_t op, const QXValue &value);

// A seek that names the key made last as one the join's lookups will ask
// for next, in order (drm_table_probe.cpp): nothing is sought, the cursor
// stays where it is. kDrmSeekProbeFirst starts the list of the table.
// Answers kDrmProbeNoted, or kDrmProbeSkipped for a key that is sought
// alone when its turn comes. kDrmSeekProbeFirst alone forgets the list and
// its replies.
inline constexpr uint32_t kDrmSeekEqualKey = 0x1;
inline constexpr uint32_t kDrmSeekProbe = 0x1000;
inline constexpr uint32_t kDrmSeekProbeFirst = 0x2000;
inline constexpr int32_t kDrmProbeNoted = 1;
inline constexpr int32_t kDrmProbeSkipped = 2;

// Reader over one window array: the record count word, then the listed
// fields' values packed per record. Every value's extent is checked against
// the bytes received when the block is made.
class DrmFieldBlock : public VObject {
public:
    // 0, or kDrmErrBadReply when the bytes do not hold the records they
    // announce (or a value of a type with no array form).
    int32_t oLoad(DrmQxBytes bytes, const std::vector<uint8_t> &types, int32_t maxRecords);
    int32_t oRecordCount() const { return count_; }
    size_t oByteSize() const { return bytes_.size(); }
    // Copies value k of record r into the slot: its type and the members of
    // that type, the others left as they were. Text and picture values get
    // a handle of their own (released by the reader). 0 or -1.
    int32_t oGetField(int32_t r, int32_t k, QXValue *slot) const;
    // When value k is a text or picture: true, with its type, bytes (in the
    // block) and length; false for every other type.
    bool oLongBytes(int32_t r, int32_t k, uint8_t *type, const uint8_t **data,
                    uint32_t *length) const;
    // Value k of record r tested for NULL and delivered to the engine where
    // it lies (DrmFieldBytesToC): 1004, 0, 1006, -1 or a conversion code.
    int32_t oValueToC(int32_t r, int32_t k, uint32_t codePage, void *buffer, uint32_t length,
                      uint32_t *outLength, DRM_RETINFO *state) const;
    // The reads of record r, each of the field that `placeOf` gives for its
    // column (by column number; negative: not held) after the first `first`
    // fields, as oValueToC without a DRM_RETINFO; a read of no field held is
    // left with `alone`. True when every read was served and none failed.
    bool oReadsToC(int32_t r, DrmColumnRead *reads, uint32_t count,
                   const std::vector<int16_t> &placeOf, int32_t first, uint32_t codePage,
                   int32_t alone) const;
    // Value k of record r when it is a long integer (record numbers).
    bool oLongAt(int32_t r, int32_t k, int32_t *value) const;
    // Record r holds the same bytes as record q of `other` (same field types).
    bool oSameRecord(int32_t r, const DrmFieldBlock &other, int32_t q) const;
    // The bytes of value k of record r, as the array holds them.
    bool oValueBytes(int32_t r, int32_t k, const uint8_t **data, size_t *length) const;
    // Value k of records r to r + n - 1, a number `width` bytes long as
    // DrmFieldBytesToC delivers it (a real's double), into `out` one after
    // the other; false (nothing written) when field k is no such number.
    bool oNumbers(int32_t r, int32_t n, int32_t k, uint32_t width, uint8_t *out) const;

private:
    // Where value k of record r starts, and where record r ends.
    uint32_t At(int32_t r, int32_t k) const
    {
        return stride_ != 0 ? 4 + uint32_t(r) * stride_ + fieldAt_[size_t(k)]
                            : offsets_[size_t(r) * types_.size() + size_t(k)];
    }
    uint32_t End(int32_t r) const
    {
        return stride_ != 0 ? 4 + uint32_t(r + 1) * stride_ : ends_[size_t(r)];
    }

    DrmQxBytes bytes_;
    // Records of fixed-size fields lie at one stride (fieldAt_: each field's
    // place in a record); the others have each value's place listed.
    uint32_t stride_ = 0;
    std::vector<uint32_t> fieldAt_;
    // Netclient's (places_), when its walk found them for these fields; else
    // made by the load (written whole before any read: not zero-filled first).
    DrmQxPlaces places_;
    std::unique_ptr<uint32_t[]> ownOffsets_, ownEnds_;
    const uint32_t *offsets_ = nullptr; // record r, field k at r * n + k
    const uint32_t *ends_ = nullptr;    // where each record ends
    std::vector<uint8_t> types_;
    int32_t count_ = 0;
};

class VDRMRecordCache : public VObject {
public:
    VDRMRecordCache() = default;
    VDRMRecordCache(const VDRMRecordCache &) = delete;
    VDRMRecordCache &operator=(const VDRMRecordCache &) = delete;
    ~VDRMRecordCache() override;
    // Installs the fields to read (server field numbers and their types);
    // empties the cache.
    void oSetSelection(int16_t table, std::vector<int16_t> fields, std::vector<uint8_t> types);
    void oSetBlockSize(int32_t n);
    void oReset();
    // The records the held window asked for (not counting the record before
    // it), and whether it holds them all.
    int32_t oWindowAsked() const { return asked_; }
    bool oWindowFull() const { return windowCount_ > 0 && windowCount_ == asked_; }
    // The server gave the held window fewer records than asked though the
    // selection holds more: it cuts windows, so from now on they are asked
    // for at the block size, and the held one counts as full.
    void oWindowCut();
    bool oHasFieldList() const { return !fields_.empty(); }
    // Whether the installed field list holds the field (server number).
    bool oListed(int16_t field) const;
    bool oHolds(int32_t n) const;
    // Makes row n (1-based) current when the window holds it: true, else
    // false with nothing changed.
    bool oSelect(int32_t n);
    int32_t oWindowCount() const { return windowCount_; }
    // The rows after the current one that the window holds as read, up to
    // `most`, made current one after the other with the values of the listed
    // fields in `fields` (places in the field list) put into their arrays
    // (DrmFieldBlock::oNumbers); the number of rows, 0 where the next row is
    // not so held (a row gone from the window, values read again), -1 when a
    // field is no such number.
    int32_t oTakeBlock(const int32_t *fields, const DrmBlockColumn *columns, uint32_t count,
                       int32_t most);
    // Makes row `position` (1-based, cursor numbering) current. When the row
    // is not held, a window is loaded from server position position - shift;
    // `gaps` are the later rows (1-based, sorted) already gone from the
    // server, which the window therefore does not hold.
    // 0, -9963 (no record there), -1 (no field list) or a server status.
    // With `lead`, the record before the window comes in the same request and
    // must have that record number: kDrmLeadMoved (nothing loaded) when it
    // has another or is not there, kDrmNumbersRefused when the server does
    // not send record numbers with values. `moved`: the records the caller
    // deleted since the window after the held one was sent for (oSendAhead),
    // all of them before it, so that its records now stand that many
    // positions lower; -1 when the caller cannot tell (a window sent ahead
    // and received since is then not taken).
    int32_t oGoto(int32_t position, int32_t shift, std::vector<int32_t> gaps,
                  DrmQxConnection connection, const int32_t *lead = nullptr, int32_t moved = -1);
    // Reading on: sends the request of the window after the one held (from
    // its last record, as reading on asks for it) ahead of its load, when the
    // window is full and its records come numbered; oGoto takes the reply
    // when it asks for just that window on the connection. A request sent
    // ahead that was lost to another request stops reading ahead until the
    // next field list.
    void oSendAhead(DrmQxConnection connection);
    // Receives the reply of the window sent ahead now, before the caller's
    // next request, and keeps it for oGoto: the caller's requests in
    // between change or delete none of its records (they may delete records
    // before it, which oGoto's `moved` counts).
    void oKeepAhead(DrmQxConnection connection);
    // Forgets a window kept so and not taken: its records may change once
    // the caller's requests are no longer the only ones.
    void oForgetKept();
    // The search `search` (DrmQxSearch), with the window oGoto loads first
    // at the first row (the block size from position 0) read in the same
    // round trip (DrmQxSearchWithWindow) and kept as one sent ahead.
    int32_t oSearchWithWindow(DrmQxConnection connection, QXSearchArray *search, int32_t *found);
    // The record numbers of the window's records, read with their values;
    // false when the server does not send them so.
    bool oWindowNumbers(std::vector<int32_t> *out) const;
    // Place of a field (server number) in the field list, looked up once per
    // column read; -1 when it is not listed or no record is held.
    int32_t oFieldIndex(int16_t field) const;
    // Value k of the field list of the current record, tested for NULL and
    // delivered to the engine where the window holds it
    // (DrmFieldBlock::oValueToC); -1 when nothing is held.
    int32_t oValueToC(int32_t k, uint32_t codePage, void *buffer, uint32_t length,
                      uint32_t *outLength, DRM_RETINFO *state) const;
    // The reads of a row (DrmRetrieveColumns) whose fields the list holds,
    // each as oValueToC without a DRM_RETINFO; the others (and all of them
    // when nothing is held) are left with `alone` as their result. True
    // when every read was served and none failed.
    bool oFieldsToC(DrmColumnRead *reads, uint32_t count, uint32_t codePage, int32_t alone) const;
    // Reads the listed fields of the server's current record of the table,
    // which the caller made the record *record of the current row (when it
    // went by position, kDrmNoRecord: then the number the window holds, if
    // any, is put there), with one field read: *locked tells whether another
    // connection holds it (its values are then not kept). Otherwise the
    // values stand for the window's until the cache is reset or loads
    // another window (nothing is kept when it holds none). `changed` (when
    // given) tells whether they differ from those held. 0 or a server status.
    // With `gotoFirst` the record *record (a number) is first made the
    // server's current record, the go to and the read sent together; a go
    // to that fails gives its status and leaves the cache as it was.
    int32_t oReadCurrent(DrmQxConnection connection, int32_t *record, uint8_t *locked,
                         bool *changed = nullptr, bool gotoFirst = false);
    // The values of one record read apart (as oReadCurrent reads them) made
    // the current record's: 0, or the status of bytes that do not hold it.
    int32_t oTakeRead(std::vector<uint8_t> bytes, bool *changed);
    // The change of the server's current record with `buffer`, then the go
    // to the record numbered `record` and the read of the listed fields, sent
    // together (DrmQxModifyThenGotoRecordGetFields): the change's status;
    // *readStatus is the go to's or the read's, *bytes the values to give
    // oTakeRead once that record is the current row. *served false: the
    // change went alone.
    int32_t oModifyThenRead(DrmQxConnection connection, QXHandle buffer, int32_t record,
                            bool *served, int32_t *readStatus, uint8_t *locked,
                            std::vector<uint8_t> *bytes);
    // The record number of row n (1-based) when the window holds it and its
    // records came numbered.
    bool oNumberAt(int32_t n, int32_t *record) const;
    // The block holding the current record's values and its index there
    // (the values read again when there are such); null when none is held.
    const DrmFieldBlock *oCurrentBlock(int32_t *r) const;
    // The listed fields (server numbers), in the order a read gives them.
    const std::vector<int16_t> &oFields() const { return fields_; }
    // Place of the first listed field in a record of a block.
    int32_t oFirstField() const { return firstField_; }
    // The record number of the current record as its window brought it;
    // false when the window came without numbers (or none is held).
    bool oCurrentNumber(int32_t *record) const;

private:
    int16_t table_ = 0;
    std::vector<int16_t> fields_;
    // Place in fields_ of each field number up to the highest listed (-1: not
    // listed), so that a column read finds its value without a search.
    std::vector<int16_t> placeOf_;
    // What a window asks for: with record numbers, field 0 (the record
    // number) first, then the fields.
    std::vector<QXFieldPair> pairs_;
    std::vector<uint8_t> types_;
    std::vector<uint8_t> blockTypes_; // the types of pairs_
    bool numbered_ = true;   // cleared for good when the server refuses field 0 beside fields
    int32_t firstField_ = 0; // place of the first listed field in a record of the block
    int32_t lead_ = 0;       // records of the block before the window's first
    void BuildPairs();
    void StartRecordBlock(int32_t record, std::vector<uint8_t> *bytes) const;
    int32_t blockSize_ = 0;
    int32_t asked_ = 0;     // records the held window asked for
    int32_t nextSize_ = 0;  // records the next window read on asks for
    bool largeOff_ = false; // the server refused or cut a window larger than the block size
    // The size of the window read on after the held one (full).
    int32_t GrownSize() const;
    int32_t current_ = 0; // index of the current record in the window
    int32_t windowFirst_ = 0;
    int32_t windowCount_ = 0;
    std::vector<int32_t> gaps_;
    int32_t IndexOf(int32_t n) const;
    std::unique_ptr<DrmFieldBlock> block_;
    std::unique_ptr<DrmFieldBlock> fresh_; // the current record read again
    int32_t freshIndex_ = -1;              // its index in the window
    const DrmFieldBlock *BlockOf(int32_t *r) const;
    void ClearWindow();
    int32_t serverFirst_ = 0; // server position of the window's first record
    // The window request sent ahead: its ticket (0 none), connection and range.
    DrmQxTicket ahead_ = 0;
    DrmQxConnection aheadConnection_ = 0;
    int32_t aheadFirst_ = 0;
    int32_t aheadLast_ = 0;
    bool aheadOff_ = false;
    bool aheadSearched_ = false; // the one sent ahead came with the search
    // The record number of the record before the window sent ahead (the
    // held window's last), kDrmNoRecord when it has none.
    int32_t aheadLead_ = -1;
    // Its reply received before it was needed (oKeepAhead): status and bytes.
    bool kept_ = false;
    int32_t keptStatus_ = 0;
    DrmQxBytes keptBytes_;
    void DropAhead();
    // The reply of the request sent ahead when it is the one for
    // first..last, `moved` records lower (see oGoto): kYes with its status
    // and bytes; kFailed when it failed short of breaking the connection
    // (its status given), to be asked again.
    enum class Taken { kNo, kYes, kFailed };
    Taken TakeAhead(DrmQxConnection connection, int32_t first, int32_t last, int32_t moved,
                    int32_t *status, DrmQxBytes *bytes);
};

// One flat server search and the parameter ids of its lines (0 = literal).
struct DrmSearch {
    int16_t defaultTable = 0;
    std::vector<QXSearchLine> lines;
    std::vector<uint32_t> paramIds;
    std::vector<uint8_t> operators; // each line's operator as the filter gave it
};

// A bookmark as handed to the engine: a length-prefixed selection name of at
// most 15 characters in bytes 0..15, the record number of the row at 24
// (kDrmNoRecord when its selection held one record: nothing to tell apart),
// a position in the selection that the record cannot be above at 28, and the
// row at 32 (host order).
inline constexpr uint32_t kDrmBookmarkSize = 36;
inline constexpr uint32_t kDrmBookmarkRecord = 24;
inline constexpr uint32_t kDrmBookmarkPosition = 28;
inline constexpr uint32_t kDrmBookmarkRow = 32;
inline constexpr int32_t kDrmNoRecord = -1;
struct DrmBookmark {
    uint8_t bytes[kDrmBookmarkSize] = {};
};

inline constexpr int32_t kDrmErrNotPushed = -2003;
// Records of the cursor's selection went (deleted by others) so that it
// cannot tell which record a row is, or a record changed by another
// connection since a change's values were computed from it: "Write
// conflict: operation aborted."
inline constexpr int32_t kDrmErrConflict = -1102;
inline constexpr int32_t kDrmErrTruncation = -1047;
// Records of a window: the first window of a selection has kDrmWindowSize
// (and every window of a server that refuses or cuts larger ones); reading
// on, each full window doubles the next, up to the window limit and to
// about kDrmWindowBytes of values (judged by the window before). A reply
// within the bytes crosses loopback in one piece; a larger one comes in
// pieces, and on a loaded machine the reader then waits for the server to
// get a CPU again within the reply (measured: full reads twice as slow
// with windows of 130 KB as with windows of 8 to 64 KB).
inline constexpr int32_t kDrmWindowSize = 100;
inline constexpr int32_t kDrmMaxWindowSize = 1600;
inline constexpr size_t kDrmWindowBytes = 60 * 1024;
// The most records a window read on asks for (kDrmWindowSize to
// kDrmMaxWindowSize; kDrmMaxWindowSize unless set): the tests that tell
// what happens window by window set kDrmWindowSize.
void DrmSetWindowLimit(int32_t records);
int32_t DrmWindowLimit();
// Results of VDRMRecordCache::oGoto with a lead record (nothing loaded).
inline constexpr int32_t kDrmLeadMoved = 1;
inline constexpr int32_t kDrmNumbersRefused = 2;

// A column read that the retrieve list left out (a fault of the engine's
// list, never of the application). Strict: the read fails with -1 and the
// trace log names the column, so a missing column shows at once. Lenient:
// the cursor installs every field of its table and loads the current
// record's window again, so the read gives the right value at the cost of
// a wider window until the next list. Strict unless NDEBUG (test and debug
// builds fail loudly; a release build reads on).
void DrmSetStrictRetrieve(bool strict);
bool DrmStrictRetrieve();

// The result a read of DrmRetrieveColumns keeps when the cursor leaves it to
// oRetrieveColumn.
inline constexpr int32_t kDrmReadAlone = INT32_MIN;

class VDRMTable : public VDRMCursor {
public:
    VDRMTable(uint32_t cursorId, VDRMDatabase *database, int32_t tableIndex);
    ~VDRMTable() override;

    int32_t oOpen(const char *secondName, uint32_t flags);
    int32_t oGetTableInfo(uint32_t *info, uint32_t length) override;
    int32_t oSetFilter(const uint32_t *filter, const uint32_t *data) override;
    int32_t oMove(int32_t direction) override;
    int32_t oSetRetrieveColumns(const uint32_t *entries, uint32_t count) override;
    int32_t oRetrieveColumn(uint32_t column, void *buffer, uint32_t length, uint32_t *outLength,
                            DRM_RETINFO *state) override;
    // The reads of a row served from the window at once; a read it cannot
    // serve so keeps kDrmReadAlone, for oRetrieveColumn. True when every
    // read was served and none failed.
    bool oRetrieveHeld(DrmColumnRead *reads, uint32_t count);
    int32_t oGetBookmark(void *buffer, uint32_t length, uint32_t *outLength) override;
    int32_t oGotoBookmark(const void *bookmark, uint32_t length) override;
    int32_t oSetTableIndex(const char *indexName) override;
    int32_t oSetSortOrder(const DrmSortKey *keys, uint32_t count) override;
    int32_t oMakeKey(const void *key, uint32_t length, uint32_t flags) override;
    int32_t oSeek(uint32_t flags) override;
    // A probe seek (kDrmSeekProbe): the key made last noted for the join's
    // lookups to come (drm_table_probe.cpp).
    int32_t NoteProbe(uint32_t flags);
    int32_t oInitUpdate(uint32_t mode) override;
    int32_t oSetColumn(uint32_t field, const void *data, uint32_t length, uint32_t append,
                       uint32_t isNull) override;
    int32_t oUpdateRecord() override;
    int32_t oDeleteRecord() override;
    int32_t oDeleteSelection(uint32_t *count) override;
    int32_t oDeleteBookmarks(const uint8_t *bookmarks, uint32_t stride, const uint32_t *lengths,
                             uint32_t count, uint32_t *deleted) override;
    int32_t oChangeLog(uint32_t operation) override;
    int32_t oSendInserts(uint32_t *created) override;
    const VDRMTableEntry *oTableEntry() const override;

    int32_t oBuildSelection();
    int32_t oRetrieveAllFields();
    // Set functions and distinct values of the server (drm_table_aggregate.cpp,
    // see DrmAggregate and DrmSetDistinct).
    int32_t oAggregate(DrmAggregateAsk *asks, uint32_t count, int32_t *rows);
    int32_t oMoveBlock(const DrmBlockColumn *columns, uint32_t count, int32_t most, int32_t *rows);
    int32_t oSetDistinct(uint32_t column);
    bool oDistinct() const { return distinctField_ != 0; }
    // Saves this cursor's server selection under its private name (called
    // when another cursor is about to replace it).
    int32_t oSaveSelection();

    int32_t tableIndex;
    int16_t tableNumber;
    int16_t indexField = 0;
    // The order of the next selections (DrmSetSortOrder), before the index
    // field's; empty: none.
    std::vector<QXSortKey> sortKeys;
    std::unique_ptr<DrmSearch> search;
    uint32_t paramGenerationSeen = 0;
    bool selectionBuilt = false;
    VDRMRecordCache cache;
    uint32_t updateMode = 0;
    QXHandle recordBuffer = nullptr;
    QXValue key{};
    std::vector<DrmBookmark> savedSelections; // sorted: shorter name first, then bytes

private:
    DrmQxConnection Connection() const;
    uint32_t CodePage() const;
    const VDRMFieldDefArray *Fields() const;
    uint8_t FieldType(int32_t field) const; // 0xFF when the field is unknown
    // The server holds this cursor's selection after 0; a status otherwise.
    int32_t ClaimSelection();
    // Called before a request that makes a new selection of the table.
    int32_t TakeOverSelection();
    int32_t SaveHolderOfTable();
    void ForgetSelection();
    int32_t ShiftBefore(int32_t row) const;
    int32_t FillParameters();
    int32_t SortOnIndex();
    int32_t SortOnKeys();
    // Makes the selection (oBuildSelection); `ordered`: sorted on the sort
    // keys or the index field when set. `withWindow`: the first window will
    // be read next, and may come with the search.
    int32_t BuildSelection(bool ordered, bool withWindow = false);
    bool searchWhole_ = false; // the search holds the whole filter the engine gave
    // Every record the search lines find holds the same value of the index
    // field (an equality on it that the whole search is ANDed with).
    bool HitsShareIndexKey(const QXSearchLine *lines, size_t count) const;
    // The filter's search holds lines on the index field alone, joined by
    // AND, and one line more fits: a seek's range sends them with its key.
    bool FilterBoundsIndexFieldOnly() const;
    int32_t AddPendingLongValues();
    int32_t AddPendingFields();
    int32_t GotoCurrentRecord(int32_t *record, bool reread, uint8_t *locked, bool *changed);
    // Waits a little with the module lock let go; false once `deadline`
    // would pass (then the record stays locked by another).
    bool WaitForLock(std::chrono::steady_clock::time_point deadline,
                     std::chrono::microseconds *pause);
    void NoteChangedField(int16_t field);
    int32_t LogChange();
    void LogInsert();
    int32_t UndoChanges();
    int32_t LockCurrentRecord(bool reread, bool *changed = nullptr);
    // The record locked last, left unchanged, held for the transaction.
    void HoldPassedRecord();
    bool passedUnheld_ = false; // such a record could not be held
    // The next row locked and read with the change of the one before, while
    // the caller changes the rows in order (oChangeLog kDrmLogInOrder): what
    // the go to and read of that row gave, used when the cursor comes to it
    // with the server's current record not moved since.
    struct LockedAhead {
        bool out = false;
        int32_t row = -1;
        int32_t record = kDrmNoRecord;
        uint64_t moves = 0; // database's currentRecordMoves once it was gone to
        int32_t status = 0; // the go to's or the read's
        uint8_t locked = 0; // another connection held it
        std::vector<uint8_t> bytes;
    };
    LockedAhead lockedAhead_;
    bool changesInOrder_ = false;
    // Some rows changed in order (kDrmLogInOrderSome): a change or deletion
    // of a locked row waits to leave with the connection's next request.
    bool changesHeld_ = false;
    // The failure of a change that waited, when the server told it; a
    // failure that reads as "no current record" is told as a conflict (the
    // caller would take it for a row gone).
    int32_t HeldChangeStatus();
    // The log's last entry is the change held back last (set when it is
    // held back): dropped when that change fails.
    bool heldLogged_ = false;
    bool heldFailed_ = false; // a change held back failed (kDrmLogHeldFailed)
    // The record number of the next row, when the change of this one may lock
    // and read it too; kDrmNoRecord when not.
    int32_t NextRowAhead() const;
    // Takes what the change of the row before read of this one (*record) when
    // it stands for it: true with the results of GotoCurrentRecord set.
    bool TakeLockedAhead(int32_t record, bool reread, int32_t *status, uint8_t *locked,
                         bool *changed);
    void EndChangesInOrder();
    int32_t RelockUnchanged();
    bool HoldsCurrentLock() const;
    int32_t ReadUnlisted(uint32_t column);
    void FreeRecordBuffer();

    // The distinct values the rows are in distinct mode (field 0: not).
    int16_t distinctField_ = 0;
    std::unique_ptr<DrmFieldBlock> distinct_;
    int32_t ReadySelection();
    int32_t MoveDistinct(int32_t direction);
    // The server's distinct values of an alpha field (array form) with its
    // one value for the empty text and texts of blanks replaced by the
    // values the records hold: NULL and/or the first text of blanks.
    int32_t SplitEmptyDistinct(std::vector<uint8_t> *bytes);
    int32_t RetrieveDistinct(uint32_t column, void *buffer, uint32_t length, uint32_t *outLength,
                             DRM_RETINFO *state);

    uint8_t privateName_[16] = {};
    bool privateSaved_ = false;
    // The server's selection was replaced by a search of the distinct values'
    // records (SplitEmptyDistinct): a claim builds the selection again.
    bool selectionLent_ = false;
    bool privateNamed_ = false;
    bool readWrite_ = false;
    uint64_t positionedAt_ = 0; // database's currentRecordMoves after GotoCurrentRecord
    uint64_t lockedAt_ = 0;     // positionedAt_ when LockCurrentRecord last succeeded
    int32_t lockedRow_ = -1;    // and the row it locked
    bool keyCut_ = false;
    std::vector<int32_t> deletedRows_; // sorted rows of this selection deleted by the cursor
    int32_t recordRow_ = -1;           // row the cache is positioned on, -1 none
    std::map<int16_t, std::vector<uint8_t>> pendingLong_; // long values given in pieces
    // Values set since the change was opened that hold no handle, in the
    // order they were set: added to the record buffer together, by one call.
    std::vector<int16_t> pendingFieldNumbers_;
    std::vector<QXValue> pendingFieldValues_;
    std::vector<int16_t> changedFields_;  // the fields the open change sets
    int32_t changeRecord_ = kDrmNoRecord; // record number of the locked record, when known
    // The change log (DrmChangeLog): per change the record number, where
    // its fields start in logFields_ and its old values in logValues_.
    bool logging_ = false;
    bool logComplete_ = true; // every logged field had its old value read
    struct LoggedChange {
        int32_t record;
        uint32_t fields;       // first index in logFields_
        uint32_t values;       // first byte in logValues_
        bool inserted = false; // a record added: undone by its deletion
        bool dropped = false;  // a change never made: nothing to put back
    };
    std::vector<LoggedChange> log_;
    // Changes sent together (kDrmLogBatch, drm_table_batch.cpp): the rows
    // whose change or deletion waits, the values their window held (one
    // after another), and the first failure of the batch.
    struct BatchRow {
        int32_t row = -1;
        int32_t record = kDrmNoRecord;
        QXHandle buffer = nullptr; // the change; null: a deletion
        uint32_t fieldsEnd = 0;    // where the fields its change sets end in batchFields_
        uint32_t heldEnd = 0;      // where its window values end in batchHeld_
        uint32_t ordinal = 0;      // rows changed or deleted before it in the batch
    };
    bool batch_ = false;
    bool speculative_ = false; // the open change's lock was answered from the window
    int32_t speculativeRecord_ = kDrmNoRecord;
    std::vector<BatchRow> batchRows_;
    std::vector<uint8_t> batchHeld_;
    std::vector<int16_t> batchFields_; // the fields each change waiting sets, logged
    size_t batchBytes_ = 0;
    int32_t batchFailure_ = 0;
    uint32_t batchCount_ = 0;         // rows changed or deleted since kDrmLogBatch
    uint32_t batchMade_ = UINT32_MAX; // those made before the first failure
    void NoteBatchFailure(int32_t status, uint32_t ordinal);
    // Scratch of a send, kept to be reused.
    std::vector<DrmQxStep> batchSteps_;
    std::vector<int32_t> batchStatuses_;
    std::vector<uint8_t> batchRead_;
    std::vector<uint32_t> batchEnds_;
    int32_t BatchOperation(uint32_t operation);
    bool SpeculateLock();
    int32_t QueueBatchRow(QXHandle buffer);
    int32_t FlushBatch();
    void DropBatch();
    void LogBatchRow(int32_t record, uint32_t fieldsAt, uint32_t fieldsEnd, const uint8_t *read,
                     size_t length);
    // Sends what waits before a move that leaves the window (a deletion
    // moves the later rows' positions on the server).
    void FlushBatchBeforeMove(int32_t direction);
    // New records held to be sent together (kDrmLogHoldInserts): record
    // buffers, released once sent or forgotten.
    bool holdInserts_ = false;
    std::vector<QXHandle> heldInserts_;
    void DropHeldInserts();
    std::vector<int16_t> logFields_;
    std::vector<uint8_t> logValues_;
    // The named copy of the current selection made for bookmarks, reused
    // by every bookmark until the selection is made again (0 length: none).
    uint8_t bookmarkName_[16] = {};

    // Record identity (drm_table_records.cpp).
    int32_t MoveCache(int32_t row);
    int32_t LoadWindow(int32_t row, int32_t position, int32_t record = kDrmNoRecord,
                       const std::vector<int32_t> *records = nullptr, const int32_t *lead = nullptr,
                       int32_t moved = -1);
    // deletedRows_.size() when the cache last sent a window ahead.
    size_t aheadDeletions_ = 0;
    int32_t LoadRecordNumbers(int32_t first, int32_t last, std::vector<int32_t> *out);
    // The record numbers of the whole selection (drm_table_setdelete.cpp).
    int32_t SelectionRecordNumbers(std::vector<int32_t> *records);
    // One pass of the delete of what the filter finds, over held records.
    int32_t DeleteHeldSelection(uint32_t *count);
    int32_t LoadWindowRecords();
    int32_t RecordOfRow(int32_t row, int32_t *record);
    int32_t RowPosition(int32_t row) const;
    int32_t FindRecord(const int32_t *records, size_t count, int32_t high, int32_t floor,
                       size_t *which, int32_t *position, bool window = false);
    void ForgetWindow();
    std::vector<int32_t> windowRows_;    // the rows the cache's window holds, in order
    std::vector<int32_t> windowRecords_; // their record numbers (kDrmNoRecord: gone); empty: unread
    int32_t windowPosition_ = 0;         // server position of the window's first row at its load
    int32_t anchorRow_ = -1;             // a row read before the window, -1 none,
    int32_t anchorRecord_ = kDrmNoRecord; // and its record number
    int32_t externalShift_ = 0;        // records ahead of the reading point gone by others' deletes
    DrmQxBytes numberBytes_;           // the last reply of record numbers
    std::vector<int32_t> numbers_;     // the record numbers last looked through
    std::vector<int32_t> nextRecords_; // those of the window to load next
};

// Opens a table cursor on the database's table `table` (its catalog name);
// the new cursor is handed out on 0, else -1305 when the database has no
// such table.
int32_t DrmOpenTableCursor(VDRMDatabase *database, uint32_t cursorId, const char *table,
                           const char *secondName, uint32_t flags,
                           std::unique_ptr<VDRMCursor> *cursor);
