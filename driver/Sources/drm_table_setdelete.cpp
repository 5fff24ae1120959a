// Deletes of sets of records, by the writer's rule (drm_table_writer.h):
// every record the cursor's filter finds, and the records of bookmarks.
//
// Every record the filter finds (DeleteSelection), for a filter the server
// searches for whole: the set road of a DELETE. The server's delete of the
// selected records deletes its selection as it stands, whatever the records
// hold by then, so it goes only over records this connection holds, and only
// over those that meet the search while held:
//   1. the search (the selection, its first record current);
//   2. the record numbers of the selection (few requests: numbers only);
//   3. per record a go to and a change with no field, all sent together:
//      inside a transaction that holds the record to the transaction's end
//      without changing it (a record another connection holds refuses it,
//      and the whole pass waits and begins again, as a locked delete did);
//   4. the search again within the selection: the records held that still
//      meet it (no other connection can change them any more);
//   5. the delete of the selected records, which are all held.
// A record that another connection changed before it was held is found by
// step 4 as it stands now and left out when it no longer meets the search;
// one it deleted is not there to go to. A record left out stays held to
// the transaction's end, unchanged.
// Outside a transaction nothing holds a record past the next go to: the
// cursor then declines (kDrmErrNotPushed) and the engine deletes row by
// row, each record locked and its WHERE checked on a read under the lock.
// It declines as well where a server table does not send steps together or
// search within a selection, and where the server refuses a hold for
// another reason than a lock (a record whose stored values fail the
// table's checks): holds change nothing, so the row-by-row road that
// follows finds the records as they were.
// Without a filter every record goes whatever it holds: one select-all and
// one delete of the selection, no hold needed.
#include "driver/Sources/drm_table_writer.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"

namespace {

constexpr int32_t kRecordLocked = -9967; // held by another connection
constexpr int32_t kNoCurrent = -9954;    // the server's "no current record"
constexpr int32_t kOutside = -9945;      // a position beyond the selection's end
constexpr int32_t kRefused = -9950;      // a request the server does not take
// Record numbers read a request: 4 bytes each. A server that takes no
// window this large is asked for windows of kDrmWindowSize.
constexpr int32_t kNumbersPerRead = 16384;
constexpr auto kLockWait = std::chrono::milliseconds(2000);

} // namespace

int32_t VDRMTableWriter::SelectionRecordNumbers(std::vector<int32_t> *records)
{
    records->clear();
    int32_t per = kNumbersPerRead;
    std::vector<int32_t> part;
    for (int32_t first = 0; first < *ctx_.rowCount;) {
        const int32_t last = first + std::min(per, *ctx_.rowCount - first) - 1;
        int32_t status = reader_->oLoadRecordNumbers(first, last, &part);
        if (status == kRefused && per > kDrmWindowSize) {
            per = kDrmWindowSize;
            continue;
        }
        if (status != 0)
            return status;
        if (part.empty())
            break; // another connection's deletions moved the end closer
        records->insert(records->end(), part.begin(), part.end());
        first += static_cast<int32_t>(part.size());
    }
    return 0;
}

// One pass of steps 1 to 5; *count is what the delete took.
int32_t VDRMTableWriter::DeleteHeldSelection(uint32_t *count)
{
    *count = 0;
    int32_t status = selection_->oBuild(false);
    if (status != 0 || *ctx_.rowCount == 0)
        return status;
    if (!readWrite_) {
        status = DrmQxSetReadWriteMode(ctx_.Connection(), ctx_.tableNumber, 1);
        readWrite_ = status == 0;
        if (status != 0)
            return status;
    }
    std::vector<int32_t> records;
    status = SelectionRecordNumbers(&records);
    if (status != 0 || records.empty())
        return status;
    std::vector<DrmQxStep> steps;
    steps.reserve(2 * records.size());
    for (int32_t record : records) {
        steps.push_back(DrmQxStep{DrmQxStepKind::kGoto, record, nullptr});
        steps.push_back(DrmQxStep{DrmQxStepKind::kModify, kDrmNoRecord, nullptr});
    }
    std::vector<int32_t> statuses(steps.size(), 0);
    std::vector<uint8_t> read;
    std::vector<uint32_t> ends;
    status = DrmQxRecordSteps(ctx_.Connection(), ctx_.tableNumber, steps.data(),
                              static_cast<int32_t>(steps.size()), nullptr, 0, statuses.data(),
                              &read, &ends);
    ++ctx_.database->currentRecordMoves;
    if (status != 0)
        return status;
    // A go to that fails finds the record gone (another connection deleted
    // it): the hold after it meets no current record or one held already.
    bool locked = false;
    for (size_t i = 1; i < statuses.size(); i += 2) {
        const int32_t hold = statuses[i];
        if (hold == kRecordLocked)
            locked = true;
        else if (hold != 0 && hold != kNoCurrent && hold != kOutside && statuses[i - 1] == 0)
            return kDrmErrNotPushed; // refused on the record's own values
    }
    if (locked)
        return kRecordLocked;
    DrmSearch &search = *selection_->oSearch();
    QXSearchArray array{static_cast<int16_t>(search.lines.size()), search.defaultTable,
                        search.lines.data()};
    int32_t found = 0;
    status = DrmQxSearchInSelection(ctx_.Connection(), &array, &found);
    if (status == kDrmQxNotServed)
        return kDrmErrNotPushed; // a server table without the search in a selection
    if (status != 0 || found == 0)
        return status;
    status = DrmQxDeleteSelectedRecords(ctx_.Connection(), ctx_.tableNumber);
    if (status == 0)
        *count = static_cast<uint32_t>(found);
    return status;
}

int32_t VDRMTableWriter::oDeleteSelection(uint32_t *count)
{
    *count = 0;
    if (selection_->oSearch() && !selection_->oSearchWhole())
        return kDrmErrNotPushed;
    if (selection_->oSearch() &&
        (!ctx_.database->session->transactionOpen || !DrmQxServesRecordSteps()))
        return kDrmErrNotPushed;
    FreeRecordBuffer();
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Searched anew each time: a record another connection held may
        // have changed once it was let go.
        uint32_t deleted = 0;
        int32_t status = 0;
        if (selection_->oSearch()) {
            status = DeleteHeldSelection(&deleted);
        } else {
            status = selection_->oBuild(false);
            if (status == 0 && *ctx_.rowCount > 0 && !readWrite_) {
                status = DrmQxSetReadWriteMode(ctx_.Connection(), ctx_.tableNumber, 1);
                readWrite_ = status == 0;
            }
            if (status == 0 && *ctx_.rowCount > 0)
                status = DrmQxDeleteSelectedRecords(ctx_.Connection(), ctx_.tableNumber);
            deleted = static_cast<uint32_t>(*ctx_.rowCount);
        }
        ++ctx_.database->currentRecordMoves; // no current record is left
        // The server's selection is not the cursor's any more: the next
        // move searches again.
        selection_->oDrop();
        selection_->oForget();
        *ctx_.rowCount = 0;
        if (status == kRecordLocked && WaitForLock(deadline, &pause))
            continue;
        if (status != 0)
            return status;
        *count = deleted;
        return 0;
    }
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
int32_t VDRMTableWriter::oDeleteBookmarks(const uint8_t *bookmarks, uint32_t stride,
                                          const uint32_t *lengths, uint32_t count,
                                          uint32_t *deleted)
{
    constexpr size_t kDeleteRows = 256;
    constexpr int32_t kNoCurrent = -9954; // the server's "no current record"
    *deleted = 0;
    const uint8_t *name = selection_->oBookmarkName();
    if (count == 0 || name[0] == 0 || !DrmQxServesRecordSteps() || stride < kDrmBookmarkSize)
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
        if (lengths[k] < kDrmBookmarkSize || std::memcmp(bytes, name, 1 + size_t{name[0]}) != 0)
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
    if (!ctx_.database->session->transactionOpen)
        return kDrmErrNotPushed;
    HoldPassedRecord();
    DrmQxSettleDeferred(ctx_.Connection());
    const bool unheld = DrmQxTakeDeferredStatus(ctx_.Connection()) != 0 || passedUnheld_;
    passedUnheld_ = false;
    if (unheld)
        return kDrmErrNotPushed;
    FreeRecordBuffer();
    reader_->oResetCache();
    if (!readWrite_) {
        int32_t status = DrmQxSetReadWriteMode(ctx_.Connection(), ctx_.tableNumber, 1);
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
        if (reader_->oDeleted(t.row))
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
        int32_t status = DrmQxRecordSteps(ctx_.Connection(), ctx_.tableNumber, steps.data(),
                                          static_cast<int32_t>(steps.size()), nullptr, 0,
                                          statuses.data(), &read, &ends);
        ++ctx_.database->currentRecordMoves;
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
                reader_->oNoteDeleted(rows[i].row);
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
