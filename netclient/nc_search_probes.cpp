// Searches, each followed by the first window of the selection it makes,
// sent together: a join that looks up one key of an index per outer row
// sends the searches of many rows in one send and reads the replies one
// after the other, one round trip where each search and its window took
// one. The server serves them in order, so every window is of the
// selection the search just before it made; the table's selection is the
// last search's once they are all served.
#include "netclient/nc_connection.h"

#include <algorithm>
#include <vector>

namespace {

// Searches of one send: the bodies of a group stay under this many bytes.
constexpr int32_t kProbesPerSend = 256;
constexpr size_t kProbeBytesPerSend = size_t{1} << 20;

} // namespace

extern "C" {

int16_t _QX_SearchesThenSubSelectionToArray(QXHandle connection, int32_t count,
                                            QXSearchArray *searches, int32_t *founds,
                                            const QXArrayDescription *desc, int32_t first,
                                            int32_t last, QXHandle *arrays, int16_t *statuses,
                                            int16_t *arrayStatuses)
{
    if (count < 0 ||
        (count > 0 && (!searches || !founds || !arrays || !statuses || !arrayStatuses)))
        return QX_ERR_BAD_CONNECTION;
    for (int32_t i = 0; i < count; ++i) {
        founds[i] = 0;
        arrays[i] = nullptr;
        statuses[i] = QX_ERR_LINK;
        arrayStatuses[i] = QX_ERR_LINK;
    }
    nc::RequestCall r(connection);
    if (!r.get())
        return QX_ERR_BAD_CONNECTION;
    auto fail = [&](int16_t status) {
        for (int32_t i = 0; i < count; ++i)
            statuses[i] = arrayStatuses[i] = status;
        return status;
    };
    for (int32_t i = 0; i < count; ++i)
        if (int16_t s = nc::CheckSearch(r, &searches[i]))
            return fail(s);
    if (int16_t s = r.Open(nc::CallMode::SyncOnly))
        return fail(s);
    // The window's body first: writing it may read the table's definition
    // (a request of its own), which a search's body would not survive.
    std::vector<int16_t> types;
    std::vector<uint8_t> window;
    std::vector<uint8_t> bodies;
    std::vector<size_t> ends;
    std::vector<nc::PipedRequest> group;
    std::vector<QXHandle> replies;
    if (int16_t s = nc::WriteArrayRequest(r, desc, true, first, last, types))
        return fail(s);
    if (r.Body().Failed())
        return fail(QX_ERR_NO_MEMORY);
    try {
        window.assign(r.Body().At(0), r.Body().At(0) + r.Body().Size());
        ends.reserve(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            if (int16_t s = nc::WriteSearchBody(r, &searches[i], false))
                return fail(s);
            if (r.Body().Failed())
                return fail(QX_ERR_NO_MEMORY);
            bodies.insert(bodies.end(), r.Body().At(0), r.Body().At(0) + r.Body().Size());
            ends.push_back(bodies.size());
        }
        // Room for the largest send these keys make, not for the largest
        // any could: a batch of a few keys zeroes a few entries.
        const size_t most = size_t(std::min(count, kProbesPerSend));
        group.resize(2 * most);
        replies.resize(most);
    } catch (...) {
        return fail(QX_ERR_NO_MEMORY);
    }
    for (int32_t from = 0; from < count;) {
        int32_t to = from;
        size_t bytes = 0;
        while (to < count && to - from < kProbesPerSend) {
            size_t start = to == 0 ? 0 : ends[size_t(to) - 1];
            size_t length = ends[size_t(to)] - start;
            if (to > from && bytes + length + window.size() + 12 > kProbeBytesPerSend)
                break;
            bytes += length + window.size() + 12;
            nc::PipedRequest &s = group[2 * size_t(to - from)];
            nc::PipedRequest &w = group[2 * size_t(to - from) + 1];
            s = nc::PipedRequest{};
            s.code = nc::kNcReqSearch;
            s.body = bodies.data() + start;
            s.length = int32_t(length);
            s.result = &founds[to];
            w = nc::PipedRequest{};
            w.code = nc::kNcReqSelectionToArray;
            w.body = window.data();
            w.length = int32_t(window.size());
            replies[size_t(to - from)] = nullptr;
            w.replyOut = &replies[size_t(to - from)];
            ++to;
        }
        if (r->broken) {
            from = to; // every status stays QX_ERR_LINK
            continue;
        }
        if (!nc::SubmitPiped(r.get(), group.data(), 2 * (to - from))) {
            for (int32_t i = from; i < count; ++i)
                statuses[i] = arrayStatuses[i] = QX_ERR_NO_MEMORY;
            return QX_ERR_NO_MEMORY;
        }
        for (int32_t i = from; i < to; ++i) {
            const nc::PipedRequest &s = group[2 * size_t(i - from)];
            const nc::PipedRequest &w = group[2 * size_t(i - from) + 1];
            QXHandle reply = replies[size_t(i - from)];
            statuses[i] = s.status;
            if (s.status != 0) {
                // The window is not of the selection asked for.
                FreeQXHandle(reply);
                founds[i] = 0;
                arrayStatuses[i] = s.status;
                continue;
            }
            arrayStatuses[i] = nc::TakeArrayReply(r.get(), w.status, types, reply, &arrays[i]);
        }
        from = to;
    }
    return 0;
}

} // extern "C"
