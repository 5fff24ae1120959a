// Text of the emulator's database: Mac Roman storage, UTF-8 in fixture files,
// and the collation used by searches, sorts and unique checks.
//
// Fixture text is what applications read through the driver: the driver
// takes the server's Mac Roman bytes as Windows-1252 characters through its
// record mapping (platform/macroman.h, kPlatMacRomanRecords), and the
// translation library gives those as UTF-8. The fixture conversions go the
// same way, so a "€" in a fixture reads back as "€", and one that an
// application stored is saved as "€". Every Windows-1252 character has its
// byte (the five the code page leaves unassigned stand for the control
// characters U+0081, U+008D, U+008F, U+0090 and U+009D), so every stored
// byte survives a save and a load; a character outside Windows-1252 cannot
// be stored.
//
// Collation: each Mac Roman character is taken as its Windows-1252 character,
// folded to upper case the way Windows-1252 folds (a-z, the accented Latin-1
// letters, oe, y with diaeresis), and texts are compared character by
// character on those folded codes; characters without a Windows-1252 form
// sort after all others by their Unicode value. Trailing blanks do not count:
// "abc " equals "ABC".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qxdb {

// Fixture text (UTF-8) to the server's Mac Roman bytes. Returns false (and
// leaves `out` unspecified) when the text is not UTF-8 or holds a character
// outside Windows-1252.
bool QxdbUtf8ToServerText(std::string_view utf8, std::string &out);
// The server's Mac Roman bytes as fixture text (UTF-8).
std::string QxdbServerTextToUtf8(std::string_view mac);

// -1, 0 or 1 under the collation above.
int QxdbCompareText(std::string_view a, std::string_view b);

} // namespace qxdb
