// Compact temporary tables: settling the stream of puts into the fixed
// layout (rctmp.h, rcTmpSetCompact); the slot sizes are rctmpdef.h's.
#pragma once

#include <cstdint>

struct TempTable;
// Settles a compact table (a no-op for others or once done); every read,
// comparison and sort calls it first. 0, or -1 after posting.
int16_t rcTmpSettle(TempTable *t);
// Back to the declared layout, for a compact table whose rows were cleared.
void rcTmpUnsettle(TempTable *t);
