// The reader of a table cursor: which bytes are the current row.
//
// It holds the record cache (the window of records read and the window read
// ahead), the rows of the cursor's selection that the window holds with
// their record numbers, and the rows the cursor deleted itself, and makes
// row n current: from the window when it holds the row, else by loading the
// window that does, checked by record numbers against what others deleted
// (drm_table_records.cpp). It reads the current row's values
// (drm_table_reader.cpp).
//
// Order of calls: a field list (oSetRetrieveColumns or oRetrieveAllFields),
// then, once the selection is built (its rows counted in the cursor's
// rowCount), row moves (oStepNext, oMoveCache, oLoadWindow) and reads of the
// current row (oRetrieveHeld, oRetrieveColumn). A new selection empties it
// (oForget); the writer notes each row it deletes (oNoteDeleted) before the
// next move. Whenever it must read from the server's selection it first
// claims it (DrmTableClaim): several cursors may share a table's selection.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_record_cache.h"

class VDRMDatabase;

inline constexpr int32_t kDrmErrNotPushed = -2003;
// Records of the cursor's selection went (deleted by others) so that it
// cannot tell which record a row is, or a record changed by another
// connection since a change's values were computed from it: "Write
// conflict: operation aborted."
inline constexpr int32_t kDrmErrConflict = -1102;
inline constexpr int32_t kDrmErrTruncation = -1047;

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

// What the parts of a table cursor share: the cursor's row count and
// current row (0-based), its database and its table.
struct DrmTableContext {
    int32_t *rowCount = nullptr;
    int32_t *currentRow = nullptr;
    VDRMDatabase *database = nullptr;
    int32_t tableIndex = 0;
    int16_t tableNumber = 0;

    DrmQxConnection Connection() const;
    uint32_t CodePage() const;
    const VDRMTableEntry *Entry() const;
    const VDRMFieldDefArray *Fields() const;
    uint8_t FieldType(int32_t field) const; // 0xFF when the field is unknown
};

// The server holds one current selection per table and connection, shared
// by the cursors of that table (the cursor that owns the parts keeps the
// account). The parts call these before they read or replace it.
class DrmTableClaim {
public:
    // The server holds this cursor's selection after 0; a status otherwise.
    virtual int32_t oClaimSelection() = 0;
    // Called before a request that makes a new selection of the table.
    virtual int32_t oTakeOverSelection() = 0;
    // The server's selection was replaced by one that nobody keeps: the
    // next claim builds this cursor's again.
    virtual void oLendSelection() = 0;

protected:
    ~DrmTableClaim() = default;
};

class VDRMTableReader {
public:
    VDRMTableReader(const DrmTableContext &context, DrmTableClaim *claim)
        : ctx_(context), claim_(claim)
    {}

    VDRMRecordCache &oCache() { return cache_; }
    const VDRMRecordCache &oCache() const { return cache_; }

    // The field list: the columns of the retrieve list that are fields of
    // the table, or every field.
    int32_t oSetRetrieveColumns(const uint32_t *entries, uint32_t count);
    int32_t oRetrieveAllFields();
    // The reads of the current row served from the window at once; a read
    // it cannot serve so keeps kDrmReadAlone. True when every read was
    // served and none failed.
    bool oRetrieveHeld(DrmColumnRead *reads, uint32_t count, uint32_t codePage) const
    {
        return cache_.oFieldsToC(reads, count, codePage, kDrmReadAlone);
    }
    // One column of the current row, read where the window holds it; a
    // field the list left out is read as DrmSetStrictRetrieve says.
    int32_t oRetrieveColumn(uint32_t column, void *buffer, uint32_t length, uint32_t *outLength,
                            DRM_RETINFO *state)
    {
        if (column > 0x7FFF)
            return -1; // no field has that number (not one cut to 16 bits)
        const int32_t k = cache_.oFieldIndex(static_cast<int16_t>(column));
        if (k < 0)
            return RetrieveUnheld(column, buffer, length, outLength, state);
        // Every value is tested and delivered where the window holds it.
        return cache_.oValueToC(k, ctx_.CodePage(), buffer, length, outLength, state);
    }
    // The next row of a scan made current where the window holds it and
    // the cursor deleted no row: true, with the cursor's current row
    // (`currentRow`, of `rowCount` rows) moved.
    bool oStepNext(int32_t &currentRow, int32_t rowCount)
    {
        if (!deletedRows_.empty() || currentRow < 0 || currentRow + 1 >= rowCount ||
            !cache_.oSelect(currentRow + 2))
            return false;
        recordRow_ = ++currentRow;
        return true;
    }
    // The rows after the current one held as read (DrmMoveBlock), when
    // `ready` (the selection and its parameters still hold).
    int32_t oMoveBlock(const DrmBlockColumn *columns, uint32_t count, int32_t most, bool ready,
                       int32_t *rows);

    // Makes row `row` (0-based) current, from the window or by loading one.
    int32_t oMoveCache(int32_t row);
    // Loads the window from row `row`, at server position `position` (see
    // drm_table_records.cpp for the rest).
    int32_t oLoadWindow(int32_t row, int32_t position, int32_t record = kDrmNoRecord,
                        const std::vector<int32_t> *records = nullptr,
                        const int32_t *lead = nullptr, int32_t moved = -1);
    // The record numbers of server positions first..last.
    int32_t oLoadRecordNumbers(int32_t first, int32_t last, std::vector<int32_t> *out);
    // The record number of a row the window holds.
    int32_t oRecordOfRow(int32_t row, int32_t *record);
    // Where a row is in the server's selection now.
    int32_t oRowPosition(int32_t row) const;
    // When the window holds every row of the selection (its `rowCount`
    // rows from the first) with their record numbers and the cursor deleted
    // none: true, with the numbers in order.
    bool oWholeSelection(int32_t rowCount, std::vector<int32_t> *records) const;
    // Looks the records up at or below position `high` (see
    // drm_table_records.cpp); with `window`, the numbers of the window from
    // the one found are kept (oNextRecords).
    int32_t oFindRecord(const int32_t *records, size_t count, int32_t high, int32_t floor,
                        size_t *which, int32_t *position, bool window = false);
    const std::vector<int32_t> &oNextRecords() const { return nextRecords_; }

    // The row the cache is positioned on, -1 none.
    int32_t oRecordRow() const { return recordRow_; }
    // The cache emptied: no row is current.
    void oResetCache()
    {
        cache_.oReset();
        recordRow_ = -1;
    }
    // No row is current (a move found none).
    void oLoseRow() { recordRow_ = -1; }
    // A new selection: nothing held, no row deleted.
    void oForget();
    // Another selection's rows (a bookmark's copy): the rows deleted and the
    // window kept were those of the selection left.
    void oForgetRows();

    // The rows of this selection the cursor deleted (sorted).
    bool oAnyDeleted() const { return !deletedRows_.empty(); }
    bool oDeleted(int32_t row) const;
    void oNoteDeleted(int32_t row);
    // Rows the cursor deleted before `row`.
    int32_t oShiftBefore(int32_t row) const;

private:
    int32_t RetrieveUnheld(uint32_t column, void *buffer, uint32_t length, uint32_t *outLength,
                           DRM_RETINFO *state);
    int32_t ReadUnlisted(uint32_t column);
    int32_t LoadWindowRecords();
    void ForgetWindow();

    DrmTableContext ctx_;
    DrmTableClaim *claim_;
    VDRMRecordCache cache_;
    std::vector<int32_t> deletedRows_; // sorted rows of this selection deleted by the cursor
    int32_t recordRow_ = -1;           // row the cache is positioned on, -1 none
    // deletedRows_.size() when the cache last sent a window ahead.
    size_t aheadDeletions_ = 0;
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
