// Index probes sent together (see drm_qx.h).
//
// A join whose inner table is looked up by an equality of its index once per
// outer row costs a round trip per outer row: the search and its first
// window. The engine reads the outer rows once ahead and names the key of
// each to the inner table's cursor (a seek with kDrmSeekProbe:
// VDRMTable::NoteProbe), which notes here the search line its seek would
// send.
// When the seeks then come, the first one sends the searches of the next
// keys together, each followed by the window the seek asks for, and each
// seek takes its own reply without a request: one round trip for many
// outer rows. The batches grow from a few keys to a few hundred, so that a
// join that stops early (a row limit, a cursor closed) has sent few more
// than it used.
//
// The server serves the searches in order, so once a batch is answered the
// table's selection on the server is the last search's: a reply is used only
// when its window holds every record its search found and the record
// numbers came with the values, so that the cursor never asks the server for
// more of a selection it no longer has. Other replies, and a search that
// asks for something else than the next keys (another key, another window),
// are made as usual. A change sent through any connection after a batch was
// read voids its replies (the windows are read again, as windows read
// ahead are). Replies are kept per connection and table, the keys of one
// list at a time.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "driver/Sources/drm_qx.h"
#include "driver/Sources/drm_trace.h"

namespace {

constexpr size_t kMaxKeys = size_t{1} << 16; // keys of one list; the rest are sought alone
constexpr size_t kFirstBatch = 8;
constexpr size_t kMaxBatch = 256;
constexpr size_t kLookAhead = 64; // keys a search may pass over to find its own

struct Reply {
    bool usable = false;
    int32_t found = 0;
    DrmQxBytes window;
};

struct Probes {
    int16_t table = 0;
    std::vector<QXSearchLine> lines;
    size_t next = 0;      // the next key a search is expected for
    size_t replyFrom = 0; // replies[k] answers key replyFrom + k
    std::vector<Reply> replies;
    size_t batch = kFirstBatch;
    uint64_t changes = 0; // DrmQxChangeCount when the replies were read
    std::vector<QXFieldPair> pairs;
    int32_t first = 0, last = 0;
};

std::mutex &gMutex = *new std::mutex;
// One list per connection and table: the searches of one table leave the
// selections of the others as they are.
using ProbeKey = std::pair<DrmQxConnection, int16_t>;
std::map<ProbeKey, Probes> &gProbes = *new std::map<ProbeKey, Probes>;
std::atomic<size_t> gLists{0}; // entries of gProbes, read without the lock

bool SameWindow(const Probes &p, const QXArrayDescription *fields, int32_t first, int32_t last)
{
    return p.first == first && p.last == last && DrmQxSamePairs(p.pairs, fields);
}

void Forget(std::map<ProbeKey, Probes>::iterator it)
{
    gProbes.erase(it);
    gLists.store(gProbes.size(), std::memory_order_release);
}

// Sends the searches of keys [from, from + n) with their windows and keeps
// the replies. False when the connection's table does not send them
// together.
bool SendBatch(DrmQxConnection connection, Probes *p, size_t from, size_t n)
{
    std::vector<QXSearchArray> searches(n);
    for (size_t k = 0; k < n; ++k)
        searches[k] = QXSearchArray{1, p->table, &p->lines[from + k]};
    std::vector<int32_t> founds(n, 0), statuses(n, 0), windowStatuses(n, 0);
    std::vector<DrmQxBytes> windows(n);
    QXArrayDescription description{static_cast<int16_t>(p->pairs.size()), p->table,
                                   p->pairs.data()};
    DrmQxSettleDeferred(connection);
    DrmTraceQxCall("_QX_SearchesThenSubSelectionToArray");
    const int32_t status = DrmQxApi().SearchesThenSubSelectionToArray(
        connection, static_cast<int32_t>(n), searches.data(), founds.data(), &description, p->first,
        p->last, statuses.data(), windowStatuses.data(), windows.data());
    if (status == kDrmQxNotServed)
        return false;
    p->changes = DrmQxChangeCount();
    p->replyFrom = from;
    p->replies.clear();
    p->replies.resize(n);
    const int32_t rows = p->last - p->first + 1;
    for (size_t k = 0; k < n; ++k) {
        Reply &r = p->replies[k];
        if (status != 0 || statuses[k] != 0 || founds[k] < 0 || founds[k] > rows)
            continue;
        r.found = founds[k];
        if (founds[k] == 0) {
            r.window = std::vector<uint8_t>(4, 0); // a window of no record
            r.usable = true;
        } else if (windowStatuses[k] == 0) {
            r.window = std::move(windows[k]);
            r.usable = true;
        }
    }
    return true;
}

} // namespace

void DrmQxNoteProbe(DrmQxConnection connection, const QXSearchLine &line, int16_t table, bool first)
{
    std::lock_guard lock(gMutex);
    auto it = gProbes.find({connection, table});
    if (first && it != gProbes.end()) {
        Forget(it);
        it = gProbes.end();
    }
    if (it == gProbes.end()) {
        if (!first)
            return; // the list was given up
        it = gProbes.emplace(ProbeKey{connection, table}, Probes{}).first;
        it->second.table = table;
        gLists.store(gProbes.size(), std::memory_order_release);
    }
    Probes &p = it->second;
    if (p.lines.size() >= kMaxKeys)
        return;
    p.lines.push_back(line);
}

void DrmQxForgetProbes(DrmQxConnection connection, int16_t table)
{
    if (gLists.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard lock(gMutex);
    if (table == kDrmQxEveryTable) {
        for (auto it = gProbes.lower_bound({connection, INT16_MIN});
             it != gProbes.end() && it->first.first == connection;)
            it = gProbes.erase(it);
        gLists.store(gProbes.size(), std::memory_order_release);
        return;
    }
    auto it = gProbes.find({connection, table});
    if (it != gProbes.end())
        Forget(it);
}

bool DrmQxProbeAnswer(DrmQxConnection connection, const QXSearchArray *search, int32_t *found,
                      const QXArrayDescription *fields, int32_t first, int32_t last,
                      DrmQxBytes *window)
{
    if (gLists.load(std::memory_order_acquire) == 0 || search == nullptr || search->count != 1 ||
        fields == nullptr || fields->pairs == nullptr)
        return false;
    // The record numbers come with the values: the cursor never asks the
    // server for the rows of a window it holds.
    bool numbered = false;
    for (int16_t k = 0; k < fields->count; ++k)
        numbered = numbered || fields->pairs[k].field == 0;
    if (!numbered)
        return false;
    const QXSearchLine &line = search->lines[0];
    if (line.table != 0 && line.table != search->defaultTable)
        return false;
    std::unique_lock lock(gMutex);
    auto it = gProbes.find({connection, search->defaultTable});
    if (it == gProbes.end())
        return false;
    Probes *p = &it->second;
    size_t at = p->next;
    const size_t end = std::min(p->lines.size(), p->next + kLookAhead);
    while (at < end && !DrmQxSameLine(p->lines[at], line))
        ++at;
    if (at == end)
        return false;
    p->next = at + 1;
    const bool held = at >= p->replyFrom && at < p->replyFrom + p->replies.size() &&
                      p->changes == DrmQxChangeCount() && SameWindow(*p, fields, first, last);
    if (!held) {
        // The list leaves the map while the replies are waited for (no lock
        // is held then); one connection makes one call at a time.
        Probes out = std::move(*p);
        Forget(it);
        lock.unlock();
        out.pairs.assign(fields->pairs, fields->pairs + fields->count);
        out.first = first;
        out.last = last;
        const size_t n = std::min(out.batch, out.lines.size() - at);
        out.batch = std::min(kMaxBatch, out.batch * 4);
        // (The caller, DrmQxSearchWithWindow, has let the module's lock go.)
        const bool sent = SendBatch(connection, &out, at, n);
        if (!sent)
            return false; // the list is given up
        lock.lock();
        it = gProbes.find({connection, out.table});
        if (it != gProbes.end())
            return false; // a new list was started meanwhile
        it = gProbes.emplace(ProbeKey{connection, out.table}, std::move(out)).first;
        gLists.store(gProbes.size(), std::memory_order_release);
        p = &it->second;
    }
    Reply &r = p->replies[at - p->replyFrom];
    if (!r.usable)
        return false;
    r.usable = false;
    *found = r.found;
    *window = std::move(r.window);
    return true;
}
