/*
 * Holds the driver's process-wide object, which creates sessions with ids from one counter, keeps
 * them in a list searched by session id, and answers driver-level information requests.
 * DrmAnswerNumber and DrmAnswerText copy an answer into the caller's buffer and refuse with
 * kDrmErrBufferTooSmall when it does not fit. DrmDriver builds the single VDRMDriver on its first
 * call, after setting up the network library. oGetSession caches the last session it found, so
 * oEndSession and the destructor drop that cache before any session is deleted.
 */
#include <cstring>
#include <new>

#include "driver/Sources/drm_netlink.h"
#include "driver/Sources/drm_session.h"
#include "driver/Sources/drm_trace.h"

namespace {

// The key by which the session list finds a session; the driver's constructor hands it to the
// list.
uint32_t SessionKey(const VDRMSession &s) { return s.sessionId; }

// Session ids come from one process-wide counter (guarded by the module lock).
uint32_t g_nextSessionId = 1;

} // namespace

// Any width other than 2 writes four bytes. Width 2 keeps only the low 16 bits: value 70000 is
// stored as 4464 and *outLength becomes 2.
int32_t DrmAnswerNumber(uint32_t value, uint32_t width, void *buffer, uint32_t length,
                        uint32_t *outLength)
{
    if (length < width || !buffer)
        return kDrmErrBufferTooSmall;
    if (width == 2) {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(buffer, &v, 2);
    } else {
        std::memcpy(buffer, &value, 4);
    }
    if (outLength)
        *outLength = width;
    return 0;
}

// Copies the text without its terminating zero and reports its length. Empty text succeeds even
// with no buffer and reports 0.
int32_t DrmAnswerText(const char *text, void *buffer, uint32_t length, uint32_t *outLength)
{
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (length < n || (!buffer && n > 0))
        return kDrmErrBufferTooSmall;
    if (n > 0)
        std::memcpy(buffer, text, n);
    if (outLength)
        *outLength = n;
    return 0;
}

VDRMDriver::VDRMDriver() : sessions(4, &SessionKey, false) {}

// The cache is cleared before the list is emptied, so lastSession never names a session the list
// has destroyed.
VDRMDriver::~VDRMDriver()
{
    lastSession = nullptr;
    sessions.oClear();
}

VDRMDriver &DrmDriver()
{
    // The lambda runs only on the first call. The network library is set up before the driver
    // object, a function-local static constructed after it, so the driver is destroyed first.
    static VDRMDriver *driver = [] {
        DrmNetLibInit(); // the manager outlives the driver object
        static VDRMDriver object;
        return &object;
    }();
    return *driver;
}

// Only the pseudo-session kDrmDriverSession is answered here, by item number. Any other id goes to
// that session's own oGetInfo, or is refused with kDrmErrBadSession when no such session exists.
int32_t VDRMDriver::oGetInfo(uint32_t session, uint32_t item, void *buffer, uint32_t length,
                             uint32_t *outLength)
{
    if (session != kDrmDriverSession) {
        VDRMSession *s = sessions.oFindObject(session);
        if (!s)
            return kDrmErrBadSession;
        return s->oGetInfo(item, buffer, length, outLength);
    }
    int32_t result;
    switch (item) {
    case 1:
        result = DrmAnswerNumber(0, 4, buffer, length, outLength);
        DrmTraceParam("DRM_infoValidateQualifier -> FALSE\n");
        return result;
    case 2:
        result = DrmAnswerText(driverFileName, buffer, length, outLength);
        DrmTraceParamf("DRM_infoDriverName -> %s", driverFileName);
        DrmTraceWrite("\n");
        return result;
    case 3:
        result = DrmAnswerNumber(1, 4, buffer, length, outLength);
        DrmTraceParam("DRM_infoSesPasswordSupport -> TRUE\n");
        return result;
    case 4: return DrmAnswerNumber(0, 4, buffer, length, outLength);
    case 6: {
        // The data module's own settings, one name per call, then "no more"
        // (and the next call starts again). A connection asks them in one
        // run when it is allocated; each thread keeps its own place.
        static thread_local uint32_t next = 0;
        constexpr uint32_t count = sizeof kDrmSettings / sizeof kDrmSettings[0];
        // Past the last name the place resets. With N settings, call N+1 returns
        // kDrmErrNoCurrentRecord and the next call starts again at the first name.
        if (next >= count) {
            next = 0;
            DrmTraceParam("DRM_infoOdbcIniTokens -> DRM_errNoCurrentRecord\n");
            return kDrmErrNoCurrentRecord;
        }
        const char *name = kDrmSettings[next].name;
        result = DrmAnswerText(name, buffer, length, outLength);
        next = result == 0 ? next + 1 : 0; // a refused answer ends the run too
        DrmTraceParamf("DRM_infoOdbcIniTokens -> %s\n", name);
        return result;
    }
    default:
        DrmLogWrite("VDRMDriver::oGetInfo : flag not implemented\n");
        return kDrmErrInfoNotAnswered;
    }
}

// A repeat of the last id skips the list search. An unknown id throws VError instead of returning
// null.
VDRMSession *VDRMDriver::oGetSession(uint32_t session)
{
    if (lastSession && session == lastSessionId)
        return lastSession;
    VDRMSession *s = sessions.oFindObject(session);
    if (!s)
        throw VError(kDrmErrBadSession, kDrmSrcSess, 555, "bad session ID");
    lastSessionId = session;
    lastSession = s;
    return s;
}

// Returns -1 for a null out pointer or a failed allocation. Returns -2 when the list refuses the
// session, with *session set back to 0. The counter advances as soon as the object exists, so a
// failed add still uses up its id.
int32_t VDRMDriver::oBeginSession(uint32_t *session, const char *user, const char *password,
                                  const char *dataSource)
{
    if (!session)
        return -1;
    std::unique_ptr<VDRMSession> s(new (std::nothrow) VDRMSession(this, g_nextSessionId));
    if (!s)
        return -1;
    ++g_nextSessionId;
    *session = s->sessionId;
    // Each text is cut to 255 characters and its last byte is always set to zero. A null source
    // leaves the field as the session built it, apart from that byte.
    auto copy = [](char *dest, const char *src) {
        if (src)
            std::strncpy(dest, src, 255);
        dest[255] = 0;
    };
    copy(s->user, user);
    copy(s->password, password);
    copy(s->dataSource, dataSource);
    if (sessions.oAdd(s) < 0) {
        *session = 0;
        return -2;
    }
    return 0;
}

int32_t VDRMDriver::oEndSession(uint32_t session)
{
    bool found = false;
    int32_t at = sessions.oFind(session, &found);
    // An unknown id returns -1 and leaves the cache alone.
    if (!found)
        return -1;
    // The cache is dropped whichever session it names, before the delete can free the session it
    // points at.
    lastSession = nullptr;
    sessions.oDelete(at);
    return 0;
}
