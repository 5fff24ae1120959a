// ConfigDSN's work (see dsn_configure.h).
#include "dsnconfig/dsn_configure.h"

#include "dsnconfig/dsn_config.h"
#include "dsnconfig/dsn_dialog.h"

#include <odbcinst.h>
#include <strings.h>

#include <string>

// Checks the request, parses the attributes, then removes, runs the dialog or writes directly;
// each failure posts one installer error and returns DSN_FALSE.
int DsnConfigure(bool window, uint16_t request, const char *driver, const char *attributes)
{
    // Checked before parsing, so an unknown request is reported even when the attributes are
    // malformed.
    if (request != ODBC_ADD_DSN && request != ODBC_CONFIG_DSN && request != ODBC_REMOVE_DSN) {
        DsnPostError(ODBC_ERROR_INVALID_REQUEST_TYPE,
                     "request " + std::to_string(request) + " is not known");
        return DSN_FALSE;
    }
    DsnCall call;
    if (!DsnParseAttributes(attributes, &call.attributes))
        return DSN_FALSE;
    const DsnAttributes &a = call.attributes;
    call.givenName = a.value[DSN_SLOT_NAME];
    // Only the length is checked here; the remaining name rules apply when DsnSetDataSource
    // writes.
    if (call.givenName.size() > kDsnNameMax) {
        DsnPostError(ODBC_ERROR_INVALID_NAME, "the data source name is longer than 32 characters");
        return DSN_FALSE;
    }
    // Removing needs neither a driver nor a window, and the name is used as given.
    if (request == ODBC_REMOVE_DSN) {
        if (call.givenName.empty()) {
            DsnPostError(ODBC_ERROR_INVALID_NAME, "no data source name given");
            return DSN_FALSE;
        }
        if (!SQLRemoveDSNFromIni(call.givenName.c_str())) {
            DsnPostError(ODBC_ERROR_REMOVE_DSN_FAILED,
                         "cannot remove data source " + call.givenName);
            return DSN_FALSE;
        }
        return DSN_TRUE;
    }
    if (!driver || !*driver) {
        DsnPostError(ODBC_ERROR_INVALID_NAME, "no driver description given");
        return DSN_FALSE;
    }
    call.window = window;
    call.driver = driver;
    call.add = request == ODBC_ADD_DSN;
    // Compared ignoring case, so "DSN=default" also counts.
    call.isDefault = strcasecmp(call.givenName.c_str(), "Default") == 0;
    if (window)
        return DsnRunDialog(call);
    // Pointers are passed only for given slots, so an absent Description or DBQ stays as stored.
    return DsnSetDataSource(call, call.givenName,
                            a.given[DSN_SLOT_DESCRIPTION] ? &a.value[DSN_SLOT_DESCRIPTION]
                                                          : nullptr,
                            a.given[DSN_SLOT_DBQ] ? &a.value[DSN_SLOT_DBQ] : nullptr);
}
