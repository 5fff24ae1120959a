// Views kept by the test data module. With "info 127 1" in the setup file
// (see testdm.h) the engine hands views to it: DrmCreateView keeps a view
// in memory for the life of the process (its 80-byte column records and
// its definition text), DrmDeleteView forgets it, DrmOpenView answers its
// definition, and the table catalog (DrmGetDatabaseTableInfo) lists the
// views after the server's tables with table type 4. A view already kept
// answers -1303 to DrmCreateView; a name that is no view -1305 to the
// other two. Each call is logged ("log" line) as
//   DrmCreateView NAME columns=COUNT text=TEXT
//   DrmDeleteView NAME
//   DrmOpenView NAME
// and "refuse DrmCreateView CODE" (or DrmDeleteView, DrmOpenView) makes it
// answer CODE.
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmViewsWrap(DrmEntryTable *table);
