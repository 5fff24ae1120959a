// The emulator's in-memory database.
//
// Interface: a `Database` holds what the server keeps for everyone (user
// accounts, tables with their records, record locks, semaphores); it is filled
// from a fixture file (db_fixture.h) and may be saved back. Each logged-in
// client gets a `Connection` from `Database::Connect`; its operations map one
// to one onto the server's requests and keep the per-connection state: the
// current selection, current record and read-write mode of every table, the
// named selections and sets, and the open transaction. Destroying a
// Connection is the disconnect: its transaction is rolled back, its locks and
// semaphores are released.
//
// Every operation takes the database's lock, so connections may be served
// from several threads. Rules where the server's behaviour is left open
// (search precedence, collation, record numbers, effect of changes on
// selections, locks, transactions) are listed in qxserver/README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qxserver/db/db_locks.h"
#include "qxserver/db/db_pending.h"
#include "qxserver/db/db_selection.h"
#include "qxserver/db/db_table.h"
#include "qxserver/db/db_value.h"

namespace qxdb {

class Connection;
class Writer;

class Database {
public:
    Database() = default;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database();

    // Content, filled by the fixture loader before any connection exists.
    std::vector<User> users;
    std::vector<Table> tables; // table n is tables[n - 1]

    // 0 when the account exists with that password; kStatusBadUser or
    // kStatusBadPassword otherwise.
    int16_t CheckLogin(const std::string &user, const std::string &password) const;

    std::unique_ptr<Connection> Connect(const std::string &user);

    // Catalog (table definitions never change while connections exist).
    int TableCount() const { return static_cast<int>(tables.size()); }
    const TableDef *Definition(int table) const;
    // 1-based table number by name (collation of db_text.h), 0 when none.
    int FindTable(const std::string &name) const;
    // 1-based field number by name, 0 when none.
    int FindField(int table, const std::string &name) const;

    int ConnectionCount() const;
    // User names of the open connections, oldest first.
    std::vector<std::string> ConnectionUsers() const;

    // Opaque data store of the WriteData / ReadData requests.
    void WriteData(const std::string &key, const std::string &data);
    bool ReadData(const std::string &key, std::string &data) const;

    // Sorts whose first key is a field with an index are answered from the
    // index (the order a comparison of the records gives); off, every sort
    // compares records. `sortsByIndex` counts the sorts the index answered.
    // The same switch lets the index answer distinct values. Both for tests,
    // which compare the two ways.
    bool sortByIndex = true;
    int64_t sortsByIndex = 0;

    // Runs `fn` under the database lock (used by the fixture saver).
    template <typename Fn>
    auto Locked(Fn fn) const
    {
        std::lock_guard<std::mutex> guard(mu_);
        return fn();
    }

private:
    friend class Connection;

    // By table (tables[n - 1]'s at n - 1): the fields a write checks, from
    // the definitions, worked out again at every Connect (definitions do
    // not change while connections exist).
    struct FieldRoles {
        std::vector<size_t> mandatory; // 0-based
        std::vector<size_t> unique;
    };
    std::vector<FieldRoles> roles_;

    mutable std::mutex mu_;
    std::vector<Connection *> connections_;
    LockTable locks_;
    std::map<std::string, Connection *> semaphores_;
    std::map<std::string, std::string> data_;

    Table *TableAt(int table);
    // Removes deleted records (`gone`, sorted) from every other connection's
    // selections, named selections, sets and current record.
    void ForgetRecords(int table, const std::vector<int32_t> &gone, Connection *except);
};

// Search request: lines read left to right.
enum SearchOp : uint8_t { kOpEq = 1, kOpNe = 2, kOpGt = 3, kOpGe = 4, kOpLt = 5, kOpLe = 6 };
enum SearchConj : uint8_t { kConjFirst = 0, kConjAnd = 1, kConjOr = 2, kConjAndNot = 3 };

struct SearchLine {
    int16_t field = 0;
    int16_t table = 0; // 0: the request's default table
    uint8_t op = kOpEq;
    uint8_t conj = kConjFirst;
    Value value;
};

struct SearchRequest {
    int16_t table = 0; // default table
    std::vector<SearchLine> lines;
};

struct SortKey {
    int16_t field = 0;
    int16_t table = 0; // 0: the request's table
    bool ascending = true;
};

struct SortRequest {
    int16_t table = 0;
    std::vector<SortKey> keys;
};

struct FieldRef {
    int16_t table = 0;
    int16_t field = 0; // 0 in an array description: the record number
};

// Values of a new record or of changes to the current record.
struct RecordChange {
    int16_t table = 0;
    std::vector<std::pair<int16_t, Value>> values; // field number, value
};

enum Aggregate { kAggSum, kAggAverage, kAggMin, kAggMax };
enum SetOperation { kSetIntersection = 1, kSetUnion = 2, kSetDifference = 3 };

// Receives values as they are read (the field reads of GetFields).
class ValueSink {
public:
    virtual void Rows(int32_t rows) = 0;  // once, before the values
    virtual void Put(const Value &v) = 0; // row after row
protected:
    ~ValueSink() = default;
};

// What request 23 answers.
struct SelectionInfo {
    int32_t recordsInTable = 0;
    int32_t recordsInSelection = 0;
    int32_t position = -1; // 0-based position of the current record in the selection
    int32_t record = -1;   // current record number
};

class Connection {
public:
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Database &db() const { return db_; }
    const std::string &user() const { return user_; }

    // Selections and records (all statuses are kOk or a negative Status).
    int16_t SelectAllRecords(int table);
    int16_t Search(const SearchRequest &req, int32_t &found);
    int16_t SearchInSelection(const SearchRequest &req, int32_t &found);
    int16_t Sort(const SortRequest &req);
    int16_t GotoSelectedRecord(int table, int32_t position); // 0-based
    int16_t GotoRecord(int table, int32_t record);
    int16_t GetSelectionInfo(int table, SelectionInfo &info);
    int16_t RecordsInFile(int table, int32_t &count);
    int16_t AutoSequenceNumber(int table, int32_t &number);
    // Values of fields of the current record of `table`; a pair naming
    // another table reads that table's current record. Returns
    // kStatusRecordLockedRead, with the values, when another connection
    // holds the record.
    int16_t GetFields(int table, const std::vector<FieldRef> &fields, std::vector<Value> &out);
    // The same, each value handed to `out` where it lies (no copy; no
    // Rows call); what it was given before a failure is to be dropped.
    int16_t GetFields(int table, const std::vector<FieldRef> &fields, ValueSink &out);
    int16_t UnlockCurrentRecord(int table);
    int16_t SetReadWriteMode(int table, bool readWrite);
    int16_t NewRecord(const RecordChange &change);
    int16_t ModifyRecord(const RecordChange &change);
    int16_t DeleteCurrentRecord(int table);
    int16_t DeleteSelectedRecords(int table);
    int16_t ShrinkSelection(int table, int32_t count);
    int16_t DistinctValues(int table, int field, std::vector<Value> &out);
    // Sum, average, least or greatest value of a number field over the
    // current selection (0 when it is empty). Sums and averages are worked
    // out as the server does, in its 10-byte precision, adding in selection
    // order; MIN and MAX are one of the values.
    int16_t AggregateField(Aggregate kind, int table, int field, long double &result);
    int16_t AggregateField(Aggregate kind, int table, int field, double &result);
    // Values of `columns` for the selection positions first..last (0-based,
    // both included, cut to the selection), row after row. A column of field 0
    // gives the record number as a long integer.
    // The Writer form appends the reply of a selection array: the 32-bit row
    // count `rows`, then the values in array form (db_codec.h), each written
    // from where it lies in one pass; nothing when the status is not kOk.
    int16_t SelectionToArray(int table, const std::vector<FieldRef> &columns, int32_t first,
                             int32_t last, std::vector<Value> &out, int32_t &rows);
    int16_t SelectionToArray(int table, const std::vector<FieldRef> &columns, int32_t first,
                             int32_t last, Writer &out, int32_t &rows);
    int16_t ArrayToSelection(int table, const std::vector<int32_t> &records);
    // Brings the rows of the window after the last one SelectionToArray
    // gave (from that one's last row, up to twice as long, the same columns)
    // into the processor's caches, once: the server calls it while it waits
    // for the next request, since a client reading a result asks for that
    // window next. `arrived`, when given, is asked before each piece of a few
    // hundred rows whether a request has come: the read-ahead stops there
    // (the rows brought in so far count as read ahead), so that it never
    // holds up a request.
    void ReadAhead(const std::function<bool()> &arrived = nullptr);

    // Transactions.
    int16_t StartTransaction();
    int16_t Commit();
    int16_t RollBack();
    bool InTransaction() const;

    // Named selections (per connection).
    int16_t CopySelection(const std::string &name, int table);
    int16_t MoveSelection(const std::string &name, int table);
    int16_t UseSelection(const std::string &name, int16_t &table);
    int16_t KillSelection(const std::string &name);

    // Sets (per connection).
    int16_t CreateEmptySet(const std::string &name, int table);
    int16_t CreateSet(const std::string &name, int table);
    int16_t AddToSet(const std::string &name, int table, int32_t record);
    int16_t RemoveFromSet(const std::string &name, int table, int32_t record);
    int16_t UseSet(const std::string &name);
    int16_t ClearSet(const std::string &name);
    int16_t IsInSet(const std::string &name, int32_t record, bool &in);
    int16_t RecordsInSet(const std::string &name, int32_t &count);
    int16_t CopySet(const std::string &from, const std::string &to);
    int16_t CombineSets(SetOperation op, const std::string &a, const std::string &b,
                        const std::string &result);

    // Semaphores (per server). `wasSet` is true when the semaphore was
    // already held (by any connection); otherwise this connection now holds it.
    int16_t SetSemaphore(const std::string &name, bool &wasSet);
    int16_t TestSemaphore(const std::string &name, bool &isSet);
    int16_t ClearSemaphore(const std::string &name);

private:
    friend class Database;
    Connection(Database &db, std::string user);

    struct TableState {
        Selection selection;
        int32_t current = -1; // current record number
        bool readWrite = false;
    };
    struct Pending {
        bool deleted = false;
        bool created = false;
    };
    struct NamedSelection {
        int table = 0;
        Selection records;
    };
    struct RecordSet {
        int table = 0;
        std::set<int32_t> records;
    };

    Database &db_;
    std::string user_;
    // The state of each table used, by table number (a number out of range
    // in `otherState_`): found with one look at every request.
    std::vector<std::unique_ptr<TableState>> state_;
    std::map<int, TableState> otherState_;
    std::map<std::string, NamedSelection> selections_;
    std::map<std::string, RecordSet> sets_;
    bool txn_ = false;
    PendingRows pending_;
    // The row a new record or a change is put together in, kept from one
    // write to the next so that its values keep their buffers.
    std::vector<Value> changeRow_;
    // The unique values of the records of pending_ that are not deleted, by
    // table and field (0-based), less those a record keeps from its committed
    // row (the table's index has them): the unique check of a write looks a
    // value up here in every connection instead of walking their pending
    // records.
    struct ValueLess {
        bool operator()(const Value &a, const Value &b) const;
    };
    using UniqueValues = std::multimap<Value, int32_t, ValueLess>;
    std::map<std::pair<int, size_t>, UniqueValues> pendingUnique_;
    std::vector<int32_t> pendingOn_; // entries of pending_ by table number
    // By table number: the records pending_ adds to what others see (made
    // and not deleted) less those it takes away (deleted, not made here), so
    // that the count this connection sees needs no walk of pending_.
    std::vector<int32_t> pendingVisible_;
    void CountVisible(int table, const Pending &before, const Pending &after);
    struct ReadAheadWindow {
        int table = 0;
        std::vector<FieldRef> columns;
        int32_t first = 0;  // selection position
        int32_t count = 0;  // 0: nothing to read ahead
        bool warm = false;  // read ahead: a window within `warmed` rows from `first` finds
        int32_t warmed = 0; // its rows in the caches
    } readAhead_;
    // The records of a window of a selection with records taken out.
    std::vector<int32_t> windowScratch_;
    // The rows of a window (SelectionToArray) that this connection sees, in
    // order, under the lock: emit.Begin(definition, records in the window)
    // once the request is checked, emit.Row(record, row) for each, then
    // emit.End() (db_window.cpp).
    template <typename Emit>
    int16_t EachWindowRow(int table, const std::vector<FieldRef> &columns, int32_t first,
                          int32_t last, Emit &emit);

    // The helpers below run with the database lock held.
    TableState &State(int table)
    {
        const auto i = static_cast<size_t>(table);
        if (i < state_.size() && state_[i] != nullptr)
            return *state_[i];
        return NewState(table);
    }
    TableState &NewState(int table);
    // The table's state, nullptr when it has none yet.
    TableState *FindState(int table);
    // The row this connection sees for `record` (its own uncommitted change
    // first, then the committed row); nullptr when it sees none.
    const Value *Visible(int table, int32_t record) const;
    // True when this connection has uncommitted changes on `table`.
    bool PendingOn(int table) const
    {
        return static_cast<size_t>(table) < pendingOn_.size() &&
               pendingOn_[static_cast<size_t>(table)] > 0;
    }
    void CountPending(int table, int delta);
    int32_t VisibleCount(int table) const;
    std::vector<int32_t> VisibleRecords(int table) const;
    bool LockedByOther(int table, int32_t record) const;
    void SetCurrent(int table, int32_t record);
    void ReleaseReadWriteLock(int table);
    // In read-write mode, takes the lock of the table's current record when
    // no connection holds it (it was held by another when it became current).
    void TakeFreeLock(int table);
    // The checks of a record's new values; `before` (null for a new record)
    // is the row the record had: a unique value it keeps is not looked up.
    int16_t CheckValues(int table, int32_t record, const Value *values, const Value *before) const;
    // True when a pending record of this connection other than `record`
    // holds `v` in unique field `field` (0-based).
    bool PendingHolds(int table, size_t field, const Value &v, int32_t record) const;
    // Moves a pending record's entries in pendingUnique_ from its row `was`
    // to its row `now` (either null: none).
    void UpdatePendingUnique(int table, int32_t record, const Value *was, const Value *now);
    // Writes `values` (changeRow_, one per field; a row with no transaction
    // takes them over). `change`, when given, is what made `values` out of
    // `before`.
    int16_t WriteRecord(int table, int32_t record, std::vector<Value> &values, bool created,
                        const Value *before = nullptr, const RecordChange *change = nullptr);
    // The transaction's part of a write whose values were checked: the
    // record's pending row becomes `values` (n of them). A row that is
    // `before` already takes only the fields of `change` (when given), and
    // nothing when it is `values` itself.
    void WritePending(int table, int32_t record, const Value *values, size_t n, bool created,
                      const Value *before, const RecordChange *change);
    // Deletes one record; the caller then forgets it (Forget and, outside a
    // transaction, Database::ForgetRecords).
    void EraseRecord(int table, int32_t record);
    void ForgetErased(int table, std::vector<int32_t> &gone); // sorts `gone`
    std::vector<int32_t> erased_; // the record DeleteCurrentRecord forgets
    int16_t CheckSearch(const SearchRequest &req, int &table) const;
    // A search of the table's records, or (inSelection) of its selection;
    // the hits become the selection.
    int16_t SearchInto(const SearchRequest &req, int32_t &found, bool inSelection);
    // Sorts the selection of `table` (keys checked) from the index of the
    // first key; false, with the selection unchanged, when it cannot.
    bool SortByIndex(int table, const SortRequest &req);
    // The index of `field` (1-based) of `table` when it may answer for the
    // connection's selection: the connection sees the committed records (no
    // change of its own pending), the index holds them all, and the
    // selection is a large enough share of the table that a walk of the
    // whole index costs less than looking at its records. nullptr otherwise.
    const FieldIndex *IndexFor(int table, int field);
    // The distinct values of the selection from the index of the field
    // (IndexFor), as DistinctValues gives them.
    void DistinctByIndex(int table, const FieldIndex &index, std::vector<Value> &out);
    // The distinct values of the selection of a number or date field (one
    // that sorts as numbers), as DistinctValues gives them, by comparing
    // their order words: false for a field of another type.
    bool DistinctByNumbers(int table, int field, std::vector<Value> &out);
    // The least (or greatest) value of the selection from the index of the
    // field (IndexFor), as AggregateField gives it: false when the index's
    // first entries at that end are not selected (the selection is then
    // walked).
    bool ExtremeByIndex(int table, const FieldIndex &index, bool greatest, double &out);
    void Forget(int table, const std::vector<int32_t> &gone); // `gone` sorted
    void EndTransaction(bool commit);
};

// True when a search value of `valueType` can be compared with a field of
// `fieldType`.
bool QxdbComparable(int fieldType, int valueType);

} // namespace qxdb
