// Driver-wide engine settings. No ODBC call reaches them; a program that
// links the engine sets them through rcDrsSetEngineOption.
//
//   rcDrsSetEngineOption(option, &value)  stores the 32-bit value under the
//                                         driver-wide lock; answers 0 (an
//                                         unknown option or a null value
//                                         changes nothing)
//   rcDrsEngineOption(option)             the stored value, 0 until set
//
// Options:
//   1010  the decimal-text word, stored for the column-data road
//   1011  once the switch that let UPDATE plans push their filters down to
//         the data module; stored, no longer read: UPDATE and DELETE push
//         their WHERE as a query does.
#pragma once

#include <atomic>
#include <cstdint>

enum : uint16_t {
    RC_ENGOPT_DECIMAL_TEXT = 1010,
    RC_ENGOPT_PUSHDOWN_UPDATE = 1011,
};
int16_t rcDrsSetEngineOption(uint16_t option, const void *value);
uint32_t rcDrsEngineOption(uint16_t option);

// Option 1010 as the column-data road tests it on every value: one load.
extern std::atomic<uint32_t> rcEngOptDecimalText;
inline bool rcDrsDecimalTextOn()
{
    return rcEngOptDecimalText.load(std::memory_order_relaxed) != 0;
}
