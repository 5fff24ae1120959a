// The record cache of a table cursor: the window of records read from the
// server's selection (DrmFieldBlock over the window's array) and the window
// read ahead of it. Which row of the cursor a window record is, and where a
// record stands in the selection, is the reader's (drm_table_reader.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_object.h"
#include "driver/Sources/drm_qx.h"

inline constexpr int32_t kDrmNoRecord = -1;

// Value slot helpers of the record cache.
bool DrmIsNullValue(const QXValue *value);

// Reader over one window array: the record count word, then the listed
// fields' values packed per record. Every value's extent is checked against
// the bytes received when the block is made.
class DrmFieldBlock : public VObject {
public:
    // 0, or kDrmErrBadReply when the bytes do not hold the records they
    // announce (or a value of a type with no array form).
    // A block loaded again keeps the room of its lists.
    int32_t oLoad(DrmQxBytes bytes, const std::vector<uint8_t> &types, int32_t maxRecords);
    // Gives the bytes and places up (back to netclient); the room stays.
    void oForget();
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
    // A date field's values go out as DrmFieldBytesToC delivers them (width
    // 6: year, month, day), none of them the empty date (oDatesHeld).
    bool oNumbers(int32_t r, int32_t n, int32_t k, uint32_t width, uint8_t *out) const;
    // How many of records r to r + n - 1, from the first on, hold a date in
    // field k that is not the empty one (read as NULL); -1 when field k is no
    // date.
    int32_t oDatesHeld(int32_t r, int32_t n, int32_t k) const;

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
    size_t offsetsRoom_ = 0, endsRoom_ = 0; // their lengths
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
    // not so held (a row gone from the window, values read again, an empty
    // date), -1 when a field is no such number or date. The rows stop before
    // the first empty date.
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
    // round trip (DrmQxSearchWithWindow) and kept as one sent ahead. With
    // `narrow`, the search is narrowed by that search within its selection
    // before the window (its status in *narrowStatus, see
    // DrmQxSearchWithWindow).
    int32_t oSearchWithWindow(DrmQxConnection connection, QXSearchArray *search, int32_t *found,
                              QXSearchArray *narrow = nullptr, int32_t *narrowStatus = nullptr);
    // The search and window of oSearchWithWindow sent now, before they are
    // needed (DrmQxSendSearchWithWindow): the next oSearchWithWindow of the
    // same search (and narrowing) takes their replies.
    void oSendSearchWithWindow(DrmQxConnection connection, QXSearchArray *search,
                               QXSearchArray *narrow = nullptr);
    // The same for a select-all of the cache's table and its count.
    int32_t oSelectAllWithWindow(DrmQxConnection connection, int32_t *found);
    // Drops the window asked for ahead, for a selection made otherwise.
    void oDropAhead() { DropAhead(); }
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
    std::unique_ptr<DrmFieldBlock> spare_; // the last window's, emptied: the next one's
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
    // Makes the request that reads the first window of the cache's block
    // size with it (request(fields, last, &ticket)) and keeps that window
    // as one sent ahead.
    // What a window asks for (see pairs_).
    QXArrayDescription Description() const
    {
        return {static_cast<int16_t>(pairs_.size()), table_, pairs_.data()};
    }
    template <typename Request>
    int32_t WithFirstWindow(DrmQxConnection connection, Request request)
    {
        const int32_t last = blockSize_ - 1;
        QXArrayDescription description = Description();
        DrmQxTicket ticket = 0;
        const int32_t status = request(&description, last, &ticket);
        ahead_ = ticket;
        aheadConnection_ = connection;
        aheadFirst_ = 0;
        aheadLast_ = last;
        aheadLead_ = kDrmNoRecord;
        aheadSearched_ = true;
        return status;
    }
    // The reply of the request sent ahead when it is the one for
    // first..last, `moved` records lower (see oGoto): kYes with its status
    // and bytes; kFailed when it failed short of breaking the connection
    // (its status given), to be asked again.
    enum class Taken { kNo, kYes, kFailed };
    Taken TakeAhead(DrmQxConnection connection, int32_t first, int32_t last, int32_t moved,
                    int32_t *status, DrmQxBytes *bytes);
};

// The reads of a column or a row, inline: the table cursor's read of each
// value goes through them.
inline int32_t VDRMRecordCache::oFieldIndex(int16_t field) const
{
    if (!block_ || field < 0 || static_cast<size_t>(field) >= placeOf_.size())
        return -1;
    return placeOf_[static_cast<size_t>(field)];
}

inline const DrmFieldBlock *VDRMRecordCache::BlockOf(int32_t *r) const
{
    if (fresh_ && current_ == freshIndex_) {
        *r = 0;
        return fresh_.get();
    }
    *r = current_ + lead_;
    return block_.get();
}

inline int32_t VDRMRecordCache::oValueToC(int32_t k, uint32_t codePage, void *buffer,
                                          uint32_t length, uint32_t *outLength,
                                          DRM_RETINFO *state) const
{
    int32_t r = 0;
    const DrmFieldBlock *block = BlockOf(&r);
    return block ? block->oValueToC(r, k + firstField_, codePage, buffer, length, outLength, state)
                 : -1;
}

inline bool VDRMRecordCache::oFieldsToC(DrmColumnRead *reads, uint32_t count, uint32_t codePage,
                                        int32_t alone) const
{
    int32_t r = 0;
    const DrmFieldBlock *block = block_ ? BlockOf(&r) : nullptr;
    if (block != nullptr)
        return block->oReadsToC(r, reads, count, placeOf_, firstField_, codePage, alone);
    for (uint32_t i = 0; i < count; ++i)
        reads[i].result = alone;
    return count == 0;
}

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
