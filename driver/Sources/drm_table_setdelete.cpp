// A delete of every record the cursor's filter finds (DeleteSelection), for
// a filter the server searches for whole: the set road of a DELETE.
//
// The server's delete of the selected records deletes its selection as it
// stands, whatever the records hold by then: a record another connection
// changed and let go between the search and that delete would go on values
// it no longer holds. So the delete goes only over records this connection
// holds, and only over those that meet the search while held:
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
#include <algorithm>
#include <chrono>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"
#include "driver/Sources/drm_table.h"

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

int32_t VDRMTable::SelectionRecordNumbers(std::vector<int32_t> *records)
{
    records->clear();
    int32_t per = kNumbersPerRead;
    std::vector<int32_t> part;
    for (int32_t first = 0; first < rowCount;) {
        const int32_t last = first + std::min(per, rowCount - first) - 1;
        int32_t status = LoadRecordNumbers(first, last, &part);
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
int32_t VDRMTable::DeleteHeldSelection(uint32_t *count)
{
    *count = 0;
    int32_t status = BuildSelection(false);
    if (status != 0 || rowCount == 0)
        return status;
    if (!readWrite_) {
        status = DrmQxSetReadWriteMode(Connection(), tableNumber, 1);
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
    status = DrmQxRecordSteps(Connection(), tableNumber, steps.data(),
                              static_cast<int32_t>(steps.size()), nullptr, 0, statuses.data(),
                              &read, &ends);
    ++database->currentRecordMoves;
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
    QXSearchArray array{static_cast<int16_t>(search->lines.size()), search->defaultTable,
                        search->lines.data()};
    int32_t found = 0;
    status = DrmQxSearchInSelection(Connection(), &array, &found);
    if (status == kDrmQxNotServed)
        return kDrmErrNotPushed; // a server table without the search in a selection
    if (status != 0 || found == 0)
        return status;
    status = DrmQxDeleteSelectedRecords(Connection(), tableNumber);
    if (status == 0)
        *count = static_cast<uint32_t>(found);
    return status;
}

int32_t VDRMTable::oDeleteSelection(uint32_t *count)
{
    *count = 0;
    if (search && !searchWhole_)
        return kDrmErrNotPushed;
    if (search && (!database->session->transactionOpen || !DrmQxServesRecordSteps()))
        return kDrmErrNotPushed;
    FreeRecordBuffer();
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Searched anew each time: a record another connection held may
        // have changed once it was let go.
        uint32_t deleted = 0;
        int32_t status = 0;
        if (search) {
            status = DeleteHeldSelection(&deleted);
        } else {
            status = BuildSelection(false);
            if (status == 0 && rowCount > 0 && !readWrite_) {
                status = DrmQxSetReadWriteMode(Connection(), tableNumber, 1);
                readWrite_ = status == 0;
            }
            if (status == 0 && rowCount > 0)
                status = DrmQxDeleteSelectedRecords(Connection(), tableNumber);
            deleted = static_cast<uint32_t>(rowCount);
        }
        ++database->currentRecordMoves; // no current record is left
        // The server's selection is not the cursor's any more: the next
        // move searches again.
        selectionBuilt = false;
        ForgetSelection();
        rowCount = 0;
        if (status == kRecordLocked && WaitForLock(deadline, &pause))
            continue;
        if (status != 0)
            return status;
        *count = deleted;
        return 0;
    }
}
