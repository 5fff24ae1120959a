// What a session's databases and cursors read of it: the login they open
// with, the code page of their texts, the parameter values filters refer to,
// and the session's cursors by id. VDRMSession (drm_session.h), the whole
// session, is one; databases and cursors keep a pointer to this part so that
// they sit below the session that owns them.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_object.h"

class VDRMCursor;
class VDRMDatabase;

// A parameter value kept by the session (matched on its whole 32-bit id).
struct DrmParam {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t length = 0;
    bool isNull = false;
    std::vector<uint8_t> value;
};

class VDRMSessionBase : public VObject {
public:
    const DrmParam *oFindParam(uint32_t id) const;
    // The session's cursor with this id, null when unknown.
    virtual VDRMCursor *oFindCursor(uint32_t cursor) const = 0;
    // Destroys every cursor made on the database.
    virtual void oDropCursorsOf(const VDRMDatabase *database) = 0;

    char user[256] = {};
    char password[256] = {};
    char dataSource[256] = {};
    uint32_t paramGeneration = 0;
    // A transaction was started on every database of the session and has not
    // ended: every record a connection changes stays locked until it ends.
    bool transactionOpen = false;
    std::vector<DrmParam> params; // sorted by id
    uint32_t codePage = 0;
    uint32_t loginTimeout = 0; // seconds (SQL_LOGIN_TIMEOUT); 0: the setting or the default
    // The settings "LoginTimeout" and "ReplyTimeout" handed over (seconds),
    // -1 while not given.
    int64_t loginSetting = -1;
    int64_t replySetting = -1;
};

// The data module's own settings, one row each, in the order driver item 6
// names them: seconds the connect may take ("LoginTimeout", when
// SQL_LOGIN_TIMEOUT does not say) and seconds each request waits for its
// reply ("ReplyTimeout"). A "name,value" handed to the session lands in the
// field its name picks; each takes a whole number of seconds up to
// maxSeconds.
struct DrmSettingDef {
    const char *name;
    int64_t VDRMSessionBase::*field; // seconds, -1 while not given
    uint32_t maxSeconds;
};

inline constexpr DrmSettingDef kDrmSettings[] = {
    {"LoginTimeout", &VDRMSessionBase::loginSetting, kDrmSettingMaxSeconds},
    {"ReplyTimeout", &VDRMSessionBase::replySetting, kDrmSettingMaxSeconds},
};

// Answer helpers shared by the information items and the catalog cursors: a number of 2 or 4 bytes,
// or a text without its NUL; -1038 (nothing written) when it does not fit.
int32_t DrmAnswerNumber(uint32_t value, uint32_t width, void *buffer, uint32_t length,
                        uint32_t *outLength);
int32_t DrmAnswerText(const char *text, void *buffer, uint32_t length, uint32_t *outLength);
