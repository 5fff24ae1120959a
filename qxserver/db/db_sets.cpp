// Named selections and sets of a connection, and the server's semaphores
// (see db_database.h). Names are compared byte for byte.
#include <algorithm>
#include <iterator>

#include "qxserver/db/db_database.h"

namespace qxdb {

namespace {

// Passed as the table to OnSet to skip its check that the set belongs to a given table.
constexpr int kAnyTable = -1;

// Runs op on the named set under the database's lock: kStatusUnknownName
// when there is none, kStatusBadTable when it is not a set of `table`
// (kAnyTable: of any table).
template <class Sets, class Op>
int16_t OnSet(std::mutex &mu, Sets &sets, const std::string &name, int table, Op op)
{
    // The op runs while this lock is held, so it must not lock db_.mu_ again: std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(mu);
    auto it = sets.find(name);
    if (it == sets.end())
        return kStatusUnknownName;
    if (table != kAnyTable && it->second.table != table)
        return kStatusBadTable;
    return op(it->second);
}

} // namespace

// ------------------------------------------------------- Named selections

int16_t Connection::CopySelection(const std::string &name, int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    // The entry is created only after the table check, so a bad table adds no name.
    NamedSelection &ns = selections_[name]; // a name in use is replaced
    ns.table = table;
    // Records() packs the current selection first, so the copy holds only its live records, in
    // selection order.
    ns.records.Assign(State(table).selection.Records());
    return kOk;
}

int16_t Connection::MoveSelection(const std::string &name, int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    NamedSelection &ns = selections_[name];
    ns.table = table;
    ns.records = std::move(s.selection);
    // The implicit move copies the size and flags and leaves the vectors valid but unspecified, so
    // Clear() puts the current selection back in a consistent empty state.
    s.selection.Clear();
    SetCurrent(table, -1);
    return kOk;
}

int16_t Connection::UseSelection(const std::string &name, int16_t &table)
{
    // Set first so that a caller sees 0 when the name is unknown.
    table = 0;
    std::lock_guard<std::mutex> guard(db_.mu_);
    auto it = selections_.find(name);
    if (it == selections_.end())
        return kStatusUnknownName;
    NamedSelection &ns = it->second;
    TableState &s = State(ns.table);
    // Records() returns a reference and Assign takes its vector by value, so the named selection
    // is copied and stays available for another use.
    s.selection.Assign(ns.records.Records());
    // Front() gives -1 for an empty selection, which leaves no current record.
    SetCurrent(ns.table, s.selection.Front());
    table = static_cast<int16_t>(ns.table);
    return kOk;
}

int16_t Connection::KillSelection(const std::string &name)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    // erase returns how many entries it removed, 0 or 1 here.
    return selections_.erase(name) ? kOk : kStatusUnknownName;
}

// ------------------------------------------------------- Sets

int16_t Connection::CreateEmptySet(const std::string &name, int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    // An existing set of that name is replaced by the empty one.
    sets_[name] = RecordSet{table, {}};
    return kOk;
}

int16_t Connection::CreateSet(const std::string &name, int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    const auto &sel = State(table).selection.Records();
    // A std::set drops duplicate records and keeps them by record number, so the selection's own
    // order is not kept.
    sets_[name] = RecordSet{table, std::set<int32_t>(sel.begin(), sel.end())};
    return kOk;
}

int16_t Connection::AddToSet(const std::string &name, int table, int32_t record)
{
    return OnSet(db_.mu_, sets_, name, table, [&](RecordSet &set) -> int16_t {
        // Only a record that this connection sees can be added; OnSet has already checked that
        // `table` is the set's table.
        if (Visible(table, record) == nullptr)
            return kStatusNoCurrentRecord;
        set.records.insert(record);
        return kOk;
    });
}

int16_t Connection::RemoveFromSet(const std::string &name, int table, int32_t record)
{
    return OnSet(db_.mu_, sets_, name, table, [&](RecordSet &set) -> int16_t {
        // Erasing a record that is not in the set still answers kOk.
        set.records.erase(record);
        return kOk;
    });
}

int16_t Connection::UseSet(const std::string &name)
{
    return OnSet(db_.mu_, sets_, name, kAnyTable, [&](RecordSet &set) -> int16_t {
        TableState &s = State(set.table);
        // The set iterates in ascending record number, so the new selection is strictly increasing
        // and Selection finds records by binary search.
        s.selection.Assign(std::vector<int32_t>(set.records.begin(), set.records.end()));
        SetCurrent(set.table, s.selection.Front());
        return kOk;
    });
}

int16_t Connection::ClearSet(const std::string &name)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    return sets_.erase(name) ? kOk : kStatusUnknownName;
}

int16_t Connection::IsInSet(const std::string &name, int32_t record, bool &in)
{
    in = false;
    return OnSet(db_.mu_, sets_, name, kAnyTable, [&](RecordSet &set) -> int16_t {
        in = set.records.count(record) != 0;
        return kOk;
    });
}

int16_t Connection::RecordsInSet(const std::string &name, int32_t &count)
{
    count = 0;
    return OnSet(db_.mu_, sets_, name, kAnyTable, [&](RecordSet &set) -> int16_t {
        count = static_cast<int32_t>(set.records.size());
        return kOk;
    });
}

int16_t Connection::CopySet(const std::string &from, const std::string &to)
{
    return OnSet(db_.mu_, sets_, from, kAnyTable, [&](RecordSet &set) -> int16_t {
        // Copying first means `from == to` assigns from a separate object rather than from the set
        // itself.
        RecordSet copy = set;
        sets_[to] = std::move(copy);
        return kOk;
    });
}

int16_t Connection::CombineSets(SetOperation op, const std::string &a, const std::string &b,
                                const std::string &result)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    auto ia = sets_.find(a), ib = sets_.find(b);
    if (ia == sets_.end() || ib == sets_.end())
        return kStatusUnknownName;
    // Only sets of the same table combine.
    if (ia->second.table != ib->second.table)
        return kStatusBadTable;
    const auto &x = ia->second.records;
    const auto &y = ib->second.records;
    RecordSet out{ia->second.table, {}};
    // The std::set inputs are already sorted, as the std set algorithms require, and their output
    // comes in ascending order.
    auto dst = std::inserter(out.records, out.records.end());
    switch (op) {
    case kSetIntersection:
        std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), dst);
        break;
    case kSetUnion: std::set_union(x.begin(), x.end(), y.begin(), y.end(), dst); break;
    case kSetDifference: std::set_difference(x.begin(), x.end(), y.begin(), y.end(), dst); break;
    // An unknown operation returns before `result` is created or changed.
    default: return kStatusBadRequest;
    }
    // `result` may name `a` or `b`: `out` is complete, and x and y are not read after this.
    sets_[result] = std::move(out);
    return kOk;
}

// ------------------------------------------------------- Semaphores

int16_t Connection::SetSemaphore(const std::string &name, bool &wasSet)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    // emplace never overwrites, so the semaphore stays with the first connection that set it.
    auto [it, inserted] = db_.semaphores_.emplace(name, this);
    wasSet = !inserted;
    return kOk;
}

int16_t Connection::TestSemaphore(const std::string &name, bool &isSet)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    isSet = db_.semaphores_.count(name) != 0;
    return kOk;
}

int16_t Connection::ClearSemaphore(const std::string &name)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    auto it = db_.semaphores_.find(name);
    // Only the owning connection removes it; a clear by any other connection changes nothing and
    // still answers kOk.
    if (it != db_.semaphores_.end() && it->second == this)
        db_.semaphores_.erase(it);
    return kOk;
}

} // namespace qxdb
