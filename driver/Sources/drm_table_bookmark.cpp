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
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"
#include "driver/Sources/drm_table.h"

namespace {

// Saved-selection order: a shorter name first, names of one length by bytes.
bool NameBefore(const DrmBookmark &a, const DrmBookmark &b)
{
    if (a.bytes[0] != b.bytes[0])
        return a.bytes[0] < b.bytes[0];
    return std::memcmp(a.bytes + 1, b.bytes + 1, a.bytes[0]) < 0;
}

} // namespace

int32_t VDRMTable::oGetBookmark(void *buffer, uint32_t length, uint32_t *outLength)
{
    if (!buffer || length < kDrmBookmarkSize)
        return kDrmErrBufferTooSmall;
    int32_t row = recordRow_ >= 0 ? recordRow_ : currentRow;
    if (!selectionBuilt || row < 0)
        return kDrmErrNoCurrentRecord;
    if (recordRow_ != row) {
        int32_t status = MoveCache(row);
        if (status != 0)
            return status;
    }
    int32_t record = kDrmNoRecord;
    if (rowCount > 1) {
        int32_t status = RecordOfRow(row, &record);
        if (status != 0)
            return status;
    }
    const int32_t position = RowPosition(row);
    if (bookmarkName_[0] == 0) {
        int32_t status = ClaimSelection();
        if (status != 0)
            return status;
        DrmBookmark saved;
        char name[16];
        // A bookmark's selection name ends in the letter l, after the number.
        int n = std::snprintf(name, sizeof name, "BM_%" PRIu32 "l", ++database->nameCounter);
        saved.bytes[0] = static_cast<uint8_t>(std::min(n, 15));
        std::memcpy(saved.bytes + 1, name, saved.bytes[0]);
        status = DrmQxCopySelection(Connection(), saved.bytes, tableNumber);
        if (status != 0)
            return status;
        savedSelections.insert(
            std::upper_bound(savedSelections.begin(), savedSelections.end(), saved, NameBefore),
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

int32_t VDRMTable::oGotoBookmark(const void *bookmark, uint32_t length)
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
    if (sameCopy && std::binary_search(deletedRows_.begin(), deletedRows_.end(), row))
        return kDrmErrNoCurrentRecord; // deleted here since the bookmark was taken
    cache.oReset();
    recordRow_ = -1;
    if (!sameCopy) {
        // Another selection's rows: the rows deleted and the window kept
        // were those of the selection left, whose row numbers name other
        // records here (the record is looked up by its number below).
        deletedRows_.clear();
        aheadDeletions_ = 0;
        ForgetWindow();
    }
    int32_t status = TakeOverSelection();
    if (status != 0)
        return status;
    int16_t table = 0;
    status = DrmQxUseSelection(Connection(), bytes, &table);
    if (status != 0) {
        // The server still holds the selection this cursor had given up.
        database->selectionHolders.erase(tableNumber);
        selectionBuilt = false;
        return status;
    }
    // The server now holds that copy; later bookmarks may name it again.
    std::memset(bookmarkName_, 0, sizeof bookmarkName_);
    DrmBookmark probe;
    std::memcpy(probe.bytes, bytes, 1 + size_t{bytes[0]});
    if (std::binary_search(savedSelections.begin(), savedSelections.end(), probe, NameBefore))
        std::memcpy(bookmarkName_, bytes, 1 + size_t{bytes[0]});
    if (!cache.oHasFieldList())
        oRetrieveAllFields();
    if (record == kDrmNoRecord)
        return LoadWindow(row, position); // a selection of one record
    // Records deleted since moved it down, if anything.
    size_t which = 0;
    status = FindRecord(&record, 1, position, row - ShiftBefore(row), &which, &position, true);
    if (status != 0)
        return status;
    return LoadWindow(row, position, record, &nextRecords_);
}

// The records the bookmarks hold, held by this transaction (a DELETE's
// first pass locked and checked each, and each stayed held once the pass
// went on: HoldPassedRecord), go by record number: per record a go
// to and a deletion, kDeleteRows records a send. No other connection can
// change or delete a record held so, so a go to does not fail; should one
// fail all the same, the server applies the send's later steps to the
// record current before it: the deletion after it then meets no current
// record (the record before was deleted) or a record of these bookmarks.
// The first send goes to the first record alone, so that no deletion can
// meet the record the first pass left current. The first failing step ends
// the pass; the records deleted before it are counted.
int32_t VDRMTable::oDeleteBookmarks(const uint8_t *bookmarks, uint32_t stride,
                                    const uint32_t *lengths, uint32_t count, uint32_t *deleted)
{
    constexpr size_t kDeleteRows = 256;
    constexpr int32_t kNoCurrent = -9954; // the server's "no current record"
    *deleted = 0;
    if (count == 0 || bookmarkName_[0] == 0 || !DrmQxServesRecordSteps() ||
        stride < kDrmBookmarkSize)
        return kDrmErrNotPushed;
    // Bookmarks of the selection the cursor holds, each with its record's
    // number: their rows are that selection's, noted as deleted below.
    struct Target {
        int32_t record;
        int32_t row;
    };
    std::vector<Target> targets;
    targets.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *bytes = bookmarks + size_t{k} * stride;
        if (lengths[k] < kDrmBookmarkSize ||
            std::memcmp(bytes, bookmarkName_, 1 + size_t{bookmarkName_[0]}) != 0)
            return kDrmErrNotPushed;
        uint32_t index;
        int32_t record;
        std::memcpy(&index, bytes + kDrmBookmarkRow, 4);
        std::memcpy(&record, bytes + kDrmBookmarkRecord, 4);
        if (record == kDrmNoRecord || index > INT32_MAX)
            return kDrmErrNotPushed;
        targets.push_back(Target{record, static_cast<int32_t>(index)});
    }
    // The records the first pass locked stay held (HoldPassedRecord), the
    // last one from now; where a hold failed a record may have changed
    // since it was checked: declined, each row then locked and checked again.
    if (!database->session->transactionOpen)
        return kDrmErrNotPushed;
    HoldPassedRecord();
    DrmQxSettleDeferred(Connection());
    const bool unheld = DrmQxTakeDeferredStatus(Connection()) != 0 || passedUnheld_;
    passedUnheld_ = false;
    if (unheld)
        return kDrmErrNotPushed;
    FreeRecordBuffer();
    cache.oReset();
    recordRow_ = -1;
    if (!readWrite_) {
        int32_t status = DrmQxSetReadWriteMode(Connection(), tableNumber, 1);
        if (status != 0)
            return status;
        readWrite_ = true;
    }
    // A record named twice (an IN list with a value twice, ORs) goes once;
    // a row the cursor deleted before is gone already.
    std::unordered_set<int32_t> done;
    done.reserve(targets.size());
    std::vector<Target> rows;
    rows.reserve(targets.size());
    for (const Target &t : targets) {
        if (std::binary_search(deletedRows_.begin(), deletedRows_.end(), t.row))
            continue;
        if (done.insert(t.record).second)
            rows.push_back(t);
    }
    if (rows.empty())
        return 0;
    std::vector<DrmQxStep> steps;
    std::vector<int32_t> statuses;
    std::vector<uint8_t> read;
    std::vector<uint32_t> ends;
    auto send = [&](size_t first, size_t end, bool gotoOnly) {
        steps.clear();
        for (size_t i = first; i < end; ++i) {
            steps.push_back(DrmQxStep{DrmQxStepKind::kGoto, rows[i].record, nullptr});
            if (!gotoOnly)
                steps.push_back(DrmQxStep{DrmQxStepKind::kDelete, kDrmNoRecord, nullptr});
        }
        statuses.assign(steps.size(), 0);
        int32_t status = DrmQxRecordSteps(Connection(), tableNumber, steps.data(),
                                          static_cast<int32_t>(steps.size()), nullptr, 0,
                                          statuses.data(), &read, &ends);
        ++database->currentRecordMoves;
        return status;
    };
    int32_t status = send(0, 1, true);
    if (status == 0)
        status = statuses[0];
    for (size_t first = 0; status == 0 && first < rows.size(); first += kDeleteRows) {
        const size_t end = std::min(rows.size(), first + kDeleteRows);
        status = send(first, end, false);
        if (status != 0)
            break;
        for (size_t i = first; i < end; ++i) {
            const int32_t *st = &statuses[2 * (i - first)];
            if (st[0] == 0 && st[1] == 0) {
                deletedRows_.insert(
                    std::lower_bound(deletedRows_.begin(), deletedRows_.end(), rows[i].row),
                    rows[i].row);
                if (status == 0)
                    ++*deleted;
            } else if (status == 0) {
                status = st[0] != 0 ? st[0] : st[1];
            }
        }
    }
    // Held by this transaction, a record cannot have gone: a go to that
    // says so is told as a conflict (the caller would take it for a row
    // gone since it was read).
    if (status == kNoCurrent || status == kDrmErrNoCurrentRecord)
        status = kDrmErrConflict;
    return status;
}
