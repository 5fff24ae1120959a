// Names of the test data module's own: tables and columns named apart from
// the server's, as a data source whose identifiers are case-sensitive names
// them. Setup lines (see testdm.h):
//   table NAME SERVERTABLE     a table NAME: the server's table SERVERTABLE
//                              under that name, which compares exactly
//                              (Orders and ORDERS are two tables); the
//                              table catalog lists it after the server's
//                              tables, as the server lists SERVERTABLE
//   column TABLE FIELD NAME    the column catalog of TABLE (a "table" line's
//                              name or a server table's, compared exactly)
//                              names field FIELD (from 1) NAME
// With "info 105 1" and "info 106 1" the data source says that table and
// column names are case-sensitive.
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmNamesWrap(DrmEntryTable *table);
