// Vendor predicates of the test data module. Setup lines (see testdm.h):
//   predicate NUMBER ROLE VALUE [NAME]
//                              a row of the vendor-predicate catalog, the
//                              rows in the order of their lines: the
//                              predicate's number, the row's role (16 the
//                              row naming it, NAME its name; 1 a parameter,
//                              VALUE its data-module type or 0 for none;
//                              128 a separator) and its 32-bit value
// With such lines the module answers the catalog (DrmGetExtPredicateInfo)
// and runs the predicates (DrmExecExtPredicate); without them both go to
// the server's module, which has none.
//
// A predicate answers UNKNOWN (2) when an argument is NULL, else TRUE (1)
// when its first argument equals one of the others, else FALSE (0). A
// literal is read as its descriptor's type gives it (4 a whole number,
// any other a text); a column is read from its cursor's current row as its
// parameter row's type (a whole number when that names none). Each call is
// logged ("log" line) as
//   DrmExecExtPredicate NUMBER ARG;ARG;...
// with ARG "col COLUMN", "lit TYPE VALUE" or "null TYPE".
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmPredsWrap(DrmEntryTable *table);
