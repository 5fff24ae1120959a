// Result rows of stored procedures in the test data module. Setup lines (see
// testdm.h):
//   procrow PROCEDURE VALUE...  a row of the procedure's result, one value a
//                              result column in the order of its "proccolumn"
//                              lines of kind 0 ("-" NULL; a column of type 4
//                              takes a whole number, any other the word as
//                              text, "_" standing for a blank)
//   procfail PROCEDURE ROW CODE
//                              moving onto that row (from 1) of the
//                              procedure's result answers CODE
// A procedure's cursor reads its rows after each DrmExecProcedure, from the
// first again; a procedure with result columns and no "procrow" line has
// none.
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmProcWrap(DrmEntryTable *table);
