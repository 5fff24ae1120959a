// A search and the first window of the selection it makes, sent together:
// the two requests leave in one send and their replies are read one after
// the other, one round trip where the search and then the window's read
// took two. The server serves them in order, so the window is of the
// selection the search just made. The same for a select-all, the count of
// its selection and the window: three requests, one round trip. The search
// and its window also go in two halves: sent at one call, their replies
// taken at a later one, the server working in between.
#include "netclient/nc_connection.h"

#include <vector>

namespace {

// The body of the window request first..last of desc, copied out of the
// call's body (which the next request's body then takes): 0, or the status
// that keeps the window from being asked for.
int16_t WindowBody(nc::RequestCall &r, const QXArrayDescription *desc, int32_t first, int32_t last,
                   std::vector<int16_t> *types, std::vector<uint8_t> *window)
{
    int16_t status = nc::WriteArrayRequest(r, desc, true, first, last, *types);
    if (status == 0 && r.Body().Failed())
        status = QX_ERR_NO_MEMORY;
    if (status != 0)
        return status;
    try {
        window->assign(r.Body().At(0), r.Body().At(0) + r.Body().Size());
    } catch (...) {
        return QX_ERR_NO_MEMORY;
    }
    return 0;
}

// The caller's outputs of a call that ends with a window, emptied at its
// start; answer(status) gives the status and puts the window's own failure,
// else the status, in *arrayStatus.
struct Answer {
    Answer(int32_t *found, QXHandle *array, int16_t *arrayStatus) : arrayStatus(arrayStatus)
    {
        if (found)
            *found = 0;
        if (array)
            *array = nullptr;
    }
    int16_t operator()(int16_t status) const
    {
        if (arrayStatus)
            *arrayStatus = windowStatus != 0 ? windowStatus : status;
        return status;
    }
    int16_t *arrayStatus;
    int16_t windowStatus = 0;
};

// A search and its window ready to go.
struct PairRequests {
    std::vector<int16_t> types;  // the window's column types, for its reply
    std::vector<uint8_t> window; // the window's body
    nc::PipedRequest group[2];
    int count = 0; // 2, or 1 when the window cannot be asked for
};

// The checks and bodies of the pair into *pair, the search's count to go to
// `found` and the window's reply handle to `reply`; a window that cannot be
// asked for has its status in answer.windowStatus. 0, or the status the
// call answers unsent.
int16_t PreparePair(nc::RequestCall &r, QXSearchArray *search, const QXArrayDescription *desc,
                    int32_t first, int32_t last, int32_t *found, QXHandle *reply, Answer &answer,
                    PairRequests *pair)
{
    if (!r.get())
        return QX_ERR_BAD_CONNECTION;
    if (int16_t s = nc::CheckSearch(r, search))
        return s;
    if (int16_t s = r.Open(nc::CallMode::SyncOnly))
        return s;
    // The window's body first: writing it may read the table's definition
    // (a request of its own), which the search's body would not survive.
    // A window that cannot be asked for leaves the search to go alone.
    answer.windowStatus = WindowBody(r, desc, first, last, &pair->types, &pair->window);
    if (int16_t s = nc::WriteSearchBody(r, search, false))
        return s;
    if (r.Body().Failed())
        return QX_ERR_NO_MEMORY;
    nc::PipedRequest *group = pair->group;
    group[0].code = nc::kNcReqSearch;
    group[0].body = r.Body().At(0);
    group[0].length = int32_t(r.Body().Size());
    group[0].result = found;
    group[1].code = nc::kNcReqSelectionToArray;
    group[1].body = pair->window.data();
    group[1].length = int32_t(pair->window.size());
    group[1].replyOut = reply;
    pair->count = answer.windowStatus == 0 ? 2 : 1;
    return 0;
}

// What the pair's replies give the caller: the search's status; the window's
// array, or its status, only after a search that succeeded.
int16_t AnswerPair(QXConnection *c, Answer &answer, const nc::PipedRequest *group,
                   const std::vector<int16_t> &types, QXHandle reply, int32_t *found,
                   QXHandle *array)
{
    const int16_t searched = group[0].status;
    if (answer.windowStatus != 0)
        return answer(searched);
    if (searched != 0) {
        // The window's reply was read with the search's, and goes: the
        // selection is not the one asked for.
        FreeQXHandle(reply);
        if (found)
            *found = 0;
        return answer(searched);
    }
    answer.windowStatus = nc::TakeArrayReply(c, group[1].status, types, reply, array);
    return answer(0);
}

// A search, the search within its selection and the window ready to go.
struct NarrowRequests {
    std::vector<int16_t> types;  // the window's column types, for its reply
    std::vector<uint8_t> window; // the window's body
    std::vector<uint8_t> search; // the first search's body
    nc::PipedRequest group[3];
    int count = 0; // 3, or 2 without a window
};

// The checks and bodies of the narrowed search into *n: the first search's
// count to go to `searched`, the second's to `found`, the window's reply
// handle to `reply`; desc null, or a window that cannot be asked for (its
// status in answer.windowStatus), leaves the two searches to go alone. 0, or
// the status the call answers unsent.
int16_t PrepareNarrow(nc::RequestCall &r, QXSearchArray *search, QXSearchArray *narrow,
                      const QXArrayDescription *desc, int32_t first, int32_t last,
                      int32_t *searched, int32_t *found, QXHandle *reply, Answer &answer,
                      NarrowRequests *n)
{
    if (!r.get())
        return QX_ERR_BAD_CONNECTION;
    if (int16_t s = nc::CheckSearch(r, search))
        return s;
    if (int16_t s = nc::CheckSearch(r, narrow))
        return s;
    if (int16_t s = r.Open(nc::CallMode::SyncOnly))
        return s;
    // The window's body and the first search's are copied out: each body
    // is written in the call's own, which the next one takes over.
    answer.windowStatus = desc ? WindowBody(r, desc, first, last, &n->types, &n->window) : 0;
    if (int16_t s = nc::WriteSearchBody(r, search, false))
        return s;
    if (r.Body().Failed())
        return QX_ERR_NO_MEMORY;
    try {
        n->search.assign(r.Body().At(0), r.Body().At(0) + r.Body().Size());
    } catch (...) {
        return QX_ERR_NO_MEMORY;
    }
    if (int16_t s = nc::WriteSearchBody(r, narrow, true))
        return s;
    if (r.Body().Failed())
        return QX_ERR_NO_MEMORY;
    nc::PipedRequest *group = n->group;
    group[0].code = nc::kNcReqSearch;
    group[0].body = n->search.data();
    group[0].length = int32_t(n->search.size());
    group[0].result = searched;
    group[1].code = nc::kNcReqSearchInSelection;
    group[1].body = r.Body().At(0);
    group[1].length = int32_t(r.Body().Size());
    group[1].result = found;
    group[2].code = nc::kNcReqSelectionToArray;
    group[2].body = n->window.data();
    group[2].length = int32_t(n->window.size());
    group[2].replyOut = reply;
    n->count = desc && answer.windowStatus == 0 ? 3 : 2;
    return 0;
}

// What the narrowed search's replies give the caller: the first failing
// search's status, the second's own in *narrowStatus (0 when the first
// failed); the window's array, or its status, only after both succeeded.
int16_t AnswerNarrow(QXConnection *c, Answer &answer, const nc::PipedRequest *group, int count,
                     const std::vector<int16_t> &types, QXHandle reply, int32_t *found,
                     int16_t *narrowStatus, QXHandle *array)
{
    const int16_t searchStatus = group[0].status;
    const int16_t narrowed = searchStatus == 0 ? group[1].status : int16_t{0};
    if (narrowStatus)
        *narrowStatus = narrowed;
    if (searchStatus != 0 || narrowed != 0) {
        // The replies read with the failed one's go: the selection is not
        // the one asked for.
        FreeQXHandle(reply);
        if (found)
            *found = 0;
        if (count == 3)
            answer.windowStatus = 0;
        return answer(searchStatus != 0 ? searchStatus : narrowed);
    }
    if (count < 3)
        return answer(0);
    answer.windowStatus = nc::TakeArrayReply(c, group[2].status, types, reply, array);
    return answer(0);
}

// A search and its window (narrowed or not) sent ahead, out or ended on the
// way (a lost link): the receive takes them either way.
void MarkSearchOut(QXConnection *c, bool narrow, int count, int16_t sent, int16_t windowStatus,
                   std::vector<int16_t> types)
{
    c->aheadOut = true;
    c->aheadPair = true;
    c->aheadNarrow = narrow;
    c->aheadCount = count;
    c->aheadStatus = sent;
    c->aheadWindowStatus = windowStatus;
    c->aheadTypes = std::move(types);
}

} // namespace

namespace nc {

void ReceiveAheadPair(QXConnection *c, PipedRequest *group)
{
    c->aheadOut = false;
    c->aheadPair = false;
    // The first search's count already goes where the send pointed the
    // decoder's first result.
    group[0].code = kNcReqSearch;
    int next = 1;
    if (c->aheadNarrow) {
        c->aheadNarrow = false;
        group[1].code = kNcReqSearchInSelection;
        group[1].result = &c->aheadFound;
        next = 2;
    }
    group[next].code = kNcReqSelectionToArray;
    group[next].replyOut = &c->aheadReply;
    ReceivePiped(c, group, c->aheadCount, c->aheadStatus);
}

} // namespace nc

extern "C" {

int16_t _QX_SearchThenSubSelectionToArray(QXHandle connection, QXSearchArray *search,
                                          int32_t *found, const QXArrayDescription *desc,
                                          int32_t first, int32_t last, QXHandle *array,
                                          int16_t *arrayStatus)
{
    Answer answer(found, array, arrayStatus);
    nc::RequestCall r(connection);
    QXHandle reply = nullptr;
    PairRequests pair;
    if (int16_t s = PreparePair(r, search, desc, first, last, found, &reply, answer, &pair))
        return answer(s);
    if (!nc::SubmitPiped(r.get(), pair.group, pair.count)) {
        answer.windowStatus = 0;
        return answer(QX_ERR_NO_MEMORY);
    }
    return AnswerPair(r.get(), answer, pair.group, pair.types, reply, found, array);
}

int16_t _QX_SearchNarrowThenSubSelectionToArray(QXHandle connection, QXSearchArray *search,
                                                QXSearchArray *narrow, int32_t *found,
                                                int16_t *narrowStatus,
                                                const QXArrayDescription *desc, int32_t first,
                                                int32_t last, QXHandle *array, int16_t *arrayStatus)
{
    Answer answer(found, array, arrayStatus);
    if (narrowStatus)
        *narrowStatus = 0;
    nc::RequestCall r(connection);
    int32_t searched = 0;
    QXHandle reply = nullptr;
    NarrowRequests n;
    if (int16_t s = PrepareNarrow(r, search, narrow, desc, first, last, &searched, found, &reply,
                                  answer, &n))
        return answer(s);
    if (!nc::SubmitPiped(r.get(), n.group, n.count)) {
        answer.windowStatus = 0;
        return answer(QX_ERR_NO_MEMORY);
    }
    return AnswerNarrow(r.get(), answer, n.group, n.count, n.types, reply, found, narrowStatus,
                        array);
}

int16_t _QX_SendSearchNarrowThenSubSelectionToArray(QXHandle connection, QXSearchArray *search,
                                                    QXSearchArray *narrow,
                                                    const QXArrayDescription *desc, int32_t first,
                                                    int32_t last)
{
    Answer answer(nullptr, nullptr, nullptr);
    nc::RequestCall r(connection);
    if (!r.get())
        return QX_ERR_BAD_CONNECTION;
    // The replies land in the connection, which outlives this call.
    r->aheadSearchFound = 0;
    r->aheadFound = 0;
    r->aheadReply = nullptr;
    NarrowRequests n;
    if (int16_t s = PrepareNarrow(r, search, narrow, desc, first, last, &r->aheadSearchFound,
                                  &r->aheadFound, &r->aheadReply, answer, &n))
        return s;
    int16_t sent = 0;
    if (!nc::SendPiped(r.get(), n.group, n.count, &sent))
        return QX_ERR_NO_MEMORY;
    MarkSearchOut(r.get(), true, n.count, sent, answer.windowStatus, std::move(n.types));
    return 0;
}

int16_t _QX_ReceiveSearchNarrowThenSubSelectionToArray(QXHandle connection, int32_t *found,
                                                       int16_t *narrowStatus, QXHandle *array,
                                                       int16_t *arrayStatus)
{
    Answer answer(found, array, arrayStatus);
    if (narrowStatus)
        *narrowStatus = 0;
    nc::ConnRef c(connection, nc::ConnRef::kKeepAhead);
    if (!c)
        return answer(QX_ERR_BAD_CONNECTION);
    if (!c->aheadOut || !c->aheadPair || !c->aheadNarrow) {
        // Anything else out is not this call's: read and dropped, as by any
        // other call.
        nc::SettleAhead(c.get());
        return answer(QX_ERR_NOTHING_SENT);
    }
    const int count = c->aheadCount;
    nc::PipedRequest group[nc::kAheadPairMax];
    nc::ReceiveAheadPair(c.get(), group);
    QXHandle reply = c->aheadReply;
    c->aheadReply = nullptr;
    std::vector<int16_t> types = std::move(c->aheadTypes);
    c->aheadTypes.clear();
    answer.windowStatus = c->aheadWindowStatus;
    if (found)
        *found = c->aheadFound;
    return AnswerNarrow(c.get(), answer, group, count, types, reply, found, narrowStatus, array);
}

int16_t _QX_SendSearchThenSubSelectionToArray(QXHandle connection, QXSearchArray *search,
                                              const QXArrayDescription *desc, int32_t first,
                                              int32_t last)
{
    Answer answer(nullptr, nullptr, nullptr);
    nc::RequestCall r(connection);
    if (!r.get())
        return QX_ERR_BAD_CONNECTION;
    // The replies land in the connection, which outlives this call.
    r->aheadFound = 0;
    r->aheadReply = nullptr;
    PairRequests pair;
    if (int16_t s = PreparePair(r, search, desc, first, last, &r->aheadFound, &r->aheadReply,
                                answer, &pair))
        return s;
    int16_t sent = 0;
    if (!nc::SendPiped(r.get(), pair.group, pair.count, &sent))
        return QX_ERR_NO_MEMORY;
    MarkSearchOut(r.get(), false, pair.count, sent, answer.windowStatus, std::move(pair.types));
    return 0;
}

int16_t _QX_ReceiveSearchThenSubSelectionToArray(QXHandle connection, int32_t *found,
                                                 QXHandle *array, int16_t *arrayStatus)
{
    Answer answer(found, array, arrayStatus);
    nc::ConnRef c(connection, nc::ConnRef::kKeepAhead);
    if (!c)
        return answer(QX_ERR_BAD_CONNECTION);
    if (!c->aheadOut || !c->aheadPair || c->aheadNarrow) {
        // A window alone out (or a narrowed search) is not this call's:
        // read and dropped, as by any other call.
        nc::SettleAhead(c.get());
        return answer(QX_ERR_NOTHING_SENT);
    }
    nc::PipedRequest group[nc::kAheadPairMax];
    nc::ReceiveAheadPair(c.get(), group);
    QXHandle reply = c->aheadReply;
    c->aheadReply = nullptr;
    std::vector<int16_t> types = std::move(c->aheadTypes);
    c->aheadTypes.clear();
    answer.windowStatus = c->aheadWindowStatus;
    if (found)
        *found = c->aheadFound;
    return AnswerPair(c.get(), answer, group, types, reply, found, array);
}

int16_t _QX_SelectAllThenSubSelectionToArray(QXHandle connection, int16_t table, int32_t *found,
                                             const QXArrayDescription *desc, int32_t first,
                                             int32_t last, QXHandle *array, int16_t *arrayStatus)
{
    Answer answer(found, array, arrayStatus);
    int16_t &windowStatus = answer.windowStatus;
    nc::RequestCall r(connection);
    if (!r.get())
        return answer(QX_ERR_BAD_CONNECTION);
    if (int16_t s = r.Open(nc::CallMode::SyncOnly))
        return answer(s);
    std::vector<int16_t> types;
    std::vector<uint8_t> window;
    windowStatus = WindowBody(r, desc, first, last, &types, &window);
    // Both table requests have the table number as their body.
    uint8_t body[2];
    nc::NcWriter w(body, sizeof body, r->swap);
    w.I16(table);
    QXHandle reply = nullptr;
    nc::PipedRequest group[3];
    group[0].code = nc::kNcReqSelectAllRecords;
    group[0].body = body;
    group[0].length = 2;
    group[1].code = nc::kNcReqSelectionPosition;
    group[1].body = body;
    group[1].length = 2;
    group[1].result = found; // the count follows the current position
    group[1].slot = 1;
    group[2].code = nc::kNcReqSelectionToArray;
    group[2].body = window.data();
    group[2].length = int32_t(window.size());
    group[2].replyOut = &reply;
    if (!nc::SubmitPiped(r.get(), group, windowStatus == 0 ? 3 : 2)) {
        windowStatus = 0;
        return answer(QX_ERR_NO_MEMORY);
    }
    const int16_t selected = group[0].status != 0 ? group[0].status : group[1].status;
    if (windowStatus != 0)
        return answer(selected);
    if (selected != 0) {
        // The window's reply was read with the others', and goes.
        FreeQXHandle(reply);
        if (found)
            *found = 0;
        return answer(selected);
    }
    windowStatus = nc::TakeArrayReply(r.get(), group[2].status, types, reply, array);
    return answer(0);
}

} // extern "C"
