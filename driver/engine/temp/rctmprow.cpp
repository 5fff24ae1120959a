// Reading whole rows of temporary tables, spilled or not, and the
// statements' default limits (see
// rctmp.h).
#include <cstdlib>
#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rctmp.h"
#include "driver/engine/temp/rctmpdense.h"

const unsigned char *rcTmpReadRow(TempTable *t, int64_t row)
{
    if (t->failed || row < 0 || row >= t->rowCount) {
        rcErrRaise(t->owner.errors, RC_MSG_GENERAL_ERROR);
        return nullptr;
    }
    if (rcTmpSettle(t) != 0)
        return nullptr;
    t->reading = true;
    const unsigned char *bytes;
    if (t->spillName != nullptr) {
        bytes = rcTmpDenseRow(t, row);
        if (bytes == nullptr)
            return nullptr;
    } else {
        bytes = t->rows + uint64_t(row) * uint32_t(t->rowLength);
    }
    t->currentRow = row;
    return bytes;
}

rcTmpLimits rcTmpDefaultLimits()
{
    rcTmpLimits limits;
    const char *v = std::getenv("QX_TMP_MEMORY_LIMIT");
    if (v == nullptr || *v == '\0')
        return limits;
    unsigned long n = std::strtoul(v, nullptr, 10);
    if (n == 0 || n > limits.memoryLimit * 1024ul)
        return limits;
    limits.memoryLimit = static_cast<uint32_t>(n);
    if (limits.growStep > limits.memoryLimit)
        limits.growStep = limits.memoryLimit;
    return limits;
}
