// Handles inside netclient: a block that its filler writes whole.
#pragma once

#include "netclient/qxnetclient.h"

#include <cstdint>

namespace nc {

// AllocQXHandle without the zero-fill: for a block every byte of which is
// written before anyone reads it (a reply's body as it is received). A
// holder that cannot write it all frees it instead of handing it on, so no
// uninitialised byte leaves netclient. Null when memory is short or the
// size is out of range.
QXHandle AllocHandleToFill(int32_t size);

} // namespace nc
