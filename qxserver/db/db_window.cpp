// Arrays of a connection's selection: windows of values, record numbers to a
// selection, and the read-ahead of the next window (see db_database.h).
//
// The rows of a sorted selection lie anywhere in the table's storage, some
// cache lines each, so a window of them waits for memory once per row where a
// window in storage order streams. Two things hide that wait: a window asks
// for the memory of the rows some places ahead of the one it writes (so that
// the reads overlap), and while the server waits for the next request it
// brings the rows of the window after the last one into the caches (ReadAhead:
// a client reading a result asks for that window next, from the last record
// of this one, and up to twice as long). A window of records
// close behind each other in record-number order does neither: its rows lie
// in storage order, which the processor streams by itself.
#include <algorithm>
#include <utility>

#include "qxserver/db/db_array_writer.h"
#include "qxserver/db/db_codec.h"
#include "qxserver/db/db_database.h"

namespace qxdb {
namespace {

// How many rows ahead of the one it writes a window asks for the memory of.
constexpr ptrdiff_t kRowsAhead = 16;
// Records in record-number order at most this far apart are read as they
// come (the processor streams their rows).
constexpr int32_t kStreamedGap = 8;
// Longest window read ahead.
constexpr int32_t kMaxReadAhead = 4000;
// Rows read ahead between two looks for a request (some tens of microseconds).
constexpr size_t kReadAheadPiece = 256;

// Longest text whose bytes a window reads ahead.
constexpr size_t kMaxBytesAhead = 256;

// Calls fetch(p) for every cache line of the values of `columns` in `row`
// and, with `bytes`, of the bytes they hold elsewhere (that reads the row).
template <typename Fetch>
void ForLines(const Value *row, const std::vector<FieldRef> &columns, bool bytes, Fetch fetch)
{
    for (const FieldRef &c : columns) {
        if (c.field == 0)
            continue; // the record number is no value of the row
        const Value &v = row[c.field - 1];
        if (!bytes) {
            fetch(reinterpret_cast<const char *>(&v));
            fetch(reinterpret_cast<const char *>(&v) + sizeof(Value) - 1);
        } else if (!v.bytes.empty() && v.bytes.size() <= kMaxBytesAhead) {
            for (size_t at = 0; at < v.bytes.size(); at += 64)
                fetch(v.bytes.data() + at);
            fetch(v.bytes.data() + v.bytes.size() - 1);
        }
    }
}

// A prefetch asks for a line and goes on; it may be dropped (when the
// processor has too many lines on the way). A read (volatile: it is done)
// waits for the line and brings it for sure.
void Prefetch(const char *p) { __builtin_prefetch(p); }
void Read(const char *p) { (void)*static_cast<const volatile char *>(p); }

// Collects a selection array's values in a vector.
class ValueRows {
public:
    ValueRows(std::vector<Value> &out, const std::vector<FieldRef> &columns)
        : out_(out), columns_(columns)
    {}
    void Begin(const TableDef &, int64_t records)
    {
        out_.reserve(static_cast<size_t>(records) * columns_.size());
    }
    void Row(int32_t record, const Value *row)
    {
        for (const FieldRef &c : columns_)
            out_.push_back(c.field == 0 ? Value::Long(record) : row[c.field - 1]);
        ++rows_;
    }
    void End() {}
    int32_t rows() const { return rows_; }

private:
    std::vector<Value> &out_;
    const std::vector<FieldRef> &columns_;
    int32_t rows_ = 0;
};

// Writes a selection array's reply into a Writer's bytes: the row count's
// place first (filled in at the end), then each row's values, each by the
// writer its column chose once (db_array_writer.h), straight into the
// buffer. The buffer is made as long as the window is expected to need and
// grows (doubling) before a row that might not fit; it is cut to what was
// written at the end.
class ArrayBytes {
public:
    ArrayBytes(Writer &out, const std::vector<FieldRef> &columns)
        : out_(out), buf_(out.bytes()), columns_(columns)
    {}

    void Begin(const TableDef &def, int64_t records)
    {
        const bool big = out_.bigEndian();
        size_t expected = 0;
        for (const FieldRef &c : columns_) {
            Column col;
            const FieldDef *f = nullptr;
            if (c.field == 0) {
                col.writer = QxdbRecordColumn(big);
            } else {
                col.index = static_cast<size_t>(c.field) - 1;
                f = &def.fields[col.index];
                col.writer = QxdbArrayColumn(f->type, big);
            }
            if (col.writer.sized)
                sized_.push_back(col.index);
            bound_ += col.writer.bound;
            // An alpha value is mostly as long as its field allows, a text
            // or picture of some bytes.
            expected += f != nullptr && f->type == kTypeAlpha && f->length > 0
                            ? std::min<size_t>(f->length, 255) + 1
                            : col.writer.bound + (col.writer.sized ? 16 : 0);
            cols_.push_back(col);
        }
        base_ = buf_.size();
        buf_.resize(base_ + 4 + static_cast<size_t>(records) * expected);
        p_ = buf_.data() + base_ + 4;
        end_ = buf_.data() + buf_.size();
    }

    void Row(int32_t record, const Value *row)
    {
        size_t need = bound_;
        if (!sized_.empty())
            for (size_t k : sized_)
                need += row[k].bytes.size();
        if (static_cast<size_t>(end_ - p_) < need)
            Grow(need);
        uint8_t *p = p_;
        for (const Column &c : cols_) {
            uint8_t *q = c.writer.put(p, row, c.index, record);
            p = q != nullptr ? q : Other(p, row[c.index], need);
        }
        p_ = p;
        ++rows_;
    }

    void End()
    {
        buf_.resize(static_cast<size_t>(p_ - buf_.data()));
        out_.Set32(base_, rows_);
    }

    int32_t rows() const { return rows_; }

private:
    struct Column {
        ArrayColumn writer;
        size_t index = 0; // of the field in the row
    };

    // Room for `need` bytes at p_.
    void Grow(size_t need)
    {
        const size_t at = static_cast<size_t>(p_ - buf_.data());
        buf_.resize(std::max(at + need, 2 * buf_.size()));
        p_ = buf_.data() + at;
        end_ = buf_.data() + buf_.size();
    }

    // A value not of its field's type, written at p by the general encoder;
    // then room for `need` bytes more. Returns the end of what it wrote.
    uint8_t *Other(uint8_t *p, const Value &v, size_t need)
    {
        buf_.resize(static_cast<size_t>(p - buf_.data()));
        out_.PutValue(v, kFormArray);
        p_ = buf_.data() + buf_.size();
        Grow(need);
        return p_;
    }

    Writer &out_;
    std::vector<uint8_t> &buf_;
    const std::vector<FieldRef> &columns_;
    std::vector<Column> cols_;
    std::vector<size_t> sized_; // fields of the sized columns
    size_t bound_ = 0;          // a row's bytes at most, besides its sized values
    size_t base_ = 0;           // of the row count
    uint8_t *p_ = nullptr;      // end of what is written
    uint8_t *end_ = nullptr;    // of the buffer
    int32_t rows_ = 0;
};

} // namespace

// One pass over the window. A row is the committed one unless this
// connection has changes of the table pending (then its own comes first).
template <typename Emit>
int16_t Connection::EachWindowRow(int table, const std::vector<FieldRef> &columns, int32_t first,
                                  int32_t last, Emit &emit)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    const TableDef *def = db_.Definition(table);
    if (def == nullptr)
        return kStatusBadTable;
    if (columns.empty())
        return kStatusBadRequest;
    for (const FieldRef &c : columns) {
        if (c.table != 0 && c.table != table)
            return kStatusBadTable;
        if (c.field < 0 || static_cast<size_t>(c.field) > def->fields.size())
            return kStatusBadField;
    }
    const bool numbersOnly =
        std::all_of(columns.begin(), columns.end(), [](const FieldRef &c) { return c.field == 0; });
    const Selection &sel = State(table).selection;
    if (first < 0)
        first = 0;
    int64_t end =
        std::min<int64_t>(static_cast<int64_t>(last) + 1, static_cast<int64_t>(sel.Size()));
    // The rows read ahead (in the caches already) hold this window.
    const bool warm = readAhead_.warm && readAhead_.table == table && first >= readAhead_.first &&
                      end <= int64_t{readAhead_.first} + readAhead_.warmed;
    readAhead_.count = 0;
    readAhead_.warm = false;
    if (first >= end) {
        emit.Begin(*def, 0);
        emit.End();
        return kOk;
    }
    const int32_t *begin =
        sel.Span(static_cast<size_t>(first), static_cast<size_t>(end), windowScratch_);
    const int32_t *stop = begin + (end - first);
    emit.Begin(*def, end - first);
    const bool own = PendingOn(table);
    const Table &rows = db_.tables[static_cast<size_t>(table) - 1];
    auto see = [&](int32_t record) { return own ? Visible(table, record) : rows.Find(record); };
    // Records close behind each other in record-number order lie so in
    // storage (mostly: slots of deleted records are reused), which the
    // processor streams by itself. Record numbers alone read no row.
    bool inOrder = true;
    for (const int32_t *r = begin + 1; !numbersOnly && inOrder && r < stop; ++r)
        inOrder = r[-1] < *r && *r - r[-1] <= kStreamedGap;
    // The next window: a client reading on asks again for this one's last
    // record with it, and may ask for twice as many records.
    if (!inOrder && end - first <= kMaxReadAhead && end < static_cast<int64_t>(sel.Size())) {
        readAhead_.table = table;
        readAhead_.columns = columns;
        readAhead_.first = static_cast<int32_t>(end - 1);
        readAhead_.count =
            static_cast<int32_t>(std::min<int64_t>(2 * (end - first), kMaxReadAhead) + 1);
    }
    // Otherwise the row `kRowsAhead` places on is asked for, the bytes of
    // the one half as far on (its row has come by then), and the row here is
    // written.
    const bool fetch = !inOrder && !warm;
    auto ahead = [&](const int32_t *r, bool bytes) {
        if (r < stop)
            if (const Value *v = see(*r))
                ForLines(v, columns, bytes, Prefetch);
    };
    for (const int32_t *r = begin; fetch && r != stop && r < begin + kRowsAhead; ++r)
        ahead(r, false);
    for (const int32_t *r = begin; fetch && r != stop && r < begin + kRowsAhead / 2; ++r)
        ahead(r, true);
    for (const int32_t *r = begin; r != stop; ++r) {
        if (fetch) {
            ahead(r + kRowsAhead, false);
            ahead(r + kRowsAhead / 2, true);
        }
        if (const Value *v = see(*r))
            emit.Row(*r, v);
    }
    emit.End();
    return kOk;
}

int16_t Connection::SelectionToArray(int table, const std::vector<FieldRef> &columns, int32_t first,
                                     int32_t last, std::vector<Value> &out, int32_t &rows)
{
    out.clear();
    ValueRows emit(out, columns);
    const int16_t status = EachWindowRow(table, columns, first, last, emit);
    rows = emit.rows();
    return status;
}

int16_t Connection::SelectionToArray(int table, const std::vector<FieldRef> &columns, int32_t first,
                                     int32_t last, Writer &out, int32_t &rows)
{
    ArrayBytes emit(out, columns);
    const int16_t status = EachWindowRow(table, columns, first, last, emit);
    rows = emit.rows();
    return status;
}

void Connection::ReadAhead(const std::function<bool()> &arrived)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (readAhead_.count == 0)
        return;
    // Once per window; the selection may have changed since.
    const int32_t n = std::exchange(readAhead_.count, 0);
    const Selection &sel = State(readAhead_.table).selection;
    size_t from = static_cast<size_t>(readAhead_.first);
    size_t to = std::min(sel.Size(), from + static_cast<size_t>(n));
    readAhead_.warm = true;
    readAhead_.warmed = to > from ? static_cast<int32_t>(to - from) : 0;
    if (to <= from)
        return;
    const int32_t *records = sel.Span(from, to, windowScratch_);
    // Piece after piece: the values are asked for first (the reads of the
    // bytes then find the rows on the way), then everything is read.
    for (size_t piece = from; piece < to; piece += kReadAheadPiece) {
        if (arrived && arrived()) {
            readAhead_.warmed = static_cast<int32_t>(piece - from);
            return;
        }
        const size_t end = std::min(to, piece + kReadAheadPiece);
        for (size_t i = piece; i < end; ++i)
            if (const Value *v = Visible(readAhead_.table, records[i - from]))
                ForLines(v, readAhead_.columns, false, Prefetch);
        for (size_t i = piece; i < end; ++i)
            if (const Value *v = Visible(readAhead_.table, records[i - from])) {
                ForLines(v, readAhead_.columns, false, Read);
                ForLines(v, readAhead_.columns, true, Read);
            }
    }
}

int16_t Connection::ArrayToSelection(int table, const std::vector<int32_t> &records)
{
    std::lock_guard<std::mutex> guard(db_.mu_);
    if (db_.TableAt(table) == nullptr)
        return kStatusBadTable;
    TableState &s = State(table);
    std::vector<int32_t> kept;
    kept.reserve(records.size());
    for (int32_t r : records)
        if (Visible(table, r) != nullptr)
            kept.push_back(r);
    s.selection.Assign(std::move(kept));
    SetCurrent(table, s.selection.Front());
    return kOk;
}

} // namespace qxdb
