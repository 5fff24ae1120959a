// Bookmarks of the table cursor.
//
// A bookmark names a copy of the cursor's selection on the server and the
// row in it. One copy serves every bookmark taken until the selection is
// made again; names are numbered per database, so no two cursors share one,
// and every copy is killed when the cursor goes. Records deleted after the
// copy was made leave it, so a bookmark also keeps its record's number and a
// position the record cannot be above: returning looks the record up there
// and below (drm_table_records.cpp), and a record that is gone is reported
// as no current record. The rows the cursor deleted are counted per
// selection: returning into another copy starts that count afresh.
#include "driver/Sources/drm_table_selection.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"

namespace {

// Saved-selection order: a shorter name first, names of one length by bytes.
bool NameBefore(const DrmBookmark &a, const DrmBookmark &b)
{
    if (a.bytes[0] != b.bytes[0])
        return a.bytes[0] < b.bytes[0];
    return std::memcmp(a.bytes + 1, b.bytes + 1, a.bytes[0]) < 0;
}

} // namespace

int32_t VDRMTableSelection::oGetBookmark(void *buffer, uint32_t length, uint32_t *outLength)
{
    if (!buffer || length < kDrmBookmarkSize)
        return kDrmErrBufferTooSmall;
    int32_t row = reader_->oRecordRow() >= 0 ? reader_->oRecordRow() : *ctx_.currentRow;
    if (!built_ || row < 0)
        return kDrmErrNoCurrentRecord;
    if (reader_->oRecordRow() != row) {
        int32_t status = reader_->oMoveCache(row);
        if (status != 0)
            return status;
    }
    int32_t record = kDrmNoRecord;
    if (*ctx_.rowCount > 1) {
        int32_t status = reader_->oRecordOfRow(row, &record);
        if (status != 0)
            return status;
    }
    const int32_t position = reader_->oRowPosition(row);
    if (bookmarkName_[0] == 0) {
        int32_t status = claim_->oClaimSelection();
        if (status != 0)
            return status;
        DrmBookmark saved;
        char name[16];
        // A bookmark's selection name ends in the letter l, after the number.
        int n = std::snprintf(name, sizeof name, "BM_%" PRIu32 "l", ++ctx_.database->nameCounter);
        saved.bytes[0] = static_cast<uint8_t>(std::min(n, 15));
        std::memcpy(saved.bytes + 1, name, saved.bytes[0]);
        status = DrmQxCopySelection(ctx_.Connection(), saved.bytes, ctx_.tableNumber);
        if (status != 0)
            return status;
        savedSelections_.insert(
            std::upper_bound(savedSelections_.begin(), savedSelections_.end(), saved, NameBefore),
            saved);
        std::memcpy(bookmarkName_, saved.bytes, 16);
    }
    auto *out = static_cast<uint8_t *>(buffer);
    std::memcpy(out, bookmarkName_, 1 + size_t{bookmarkName_[0]});
    std::memcpy(out + kDrmBookmarkRecord, &record, 4);
    std::memcpy(out + kDrmBookmarkPosition, &position, 4);
    uint32_t index = static_cast<uint32_t>(row);
    std::memcpy(out + kDrmBookmarkRow, &index, 4);
    if (outLength)
        *outLength = kDrmBookmarkSize;
    return 0;
}

int32_t VDRMTableSelection::oGotoBookmark(const void *bookmark, uint32_t length)
{
    if (!bookmark || length < kDrmBookmarkSize)
        return kDrmErrBufferTooSmall;
    const auto *bytes = static_cast<const uint8_t *>(bookmark);
    if (bytes[0] == 0 || bytes[0] > 15)
        return -1;
    uint32_t index;
    int32_t record, position;
    std::memcpy(&index, bytes + kDrmBookmarkRow, 4);
    std::memcpy(&record, bytes + kDrmBookmarkRecord, 4);
    std::memcpy(&position, bytes + kDrmBookmarkPosition, 4);
    if (index > INT32_MAX || position < 0)
        return -1;
    const auto row = static_cast<int32_t>(index);
    const bool sameCopy = std::memcmp(bytes, bookmarkName_, 1 + size_t{bytes[0]}) == 0;
    if (sameCopy && reader_->oDeleted(row))
        return kDrmErrNoCurrentRecord; // deleted here since the bookmark was taken
    reader_->oResetCache();
    if (!sameCopy) {
        // Another selection's rows: the rows deleted and the window kept
        // were those of the selection left, whose row numbers name other
        // records here (the record is looked up by its number below).
        reader_->oForgetRows();
    }
    int32_t status = claim_->oTakeOverSelection();
    if (status != 0)
        return status;
    int16_t table = 0;
    status = DrmQxUseSelection(ctx_.Connection(), bytes, &table);
    if (status != 0) {
        // The server still holds the selection this cursor had given up.
        ctx_.database->selectionHolders.erase(ctx_.tableNumber);
        built_ = false;
        return status;
    }
    // The server now holds that copy; later bookmarks may name it again.
    std::memset(bookmarkName_, 0, sizeof bookmarkName_);
    DrmBookmark probe;
    std::memcpy(probe.bytes, bytes, 1 + size_t{bytes[0]});
    if (std::binary_search(savedSelections_.begin(), savedSelections_.end(), probe, NameBefore))
        std::memcpy(bookmarkName_, bytes, 1 + size_t{bytes[0]});
    if (!reader_->oCache().oHasFieldList())
        reader_->oRetrieveAllFields();
    if (record == kDrmNoRecord)
        return reader_->oLoadWindow(row, position); // a selection of one record
    // Records deleted since moved it down, if anything.
    size_t which = 0;
    status = reader_->oFindRecord(&record, 1, position, row - reader_->oShiftBefore(row), &which,
                                  &position, true);
    if (status != 0)
        return status;
    return reader_->oLoadWindow(row, position, record, &reader_->oNextRecords());
}
