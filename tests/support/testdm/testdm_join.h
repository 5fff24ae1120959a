// Joins made by the test data module. With "info 119 MASK" in the setup
// file (see testdm.h) the engine offers its equality joins (mask bit 1:
// inner joins of the WHERE clause, bit 2: LEFT OUTER JOIN ... ON); the
// offer is logged ("log" line) as
//   DrmSetJoin conditions=W,W,... columns=W,W,... tables=NAME,NAME,...
// (the words after each array's size word; the tables by name) and
// declined with -2002, unless the setup has the line
//   join accept
// Then the module joins the offered tables itself: each group of tables
// the conditions link becomes a virtual table (ids from 1, per process),
// its id written to the tables' answer words. Its rows are the joined rows
// of the tables, read whole through the server's module when the offer is
// made (a left outer join NULL-extends the right table's columns); its
// columns are the tables' columns, the tables in the order of the tables
// array, named as in their tables. The engine opens it as "_PA_VJT" and
// the id; its cursor moves, reads, answers its column catalog, has no
// indexes, and refuses filters and sort orders (the engine then does
// them).
#pragma once

#include "driver/Sources/drm_entries.h"

// Puts this part's entries in the table, over those it holds.
void QxTestDmJoinWrap(DrmEntryTable *table);
