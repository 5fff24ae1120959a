// Windows read ahead: one request per connection sent before it is needed.
//
// A search whose first window is read with it (DrmQxSearchWithWindow) leaves
// that window here too, its reply already read: taken as a window sent
// ahead, dropped by the same calls.
//
// A table cursor reading on window after window sends the request of the
// next window as soon as one arrives; the next load finds the reply waiting.
// The connection carries one request at a time, so the request sent ahead
// is kept for its ticket only while nothing else goes to the connection:
// every other DrmQx call of the connection that makes a request settles it
// first (reads its reply and drops it), and the cursor then asks for its
// window as it would have; a cursor that knows its next requests leave the
// window's records alone takes the reply first and keeps it.
// Failures are taken only when they broke the connection (a timeout, a lost
// link: the request made later would have met them too); any other failure
// is left for the request made again.
//
// A search and its first window may be sent ahead the same way, at a
// cursor's open (DrmQxSendSearchWithWindow): the search the cursor's first
// read makes takes both replies when it asks for the same search and window.
// The replies are never kept past another call of the connection: that call
// may change which selection the server holds for the table, and the search
// is then made again.
//
// A change through any other connection of the process (a record made,
// changed or deleted, a commit or roll-back) voids every window sent before
// it: the window holds the records as they were when the server read it,
// and a scan must see what changed before it reached the window. Changes
// made elsewhere reach the server at no time the client can tell, as they do
// for a window asked for at its load.
//
// Each connection has one entry, made at its first request sent ahead and
// kept, with the room of its lists and field pairs, until the connection
// closes (DrmQxForgetAhead): a statement executed again and again reuses it
// and allocates nothing. The entry holds a request while its ticket is not 0.
// Only the calls of its own connection touch an entry, and they come one at a
// time (a session is used only by the calls of its one engine connection,
// which take turns on that connection's lock); the map's lock guards its
// shape only, and a thread finds the entry of the connection it used last
// without taking it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "driver/Sources/drm_qx.h"
#include "driver/Sources/drm_trace.h"

namespace {

struct Ahead {
    DrmQxTicket ticket = 0; // 0: no request out
    int32_t sendStatus = 0;
    bool whole = false;    // the table has no halves: the request is made at the take
    bool received = false; // read with the search before it: its bytes wait here
    DrmQxBytes bytes;
    int16_t table = 0;
    std::vector<QXFieldPair> pairs;
    int32_t first = 0, last = 0;
    uint64_t changes = 0; // gChanges when it was sent
    // A search sent with its window (DrmQxSendSearchWithWindow): its lines.
    bool search = false;
    int16_t defaultTable = 0;
    std::vector<QXSearchLine> lines;
    // Narrowed by a search within its selection: that search's lines.
    bool narrow = false;
    std::vector<QXSearchLine> narrowLines;
};

// Never destroyed: a cursor released late in the process's exit still drops
// its window through them. Map nodes stay where they are while others come
// and go, so a pointer to an entry lasts until its connection closes.
std::mutex &gMutex = *new std::mutex;
std::map<DrmQxConnection, Ahead> &gAhead = *new std::map<DrmQxConnection, Ahead>;
std::atomic<size_t> gOut{0}; // entries holding a request, read without the lock
std::atomic<DrmQxTicket> gLastTicket{0};
std::atomic<uint64_t> gChanges{0}; // changes sent through any connection
std::atomic<uint64_t> gForgotten{0}; // entries removed (closed connections)

// The entry this thread found last; stale once any entry is removed.
struct LastEntry {
    DrmQxConnection connection = 0;
    Ahead *entry = nullptr;
    uint64_t forgotten = 0;
};
thread_local LastEntry tLast;

// The connection's entry, made when `make` (null otherwise when it has none).
Ahead *EntryOf(DrmQxConnection connection, bool make)
{
    LastEntry &last = tLast;
    const uint64_t forgotten = gForgotten.load(std::memory_order_acquire);
    if (last.entry != nullptr && last.connection == connection && last.forgotten == forgotten)
        return last.entry;
    std::lock_guard lock(gMutex);
    auto it = gAhead.find(connection);
    if (it == gAhead.end()) {
        if (!make)
            return nullptr;
        it = gAhead.try_emplace(connection).first;
    }
    last = {connection, &it->second, forgotten};
    return &it->second;
}

// The entry, emptied for a new request: its lists keep their room.
Ahead &Fresh(DrmQxConnection connection)
{
    Ahead &ahead = *EntryOf(connection, true);
    ahead.sendStatus = 0;
    ahead.whole = ahead.received = ahead.search = ahead.narrow = false;
    ahead.bytes.clear();
    ahead.table = ahead.defaultTable = 0;
    ahead.pairs.clear();
    ahead.lines.clear();
    ahead.narrowLines.clear();
    ahead.first = ahead.last = 0;
    ahead.changes = gChanges.load(std::memory_order_acquire);
    return ahead;
}

// The entry for the window first..last of `fields`, sent now.
Ahead &WindowAhead(DrmQxConnection connection, const QXArrayDescription *fields, int32_t first,
                   int32_t last)
{
    Ahead &ahead = Fresh(connection);
    ahead.table = fields->table;
    ahead.pairs.assign(fields->pairs, fields->pairs + fields->count);
    ahead.first = first;
    ahead.last = last;
    return ahead;
}

// The entry holds its request from now on, under a new ticket: the ticket.
DrmQxTicket Keep(Ahead &ahead)
{
    if (ahead.ticket == 0)
        gOut.fetch_add(1, std::memory_order_acq_rel);
    ahead.ticket = gLastTicket.fetch_add(1, std::memory_order_relaxed) + 1;
    return ahead.ticket;
}

// The entry no longer holds a request (its contents stay for the caller).
void Release(Ahead &ahead)
{
    ahead.ticket = 0;
    gOut.fetch_sub(1, std::memory_order_acq_rel);
}

// The connection's entry, its request given up to the caller, when it holds
// one (under `ticket`, when that must match); null otherwise.
Ahead *Take(DrmQxConnection connection, DrmQxTicket ticket)
{
    if (gOut.load(std::memory_order_acquire) == 0)
        return nullptr;
    Ahead *ahead = EntryOf(connection, false);
    if (ahead == nullptr || ahead->ticket == 0 || (ticket != 0 && ahead->ticket != ticket))
        return nullptr;
    Release(*ahead);
    return ahead;
}

// Reads and drops the reply of a request taken.
void Drop(DrmQxConnection connection, Ahead &ahead)
{
    ahead.bytes.clear();
    if (ahead.whole || ahead.received || ahead.sendStatus != 0)
        return; // nothing out on the link
    DrmModuleAway away; // the reply is waited for
    if (ahead.search && ahead.narrow) {
        DrmTraceQxCall("_QX_ReceiveSearchNarrowThenSubSelectionToArray");
        DrmQxApi().ReceiveSearchNarrowThenSubSelectionToArray(connection, nullptr, nullptr, nullptr,
                                                              nullptr);
        return;
    }
    if (ahead.search) {
        DrmTraceQxCall("_QX_ReceiveSearchThenSubSelectionToArray");
        DrmQxApi().ReceiveSearchThenSubSelectionToArray(connection, nullptr, nullptr, nullptr);
        return;
    }
    DrmTraceQxCall("_QX_ReceiveSubSelectionToArray");
    DrmQxApi().ReceiveSubSelectionToArray(connection, nullptr);
}

bool IsLongValue(const QXValue &v)
{
    return v.type == QX_TYPE_TEXT || v.type == QX_TYPE_PICTURE || v.type == QX_TYPE_BLOB;
}

// The lines of a search, those kept of one sent ahead.
bool SameLines(const std::vector<QXSearchLine> &lines, const QXSearchArray &search)
{
    if (search.count < 1 || !search.lines || size_t(search.count) != lines.size())
        return false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const QXSearchLine &x = lines[i], &y = search.lines[i];
        if (!DrmQxSameLine(x, y) || x.callerByte != y.callerByte ||
            x.conjunction != y.conjunction ||
            std::memcmp(x.callerBytes, y.callerBytes, sizeof x.callerBytes) != 0)
            return false;
    }
    return true;
}

// The search (narrowed by `narrow`, when not null) and window a request
// sent ahead asked for.
bool SameRequest(const Ahead &a, const QXSearchArray *search, const QXSearchArray *narrow,
                 const QXArrayDescription *fields, int32_t first, int32_t last)
{
    if (!a.search || !search || !fields || search->defaultTable != a.defaultTable ||
        fields->table != a.table || first != a.first || last != a.last ||
        !DrmQxSamePairs(a.pairs, fields) || a.narrow != (narrow != nullptr))
        return false;
    return SameLines(a.lines, *search) && (!narrow || SameLines(a.narrowLines, *narrow));
}

// The connection's search sent ahead, taken, when it is this one; null
// (left out) otherwise.
Ahead *TakeSearch(DrmQxConnection connection, const QXSearchArray *search,
                  const QXSearchArray *narrow, const QXArrayDescription *fields, int32_t first,
                  int32_t last)
{
    if (gOut.load(std::memory_order_acquire) == 0)
        return nullptr;
    Ahead *ahead = EntryOf(connection, false);
    if (ahead == nullptr || ahead->ticket == 0 ||
        !SameRequest(*ahead, search, narrow, fields, first, last))
        return nullptr;
    Release(*ahead);
    return ahead;
}

} // namespace

// A window sent ahead went before a change held back since: its reply is
// read first, then the change goes.
void DrmQxSettleAhead(DrmQxConnection connection)
{
    if (Ahead *ahead = Take(connection, 0))
        Drop(connection, *ahead);
    DrmQxSettleDeferred(connection);
}

void DrmQxForgetAhead(DrmQxConnection connection)
{
    DrmQxSettleAhead(connection);
    std::lock_guard lock(gMutex);
    if (gAhead.erase(connection) != 0)
        gForgotten.fetch_add(1, std::memory_order_acq_rel);
}

DrmQxTicket DrmQxSendSubSelectionToArray(DrmQxConnection connection,
                                         const QXArrayDescription *fields, int32_t first,
                                         int32_t last)
{
    DrmModuleAway away;
    DrmQxSettleAhead(connection);
    if (!fields || fields->count < 1 || !fields->pairs)
        return 0;
    Ahead &ahead = WindowAhead(connection, fields, first, last);
    DrmTraceQxCall("_QX_SendSubSelectionToArray");
    ahead.sendStatus = DrmQxApi().SendSubSelectionToArray(connection, fields, first, last);
    if (ahead.sendStatus == kDrmQxWhole) {
        ahead.whole = true;
        ahead.sendStatus = 0;
    }
    return Keep(ahead);
}

bool DrmQxSameValue(const QXValue &a, const QXValue &b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case QX_TYPE_ALPHA: return std::memcmp(a.alpha, b.alpha, size_t{a.alpha[0]} + 1) == 0;
    case QX_TYPE_REAL: return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    case QX_TYPE_DATE: return std::memcmp(a.date, b.date, sizeof a.date) == 0;
    case QX_TYPE_BOOLEAN:
    case QX_TYPE_INTEGER: return a.shortValue == b.shortValue;
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: return a.longValue == b.longValue;
    default: return false;
    }
}

bool DrmQxSameLine(const QXSearchLine &a, const QXSearchLine &b)
{
    return a.field == b.field && a.table == b.table && a.op == b.op &&
           DrmQxSameValue(a.value, b.value);
}

bool DrmQxSamePairs(const std::vector<QXFieldPair> &pairs, const QXArrayDescription *fields)
{
    if (!fields || fields->count < 0 || pairs.size() != static_cast<size_t>(fields->count) ||
        (fields->count > 0 && !fields->pairs))
        return false;
    for (size_t k = 0; k < pairs.size(); ++k)
        if (pairs[k].table != fields->pairs[k].table || pairs[k].field != fields->pairs[k].field)
            return false;
    return true;
}

void DrmQxSendSearchWithWindow(DrmQxConnection connection, QXSearchArray *search,
                               const QXArrayDescription *fields, int32_t first, int32_t last,
                               QXSearchArray *narrow)
{
    DrmModuleAway away;
    DrmQxSettleAhead(connection);
    const auto sendable = [](const QXSearchArray *s) {
        return s && s->count >= 1 && s->lines &&
               std::none_of(s->lines, s->lines + s->count,
                            [](const QXSearchLine &line) { return IsLongValue(line.value); });
    };
    if (!sendable(search) || (narrow && !sendable(narrow)) || !fields || fields->count < 1 ||
        !fields->pairs)
        return;
    Ahead &ahead = WindowAhead(connection, fields, first, last);
    ahead.search = true;
    ahead.defaultTable = search->defaultTable;
    ahead.lines.assign(search->lines, search->lines + search->count);
    int32_t status = 0;
    if (narrow) {
        ahead.narrow = true;
        ahead.narrowLines.assign(narrow->lines, narrow->lines + narrow->count);
        DrmTraceQxCall("_QX_SendSearchNarrowThenSubSelectionToArray");
        status = DrmQxApi().SendSearchNarrowThenSubSelectionToArray(connection, search, narrow,
                                                                    fields, first, last);
    } else {
        DrmTraceQxCall("_QX_SendSearchThenSubSelectionToArray");
        status =
            DrmQxApi().SendSearchThenSubSelectionToArray(connection, search, fields, first, last);
    }
    if (status != 0)
        return; // no halves, or it failed: the search is made when asked for, and meets it
    Keep(ahead);
}

DrmQxTake DrmQxTakeSubSelectionToArray(DrmQxConnection connection, DrmQxTicket ticket,
                                       int32_t *status, DrmQxBytes *bytes)
{
    *status = 0;
    bytes->clear();
    Ahead *taken = ticket == 0 ? nullptr : Take(connection, ticket);
    if (taken == nullptr)
        return DrmQxTake::kLost;
    Ahead &ahead = *taken;
    if (ahead.changes != gChanges.load(std::memory_order_acquire)) {
        Drop(connection, ahead); // records may have changed since the server read them
        return DrmQxTake::kLost;
    }
    if (ahead.received) {
        *bytes = std::move(ahead.bytes);
        ahead.bytes.clear();
        return DrmQxTake::kTaken;
    }
    DrmModuleAway away; // the reply is waited for
    if (ahead.whole) {
        DrmQxSettleDeferred(connection); // asked now: after a change held back
        QXArrayDescription description{static_cast<int16_t>(ahead.pairs.size()), ahead.table,
                                       ahead.pairs.data()};
        DrmTraceQxCall("_QX_SubSelectionToArray");
        *status = DrmQxApi().SubSelectionToArray(connection, &description, ahead.first, ahead.last,
                                                 bytes);
        return DrmQxTake::kTaken;
    }
    if (ahead.sendStatus != 0) {
        *status = ahead.sendStatus;
        return DrmQxBrokeConnection(ahead.sendStatus) ? DrmQxTake::kTaken : DrmQxTake::kAskAgain;
    }
    DrmTraceQxCall("_QX_ReceiveSubSelectionToArray");
    *status = DrmQxApi().ReceiveSubSelectionToArray(connection, bytes);
    if (*status == 0 || DrmQxBrokeConnection(*status))
        return DrmQxTake::kTaken;
    bytes->clear();
    return *status == QX_ERR_NOTHING_SENT ? DrmQxTake::kLost : DrmQxTake::kAskAgain;
}

namespace {

// A request whose reply comes with the window first..last of the selection
// it makes: request(&bytes, &windowStatus) makes it (after the window sent
// ahead is settled) and gives its status. The window is kept under a new
// ticket, to be taken as one sent ahead, only when it is the window the
// load will ask for: the request found records and the window came (a
// window that failed is asked for again: a broken connection answers that
// request as it answered this); `always` keeps it whatever was found. The
// reply is read into the connection's entry.
template <typename Request>
int32_t WithWindow(DrmQxConnection connection, const int32_t *found, DrmQxTicket *ticket,
                   Request request)
{
    *ticket = 0;
    DrmModuleAway away;
    DrmQxSettleAhead(connection);
    Ahead &ahead = Fresh(connection);
    ahead.received = true;
    int32_t windowStatus = 0;
    bool always = false;
    const int32_t status = request(&ahead.bytes, &windowStatus, &always);
    if (!always && (status != 0 || *found <= 0 || windowStatus != 0)) {
        ahead.bytes.clear();
        return status;
    }
    *ticket = Keep(ahead);
    return status;
}

} // namespace

int32_t DrmQxSearchWithWindow(DrmQxConnection connection, QXSearchArray *search, int32_t *found,
                              const QXArrayDescription *fields, int32_t first, int32_t last,
                              DrmQxTicket *ticket, QXSearchArray *narrow, int32_t *narrowStatus)
{
    // The search sent ahead, when it is this one and nothing can have
    // changed what it found since: a change of records since (through any
    // connection), or one this connection holds back, makes it again.
    Ahead *sent = TakeSearch(connection, search, narrow, fields, first, last);
    if (sent != nullptr && (sent->changes != gChanges.load(std::memory_order_acquire) ||
                            DrmQxChangeHeldBack(connection))) {
        Drop(connection, *sent);
        sent = nullptr;
    }
    const bool ahead = sent != nullptr;
    if (narrow != nullptr) {
        *narrowStatus = 0;
        return WithWindow(
            connection, found, ticket, [&](DrmQxBytes *bytes, int32_t *windowStatus, bool *) {
                if (ahead) {
                    DrmTraceQxCall("_QX_ReceiveSearchNarrowThenSubSelectionToArray");
                    const int32_t status = DrmQxApi().ReceiveSearchNarrowThenSubSelectionToArray(
                        connection, found, narrowStatus, windowStatus, bytes);
                    if (status != QX_ERR_NOTHING_SENT)
                        return status;
                    *found = 0; // the replies went to another call: the search is made now
                    *narrowStatus = 0;
                    *windowStatus = 0;
                    bytes->clear();
                }
                DrmTraceQxCall("_QX_SearchNarrowThenSubSelectionToArray");
                return DrmQxApi().SearchNarrowThenSubSelectionToArray(
                    connection, search, narrow, found, narrowStatus, fields, first, last,
                    windowStatus, bytes);
            });
    }
    return WithWindow(
        connection, found, ticket, [&](DrmQxBytes *bytes, int32_t *windowStatus, bool *always) {
            if (ahead) {
                DrmTraceQxCall("_QX_ReceiveSearchThenSubSelectionToArray");
                const int32_t status = DrmQxApi().ReceiveSearchThenSubSelectionToArray(
                    connection, found, windowStatus, bytes);
                if (status != QX_ERR_NOTHING_SENT)
                    return status;
                *found = 0; // the replies went to another call: the search is made now
                *windowStatus = 0;
                bytes->clear();
            }
            // A probe's reply (an empty window when it found nothing) is kept
            // too: the server's selection is another search's by now.
            *always = DrmQxProbeAnswer(connection, search, found, fields, first, last, bytes);
            if (*always)
                return 0;
            DrmTraceQxCall("_QX_SearchThenSubSelectionToArray");
            return DrmQxApi().SearchThenSubSelectionToArray(connection, search, found, fields,
                                                            first, last, windowStatus, bytes);
        });
}

int32_t DrmQxSelectAllWithWindow(DrmQxConnection connection, int16_t table, int32_t *found,
                                 const QXArrayDescription *fields, int32_t first, int32_t last,
                                 DrmQxTicket *ticket)
{
    return WithWindow(connection, found, ticket,
                      [&](DrmQxBytes *bytes, int32_t *windowStatus, bool *) {
                          DrmTraceQxCall("_QX_SelectAllThenSubSelectionToArray");
                          return DrmQxApi().SelectAllThenSubSelectionToArray(
                              connection, table, found, fields, first, last, windowStatus, bytes);
                      });
}

void DrmQxDropSubSelectionToArray(DrmQxConnection connection, DrmQxTicket ticket)
{
    if (ticket == 0)
        return;
    if (Ahead *ahead = Take(connection, ticket))
        Drop(connection, *ahead);
}

void DrmQxNoteChange() { gChanges.fetch_add(1, std::memory_order_acq_rel); }

uint64_t DrmQxChangeCount() { return gChanges.load(std::memory_order_acquire); }
