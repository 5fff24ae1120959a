// Record changes of the table cursor, row by row: insert, update, delete.
// The rule every change keeps (no lost update) and the other roads are in
// drm_table_writer.h.
//
// A change runs InitUpdate(0 insert, 2 modify), SetColumn per field, then
// UpdateRecord. Values go into a netclient record buffer as they come,
// except text and picture values: these may arrive in pieces (the append
// flag), so they are gathered here and added when the record is sent.
// Modify and delete work on the record the cursor is positioned on (by a
// move, a seek or a bookmark), found on the server by its record number.
//
// A change is computed from the record as it is once this connection holds
// its lock, never from a read made before: going to the record in
// read-write mode locks it, and one field read of the fields the cursor
// reads both tells whether another connection holds it (then the cursor
// waits a little and goes to it again) and reads the record again into the
// cache, before the engine evaluates the new values or its checks. A change
// of a record costs three requests: go to, that read, and the change; the
// go to and the read go out together, so two round trips. While the engine
// changes every row of the cursor in order (oChangeLog kDrmLogInOrder), the
// change of a row carries the go to and read of the next row of the window
// too, and the cursor takes that read when it comes to the row with the
// server's current record not moved since: one round trip a row. While the
// engine changes or deletes some of the rows in order (kDrmLogInOrderSome:
// a WHERE the server could not take whole), the change or deletion of a row
// is held back on the connection and leaves in front of its next request:
// with the go to and read that lock the next row changed, so one round trip
// a row again; alone, in front of any other request (a window's read), so
// the server meets the requests in the order they were made. A deletion
// leaves no current record; the next row is gone to by its record number,
// which the deletion does not change (a selection's later positions move
// down, and the cursor counts its own deletions when it asks by position).
//
// Inside a transaction of the statement's own the changes of many rows go
// together instead (kDrmLogBatch, drm_table_batch.cpp).
//
// The change log keeps the old values of the fields each change set and
// the number of each record added (asked of the server, one request), so
// that a statement failing part way inside a transaction can put its
// records back and delete those it added.
#include "driver/Sources/drm_table_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"
#include "driver/Sources/drm_trace.h"
#include "driver/Sources/drm_values.h"
#include "platform/byteorder.h"

namespace {

constexpr uint32_t kTextMaxLength = 0xFFFF;
constexpr int32_t kNoBuffer = -32003;
constexpr int32_t kPositionOutside = -9945; // beyond the selection's end
constexpr int32_t kRecordLocked = -9967;    // held by another connection
// How long a change waits for a record another connection holds: the
// server keeps such a lock only while that connection changes the record
// (or to the end of its transaction), so a short wait covers the first case.
constexpr auto kLockWait = std::chrono::milliseconds(2000);

// Waits with the module lock let go (the entry point that called holds it
// once): the connection that holds the record may be one of this process,
// which needs the lock to finish its change.
void PauseUnlocked(std::chrono::microseconds pause)
{
    DrmModuleLock().unlock();
    std::this_thread::sleep_for(pause);
    DrmModuleLock().lock();
}

bool IsLong(uint8_t serverType)
{
    return serverType == QX_TYPE_TEXT || serverType == QX_TYPE_PICTURE;
}

constexpr size_t kPendingFieldsMax = 4096;

// A value whose bytes lie in a handle of its own (freed once added).
bool HoldsHandle(const QXValue &value)
{
    return (value.type == QX_TYPE_TEXT || value.type == QX_TYPE_PICTURE ||
            value.type == QX_TYPE_BLOB) &&
           value.data != nullptr;
}

} // namespace

void VDRMTableWriter::oRelease()
{
    FreeRecordBuffer();
    if (spareBuffer_)
        DrmQxApi().FreeHandle(spareBuffer_);
    spareBuffer_ = nullptr;
    DropBatch();
    DropHeldInserts();
}

// Whatever the change left in its buffer (all its fields, or part of them
// when it failed) goes as it ends: a buffer kept is empty.
void VDRMTableWriter::FreeRecordBuffer()
{
    if (recordBuffer_ && !spareBuffer_ &&
        DrmQxApi().ClearBuffer(ctx_.Connection(), recordBuffer_)) {
        spareBuffer_ = recordBuffer_;
        spareConnection_ = ctx_.Connection();
    } else if (recordBuffer_) {
        DrmQxApi().FreeHandle(recordBuffer_);
    }
    recordBuffer_ = nullptr;
    pendingLong_.clear();
    pendingFieldNumbers_.clear();
    pendingFieldValues_.clear();
    changedFields_.clear();
}

QXHandle VDRMTableWriter::MakeRecordBuffer()
{
    QXHandle spare = spareBuffer_;
    spareBuffer_ = nullptr;
    if (spare && spareConnection_ == ctx_.Connection())
        return spare;
    if (spare)
        DrmQxApi().FreeHandle(spare);
    return DrmQxCreateBuffer(ctx_.Connection(), ctx_.tableNumber);
}

void VDRMTableWriter::NoteChangedField(int16_t field)
{
    if (std::find(changedFields_.begin(), changedFields_.end(), field) == changedFields_.end())
        changedFields_.push_back(field);
}

// Makes the cursor's record the server's current record, in read-write
// mode (set once per cursor: nothing here sets the table back to read-only),
// and reads it there: the fields the cursor reads into the cache (`reread`,
// when it has a field list), else its first field, which tells the lock all
// the same (*locked: another connection holds it). The record is gone to by
// its record number, which came with the values of the window it was read
// from (or is read apart, from a server that sends numbers only alone), so
// a record that went meanwhile is no longer found (no current record): the
// go to and the read then travel together, one round trip. A selection of
// one record read without numbers is gone to by position (its first
// position holds that record or nothing), and read once the go to answered.
int32_t VDRMTableWriter::GotoCurrentRecord(int32_t *record, bool reread, uint8_t *locked,
                                           bool *changed)
{
    *record = kDrmNoRecord;
    *locked = 0;
    int32_t status = 0;
    if (!readWrite_) {
        status = DrmQxSetReadWriteMode(ctx_.Connection(), ctx_.tableNumber, 1);
        readWrite_ = status == 0;
    }
    if (status == 0 && !reader_->oCache().oCurrentNumber(record) && *ctx_.rowCount > 1)
        status = reader_->oRecordOfRow(reader_->oRecordRow(), record);
    if (status != 0)
        return status;
    if (TakeLockedAhead(*record, reread, &status, locked, changed))
        return status;
    const bool intoCache = reread && reader_->oCache().oHasFieldList();
    const int16_t first = 1;
    if (*record != kDrmNoRecord) {
        status = intoCache ? reader_->oCache().oReadCurrent(ctx_.Connection(), record, locked,
                                                            changed, true)
                           : DrmQxGotoRecordGetFields(ctx_.Connection(), ctx_.tableNumber, *record,
                                                      &first, 1, locked);
        positionedAt_ = ++ctx_.database->currentRecordMoves;
        return status;
    }
    status = claim_->oClaimSelection();
    if (status == 0)
        status = DrmQxGotoSelectedRecord(ctx_.Connection(), ctx_.tableNumber,
                                         reader_->oRowPosition(reader_->oRecordRow()) + 1);
    positionedAt_ = ++ctx_.database->currentRecordMoves;
    if (status != 0)
        return status;
    return intoCache ? reader_->oCache().oReadCurrent(ctx_.Connection(), record, locked, changed)
                     : DrmQxGetFields(ctx_.Connection(), ctx_.tableNumber, &first, 1, locked);
}

bool VDRMTableWriter::TakeLockedAhead(int32_t record, bool reread, int32_t *status, uint8_t *locked,
                                      bool *changed)
{
    if (!lockedAhead_.out)
        return false;
    lockedAhead_.out = false;
    // Only while the server's current record is still the one gone to: a
    // lock taken then is held still, and no other connection changed the
    // record since it was read.
    if (record == kDrmNoRecord || lockedAhead_.row != reader_->oRecordRow() ||
        lockedAhead_.record != record || lockedAhead_.moves != ctx_.database->currentRecordMoves)
        return false;
    positionedAt_ = lockedAhead_.moves;
    *status = lockedAhead_.status;
    *locked = lockedAhead_.locked;
    if (*status == 0 && !*locked && reread && reader_->oCache().oHasFieldList())
        *status = reader_->oCache().oTakeRead(std::move(lockedAhead_.bytes), changed);
    return true;
}

// While the engine changes every row of the cursor in order, the change of a
// row also goes to the next one and reads it, the three requests sent
// together, when the next row is the window's next one with its record
// number (the engine locks that row next, and changes it unless another
// connection changed it meanwhile so that it no longer meets the WHERE).
int32_t VDRMTableWriter::NextRowAhead() const
{
    int32_t record = kDrmNoRecord;
    if (!changesInOrder_ || !selection_->oBuilt() || reader_->oAnyDeleted() ||
        reader_->oRecordRow() != *ctx_.currentRow || *ctx_.currentRow + 1 >= *ctx_.rowCount ||
        !reader_->oCache().oHasFieldList() ||
        !reader_->oCache().oNumberAt(*ctx_.currentRow + 2, &record))
        return kDrmNoRecord;
    return record;
}

// The engine's changes in order end: a row locked ahead and not changed is
// let go, as the change road without it leaves the rows it did not reach.
void VDRMTableWriter::EndChangesInOrder()
{
    changesInOrder_ = false;
    if (lockedAhead_.out && lockedAhead_.moves == ctx_.database->currentRecordMoves &&
        lockedAhead_.status == 0 && !lockedAhead_.locked)
        DrmQxUnlockCurrentRecord(ctx_.Connection(), ctx_.tableNumber);
    lockedAhead_.out = false;
}

bool VDRMTableWriter::HoldsCurrentLock() const
{
    return lockedRow_ == reader_->oRecordRow() && lockedAt_ == positionedAt_ &&
           positionedAt_ == ctx_.database->currentRecordMoves;
}

bool VDRMTableWriter::WaitForLock(std::chrono::steady_clock::time_point deadline,
                                  std::chrono::microseconds *pause)
{
    if (std::chrono::steady_clock::now() + *pause > deadline)
        return false;
    PauseUnlocked(*pause);
    *pause = std::min<std::chrono::microseconds>(*pause * 2, std::chrono::milliseconds(20));
    return true;
}

// Inside a transaction, a record the cursor locked by going to it and then
// neither changed nor deleted would lose that lock as the cursor goes to
// the next one, yet the engine may delete it later by its number, on the
// check it made under the lock (a DELETE that locks and checks every row
// before it deletes any). So such a record is held for the transaction: a
// change with no field, held back to leave in front of the next go to and
// read (no round trip of its own). Not on the roads that change each row
// they lock, or hold it themselves.
void VDRMTableWriter::HoldPassedRecord()
{
    if (lockedRow_ < 0 || lockedAt_ != ctx_.database->currentRecordMoves || changesHeld_ ||
        changesInOrder_ || batch_ || !ctx_.database->session->transactionOpen)
        return;
    lockedRow_ = -1;
    if (QXHandle buffer = DrmQxCreateBuffer(ctx_.Connection(), ctx_.tableNumber))
        DrmQxDeferChange(ctx_.Connection(), DrmQxDeferred::kModify, ctx_.tableNumber, buffer);
    else
        passedUnheld_ = true;
}

// Goes to the cursor's record and makes sure this connection holds its lock:
// while another connection holds it, waits and goes to it again, up to
// kLockWait (then -9967, "record is locked"). With `reread` the fields the
// cursor reads come with the read that tells it, into the cache.
int32_t VDRMTableWriter::LockCurrentRecord(bool reread, bool *changed)
{
    HoldPassedRecord();
    lockedRow_ = -1;
    changeRecord_ = kDrmNoRecord;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(200);
    int32_t record = kDrmNoRecord;
    for (;;) {
        uint8_t locked = 0;
        int32_t status = GotoCurrentRecord(&record, reread, &locked, changed);
        if (status != 0)
            return status;
        if (!locked)
            break;
        if (!WaitForLock(deadline, &pause))
            return kRecordLocked;
    }
    lockedRow_ = reader_->oRecordRow();
    lockedAt_ = positionedAt_;
    changeRecord_ = record;
    return 0;
}

// Locks the cursor's record again for a change whose values were computed
// while it was locked before; a record that changed meanwhile refuses it.
int32_t VDRMTableWriter::RelockUnchanged()
{
    bool changed = false;
    int32_t status = LockCurrentRecord(true, &changed);
    return status == 0 && changed ? kDrmErrConflict : status;
}

int32_t VDRMTableWriter::oInitUpdate(uint32_t mode)
{
    FreeRecordBuffer();
    speculative_ = false;
    updateMode_ = mode;
    if (mode != 0 && mode != 2)
        return 0;
    if (mode == 2) {
        if (int32_t held = HeldChangeStatus())
            return held;
        if (reader_->oRecordRow() < 0 || reader_->oDeleted(reader_->oRecordRow()))
            return kDrmErrNoCurrentRecord;
        if (batch_ && batchFailure_ != 0)
            return batchFailure_;
        if (batch_ && SpeculateLock()) {
            recordBuffer_ = MakeRecordBuffer();
            return recordBuffer_ ? 0 : kNoBuffer;
        }
        if (batch_) {
            // A row that goes the usual way goes after the changes waiting.
            if (int32_t failure = FlushBatch())
                return failure;
        }
        int32_t status = LockCurrentRecord(true);
        if (int32_t held = HeldChangeStatus())
            return held; // the change that waited failed: this row is not held
        if (status != 0)
            return status;
    }
    recordBuffer_ = MakeRecordBuffer();
    return recordBuffer_ ? 0 : kNoBuffer;
}

int32_t VDRMTableWriter::oSetColumn(uint32_t field, const void *data, uint32_t length,
                                    uint32_t append, uint32_t isNull)
{
    const VDRMFieldDefArray *defs = ctx_.Fields();
    const uint8_t type = ctx_.FieldType(static_cast<int32_t>(field));
    if (type == 0xFF)
        return -1;
    if (!recordBuffer_)
        return kNoBuffer;
    const auto number = static_cast<int16_t>(field);
    NoteChangedField(number);
    if (IsLong(type)) {
        std::vector<uint8_t> &value = pendingLong_[number];
        if (!append || isNull)
            value.clear();
        if (isNull || length == 0)
            return 0;
        if (!data)
            return kDrmErrBufferTooSmall;
        if (type == QX_TYPE_TEXT && length > kTextMaxLength - value.size())
            return kDrmErrTruncation; // a text holds at most 65535 bytes
        const auto *bytes = static_cast<const uint8_t *>(data);
        value.insert(value.end(), bytes, bytes + length);
        return 0;
    }
    QXValue slot{};
    if (isNull) {
        slot.type = type;
    } else {
        if (type == QX_TYPE_ALPHA) {
            uint32_t room = DrmFieldLength(defs->oGet(static_cast<int32_t>(field) - 1).row);
            if (room == 0 || room > kDrmAlphaMaxWrite)
                room = kDrmAlphaMaxWrite;
            if (length > room) {
                const auto *bytes = static_cast<const uint8_t *>(data);
                if (!data ||
                    std::any_of(bytes + room, bytes + length, [](uint8_t c) { return c != ' '; }))
                    return kDrmErrTruncation;
                length = room; // only trailing blanks go
            }
        }
        slot.type = 0xFF;
        int32_t result =
            DrmValueFromC(ctx_.CodePage(), DrmTypeCatalogEntry(type), data, length, &slot);
        if (result != 0) {
            DrmFreeValue(&slot);
            return result;
        }
    }
    if (!HoldsHandle(slot)) {
        // Added with the record's other fields when it is written (a
        // change that sets fields over and over adds them in parts).
        if (pendingFieldNumbers_.size() >= kPendingFieldsMax) {
            if (int32_t status = AddPendingFields())
                return status;
        }
        try {
            pendingFieldNumbers_.push_back(number);
            pendingFieldValues_.push_back(slot);
        } catch (...) {
            pendingFieldNumbers_.resize(pendingFieldValues_.size());
            return kDrmErrNoMemory;
        }
        return 0;
    }
    int32_t status = AddPendingFields(); // the fields set before it go first
    if (status == 0)
        status = DrmQxAddToBuffer(ctx_.Connection(), recordBuffer_, number, &slot);
    DrmFreeValue(&slot);
    return status;
}

int32_t VDRMTableWriter::AddPendingFields()
{
    if (pendingFieldNumbers_.empty())
        return 0;
    int32_t status = DrmQxAddFieldsToBuffer(
        ctx_.Connection(), recordBuffer_, static_cast<int16_t>(pendingFieldNumbers_.size()),
        pendingFieldNumbers_.data(), pendingFieldValues_.data());
    pendingFieldNumbers_.clear();
    pendingFieldValues_.clear();
    return status;
}

int32_t VDRMTableWriter::AddPendingLongValues()
{
    for (auto &[field, bytes] : pendingLong_) {
        const uint8_t type = ctx_.FieldType(field);
        QXValue slot{};
        int32_t status = 0;
        if (bytes.empty()) {
            slot.type = type; // the empty value: no handle to make
        } else {
            slot.type = 0xFF;
            status = DrmValueFromC(ctx_.CodePage(), DrmTypeCatalogEntry(type), bytes.data(),
                                   static_cast<uint32_t>(bytes.size()), &slot);
        }
        if (status == 0)
            status = DrmQxAddToBuffer(ctx_.Connection(), recordBuffer_, field, &slot);
        DrmFreeValue(&slot);
        if (status != 0)
            return status;
    }
    return 0;
}

int32_t VDRMTableWriter::oUpdateRecord()
{
    int32_t status = 0;
    if (updateMode_ == 0 || updateMode_ == 2) {
        if (!recordBuffer_)
            status = kNoBuffer;
        if (status == 0)
            status = AddPendingFields();
        if (status == 0)
            status = AddPendingLongValues();
        if (status == 0 && updateMode_ == 2 && speculative_) {
            // Its lock was answered from the window: the change waits.
            QXHandle buffer = recordBuffer_;
            recordBuffer_ = nullptr;
            status = QueueBatchRow(buffer);
            FreeRecordBuffer();
            return status;
        }
        // A change goes to the server's current record: when another cursor
        // moved it since the change was opened (the engine evaluates the new
        // values in between, subqueries on this table included), the lock
        // went with it and another connection may have changed the record
        // since: the values were computed from a record that may be stale,
        // so the change is refused unless the record is locked again and
        // still holds what was read.
        if (status == 0 && updateMode_ == 2 && !HoldsCurrentLock())
            status = RelockUnchanged();
        if (status == 0 && updateMode_ == 0 && holdInserts_) {
            // Held to go with the others (oSendInserts).
            try {
                heldInserts_.push_back(recordBuffer_);
            } catch (...) {
                status = kDrmErrNoMemory;
            }
            if (status == 0)
                recordBuffer_ = nullptr;
            FreeRecordBuffer();
            return status;
        }
        const int32_t next = status == 0 && updateMode_ == 2 ? NextRowAhead() : kDrmNoRecord;
        bool ahead = false;
        if (status == 0 && updateMode_ == 2 && changesHeld_) {
            DrmQxDeferChange(ctx_.Connection(), DrmQxDeferred::kModify, ctx_.tableNumber,
                             recordBuffer_);
            recordBuffer_ = nullptr; // the connection's until it is sent
        } else if (status == 0 && next != kDrmNoRecord) {
            LockedAhead &a = lockedAhead_;
            status = reader_->oCache().oModifyThenRead(ctx_.Connection(), recordBuffer_, next,
                                                       &ahead, &a.status, &a.locked, &a.bytes);
            ahead = ahead && status == 0;
            a.row = *ctx_.currentRow + 1;
            a.record = next;
        } else if (status == 0) {
            status = updateMode_ == 0 ? DrmQxNewRecord(ctx_.Connection(), recordBuffer_)
                                      : DrmQxModifyRecord(ctx_.Connection(), recordBuffer_);
        }
        ++ctx_.database->currentRecordMoves; // a new record is the current one
        if (ahead) {
            lockedAhead_.out = true;
            lockedAhead_.moves = ++ctx_.database->currentRecordMoves; // the next one is
        }
        if (status == 0 && updateMode_ == 2 && batch_)
            ++batchCount_; // a row the usual way, in its place among the others
        const size_t logged = log_.size();
        if (status == 0 && updateMode_ == 2 && logging_)
            LogChange();
        if (changesHeld_ && updateMode_ == 2)
            heldLogged_ = log_.size() > logged;
        if (status == 0 && updateMode_ == 0 && logging_)
            LogInsert();
    }
    FreeRecordBuffer();
    return status;
}

int32_t VDRMTableWriter::oDeleteRecord()
{
    if (reader_->oRecordRow() < 0 || reader_->oDeleted(reader_->oRecordRow()))
        return kDrmErrNoCurrentRecord;
    // Opened as a change (mode 2) the record is locked and was read again
    // for the engine's checks; otherwise it is locked here.
    if (speculative_ && HoldsCurrentLock()) {
        FreeRecordBuffer();
        return QueueBatchRow(nullptr); // its lock was answered from the window
    }
    if (batch_) {
        // A row that goes the usual way goes after the changes waiting.
        if (int32_t failure = FlushBatch())
            return failure;
    }
    const bool held = HoldsCurrentLock();
    int32_t status = held ? 0 : LockCurrentRecord(false);
    if (int32_t failure = HeldChangeStatus())
        status = failure;
    FreeRecordBuffer();
    if (status == 0 && held && changesHeld_) {
        DrmQxDeferChange(ctx_.Connection(), DrmQxDeferred::kDelete, ctx_.tableNumber, nullptr);
        heldLogged_ = false;
    } else if (status == 0) {
        status = DrmQxDeleteCurrentRecord(ctx_.Connection(), ctx_.tableNumber);
    }
    ++ctx_.database->currentRecordMoves; // no current record is left
    if (status == 0 && batch_)
        ++batchCount_; // a row the usual way, in its place among the others
    if (status == 0)
        reader_->oNoteDeleted(reader_->oRecordRow());
    return status;
}

// ---- The change log ---------------------------------------------------------

int32_t VDRMTableWriter::oChangeLog(uint32_t operation)
{
    if (operation == kDrmLogBatch || operation == kDrmLogBatchEnd || operation == kDrmLogBatchMade)
        return BatchOperation(operation);
    if (!batchRows_.empty())
        FlushBatch();
    if (operation == kDrmLogHeldFailed) {
        const bool failed = heldFailed_;
        heldFailed_ = false;
        return failed ? 1 : 0;
    }
    if (operation == kDrmLogHoldInserts || operation == kDrmLogHoldInsertsEnd) {
        DropHeldInserts();
        holdInserts_ = operation == kDrmLogHoldInserts;
        return 0;
    }
    if (operation == kDrmLogInOrder || operation == kDrmLogInOrderEnd ||
        operation == kDrmLogInOrderSome) {
        EndChangesInOrder();
        int32_t status = 0;
        if (changesHeld_) {
            // The change still waiting goes now; a row locked last and not
            // changed is let go, as the next row's go to would have.
            DrmQxSettleDeferred(ctx_.Connection());
            status = HeldChangeStatus();
            if (HoldsCurrentLock())
                DrmQxUnlockCurrentRecord(ctx_.Connection(), ctx_.tableNumber);
        }
        changesInOrder_ = operation == kDrmLogInOrder;
        changesHeld_ = operation == kDrmLogInOrderSome;
        if (changesHeld_) {
            heldFailed_ = false;
            DrmQxTakeDeferredStatus(ctx_.Connection()); // none is this loop's yet
        }
        return status;
    }
    int32_t status = 0;
    if (operation == kDrmLogUndo)
        status = logComplete_ ? UndoChanges() : kDrmErrNotSupported;
    logging_ = operation == kDrmLogStart;
    logComplete_ = true;
    heldLogged_ = false;
    log_.clear();
    logFields_.clear();
    logValues_.clear();
    return status;
}

int32_t VDRMTableWriter::HeldChangeStatus()
{
    if (!changesHeld_)
        return 0;
    const int32_t status = DrmQxTakeDeferredStatus(ctx_.Connection());
    heldFailed_ = heldFailed_ || status != 0;
    if (status != 0 && heldLogged_ && !log_.empty()) {
        // The change did not happen: nothing to put back.
        logFields_.resize(log_.back().fields);
        logValues_.resize(log_.back().values);
        log_.pop_back();
        heldLogged_ = false;
    }
    return status == kDrmErrNoCurrentRecord ? kDrmErrConflict : status;
}

void VDRMTableWriter::DropHeldInserts()
{
    for (QXHandle b : heldInserts_)
        DrmQxApi().FreeHandle(b);
    heldInserts_.clear();
}

int32_t VDRMTableWriter::oSendInserts(uint32_t *created)
{
    *created = 0;
    if (heldInserts_.empty())
        return 0;
    const auto count = static_cast<int32_t>(heldInserts_.size());
    std::vector<int32_t> statuses(heldInserts_.size(), 0), records(heldInserts_.size(), -1);
    int32_t status = DrmQxNewRecords(ctx_.Connection(), heldInserts_.data(), count,
                                     ctx_.tableNumber, statuses.data(), records.data());
    DropHeldInserts();
    ++ctx_.database->currentRecordMoves; // the last new record is the current one
    if (status != 0)
        return status;
    int32_t refused = 0;
    while (refused < count && statuses[static_cast<size_t>(refused)] == 0)
        ++refused;
    for (int32_t i = 0; i < refused && logging_; ++i)
        log_.push_back(LoggedChange{records[static_cast<size_t>(i)],
                                    static_cast<uint32_t>(logFields_.size()),
                                    static_cast<uint32_t>(logValues_.size()), true});
    if (logging_ &&
        std::any_of(records.begin(), records.begin() + refused, [](int32_t r) { return r < 0; }))
        logComplete_ = false; // a record that could not be found again
    *created = static_cast<uint32_t>(refused);
    if (refused == count)
        return 0;
    // The server went on after the refused record: what it created after
    // it goes again, the last first, so that the table holds what sending
    // the records one by one up to the refused one would have left.
    int32_t undo = 0;
    for (int32_t i = count; i-- > refused + 1;) {
        const int32_t sent = statuses[static_cast<size_t>(i)];
        const int32_t record = records[static_cast<size_t>(i)];
        if (sent != 0 && sent != QX_ERR_LINK)
            continue; // refused or never sent: not in the table
        int32_t s = sent != 0 ? sent : record < 0 ? kDrmErrBadReply : 0;
        if (s == 0)
            s = DrmQxGotoRecord(ctx_.Connection(), ctx_.tableNumber, record);
        if (s == 0)
            s = DrmQxDeleteCurrentRecord(ctx_.Connection(), ctx_.tableNumber);
        if (s != 0 && undo == 0)
            undo = s;
    }
    ++ctx_.database->currentRecordMoves; // no current record is left
    return undo != 0 ? undo : statuses[static_cast<size_t>(refused)];
}

// Logs the change just sent: the old values of the fields it set, as the
// cache holds them from the read made under the record's lock.
int32_t VDRMTableWriter::LogChange()
{
    int32_t r = 0;
    const DrmFieldBlock *block = reader_->oCache().oCurrentBlock(&r);
    const LoggedChange entry{changeRecord_, static_cast<uint32_t>(logFields_.size()),
                             static_cast<uint32_t>(logValues_.size()), false};
    bool complete = block != nullptr && changeRecord_ != kDrmNoRecord;
    for (size_t i = 0; complete && i < changedFields_.size(); ++i) {
        const int32_t k = reader_->oCache().oFieldIndex(changedFields_[i]);
        const uint8_t *data = nullptr;
        size_t length = 0;
        complete =
            k >= 0 && block->oValueBytes(r, k + reader_->oCache().oFirstField(), &data, &length);
        if (complete) {
            logFields_.push_back(changedFields_[i]);
            logValues_.insert(logValues_.end(), data, data + length);
        }
    }
    if (!complete) {
        logComplete_ = false; // this change could not be undone
        logFields_.resize(entry.fields);
        logValues_.resize(entry.values);
        return 0;
    }
    log_.push_back(entry);
    return 0;
}

// Logs the record just added, to be deleted again: the server tells its
// number (the new record is its current one).
void VDRMTableWriter::LogInsert()
{
    int32_t record = kDrmNoRecord;
    if (DrmQxCurrentRecordNumber(ctx_.Connection(), ctx_.tableNumber, &record) != 0 || record < 0) {
        logComplete_ = false; // this record could not be found again
        return;
    }
    log_.push_back(LoggedChange{record, static_cast<uint32_t>(logFields_.size()),
                                static_cast<uint32_t>(logValues_.size()), true});
}

// Changes the logged records back, the last changed first: an added record
// is deleted; a changed one is gone to by its number and given its old
// values. Changed back in that order no
// value of a unique field meets itself: each record takes back a value that
// no record changed after it holds any more.
int32_t VDRMTableWriter::UndoChanges()
{
    int32_t status = 0;
    for (size_t e = log_.size(); status == 0 && e-- > 0;) {
        const LoggedChange &change = log_[e];
        if (change.dropped)
            continue;
        if (change.inserted) {
            status = DrmQxGotoRecord(ctx_.Connection(), ctx_.tableNumber, change.record);
            if (status == 0)
                status = DrmQxDeleteCurrentRecord(ctx_.Connection(), ctx_.tableNumber);
            ++ctx_.database->currentRecordMoves;
            continue;
        }
        const bool last = e + 1 == log_.size();
        const size_t fieldsEnd = last ? logFields_.size() : log_[e + 1].fields;
        const size_t valuesEnd = last ? logValues_.size() : log_[e + 1].values;
        // The old values, read back as a block of one record.
        std::vector<uint8_t> types;
        for (size_t f = change.fields; f < fieldsEnd; ++f)
            types.push_back(ctx_.FieldType(logFields_[f]));
        std::vector<uint8_t> bytes(4);
        PlatPutHost32(bytes.data(), 1);
        bytes.insert(bytes.end(), logValues_.begin() + change.values,
                     logValues_.begin() + static_cast<ptrdiff_t>(valuesEnd));
        DrmFieldBlock block;
        status = block.oLoad(std::move(bytes), types, 1);
        if (status == 0)
            status = DrmQxGotoRecord(ctx_.Connection(), ctx_.tableNumber, change.record);
        ++ctx_.database->currentRecordMoves;
        QXHandle buffer =
            status == 0 ? DrmQxCreateBuffer(ctx_.Connection(), ctx_.tableNumber) : nullptr;
        if (status == 0 && !buffer)
            status = kNoBuffer;
        for (size_t f = change.fields; status == 0 && f < fieldsEnd; ++f) {
            QXValue slot{};
            status = block.oGetField(0, static_cast<int32_t>(f - change.fields), &slot) == 0
                         ? DrmQxAddToBuffer(ctx_.Connection(), buffer, logFields_[f], &slot)
                         : kDrmErrBadReply;
            DrmFreeValue(&slot);
        }
        if (status == 0)
            status = DrmQxModifyRecord(ctx_.Connection(), buffer);
        if (buffer)
            DrmQxApi().FreeHandle(buffer);
    }
    return status;
}
