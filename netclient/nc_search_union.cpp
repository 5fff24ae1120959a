// The union of several searches of one table made its selection, the
// requests sent together (see _QX_SearchUnion in qxnetclient.h).
//
// For each search: the search, then the set made of what it found (the
// first under `all`, each later one under `one`, joined to `all` by a union
// of the two); then `all` made the selection, the selection's records
// counted, and both sets let go. A set made here carries record number 0 as
// its current record: the union's use makes its first record current.
#include "netclient/nc_connection.h"
#include "netclient/qxnetclient.h"

#include <vector>

namespace {

using nc::NcWriter;

constexpr int16_t kUnionOperation = 2; // the union of two sets
constexpr size_t kNameField = 82;      // a set's name in a set's body
constexpr size_t kSetBody = kNameField + 12;
constexpr size_t kNamesBody = 2 + 3 * 81;

// A request's body written with `fill` into its own room of `bodies`.
template <class Fill>
bool Body(std::vector<std::vector<uint8_t>> &bodies, size_t capacity, bool swap, Fill fill)
{
    bodies.emplace_back(capacity);
    NcWriter w(bodies.back().data(), capacity, swap);
    fill(w);
    if (w.Failed())
        return false;
    bodies.back().resize(w.Size());
    return true;
}

} // namespace

int16_t _QX_SearchUnion(QXHandle connection, int16_t count, QXSearchArray *searches,
                        const unsigned char *all, const unsigned char *one, int16_t table,
                        int32_t *found)
{
    if (found)
        *found = 0;
    nc::RequestCall r(connection);
    if (!r.get())
        return QX_ERR_BAD_CONNECTION;
    if (count < 1 || !searches || !all || !one)
        return QX_ERR_BAD_CONNECTION;
    for (int16_t i = 0; i < count; ++i)
        if (int16_t s = nc::CheckSearch(r, &searches[i]))
            return s;
    if (int16_t s = r.Open(nc::CallMode::SyncOnly, 0x600))
        return s;
    const bool swap = r->swap;
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<nc::PipedRequest> group;
    std::vector<int32_t> counts(size_t(count), 0);
    int32_t selected = 0;
    try {
        bodies.reserve(size_t(count) * 3 + 4);
        const auto add = [&](nc::NcRequest code, void *result = nullptr, int slot = 0) {
            nc::PipedRequest p;
            p.code = code;
            p.result = result;
            p.slot = slot;
            group.push_back(p);
        };
        for (int16_t i = 0; i < count; ++i) {
            // The search's body is written in the call's own, then copied.
            if (int16_t s = nc::WriteSearchBody(r, &searches[i], false))
                return s;
            if (r.Body().Failed())
                return QX_ERR_NO_MEMORY;
            bodies.emplace_back(r.Body().At(0), r.Body().At(0) + r.Body().Size());
            add(nc::kNcReqSearch, &counts[size_t(i)]);
            const unsigned char *name = i == 0 ? all : one;
            if (!Body(bodies, kSetBody, swap, [&](NcWriter &w) {
                    w.PStringField(name, kNameField);
                    w.I32(table);
                    w.I32(0);
                    w.I32(0);
                }))
                return QX_ERR_NO_MEMORY;
            add(nc::kNcReqCreateSet);
            if (i > 0) {
                if (!Body(bodies, kNamesBody, swap, [&](NcWriter &w) {
                        w.I16(kUnionOperation);
                        w.PString(all);
                        w.PString(one);
                        w.PString(all);
                    }))
                    return QX_ERR_NO_MEMORY;
                add(nc::kNcReqCombineSets);
            }
        }
        if (!Body(bodies, 81, swap, [&](NcWriter &w) { w.PString(all); }))
            return QX_ERR_NO_MEMORY;
        add(nc::kNcReqUseSet);
        if (!Body(bodies, 2, swap, [&](NcWriter &w) { w.I16(table); }))
            return QX_ERR_NO_MEMORY;
        add(nc::kNcReqSelectionPosition, &selected, 1);
        for (const unsigned char *name : {all, one}) {
            if (!Body(bodies, 81, swap, [&](NcWriter &w) { w.PString(name); }))
                return QX_ERR_NO_MEMORY;
            add(nc::kNcReqClearSet);
        }
    } catch (...) {
        return QX_ERR_NO_MEMORY;
    }
    for (size_t k = 0; k < group.size(); ++k) {
        group[k].body = bodies[k].data();
        group[k].length = int32_t(bodies[k].size());
    }
    if (!nc::SubmitPiped(r.get(), group.data(), int(group.size())))
        return QX_ERR_NO_MEMORY;
    // The first failure up to the count is the answer: the selection is the
    // union's only when every request before it succeeded. The sets' end
    // does not count (a set a failure left unmade is not there to clear).
    for (size_t k = 0; k + 2 < group.size(); ++k)
        if (group[k].status != 0)
            return group[k].status;
    if (found)
        *found = selected;
    return 0;
}
