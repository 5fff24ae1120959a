// Selections of a connection: select-all, searches, positioning, field reads,
// distinct values and aggregates (see db_database.h; sorts are in
// db_sort.cpp, arrays of values in db_window.cpp).
//
// A search reads its lines left to right: the first line gives the start
// value, each later line combines its match with the result so far by its
// conjunction (AND, OR, AND NOT), with no precedence between them. The found
// records form the new selection in record-number order.
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "qxserver/db/db_database.h"
#include "qxserver/db/db_text.h"

namespace qxdb {
namespace {

bool IsTextType(int t) { return t == kTypeAlpha || t == kTypeText; }
bool IsNumberType(int t)
{
    return t == kTypeReal || t == kTypeBoolean || t == kTypeInteger || t == kTypeLongInt ||
           t == kTypeTime;
}
double AsDouble(const Value &v)
{
    return v.type == kTypeReal ? v.real : static_cast<double>(v.num);
}

// One comparison of a search, ready to run.
struct SearchStep {
    size_t field; // index in the record
    uint8_t op;
    bool negate;
    uint8_t conj; // how it joins the result so far: first, AND or OR
    const Value *value;
};

// Conjunction 3 is AND NOT; a first line with conjunction 3 starts with the
// negation of its comparison.
std::vector<SearchStep> PlanSearch(const SearchRequest &req)
{
    std::vector<SearchStep> steps;
    steps.reserve(req.lines.size());
    for (size_t i = 0; i < req.lines.size(); ++i) {
        const SearchLine &l = req.lines[i];
        uint8_t conj = steps.empty() ? kConjFirst : (l.conj == kConjOr ? kConjOr : kConjAnd);
        steps.push_back(
            {static_cast<size_t>(l.field) - 1, l.op, l.conj == kConjAndNot, conj, &l.value});
    }
    return steps;
}

bool Matches(const std::vector<SearchStep> &steps, const Value *values);

// Comparisons joined by AND only, every one on the same indexed field and
// none of them <>: the records between the greatest lower bound and the
// least upper bound, taken from the field's index (its order is the
// comparison's, so every record between the two matches), then put in
// record-number order. Only the values at the two ends are read: the run of
// values equal to a bound is passed by the index's Tied marks. False when
// the search is not of that form.
bool SearchIndexRange(const Table &t, const std::vector<SearchStep> &steps,
                      std::vector<int32_t> *hits)
{
    if (steps.empty())
        return false;
    const size_t field = steps[0].field;
    // A bound: its value, and whether a record equal to it is out (> or <).
    struct Bound {
        const Value *value = nullptr;
        bool strict = false;
    } low, high;
    for (const SearchStep &st : steps) {
        if (st.field != field || st.negate || st.op == kOpNe ||
            (st.conj != kConjFirst && st.conj != kConjAnd))
            return false;
        const bool lower = st.op == kOpEq || st.op == kOpGt || st.op == kOpGe;
        const bool upper = st.op == kOpEq || st.op == kOpLt || st.op == kOpLe;
        if (lower) {
            int c = low.value == nullptr ? 1 : QxdbCompareValues(*st.value, *low.value);
            if (c > 0 || (c == 0 && st.op == kOpGt))
                low = {st.value, st.op == kOpGt || (c == 0 && low.strict)};
        }
        if (upper) {
            int c = high.value == nullptr ? -1 : QxdbCompareValues(*st.value, *high.value);
            if (c < 0 || (c == 0 && st.op == kOpLt))
                high = {st.value, st.op == kOpLt || (c == 0 && high.strict)};
        }
    }
    const FieldIndex *x = t.IndexOf(field);
    if (x == nullptr)
        return false;
    // Past the run of entries equal to v that starts at c, if one does.
    auto passEqual = [&](FieldIndex::Cursor &c, const Value &v) {
        if (!x->At(c) || QxdbCompareValues(t.Find(x->Record(c))[field], v) != 0)
            return;
        do
            x->Next(c);
        while (x->At(c) && x->Tied(c));
    };
    FieldIndex::Cursor from =
        low.value != nullptr ? x->LowerBound(t, *low.value) : FieldIndex::Cursor{};
    if (low.value != nullptr && low.strict)
        passEqual(from, *low.value);
    FieldIndex::Cursor to{static_cast<size_t>(-1), 0}; // past the last entry
    if (high.value != nullptr) {
        to = x->LowerBound(t, *high.value);
        if (!high.strict)
            passEqual(to, *high.value);
    }
    auto before = [&](const FieldIndex::Cursor &a, const FieldIndex::Cursor &b) {
        return x->At(a) && (a.chunk < b.chunk || (a.chunk == b.chunk && a.at < b.at));
    };
    int32_t most = -1;
    for (FieldIndex::Cursor c = from; before(c, to); x->Next(c)) {
        hits->push_back(x->Record(c));
        most = std::max(most, hits->back());
    }
    // Record-number order: a sort of few hits, a sweep of a bitmap of many.
    if (hits->size() < 2 || hits->size() * 16 < static_cast<size_t>(most) + 1) {
        std::sort(hits->begin(), hits->end());
        return true;
    }
    std::vector<uint64_t> marked(static_cast<size_t>(most) / 64 + 1, 0);
    for (int32_t r : *hits)
        marked[static_cast<size_t>(r) / 64] |= uint64_t{1} << (r % 64);
    hits->clear();
    for (size_t w = 0; w < marked.size(); ++w)
        for (uint64_t bits = marked[w]; bits != 0; bits &= bits - 1)
            hits->push_back(
                static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    return true;
}

bool Matches(const std::vector<SearchStep> &steps, const Value *values)
{
    bool result = false;
    for (const SearchStep &st : steps) {
        int c = QxdbCompareValues(values[st.field], *st.value);
        bool m = false;
        switch (st.op) {
        case kOpEq: m = c == 0; break;
        case kOpNe: m = c != 0; break;
        case kOpGt: m = c > 0; break;
        case kOpGe: m = c >= 0; break;
        case kOpLt: m = c < 0; break;
        default: m = c <= 0; break;
        }
        if (st.negate)
            m = !m;
        if (st.conj == kConjFirst)
            result = m;
        else if (st.conj == kConjOr)
            result = result || m;
        else
            result = result && m;
    }
    return result;
}

} // namespace

bool QxdbComparable(int fieldType, int valueType)
{
    if (IsTextType(fieldType))
        return IsTextType(valueType);
    if (IsNumberType(fieldType))
        return IsNumberType(valueType);
    if (fieldType == kTypeDate)
        return valueType == kTypeDate;
    return false;
}

int QxdbCompareValues(const Value &a, const Value &b)
{
    if (IsTextType(a.type) && IsTextType(b.type))
        return QxdbCompareText(a.bytes, b.bytes);
    if (IsNumberType(a.type) && IsNumberType(b.type)) {
        return QxdbCompareReals(AsDouble(a), AsDouble(b));
    }
    if (a.type == kTypeDate && b.type == kTypeDate) {
        if (a.year != b.year)
            return a.year < b.year ? -1 : 1;
        if (a.month != b.month)
            return a.month < b.month ? -1 : 1;
        if (a.day != b.day)
            return a.day < b.day ? -1 : 1;
        return 0;
    }
    // Pictures and blobs: by their bytes, so that orders stay total.
    if (a.bytes != b.bytes)
        return a.bytes < b.bytes ? -1 : 1;
    return 0;
}

int16_t Connection::SelectAllRecords(int table)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    s.selection.Assign(VisibleRecords(table));
    SetCurrent(table, s.selection.Front());
    return kOk;
}

int16_t Connection::CheckSearch(const SearchRequest &req, int &table) const
{
    table = req.table;
    if (table < 1 || table > db_.TableCount())
        return kStatusBadTable;
    if (req.lines.empty())
        return kStatusBadRequest;
    const TableDef &def = db_.tables[static_cast<size_t>(table) - 1].def;
    for (size_t i = 0; i < req.lines.size(); ++i) {
        const SearchLine &l = req.lines[i];
        if (l.table != 0 && l.table != table)
            return kStatusBadTable;
        if (l.field < 1 || static_cast<size_t>(l.field) > def.fields.size())
            return kStatusBadField;
        if (l.op < kOpEq || l.op > kOpLe)
            return kStatusBadRequest;
        if (l.conj > kConjAndNot)
            return kStatusBadRequest;
        if (!QxdbComparable(def.fields[static_cast<size_t>(l.field) - 1].type, l.value.type))
            return kStatusBadValueType;
    }
    return kOk;
}

int16_t Connection::Search(const SearchRequest &req, int32_t &found)
{
    return SearchInto(req, found, false);
}

int16_t Connection::SearchInSelection(const SearchRequest &req, int32_t &found)
{
    return SearchInto(req, found, true);
}

int16_t Connection::SearchInto(const SearchRequest &req, int32_t &found, bool inSelection)
{
    found = 0;
    std::lock_guard<std::mutex> guard(db_.mu_);
    int table = 0;
    if (int16_t st = CheckSearch(req, table); st != kOk)
        return st;
    std::vector<SearchStep> steps = PlanSearch(req);
    std::vector<int32_t> hits;
    if (inSelection) {
        for (int32_t r : State(table).selection.Records()) {
            const Value *v = Visible(table, r);
            if (v != nullptr && Matches(steps, v))
                hits.push_back(r);
        }
    } else if (!PendingOn(table)) {
        // No change of this connection pending on the table: the committed
        // records are what it sees. One equality on a unique or indexed
        // field is answered by the field's index (it orders by the comparison
        // the search uses, equal values by record number), anything else by
        // a walk.
        const Table &t = db_.tables[static_cast<size_t>(table) - 1];
        bool indexed = steps.size() == 1 && steps[0].op == kOpEq && !steps[0].negate &&
                       t.ForEachEqual(steps[0].field, *steps[0].value,
                                      [&hits](int32_t r) { hits.push_back(r); });
        if (!indexed)
            indexed = SearchIndexRange(t, steps, &hits);
        if (!indexed)
            t.ForEach([&](int32_t r, const Value *values) {
                if (Matches(steps, values))
                    hits.push_back(r);
            });
    } else {
        for (int32_t r : VisibleRecords(table))
            if (Matches(steps, Visible(table, r)))
                hits.push_back(r);
    }
    TableState &s = State(table);
    s.selection.Assign(std::move(hits));
    SetCurrent(table, s.selection.Front());
    found = static_cast<int32_t>(s.selection.Size());
    return kOk;
}

int16_t Connection::GotoSelectedRecord(int table, int32_t position)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    if (position < 0 || static_cast<size_t>(position) >= s.selection.Size())
        return kStatusPosition;
    int32_t r = s.selection.At(static_cast<size_t>(position));
    SetCurrent(table, r);
    if (s.readWrite)
        db_.locks_.Take(table, r, RecordLock{this, false});
    return kOk;
}

int16_t Connection::GotoRecord(int table, int32_t record)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    if (Visible(table, record) == nullptr)
        return kStatusNoCurrentRecord;
    SetCurrent(table, record);
    if (State(table).readWrite)
        db_.locks_.Take(table, record, RecordLock{this, false});
    return kOk;
}

int16_t Connection::GetSelectionInfo(int table, SelectionInfo &info)
{
    info = SelectionInfo{};
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    info.recordsInTable = VisibleCount(table);
    info.recordsInSelection = static_cast<int32_t>(s.selection.Size());
    info.record = s.current;
    if (s.current >= 0)
        info.position = static_cast<int32_t>(s.selection.PositionOf(s.current));
    return kOk;
}

int16_t Connection::RecordsInFile(int table, int32_t &count)
{
    count = 0;
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    count = VisibleCount(table);
    return kOk;
}

int16_t Connection::AutoSequenceNumber(int table, int32_t &number)
{
    number = -1;
    std::lock_guard<std::mutex> guard(db_.mu_);
    Table *t = db_.TableAt(table);
    if (t == nullptr)
        return kStatusBadTable;
    if (t->sequence == INT32_MAX)
        return kStatusBadRequest;
    number = ++t->sequence;
    return kOk;
}

int16_t Connection::GetFields(int table, const std::vector<FieldRef> &fields,
                              std::vector<Value> &out)
{
    class Copies final : public ValueSink {
    public:
        explicit Copies(std::vector<Value> &out) : out_(out) {}
        void Rows(int32_t) override {}
        void Put(const Value &v) override { out_.push_back(v); }

    private:
        std::vector<Value> &out_;
    } sink(out);
    out.clear();
    out.reserve(fields.size());
    int16_t st = GetFields(table, fields, sink);
    if (st != kOk && st != kStatusRecordLockedRead)
        out.clear();
    return st;
}

int16_t Connection::GetFields(int table, const std::vector<FieldRef> &fields, ValueSink &out)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    bool locked = false;
    // The row of the last table read from, looked up (and its lock taken)
    // once for the fields of that table in a row, as each would find it.
    int rowTable = 0;
    const TableDef *def = nullptr;
    const Value *row = nullptr;
    for (const FieldRef &f : fields) {
        int t = f.table == 0 ? table : f.table;
        if (t != rowTable || row == nullptr) {
            def = db_.Definition(t);
            if (def == nullptr)
                return kStatusBadTable;
            if (f.field < 1 || static_cast<size_t>(f.field) > def->fields.size())
                return kStatusBadField;
            int32_t cur = State(t).current;
            row = cur >= 0 ? Visible(t, cur) : nullptr;
            if (row == nullptr)
                return kStatusNoCurrentRecord;
            rowTable = t;
            TakeFreeLock(t);
            locked = locked || LockedByOther(t, cur);
        } else if (f.field < 1 || static_cast<size_t>(f.field) > def->fields.size()) {
            return kStatusBadField;
        }
        out.Put(row[f.field - 1]);
    }
    return locked ? kStatusRecordLockedRead : kOk;
}

int16_t Connection::ShrinkSelection(int table, int32_t count)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    if (count < 0)
        return kStatusBadRequest;
    TableState &s = State(table);
    s.selection.Truncate(static_cast<size_t>(count));
    SetCurrent(table, s.selection.Front());
    return kOk;
}

namespace {

// Calls take(value of `field`) for every visible record of the selection, in
// its order. The records lie far apart in memory: the value some records
// ahead is fetched into the cache while this one is looked at.
template <class Visible, class Take>
void WalkField(const std::vector<int32_t> &selection, int field, Visible visible, Take take)
{
    constexpr size_t kAhead = 12;
    for (size_t i = 0; i < selection.size(); ++i) {
        if (i + kAhead < selection.size())
            if (const Value *ahead = visible(selection[i + kAhead]))
                __builtin_prefetch(&ahead[field - 1]);
        if (const Value *v = visible(selection[i]))
            take(v[field - 1]);
    }
}

// A field number of a table's definition (null: no such table).
int16_t CheckField(const TableDef *def, int field)
{
    if (def == nullptr)
        return kStatusBadTable;
    if (field < 1 || static_cast<size_t>(field) > def->fields.size())
        return kStatusBadField;
    return kOk;
}

} // namespace

int16_t Connection::DistinctValues(int table, int field, std::vector<Value> &out)
{
    out.clear();
    std::lock_guard<std::mutex> guard(db_.mu_);
    const TableDef *def = db_.Definition(table);
    if (int16_t st = CheckField(def, field); st != kOk)
        return st;
    if (const FieldIndex *index = IndexFor(table, field)) {
        DistinctByIndex(table, *index, out);
        return kOk;
    }
    if (DistinctByNumbers(table, field, out))
        return kOk;
    // The values found so far, in order: a record's value is taken only
    // when it is new (nothing copied per record), so the first of equal
    // values in selection order stays.
    // A text whose very bytes came before is equal to a value found already:
    // it costs a look among the few texts seen (a hash once they are many),
    // not the collation's comparisons.
    auto less = [](const Value *a, const Value *b) { return QxdbCompareValues(*a, *b) < 0; };
    std::set<const Value *, decltype(less)> found(less);
    std::vector<std::string_view> few;
    std::unordered_set<std::string_view> many;
    auto seenBefore = [&](std::string_view bytes) {
        if (many.empty()) {
            for (std::string_view s : few)
                if (s == bytes)
                    return true;
            if (few.size() < 16) {
                few.push_back(bytes);
                return false;
            }
            many.insert(few.begin(), few.end());
        }
        return !many.insert(bytes).second;
    };
    const bool text = IsTextType(def->fields[static_cast<size_t>(field) - 1].type);
    WalkField(
        State(table).selection.Records(), field, [&](int32_t r) { return Visible(table, r); },
        [&](const Value &x) {
            if (!(text && IsTextType(x.type) && seenBefore(x.bytes)))
                found.insert(&x);
        });
    out.reserve(found.size());
    for (const Value *v : found)
        out.push_back(*v);
    return kOk;
}

int16_t Connection::AggregateField(Aggregate kind, int table, int field, long double &result)
{
    result = 0.0L;
    std::lock_guard<std::mutex> guard(db_.mu_);
    const TableDef *def = db_.Definition(table);
    if (int16_t st = CheckField(def, field); st != kOk)
        return st;
    if (!IsNumberType(def->fields[static_cast<size_t>(field) - 1].type))
        return kStatusBadValueType;
    if (kind == kAggMin || kind == kAggMax)
        if (const FieldIndex *index = IndexFor(table, field)) {
            double extreme = 0;
            if (ExtremeByIndex(table, *index, kind == kAggMax, extreme)) {
                result = extreme;
                return kOk;
            }
        }
    double extreme = 0.0;
    long double sum = 0.0L;
    size_t n = 0;
    WalkField(
        State(table).selection.Records(), field, [&](int32_t r) { return Visible(table, r); },
        [&](const Value &v) {
            double x = AsDouble(v);
            if (n == 0 || (kind == kAggMin && QxdbCompareReals(x, extreme) < 0) ||
                (kind == kAggMax && QxdbCompareReals(x, extreme) > 0))
                extreme = x;
            sum += x;
            ++n;
        });
    switch (kind) {
    case kAggSum: result = sum; break;
    case kAggAverage: result = n ? sum / static_cast<long double>(n) : 0.0L; break;
    default: result = extreme; break;
    }
    return kOk;
}

int16_t Connection::AggregateField(Aggregate kind, int table, int field, double &result)
{
    long double r = 0.0L;
    int16_t status = AggregateField(kind, table, field, r);
    result = static_cast<double>(r);
    return status;
}

} // namespace qxdb
