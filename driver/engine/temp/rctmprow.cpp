// Reading whole rows of temporary tables, spilled or not, and the
// statements' default limits (see
// rctmp.h).
#include <cstdlib>
#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rctmp.h"
#include "driver/engine/temp/rctmpdense.h"

// A failed table or a row out of range raises an error and gives null. A spilled table's row is
// decoded into a buffer valid until the second next decode; otherwise the pointer points into the
// row buffer. rcTmpSettle runs first so the layout is final.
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

// order[i] is the old row that goes to place i. Example with order {2, 0, 1}: row 0 is held, place
// 0 takes row 2, place 2 takes row 1, and place 1 takes the held row. Gives 100 when the rows
// cannot be moved in memory or memory ran out.
int16_t rcTmpReorderRows(TempTable *t, const uint32_t *order)
{
    if (t->failed || t->spillName != nullptr || t->inPlace || (t->compact && !t->settled))
        return 100;
    rcTmpRowsMoved(t);
    const auto n = static_cast<uint64_t>(t->rowCount);
    const uint32_t len = uint32_t(t->rowLength);
    if (n < 2)
        return 0;
    // Each cycle of the permutation in turn: the first row of the cycle is
    // kept aside, every other moves once into the place it goes to.
    auto *done = static_cast<unsigned char *>(rcMemAlloc(size_t(n)));
    auto *held = static_cast<unsigned char *>(rcMemAlloc(len));
    if (done == nullptr || held == nullptr) {
        rcMemFree(done);
        rcMemFree(held);
        return 100;
    }
    std::memset(done, 0, size_t(n));
    unsigned char *rows = t->rows;
    for (uint64_t i = 0; i < n; ++i) {
        if (done[i] || order[i] == i)
            continue;
        std::memcpy(held, rows + i * len, len);
        uint64_t j = i;
        for (;;) {
            uint64_t k = order[j];
            done[j] = 1;
            if (k == i) {
                std::memcpy(rows + j * len, held, len);
                break;
            }
            std::memcpy(rows + j * len, rows + k * len, len);
            j = k;
        }
    }
    rcMemFree(done);
    rcMemFree(held);
    // Any earlier row number may now name another row.
    t->currentRow = -1;
    return 0;
}

// Reads a decimal value from the environment. An empty value, 0 (also what a non-number parses to)
// or more than 1024 times the default keeps the defaults. The grow step never exceeds the new
// limit.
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
