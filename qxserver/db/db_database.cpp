// The database and the record-level work of a connection: visibility of
// records under transactions, record locks, record creation, change and
// deletion, transactions and disconnect (see db_database.h).
#include "qxserver/db/db_database.h"

#include <algorithm>

#include "qxserver/db/db_text.h"

namespace qxdb {

// ---------------------------------------------------------------- Database

Database::~Database() = default;

// The first user whose name matches decides: kOk when the password matches too, kStatusBadPassword
// otherwise. No matching name gives kStatusBadUser. Names are compared with == here, not with
// QxdbCompareText as FindTable and FindField do.
int16_t Database::CheckLogin(const std::string &user, const std::string &password) const
{
    for (const auto &u : users)
        if (u.name == user)
            return u.password == password ? kOk : kStatusBadPassword;
    return kStatusBadUser;
}

// The connection is built before mu_ is taken. Under the lock, each table's lists of mandatory and
// unique fields (zero-based indexes) are rebuilt from the current definitions, and the raw pointer
// is registered in connections_, which ~Connection removes again. The caller owns the returned
// connection.
std::unique_ptr<Connection> Database::Connect(const std::string &user)
{
    std::unique_ptr<Connection> c(new Connection(*this, user));
    std::lock_guard<std::mutex> guard(mu_);
    // assign drops the previous lists, so every connect recomputes them from scratch; a table with
    // neither kind of field gets two empty lists.
    roles_.assign(tables.size(), FieldRoles{});
    for (size_t t = 0; t < tables.size(); ++t)
        for (size_t k = 0; k < tables[t].def.fields.size(); ++k) {
            const FieldDef &f = tables[t].def.fields[k];
            if (f.mandatory)
                roles_[t].mandatory.push_back(k);
            if (f.unique)
                roles_[t].unique.push_back(k);
        }
    connections_.push_back(c.get());
    return c;
}

// Table numbers are one-based: with three tables, 3 maps to tables[2], while 0, negatives and 4
// give nullptr.
const TableDef *Database::Definition(int table) const
{
    if (table < 1 || table > TableCount())
        return nullptr;
    return &tables[static_cast<size_t>(table) - 1].def;
}

Table *Database::TableAt(int table)
{
    if (table < 1 || table > TableCount())
        return nullptr;
    return &tables[static_cast<size_t>(table) - 1];
}

// Returns the one-based number of the first table whose name compares equal under QxdbCompareText.
// 0 means none, since 0 is never a valid table number.
int Database::FindTable(const std::string &name) const
{
    for (size_t i = 0; i < tables.size(); ++i)
        if (QxdbCompareText(tables[i].def.name, name) == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

// Same scheme for fields: the one-based field number, or 0 when the table number is invalid or no
// field matches.
int Database::FindField(int table, const std::string &name) const
{
    const TableDef *def = Definition(table);
    if (def == nullptr)
        return 0;
    for (size_t k = 0; k < def->fields.size(); ++k)
        if (QxdbCompareText(def->fields[k].name, name) == 0)
            return static_cast<int>(k) + 1;
    return 0;
}

// mu_ guards connections_ because Connect and ~Connection change it under the same lock.
int Database::ConnectionCount() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return static_cast<int>(connections_.size());
}

std::vector<std::string> Database::ConnectionUsers() const
{
    std::lock_guard<std::mutex> guard(mu_);
    std::vector<std::string> out;
    for (const Connection *c : connections_)
        out.push_back(c->user());
    return out;
}

// A later write under the same key replaces the earlier data.
void Database::WriteData(const std::string &key, const std::string &data)
{
    std::lock_guard<std::mutex> guard(mu_);
    data_[key] = data;
}

// When the key is absent, `data` is left as it was.
bool Database::ReadData(const std::string &key, std::string &data) const
{
    std::lock_guard<std::mutex> guard(mu_);
    auto it = data_.find(key);
    if (it == data_.end())
        return false;
    data = it->second;
    return true;
}

// Callers hold mu_. Every connection except `except` drops the records from its selections, sets
// and current record; then the locks on those records go, whoever owns them. `gone` must be sorted
// ascending, because Forget uses binary_search on it.
void Database::ForgetRecords(int table, const std::vector<int32_t> &gone, Connection *except)
{
    for (Connection *c : connections_)
        if (c != except)
            c->Forget(table, gone);
    for (int32_t r : gone)
        locks_.Erase(table, r);
}

// ------------------------------------------------------- Connection basics

Connection::Connection(Database &db, std::string user) : db_(db), user_(std::move(user)) {}

// Under mu_: an open transaction is rolled back, every lock this connection owns (transaction or
// not) and every semaphore it holds is dropped, and it leaves connections_. After that,
// ForgetRecords and CheckValues no longer reach it.
Connection::~Connection()
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (txn_)
        EndTransaction(false);
    db_.locks_.EraseIf([this](const RecordLock &l) { return l.owner == this; });
    // erase returns the next iterator, so the loop advances either through erase or through
    // std::next and never steps an erased iterator.
    for (auto it = db_.semaphores_.begin(); it != db_.semaphores_.end();)
        it = it->second == this ? db_.semaphores_.erase(it) : std::next(it);
    auto &list = db_.connections_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// This connection's pending entry wins over the committed row: a pending deletion hides the
// record, and a pending write shows the uncommitted row. `table` must be a valid one-based number,
// since the committed lookup indexes without a check.
const Value *Connection::Visible(int table, int32_t record) const
{
    if (PendingOn(table))
        if (const PendingRows::Entry *p = pending_.Find(table, record))
            return p->deleted ? nullptr : p->row;
    return db_.tables[static_cast<size_t>(table) - 1].Find(record);
}

// pendingOn_ is indexed by the table number itself and grown on demand. It counts the entries
// added to pending_ for each table, and EndTransaction resets it to zero.
void Connection::CountPending(int table, int delta)
{
    if (pendingOn_.size() <= static_cast<size_t>(table))
        pendingOn_.resize(static_cast<size_t>(table) + 1);
    pendingOn_[static_cast<size_t>(table)] += delta;
}

// The merge relies on ForEach giving committed records in ascending order, and on
// pending_.InOrder() being sorted by table and then by record.
std::vector<int32_t> Connection::VisibleRecords(int table) const
{
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    std::vector<int32_t> out;
    out.reserve(t.Count());
    t.ForEach([&out](int32_t r, const Value *) { out.push_back(r); });
    if (!PendingOn(table))
        return out;
    // Merge the committed records with this connection's own changes.
    const std::vector<uint32_t> &order = pending_.InOrder();
    // lo..hi is the contiguous run of this table's pending entries, found by two binary searches
    // over the table-ordered list.
    auto lo = std::partition_point(order.begin(), order.end(),
                                   [&](uint32_t i) { return pending_[i].table < table; });
    auto hi = std::partition_point(lo, order.end(),
                                   [&](uint32_t i) { return pending_[i].table == table; });
    std::vector<int32_t> merged;
    merged.reserve(out.size());
    auto c = out.begin();
    auto p = lo;
    // Example: committed 1, 2, 5 with pending 2 deleted and 4 created. 1 is taken; 2 meets its
    // deleted entry, so both sides step past it; 4 comes from pending; 5 is taken. The result is
    // 1, 4, 5.
    while (c != out.end() || p != hi) {
        if (p == hi || (c != out.end() && *c < pending_[*p].record)) {
            merged.push_back(*c);
            ++c;
        } else {
            const PendingRows::Entry &e = pending_[*p];
            if (!e.deleted)
                merged.push_back(e.record);
            if (c != out.end() && *c == e.record)
                ++c;
            ++p;
        }
    }
    return merged;
}

namespace {

// What a pending entry adds to the records seen: a record made (and not
// deleted again) one, a record of the table deleted minus one.
int32_t Seen(bool created, bool deleted)
{
    // A record made and then deleted in the same transaction nets 0; a change to an existing
    // record also nets 0.
    return created ? (deleted ? 0 : 1) : (deleted ? -1 : 0);
}

} // namespace

// Adds the difference in Seen between an entry's old and new state, so pendingVisible_[table]
// holds the net number of records this transaction adds. Example: deleting a committed record goes
// from 0 to -1, a delta of -1.
void Connection::CountVisible(int table, const Pending &before, const Pending &after)
{
    if (pendingVisible_.size() <= static_cast<size_t>(table))
        pendingVisible_.resize(static_cast<size_t>(table) + 1);
    pendingVisible_[static_cast<size_t>(table)] +=
        Seen(after.created, after.deleted) - Seen(before.created, before.deleted);
}

// The committed count plus this transaction's net change. With 10 committed, one made and two
// deleted, the result is 9.
int32_t Connection::VisibleCount(int table) const
{
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    auto n = static_cast<int32_t>(t.Count());
    if (!PendingOn(table) || pendingVisible_.size() <= static_cast<size_t>(table))
        return n;
    return n + pendingVisible_[static_cast<size_t>(table)];
}

// Only another connection's lock blocks; this connection's own locks never do.
bool Connection::LockedByOther(int table, int32_t record) const
{
    const RecordLock *l = db_.locks_.Find(table, record);
    return l != nullptr && l->owner != this;
}

// Moving to a different record first drops this connection's non-transaction lock on the old one.
// ReleaseReadWriteLock reads s.current, so it must run before the assignment. Setting the same
// record keeps the lock.
void Connection::SetCurrent(int table, int32_t record)
{
    TableState &s = State(table);
    if (s.current != record)
        ReleaseReadWriteLock(table);
    s.current = record;
}

// Removes only a lock this connection owns and took outside a transaction. Transaction locks stay
// until EndTransaction, and without a current record (negative) nothing happens.
void Connection::ReleaseReadWriteLock(int table)
{
    TableState &s = State(table);
    if (s.current < 0)
        return;
    const RecordLock *l = db_.locks_.Find(table, s.current);
    if (l != nullptr && l->owner == this && !l->txn)
        db_.locks_.Erase(table, s.current);
}

// Only a read-write table with a current record takes a non-transaction lock on that record.
void Connection::TakeFreeLock(int table)
{
    TableState &s = State(table);
    if (s.readWrite && s.current >= 0)
        db_.locks_.Take(table, s.current, RecordLock{this, false});
}

// Numbers from 0 to 32767 index state_ directly, and a TableState is created on first use. Any
// other number goes to the otherState_ map, which keeps the vector at no more than 32768 entries.
Connection::TableState &Connection::NewState(int table)
{
    constexpr int kIndexed = 1 << 15; // table numbers are 16-bit on the wire
    if (table < 0 || table >= kIndexed)
        return otherState_[table];
    const auto i = static_cast<size_t>(table);
    if (state_.size() <= i)
        state_.resize(i + 1);
    if (state_[i] == nullptr)
        state_[i] = std::make_unique<TableState>();
    return *state_[i];
}

// Lookup only: nothing is created, and it gives nullptr without state. A negative number cast to
// size_t is huge, so it falls through to the map.
Connection::TableState *Connection::FindState(int table)
{
    const auto i = static_cast<size_t>(table);
    if (i < state_.size())
        return state_[i].get();
    auto it = otherState_.find(table);
    return it != otherState_.end() ? &it->second : nullptr;
}

// Removes the records from the table's selection, clears the current record if it is among them,
// and removes them from named selections and sets on that table. Pending rows and locks are left
// alone.
void Connection::Forget(int table, const std::vector<int32_t> &gone)
{
    if (TableState *st = FindState(table)) {
        st->selection.Remove(gone);
        if (std::binary_search(gone.begin(), gone.end(), st->current))
            st->current = -1;
    }
    for (auto &[name, ns] : selections_)
        if (ns.table == table)
            ns.records.Remove(gone);
    for (auto &[name, rs] : sets_)
        if (rs.table == table)
            for (int32_t r : gone)
                rs.records.erase(r);
}

// ------------------------------------------------------- Record changes

int16_t Connection::CheckValues(int table, int32_t record, const Value *values,
                                const Value *before) const
{
    // `values` and `before` are whole rows indexed by zero-based field. Mandatory fields are
    // checked first, so an empty mandatory field gives kStatusMandatory before any uniqueness
    // check.
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    const Database::FieldRoles &roles = db_.roles_[static_cast<size_t>(table) - 1];
    for (size_t k : roles.mandatory)
        if (values[k].IsEmpty())
            return kStatusMandatory;
    for (size_t k : roles.unique) {
        if (values[k].IsEmpty())
            continue;
        // A value the record holds already was checked when it was written:
        // no other record has taken it since (a write that would have was
        // refused), so keeping it breaks nothing.
        if (before != nullptr && QxdbCompareValues(before[k], values[k]) == 0)
            continue;
        // Against the committed records and every connection's uncommitted
        // ones (this connection's included), so that no commit can break
        // the rule.
        // A committed record with a pending row here holds the value when
        // that row kept it (pendingUnique_ holds the values that changed).
        bool duplicate = false;
        // A committed record with an equal value counts as a duplicate unless it is the record
        // being written, or this connection's pending row for it was deleted or no longer holds
        // the value.
        t.ForEachEqual(k, values[k], [&](int32_t other) {
            if (duplicate || other == record)
                return;
            const PendingRows::Entry *p = PendingOn(table) ? pending_.Find(table, other) : nullptr;
            duplicate = p == nullptr ||
                        (!p->deleted && QxdbCompareValues(p->row[k], values[k]) == 0);
        });
        if (duplicate)
            return kStatusDuplicateKey;
        // Then come the uncommitted unique values of every connection, this one included; an entry
        // for the same record does not count.
        for (const Connection *c : db_.connections_)
            if (c->PendingOn(table) && c->PendingHolds(table, k, values[k], record))
                return kStatusDuplicateKey;
    }
    return kOk;
}

// Orders values as QxdbCompareValues does, so equal_range finds the values equal under that
// comparison.
bool Connection::ValueLess::operator()(const Value &a, const Value &b) const
{
    return QxdbCompareValues(a, b) < 0;
}

// pendingUnique_ maps (table, field) to the unique values this connection's pending rows bring in,
// each with its record. Returns true when some record other than `record` holds `v`.
bool Connection::PendingHolds(int table, size_t field, const Value &v, int32_t record) const
{
    auto index = pendingUnique_.find({table, field});
    if (index == pendingUnique_.end())
        return false;
    auto [lo, hi] = index->second.equal_range(v);
    for (auto it = lo; it != hi; ++it)
        if (it->second != record)
            return true;
    return false;
}

// The index keeps only the values that differ from the committed row. Example: record 7 is
// committed with "A". A write of "B" adds (B, 7). A later write back to "A" removes (B, 7) and
// adds nothing, because "A" equals the committed value.
void Connection::UpdatePendingUnique(int table, int32_t record, const Value *was,
                                     const Value *now)
{
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    const Value *committed = t.Find(record);
    // Whether `row` enters its value of field k: a unique value that the
    // committed row (if any) does not hold already.
    auto enters = [&](const Value *row, size_t k) {
        return row != nullptr && !row[k].IsEmpty() &&
               (committed == nullptr || QxdbCompareValues(committed[k], row[k]) != 0);
    };
    for (size_t k : db_.roles_[static_cast<size_t>(table) - 1].unique) {
        bool out = enters(was, k), in = enters(now, k);
        // The same value before and after: the entry is already there, and re-adding it would
        // enter it twice.
        if (out && in && QxdbCompareValues(was[k], now[k]) == 0)
            continue; // the entry stays
        if (out) {
            UniqueValues &index = pendingUnique_[{table, k}];
            auto [lo, hi] = index.equal_range(was[k]);
            for (auto it = lo; it != hi; ++it)
                if (it->second == record) {
                    index.erase(it);
                    break;
                }
        }
        if (in)
            pendingUnique_[{table, k}].emplace(now[k], record);
    }
}

namespace {

// Puts a change's values, each coerced to its field's type, into a record's
// values.
int16_t PutChanges(const TableDef &def, const RecordChange &change, std::vector<Value> &values)
{
    // Field numbers are one-based. The first bad number or uncoercible value stops with an error,
    // with earlier fields already changed in `values`; a field given twice takes its last value.
    for (const auto &[field, value] : change.values) {
        if (field < 1 || static_cast<size_t>(field) > def.fields.size())
            return kStatusBadField;
        Value v = value;
        if (!QxdbCoerce(def.fields[static_cast<size_t>(field) - 1], v))
            return kStatusBadValueType;
        values[static_cast<size_t>(field) - 1] = std::move(v);
    }
    return kOk;
}

} // namespace

// Outside a transaction, `values` is moved from. Its buffer (changeRow_) is refilled before the
// next use: NewRecord resizes and fills it, and ModifyRecord assigns to it.
int16_t Connection::WriteRecord(int table, int32_t record, std::vector<Value> &values,
                                bool created, const Value *before, const RecordChange *change)
{
    if (int16_t st = CheckValues(table, record, values.data(), before); st != kOk)
        return st;
    if (txn_)
        WritePending(table, record, values.data(), values.size(), created, before, change);
    else
        db_.tables[static_cast<size_t>(table) - 1].Put(record, std::move(values));
    return kOk;
}

// The first write of a record in this transaction adds and counts an entry. Any write clears a
// pending deletion, keeps `created` once set, and puts a transaction lock on the record that lasts
// until EndTransaction.
void Connection::WritePending(int table, int32_t record, const Value *values, size_t n,
                              bool created, const Value *before, const RecordChange *change)
{
    PendingRows::Entry *p = pending_.Find(table, record);
    const bool inserted = p == nullptr;
    if (inserted) {
        p = &pending_.Add(table, record);
        CountPending(table, 1);
    }
    // The previous row counts only while it is live: EraseRecord already took a deleted entry's
    // values out of the index.
    UpdatePendingUnique(table, record, inserted || p->deleted ? nullptr : p->row, values);
    const Pending was{p->deleted, p->created};
    p->created = p->created || created;
    p->deleted = false;
    CountVisible(table, was, Pending{p->deleted, p->created});
    // Copied in place: the row and values keep their buffers for the next
    // write. A row the values were made from differs from them only in the
    // fields changed (a change after the record was held).
    const size_t width = std::max<size_t>(n, 1);
    // The width is at least 1, so even a table without fields gets a row.
    Value *row = pending_.RowOf(*p, width);
    // values may be the pending row itself, when ModifyRecord holds a record that is pending
    // already: then nothing needs copying. A row that is `before` takes only the changed fields;
    // otherwise the whole row is copied and its tail cleared.
    if (row == values) {
        // written as it stands (a hold of a record held before)
    } else if (row == before && change != nullptr) {
        for (const auto &[field, value] : change->values)
            row[static_cast<size_t>(field) - 1] = values[static_cast<size_t>(field) - 1];
    } else {
        std::copy(values, values + n, row);
        std::fill(row + n, row + width, Value());
    }
    db_.locks_.Put(table, record, RecordLock{this, true});
}

// Fields start empty of their type before the changes are applied. The record number is taken from
// nextRecord only after a successful write, so a refused record uses no number. INT32_MAX is
// refused, so record + 1 cannot overflow. The new record becomes current.
int16_t Connection::NewRecord(const RecordChange &change)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    Table *t = db_.TableAt(change.table);
    if (t == nullptr)
        return kStatusBadTable;
    if (t->nextRecord == INT32_MAX)
        return kStatusBadRequest;
    std::vector<Value> &values = changeRow_;
    values.resize(t->def.fields.size());
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = Value::Empty(t->def.fields[k].type);
    if (int16_t st = PutChanges(t->def, change, values); st != kOk)
        return st;
    int32_t record = t->nextRecord;
    if (int16_t st = WriteRecord(change.table, record, values, true); st != kOk)
        return st;
    t->nextRecord = record + 1;
    SetCurrent(change.table, record);
    return kOk;
}

// Needs a visible current record that no other connection locks. The current row is copied, the
// changes are applied, and the result is checked and written. Outside a transaction, this
// connection's lock on the record is released afterwards.
int16_t Connection::ModifyRecord(const RecordChange &change)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    Table *t = db_.TableAt(change.table);
    if (t == nullptr)
        return kStatusBadTable;
    TableState &s = State(change.table);
    const Value *cur = s.current >= 0 ? Visible(change.table, s.current) : nullptr;
    if (cur == nullptr)
        return kStatusNoCurrentRecord;
    if (LockedByOther(change.table, s.current))
        return kStatusRecordLocked;
    // cur may be the pending row itself, which WritePending sees as row == values and leaves as it
    // is.
    if (txn_ && change.values.empty()) {
        // A change of no field holds the record: it is written as it
        // stands, from where it lies.
        if (int16_t st = CheckValues(change.table, s.current, cur, cur); st != kOk)
            return st;
        WritePending(change.table, s.current, cur, t->def.fields.size(), false, cur, nullptr);
        return kOk;
    }
    std::vector<Value> &values = changeRow_;
    values.assign(cur, cur + t->def.fields.size());
    if (int16_t st = PutChanges(t->def, change, values); st != kOk)
        return st;
    if (int16_t st = WriteRecord(change.table, s.current, values, false, cur, &change);
        st != kOk)
        return st;
    if (!txn_)
        ReleaseReadWriteLock(change.table);
    return kOk;
}

// Outside a transaction the committed row goes at once. Inside one, the deletion is staged: a live
// pending row's unique values leave the index, and the entry is marked deleted.
void Connection::EraseRecord(int table, int32_t record)
{
    if (!txn_) {
        db_.tables[static_cast<size_t>(table) - 1].Erase(record);
        return;
    }
    PendingRows::Entry *p = pending_.Find(table, record);
    if (p != nullptr && !p->deleted)
        UpdatePendingUnique(table, record, p->row, nullptr);
    if (p == nullptr) {
        p = &pending_.Add(table, record);
        CountPending(table, 1);
    }
    const Pending was{p->deleted, p->created};
    p->deleted = true;
    CountVisible(table, was, Pending{p->deleted, p->created});
    // A record made in this transaction will never be committed, so its lock goes now. Otherwise a
    // transaction lock keeps other connections off the record until commit or rollback.
    if (p->created) // made and deleted in the same transaction: it never was
        db_.locks_.Erase(table, record);
    else
        db_.locks_.Put(table, record, RecordLock{this, true});
}

// Sorting is needed because Forget uses binary_search. This connection forgets the records at
// once; other connections forget them now only outside a transaction.
void Connection::ForgetErased(int table, std::vector<int32_t> &gone)
{
    std::sort(gone.begin(), gone.end());
    Forget(table, gone);
    if (!txn_)
        db_.ForgetRecords(table, gone, this); // others see it at commit otherwise
}

int16_t Connection::DeleteCurrentRecord(int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    if (s.current < 0 || Visible(table, s.current) == nullptr)
        return kStatusNoCurrentRecord;
    if (LockedByOther(table, s.current))
        return kStatusRecordLocked;
    int32_t r = s.current;
    EraseRecord(table, r);
    // erased_ is reused rather than allocated on each deletion.
    erased_.assign(1, r); // a list kept from one deletion to the next
    ForgetErased(table, erased_);
    return kOk;
}

// Locks are checked over the whole selection before anything is erased, so one locked record
// refuses the whole deletion. Records no longer visible are skipped. Outside a transaction, the
// visible ones are erased together with EraseMany.
int16_t Connection::DeleteSelectedRecords(int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    // doomed refers into the selection, which Clear empties below, so it is only read before that.
    const std::vector<int32_t> &doomed = State(table).selection.Records();
    for (int32_t r : doomed)
        if (LockedByOther(table, r))
            return kStatusRecordLocked;
    std::vector<int32_t> gone;
    for (int32_t r : doomed)
        if (Visible(table, r) != nullptr) {
            if (txn_)
                EraseRecord(table, r);
            gone.push_back(r);
        }
    if (!txn_)
        db_.tables[static_cast<size_t>(table) - 1].EraseMany(gone);
    TableState &s = State(table);
    s.selection.Clear(); // before the others: nothing of it to look through
    s.current = -1;
    ForgetErased(table, gone);
    return kOk;
}

int16_t Connection::UnlockCurrentRecord(int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    ReleaseReadWriteLock(table);
    return kOk;
}

// Switching to read-only drops the non-transaction lock on the current record. Switching to
// read-write takes no lock; TakeFreeLock does that.
int16_t Connection::SetReadWriteMode(int table, bool readWrite)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    if (!readWrite)
        ReleaseReadWriteLock(table);
    s.readWrite = readWrite;
    return kOk;
}

// ------------------------------------------------------- Transactions

bool Connection::InTransaction() const
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    return txn_;
}

// A nested start is refused with kStatusTransaction. Commit and RollBack outside a transaction
// return kOk and do nothing.
int16_t Connection::StartTransaction()
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (txn_)
        return kStatusTransaction;
    txn_ = true;
    return kOk;
}

int16_t Connection::Commit()
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (txn_)
        EndTransaction(true);
    return kOk;
}

int16_t Connection::RollBack()
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (txn_)
        EndTransaction(false);
    return kOk;
}

// Callers hold mu_. Pending entries are walked in table and record order, so each table's list
// comes out sorted, as Forget's binary_search needs.
void Connection::EndTransaction(bool commit)
{
    std::map<int, std::vector<int32_t>> gone; // by table, in record order
    // By table: the rows written, stored together so that each index takes
    // its new keys in one merge.
    std::map<int, std::vector<std::pair<int32_t, Value *>>> rows;
    for (uint32_t i : pending_.InOrder()) {
        const PendingRows::Entry &p = pending_[i];
        // A record made and deleted in one transaction has nothing to commit or undo.
        if (p.created && p.deleted)
            continue; // never seen by others, forgotten here when deleted
        if (commit) {
            if (p.deleted)
                gone[p.table].push_back(p.record); // erased below, all at once
            else
                rows[p.table].emplace_back(p.record, p.row);
        } else if (p.created) {
            // On rollback only created records need forgetting: changes to existing records vanish
            // with pending_, and staged deletions never reached the tables.
            gone[p.table].push_back(p.record); // the record never existed
        }
    }
    // `rows` points into pending_, so PutMany must run before pending_.Clear.
    if (commit) {
        for (auto &[table, written] : rows)
            db_.tables[static_cast<size_t>(table) - 1].PutMany(written);
        for (auto &[table, records] : gone)
            db_.tables[static_cast<size_t>(table) - 1].EraseMany(records);
    }
    pending_.Clear();
    pendingUnique_.clear();
    pendingOn_.assign(pendingOn_.size(), 0);
    pendingVisible_.assign(pendingVisible_.size(), 0);
    // After a commit, the other connections forget the deleted records and their locks go. After a
    // rollback, only this connection, the only one that saw the records it made, forgets them.
    for (auto &[table, records] : gone) {
        if (commit)
            db_.ForgetRecords(table, records, this);
        else
            Forget(table, records);
    }
    // Only transaction locks are dropped; this connection's non-transaction locks survive.
    db_.locks_.EraseIf([this](const RecordLock &l) { return l.owner == this && l.txn; });
    txn_ = false;
}

} // namespace qxdb
