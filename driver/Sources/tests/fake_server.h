// A scripted stand-in for netclient: servers found by address, connections,
// a catalog built from a small description, and injectable statuses. Every
// call is logged as "Name" or "Name arg" for the tests to check.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/Sources/drm_qx.h"

// One field of a scripted table. Definition copies its name, type, length and indexWord into a
// 66-byte row. Window and GetFields pick each value's encoding from type: 0 is a length byte then
// text, 2 is a 2-byte length then text, 8 is two bytes, 9 is four bytes, and any other type is ten
// zero bytes.
struct FakeField {
    std::string name;
    uint8_t type;
    uint16_t length = 0;
    uint16_t indexWord = 0; // the attribute number that marks indexes
};

// The table numbers used in requests count from 1, so table 1 is tables[0]. Likewise the field at
// index j is field number j + 1.
struct FakeTable {
    std::string name;
    std::vector<FakeField> fields;
};

// Each override takes the recursive mutex, usually logs itself in `calls`, then returns its
// scripted result or the status forced for its name. Destroying any instance installs nullptr, so
// two overlapping instances leave no server installed once the first one goes.
class FakeServer : public DrmServerApi {
public:
    // Installs this instance as the server interface that the code under test reaches.
    FakeServer() { DrmSetServerApi(this); }
    ~FakeServer() override { DrmSetServerApi(nullptr); }

    // Scripting.
    std::set<std::string> knownAddresses{"127.0.0.1"};
    std::vector<FakeTable> tables;
    // Keyed by the logged call name, such as "Search". Window reads the key "SubSelectionToArray"
    // for every caller, including GetFields and the paired search. Most calls still log and fill
    // their outputs before they return a forced status.
    std::map<std::string, int32_t> status; // forced status per call name
    // Keyed by connection number. Commit returns the mapped status, or 0 when there is none.
    std::map<int, int32_t> commitStatusByConnection;
    // When this is empty, GetFileList builds the list from `tables`.
    std::vector<uint8_t> fileListOverride; // when set, returned as is
    // Keyed by table number. GetFileDefinition returns these bytes instead of the built
    // definition.
    std::map<int16_t, std::vector<uint8_t>> definitionOverride;
    int32_t serverVersion = 0x0650; // a server of today (low 16 bits: 0x650)

    // Observations.
    std::vector<std::string> calls;
    // Connections opened and not yet closed. Closing one that is not here gives an error status.
    std::set<DrmQxConnection> open;
    // Goes up on each unforced InitNetworkComponent and down on each DeInitNetworkComponent, so it
    // is 0 after balanced calls.
    int initialisedComponents = 0;
    // Copied before the forced status is checked, so a failed open is recorded too.
    DrmLoginRecord lastLogin;
    uint32_t replyMs = 0;                // of the last SetConnectionTimeouts with a reply time
    std::set<DrmQxConnection> lostLinks; // connections CheckConnection says are gone

    // Gives 0 when no status is scripted for the name. Callers treat any nonzero value as their
    // failure path.
    int32_t Forced(const char *name)
    {
        auto it = status.find(name);
        return it == status.end() ? 0 : it->second;
    }

    int32_t InitQXWS() override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("InitQXWS");
        return 0;
    }
    int32_t DeInitQXWS() override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("DeInitQXWS");
        return 0;
    }
    // A forced failure returns handle 0 and counts nothing. Otherwise the handle is 0x1000 plus
    // the component, so component 2 gives 0x1002.
    DrmQxComponent InitNetworkComponent(uint16_t component) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("InitNetworkComponent " + std::to_string(component));
        if (Forced("InitNetworkComponent") != 0)
            return 0;
        ++initialisedComponents;
        return 0x1000 + component;
    }
    // Decrements with no check, so deinitialising more components than were initialised drives the
    // count below zero.
    int32_t DeInitNetworkComponent(uint16_t component, DrmQxComponent) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("DeInitNetworkComponent " + std::to_string(component));
        --initialisedComponents;
        return 0;
    }
    // Reports 2 whatever the argument, and is not logged.
    int32_t GetComponentInfo(int16_t, uint16_t *component) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        *component = 2;
        return 0;
    }
    // The name is written length-prefixed: byte 0 holds 9, then the 9 characters of "Sales BOX",
    // and location becomes 77. A forced status leaves both outputs untouched.
    int32_t SelectQXServer(uint8_t *name, DrmQxLocation *location, uint16_t,
                           DrmQxComponent) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("SelectQXServer");
        int32_t s = Forced("SelectQXServer");
        if (s == 0) {
            const char *chosen = "Sales BOX";
            name[0] = static_cast<uint8_t>(std::strlen(chosen));
            std::memcpy(name + 1, chosen, name[0]);
            *location = 77;
        }
        return s;
    }
    // Only addresses in knownAddresses succeed; any other returns -10021 and leaves location as it
    // was. The location is 500 plus the log length including this call, so the first call on a
    // fresh fake gives 501.
    int32_t FindQXServer(std::string_view address, DrmQxLocation *location, uint16_t,
                         DrmQxComponent) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        std::string text(address);
        calls.push_back("FindQXServer " + text);
        if (!knownAddresses.count(text))
            return -10021;
        *location = 500 + static_cast<DrmQxLocation>(calls.size());
        return 0;
    }
    // Successful opens get numbers 1, 2, 3 and so on, never reused. A forced status writes
    // connection 0 and adds nothing to `open`.
    int32_t OpenQXConnection(DrmLoginRecord *login, DrmQxLocation, DrmQxConnection *connection,
                             uint16_t, DrmQxComponent) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("OpenQXConnection");
        lastLogin = *login;
        if (int32_t s = Forced("OpenQXConnection")) {
            *connection = 0;
            return s;
        }
        *connection = nextConnection_++;
        open.insert(*connection);
        return 0;
    }
    // A connection closes once: closing it a second time returns -32003.
    int32_t CloseQXConnection(DrmQxConnection connection) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("CloseQXConnection " + std::to_string(connection));
        return open.erase(connection) ? 0 : -32003;
    }
    // Not logged. A reply time of 0 leaves replyMs at its previous value.
    int32_t SetConnectionTimeouts(DrmQxConnection, uint32_t reply, uint32_t) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (reply)
            replyMs = reply;
        return 0;
    }
    // Not logged. Returns -10002 for any connection in lostLinks, whether or not it is open.
    int32_t CheckConnection(DrmQxConnection connection) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return lostLinks.count(connection) ? -10002 : 0;
    }
    int32_t FreeNetworkLocation(DrmQxLocation, uint16_t, DrmQxComponent) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("FreeNetworkLocation");
        return 0;
    }
    // Not logged. The version and bigEndian 0 are written even when a forced status is returned.
    int32_t GetServerInfo(DrmQxConnection, DrmServerInfo *info) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        info->version = serverVersion;
        info->bigEndian = 0;
        return Forced("GetServerInfo");
    }
    // The count is the number of tables narrowed to int16_t, written before the forced status is
    // checked.
    int32_t CountFiles(DrmQxConnection, int16_t *count) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("CountFiles");
        *count = static_cast<int16_t>(tables.size());
        return Forced("CountFiles");
    }
    // The list is a 2-byte count in host order, then one zero-filled 32-byte slot per table. For
    // the three sample tables that makes 2 + 96 = 98 bytes, and slot 0 starts with 9 and
    // "Customers".
    int32_t GetFileList(DrmQxConnection, std::vector<uint8_t> *bytes) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("GetFileList");
        if (int32_t s = Forced("GetFileList"))
            return s;
        if (!fileListOverride.empty()) {
            *bytes = fileListOverride;
            return 0;
        }
        bytes->assign(2 + 32 * tables.size(), 0);
        uint16_t n = static_cast<uint16_t>(tables.size());
        std::memcpy(bytes->data(), &n, 2);
        for (size_t i = 0; i < tables.size(); ++i) {
            // A name slot holds 31 characters; longer test names are cut as
            // a server would send them.
            uint8_t *slot = bytes->data() + 2 + 32 * i;
            size_t length = std::min<size_t>(tables[i].name.size(), 31);
            slot[0] = static_cast<uint8_t>(length);
            std::memcpy(slot + 1, tables[i].name.data(), length);
        }
        return 0;
    }
    // Without an override the table number indexes tables.at(table - 1), so a number outside
    // 1..tables.size() throws std::out_of_range.
    int32_t GetFileDefinition(DrmQxConnection, int16_t table, std::vector<uint8_t> *bytes) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("GetFileDefinition " + std::to_string(table));
        if (int32_t s = Forced("GetFileDefinition"))
            return s;
        if (definitionOverride.count(table)) {
            *bytes = definitionOverride[table];
            return 0;
        }
        *bytes = Definition(tables.at(static_cast<size_t>(table - 1)));
        return 0;
    }
    int32_t StartQXTransaction(DrmQxConnection c) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("StartQXTransaction " + std::to_string(c));
        return 0;
    }
    int32_t Commit(DrmQxConnection c) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("Commit " + std::to_string(c));
        auto it = commitStatusByConnection.find(static_cast<int>(c));
        return it == commitStatusByConnection.end() ? 0 : it->second;
    }
    int32_t RollBack(DrmQxConnection c) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("RollBack " + std::to_string(c));
        return 0;
    }

    // Table requests. The selection of every table holds `selectionSize`
    // records, numbered (`records`) 100 + their first position until records
    // leave it (DeleteCurrentRecord takes the record of the last
    // GotoSelectedRecord; a test may take out others with Remove). A window
    // gives each record's long-integer fields its number less 99 (its first
    // position from 1), its alpha fields "R" and that, and its record number
    // for field 0 (a request of field 0 alone is logged as "RecordNumbers").
    int32_t selectionSize = 0;
    // Record numbers by 0-based position in the selection. Records() rebuilds this list whenever
    // its size differs from selectionSize.
    std::vector<int32_t> records;
    // GotoSelectedRecord sets this from a 1-based position and GotoRecord from a found record; -1
    // means there is no current record.
    int32_t gotoPosition = -1; // 0-based
    // Builds 100, 101, ... again whenever the list length differs from selectionSize. Setting
    // selectionSize directly therefore discards earlier removals, while Remove shrinks both
    // together so removals last. For example, selectionSize 3 gives {100,101,102}, and Remove(1)
    // leaves {100,102} with size 2.
    std::vector<int32_t> &Records()
    {
        if (records.size() != static_cast<size_t>(selectionSize)) {
            records.clear();
            for (int32_t p = 0; p < selectionSize; ++p)
                records.push_back(100 + p);
        }
        return records;
    }
    // The position is 0-based. Records() runs first, so the list exists before the erase.
    void Remove(int32_t position)
    {
        Records().erase(records.begin() + position);
        --selectionSize;
    }
    // The count RecordsInFile reports; it is unrelated to the selection.
    int32_t fileSize = 0;
    // Copied from the request only when the line limit lets the search through.
    std::vector<QXSearchLine> lastSearch;
    // The last search as text, a line each: "AND 2<=2024-03-31", "1>5",
    // "OR 3=text" (the empty date as "0-0-0").
    std::vector<std::string> LastSearchText() const
    {
        // The operator is taken modulo 7, so op 0 prints "?", and only the low two bits of the
        // conjunction choose its word. Date parts print as date[2]-date[1]-date[0] with no
        // padding, so {31, 3, 2024} prints as 2024-3-31.
        static const char *const kOps[] = {"?", "=", "<>", ">", ">=", "<", "<="};
        static const char *const kConj[] = {"", "AND ", "OR ", "NOT "};
        std::vector<std::string> out;
        for (const QXSearchLine &l : lastSearch) {
            std::string v;
            // Alpha values are length-prefixed: byte 0 gives the number of text bytes that follow.
            if (l.value.type == QX_TYPE_ALPHA)
                v.assign(reinterpret_cast<const char *>(l.value.alpha + 1), l.value.alpha[0]);
            else if (l.value.type == QX_TYPE_DATE)
                v = std::to_string(l.value.date[2]) + "-" + std::to_string(l.value.date[1]) + "-" +
                    std::to_string(l.value.date[0]);
            else if (l.value.type == QX_TYPE_LONGINT)
                v = std::to_string(l.value.longValue);
            else if (l.value.type == QX_TYPE_INTEGER)
                v = std::to_string(l.value.shortValue);
            else
                v = "type" + std::to_string(l.value.type);
            // The conjunction word is followed by field, operator and value with no spaces, for
            // example conjunction 2, field 3, op 1 gives "OR 3=text".
            out.push_back(std::string(kConj[l.conjunction & 3]) + std::to_string(l.field) +
                          kOps[l.op % 7] + v);
        }
        return out;
    }
    std::vector<QXSortKey> lastSort;                               // the keys of the last sort
    // The outer index is the number that CreateBuffer stores inside each buffer handle.
    std::vector<std::vector<std::pair<int16_t, QXValue>>> buffers; // values added per buffer

    // Reads a length-prefixed name, where byte 0 is the length.
    std::string Name(const uint8_t *name)
    {
        return std::string(reinterpret_cast<const char *>(name) + 1, name[0]);
    }
    // The selection is left unchanged; selectionSize stays whatever the test set.
    int32_t SelectAllRecords(DrmQxConnection, int16_t table) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("SelectAllRecords " + std::to_string(table));
        return Forced("SelectAllRecords");
    }
    // The line count is logged before the limit check, so a refused search still appears in
    // `calls` but leaves lastSearch as it was. Only the low 16 bits of serverVersion are compared:
    // the default 0x0650 passes, while 0x0553 with 31 lines is refused. found is always
    // selectionSize.
    int32_t Search(DrmQxConnection, QXSearchArray *search, int32_t *found) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("Search " + std::to_string(search->count));
        // netclient refuses more than 30 lines for a server before 0x554.
        if (static_cast<uint16_t>(serverVersion) < 0x554 && search->count > 30)
            return QX_ERR_TOO_MANY_LINES;
        lastSearch.assign(search->lines, search->lines + search->count);
        *found = selectionSize;
        return Forced("Search");
    }
    // With `pairsSearch`, a search and its window come as one call, logged
    // "Search N + window FIRST LAST" (the window made right after the search).
    bool pairsSearch = false;
    // Without pairsSearch the request goes to DrmServerApi's own version. With it, Search logs
    // first, even when it refuses, so calls.back() is that entry. The window is built only on a
    // search status of 0; otherwise windowStatus repeats the search status.
    int32_t SearchThenSubSelectionToArray(DrmQxConnection c, QXSearchArray *search, int32_t *found,
                                          const QXArrayDescription *fields, int32_t first,
                                          int32_t last, int32_t *windowStatus,
                                          DrmQxBytes *bytes) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (!pairsSearch)
            return DrmServerApi::SearchThenSubSelectionToArray(c, search, found, fields, first,
                                                               last, windowStatus, bytes);
        const int32_t status = Search(c, search, found);
        calls.back() += " + window " + std::to_string(first) + " " + std::to_string(last);
        bytes->clear();
        *windowStatus = status == 0 ? Window(fields, first, last, bytes) : status;
        return status;
    }
    // Only the first key's field is logged, but lastSort keeps all `count` keys.
    int32_t Sort(DrmQxConnection, const QXSortSpec *sort) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("Sort " + std::to_string(sort->keys[0].field));
        lastSort.assign(sort->keys, sort->keys + sort->count);
        return Forced("Sort");
    }
    // The count is written before the forced status is checked; RecordsInFile does the same with
    // fileSize.
    int32_t RecordsInSelection(DrmQxConnection, int16_t, int32_t *count) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("RecordsInSelection");
        *count = selectionSize;
        return Forced("RecordsInSelection");
    }
    int32_t RecordsInFile(DrmQxConnection, int16_t, int32_t *count) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("RecordsInFile");
        *count = fileSize;
        return Forced("RecordsInFile");
    }
    // The position is 1-based, so position 1 makes record index 0 current. It is not range-checked
    // here; GetFields and DeleteCurrentRecord check the range themselves.
    int32_t GotoSelectedRecord(DrmQxConnection, int16_t, int32_t position) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("GotoSelectedRecord " + std::to_string(position));
        gotoPosition = position - 1;
        return Forced("GotoSelectedRecord");
    }
    // A request for field 0 alone is logged as "RecordNumbers". Either way the bytes come from
    // Window.
    int32_t SubSelectionToArray(DrmQxConnection, const QXArrayDescription *fields, int32_t first,
                                int32_t last, DrmQxBytes *bytes) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        const bool numbers = fields->count == 1 && fields->pairs[0].field == 0;
        calls.push_back((numbers ? "RecordNumbers " : "SubSelectionToArray ") +
                        std::to_string(first) + " " + std::to_string(last));
        return Window(fields, first, last, bytes);
    }
    // With `sendsAhead`, a window request comes in halves, logged "Send
    // FIRST LAST" and "Receive" (or "Receive dropped"); the window is made
    // at the receive, from the records then.
    bool sendsAhead = false;
    // Holds the request between Send and Receive. `out` marks a pending request, and the next
    // Receive clears it whether it builds a window or drops it.
    struct {
        bool out = false;
        int16_t table = 0;
        std::vector<QXFieldPair> pairs;
        int32_t first = 0, last = 0;
    } sentAhead;
    // Without sendsAhead both halves return kDrmQxWhole unlogged. A forced Send status leaves
    // nothing pending, so the next Receive returns QX_ERR_NOTHING_SENT.
    int32_t SendSubSelectionToArray(DrmQxConnection, const QXArrayDescription *fields,
                                    int32_t first, int32_t last) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (!sendsAhead)
            return kDrmQxWhole;
        calls.push_back("Send " + std::to_string(first) + " " + std::to_string(last));
        if (int32_t st = Forced("SendSubSelectionToArray"))
            return st;
        sentAhead.out = true;
        sentAhead.table = fields->table;
        sentAhead.pairs.assign(fields->pairs, fields->pairs + fields->count);
        sentAhead.first = first;
        sentAhead.last = last;
        return 0;
    }
    // A null `bytes` drops the pending request and returns 0. The forced status is checked after
    // the pending flag is cleared, so the request is gone either way. The window is built from the
    // records as they stand at the receive, so removals made in between show up.
    int32_t ReceiveSubSelectionToArray(DrmQxConnection, DrmQxBytes *bytes) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (!sendsAhead)
            return kDrmQxWhole;
        calls.push_back(bytes ? "Receive" : "Receive dropped");
        if (!sentAhead.out)
            return QX_ERR_NOTHING_SENT;
        sentAhead.out = false;
        if (!bytes)
            return 0;
        if (int32_t st = Forced("ReceiveSubSelectionToArray"))
            return st;
        QXArrayDescription fields{static_cast<int16_t>(sentAhead.pairs.size()), sentAhead.table,
                                  sentAhead.pairs.data()};
        return Window(&fields, sentAhead.first, sentAhead.last, bytes);
    }
    // Builds into a plain vector through the overload below, then moves that vector into *bytes.
    int32_t Window(const QXArrayDescription *fields, int32_t first, int32_t last, DrmQxBytes *bytes)
    {
        std::vector<uint8_t> made;
        const int32_t status = Window(fields, first, last, &made);
        *bytes = std::move(made);
        return status;
    }
    // The array is a 4-byte row count, then each row's requested fields in request order. `first`
    // and `last` are used as 0-based indexes into Records(), and rows stop at the end of the
    // selection.
    int32_t Window(const QXArrayDescription *fields, int32_t first, int32_t last,
                   std::vector<uint8_t> *bytes)
    {
        const bool numbers = fields->count == 1 && fields->pairs[0].field == 0;
        bytes->clear();
        if (int32_t st = Forced("SubSelectionToArray"))
            return st;
        // The table is looked up before any row, so an unknown table throws even for an empty
        // window or a record-number request.
        const FakeTable &t = tables.at(static_cast<size_t>(fields->table - 1));
        uint32_t n = 0;
        // Reserves the row count, which is filled in once the rows are known.
        bytes->resize(4);
        if (numbers) {
            // Record-number requests skip numbersAlone, the refuse and cut limits and truncation.
            // For example, selectionSize 3 with first 1 and last 5 gives 2 rows, 101 and 102, in
            // 12 bytes.
            for (int32_t p = std::max(first, 0); p <= last && p < selectionSize; ++p, ++n) {
                int32_t number = Records()[static_cast<size_t>(p)];
                bytes->insert(bytes->end(), reinterpret_cast<uint8_t *>(&number),
                              reinterpret_cast<uint8_t *>(&number) + 4);
            }
            std::memcpy(bytes->data(), &n, 4);
            return 0;
        }
        for (int i = 0; i < fields->count; ++i)
            if (fields->pairs[i].field == 0 && numbersAlone)
                return -9950; // as a server that sends record numbers only alone
        // The refuse check comes before the cut. With refuse 50 and cut 10, a window 0..19 (20
        // rows) is not refused and is cut to 0..9.
        if (refuseWindowAbove > 0 && last - first + 1 > refuseWindowAbove)
            return -9950;
        if (cutWindowAt > 0 && last - first + 1 > cutWindowAt)
            last = first + cutWindowAt - 1;
        for (int32_t p = first; p <= last && p < selectionSize; ++p, ++n) {
            for (int i = 0; i < fields->count; ++i) {
                if (fields->pairs[i].field == 0) {
                    int32_t record = Records()[static_cast<size_t>(p)];
                    bytes->insert(bytes->end(), reinterpret_cast<uint8_t *>(&record),
                                  reinterpret_cast<uint8_t *>(&record) + 4);
                    continue;
                }
                const FakeField &f = t.fields.at(static_cast<size_t>(fields->pairs[i].field - 1));
                // Values follow the record, not the position: after Remove(0) on {100,101},
                // position 0 holds 101 and so gives 2.
                int32_t number = Records()[static_cast<size_t>(p)] - 99;
                std::string text(1, 'R');
                text += std::to_string(number);
                // Only type-2 text is padded; with textBytes 6, "R1" becomes "R1....".
                if (f.type == 2 && text.size() < textBytes)
                    text.resize(textBytes, '.');
                switch (f.type) {
                case 0:
                    bytes->push_back(static_cast<uint8_t>(text.size()));
                    bytes->insert(bytes->end(), text.begin(), text.end());
                    break;
                case 2: {
                    uint16_t len = static_cast<uint16_t>(text.size());
                    bytes->insert(bytes->end(), reinterpret_cast<uint8_t *>(&len),
                                  reinterpret_cast<uint8_t *>(&len) + 2);
                    bytes->insert(bytes->end(), text.begin(), text.end());
                    break;
                }
                // Writes the first two bytes of the 32-bit number as held in memory.
                case 8:
                    bytes->insert(bytes->end(), reinterpret_cast<uint8_t *>(&number),
                                  reinterpret_cast<uint8_t *>(&number) + 2);
                    break;
                case 9:
                    bytes->insert(bytes->end(), reinterpret_cast<uint8_t *>(&number),
                                  reinterpret_cast<uint8_t *>(&number) + 4);
                    break;
                default: bytes->insert(bytes->end(), 10, 0); break;
                }
            }
        }
        // The count is the number of rows actually written, which can be fewer than requested.
        std::memcpy(bytes->data(), &n, 4);
        // Truncation happens after the count is written, so the header can still claim rows whose
        // bytes were cut off.
        if (truncateArray > 0 && bytes->size() > truncateArray)
            bytes->resize(truncateArray);
        return 0;
    }
    // 0 means no truncation.
    size_t truncateArray = 0;
    bool numbersAlone = false; // field 0 only as the single column of an array
    // A window of values of more records than refuseWindowAbove is refused
    // (-9950); one of more than cutWindowAt records gives that many.
    int32_t refuseWindowAbove = 0;
    int32_t cutWindowAt = 0;
    size_t textBytes = 0; // text values padded with '.' to this length
    int32_t SetReadWriteMode(DrmQxConnection, int16_t, uint8_t mode) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("SetReadWriteMode " + std::to_string(mode));
        return Forced("SetReadWriteMode");
    }
    // Going to a record by its number makes its position the current one
    // (-9954 when no record of the selection has that number).
    int32_t GotoRecord(DrmQxConnection, int16_t, int32_t record) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("GotoRecord " + std::to_string(record));
        if (int32_t st = Forced("GotoRecord"))
            return st;
        // The record is looked up by number and its 0-based position becomes current. A miss
        // clears the current record.
        auto at = std::find(Records().begin(), Records().end(), record);
        if (at == Records().end()) {
            gotoPosition = -1;
            return -9954;
        }
        gotoPosition = static_cast<int32_t>(at - Records().begin());
        return 0;
    }
    int lockedReads = 0; // the next field reads that find the record locked by another
    // A field read is logged "GetFields F1,F2..."; its values are those a
    // window gives the current record (`changedReads` next reads give each
    // long integer one more, as if another connection had changed it).
    int changedReads = 0;
    // The locked flag is set and one lockedReads is used up before the forced status is checked,
    // even when values is null. A null values pointer or no current record returns 0 and appends
    // nothing. Otherwise the values are a one-row Window at the current position, so forced
    // "SubSelectionToArray", numbersAlone and textBytes all apply.
    int32_t GetFields(DrmQxConnection, int16_t table, const int16_t *fields, int16_t count,
                      uint8_t *locked, std::vector<uint8_t> *values) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        std::string list;
        for (int16_t k = 0; k < count; ++k)
            list += (k ? "," : "") + std::to_string(fields[k]);
        calls.push_back("GetFields " + list);
        *locked = lockedReads > 0 ? 1 : 0;
        lockedReads -= lockedReads > 0 ? 1 : 0;
        if (int32_t st = Forced("GetFields"))
            return st;
        if (!values || gotoPosition < 0 || gotoPosition >= selectionSize)
            return 0;
        std::vector<QXFieldPair> pairs;
        for (int16_t k = 0; k < count; ++k)
            pairs.push_back(QXFieldPair{table, fields[k]});
        QXArrayDescription one{count, table, pairs.data()};
        std::vector<uint8_t> row;
        if (int32_t st = Window(&one, gotoPosition, gotoPosition, &row))
            return st;
        // Walks the row field by field, using the same sizes Window writes, and adds one to each
        // type-9 value. Record 100 then reads 2 instead of 1.
        if (changedReads > 0) {
            --changedReads;
            size_t at = 4;
            const FakeTable &t = tables.at(static_cast<size_t>(table - 1));
            for (int16_t k = 0; k < count; ++k) {
                const uint8_t type = t.fields.at(static_cast<size_t>(fields[k] - 1)).type;
                if (type == 9) {
                    int32_t v = 0;
                    std::memcpy(&v, row.data() + at, 4);
                    ++v;
                    std::memcpy(row.data() + at, &v, 4);
                }
                uint16_t text = 0;
                if (type == 2)
                    std::memcpy(&text, row.data() + at, 2);
                at += type == 0   ? 1 + size_t{row[at]}
                      : type == 2 ? 2 + size_t{text}
                      : type == 8 ? 2
                      : type == 9 ? 4
                                  : 10;
            }
        }
        // The 4-byte row count is dropped, and values are appended after whatever *values already
        // holds.
        values->insert(values->end(), row.begin() + 4, row.end());
        return 0;
    }
    // The handle holds 4 bytes: the index of a new entry in `buffers`. A forced status returns
    // nullptr and adds no buffer.
    QXHandle CreateBuffer(DrmQxConnection, int16_t table) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("CreateBuffer " + std::to_string(table));
        if (Forced("CreateBuffer"))
            return nullptr;
        buffers.emplace_back();
        QXHandle h = AllocHandle(4);
        int32_t index = static_cast<int32_t>(buffers.size() - 1);
        std::memcpy(LockHandle(h), &index, 4);
        return h;
    }
    // A null buffer gives -32003. The stored copy has no data handle; a long value's bytes go to
    // longValues instead, and the copy's length is set to their size. The forced status is
    // returned only after the value is recorded.
    int32_t AddToBuffer(DrmQxConnection, QXHandle buffer, int16_t field,
                        const QXValue *value) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("AddToBuffer " + std::to_string(field));
        if (!buffer)
            return -32003;
        int32_t index;
        std::memcpy(&index, LockHandle(buffer), 4);
        QXValue copy = *value;
        copy.data = nullptr;
        if (value
                ->data) { // keep the long value's bytes as the alpha text of the copy (tests read them back)
            copy.length = SizeOfHandle(value->data);
            longValues.emplace_back(static_cast<const char *>(LockHandle(value->data)),
                                    static_cast<size_t>(copy.length));
        }
        buffers.at(static_cast<size_t>(index)).emplace_back(field, copy);
        return Forced("AddToBuffer");
    }
    // Long-value bytes in the order they were added, across all buffers.
    std::vector<std::string> longValues;
    // Logged only; the buffer is not read. ModifyRecord does the same.
    int32_t NewRecord(DrmQxConnection, QXHandle) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("NewRecord");
        return Forced("NewRecord");
    }
    int32_t ModifyRecord(DrmQxConnection, QXHandle) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("ModifyRecord");
        return Forced("ModifyRecord");
    }
    // On success, removes the current record if it lies in the selection, shrinking selectionSize,
    // and always clears the current position. A forced status removes nothing and keeps the
    // position.
    int32_t DeleteCurrentRecord(DrmQxConnection, int16_t) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("DeleteCurrentRecord");
        if (int32_t st = Forced("DeleteCurrentRecord"))
            return st;
        if (gotoPosition >= 0 && gotoPosition < selectionSize)
            Remove(gotoPosition);
        gotoPosition = -1;
        return 0;
    }
    // Removes from the front until nothing is left, so both records and selectionSize end empty.
    int32_t DeleteSelectedRecords(DrmQxConnection, int16_t) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("DeleteSelectedRecords");
        if (int32_t st = Forced("DeleteSelectedRecords"))
            return st;
        while (selectionSize > 0)
            Remove(0);
        return 0;
    }
    int32_t CopySelection(DrmQxConnection, const uint8_t *name, int16_t) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("CopySelection " + Name(name));
        return Forced("CopySelection");
    }
    // Table 1 is written before the forced status is checked.
    int32_t UseSelection(DrmQxConnection, const uint8_t *name, int16_t *table) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("UseSelection " + Name(name));
        *table = 1;
        return Forced("UseSelection");
    }
    int32_t KillSelection(DrmQxConnection, const uint8_t *name) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        calls.push_back("KillSelection " + Name(name));
        return 0;
    }

    // Handles: plain heap blocks with their size.
    struct Block {
        // Sized once at allocation and never resized, so LockHandle pointers stay valid until
        // FreeHandle.
        std::vector<uint8_t> bytes;
    };
    // The handle is a pointer to a zero-filled Block. A negative size or a forced status gives
    // nullptr and is not counted.
    QXHandle AllocHandle(int32_t size) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (size < 0 || Forced("AllocHandle") != 0)
            return nullptr;
        auto *b = new Block{std::vector<uint8_t>(static_cast<size_t>(size), 0)};
        ++liveHandles;
        return reinterpret_cast<QXHandle>(b);
    }
    void *LockHandle(QXHandle h) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        // A null handle gives nullptr. UnlockHandle does nothing, so locking needs no matching
        // unlock.
        return h ? reinterpret_cast<Block *>(h)->bytes.data() : nullptr;
    }
    void UnlockHandle(QXHandle) override {}
    int32_t SizeOfHandle(QXHandle h) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return h ? static_cast<int32_t>(reinterpret_cast<Block *>(h)->bytes.size()) : 0;
    }
    // A null handle is ignored and not counted.
    void FreeHandle(QXHandle h) override
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (h) {
            --liveHandles;
            delete reinterpret_cast<Block *>(h);
        }
    }
    // Counts every allocation not yet freed, including CreateBuffer handles, so a test can check
    // that all handles were released.
    int liveHandles = 0;

    // Lays out a 30-byte header whose first 2 bytes hold the field count, then one 66-byte row per
    // field: name length at byte 0, name from byte 1, type at 32, length at 34, indexWord at 48.
    // Customers, with 4 fields, gives 30 + 264 = 294 bytes.
    static std::vector<uint8_t> Definition(const FakeTable &t)
    {
        std::vector<uint8_t> d(30 + 66 * t.fields.size(), 0);
        uint16_t n = static_cast<uint16_t>(t.fields.size());
        std::memcpy(d.data(), &n, 2);
        for (size_t j = 0; j < t.fields.size(); ++j) {
            uint8_t *row = d.data() + 30 + 66 * j;
            const FakeField &f = t.fields[j];
            row[0] = static_cast<uint8_t>(f.name.size());
            std::memcpy(row + 1, f.name.data(), f.name.size());
            row[32] = f.type;
            std::memcpy(row + 34, &f.length, 2);
            std::memcpy(row + 48, &f.indexWord, 2);
        }
        return d;
    }

    // Matches entries that start with the prefix, so Count("Commit 1") also counts "Commit 12",
    // and "Search" counts paired entries.
    size_t Count(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &c : calls)
            if (c.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

private:
    // The data module lets its lock go while a request waits for the
    // server, as netclient serialises its own calls: the fake does the same.
    std::recursive_mutex mutex_;
    // Starts at 1 so that 0 stays the value a failed OpenQXConnection writes.
    DrmQxConnection nextConnection_ = 1;
};

// The sample catalog most tests use.
inline std::vector<FakeTable> SampleTables()
{
    // Two tables have names that differ only in case, and the third has no fields, so its
    // definition is the 30-byte header with count 0. In Customers, ID is type 9 with length 4,
    // Name and Name2 are type 0, and Notes is type 2.
    return {
        {"Customers",
         {{"ID", 9, 4, 0xE000}, {"Name", 0, 40, 0x8000}, {"Name2", 0, 20, 0}, {"Notes", 2, 0, 0}}},
        {"CUSTOMERS", {{"X", 8, 2, 0}}},
        {"Empty", {}},
    };
}
