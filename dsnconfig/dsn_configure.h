// What ConfigDSN does for the ODBC installer.
//
//   ConfigDSN(window, request, driver, attributes)      (exported, dsn_entry.cpp)
//     -> DsnConfigure: parses the attributes (DsnParseAttributes), removes a
//        data source (request 3), or adds / configures one: with a window
//        through the dialog model (dsn_dialog.h), else DsnSetDataSource
//        (dsn_config.h).
#pragma once

#include <cstdint>

// DSN_TRUE or DSN_FALSE, every failure posted with SQLPostInstallerError.
int DsnConfigure(bool window, uint16_t request, const char *driver, const char *attributes);
