// Batch column reads of the test data module's own cursors: each read of a
// batch answered by the reader of one column.
#pragma once

#include <cstdint>

#include "driver/Sources/drm_entries.h"

// read(column, buffer, bufferLength, outLength) gives one read's result.
template <typename Reader>
void QxTestDmReadEach(DrmColumnRead *reads, uint32_t count, Reader read)
{
    for (uint32_t k = 0; k < count; ++k)
        reads[k].result =
            read(reads[k].column, reads[k].buffer, reads[k].bufferLength, &reads[k].outLength);
}
