// Column types and text order of the test data module beside the server's.
// Setup lines (see testdm.h):
//   decimal TABLE FIELD PRECISION SCALE
//                              field FIELD (from 1) of a table of the
//                              server's module, a whole number there, is
//                              described as DECIMAL(PRECISION, SCALE) and
//                              read as its value divided by ten
//   char TABLE FIELD           the text field is described as fixed-width
//                              CHAR of its length; its values come as the
//                              server keeps them, without trailing blanks
//   binary TABLE FIELD         the text field is described as fixed-width
//                              BINARY of its length (the type catalog then
//                              offers BINARY); its values are the server's
//                              text bytes, without trailing blanks
//   collation reversed         text is ordered the other way round than by
//                              the driver's collation (DrmStringCompare);
//                              the tables' cursors then take no orderings,
//                              selections, DISTINCT or aggregates, which
//                              the server would make in its own order
//   option NUMBER VALUE        the driver-wide engine option (a setting no
//                              ODBC call reaches) is set to VALUE when a
//                              session begins
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmTypesWrap(DrmEntryTable *table);
