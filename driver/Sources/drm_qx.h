// The data module's road to netclient.
//
// Every server request the data module makes goes through the DrmQx* calls
// below: each writes "QX CALL: " and the request's name to the trace log,
// then runs the request through the installed DrmServerApi. The production
// table forwards to netclient's _QX_ calls (a window's to those that give
// its values' places too, _QX_SubSelectionToArrayPlaced) and copies
// variable-sized results out of their QXHandles (freeing them at once), so
// the rest of the module holds no netclient memory but a window's reply,
// which it takes over as it came (DrmQxBytes); tests install a table of
// their own.
//
// Statuses are netclient's signed 16-bit statuses widened to 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "netclient/qxnetclient.h"

using DrmQxConnection = uintptr_t; // a connection handle; 0 none
using DrmQxComponent = uintptr_t;  // a network component object; 0 none
using DrmQxLocation = uintptr_t;   // a server location; 0 none

// The places of a window's values that netclient's walk found
// (QXArrayPlaces), held where they arrived: in their handle, which comes
// locked (so it never moves) and is freed when they go. Move-only; none
// (rows 0) when none came.
class DrmQxPlaces {
public:
    DrmQxPlaces() = default;
    // Takes over the places' handle.
    explicit DrmQxPlaces(const QXArrayPlaces &places);
    DrmQxPlaces(DrmQxPlaces &&other) noexcept { *this = std::move(other); }
    DrmQxPlaces &operator=(DrmQxPlaces &&other) noexcept;
    DrmQxPlaces(const DrmQxPlaces &) = delete;
    DrmQxPlaces &operator=(const DrmQxPlaces &) = delete;
    ~DrmQxPlaces() { Release(); }

    uint32_t rows() const { return rows_; }
    uint32_t typeCount() const { return typeCount_; }
    // Value k of record r starts at starts()[r * typeCount() + k]; record r
    // ends at ends()[r]; types() are the column types the walk measured by.
    const uint32_t *starts() const { return starts_; }
    const uint32_t *ends() const { return ends_; }
    const int16_t *types() const { return types_; }

private:
    void Release();

    QXHandle handle_ = nullptr;
    const uint32_t *starts_ = nullptr;
    const uint32_t *ends_ = nullptr;
    const int16_t *types_ = nullptr;
    uint32_t rows_ = 0;
    uint32_t typeCount_ = 0;
};

// The bytes of a window reply, held where they arrived: the block of a
// netclient reply handle (kept locked, so it never moves, and freed when the
// bytes go), or a vector made on this side (tests, records put together
// here). A window's bytes reach the field block without a copy, with the
// places of their values where netclient's walk found them. Move-only; the
// bytes never change once held.
class DrmQxBytes {
public:
    DrmQxBytes() = default;
    DrmQxBytes(std::vector<uint8_t> bytes) // NOLINT: a vector converts
        : vector_(std::move(bytes)), data_(vector_.data()), size_(vector_.size())
    {}
    // Takes over a netclient handle (null: no bytes), with the places of its
    // values when netclient gave them. A handle that cannot be locked is
    // freed and gives no bytes.
    static DrmQxBytes OfHandle(QXHandle handle, DrmQxPlaces places = {});
    DrmQxBytes(DrmQxBytes &&other) noexcept;
    DrmQxBytes &operator=(DrmQxBytes &&other) noexcept;
    DrmQxBytes(const DrmQxBytes &) = delete;
    DrmQxBytes &operator=(const DrmQxBytes &) = delete;
    ~DrmQxBytes() { Release(); }

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // The places that came with the bytes, given up (empty when none came).
    DrmQxPlaces TakePlaces() { return std::move(places_); }

private:
    void Release();

    std::vector<uint8_t> vector_;
    QXHandle handle_ = nullptr;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    DrmQxPlaces places_;
};

struct DrmServerInfo {
    int32_t version = 0;
    uint8_t bigEndian = 0;
};

// The most search lines (and sort keys) one request may carry to the
// server: a server before 0x554 (the low 16 bits of its version word) takes
// 30, and netclient refuses more (QX_ERR_TOO_MANY_LINES) without sending.
inline constexpr size_t kDrmOldServerMaxLines = 30;
inline size_t DrmMaxSearchLines(const DrmServerInfo &info)
{
    return static_cast<uint16_t>(info.version) < 0x554 ? kDrmOldServerMaxLines : SIZE_MAX;
}

// The 130-byte login record sent to the server: four 32-byte length-prefixed
// texts (application, user, password, second name), then two bytes.
struct DrmLoginRecord {
    uint8_t bytes[130] = {};
};
// Fills a login record; each text is cut to 31 characters.
void DrmMakeLoginRecord(DrmLoginRecord *record, std::string_view application, std::string_view user,
                        std::string_view password, std::string_view secondName, uint8_t byte128,
                        uint8_t byte129);

// A status that tells the connection is broken (a time-out, a lost link):
// asking again on it would meet the same.
inline bool DrmQxBrokeConnection(int32_t status)
{
    return status == QX_ERR_TIMED_OUT || status == QX_ERR_LINK || status == QX_ERR_NOT_ANSWERING;
}

// A server table's answer to the halves of a request it only makes whole.
inline constexpr int32_t kDrmQxWhole = 1;
// A table's answer to a request it does not make: what a server answers to a
// request it does not serve.
inline constexpr int32_t kDrmQxNotServed = -9950;

// The server's set functions of a number field (requests 103 to 106).
enum class DrmQxAggregate : uint8_t { kSum, kAverage, kMin, kMax };

// A step of DrmServerApi::RecordSteps: go to the record numbered `record`,
// change the current record with `buffer` (null: with no field, which holds
// the record in a transaction and changes nothing), read the listed fields
// of the current record, delete the current record.
enum class DrmQxStepKind : uint8_t { kGoto = 1, kModify = 2, kRead = 3, kDelete = 4 };
struct DrmQxStep {
    DrmQxStepKind kind = DrmQxStepKind::kGoto;
    int32_t record = -1;
    QXHandle buffer = nullptr;
};
// The status of a field read of a record another connection holds.
inline constexpr int32_t kDrmQxLockedRead = -4444;

class DrmServerApi {
public:
    virtual ~DrmServerApi() = default;
    virtual int32_t InitQXWS() = 0;
    virtual int32_t DeInitQXWS() = 0;
    virtual DrmQxComponent InitNetworkComponent(uint16_t component) = 0;
    virtual int32_t DeInitNetworkComponent(uint16_t component, DrmQxComponent object) = 0;
    // Component at a 1-based position: its number.
    virtual int32_t GetComponentInfo(int16_t index, uint16_t *component) = 0;
    // Shows the selection dialog; the chosen server's name lands in
    // pascalName (length byte and up to 79 characters).
    virtual int32_t SelectQXServer(uint8_t *pascalName, DrmQxLocation *location, uint16_t component,
                                   DrmQxComponent object) = 0;
    virtual int32_t FindQXServer(std::string_view address, DrmQxLocation *location,
                                 uint16_t component, DrmQxComponent object) = 0;
    virtual int32_t OpenQXConnection(DrmLoginRecord *login, DrmQxLocation location,
                                     DrmQxConnection *connection, uint16_t component,
                                     DrmQxComponent object) = 0;
    virtual int32_t CloseQXConnection(DrmQxConnection connection) = 0;
    // Time limits: the next OpenQXConnection of the calling thread as a
    // whole, and a connection's requests (each reply; all of them from now
    // on); milliseconds, 0 none.
    virtual void SetOpenTimeout(uint32_t /*ms*/) {}
    virtual int32_t SetConnectionTimeouts(DrmQxConnection /*connection*/, uint32_t /*replyMs*/,
                                          uint32_t /*totalMs*/)
    {
        return 0;
    }
    // Whether the connection still has its server, from one look at its
    // link without a request: 0, or a link status when it is gone.
    virtual int32_t CheckConnection(DrmQxConnection /*connection*/) { return 0; }
    virtual int32_t FreeNetworkLocation(DrmQxLocation location, uint16_t component,
                                        DrmQxComponent object) = 0;
    virtual int32_t GetServerInfo(DrmQxConnection connection, DrmServerInfo *info) = 0;
    virtual int32_t CountFiles(DrmQxConnection connection, int16_t *count) = 0;
    // The table-name list: 16-bit count, then 32-byte length-prefixed names.
    virtual int32_t GetFileList(DrmQxConnection connection, std::vector<uint8_t> *bytes) = 0;
    // A table definition: 30-byte header, then 66-byte field rows.
    virtual int32_t GetFileDefinition(DrmQxConnection connection, int16_t table,
                                      std::vector<uint8_t> *bytes) = 0;
    virtual int32_t StartQXTransaction(DrmQxConnection connection) = 0;
    virtual int32_t Commit(DrmQxConnection connection) = 0;
    virtual int32_t RollBack(DrmQxConnection connection) = 0;

    // Selections and records of one table (a table cursor's requests).
    virtual int32_t SelectAllRecords(DrmQxConnection connection, int16_t table) = 0;
    virtual int32_t Search(DrmQxConnection connection, QXSearchArray *search, int32_t *found) = 0;
    // The search within the table's current selection (request 97): the
    // records of it that the lines find become the selection, in its order.
    // A table that does not make it answers kDrmQxNotServed.
    virtual int32_t SearchInSelection(DrmQxConnection /*connection*/, QXSearchArray * /*search*/,
                                      int32_t *found)
    {
        *found = 0;
        return kDrmQxNotServed;
    }
    virtual int32_t Sort(DrmQxConnection connection, const QXSortSpec *sort) = 0;
    virtual int32_t RecordsInSelection(DrmQxConnection connection, int16_t table,
                                       int32_t *count) = 0;
    virtual int32_t RecordsInFile(DrmQxConnection connection, int16_t table, int32_t *count) = 0;
    virtual int32_t GotoSelectedRecord(DrmQxConnection connection, int16_t table,
                                       int32_t position) = 0;
    // The records at 0-based positions first..last of the selection: a
    // 32-bit record count, then the listed fields' values packed per record.
    virtual int32_t SubSelectionToArray(DrmQxConnection connection,
                                        const QXArrayDescription *fields, int32_t first,
                                        int32_t last, DrmQxBytes *bytes) = 0;
    // The same request in two halves, for reading ahead: the send returns
    // once the request is out, the receive gives its reply (bytes null: read
    // and dropped). Only DrmQxSendSubSelectionToArray and its take or drop
    // call them, one request out per connection. A table without the halves
    // answers kDrmQxWhole: the request is then made whole when taken.
    virtual int32_t SendSubSelectionToArray(DrmQxConnection /*connection*/,
                                            const QXArrayDescription * /*fields*/,
                                            int32_t /*first*/, int32_t /*last*/)
    {
        return kDrmQxWhole;
    }
    virtual int32_t ReceiveSubSelectionToArray(DrmQxConnection /*connection*/,
                                               DrmQxBytes * /*bytes*/)
    {
        return kDrmQxWhole;
    }
    // Search, then SubSelectionToArray of first..last of the selection it
    // made, as one call: netclient sends both requests together (one round
    // trip). Returns the search's status; the window's goes to
    // *windowStatus, its bytes to *bytes (the search failed: no window). A
    // table without the pair answers kDrmQxWhole there: it made the search
    // alone.
    virtual int32_t SearchThenSubSelectionToArray(DrmQxConnection connection, QXSearchArray *search,
                                                  int32_t *found,
                                                  const QXArrayDescription * /*fields*/,
                                                  int32_t /*first*/, int32_t /*last*/,
                                                  int32_t *windowStatus, DrmQxBytes *bytes)
    {
        *windowStatus = kDrmQxWhole;
        bytes->clear();
        return Search(connection, search, found);
    }
    // Search, then SearchInSelection of `narrow` within the selection it
    // made, then (fields not null) SubSelectionToArray of first..last of
    // what is left, as one call: netclient sends them together (one round
    // trip). Returns the status of the first search that failed; the search
    // in the selection's own goes to *narrowStatus (0 when the first
    // failed), its count to *found; the window as
    // SearchThenSubSelectionToArray gives it, none unless both searches
    // succeeded. A table without the three makes the two searches alone and
    // answers kDrmQxWhole in *windowStatus.
    virtual int32_t SearchNarrowThenSubSelectionToArray(
        DrmQxConnection connection, QXSearchArray *search, QXSearchArray *narrow, int32_t *found,
        int32_t *narrowStatus, const QXArrayDescription * /*fields*/, int32_t /*first*/,
        int32_t /*last*/, int32_t *windowStatus, DrmQxBytes *bytes)
    {
        *windowStatus = kDrmQxWhole;
        *narrowStatus = 0;
        bytes->clear();
        const int32_t status = Search(connection, search, found);
        if (status != 0)
            return status;
        *narrowStatus = SearchInSelection(connection, narrow, found);
        return *narrowStatus;
    }
    // SearchNarrowThenSubSelectionToArray in two halves, as
    // SendSearchThenSubSelectionToArray and its receive are for a search and
    // its window (only DrmQxSendSearchWithWindow and its take or drop call
    // them; the receive's outputs null: the replies read and dropped). A
    // table without the halves answers kDrmQxWhole at the send.
    virtual int32_t SendSearchNarrowThenSubSelectionToArray(DrmQxConnection /*connection*/,
                                                            QXSearchArray * /*search*/,
                                                            QXSearchArray * /*narrow*/,
                                                            const QXArrayDescription * /*fields*/,
                                                            int32_t /*first*/, int32_t /*last*/)
    {
        return kDrmQxWhole;
    }
    virtual int32_t ReceiveSearchNarrowThenSubSelectionToArray(DrmQxConnection /*connection*/,
                                                               int32_t * /*found*/,
                                                               int32_t * /*narrowStatus*/,
                                                               int32_t * /*windowStatus*/,
                                                               DrmQxBytes * /*bytes*/)
    {
        return kDrmQxWhole;
    }
    // SearchThenSubSelectionToArray in two halves, for a search made before
    // it is needed: the send returns once both requests are out, the receive
    // answers what the whole call would have (found, windowStatus and bytes
    // null: the replies read and dropped). Only DrmQxSendSearchWithWindow and
    // its take or drop call them, one request out per connection. A table
    // without the halves answers kDrmQxWhole at the send: nothing is out, the
    // search is made whole when it is asked for.
    virtual int32_t SendSearchThenSubSelectionToArray(DrmQxConnection /*connection*/,
                                                      QXSearchArray * /*search*/,
                                                      const QXArrayDescription * /*fields*/,
                                                      int32_t /*first*/, int32_t /*last*/)
    {
        return kDrmQxWhole;
    }
    virtual int32_t ReceiveSearchThenSubSelectionToArray(DrmQxConnection /*connection*/,
                                                         int32_t * /*found*/,
                                                         int32_t * /*windowStatus*/,
                                                         DrmQxBytes * /*bytes*/)
    {
        return kDrmQxWhole;
    }
    // SelectAllRecords, RecordsInSelection (to *found) and
    // SubSelectionToArray of first..last, as one call (one round trip), as
    // SearchThenSubSelectionToArray: a table without the three answers
    // kDrmQxWhole in *windowStatus, having made the first two alone.
    virtual int32_t SelectAllThenSubSelectionToArray(DrmQxConnection connection, int16_t table,
                                                     int32_t *found,
                                                     const QXArrayDescription * /*fields*/,
                                                     int32_t /*first*/, int32_t /*last*/,
                                                     int32_t *windowStatus, DrmQxBytes *bytes)
    {
        *windowStatus = kDrmQxWhole;
        bytes->clear();
        *found = 0;
        int32_t status = SelectAllRecords(connection, table);
        return status != 0 ? status : RecordsInSelection(connection, table, found);
    }
    // `count` searches, each followed by the window first..last of the
    // selection it makes, sent together (a few hundred a send) and answered
    // in order: for search i its status, founds[i], its window's status and
    // windows[i] (none when the search failed). The table's selection is the
    // last search's. A table that does not send them together answers
    // kDrmQxNotServed and sends nothing.
    virtual int32_t
    SearchesThenSubSelectionToArray(DrmQxConnection /*connection*/, int32_t /*count*/,
                                    QXSearchArray * /*searches*/, int32_t * /*founds*/,
                                    const QXArrayDescription * /*fields*/, int32_t /*first*/,
                                    int32_t /*last*/, int32_t * /*statuses*/,
                                    int32_t * /*windowStatuses*/, DrmQxBytes * /*windows*/)
    {
        return kDrmQxNotServed;
    }
    virtual int32_t SetReadWriteMode(DrmQxConnection connection, int16_t table,
                                     uint8_t readWrite) = 0;
    // A set function of a number field over the table's current selection,
    // as netclient reads the server's 10-byte result: a host double.
    virtual int32_t AggregateField(DrmQxConnection /*connection*/, DrmQxAggregate /*kind*/,
                                   int16_t /*table*/, int16_t /*field*/, double *value)
    {
        *value = 0;
        return kDrmQxNotServed;
    }
    // The distinct values of a field of server type `type` over the table's
    // current selection, in the server's order, as a window array holds
    // values: a 32-bit count, then the values in host form.
    virtual int32_t BuildDistinctValues(DrmQxConnection /*connection*/, int16_t /*table*/,
                                        int16_t /*field*/, uint8_t /*type*/,
                                        std::vector<uint8_t> *bytes)
    {
        bytes->clear();
        return kDrmQxNotServed;
    }
    // The union of `count` searches of one table made its selection: each
    // search's records kept as a named set of the connection (the first
    // under `all`, the others under `one`, joined to it), `all` used, its
    // records counted to *found and both sets let go, in one round trip.
    // Names are C strings. A table that does not make it answers
    // kDrmQxNotServed and sends nothing.
    virtual int32_t SearchUnion(DrmQxConnection /*connection*/, int16_t /*count*/,
                                QXSearchArray * /*searches*/, const char * /*all*/,
                                const char * /*one*/, int16_t /*table*/, int32_t *found)
    {
        *found = 0;
        return kDrmQxNotServed;
    }
    // Makes the record of that number the table's current record (in
    // read-write mode, locked when no other connection holds it).
    virtual int32_t GotoRecord(DrmQxConnection connection, int16_t table, int32_t record) = 0;
    // Reads `count` fields of the table's current record; *locked is 1 when
    // another connection holds the record's lock (the values come all the
    // same). With `values`, the fields' values are appended to it as a
    // selection array holds them (SubSelectionToArray), one after another.
    virtual int32_t GetFields(DrmQxConnection connection, int16_t table, const int16_t *fields,
                              int16_t count, uint8_t *locked, std::vector<uint8_t> *values) = 0;
    // GotoRecord, then (when it found the record) GetFields, as one call:
    // netclient sends both requests together (one round trip). Returns the
    // go to's status when it failed, else the read's; a go to that failed
    // leaves no lock the read took.
    virtual int32_t GotoRecordGetFields(DrmQxConnection connection, int16_t table, int32_t record,
                                        const int16_t *fields, int16_t count, uint8_t *locked,
                                        std::vector<uint8_t> *values)
    {
        *locked = 0;
        int32_t status = GotoRecord(connection, table, record);
        return status != 0 ? status : GetFields(connection, table, fields, count, locked, values);
    }
    // ModifyRecord, then GotoRecordGetFields of the record of that number,
    // the three requests sent together; returns the change's status and
    // gives the go to's (or the read's) in *gotoStatus. A change that failed
    // leaves the record gone to current but not held. *served is false when
    // the table makes the change alone (as ModifyRecord): then nothing else
    // was sent.
    virtual int32_t ModifyThenGotoRecordGetFields(DrmQxConnection connection, QXHandle buffer,
                                                  int16_t table, int32_t record,
                                                  const int16_t * /*fields*/, int16_t /*count*/,
                                                  bool *served, int32_t *gotoStatus,
                                                  uint8_t *locked, std::vector<uint8_t> *)
    {
        (void)table;
        (void)record;
        *served = false;
        *gotoStatus = 0;
        *locked = 0;
        return ModifyRecord(connection, buffer);
    }
    // DeleteCurrentRecord of the table, then GotoRecordGetFields of the
    // record of that number, the three requests sent together, as
    // ModifyThenGotoRecordGetFields.
    virtual int32_t DeleteThenGotoRecordGetFields(DrmQxConnection connection, int16_t table,
                                                  int32_t record, const int16_t * /*fields*/,
                                                  int16_t /*count*/, bool *served,
                                                  int32_t *gotoStatus, uint8_t *locked,
                                                  std::vector<uint8_t> *)
    {
        (void)record;
        *served = false;
        *gotoStatus = 0;
        *locked = 0;
        return DeleteCurrentRecord(connection, table);
    }
    // Gives back the lock of the table's current record that going to it in
    // read-write mode took (not the locks of a transaction's changes).
    virtual int32_t UnlockCurrentRecord(DrmQxConnection /*connection*/, int16_t /*table*/)
    {
        return kDrmQxNotServed;
    }
    // Record buffers are handles released with FreeHandle.
    virtual QXHandle CreateBuffer(DrmQxConnection connection, int16_t table) = 0;
    // Empties a record buffer CreateBuffer made, for the same table, to be
    // filled again: as a new one, its room kept. False when this table does
    // not (then the buffer is released and another made).
    virtual bool ClearBuffer(DrmQxConnection /*connection*/, QXHandle /*buffer*/) { return false; }
    virtual int32_t AddToBuffer(DrmQxConnection connection, QXHandle buffer, int16_t field,
                                const QXValue *value) = 0;
    // Several fields at once, in order: as AddToBuffer a field.
    virtual int32_t AddFieldsToBuffer(DrmQxConnection connection, QXHandle buffer, int16_t count,
                                      const int16_t *fields, const QXValue *values)
    {
        for (int16_t i = 0; i < count; ++i)
            if (int32_t status = AddToBuffer(connection, buffer, fields[i], &values[i]))
                return status;
        return 0;
    }
    virtual int32_t NewRecord(DrmQxConnection connection, QXHandle buffer) = 0;
    virtual int32_t ModifyRecord(DrmQxConnection connection, QXHandle buffer) = 0;
    virtual int32_t DeleteCurrentRecord(DrmQxConnection connection, int16_t table) = 0;
    // The number of the table's current record (a new record is current
    // once added).
    virtual int32_t CurrentRecordNumber(DrmQxConnection /*connection*/, int16_t /*table*/,
                                        int32_t *record)
    {
        *record = -1;
        return kDrmQxNotServed;
    }
    // Creates a record of `table` from each of `count` buffers, in order,
    // with each one's record number: statuses[i] and records[i] (-1 when not
    // created or not numbered). A table that sends them together goes on
    // after a refused record, as the server does; this one stops there and
    // leaves the statuses of the records it did not send at 1.
    virtual int32_t NewRecords(DrmQxConnection connection, const QXHandle *buffers, int32_t count,
                               int16_t table, int32_t *statuses, int32_t *records)
    {
        for (int32_t i = 0; i < count; ++i) {
            statuses[i] = 1;
            records[i] = -1;
        }
        for (int32_t i = 0; i < count; ++i) {
            statuses[i] = NewRecord(connection, buffers[i]);
            if (statuses[i] != 0)
                break;
            if (CurrentRecordNumber(connection, table, &records[i]) != 0)
                records[i] = -1;
        }
        return 0;
    }
    // Steps on the records of `table` sent together (_QX_RecordSteps):
    // statuses[i] is step i's (kDrmQxLockedRead for a read of a record
    // another connection holds, which gives the values all the same); the
    // values of each read, as GetFields appends them, go one after another
    // into `values`, and ends[j] is where read j's end. A table that does
    // not send steps together answers kDrmQxNotServed and sends nothing.
    virtual int32_t RecordSteps(DrmQxConnection /*connection*/, int16_t /*table*/,
                                const DrmQxStep * /*steps*/, int32_t /*count*/,
                                const int16_t * /*fields*/, int16_t /*fieldCount*/,
                                int32_t * /*statuses*/, std::vector<uint8_t> * /*values*/,
                                std::vector<uint32_t> * /*ends*/)
    {
        return kDrmQxNotServed;
    }
    virtual bool ServesRecordSteps() const { return false; }
    // Deletes every record of the table's current selection, or none (a
    // record another connection holds refuses the whole request).
    virtual int32_t DeleteSelectedRecords(DrmQxConnection connection, int16_t table) = 0;
    // Named selections: names are length-prefixed (at most 31 characters).
    virtual int32_t CopySelection(DrmQxConnection connection, const uint8_t *name,
                                  int16_t table) = 0;
    virtual int32_t UseSelection(DrmQxConnection connection, const uint8_t *name,
                                 int16_t *table) = 0;
    virtual int32_t KillSelection(DrmQxConnection connection, const uint8_t *name) = 0;
    // Makes the records (in this order, those deleted since left out) the
    // table's current selection, its first record current, as a named
    // selection's use does. A client that cannot answers kDrmQxNotServed
    // and sends nothing.
    virtual int32_t RecordsToSelection(DrmQxConnection /*connection*/, int16_t /*table*/,
                                       const int32_t * /*records*/, int32_t /*count*/)
    {
        return kDrmQxNotServed;
    }
    virtual bool ServesRecordsToSelection() const { return false; }

    // Movable memory of long values (QXHandle).
    virtual QXHandle AllocHandle(int32_t size) = 0;
    virtual void *LockHandle(QXHandle handle) = 0;
    virtual void UnlockHandle(QXHandle handle) = 0;
    virtual int32_t SizeOfHandle(QXHandle handle) = 0;
    virtual void FreeHandle(QXHandle handle) = 0;
};

// The netclient table (built once).
DrmServerApi &DrmNetclientApi();
// The installed table; tests put their own in place, nullptr restores netclient.
DrmServerApi &DrmQxApi();
void DrmSetServerApi(DrmServerApi *api);

int32_t DrmQxInitQXWS();
int32_t DrmQxDeInitQXWS();
DrmQxComponent DrmQxInitNetworkComponent(uint16_t component);
int32_t DrmQxDeInitNetworkComponent(uint16_t component, DrmQxComponent object);
int32_t DrmQxGetComponentInfo(int16_t index, uint16_t *component);
int32_t DrmQxSelectQXServer(uint8_t *pascalName, DrmQxLocation *location, uint16_t component,
                            DrmQxComponent object);
int32_t DrmQxFindQXServer(std::string_view address, DrmQxLocation *location, uint16_t component,
                          DrmQxComponent object);
int32_t DrmQxOpenQXConnection(DrmLoginRecord *login, DrmQxLocation location,
                              DrmQxConnection *connection, uint16_t component,
                              DrmQxComponent object);
int32_t DrmQxCloseQXConnection(DrmQxConnection connection);
int32_t DrmQxFreeNetworkLocation(DrmQxLocation location, uint16_t component, DrmQxComponent object);
int32_t DrmQxGetServerInfo(DrmQxConnection connection, DrmServerInfo *info);
// 0 while the connection's link holds, else the link's status (no request,
// no wait; a window sent ahead is left alone).
int32_t DrmQxCheckConnection(DrmQxConnection connection);
// Time limits in milliseconds (0: none), see DrmServerApi.
void DrmQxSetOpenTimeout(uint32_t ms);
int32_t DrmQxSetConnectionTimeouts(DrmQxConnection connection, uint32_t replyMs, uint32_t totalMs);
int32_t DrmQxCountFiles(DrmQxConnection connection, int16_t *count);
int32_t DrmQxGetFileList(DrmQxConnection connection, std::vector<uint8_t> *bytes);
int32_t DrmQxGetFileDefinition(DrmQxConnection connection, int16_t table,
                               std::vector<uint8_t> *bytes);
int32_t DrmQxStartQXTransaction(DrmQxConnection connection);
int32_t DrmQxCommit(DrmQxConnection connection);
int32_t DrmQxRollBack(DrmQxConnection connection);

int32_t DrmQxSelectAllRecords(DrmQxConnection connection, int16_t table);
int32_t DrmQxSearch(DrmQxConnection connection, QXSearchArray *search, int32_t *found);
int32_t DrmQxSearchInSelection(DrmQxConnection connection, QXSearchArray *search, int32_t *found);
// A search, then a search of `narrow` within the selection it made, sent
// together (DrmServerApi::SearchNarrowThenSubSelectionToArray, no window).
int32_t DrmQxSearchNarrow(DrmQxConnection connection, QXSearchArray *search, QXSearchArray *narrow,
                          int32_t *found, int32_t *narrowStatus);
int32_t DrmQxSort(DrmQxConnection connection, const QXSortSpec *sort);
int32_t DrmQxRecordsInSelection(DrmQxConnection connection, int16_t table, int32_t *count);
int32_t DrmQxRecordsInFile(DrmQxConnection connection, int16_t table, int32_t *count);
int32_t DrmQxGotoSelectedRecord(DrmQxConnection connection, int16_t table, int32_t position);
int32_t DrmQxSubSelectionToArray(DrmQxConnection connection, const QXArrayDescription *fields,
                                 int32_t first, int32_t last, DrmQxBytes *bytes);
int32_t DrmQxSetReadWriteMode(DrmQxConnection connection, int16_t table, uint8_t readWrite);
int32_t DrmQxAggregateField(DrmQxConnection connection, DrmQxAggregate kind, int16_t table,
                            int16_t field, double *value);
int32_t DrmQxSearchUnion(DrmQxConnection connection, int16_t count, QXSearchArray *searches,
                         const char *all, const char *one, int16_t table, int32_t *found);
int32_t DrmQxBuildDistinctValues(DrmQxConnection connection, int16_t table, int16_t field,
                                 uint8_t type, std::vector<uint8_t> *bytes);
int32_t DrmQxGotoRecord(DrmQxConnection connection, int16_t table, int32_t record);
int32_t DrmQxCurrentRecordNumber(DrmQxConnection connection, int16_t table, int32_t *record);
int32_t DrmQxGetFields(DrmQxConnection connection, int16_t table, const int16_t *fields,
                       int16_t count, uint8_t *locked, std::vector<uint8_t> *values = nullptr);
int32_t DrmQxGotoRecordGetFields(DrmQxConnection connection, int16_t table, int32_t record,
                                 const int16_t *fields, int16_t count, uint8_t *locked,
                                 std::vector<uint8_t> *values = nullptr);
int32_t DrmQxModifyThenGotoRecordGetFields(DrmQxConnection connection, QXHandle buffer,
                                           int16_t table, int32_t record, const int16_t *fields,
                                           int16_t count, bool *served, int32_t *gotoStatus,
                                           uint8_t *locked, std::vector<uint8_t> *values);
int32_t DrmQxUnlockCurrentRecord(DrmQxConnection connection, int16_t table);
QXHandle DrmQxCreateBuffer(DrmQxConnection connection, int16_t table);
int32_t DrmQxAddToBuffer(DrmQxConnection connection, QXHandle buffer, int16_t field,
                         const QXValue *value);
int32_t DrmQxAddFieldsToBuffer(DrmQxConnection connection, QXHandle buffer, int16_t count,
                               const int16_t *fields, const QXValue *values);
int32_t DrmQxNewRecord(DrmQxConnection connection, QXHandle buffer);
int32_t DrmQxNewRecords(DrmQxConnection connection, const QXHandle *buffers, int32_t count,
                        int16_t table, int32_t *statuses, int32_t *records);
int32_t DrmQxModifyRecord(DrmQxConnection connection, QXHandle buffer);
int32_t DrmQxDeleteCurrentRecord(DrmQxConnection connection, int16_t table);
int32_t DrmQxDeleteSelectedRecords(DrmQxConnection connection, int16_t table);
// Steps on records sent together (DrmServerApi::RecordSteps), after what
// the connection holds back went; whether the installed table sends them.
int32_t DrmQxRecordSteps(DrmQxConnection connection, int16_t table, const DrmQxStep *steps,
                         int32_t count, const int16_t *fields, int16_t fieldCount,
                         int32_t *statuses, std::vector<uint8_t> *values,
                         std::vector<uint32_t> *ends);
bool DrmQxServesRecordSteps();
int32_t DrmQxCopySelection(DrmQxConnection connection, const uint8_t *name, int16_t table);
int32_t DrmQxUseSelection(DrmQxConnection connection, const uint8_t *name, int16_t *table);
int32_t DrmQxKillSelection(DrmQxConnection connection, const uint8_t *name);
int32_t DrmQxRecordsToSelection(DrmQxConnection connection, int16_t table, const int32_t *records,
                                int32_t count);
bool DrmQxServesRecordsToSelection();

// ---- Changes held back (drm_qx_deferred.cpp) -------------------------------
// A change of the connection's current record (a modify of a record buffer,
// or a delete) held back to travel with the connection's next request: in
// the same send when that is a go to and read (DrmQxGotoRecordGetFields:
// one round trip for the change of a record and the lock and read of the
// next), else sent alone right before it (every DrmQx call of the connection
// settles it first, as it settles a window sent ahead). So nothing reaches
// the server out of order, and the record changed is the one current when
// the change was held back. A held-back change that failed gives back the
// lock its companion go to took; its status waits for
// DrmQxTakeDeferredStatus (the first failure, 0 none). The buffer is the
// module's from DrmQxDeferChange on, freed once sent.
enum class DrmQxDeferred : uint8_t { kModify, kDelete };
void DrmQxDeferChange(DrmQxConnection connection, DrmQxDeferred kind, int16_t table,
                      QXHandle buffer);
// Sends the connection's held-back change alone, if there is one.
void DrmQxSettleDeferred(DrmQxConnection connection);
int32_t DrmQxTakeDeferredStatus(DrmQxConnection connection);
// Whether a change waits on the connection.
bool DrmQxChangeHeldBack(DrmQxConnection connection);
// The go to and read of DrmQxGotoRecordGetFields carrying the held-back
// change in front; false (nothing sent) when none is held back.
bool DrmQxCarryDeferred(DrmQxConnection connection, int16_t table, int32_t record,
                        const int16_t *fields, int16_t count, uint8_t *locked,
                        std::vector<uint8_t> *values, int32_t *status);

// ---- Windows read ahead (drm_qx_ahead.cpp) --------------------------------
// A window request sent before it is needed, so that the server works and
// the reply travels while the caller goes on: the connection carries one
// request at a time, so every other DrmQx call on the connection first reads
// the reply and drops it (DrmQxSettleAhead), and the window is then asked for
// again as usual. A ticket names one request sent ahead; 0 none.
using DrmQxTicket = uint64_t;
DrmQxTicket DrmQxSendSubSelectionToArray(DrmQxConnection connection,
                                         const QXArrayDescription *fields, int32_t first,
                                         int32_t last);
enum class DrmQxTake {
    kTaken,    // *status and *bytes are the request's, as a request made now gives them
    kLost,     // another request went to the connection since: ask again
    kAskAgain, // it failed short of losing the link: ask again, the status is the server's then
};
// The reply of the ticket's request. A failure that broke the connection (a
// timeout, a lost link) is taken, as the request made now would have met it.
DrmQxTake DrmQxTakeSubSelectionToArray(DrmQxConnection connection, DrmQxTicket ticket,
                                       int32_t *status, DrmQxBytes *bytes);
// A search whose selection's window first..last is read with it: the two
// requests sent together (DrmServerApi::SearchThenSubSelectionToArray). The
// search's status and *found as DrmQxSearch gives them; the window, when it
// came (a search that found records), waits under *ticket (0 none) to be
// taken as one sent ahead, so a load that asks for just that window next
// takes it without a request, and any other call of the connection before
// drops it.
// With `narrow`, the search is followed by that search within the selection
// it made, then the window, all sent together
// (DrmServerApi::SearchNarrowThenSubSelectionToArray): the status is that of
// the first search that failed, the second's own in *narrowStatus; a search
// sent ahead is taken only when it was sent with the same narrowing, and a
// probe's reply never.
int32_t DrmQxSearchWithWindow(DrmQxConnection connection, QXSearchArray *search, int32_t *found,
                              const QXArrayDescription *fields, int32_t first, int32_t last,
                              DrmQxTicket *ticket, QXSearchArray *narrow = nullptr,
                              int32_t *narrowStatus = nullptr);
// The search and window of a DrmQxSearchWithWindow to come, sent now (at a
// cursor's open, before its first read) so that the server works while the
// caller goes on: the first DrmQxSearchWithWindow of the connection that asks
// for the same search (same lines and values) and the same window takes
// their replies as its own. Any other call of the connection before reads
// them and drops them, and the search is then made again when asked for; so
// is a search sent before a change of records (through any connection) or
// while this connection holds one back. Nothing is sent for a search with a
// long value, nor when the server table has no halves. With `narrow`, the
// search narrowed by it (as DrmQxSearchWithWindow with `narrow` makes it),
// taken by that call with the same searches.
void DrmQxSendSearchWithWindow(DrmQxConnection connection, QXSearchArray *search,
                               const QXArrayDescription *fields, int32_t first, int32_t last,
                               QXSearchArray *narrow = nullptr);
// Two search values compared by the members of their type (a type without
// such members, as a long value: never the same); two search lines by their
// field, table, operator and value; a window's field pairs and a description.
bool DrmQxSameValue(const QXValue &a, const QXValue &b);
bool DrmQxSameLine(const QXSearchLine &a, const QXSearchLine &b);
bool DrmQxSamePairs(const std::vector<QXFieldPair> &pairs, const QXArrayDescription *fields);
// The same for every record of the table: a select-all and the count of the
// selection it made, the window read with them
// (DrmServerApi::SelectAllThenSubSelectionToArray).
int32_t DrmQxSelectAllWithWindow(DrmQxConnection connection, int16_t table, int32_t *found,
                                 const QXArrayDescription *fields, int32_t first, int32_t last,
                                 DrmQxTicket *ticket);
// ---- Index probes sent together (drm_qx_probes.cpp) ------------------------
// A join that looks up one key of an index for each outer row names the
// keys first (DrmQxNoteProbe, in the order its lookups will come); the
// searches of DrmQxSearchWithWindow that then ask for them, in that order,
// are sent many at a time, each with its first window
// (DrmServerApi::SearchesThenSubSelectionToArray), and answered from the
// replies: DrmQxProbeAnswer gives a search's found count and window when the
// window holds every record it found (else the search is made as usual).
// `first` starts a new list for the connection's table.
void DrmQxNoteProbe(DrmQxConnection connection, const QXSearchLine &line, int16_t table,
                    bool first);
// True when the search was answered from replies sent together: *found and
// *window as DrmQxSearchWithWindow would have had them (an empty window,
// a 32-bit count of 0, for a search that found nothing).
bool DrmQxProbeAnswer(DrmQxConnection connection, const QXSearchArray *search, int32_t *found,
                      const QXArrayDescription *fields, int32_t first, int32_t last,
                      DrmQxBytes *window);
// Forgets the list of the connection's table and the replies kept for it
// (every table's: kDrmQxEveryTable, when the connection closes).
inline constexpr int16_t kDrmQxEveryTable = -1;
void DrmQxForgetProbes(DrmQxConnection connection, int16_t table);
// The count of changes sent through any connection (windows and answers
// read before a change are not used after it).
uint64_t DrmQxChangeCount();

// Gives the ticket's request up (its reply read and dropped); nothing when
// the ticket is no longer out.
void DrmQxDropSubSelectionToArray(DrmQxConnection connection, DrmQxTicket ticket);
// Reads and drops the reply of any window sent ahead on the connection:
// called first by every DrmQx call of a connection.
void DrmQxSettleAhead(DrmQxConnection connection);
// Settles the read-ahead of a connection that closes and forgets its entry
// (a later connection may get its handle).
void DrmQxForgetAhead(DrmQxConnection connection);
// Called before a request that changes records (on any connection): every
// window sent ahead before it is dropped at its take, and asked for again.
void DrmQxNoteChange();
