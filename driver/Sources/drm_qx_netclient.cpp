// The production DrmServerApi: netclient's calls.
//
// Only the TCP/IP component exists; AppleTalk, IPX, Local and unknown
// components get a placeholder object and find no server.
// Choosing a server in a dialog answers as Cancel until a dialog provider
// is wired in ("no UI").
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "driver/Sources/drm_qx.h"
#include "netclient/qxnetclient.h"
#include "platform/memory.h"

namespace {

// The only component number handed to netclient; InitNetworkComponent answers every other number
// with kNoSuchComponent without calling netclient.
constexpr uint16_t kTcpIp = 2;
// A value never produced by the cast of a real netclient component object, so methods that take an
// object test for it first and skip netclient, answering 0 or QX_ERR_NO_SERVER.
constexpr DrmQxComponent kNoSuchComponent = 1;   // placeholder object of other components
constexpr uint32_t kOptionOpenTime = 0x6F74696D; // 'otim': bound of a whole connection open

// Reinterprets the driver's connection value as netclient's handle; the reverse cast is made in
// OpenQXConnection, so the two must stay the same width.
QXHandle H(DrmQxConnection c) { return reinterpret_cast<QXHandle>(c); }
// Reinterprets the driver's component value as netclient's component object, undoing the cast in
// InitNetworkComponent.
QXComponent C(DrmQxComponent c) { return reinterpret_cast<QXComponent>(c); }

// A set's name as netclient takes it: a length byte, then at most 80
// characters.
struct SetName {
    // A null name gives length 0, and a longer name is cut to its first 80 bytes; for example
    // "Orders" gives bytes[0] = 6 followed by the six characters, with the rest left zero.
    explicit SetName(const char *name)
    {
        const size_t n = name != nullptr ? std::min<size_t>(std::strlen(name), 80) : 0;
        bytes[0] = static_cast<unsigned char>(n);
        if (n > 0)
            std::memcpy(bytes + 1, name, n);
    }
    // Zeroed by its initializer before the constructor body runs, so bytes past the copied name
    // are always 0.
    unsigned char bytes[81] = {};
};

// Copies a handle's bytes out and frees it.
int32_t TakeBytes(QXHandle handle, std::vector<uint8_t> *bytes)
{
    // Cleared first, so a null or empty handle leaves *bytes empty rather than holding an earlier
    // reply.
    bytes->clear();
    if (!handle)
        return 0;
    // The size is read before locking; a failed lock or a size of 0 or less copies nothing, but
    // the handle is still freed.
    int32_t size = SizeOfQXHandle(handle);
    const void *data = LockQXHandle(handle);
    if (data && size > 0)
        bytes->assign(static_cast<const uint8_t *>(data),
                      static_cast<const uint8_t *>(data) + size);
    if (data)
        UnlockQXHandle(handle);
    // The handle is freed on every non-null path, so callers must not use or free it after this
    // call; the return is always 0.
    FreeQXHandle(handle);
    return 0;
}

// Appends the `count` values of a field read (offsets, then each value's
// 16-bit type and its value, in host order) as a selection array holds
// them: the same bytes but for a text's length, 16 bits there against 32
// here. Every extent is checked against the reply.
int32_t AppendArrayValues(QXFieldsResult result, int16_t count, std::vector<uint8_t> *out)
{
    // Only locks and reads the result; the caller keeps ownership and frees it after this returns.
    const int32_t size = SizeOfQXHandle(result);
    const auto *data = static_cast<const uint8_t *>(LockQXHandle(result));
    // The reply must at least hold the table of count 4-byte offsets; for example count 3 needs 12
    // bytes. A negative count or failed lock is refused here too.
    if (!data || size < 0 || count < 0 || size_t{static_cast<uint16_t>(count)} * 4 > size_t(size)) {
        if (data)
            UnlockQXHandle(result);
        return QX_ERR_BAD_REPLY_LENGTH;
    }
    int32_t status = 0;
    // Stops at the first bad value; bytes already appended for earlier values stay in *out, so
    // callers that need all-or-nothing trim back themselves.
    for (int16_t k = 0; k < count && status == 0; ++k) {
        int32_t at = 0;
        std::memcpy(&at, data + 4 * k, 4);
        // Each offset must point past the offset table and leave room for the 2-byte type; with
        // count 2 the first value may start no earlier than byte 8.
        if (at < 4 * count || int64_t{at} + 2 > size) {
            status = QX_ERR_BAD_REPLY_LENGTH;
            break;
        }
        int16_t type = 0;
        std::memcpy(&type, data + at, 2);
        const uint8_t *p = data + at + 2;
        // The bytes after the type, to the end of the reply; every length below is checked against
        // this.
        const size_t left = size_t(size - at - 2);
        size_t n = 0;
        switch (type) {
        // A string is its length byte plus that many characters; with no byte left, SIZE_MAX
        // forces the failure at the check below.
        case QX_TYPE_ALPHA: n = left >= 1 ? 1 + size_t{p[0]} : SIZE_MAX; break;
        // Fixed-size types copy their bytes unchanged; only their extent is checked.
        case QX_TYPE_REAL: n = 10; break;
        case QX_TYPE_DATE: n = 6; break;
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_INTEGER: n = 2; break;
        case QX_TYPE_LONGINT:
        case QX_TYPE_TIME: n = 4; break;
        case QX_TYPE_TEXT:
        case QX_TYPE_PICTURE:
        case QX_TYPE_BLOB: {
            // Stays -1 when fewer than 4 bytes remain, so the test below fails instead of reading
            // past the reply.
            int32_t length = -1;
            if (left >= 4)
                std::memcpy(&length, p, 4);
            // The length must fit in what remains after its own 4 bytes, and a text must fit a
            // 16-bit length; a 70000-byte text is refused.
            if (length < 0 || size_t(length) > left - 4 ||
                (type == QX_TYPE_TEXT && length > 0xFFFF)) {
                n = SIZE_MAX;
                break;
            }
            // A text's 32-bit length is rewritten as 16 bits in host order before its characters;
            // continue skips the generic copy, which would repeat the 4-byte length.
            if (type == QX_TYPE_TEXT) {
                const auto short16 = static_cast<uint16_t>(length);
                const auto *b = reinterpret_cast<const uint8_t *>(&short16);
                out->insert(out->end(), b, b + 2);
                out->insert(out->end(), p + 4, p + 4 + length);
                continue;
            }
            // Pictures and blobs keep their 4-byte length in front of the data, so 10 data bytes
            // append 14 bytes.
            n = 4 + size_t(length);
            break;
        }
        // Types with no array form end the read with QX_ERR_BAD_REPLY_LENGTH through the SIZE_MAX
        // check.
        default: n = SIZE_MAX; break; // no array form
        }
        // One check covers every type: a fixed size past the reply's end, a string or blob length,
        // and the SIZE_MAX markers.
        if (n > left) {
            status = QX_ERR_BAD_REPLY_LENGTH;
            break;
        }
        // Only the value bytes are appended: the offsets and the 2-byte type are not copied to
        // *out.
        out->insert(out->end(), p, p + n);
    }
    UnlockQXHandle(result);
    return status;
}

// The distinct values as the server sends them (the values in its form, then
// their count, which netclient gave in host order) made into a window array
// in host form: the count moved in front, in the server's order, so that
// netclient's array conversion walks and converts the values.
int32_t DistinctToWindow(DrmQxConnection c, uint8_t type, const std::vector<uint8_t> &reply,
                         std::vector<uint8_t> *bytes)
{
    // The count alone takes 4 bytes, so a shorter reply cannot be well formed.
    if (reply.size() < 4)
        return QX_ERR_BAD_REPLY_LENGTH;
    uint32_t count = 0;
    // The count is the reply's last 4 bytes, in host order; the values before it stay in the
    // server's form.
    std::memcpy(&count, reply.data() + reply.size() - 4, 4);
    QXServerInfo info{};
    // The server's byte order is needed to put the count in the form the conversion expects.
    int32_t status = _QX_GetServerInfo(H(c), &info);
    if (status != 0)
        return status;
    // The array is the same size as the reply: the count moves from the end to the front and the
    // values shift back 4 bytes.
    auto size = static_cast<int32_t>(reply.size());
    QXHandle array = AllocQXHandle(size);
    auto *p = array ? static_cast<uint8_t *>(LockQXHandle(array)) : nullptr;
    if (!p) {
        if (array)
            FreeQXHandle(array);
        return QX_ERR_NO_MEMORY;
    }
    // The count is written in the server's order, like the values, so the conversion reads all of
    // the array the same way; a count of 3 from a big-endian server is swapped here.
    uint32_t sent = info.bigEndian ? __builtin_bswap32(count) : count;
    std::memcpy(p, &sent, 4);
    std::memcpy(p + 4, reply.data(), reply.size() - 4);
    UnlockQXHandle(array);
    const int16_t types[2] = {1, type};
    // The conversion returns how many bytes it walked; anything other than the whole array means
    // the count and the values disagree, reported as QX_ERR_BAD_REPLY_LENGTH.
    int32_t used = _QX_ConvertArray(H(c), types, array, 0, 2);
    status = used == size ? 0 : QX_ERR_BAD_REPLY_LENGTH;
    // On success TakeBytes copies the converted array and frees it; on failure the array is freed
    // and *bytes stays as DistinctToWindow's caller cleared it.
    if (status == 0)
        TakeBytes(array, bytes);
    else
        FreeQXHandle(array);
    return status;
}

// A call that ends with a window: its array goes to *bytes and its window
// status to *windowStatus (null: the call gets none, and drops them).
template <typename Call>
int32_t WindowOut(int32_t *windowStatus, DrmQxBytes *bytes, Call call)
{
    // Both outputs start empty, so a failing call still yields a null array and a window status of
    // 0.
    QXHandle array = nullptr;
    int16_t window = 0;
    // When the caller wants no array or no window status, netclient gets a null pointer for it and
    // does not return that part.
    const int32_t status = call(bytes ? &array : nullptr, windowStatus ? &window : nullptr);
    // *bytes is replaced even when the call fails, so it never keeps an earlier window.
    if (bytes)
        *bytes = DrmQxBytes::OfHandle(array);
    if (windowStatus)
        *windowStatus = window;
    return status;
}

// Implements DrmServerApi by passing each call to netclient's matching _QX_ function, after
// casting the driver's connection, component and location values. Some calls also reshape the
// data: field reads are cut to their values, distinct values become a converted window array, and
// record numbers become an array built here. Outputs are zeroed before the call where a failure
// could leave them unset.
class NetclientApi final : public DrmServerApi {
public:
    int32_t InitQXWS() override { return _QX_InitQXWS(); }
    int32_t DeInitQXWS() override { return _QX_DeInitQXWS(); }
    // Any component but TCP/IP gets the kNoSuchComponent placeholder; the methods that take an
    // object test for it and never pass it to netclient.
    DrmQxComponent InitNetworkComponent(uint16_t component) override
    {
        if (component != kTcpIp)
            return kNoSuchComponent;
        return reinterpret_cast<DrmQxComponent>(
            _QX_InitNetworkComponent(static_cast<int16_t>(component)));
    }
    // The placeholder was never created by netclient, so there is nothing to release.
    int32_t DeInitNetworkComponent(uint16_t component, DrmQxComponent object) override
    {
        if (object == kNoSuchComponent)
            return 0;
        return _QX_DeInitNetworkComponent(static_cast<int16_t>(component), C(object));
    }
    // *component holds kTcpIp unless netclient succeeds and reports the kind at that index; the
    // description text is read and dropped.
    int32_t GetComponentInfo(int16_t index, uint16_t *component) override
    {
        *component = kTcpIp;
        int16_t kind = 0;
        unsigned char description[256] = {};
        int32_t status = _QX_GetComponentInfo(index, &kind, description);
        if (status == 0)
            *component = static_cast<uint16_t>(kind);
        return status;
    }
    // With the placeholder no dialog or search runs; *location is 0 on every failure, so callers
    // can test it alone.
    int32_t SelectQXServer(uint8_t *name, DrmQxLocation *location, uint16_t component,
                           DrmQxComponent object) override
    {
        if (object == kNoSuchComponent)
            return QX_ERR_NO_SERVER;
        QXNetworkLocation loc = nullptr;
        int32_t status = _QX_SelectQXServer(name, &loc, static_cast<int16_t>(component), C(object));
        *location = status == 0 ? reinterpret_cast<DrmQxLocation>(loc) : 0;
        return status;
    }
    int32_t FindQXServer(std::string_view address, DrmQxLocation *location, uint16_t component,
                         DrmQxComponent object) override
    {
        if (object == kNoSuchComponent)
            return QX_ERR_NO_SERVER;
        unsigned char name[256];
        size_t n = address.size() > 255 ? 255 : address.size();
        name[0] = static_cast<unsigned char>(n);
        std::memcpy(name + 1, address.data(), n);
        QXNetworkLocation loc = nullptr;
        int32_t status = _QX_FindQXServer(name, &loc, static_cast<int16_t>(component), C(object));
        *location = status == 0 ? reinterpret_cast<DrmQxLocation>(loc) : 0;
        return status;
    }
    // *connection is zeroed first and set only on success, so a failed open never leaves a handle
    // for the caller to close.
    int32_t OpenQXConnection(DrmLoginRecord *login, DrmQxLocation location,
                             DrmQxConnection *connection, uint16_t component,
                             DrmQxComponent object) override
    {
        *connection = 0;
        QXLoginRecord record;
        // The login block is four 32-byte fields at offsets 0, 32, 64 and 96, then the login flag
        // at 128 and the caller byte at 129.
        std::memcpy(record.applicationName, login->bytes, 32);
        std::memcpy(record.userName, login->bytes + 32, 32);
        std::memcpy(record.password, login->bytes + 64, 32);
        std::memcpy(record.secondName, login->bytes + 96, 32);
        record.loginFlag = login->bytes[128];
        record.callerByte = login->bytes[129];
        QXHandle handle = nullptr;
        // The open bound is set on the component just before each open, from this thread's
        // openTimeoutMs_, so it must be set with SetOpenTimeout first; the placeholder gets no
        // option call.
        if (object != kNoSuchComponent)
            _QX_SetComponentOption(C(object), kOptionOpenTime, static_cast<int32_t>(openTimeoutMs_),
                                   nullptr);
        int32_t status =
            _QX_OpenQXConnection(&record, reinterpret_cast<QXNetworkLocation>(location), &handle,
                                 static_cast<int16_t>(component), C(object));
        // netclient may change the login flag during the open, so it is copied back to the
        // caller's block.
        login->bytes[128] = record.loginFlag;
        // The local copy holds the password, so it is wiped before returning, whatever the status.
        PlatWipe(&record, sizeof record);
        *connection = status == 0 ? reinterpret_cast<DrmQxConnection>(handle) : 0;
        return status;
    }
    // Takes effect only for OpenQXConnection calls made later on this thread.
    void SetOpenTimeout(uint32_t ms) override { openTimeoutMs_ = ms; }
    int32_t SetConnectionTimeouts(DrmQxConnection connection, uint32_t replyMs,
                                  uint32_t totalMs) override
    {
        // Milliseconds are passed as signed 32-bit values, so values above INT32_MAX arrive
        // negative.
        return _QX_SetConnectionTimeouts(H(connection), static_cast<int32_t>(replyMs),
                                         static_cast<int32_t>(totalMs));
    }
    int32_t CheckConnection(DrmQxConnection connection) override
    {
        return _QX_CheckConnection(H(connection));
    }
    int32_t CloseQXConnection(DrmQxConnection connection) override
    {
        return _QX_CloseQXConnection(H(connection));
    }
    int32_t FreeNetworkLocation(DrmQxLocation location, uint16_t component,
                                DrmQxComponent object) override
    {
        if (object == kNoSuchComponent)
            return 0;
        return _QX_FreeNetworkLocation(reinterpret_cast<QXNetworkLocation>(location),
                                       static_cast<int16_t>(component), C(object));
    }
    // si starts zeroed and is copied out even on failure, so a failing call reports version 0 and
    // little-endian.
    int32_t GetServerInfo(DrmQxConnection connection, DrmServerInfo *info) override
    {
        QXServerInfo si{};
        int32_t status = _QX_GetServerInfo(H(connection), &si);
        info->version = si.version;
        info->bigEndian = si.bigEndian;
        return status;
    }
    // Zeroed first, so the caller reads 0 if netclient does not write the count.
    int32_t CountFiles(DrmQxConnection connection, int16_t *count) override
    {
        *count = 0;
        return _QX_CountFiles(H(connection), count);
    }
    // The list handle is copied out and freed whatever the status; with no handle *bytes ends
    // empty.
    int32_t GetFileList(DrmQxConnection connection, std::vector<uint8_t> *bytes) override
    {
        QXHandle list = nullptr;
        int32_t status = _QX_GetFileList(H(connection), &list);
        TakeBytes(list, bytes);
        return status;
    }
    int32_t GetFileDefinition(DrmQxConnection connection, int16_t table,
                              std::vector<uint8_t> *bytes) override
    {
        QXHandle def = nullptr;
        int32_t status = _QX_GetFileDefinition(H(connection), table, &def);
        TakeBytes(def, bytes);
        return status;
    }
    int32_t StartQXTransaction(DrmQxConnection c) override { return _QX_StartQXTransaction(H(c)); }
    int32_t Commit(DrmQxConnection c) override { return _QX_Commit(H(c)); }
    int32_t RollBack(DrmQxConnection c) override { return _QX_RollBack(H(c)); }

    int32_t SelectAllRecords(DrmQxConnection c, int16_t table) override
    {
        return _QX_SelectAllRecords(H(c), table);
    }
    // The count is zeroed first, as in SearchInSelection, RecordsInSelection and RecordsInFile
    // below.
    int32_t Search(DrmQxConnection c, QXSearchArray *search, int32_t *found) override
    {
        *found = 0;
        return _QX_Search(H(c), search, found);
    }
    int32_t SearchInSelection(DrmQxConnection c, QXSearchArray *search, int32_t *found) override
    {
        *found = 0;
        return _QX_SearchInSelection(H(c), search, found);
    }
    int32_t Sort(DrmQxConnection c, const QXSortSpec *sort) override
    {
        return _QX_Sort(H(c), sort);
    }
    int32_t RecordsInSelection(DrmQxConnection c, int16_t table, int32_t *count) override
    {
        *count = 0;
        return _QX_RecordsInSelection(H(c), table, count);
    }
    int32_t RecordsInFile(DrmQxConnection c, int16_t table, int32_t *count) override
    {
        *count = 0;
        return _QX_RecordsInFile(H(c), table, count);
    }
    int32_t GotoSelectedRecord(DrmQxConnection c, int16_t table, int32_t position) override
    {
        return _QX_GotoSelectedRecord(H(c), table, position);
    }
    // Cleared before the call, then replaced with the array and its places, so a failure yields an
    // empty array.
    int32_t SubSelectionToArray(DrmQxConnection c, const QXArrayDescription *fields, int32_t first,
                                int32_t last, DrmQxBytes *bytes) override
    {
        bytes->clear();
        QXHandle array = nullptr;
        QXArrayPlaces places{};
        int32_t status =
            _QX_SubSelectionToArrayPlaced(H(c), fields, first, last, &array, &places);
        *bytes = DrmQxBytes::OfHandle(array, DrmQxPlaces(places));
        return status;
    }
    int32_t SendSubSelectionToArray(DrmQxConnection c, const QXArrayDescription *fields,
                                    int32_t first, int32_t last) override
    {
        return _QX_SendSubSelectionToArray(H(c), fields, first, last);
    }
    // A null bytes passes null for both the array and its places, so netclient is not asked to
    // return them.
    int32_t ReceiveSubSelectionToArray(DrmQxConnection c, DrmQxBytes *bytes) override
    {
        QXHandle array = nullptr;
        QXArrayPlaces places{};
        int32_t status = _QX_ReceiveSubSelectionToArrayPlaced(H(c), bytes ? &array : nullptr,
                                                              bytes ? &places : nullptr);
        if (bytes)
            *bytes = DrmQxBytes::OfHandle(array, DrmQxPlaces(places));
        return status;
    }
    int32_t SearchThenSubSelectionToArray(DrmQxConnection c, QXSearchArray *search, int32_t *found,
                                          const QXArrayDescription *fields, int32_t first,
                                          int32_t last, int32_t *windowStatus,
                                          DrmQxBytes *bytes) override
    {
        return WindowOut(windowStatus, bytes, [&](QXHandle *array, int16_t *window) {
            return _QX_SearchThenSubSelectionToArray(H(c), search, found, fields, first, last,
                                                     array, window);
        });
    }
    // narrowStatus must not be null here, unlike the Receive form below.
    int32_t SearchNarrowThenSubSelectionToArray(DrmQxConnection c, QXSearchArray *search,
                                                QXSearchArray *narrow, int32_t *found,
                                                int32_t *narrowStatus,
                                                const QXArrayDescription *fields, int32_t first,
                                                int32_t last, int32_t *windowStatus,
                                                DrmQxBytes *bytes) override
    {
        int16_t narrowed = 0;
        const int32_t status =
            WindowOut(windowStatus, bytes, [&](QXHandle *array, int16_t *window) {
                // With no field description no array pointer is passed, so no window is asked for
                // even when the caller gave bytes.
                return _QX_SearchNarrowThenSubSelectionToArray(H(c), search, narrow, found,
                                                               &narrowed, fields, first, last,
                                                               fields ? array : nullptr, window);
            });
        *narrowStatus = narrowed;
        return status;
    }
    int32_t SendSearchNarrowThenSubSelectionToArray(DrmQxConnection c, QXSearchArray *search,
                                                    QXSearchArray *narrow,
                                                    const QXArrayDescription *fields, int32_t first,
                                                    int32_t last) override
    {
        return _QX_SendSearchNarrowThenSubSelectionToArray(H(c), search, narrow, fields, first,
                                                           last);
    }
    int32_t ReceiveSearchNarrowThenSubSelectionToArray(DrmQxConnection c, int32_t *found,
                                                       int32_t *narrowStatus, int32_t *windowStatus,
                                                       DrmQxBytes *bytes) override
    {
        int16_t narrowed = 0;
        const int32_t status =
            WindowOut(windowStatus, bytes, [&](QXHandle *array, int16_t *window) {
                return _QX_ReceiveSearchNarrowThenSubSelectionToArray(H(c), found, &narrowed, array,
                                                                      window);
            });
        if (narrowStatus)
            *narrowStatus = narrowed;
        return status;
    }
    int32_t SendSearchThenSubSelectionToArray(DrmQxConnection c, QXSearchArray *search,
                                              const QXArrayDescription *fields, int32_t first,
                                              int32_t last) override
    {
        return _QX_SendSearchThenSubSelectionToArray(H(c), search, fields, first, last);
    }
    int32_t ReceiveSearchThenSubSelectionToArray(DrmQxConnection c, int32_t *found,
                                                 int32_t *windowStatus, DrmQxBytes *bytes) override
    {
        return WindowOut(windowStatus, bytes, [&](QXHandle *array, int16_t *window) {
            return _QX_ReceiveSearchThenSubSelectionToArray(H(c), found, array, window);
        });
    }
    int32_t SelectAllThenSubSelectionToArray(DrmQxConnection c, int16_t table, int32_t *found,
                                             const QXArrayDescription *fields, int32_t first,
                                             int32_t last, int32_t *windowStatus,
                                             DrmQxBytes *bytes) override
    {
        return WindowOut(windowStatus, bytes, [&](QXHandle *array, int16_t *window) {
            return _QX_SelectAllThenSubSelectionToArray(H(c), table, found, fields, first, last,
                                                        array, window);
        });
    }
    // statuses, founds, windowStatuses and windows must each hold count entries; the 16-bit search
    // and window statuses are widened per search.
    int32_t SearchesThenSubSelectionToArray(DrmQxConnection c, int32_t count,
                                            QXSearchArray *searches, int32_t *founds,
                                            const QXArrayDescription *fields, int32_t first,
                                            int32_t last, int32_t *statuses,
                                            int32_t *windowStatuses, DrmQxBytes *windows) override
    {
        // Each search gets its own array handle, handed to windows[i] whether or not that search
        // succeeded.
        std::vector<QXHandle> arrays(static_cast<size_t>(count), nullptr);
        std::vector<int16_t> searched(static_cast<size_t>(count), 0);
        std::vector<int16_t> windowed(static_cast<size_t>(count), 0);
        int32_t status =
            _QX_SearchesThenSubSelectionToArray(H(c), count, searches, founds, fields, first, last,
                                                arrays.data(), searched.data(), windowed.data());
        for (int32_t i = 0; i < count; ++i) {
            const auto k = static_cast<size_t>(i);
            statuses[i] = searched[k];
            windowStatuses[i] = windowed[k];
            windows[i] = DrmQxBytes::OfHandle(arrays[k]);
        }
        return status;
    }
    int32_t SetReadWriteMode(DrmQxConnection c, int16_t table, uint8_t readWrite) override
    {
        return _QX_SetReadWriteMode(H(c), table, readWrite);
    }
    int32_t GotoRecord(DrmQxConnection c, int16_t table, int32_t record) override
    {
        return _QX_GotoRecord(H(c), table, record);
    }
    // Only the record number is asked for; the fourth output is passed as null.
    int32_t CurrentRecordNumber(DrmQxConnection c, int16_t table, int32_t *record) override
    {
        return _QX_CurrentRecordNumber(H(c), table, record, nullptr);
    }
    // *locked is zeroed first; values are appended only when the read succeeds and the caller
    // asked for them, and the result handle is freed on every path.
    int32_t GetFields(DrmQxConnection c, int16_t table, const int16_t *fields, int16_t count,
                      uint8_t *locked, std::vector<uint8_t> *values) override
    {
        QXFieldList list{count, table, fields};
        QXFieldsResult result = nullptr;
        *locked = 0;
        int32_t status = _QX_GetFields(H(c), &list, &result, locked);
        if (status == 0 && values)
            status = AppendArrayValues(result, count, values);
        if (result)
            FreeQXHandle(result);
        return status;
    }
    int32_t GotoRecordGetFields(DrmQxConnection c, int16_t table, int32_t record,
                                const int16_t *fields, int16_t count, uint8_t *locked,
                                std::vector<uint8_t> *values) override
    {
        // The table goes both to the goto and into the field list of the read that follows.
        QXFieldList list{count, table, fields};
        QXFieldsResult result = nullptr;
        int16_t readStatus = 0;
        int32_t status =
            _QX_GotoRecordGetFields(H(c), table, record, &list, &result, locked, &readStatus);
        if (status == 0 && values)
            status = AppendArrayValues(result, count, values);
        if (result)
            FreeQXHandle(result);
        return status;
    }
    // The table reaches netclient only through the field list; the modify itself takes its target
    // from the buffer.
    int32_t ModifyThenGotoRecordGetFields(DrmQxConnection c, QXHandle buffer, int16_t table,
                                          int32_t record, const int16_t *fields, int16_t count,
                                          bool *served, int32_t *gotoStatus, uint8_t *locked,
                                          std::vector<uint8_t> *values) override
    {
        QXFieldList list{count, table, fields};
        QXFieldsResult result = nullptr;
        // The change, the goto and the read each report their own status; the change's is
        // returned, the other two merge into *gotoStatus.
        int16_t go = 0, read = 0;
        *served = true;
        int32_t status = _QX_ModifyThenGotoRecordGetFields(H(c), buffer, record, &list, &result,
                                                           locked, &go, &read);
        *gotoStatus = go != 0 ? go : read;
        // Values are decoded only when both the change and the goto with its read succeeded; a bad
        // reply becomes *gotoStatus, leaving the change's own success as the return.
        if (status == 0 && *gotoStatus == 0 && values)
            *gotoStatus = AppendArrayValues(result, count, values);
        if (result)
            FreeQXHandle(result);
        return status;
    }
    // Served the same way as ModifyThenGotoRecordGetFields, with no buffer; *served is always true
    // in this implementation.
    int32_t DeleteThenGotoRecordGetFields(DrmQxConnection c, int16_t table, int32_t record,
                                          const int16_t *fields, int16_t count, bool *served,
                                          int32_t *gotoStatus, uint8_t *locked,
                                          std::vector<uint8_t> *values) override
    {
        QXFieldList list{count, table, fields};
        QXFieldsResult result = nullptr;
        int16_t go = 0, read = 0;
        *served = true;
        int32_t status =
            _QX_DeleteThenGotoRecordGetFields(H(c), record, &list, &result, locked, &go, &read);
        *gotoStatus = go != 0 ? go : read;
        if (status == 0 && *gotoStatus == 0 && values)
            *gotoStatus = AppendArrayValues(result, count, values);
        if (result)
            FreeQXHandle(result);
        return status;
    }
    int32_t UnlockCurrentRecord(DrmQxConnection c, int16_t table) override
    {
        return _QX_UnlockCurrentRecord(H(c), table);
    }
    // netclient writes the aggregate into a 10-byte result; its first sizeof(double) bytes are
    // copied out as the value.
    int32_t AggregateField(DrmQxConnection c, DrmQxAggregate kind, int16_t table, int16_t field,
                           double *value) override
    {
        uint8_t result[10] = {};
        int32_t status = 0;
        // An unlisted kind calls nothing, so the status stays 0 and the value is read from the
        // zeroed buffer as 0.
        switch (kind) {
        case DrmQxAggregate::kSum: status = _QX_SumField(H(c), table, field, result); break;
        case DrmQxAggregate::kAverage: status = _QX_AverageField(H(c), table, field, result); break;
        case DrmQxAggregate::kMin: status = _QX_MinField(H(c), table, field, result); break;
        case DrmQxAggregate::kMax: status = _QX_MaxField(H(c), table, field, result); break;
        }
        std::memcpy(value, result, sizeof *value);
        return status;
    }
    int32_t SearchUnion(DrmQxConnection c, int16_t count, QXSearchArray *searches,
                        const char *all, const char *one, int16_t table, int32_t *found) override
    {
        // Both names go out length-prefixed and cut to 80 characters; a null name becomes length
        // 0.
        SetName a(all), o(one);
        return _QX_SearchUnion(H(c), count, searches, a.bytes, o.bytes, table, found);
    }
    int32_t BuildDistinctValues(DrmQxConnection c, int16_t table, int16_t field, uint8_t type,
                                std::vector<uint8_t> *bytes) override
    {
        // Cleared first, so every failure returns with *bytes empty.
        bytes->clear();
        QXHandle reply = nullptr;
        int32_t status = _QX_BuildDistinctValues(H(c), table, field, &reply);
        std::vector<uint8_t> got;
        // The reply is copied and freed before the status is checked, so it is released on failure
        // as well.
        TakeBytes(reply, &got);
        if (status != 0)
            return status;
        return DistinctToWindow(c, type, got, bytes);
    }
    QXHandle CreateBuffer(DrmQxConnection c, int16_t table) override
    {
        return _QX_CreateBuffer(H(c), table);
    }
    // A record buffer is its table number, the entries, then the count of
    // the bytes before it; a new one holds the number alone (count 2). Cut
    // back to that while locked, the block stays where it is with its room,
    // so the next record's fields go in without growing it again.
    bool ClearBuffer(DrmQxConnection, QXHandle buffer) override
    {
        constexpr int32_t kEmpty = 2;
        // A buffer smaller than the table number and the 4-byte count is not a record buffer, and
        // it is left untouched.
        if (SizeOfQXHandle(buffer) < kEmpty + 4)
            return false;
        auto *p = static_cast<uint8_t *>(LockQXHandle(buffer));
        if (!p)
            return false;
        // The handle is shrunk while locked, so p still points at it; the count is written only
        // when the shrink succeeded.
        const bool cut = ResizeQXHandle(buffer, kEmpty + 4) != 0;
        // After the cut the count of 2 sits at byte 2, behind the table number, giving a 6-byte
        // buffer as a new one.
        if (cut)
            std::memcpy(p + kEmpty, &kEmpty, 4);
        UnlockQXHandle(buffer);
        return cut;
    }
    int32_t AddToBuffer(DrmQxConnection c, QXHandle buffer, int16_t field,
                        const QXValue *value) override
    {
        return _QX_AddToBuffer(H(c), buffer, field, value);
    }
    int32_t AddFieldsToBuffer(DrmQxConnection c, QXHandle buffer, int16_t count,
                              const int16_t *fields, const QXValue *values) override
    {
        return _QX_AddFieldsToBuffer(H(c), buffer, count, fields, values);
    }
    int32_t NewRecord(DrmQxConnection c, QXHandle buffer) override
    {
        return _QX_NewRecord(H(c), buffer);
    }
    // statuses and records must hold count entries; a count of zero or less sends an empty status
    // vector and copies nothing back.
    int32_t NewRecords(DrmQxConnection c, const QXHandle *buffers, int32_t count, int16_t table,
                       int32_t *statuses, int32_t *records) override
    {
        std::vector<int16_t> got(static_cast<size_t>(count > 0 ? count : 0), 0);
        int32_t status = _QX_NewRecords(H(c), buffers, count, table, got.data(), records);
        for (int32_t i = 0; i < count; ++i)
            statuses[i] = got[static_cast<size_t>(i)];
        return status;
    }
    int32_t ModifyRecord(DrmQxConnection c, QXHandle buffer) override
    {
        return _QX_ModifyRecord(H(c), buffer);
    }
    int32_t DeleteCurrentRecord(DrmQxConnection c, int16_t table) override
    {
        return _QX_DeleteCurrentRecord(H(c), table);
    }
    int32_t RecordSteps(DrmQxConnection c, int16_t table, const DrmQxStep *steps, int32_t count,
                        const int16_t *fields, int16_t fieldCount, int32_t *statuses,
                        std::vector<uint8_t> *values, std::vector<uint32_t> *ends) override
    {
        // Both outputs are cleared, so their contents describe only this call's steps.
        values->clear();
        ends->clear();
        std::vector<QXRecordStep> sent(static_cast<size_t>(count));
        std::vector<int16_t> got(static_cast<size_t>(count), 0);
        std::vector<QXFieldsResult> results(static_cast<size_t>(count), nullptr);
        // Each step is copied into netclient's form, its kind as a 32-bit number with its record
        // and buffer.
        for (int32_t i = 0; i < count; ++i)
            sent[size_t(i)] =
                QXRecordStep{static_cast<int32_t>(steps[i].kind), steps[i].record, steps[i].buffer};
        QXFieldList list{fieldCount, table, fields};
        int32_t status =
            _QX_RecordSteps(H(c), table, sent.data(), count, &list, got.data(), results.data());
        // Each step's 16-bit status is widened into statuses; only read steps go on to decode
        // values.
        for (int32_t i = 0; i < count; ++i) {
            statuses[i] = got[size_t(i)];
            if (steps[i].kind != DrmQxStepKind::kRead)
                continue;
            // A read also yields values when it succeeded with kDrmQxLockedRead; any other status
            // leaves its values empty.
            if (results[size_t(i)] && (statuses[i] == 0 || statuses[i] == kDrmQxLockedRead)) {
                int32_t read = AppendArrayValues(results[size_t(i)], fieldCount, values);
                // A reply that cannot be decoded replaces the step's status, so that read is seen
                // as failed.
                if (read != 0)
                    statuses[i] = read;
            }
            if (results[size_t(i)])
                FreeQXHandle(results[size_t(i)]);
            // Each read step gets one entry, the running end of values; reads of 6 and 4 bytes
            // give ends {6, 10}, and a failed read repeats the previous end.
            ends->push_back(static_cast<uint32_t>(values->size()));
        }
        return status;
    }
    bool ServesRecordSteps() const override { return true; }
    int32_t DeleteSelectedRecords(DrmQxConnection c, int16_t table) override
    {
        return _QX_DeleteSelectedRecords(H(c), table);
    }
    int32_t CopySelection(DrmQxConnection c, const uint8_t *name, int16_t table) override
    {
        return _QX_CopySelection(H(c), name, table);
    }
    int32_t UseSelection(DrmQxConnection c, const uint8_t *name, int16_t *table) override
    {
        return _QX_UseSelection(H(c), name, table);
    }
    int32_t KillSelection(DrmQxConnection c, const uint8_t *name) override
    {
        return _QX_KillSelection(H(c), name);
    }
    // The array of record numbers: one column (the table's field 0, a long
    // integer), its row count, the numbers.
    int32_t RecordsToSelection(DrmQxConnection c, int16_t table, const int32_t *records,
                               int32_t count) override
    {
        // Refuses counts whose 14 + 4 * count would pass INT32_MAX, and negative counts, before
        // the size is computed.
        if (count < 0 || count > (INT32_MAX - 14) / 4)
            return QX_ERR_NO_MEMORY;
        // For 3 records the array is 26 bytes: a 10-byte head, the 4-byte row count, then 12 bytes
        // of numbers.
        QXHandle array = AllocQXHandle(14 + 4 * count);
        auto *p = array ? static_cast<uint8_t *>(LockQXHandle(array)) : nullptr;
        if (p == nullptr) {
            FreeQXHandle(array);
            return QX_ERR_NO_MEMORY;
        }
        // Five 16-bit values fill bytes 0 to 9; the row count follows at byte 10.
        const int16_t head[5] = {1, table, table, 0, QX_TYPE_LONGINT};
        std::memcpy(p, head, sizeof head);
        std::memcpy(p + 10, &count, 4);
        if (count > 0)
            std::memcpy(p + 14, records, 4 * size_t(count));
        UnlockQXHandle(array);
        // The array is built and freed here; netclient receives it only for the length of this
        // call.
        const int32_t status = _QX_ArrayToSelection(H(c), array);
        FreeQXHandle(array);
        return status;
    }
    bool ServesRecordsToSelection() const override { return true; }

    // The handle calls pass straight to netclient's memory functions, so handles made through them
    // can be given to any _QX_ call above.
    QXHandle AllocHandle(int32_t size) override { return AllocQXHandle(size); }
    void *LockHandle(QXHandle h) override { return LockQXHandle(h); }
    void UnlockHandle(QXHandle h) override { UnlockQXHandle(h); }
    int32_t SizeOfHandle(QXHandle h) override { return SizeOfQXHandle(h); }
    void FreeHandle(QXHandle h) override { FreeQXHandle(h); }

private:
    // The bound of the connection this thread opens: connections opened at
    // once on other threads, each with its own login time, keep theirs.
    static thread_local uint32_t openTimeoutMs_;
};

// Each thread starts with 0 until it calls SetOpenTimeout.
thread_local uint32_t NetclientApi::openTimeoutMs_ = 0;

} // namespace

// Returns one process-wide NetclientApi, made on the first call; the function-local static is
// initialized once even when first calls race.
DrmServerApi &DrmNetclientApi()
{
    // Never destroyed: the unload path still closes connections through it.
    static NetclientApi &api = *new NetclientApi;
    return api;
}
