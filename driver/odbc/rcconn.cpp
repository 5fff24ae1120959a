// The connection record's shared routines (see rcconn.h).
#include "driver/odbc/rcconn.h"

#include "driver/core/rcmsgid.h"
#include "driver/core/rcstr.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tam/tam_drminfo.h"

#include <cstring>

// The session reaches the text callback through the context pointer rather than a capture, so the
// lambda stays captureless and can be passed as a plain callback.
void rcErrPostConnDrm(rcConn *conn, int32_t code)
{
    struct Ctx {
        TamSession *session;
    } ctx{conn->session};
    auto text = [](void *c, int32_t drmCode, char *buffer, size_t size) {
        uint32_t got = 0;
        // The length written back into got is not used; the text is whatever the data module put
        // in the buffer.
        TamGetExtErrStr(static_cast<Ctx *>(c)->session, drmCode, buffer,
                        static_cast<uint32_t>(size), &got);
    };
    rcErrPostStmtDrm(&conn->errors, rcErrMapDrm(code), code, nullptr, text, &ctx);
}

int16_t rcConOpenQualifier(rcConn *conn, const char *text, int32_t *native)
{
    *native = 0;
    // Scanning at most kRcQualifierMax + 1 characters is enough to spot an overlong text: 261
    // characters give n = 261 > 260 and are refused without reading further.
    size_t n = strnlen(text, kRcQualifierMax + 1);
    if (n > kRcQualifierMax) {
        rcErrPost(&conn->errors, RC_MSG_UNABLE_CONNECT_DATABASE_SERVER, nullptr, 0,
                  rcUtlLoadString(RC_TXT_PATH_NAME_GREATER_THAN_CURRENT));
        return -1;
    }
    // Without a session, or before the connect, only the stored qualifier changes; a failed
    // TamUseDatabase leaves the previous qualifier in place.
    if (conn->session && conn->state >= RC_CONN_CONNECTED) {
        int32_t rc = TamUseDatabase(conn->session, text);
        if (rc != 0) {
            *native = rc;
            rcErrPostConnDrm(conn, rc);
            return -1;
        }
    }
    std::memmove(conn->qualifier, text, n);
    conn->qualifier[n] = '\0';
    ++conn->prepareEpoch; // table names resolve in the new qualifier
    return 0;
}

bool rcConLinkLost(rcConn *conn)
{
    if (!conn->session)
        return true;
    uint32_t lost = 0;
    // A failed info query counts as not lost; only a successful answer with a nonzero flag reports
    // the link as gone.
    return TamGetSessionInfo(conn->session, kDrmInfoLinkLost, &lost, sizeof lost) == 0 && lost != 0;
}
