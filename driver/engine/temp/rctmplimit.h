// Top-n tables (rcTmpSetLimit): what the puts and the sort driver call.
#pragma once

#include "driver/engine/temp/rctmp.h"

// After a row was completed in a limited table: drops it when it cannot be
// among the first `limit` rows, or cuts the buffer back to them when it is
// full. rc (the put's own answer), or -1 after posting.
int16_t rcTmpLimitRow(TempTable *t, int16_t rc);
// After the rows of a limited table were sorted: keeps the first `limit`.
void rcTmpLimitCut(TempTable *t);
