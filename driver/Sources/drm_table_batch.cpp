// Changes of many rows sent together (oChangeLog kDrmLogBatch).
//
// Inside a transaction every record this connection changes stays locked
// until the transaction ends. So while the engine changes or deletes rows
// as its cursor gives them, a row read from the window is not locked and
// read again at once: its lock is answered from the window (the engine
// checks its conditions and computes the new values from the values the
// window holds), and its change or deletion waits with those values. The
// rows waiting leave in one send: per row a go to, a read of the fields the
// cursor reads and the change or deletion. The go to, in read-write mode,
// locks the record until the server's current record moves, and nothing of
// this connection moves it before the row's change; a read that does not
// answer "locked by another" holds that lock as well (it takes it when the
// go to found the record held and it was let go since). So the read is the
// record as it stands under this connection's lock, the change follows
// under the same lock, and once made it keeps the record locked to the
// transaction's end: a row whose three steps succeeded and whose read gives
// what the window held had its conditions checked and its values computed
// from the locked record, and its change rests on them. (A change of no
// field between the go to and the read would hold the record no longer
// than the change does: it is not sent.) A row read with other values
// (another connection changed it since the window was read), that another
// connection held, or that is gone, had its change made (or refused) on
// values that may be stale: the batch then fails with kDrmErrBatchAgain,
// for the caller to roll the transaction back (or put the logged changes
// back) and run the statement again without the batch (each row locked,
// read again and its conditions checked on that read). A change the server
// refuses on a row read as its window held it, before any such row, is the
// batch's failure, the rows before it made. One round trip carries a few
// hundred rows where the usual way takes one a row.
//
// The rows waiting leave when they are many (kBatchRows, or kBatchBytes of
// values), at the end, before a row that goes the usual way, and before a
// move that leaves the window: a deletion moves the later rows' positions
// on the server, which the cursor counts once the rows are deleted. The
// window the cursor sent for ahead is received before the send (its records
// lie after the rows sent, which neither change nor delete them) and kept
// for the move to it, until the batch ends.
// Inside a transaction the statement does not own, the change log
// (kDrmLogStart) keeps each change the server made with the old values of
// the record as read under this connection's lock in the same send (the
// record's true old values, whether or not the window held them), so a
// batch that fails or meets a stale row can be put back (kDrmLogUndo)
// before the statement runs again the usual way.
#include "driver/Sources/drm_table_writer.h"

#include <algorithm>
#include <cstring>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "platform/byteorder.h"

namespace {

constexpr size_t kBatchRows = 256;
constexpr size_t kBatchBytes = 48 * 1024;
constexpr int32_t kNoCurrent = -9954; // the server's "no current record"
// A row's steps: its go to, its read and its change or deletion.
constexpr size_t kStepsPerRow = 3;

} // namespace

// Answers the lock of the cursor's row from its window: true when the row
// came from a window with its record number (its values kept to be compared
// with the read under the lock), false when it goes the usual way.
bool VDRMTableWriter::SpeculateLock()
{
    speculative_ = false;
    int32_t record = kDrmNoRecord;
    if (!batch_ || batchFailure_ != 0 || reader_->oRecordRow() < 0 ||
        reader_->oRecordRow() != *ctx_.currentRow || !selection_->oBuilt() ||
        !reader_->oCache().oHasFieldList() || !reader_->oCache().oCurrentNumber(&record) ||
        record == kDrmNoRecord || reader_->oDeleted(reader_->oRecordRow()))
        return false;
    if (!readWrite_) {
        if (DrmQxSetReadWriteMode(ctx_.Connection(), ctx_.tableNumber, 1) != 0)
            return false;
        readWrite_ = true;
    }
    int32_t r = 0;
    const DrmFieldBlock *block = reader_->oCache().oCurrentBlock(&r);
    if (block == nullptr)
        return false;
    // The values of a row answered so and then not changed go.
    batchHeld_.resize(batchRows_.empty() ? 0 : batchRows_.back().heldEnd);
    const size_t start = batchHeld_.size();
    const auto count = static_cast<int32_t>(reader_->oCache().oFields().size());
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t *data = nullptr;
        size_t length = 0;
        if (!block->oValueBytes(r, k + reader_->oCache().oFirstField(), &data, &length)) {
            batchHeld_.resize(start);
            return false;
        }
        batchHeld_.insert(batchHeld_.end(), data, data + length);
    }
    speculative_ = true;
    speculativeRecord_ = record;
    changeRecord_ = record;
    lockedRow_ = reader_->oRecordRow();
    lockedAt_ = positionedAt_ = ctx_.database->currentRecordMoves;
    return true;
}

// The change (buffer) or deletion (null) of the row whose lock was answered
// from the window waits; the rows waiting go once they are many.
int32_t VDRMTableWriter::QueueBatchRow(QXHandle buffer)
{
    speculative_ = false;
    BatchRow row;
    row.row = reader_->oRecordRow();
    row.record = speculativeRecord_;
    row.buffer = buffer;
    row.heldEnd = static_cast<uint32_t>(batchHeld_.size());
    row.ordinal = batchCount_++;
    const size_t fieldsAt = batchFields_.size();
    try {
        // A logged change notes the fields it sets: their old values come
        // from the read under the lock, once the batch is sent.
        if (buffer != nullptr && logging_)
            batchFields_.insert(batchFields_.end(), changedFields_.begin(), changedFields_.end());
        row.fieldsEnd = static_cast<uint32_t>(batchFields_.size());
        batchRows_.push_back(row);
    } catch (...) {
        batchFields_.resize(fieldsAt);
        if (buffer)
            DrmQxApi().FreeHandle(buffer);
        return kDrmErrNoMemory;
    }
    batchBytes_ += buffer ? static_cast<size_t>(DrmQxApi().SizeOfHandle(buffer)) : 0;
    if (batchRows_.size() >= kBatchRows || batchHeld_.size() + batchBytes_ >= kBatchBytes)
        return FlushBatch();
    return 0;
}

// The first failure of the batch, that of the row counted `ordinal`: the
// rows before it were made.
void VDRMTableWriter::NoteBatchFailure(int32_t status, uint32_t ordinal)
{
    if (batchFailure_ != 0)
        return;
    batchFailure_ = status;
    batchMade_ = ordinal;
}

// The send failed as a whole: which changes the server made is not known,
// so a logged statement can no longer be put back.
void VDRMTableWriter::DropBatch()
{
    for (const BatchRow &row : batchRows_) {
        if (row.buffer)
            DrmQxApi().FreeHandle(row.buffer);
        if (row.buffer && logging_)
            logComplete_ = false;
    }
    batchRows_.clear();
    batchHeld_.clear();
    batchFields_.clear();
    batchBytes_ = 0;
    speculative_ = false;
}

int32_t VDRMTableWriter::FlushBatch()
{
    if (batchRows_.empty()) {
        batchHeld_.clear();
        return batchFailure_;
    }
    // The reply of the window sent ahead comes before the send's: taken now,
    // it stays for the move to it.
    reader_->oCache().oKeepAhead(ctx_.Connection());
    const std::vector<int16_t> &fields = reader_->oCache().oFields();
    const size_t n = batchRows_.size();
    // Each row gone to (which locks it), read under that lock, and changed
    // or deleted.
    batchSteps_.clear();
    for (const BatchRow &row : batchRows_) {
        batchSteps_.push_back(DrmQxStep{DrmQxStepKind::kGoto, row.record, nullptr});
        batchSteps_.push_back(DrmQxStep{DrmQxStepKind::kRead, kDrmNoRecord, nullptr});
        batchSteps_.push_back(row.buffer
                                  ? DrmQxStep{DrmQxStepKind::kModify, kDrmNoRecord, row.buffer}
                                  : DrmQxStep{DrmQxStepKind::kDelete, kDrmNoRecord, nullptr});
    }
    batchStatuses_.assign(batchSteps_.size(), 0);
    int32_t status = DrmQxRecordSteps(ctx_.Connection(), ctx_.tableNumber, batchSteps_.data(),
                                      static_cast<int32_t>(batchSteps_.size()), fields.data(),
                                      static_cast<int16_t>(fields.size()), batchStatuses_.data(),
                                      &batchRead_, &batchEnds_);
    ++ctx_.database->currentRecordMoves;
    if (status == 0 && batchEnds_.size() != n)
        status = kDrmErrBadReply;
    if (status != 0) {
        NoteBatchFailure(status, batchRows_.front().ordinal);
        DropBatch();
        return batchFailure_;
    }
    // The rows in their order: the first that was not read as its window
    // held it, or whose change failed, settles the batch.
    uint32_t heldAt = 0;
    uint32_t readAt = 0;
    uint32_t fieldsAt = 0;
    // The server's current record as the steps leave it: a go to that
    // fails leaves it where it was, so the later steps of that row act on
    // the record before it (the batch then runs again, but what they made
    // is put back on the record they made it on).
    int32_t current = kDrmNoRecord;
    for (size_t i = 0; i < n; ++i) {
        BatchRow &row = batchRows_[i];
        const int32_t *st = &batchStatuses_[kStepsPerRow * i];
        if (DrmQxBrokeConnection(st[0]) || DrmQxBrokeConnection(st[1]) ||
            DrmQxBrokeConnection(st[2]))
            NoteBatchFailure(QX_ERR_LINK, batchRows_.front().ordinal);
        const uint32_t heldLength = row.heldEnd - heldAt;
        const uint32_t readLength = batchEnds_[i] - readAt;
        const bool same =
            st[0] == 0 && st[1] == 0 && heldLength == readLength &&
            std::memcmp(batchHeld_.data() + heldAt, batchRead_.data() + readAt, heldLength) == 0;
        if (st[0] == 0)
            current = row.record;
        // A change made is logged with the old values the read under the
        // lock gave, whether or not they are the window's.
        if (row.buffer && logging_ && st[2] == 0) {
            if (st[1] == 0 && current != kDrmNoRecord)
                LogBatchRow(current, fieldsAt, row.fieldsEnd, batchRead_.data() + readAt,
                            readLength);
            else
                logComplete_ = false;
        }
        if (!row.buffer && st[2] == 0)
            current = kDrmNoRecord; // a deletion leaves no current record
        heldAt = row.heldEnd;
        readAt = batchEnds_[i];
        fieldsAt = row.fieldsEnd;
        int32_t done = same ? st[2] : kDrmErrBatchAgain;
        if (done == kNoCurrent || done == kDrmErrNoCurrentRecord)
            done = kDrmErrConflict; // locked by this connection: it cannot have gone
        if (done != 0) {
            NoteBatchFailure(done, row.ordinal);
            continue;
        }
        if (!row.buffer)
            reader_->oNoteDeleted(row.row);
    }
    for (BatchRow &row : batchRows_) {
        if (row.buffer)
            DrmQxApi().FreeHandle(row.buffer);
        row.buffer = nullptr;
    }
    batchRows_.clear();
    batchHeld_.clear();
    batchFields_.clear();
    batchBytes_ = 0;
    return batchFailure_;
}

// Logs a change the batch made on `record`: the old values of the fields
// batchFields_[fieldsAt, fieldsEnd) set, taken from the record's read (the
// values of the cursor's fields, as a window holds them).
void VDRMTableWriter::LogBatchRow(int32_t record, uint32_t fieldsAt, uint32_t fieldsEnd,
                                  const uint8_t *read, size_t length)
{
    const LoggedChange entry{record, static_cast<uint32_t>(logFields_.size()),
                             static_cast<uint32_t>(logValues_.size()), false};
    bool complete = false;
    try {
        std::vector<uint8_t> types;
        for (int16_t f : reader_->oCache().oFields())
            types.push_back(ctx_.FieldType(f));
        std::vector<uint8_t> bytes(4);
        PlatPutHost32(bytes.data(), 1);
        bytes.insert(bytes.end(), read, read + length);
        DrmFieldBlock block;
        complete = block.oLoad(std::move(bytes), types, 1) == 0 && block.oRecordCount() == 1;
        for (uint32_t i = fieldsAt; complete && i < fieldsEnd; ++i) {
            const int32_t k = reader_->oCache().oFieldIndex(batchFields_[i]);
            const uint8_t *data = nullptr;
            size_t size = 0;
            complete = k >= 0 && block.oValueBytes(0, k, &data, &size);
            if (complete) {
                logFields_.push_back(batchFields_[i]);
                logValues_.insert(logValues_.end(), data, data + size);
            }
        }
        if (complete)
            log_.push_back(entry);
    } catch (...) {
        complete = false;
    }
    if (!complete) {
        logComplete_ = false; // this change could not be undone
        logFields_.resize(entry.fields);
        logValues_.resize(entry.values);
    }
}

void VDRMTableWriter::FlushBatchBeforeMove(int32_t direction)
{
    if (direction == kDrmMoveNext && *ctx_.currentRow >= 0 &&
        *ctx_.currentRow + 1 < *ctx_.rowCount && reader_->oCache().oHolds(*ctx_.currentRow + 2))
        return;
    FlushBatch();
}

int32_t VDRMTableWriter::BatchOperation(uint32_t operation)
{
    if (operation == kDrmLogBatchMade)
        return static_cast<int32_t>(std::min<uint32_t>(batchMade_, batchCount_));
    if (operation == kDrmLogBatch) {
        int32_t status = FlushBatch();
        batchFailure_ = 0;
        batchCount_ = 0;
        batchMade_ = UINT32_MAX;
        if (status != 0)
            return status;
        if (!DrmQxServesRecordSteps())
            return kDrmErrNotSupported;
        batch_ = true;
        return 0;
    }
    // kDrmLogBatchEnd
    const int32_t status = FlushBatch();
    reader_->oCache().oForgetKept();
    batch_ = false;
    speculative_ = false;
    batchFailure_ = 0;
    return status;
}
