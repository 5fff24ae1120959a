#include "driver/Sources/drm_database.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/memory.h"

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_netlink.h"
#include "driver/Sources/drm_session_base.h"

namespace {

// Database ids: one process-wide counter, also used up by failed opens.
std::atomic<uint32_t> g_nextDatabaseId{1};

} // namespace

VDRMDatabase::VDRMDatabase(VDRMSessionBase *session)
    : databaseId(g_nextDatabaseId++), session(session)
{}

VDRMDatabase::~VDRMDatabase() { oClose(); }

int32_t VDRMDatabase::oOpen(const char *path)
{
    // The login record holds 31 characters of each; a longer name or
    // password is refused rather than cut into another one.
    if (std::strlen(session->user) > kDrmLoginFieldMax ||
        std::strlen(session->password) > kDrmLoginFieldMax)
        return kDrmErrLoginTooLong;
    DrmLoginRecord login;
    DrmMakeLoginRecord(&login, "QX ODBC Driver", session->user, session->password, "ODBC", 1, 0);
    DrmNetPath netPath;
    if (!DrmParseNetPath(path, &netPath))
        return -10021; // an address that cannot name any server
    // The login time bounds the whole connect: connection, login and the
    // catalog's requests.
    // SQL_LOGIN_TIMEOUT, else the setting "LoginTimeout" (the connection
    // string's or the data source's, handed over as a value), else the default.
    uint32_t loginSeconds = session->loginTimeout;
    if (loginSeconds == 0 && session->loginSetting > 0)
        loginSeconds = static_cast<uint32_t>(session->loginSetting);
    uint32_t loginMs = (loginSeconds ? loginSeconds : kDrmDefaultLoginTimeout) * 1000;
    uint32_t start = PlatTickCount();
    DrmQxSetOpenTimeout(loginMs);
    int32_t status = DrmServerLink(&login, &netPath, &connection);
    PlatWipe(&login, sizeof login);
    DrmQxSetOpenTimeout(0);
    if (status == 0) {
        uint32_t spent = PlatTickCount() - start;
        status = DrmQxSetConnectionTimeouts(connection, 0, spent < loginMs ? loginMs - spent : 1);
    }
    if (status == 0)
        status = DrmQxGetServerInfo(connection, &serverInfo);
    if (status == 0)
        status = DrmLoadCatalog(connection, &catalog);
    if (status == 0) {
        uint32_t replySeconds = session->replySetting >= 0
                                    ? static_cast<uint32_t>(session->replySetting)
                                    : kDrmDefaultReplyTimeout;
        status = DrmQxSetConnectionTimeouts(connection, replySeconds * 1000, 0);
    }
    if (status == -10060)
        return kDrmErrTimedOut; // at connect: the login time ran out
    if (status != 0)
        return status;
    return DrmConvertCatalogNames(catalog.get(), session->codePage);
}

bool VDRMDatabase::oKnownRows(int16_t table, int32_t *rows) const
{
    const auto at = knownRows.find(table);
    if (at == knownRows.end() || PlatTicksSince(at->second.tick) >= kDrmKnownRowsMs)
        return false;
    *rows = at->second.rows;
    return true;
}

void VDRMDatabase::oKeepRows(int16_t table, int32_t rows)
{
    knownRows[table] = KnownRows{rows, PlatTickCount()};
}

int32_t VDRMDatabase::oClose()
{
    // Cursors first: they kill their named selections on the connection.
    session->oDropCursorsOf(this);
    selectionHolders.clear();
    if (connection != 0)
        DrmCloseServerLink(&connection);
    catalog.reset();
    knownRows.clear();
    return 0;
}
