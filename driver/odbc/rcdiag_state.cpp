// The SQLSTATEs of ODBC 3 (see rcdiag_state.h).
#include "driver/odbc/rcdiag_state.h"

#include <cstring>

namespace {

struct StatePair {
    char odbc2[6];
    char odbc3[6];
};

constexpr StatePair kPairs[] = {
    {"01S03", "01001"},
    {"01S04", "01001"},
    {"22005", "22018"},
    {"37000", "42000"},
    {"70100", "HY018"},
    {"S0001", "42S01"},
    {"S0002", "42S02"},
    {"S0011", "42S11"},
    {"S0012", "42S12"},
    {"S0021", "42S21"},
    {"S0022", "42S22"},
    {"S0023", "42S23"},
    {"S1000", "HY000"},
    {"S1001", "HY001"},
    {"S1002", "07009"},
    {"S1003", "HY003"},
    {"S1004", "HY004"},
    // "Parameter number out of range": ODBC 3 tells it as an invalid
    // descriptor index, as it does an invalid parameter number (S1093).
    {"S1005", "07009"},
    // "Error in data conversion" (and a parameter whose type cannot be
    // worked out): ODBC 3's state for a value that does not convert.
    {"S1006", "22018"},
    {"S1007", "HY007"},
    {"S1008", "HY008"},
    {"S1009", "HY009"},
    {"S1010", "HY010"},
    {"S1011", "HY011"},
    {"S1012", "HY012"},
    // "No cursor name available", "Function type out of range": the same
    // subclass in class HY.
    {"S1015", "HY015"},
    {"S1090", "HY090"},
    {"S1091", "HY091"},
    {"S1092", "HY092"},
    {"S1093", "07009"},
    // "Invalid scale value": ODBC 3 has one state for precision and scale.
    {"S1094", "HY104"},
    {"S1095", "HY095"},
    {"S1096", "HY096"},
    {"S1097", "HY097"},
    {"S1098", "HY098"},
    {"S1099", "HY099"},
    {"S1100", "HY100"},
    {"S1101", "HY101"},
    {"S1103", "HY103"},
    {"S1104", "HY104"},
    {"S1105", "HY105"},
    {"S1106", "HY106"},
    {"S1107", "HY107"},
    {"S1108", "HY108"},
    {"S1109", "HY109"},
    {"S1110", "HY110"},
    {"S1111", "HY111"},
    {"S1C00", "HYC00"},
    // "No data at execution values pending": SQLParamData out of turn,
    // ODBC 3's function sequence error.
    {"S1DE0", "HY010"},
    {"S1T00", "HYT00"},
};

} // namespace

void rcDiagToOdbc3(char *state)
{
    for (const StatePair &p : kPairs)
        if (std::strncmp(state, p.odbc2, 5) == 0) {
            std::memcpy(state, p.odbc3, 6);
            return;
        }
}
