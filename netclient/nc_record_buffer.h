// The record buffer's bytes: a 16-bit table number, the field entries (a
// 16-bit field number, a 16-bit type and the value in wire form each), then
// a 32-bit count of the bytes before it. The entries are appended under one
// hold of the handle table, however many fields they carry.
#pragma once

#include "netclient/qxnetclient.h"

#include <cstddef>
#include <cstdint>

namespace nc {

// Appends `n` bytes of encoded entries to a record buffer and moves its
// closing count past them. QX_ERR_BAD_CONNECTION when `buffer` is no live
// record buffer (dead handle, too short, count not matching its size),
// QX_ERR_NO_MEMORY when it cannot grow. A buffer someone holds locked grows
// only within the room it has; an unlocked one is given about as much room
// again as it needs, so that a record's fields do not move it each time.
int16_t AppendRecordEntries(QXHandle buffer, const uint8_t *entries, size_t n);

} // namespace nc
