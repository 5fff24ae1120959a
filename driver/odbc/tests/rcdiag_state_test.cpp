// The ODBC 3 SQLSTATEs of the driver's ODBC 2 ones.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "driver/core/rcstrings.h"
#include "driver/odbc/rcdiag_state.h"
#include "platform/strings.h"

namespace {

std::string Odbc3(const char *state)
{
    char s[6] = {};
    std::memcpy(s, state, 5);
    rcDiagToOdbc3(s);
    return s;
}

TEST(RcDiagState, Odbc2StatesBecomeTheirOdbc3States)
{
    const struct {
        const char *odbc2, *odbc3;
    } cases[] = {
        // As the unixODBC Driver Manager maps them.
        {"S1000", "HY000"},
        {"S1001", "HY001"},
        {"S1008", "HY008"},
        {"S1009", "HY009"},
        {"S1010", "HY010"},
        {"S1002", "07009"},
        {"S1093", "07009"},
        {"S1104", "HY104"},
        {"S1C00", "HYC00"},
        {"S1T00", "HYT00"},
        {"S0002", "42S02"},
        {"S0022", "42S22"},
        {"37000", "42000"},
        {"22005", "22018"},
        {"70100", "HY018"},
        {"01S04", "01001"},
        // The driver's states the Driver Manager does not know.
        {"S1094", "HY104"},
        {"S1006", "22018"},
        {"S1005", "07009"},
        {"S1015", "HY015"},
        {"S1095", "HY095"},
        {"S1DE0", "HY010"},
        // The same in both versions.
        {"01004", "01004"},
        {"22001", "22001"},
        {"22003", "22003"},
        {"22008", "22008"},
        {"24000", "24000"},
        {"08S01", "08S01"},
        {"07001", "07001"},
        {"IM001", "IM001"},
        {"HY000", "HY000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Odbc3(c.odbc2), c.odbc3) << c.odbc2;
}

// Every message of the driver in an ODBC 2 class of its own (S0, S1) has an
// ODBC 3 state.
TEST(RcDiagState, EveryOdbc2OnlyStateOfTheDriverHasOne)
{
    for (size_t i = 0; i < kRcDriverStringTable.count; ++i) {
        const char *text = kRcDriverStringTable.entries[i].text;
        if (std::strlen(text) < 5 || text[0] != 'S' || (text[1] != '0' && text[1] != '1'))
            continue;
        bool state = true;
        for (int k = 2; k < 5; ++k)
            state = state && (std::isdigit(static_cast<unsigned char>(text[k])) ||
                              std::isupper(static_cast<unsigned char>(text[k])));
        if (!state)
            continue;
        std::string mapped = Odbc3(text);
        EXPECT_NE(mapped.substr(0, 2), "S0") << text;
        EXPECT_NE(mapped.substr(0, 2), "S1") << text;
    }
}

} // namespace
