// Sorts of a connection's selection (see db_database.h), and its distinct
// values where a field's index answers them (one walk of the index).
//
// A sort is stable: records equal on every key keep their order in the
// selection. A descending key reverses that key's order only. Two ways give
// the same order:
// - by comparison: the selected rows sorted with QxdbCompareValues key by key
//   (keys that are all numbers or dates read into an array of numbers first);
// - by the index of the first key (db_index.h), when that field has one and
//   the connection sees the committed records: the index walked in key order
//   (or backwards) gives the selected records in runs of equal first keys;
//   a run is then put in selection order (or sorted by the other keys, then
//   by selection order). The index holds equal values by record number, so a
//   selection in record-number order sorted by one ascending key needs no
//   comparison at all.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qxserver/db/db_database.h"

namespace qxdb {
namespace {

// A selection this much smaller than its table is sorted (or its distinct
// values found) by comparison: the walk of the whole index would cost more
// than comparing its few records.
constexpr size_t kIndexSortShare = 64;

// Orders two rows by the keys from `from` on: -1, 0 or 1.
int CompareKeys(const std::vector<SortKey> &keys, size_t from, const Value *a, const Value *b)
{
    for (size_t i = from; i < keys.size(); ++i) {
        size_t f = static_cast<size_t>(keys[i].field) - 1;
        if (int c = QxdbCompareValues(a[f], b[f]); c != 0)
            return keys[i].ascending ? c : -c;
    }
    return 0;
}

// A key that compares as one number: a number field by its value, a date
// field by its year, month and day packed into one double (each part moved
// by 32768 to be positive, so the packing is exact and orders as the
// comparison of the three parts does).
bool NumberKey(const TableDef &def, const SortKey &k)
{
    uint8_t type = def.fields[static_cast<size_t>(k.field) - 1].type;
    return type == kTypeReal || type == kTypeInteger || type == kTypeLongInt || type == kTypeTime ||
           type == kTypeBoolean || type == kTypeDate;
}

double NumberOf(const Value &v)
{
    switch (v.type) {
    case kTypeReal: return v.real;
    case kTypeDate:
        return ((double(v.year) + 32768.0) * 65536.0 + (double(v.month) + 32768.0)) * 65536.0 +
               (double(v.day) + 32768.0);
    case kTypeAlpha:
    case kTypeText:
    case kTypePicture:
    case kTypeBlob: return 0.0; // (not a number field)
    default: return static_cast<double>(v.num);
    }
}

// A word whose unsigned order is the order QxdbCompareReals gives the
// numbers (-0.0 equal to 0, every NaN equal and after every number),
// reversed for a descending key.
uint64_t OrderWord(double d, bool ascending)
{
    uint64_t w = UINT64_MAX;
    if (!std::isnan(d)) {
        if (d == 0.0)
            d = 0.0;
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        w = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    }
    return ascending ? w : ~w;
}

// The comparison sort for keys that all compare as numbers: the keys of each
// row are read once into order words, and the rows are ordered by those
// words and, for equal keys, by their place in the selection (a stable
// sort). The order is the one CompareKeys gives.
void SortByNumbers(const std::vector<SortKey> &keys,
                   std::vector<std::pair<int32_t, const Value *>> &rows)
{
    const size_t n = rows.size(), m = keys.size();
    auto word = [&](size_t i, size_t k) {
        return OrderWord(NumberOf(rows[i].second[static_cast<size_t>(keys[k].field) - 1]),
                         keys[k].ascending);
    };
    std::vector<uint32_t> order(n);
    if (m == 1) {
        std::vector<std::pair<uint64_t, uint32_t>> items(n);
        for (size_t i = 0; i < n; ++i)
            items[i] = {word(i, 0), static_cast<uint32_t>(i)};
        std::sort(items.begin(), items.end());
        for (size_t i = 0; i < n; ++i)
            order[i] = items[i].second;
    } else {
        std::vector<uint64_t> words(n * m);
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < m; ++k)
                words[i * m + k] = word(i, k);
        for (size_t i = 0; i < n; ++i)
            order[i] = static_cast<uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const uint64_t *x = &words[a * m], *y = &words[b * m];
            for (size_t k = 0; k < m; ++k)
                if (x[k] != y[k])
                    return x[k] < y[k];
            return a < b;
        });
    }
    std::vector<std::pair<int32_t, const Value *>> sorted;
    sorted.reserve(n);
    for (uint32_t i : order)
        sorted.push_back(rows[i]);
    rows.swap(sorted);
}

} // namespace

int16_t Connection::Sort(const SortRequest &req)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    int table = req.table;
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    const TableDef &def = db_.tables[static_cast<size_t>(table) - 1].def;
    if (req.keys.empty())
        return kStatusBadRequest;
    for (const SortKey &k : req.keys) {
        if (k.table != 0 && k.table != table)
            return kStatusBadTable;
        if (k.field < 1 || static_cast<size_t>(k.field) > def.fields.size())
            return kStatusBadField;
    }
    TableState &s = State(table);
    if (SortByIndex(table, req)) {
        ++db_.sortsByIndex;
    } else {
        std::vector<std::pair<int32_t, const Value *>> rows;
        const std::vector<int32_t> &sel = s.selection.Records();
        rows.reserve(sel.size());
        for (int32_t r : sel)
            if (const Value *v = Visible(table, r))
                rows.emplace_back(r, v);
        bool numbers = true;
        for (const SortKey &k : req.keys)
            numbers = numbers && NumberKey(def, k);
        if (numbers)
            SortByNumbers(req.keys, rows);
        else
            std::stable_sort(rows.begin(), rows.end(), [&req](const auto &a, const auto &b) {
                return CompareKeys(req.keys, 0, a.second, b.second) < 0;
            });
        std::vector<int32_t> sorted;
        sorted.reserve(rows.size());
        for (const auto &r : rows)
            sorted.push_back(r.first);
        s.selection.Assign(std::move(sorted));
    }
    SetCurrent(table, s.selection.Front());
    return kOk;
}

namespace {

// The selection holds every record of the table, in record-number order:
// as many records as the table, each after the one before (the connection
// sees the committed records, and a selection holds no record it does not
// see).
bool WholeTable(const Table &t, const std::vector<int32_t> &sel)
{
    return sel.size() == t.Count() &&
           std::adjacent_find(sel.begin(), sel.end(),
                              [](int32_t a, int32_t b) { return a >= b; }) == sel.end();
}

} // namespace

const FieldIndex *Connection::IndexFor(int table, int field)
{
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    const FieldIndex *index = t.IndexOf(static_cast<size_t>(field) - 1);
    if (!db_.sortByIndex || index == nullptr || PendingOn(table) || index->Size() != t.Count() ||
        State(table).selection.Size() * kIndexSortShare < t.Count())
        return nullptr;
    return index;
}

bool Connection::DistinctByNumbers(int table, int field, std::vector<Value> &out)
{
    const TableDef *def = db_.Definition(table);
    if (def == nullptr || !NumberKey(*def, SortKey{static_cast<int16_t>(field), 0, true}))
        return false;
    // Each selected value's order word with its place in the selection,
    // sorted: the first of each run of equal words is the first of those
    // values in the selection.
    const std::vector<int32_t> &sel = State(table).selection.Records();
    const size_t f = static_cast<size_t>(field) - 1;
    std::vector<const Value *> values;
    std::vector<std::pair<uint64_t, uint32_t>> items;
    values.reserve(sel.size());
    items.reserve(sel.size());
    constexpr size_t kAhead = 12;
    for (size_t i = 0; i < sel.size(); ++i) {
        if (i + kAhead < sel.size())
            if (const Value *ahead = Visible(table, sel[i + kAhead]))
                __builtin_prefetch(&ahead[f]);
        if (const Value *v = Visible(table, sel[i])) {
            items.push_back(
                {OrderWord(NumberOf(v[f]), true), static_cast<uint32_t>(values.size())});
            values.push_back(&v[f]);
        }
    }
    std::sort(items.begin(), items.end());
    for (size_t i = 0; i < items.size(); ++i)
        if (i == 0 || items[i].first != items[i - 1].first)
            out.push_back(*values[items[i].second]);
    return true;
}

void Connection::DistinctByIndex(int table, const FieldIndex &index, std::vector<Value> &out)
{
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    const std::vector<int32_t> &sel = State(table).selection.Records();
    const bool inRecordOrder =
        std::is_sorted(sel.begin(), sel.end(), [](int32_t a, int32_t b) { return a <= b; });
    if (inRecordOrder) {
        // The index holds equal values by record number: the first selected
        // record of each run of equal values is the first of them in the
        // selection. A bit a record number tells which are selected.
        // Every record selected (a select-all): the first of each run.
        const bool whole = sel.size() == t.Count();
        const size_t most = sel.empty() || whole ? 0 : static_cast<size_t>(sel.back()) + 1;
        std::vector<uint64_t> selected((most + 63) / 64, 0);
        for (size_t i = 0; i < sel.size() && !whole; ++i)
            selected[static_cast<size_t>(sel[i]) / 64] |= uint64_t{1} << (sel[i] % 64);
        bool taken = false; // the run has its value
        std::vector<int32_t> firsts;
        index.Walk(true, [&](int32_t r, bool tied) {
            taken = taken && tied;
            if (!taken &&
                (whole || (static_cast<size_t>(r) < most &&
                           (selected[static_cast<size_t>(r) / 64] >> (r % 64) & 1) != 0))) {
                firsts.push_back(r);
                taken = true;
            }
        });
        // Their values, the rows some records ahead fetched into the cache
        // while one is copied.
        constexpr size_t kAhead = 8;
        const size_t field = index.Field();
        out.reserve(firsts.size());
        for (size_t i = 0; i < firsts.size(); ++i) {
            if (i + kAhead < firsts.size())
                __builtin_prefetch(&t.Find(firsts[i + kAhead])[field]);
            out.push_back(t.Find(firsts[i])[field]);
        }
        return;
    }
    // The first selection position of every selected record, by its slot.
    std::vector<int32_t> position(t.SlotCount(), -1);
    for (size_t i = 0; i < sel.size(); ++i)
        if (int32_t slot = t.SlotOf(sel[i]); slot >= 0 && position[static_cast<size_t>(slot)] < 0)
            position[static_cast<size_t>(slot)] = static_cast<int32_t>(i);
    // Each run of equal values in key order: the value of its record first
    // in the selection, when one of them is selected. No value is read but
    // the one given.
    int32_t best = -1, bestRecord = -1;
    auto flush = [&] {
        if (best >= 0)
            out.push_back(t.Find(bestRecord)[index.Field()]);
        best = -1;
    };
    index.Walk(true, [&](int32_t r, bool tied) {
        if (!tied)
            flush();
        int32_t slot = t.SlotOf(r);
        int32_t p = slot >= 0 ? position[static_cast<size_t>(slot)] : -1;
        if (p >= 0 && (best < 0 || p < best)) {
            best = p;
            bestRecord = r;
        }
    });
    flush();
}

bool Connection::ExtremeByIndex(int table, const FieldIndex &index, bool greatest, double &out)
{
    // Entries looked at from that end before the walk of the selection is
    // the cheaper way.
    constexpr int kMostLooked = 4096;
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    const Selection &sel = State(table).selection;
    // The run of equal values that holds the first selected record from
    // that end; of its selected records, the first in the selection.
    int looked = 0;
    int64_t best = -1;
    int32_t bestRecord = -1;
    index.WalkWhile(!greatest, [&](int32_t r, bool tied) {
        if (best >= 0 && !greatest && !tied)
            return false; // forward, past the run
        if (int64_t p = sel.PositionOf(r); p >= 0 && (best < 0 || p < best)) {
            best = p;
            bestRecord = r;
        }
        if (best >= 0 && greatest && !tied)
            return false; // backward, the run's first entry
        return best >= 0 || ++looked < kMostLooked;
    });
    if (best < 0)
        return false;
    const Value &v = t.Find(bestRecord)[index.Field()];
    out = v.type == kTypeReal ? v.real : static_cast<double>(v.num);
    return true;
}

bool Connection::SortByIndex(int table, const SortRequest &req)
{
    const Table &t = db_.tables[static_cast<size_t>(table) - 1];
    const SortKey &first = req.keys.front();
    const FieldIndex *index = IndexFor(table, first.field);
    const std::vector<int32_t> &sel = State(table).selection.Records();
    if (index == nullptr)
        return false;

    // The selection position of every selected record, by its slot. A
    // record the connection no longer sees is left out, as the comparison
    // leaves it out; a record selected twice is left to the comparison.
    // Every record of the table in record-number order (a select-all) needs
    // none: a record's number orders it as its position does.
    const bool whole = WholeTable(t, sel);
    std::vector<int32_t> position(whole ? 0 : t.SlotCount(), -1);
    bool inRecordOrder = true;
    int32_t last = -1;
    size_t kept = whole ? sel.size() : 0;
    for (size_t i = 0; i < sel.size() && !whole; ++i) {
        int32_t slot = t.SlotOf(sel[i]);
        if (slot < 0)
            continue;
        int32_t &p = position[static_cast<size_t>(slot)];
        if (p >= 0)
            return false;
        p = static_cast<int32_t>(i);
        inRecordOrder = inRecordOrder && sel[i] > last;
        last = sel[i];
        ++kept;
    }

    // The selected records in index order, with their positions, and where
    // each run of equal first keys starts among them.
    struct Item {
        int32_t position;
        int32_t record;
    };
    const bool forward = first.ascending;
    const bool moreKeys = req.keys.size() > 1;
    const bool runs = moreKeys || !inRecordOrder || !forward;
    std::vector<Item> out;
    out.reserve(kept);
    std::vector<size_t> starts;
    bool fresh = true; // the next selected record starts a run
    index->Walk(forward, [&](int32_t r, bool tied) {
        if (forward && !tied)
            fresh = true;
        int32_t p = r;
        if (!whole) {
            int32_t slot = t.SlotOf(r);
            p = slot >= 0 ? position[static_cast<size_t>(slot)] : -1;
        }
        if (p >= 0) {
            if (fresh && runs)
                starts.push_back(out.size());
            fresh = false;
            out.push_back({p, r});
        }
        if (!forward && !tied) // backwards, the first of a run comes last
            fresh = true;
    });

    // Within a run of equal first keys: by the other keys, then by position
    // in the selection. A backward walk met the run's records from the
    // highest record number down: in a selection in record-number order,
    // reversing the run puts it in selection order.
    starts.push_back(out.size());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        auto from = out.begin() + static_cast<ptrdiff_t>(starts[i]);
        auto to = out.begin() + static_cast<ptrdiff_t>(starts[i + 1]);
        if (to - from < 2)
            continue;
        if (!moreKeys && inRecordOrder)
            std::reverse(from, to);
        else if (!moreKeys)
            std::sort(from, to,
                      [](const Item &a, const Item &b) { return a.position < b.position; });
        else
            std::sort(from, to, [&](const Item &a, const Item &b) {
                int c = CompareKeys(req.keys, 1, t.Find(a.record), t.Find(b.record));
                return c != 0 ? c < 0 : a.position < b.position;
            });
    }
    std::vector<int32_t> sorted(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        sorted[i] = out[i].record;
    State(table).selection.Assign(std::move(sorted));
    return true;
}

} // namespace qxdb
