// Indexes over several columns in the test data module. Setup lines (see
// testdm.h):
//   index TABLE NAME FLAGS COLUMN[,COLUMN...]
//                              an index of a table of the server's module
//                              over those field numbers in key order
//                              (FLAGS 1: unique); a table with such lines
//                              reports these indexes alone
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmKeysWrap(DrmEntryTable *table);
