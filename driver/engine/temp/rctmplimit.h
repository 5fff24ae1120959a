// Top-n tables (rcTmpSetLimit): what the puts call. After the sort the
// driver keeps the first `limit` rows (rcTmpKeepFirst, rctmpdef.h).
#pragma once

#include <cstdint>

struct TempTable;

// After a row was completed in a limited table: drops it when it cannot be
// among the first `limit` rows, or cuts the buffer back to them when it is
// full. rc (the put's own answer), or -1 after posting.
int16_t rcTmpLimitRow(TempTable *t, int16_t rc);
