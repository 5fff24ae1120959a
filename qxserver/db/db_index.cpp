// Field indexes in key order (see db_index.h).
#include "qxserver/db/db_index.h"

#include <algorithm>

#include "qxserver/db/db_rows.h"

namespace qxdb {

namespace {

// The first place in [from, to) where `pred` is false, `pred` being true on
// a prefix of the range: probed at growing distances from `from`, then
// halved, so that an answer k places on costs about 2 log k calls.
template <typename Pred>
size_t Gallop(size_t from, size_t to, Pred pred)
{
    size_t lo = from;
    for (size_t step = 1; lo < to; step *= 2) {
        size_t probe = std::min(to, lo + step) - 1;
        if (!pred(probe)) {
            to = probe;
            break;
        }
        lo = probe + 1;
    }
    while (lo < to) {
        size_t mid = lo + (to - lo) / 2;
        if (pred(mid))
            lo = mid + 1;
        else
            to = mid;
    }
    return lo;
}

} // namespace

const Value &FieldIndex::Key(const TableRows &t, int32_t record) const
{
    return t.Find(record)[field_];
}

int FieldIndex::Compare(const TableRows &t, uint32_t e, const Value &v, int32_t record) const
{
    int32_t r = RecordOf(e);
    if (int c = QxdbCompareValues(Key(t, r), v); c != 0)
        return c;
    return r < record ? -1 : (r > record ? 1 : 0);
}

size_t FieldIndex::ChunkFor(const TableRows &t, const Value &v, int32_t record) const
{
    size_t lo = 0, hi = chunks_.size() - 1;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (Compare(t, chunks_[mid].back(), v, record) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void FieldIndex::Build(const TableRows &t)
{
    chunks_.clear();
    std::vector<std::pair<const Value *, int32_t>> keys;
    keys.reserve(t.Count());
    t.ForEach([&](int32_t r, const Value *row) { keys.emplace_back(row + field_, r); });
    // Stable on records met in record-number order: equal values stay in it.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        return QxdbCompareValues(*a.first, *b.first) < 0;
    });
    size_ = keys.size();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i % kBuildChunk == 0) { // room to grow to a split without moving
            chunks_.emplace_back();
            chunks_.back().reserve(kMaxChunk + 1);
        }
        bool tied = i > 0 && QxdbCompareValues(*keys[i - 1].first, *keys[i].first) == 0;
        chunks_.back().push_back(Entry(keys[i].second, tied));
    }
}

void FieldIndex::Insert(const TableRows &t, int32_t record)
{
    const Value &v = Key(t, record);
    ++size_;
    if (chunks_.empty()) {
        chunks_.emplace_back();
        chunks_.back().reserve(kMaxChunk + 1);
        chunks_.back().push_back(Entry(record, false));
        return;
    }
    size_t ci = ChunkFor(t, v, record);
    std::vector<uint32_t> *chunk = &chunks_[ci];
    size_t at = static_cast<size_t>(
        std::partition_point(chunk->begin(), chunk->end(),
                             [&](uint32_t e) { return Compare(t, e, v, record) < 0; }) -
        chunk->begin());
    // The entry before the new one, and the one after it (it may sit in the
    // next chunk): the new entry is tied to the first when their values are
    // equal, the second is tied to the new one when theirs are.
    const uint32_t *before = at > 0   ? &(*chunk)[at - 1]
                             : ci > 0 ? &chunks_[ci - 1].back()
                                      : nullptr;
    bool tied = before != nullptr && QxdbCompareValues(Key(t, RecordOf(*before)), v) == 0;
    uint32_t *after = at < chunk->size()        ? &(*chunk)[at]
                      : ci + 1 < chunks_.size() ? &chunks_[ci + 1].front()
                                                : nullptr;
    if (after != nullptr)
        *after = Entry(RecordOf(*after), QxdbCompareValues(v, Key(t, RecordOf(*after))) == 0);
    chunk->insert(chunk->begin() + static_cast<ptrdiff_t>(at), Entry(record, tied));
    if (chunk->size() > kMaxChunk) {
        std::vector<uint32_t> upper;
        upper.reserve(kMaxChunk + 1);
        upper.assign(chunk->begin() + static_cast<ptrdiff_t>(chunk->size() / 2), chunk->end());
        chunk->resize(chunk->size() / 2);
        chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(ci) + 1, std::move(upper));
    }
}

void FieldIndex::PutChunks(std::vector<uint32_t> &&entries, std::vector<std::vector<uint32_t>> &out)
{
    if (entries.size() <= kMaxChunk) {
        entries.reserve(kMaxChunk + 1);
        out.push_back(std::move(entries));
        return;
    }
    // Pieces of about kBuildChunk entries, each with room to grow to a split.
    const size_t n = entries.size(), pieces = (n + kBuildChunk - 1) / kBuildChunk;
    for (size_t i = 0; i < pieces; ++i) {
        out.emplace_back();
        out.back().reserve(kMaxChunk + 1);
        out.back().assign(entries.begin() + static_cast<ptrdiff_t>(n * i / pieces),
                          entries.begin() + static_cast<ptrdiff_t>(n * (i + 1) / pieces));
    }
}

// The new entries, in key order, are merged into the chunks in one walk: a
// chunk takes those below its last entry (the last chunk all that are left),
// each placed by a search from the place of the one before; a chunk that
// takes none moves over as it is. Ties: a new entry is tied to the entry
// before it when their values are equal, and so is an entry of the index
// that now follows a new one; an entry that follows the entry it followed
// before keeps its bit.
void FieldIndex::InsertMany(const TableRows &t, const std::vector<int32_t> &records)
{
    // Below this, a search each costs less than a walk of the chunks.
    constexpr size_t kFew = 16;
    if (records.size() < kFew) {
        for (int32_t r : records)
            Insert(t, r);
        return;
    }
    struct New {
        const Value *value;
        int32_t record;
    };
    std::vector<New> keys;
    keys.reserve(records.size());
    for (int32_t r : records)
        keys.push_back({&Key(t, r), r});
    auto below = [](const New &a, const New &b) {
        int c = QxdbCompareValues(*a.value, *b.value);
        return c != 0 ? c < 0 : a.record < b.record;
    };
    if (!std::is_sorted(keys.begin(), keys.end(), below))
        std::sort(keys.begin(), keys.end(), below);
    size_ += keys.size();

    std::vector<std::vector<uint32_t>> out;
    out.reserve(chunks_.size() + keys.size() / kBuildChunk + 2);
    int32_t prev = -1;    // record of the entry put out last, -1 none yet
    bool prevNew = false; // that entry is a new one
    auto tiedToPrev = [&](const Value &v) {
        return prev >= 0 && QxdbCompareValues(Key(t, prev), v) == 0;
    };
    const std::vector<uint32_t> none; // the chunk of an empty index
    const size_t count = std::max<size_t>(chunks_.size(), 1);
    size_t next = 0; // first new entry not yet placed
    for (size_t ci = 0; ci < count; ++ci) {
        const std::vector<uint32_t> &chunk = chunks_.empty() ? none : chunks_[ci];
        size_t end = keys.size();
        if (ci + 1 < count)
            end = Gallop(next, keys.size(), [&](size_t j) {
                return Compare(t, chunk.back(), *keys[j].value, keys[j].record) > 0;
            });
        if (end == next) {
            if (prevNew) {
                uint32_t &front = chunks_[ci].front();
                front = Entry(RecordOf(front), tiedToPrev(Key(t, RecordOf(front))));
            }
            prev = RecordOf(chunk.back());
            prevNew = false;
            out.push_back(std::move(chunks_[ci]));
            continue;
        }
        std::vector<uint32_t> merged;
        merged.reserve(chunk.size() + (end - next));
        size_t pos = 0;
        auto copyOld = [&](size_t upTo) {
            if (pos == upTo)
                return;
            uint32_t first = chunk[pos];
            if (prevNew)
                first = Entry(RecordOf(first), tiedToPrev(Key(t, RecordOf(first))));
            merged.push_back(first);
            merged.insert(merged.end(), chunk.begin() + static_cast<ptrdiff_t>(pos) + 1,
                          chunk.begin() + static_cast<ptrdiff_t>(upTo));
            pos = upTo;
            prev = RecordOf(merged.back());
            prevNew = false;
        };
        for (size_t j = next; j < end; ++j) {
            const New &k = keys[j];
            copyOld(Gallop(pos, chunk.size(), [&](size_t i) {
                return Compare(t, chunk[i], *k.value, k.record) < 0;
            }));
            merged.push_back(Entry(k.record, tiedToPrev(*k.value)));
            prev = k.record;
            prevNew = true;
        }
        copyOld(chunk.size());
        next = end;
        PutChunks(std::move(merged), out);
    }
    chunks_ = std::move(out);
}

void FieldIndex::Erase(const TableRows &t, int32_t record)
{
    if (chunks_.empty())
        return;
    const Value &v = Key(t, record);
    size_t ci = ChunkFor(t, v, record);
    std::vector<uint32_t> &chunk = chunks_[ci];
    // The record's entry is in this chunk if anywhere: found by its number
    // (a scan of a few kilobytes) rather than by comparisons that each
    // read a row somewhere in memory.
    auto it = std::find_if(chunk.begin(), chunk.end(),
                           [record](uint32_t e) { return RecordOf(e) == record; });
    if (it == chunk.end())
        return;
    // The entry after the erased one was tied to it; it stays tied to the
    // entry before only when the erased one was tied to that entry too.
    bool tied = TiedOf(*it);
    size_t at = static_cast<size_t>(it - chunk.begin());
    uint32_t *after = at + 1 < chunk.size()     ? &chunk[at + 1]
                      : ci + 1 < chunks_.size() ? &chunks_[ci + 1].front()
                                                : nullptr;
    if (after != nullptr && !tied)
        *after = Entry(RecordOf(*after), false);
    chunk.erase(it);
    --size_;
    if (chunk.empty())
        chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(ci));
}

// An entry kept is tied to the entry now before it when it was tied to the
// entry before it and every entry removed between them was tied too (all of
// one value); the first entry kept of the index is tied to nothing.
void FieldIndex::EraseMany(const std::vector<bool> &gone)
{
    bool chainTied = false; // false until an entry is kept
    bool anyKept = false;
    size_t keptChunks = 0;
    // Each chunk is packed where it lies, and the chunks left with entries
    // move down over the emptied ones: nothing is allocated.
    for (std::vector<uint32_t> &chunk : chunks_) {
        size_t out = 0;
        for (uint32_t e : chunk) {
            int32_t r = RecordOf(e);
            if (static_cast<size_t>(r) < gone.size() && gone[static_cast<size_t>(r)]) {
                chainTied = chainTied && TiedOf(e);
                --size_;
                continue;
            }
            chunk[out++] = Entry(r, anyKept && chainTied && TiedOf(e));
            anyKept = true;
            chainTied = true;
        }
        chunk.resize(out);
        if (out != 0)
            std::swap(chunks_[keptChunks++], chunk);
    }
    chunks_.resize(keptChunks);
}

FieldIndex::Cursor FieldIndex::LowerBound(const TableRows &t, const Value &v) const
{
    if (chunks_.empty())
        return {};
    // Below every record number: the first entry of value v, or the first
    // one above it.
    size_t ci = ChunkFor(t, v, -1);
    const std::vector<uint32_t> &chunk = chunks_[ci];
    auto it = std::partition_point(chunk.begin(), chunk.end(),
                                   [&](uint32_t e) { return Compare(t, e, v, -1) < 0; });
    Cursor c{ci, static_cast<size_t>(it - chunk.begin())};
    if (c.at == chunk.size()) {
        ++c.chunk;
        c.at = 0;
    }
    return c;
}

} // namespace qxdb
