/*
 * Keeps one registry record per network component, plus the server connections opened through that
 * component, all under the module lock. DrmNetLibInit starts the library once and arranges for
 * DrmNetLibExit to run at unload. DrmInitNetwork, called directly or by GetLinkInfo the first time
 * a component is used, initialises the component and adds its record. DrmSelectServer and
 * DrmServerLink look up that record and locate a server; DrmServerLink then opens a connection and
 * appends it to the record's list, and DrmCloseServerLink and DrmCloseAllServerLinks close
 * connections from there. DrmParseNetPath and DrmFormatNetPath convert between "Name:address" text
 * and a DrmNetPath using the component table.
 */
#include "driver/Sources/drm_netlink.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "driver/Sources/drm_trace.h"

namespace {

uint32_t ComponentKey(const VDRMServerLinkInfo &info)
{
    // Sign-extends the 16-bit number before widening, so 0xFFFF keys as 0xFFFFFFFF. GetLinkInfo
    // and DrmInitNetwork build their lookup keys the same way, and they must stay in step with
    // this or their lookups miss.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(info.component)));
}

struct Registry {
    VObjArray<VDRMServerLinkInfo> links{4, &ComponentKey, true};
    // Set by DrmNetLibInit and cleared by DrmNetLibExit, so repeated calls to either return early.
    bool started = false;
};

Registry &TheRegistry()
{
    // Built on first call, so it exists before ExitAtUnload is built and is destroyed after it.
    static Registry registry;
    return registry;
}

struct ExitAtUnload {
    // Runs at static destruction, so the library is shut down at unload even when no caller
    // invoked DrmNetLibExit.
    ~ExitAtUnload() { DrmNetLibExit(); }
};

struct Component {
    const char *name;
    uint16_t number;
};
// Names are matched by DrmParseNetPath as prefixes, in this order, and printed by
// DrmFormatNetPath.
constexpr Component kComponents[] = {
    {"AppleTalk", kDrmNetAppleTalk},
    {"TCP/IP", kDrmNetTcpIp},
    {"IPX", kDrmNetIpx},
    {"Local", kDrmNetLocal},
};

// The record of a component, registering the component when needed.
int32_t GetLinkInfo(uint16_t component, VDRMServerLinkInfo **info)
{
    Registry &r = TheRegistry();
    uint32_t key = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(component)));
    *info = r.links.oFindObject(key);
    if (*info)
        return 0;
    // DrmInitNetwork takes the module lock again while the caller already holds it, so the same
    // thread re-enters the lock here.
    int32_t status = DrmInitNetwork(component);
    if (status != 0)
        return status;
    *info = r.links.oFindObject(key);
    // Returns -1 if the component initialised but its record still is not found.
    return *info ? 0 : -1;
}

} // namespace

VDRMServerLinkInfo::~VDRMServerLinkInfo()
{
    // Closes from the last index down, so each delete leaves the remaining indices valid.
    while (connections.oCount() > 0)
        oCloseConnectionAt(connections.oCount() - 1);
    // Zero means the component is not this record's to de-initialise; DrmInitNetwork zeroes it
    // when adding the record fails.
    if (object != 0) {
        DrmQxDeInitNetworkComponent(component, object);
        object = 0;
    }
}

int32_t VDRMServerLinkInfo::oCloseConnection(DrmQxConnection connection)
{
    int32_t at = connections.oIndexOf(connection);
    if (at < 0)
        return -1;
    return oCloseConnectionAt(at);
}

int32_t VDRMServerLinkInfo::oCloseConnectionAt(int32_t i)
{
    DrmQxConnection handle = connections.oGet(i);
    // The handle is removed before closing, so it leaves the list even when it is zero or the
    // close fails.
    connections.oDelete(i);
    if (handle == 0)
        return -1;
    return DrmQxCloseQXConnection(handle);
}

void DrmNetLibInit()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    Registry &r = TheRegistry();
    if (r.started)
        return;
    // started is set before DrmQxInitQXWS, whose status is not checked, so a failed start is not
    // tried again until DrmNetLibExit.
    r.started = true;
    static ExitAtUnload exitAtUnload; // destroyed before the registry, built after it
    DrmQxInitQXWS();
}

void DrmNetLibExit()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    Registry &r = TheRegistry();
    if (!r.started)
        return;
    // Records are cleared before DrmQxDeInitQXWS, so any component teardown they do runs while the
    // library is still initialised.
    r.links.oClear();
    DrmQxDeInitQXWS();
    r.started = false;
}

int32_t DrmInitNetwork(uint16_t component)
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    DrmNetLibInit();
    Registry &r = TheRegistry();
    uint32_t key = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(component)));
    // An existing record is reused, so a component is initialised at most once while registered.
    if (r.links.oFindObject(key))
        return 0;
    DrmQxComponent object = DrmQxInitNetworkComponent(component);
    if (object == 0)
        return -1;
    std::unique_ptr<VDRMServerLinkInfo> info(new (std::nothrow)
                                                 VDRMServerLinkInfo(component, object));
    // Returns 0 on success, -1 if the component did not initialise, -2 if the record could not be
    // allocated, -3 if the registry refused it; on -2 and -3 the component is de-initialised here.
    int32_t result = 0;
    if (!info)
        result = -2;
    else if (r.links.oAdd(info) < 0)
        result = -3;
    if (result != 0) {
        if (info)
            info->object = 0; // de-initialised below, not by the record
        DrmQxDeInitNetworkComponent(component, object);
    }
    return result;
}

int32_t DrmSelectServer(DrmNetPath *path)
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    DrmNetLibInit();
    uint16_t component = 0;
    // The component starts as the one reported at index 1; the status is ignored, so it stays 0
    // when nothing is reported.
    DrmQxGetComponentInfo(1, &component);
    for (;;) {
        path->component = component;
        VDRMServerLinkInfo *info = nullptr;
        int32_t status = GetLinkInfo(component, &info);
        if (status != 0)
            return status;
        // Pascal name: a length byte, at most kDrmNetAddressMax characters, then one spare byte.
        uint8_t name[1 + kDrmNetAddressMax + 1] = {};
        DrmQxLocation location = 0;
        status = DrmQxSelectQXServer(name, &location, component, info->object);
        if (status == 0) {
            // A length byte above kDrmNetAddressMax is cut to it, and path->address gets the text
            // with a terminating zero at n.
            size_t n = name[0] > kDrmNetAddressMax ? kDrmNetAddressMax : name[0];
            path->addressLength = static_cast<uint8_t>(n);
            std::memcpy(path->address, name + 1, n);
            path->address[n] = 0;
            if (location != 0)
                DrmQxFreeNetworkLocation(location, component, info->object);
            return 0;
        }
        // Status 2 asks again with the same component; any other failure is returned.
        if (status != 2)
            return status;
    }
}

int32_t DrmServerLink(DrmLoginRecord *login, const DrmNetPath *path, DrmQxConnection *connection)
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    DrmNetLibInit();
    VDRMServerLinkInfo *info = nullptr;
    int32_t status = GetLinkInfo(path->component, &info);
    if (status != 0)
        return status;
    size_t n = path->addressLength > kDrmNetAddressMax ? kDrmNetAddressMax : path->addressLength;
    std::string text(path->address, n);
    DrmQxLocation location = 0;
    bool found = false;
    // "Service Name Computer": try each blank from the right as the split
    // between service and computer, then the text as it stands.
    for (size_t i = text.size(); i-- > 0 && !found;) {
        if (text[i] != ' ')
            continue;
        // For example, "Sales Data Host" is tried with a tab replacing its last blank, then its
        // first blank, then unchanged; a failed split puts the blank back.
        text[i] = '\t';
        status = DrmQxFindQXServer(text, &location, path->component, info->object);
        found = status == 0;
        if (!found)
            text[i] = ' ';
    }
    if (!found) {
        status = DrmQxFindQXServer(text, &location, path->component, info->object);
        found = status == 0;
    }
    if (found) {
        *connection = 0;
        status = DrmQxOpenQXConnection(login, location, connection, path->component, info->object);
        // A connection the list cannot hold is closed again and reported as -32004 with a zero
        // handle.
        if (status == 0 && *connection != 0 && info->connections.oAppend(*connection) < 0) {
            DrmQxCloseQXConnection(*connection);
            *connection = 0;
            status = -32004;
        }
    }
    // The location is freed whether or not the open succeeded; when no server was found, status is
    // the last find's.
    if (location != 0)
        DrmQxFreeNetworkLocation(location, path->component, info->object);
    return status;
}

int32_t DrmCloseServerLink(DrmQxConnection *connection)
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    Registry &r = TheRegistry();
    for (int32_t i = 0; i < r.links.oCount(); ++i) {
        VDRMServerLinkInfo *info = r.links.oGet(i);
        // Every component's list is searched. The caller's handle is zeroed only when found;
        // otherwise it is left as is and -1 is returned.
        if (info->connections.oIndexOf(*connection) >= 0) {
            int32_t status = info->oCloseConnection(*connection);
            *connection = 0;
            return status;
        }
    }
    return -1;
}

void DrmCloseAllServerLinks()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    Registry &r = TheRegistry();
    for (int32_t i = 0; i < r.links.oCount(); ++i) {
        VDRMServerLinkInfo *info = r.links.oGet(i);
        // Connections close, but the component records stay registered.
        while (info->connections.oCount() > 0)
            info->oCloseConnectionAt(info->connections.oCount() - 1);
    }
}

bool DrmParseNetPath(const char *text, DrmNetPath *path)
{
    path->component = 0;
    path->addressLength = 0;
    path->address[0] = 0;
    // Null text gives an empty path and true, and so does text that starts with no known component
    // name.
    if (!text)
        return true;
    for (const Component &c : kComponents) {
        size_t len = std::strlen(c.name);
        if (std::strncmp(text, c.name, len) != 0)
            continue;
        const char *rest = text + len;
        // "TCP/IP:host" gives kDrmNetTcpIp and address "host" with length 4; "TCP/IP" alone gives
        // an empty address.
        if (*rest != 0)
            ++rest; // the separator, whatever it is
        size_t n = std::strlen(rest);
        // An address that is too long returns false and leaves the path empty.
        if (n > kDrmNetAddressMax)
            return false;
        path->component = c.number;
        path->addressLength = static_cast<uint8_t>(n);
        // Copying n + 1 bytes brings the terminator too.
        std::memcpy(path->address, rest, n + 1);
        return true;
    }
    return true;
}

void DrmFormatNetPath(const DrmNetPath *path, char *buffer, size_t bufferSize)
{
    // An unknown component leaves an empty string, and snprintf cuts the output to bufferSize.
    if (bufferSize == 0)
        return;
    buffer[0] = 0;
    for (const Component &c : kComponents) {
        if (c.number != path->component)
            continue;
        size_t n =
            path->addressLength > kDrmNetAddressMax ? kDrmNetAddressMax : path->addressLength;
        // The precision limits printing to the stored length, so the address need not end in zero;
        // when the text fits, DrmParseNetPath reads it back.
        std::snprintf(buffer, bufferSize, "%s:%.*s", c.name, static_cast<int>(n), path->address);
        return;
    }
}

int32_t DrmServerLinkComponentCount()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    return TheRegistry().links.oCount();
}

int32_t DrmServerLinkConnectionCount()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    Registry &r = TheRegistry();
    int32_t n = 0;
    for (int32_t i = 0; i < r.links.oCount(); ++i)
        n += r.links.oGet(i)->connections.oCount();
    return n;
}
