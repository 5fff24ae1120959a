// The engine option value readers (see rcopt_engine.h).
#include "driver/odbc/rcopt_engine.h"

#include "driver/engine/tam/rcspy.h"

#include <cstdlib>
#include <cstring>

// Only the first character is read, so "0x10" and "Foo" count as off, while "f" and "no" do not.
bool rcOptValueIsOff(const char *value) { return value[0] == 'F' || value[0] == '0'; }

uint32_t rcOptReadNumber(const char *value)
{
    // Base 0 picks the radix from the prefix; text without leading digits reads as 0.
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
}

void rcSpyCloseAllWindows() { rcSpyClose(); }
