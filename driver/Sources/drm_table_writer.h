// The writer of a table cursor: how a row changes.
//
// No lost update. Every road of a change keeps one rule: a record is
// changed or deleted only while this connection holds its lock, and only on
// values read (or searched) under that lock, so a change another connection
// made before the lock is seen, and the WHERE is met by the record as it
// stands. A lock is held by going to the record in read-write mode (until
// the server's current record moves), or inside a transaction by a change
// of the record with no field included (a hold, until the transaction
// ends). A change whose values were computed while the record was locked
// goes only while it is locked still, or once it is locked again and read
// unchanged (else kDrmErrConflict). The roads:
// - row by row (drm_table_changes.cpp): the record gone to, locked and read
//   again before the engine computes the new values and checks its WHERE;
//   in order, the change of a row also locks and reads the next one
//   (kDrmLogInOrder), or waits on the connection to leave with the next
//   row's lock (kDrmLogInOrderSome);
// - rows together inside the statement's own transaction
//   (kDrmLogBatch, drm_table_batch.cpp): a row's lock is answered from the
//   window and its change waits; each row is gone to (locked), read under
//   that lock and changed in one send, the change keeping it locked to the
//   transaction's end, and a row read otherwise than its window held it
//   fails the batch (kDrmErrBatchAgain), to run again row by row;
// - the delete of what a filter finds (drm_table_setdelete.cpp): inside a
//   transaction only, every record of the search held first, the search
//   made again within the held records, and only those deleted; outside
//   one, or where the server cannot, declined (kDrmErrNotPushed), for the
//   row-by-row road;
// - records by bookmark (drm_table_setdelete.cpp), inside a transaction
//   only, after a first pass that locked and checked each and held it.
//
// Order of calls: per row InitUpdate (0 insert, 2 modify) with the cursor on
// the row, SetColumn per field, then UpdateRecord; or DeleteRecord. The
// change log (oChangeLog) starts before the rows and is kept, undone or
// stopped after them; the in-order, batch and held-insert modes are
// switched on before the rows and off after them (each flushes what waits).
// A move of the cursor is announced (oFlushBatchBeforeMove) before it is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "driver/Sources/drm_table_selection.h"

class VDRMTableWriter {
public:
    VDRMTableWriter(const DrmTableContext &context, DrmTableClaim *claim, VDRMTableReader *reader,
                    VDRMTableSelection *selection)
        : ctx_(context), claim_(claim), reader_(reader), selection_(selection)
    {}
    VDRMTableWriter(const VDRMTableWriter &) = delete;
    VDRMTableWriter &operator=(const VDRMTableWriter &) = delete;

    int32_t oInitUpdate(uint32_t mode);
    int32_t oSetColumn(uint32_t field, const void *data, uint32_t length, uint32_t append,
                       uint32_t isNull);
    int32_t oUpdateRecord();
    int32_t oDeleteRecord();
    int32_t oDeleteSelection(uint32_t *count);
    int32_t oDeleteBookmarks(const uint8_t *bookmarks, uint32_t stride, const uint32_t *lengths,
                             uint32_t count, uint32_t *deleted);
    int32_t oChangeLog(uint32_t operation);
    int32_t oSendInserts(uint32_t *created);
    // Sends what waits before a move that leaves the window (a deletion
    // moves the later rows' positions on the server).
    void oFlushBatchBeforeMove(int32_t direction)
    {
        if (!batchRows_.empty())
            FlushBatchBeforeMove(direction);
    }
    // Lets go of every buffer held (the cursor goes).
    void oRelease();

private:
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
    // The failure of a change that waited, when the server told it; a
    // failure that reads as "no current record" is told as a conflict (the
    // caller would take it for a row gone).
    int32_t HeldChangeStatus();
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
    // Ends the open change's record buffer: emptied and kept for the next
    // change (one buffer serves row after row), or released.
    void FreeRecordBuffer();
    // The record buffer of a change being opened: the one kept, or a new
    // one; null when none could be made.
    QXHandle MakeRecordBuffer();
    // The record numbers of the whole selection (drm_table_setdelete.cpp).
    int32_t SelectionRecordNumbers(std::vector<int32_t> *records);
    // One pass of the delete of what the filter finds, over held records.
    int32_t DeleteHeldSelection(uint32_t *count);
    void NoteBatchFailure(int32_t status, uint32_t ordinal);
    void FlushBatchBeforeMove(int32_t direction);
    int32_t BatchOperation(uint32_t operation);
    bool SpeculateLock();
    int32_t QueueBatchRow(QXHandle buffer);
    int32_t FlushBatch();
    void DropBatch();
    void LogBatchRow(int32_t record, uint32_t fieldsAt, uint32_t fieldsEnd, const uint8_t *read,
                     size_t length);
    void DropHeldInserts();

    DrmTableContext ctx_;
    DrmTableClaim *claim_;
    VDRMTableReader *reader_;
    VDRMTableSelection *selection_;

    uint32_t updateMode_ = 0;
    QXHandle recordBuffer_ = nullptr;
    // The buffer of a change that ended, kept for the next one, and the
    // connection it was made on; released by oRelease.
    QXHandle spareBuffer_ = nullptr;
    DrmQxConnection spareConnection_ = 0;
    bool readWrite_ = false;
    uint64_t positionedAt_ = 0; // database's currentRecordMoves after GotoCurrentRecord
    uint64_t lockedAt_ = 0;     // positionedAt_ when LockCurrentRecord last succeeded
    int32_t lockedRow_ = -1;    // and the row it locked
    bool passedUnheld_ = false; // a record passed could not be held (HoldPassedRecord)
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
    // The log's last entry is the change held back last (set when it is
    // held back): dropped when that change fails.
    bool heldLogged_ = false;
    bool heldFailed_ = false; // a change held back failed (kDrmLogHeldFailed)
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
    std::vector<int16_t> logFields_;
    std::vector<uint8_t> logValues_;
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
    // Scratch of a send, kept to be reused.
    std::vector<DrmQxStep> batchSteps_;
    std::vector<int32_t> batchStatuses_;
    std::vector<uint8_t> batchRead_;
    std::vector<uint32_t> batchEnds_;
    // New records held to be sent together (kDrmLogHoldInserts): record
    // buffers, released once sent or forgotten.
    bool holdInserts_ = false;
    std::vector<QXHandle> heldInserts_;
};
