// Data-source configuration (see dsn_config.h).
#include "dsnconfig/dsn_config.h"

#include "dsnconfig/dsn_strings.h"
#include "platform/dialog.h"

#include <odbcinst.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Every profile read and write in this file names this file, so all data sources are looked up and
// written in the same ODBC ini set.
constexpr const char *kOdbcIni = "ODBC.INI";
// Size of the buffer for both a section's key list and a single value; text that does not fit in
// 8192 bytes is not seen.
constexpr size_t kProfileBuffer = 8192;

// Maps an attribute keyword to the DsnAttributes slot it fills; several keywords may share a slot.
struct KeySlot {
    const char *key;
    DsnSlot slot;
};
// Description and DESC both fill DSN_SLOT_DESCRIPTION, so whichever comes later in the attribute
// list wins.
constexpr KeySlot kKeys[] = {
    {"DSN", DSN_SLOT_NAME},
    {"Description", DSN_SLOT_DESCRIPTION},
    {"DESC", DSN_SLOT_DESCRIPTION},
    {"DBQ", DSN_SLOT_DBQ},
};

// Replaces only the first "%s" of the loaded text with arg; if the text has no "%s", arg is
// dropped and the text comes back unchanged.
std::string Format(int id, const std::string &arg)
{
    std::string text = DsnLoadString(id);
    size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return text;
}

// The keys of a section, in file order.
std::vector<std::string> SectionKeys(const std::string &name)
{
    // Zero-filled, so if nothing is written the loop below stops at once on the first NUL.
    std::vector<char> buf(kProfileBuffer, 0);
    // A null key asks for the section's key names as NUL-separated strings ending in an empty one;
    // n is the number of bytes written.
    int n = SQLGetPrivateProfileString(name.c_str(), nullptr, "", buf.data(), int(buf.size()),
                                       kOdbcIni);
    std::vector<std::string> keys;
    // Each step jumps past the previous key's terminator and stops at n, at the buffer end or at
    // the empty string; "DSN\0DBQ\0\0" yields DSN (i=0) and DBQ (i=4), then stops at i=8.
    for (size_t i = 0; n > 0 && i < size_t(n) && i < buf.size() && buf[i];
         i += std::strlen(&buf[i]) + 1)
        keys.emplace_back(&buf[i]);
    return keys;
}

// On failure it posts ODBC_ERROR_WRITING_SYSINFO_FAILED, naming the key and data source, so
// callers only return DSN_FALSE.
bool WriteKey(const std::string &name, const char *key, const std::string &value)
{
    if (SQLWritePrivateProfileString(name.c_str(), key, value.c_str(), kOdbcIni))
        return true;
    DsnPostError(ODBC_ERROR_WRITING_SYSINFO_FAILED,
                 "cannot write " + std::string(key) + " of data source " + name);
    return false;
}

// Shows a refusal with a window; the installer error is posted either way.
void Refuse(const DsnCall &call, uint32_t code, const std::string &text)
{
    if (call.window)
        PlatDialogCurrent()->Message(DsnLoadString(DSN_TXT_SETUP_CAPTION), text);
    DsnPostError(code, text);
}

} // namespace

void DsnPostError(uint32_t code, const std::string &text)
{
    SQLPostInstallerError(code, text.c_str());
}

// out is reset first, so a slot not in the list stays not given; on false, out keeps the slots
// filled before the long value.
bool DsnParseAttributes(const char *list, DsnAttributes *out)
{
    *out = DsnAttributes{};
    for (const char *p = list; p && *p; p += std::strlen(p) + 1) {
        const char *eq = std::strchr(p, '=');
        if (!eq)
            break;
        // The key ends at the first '=', so the value may itself hold '=': "DBQ=a=b" gives key DBQ
        // and value "a=b".
        size_t keyLength = size_t(eq - p);
        if (keyLength > kDsnKeyMax)
            continue;
        std::string key(p, keyLength);
        // The keywords differ in any case, so a key matches at most one entry; a keyword repeated
        // in the list overwrites its earlier value.
        for (const KeySlot &k : kKeys) {
            if (strcasecmp(key.c_str(), k.key) != 0)
                continue;
            std::string value(eq + 1);
            if (value.size() > kDsnValueMax) {
                DsnPostError(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                             "the value of " + key + " is longer than 255 characters");
                return false;
            }
            // given is kept apart from value, so "DBQ=" still counts as given and is written as an
            // empty value.
            out->given[k.slot] = true;
            out->value[k.slot] = value;
        }
    }
    return true;
}

bool DsnIsBadName(const std::string &name)
{
    // An empty string also has no non-blank character, so both "" and "   " count as bad.
    if (name.find_first_not_of(' ') == std::string::npos)
        return true;
    return name.find_first_of(DsnLoadString(DSN_TXT_BAD_NAME_CHARS)) != std::string::npos;
}

bool DsnIsValidName(const std::string &name)
{
    // The empty test comes first, so name[0] is read only when it exists; "9lives" fails the
    // letter test.
    return !name.empty() && name.size() <= kDsnNameMax &&
           std::isalpha(static_cast<unsigned char>(name[0])) && !DsnIsBadName(name);
}

// A section with no keys counts as absent.
bool DsnExists(const std::string &name) { return !name.empty() && !SectionKeys(name).empty(); }

std::string DsnReadKey(const std::string &name, const char *key)
{
    std::vector<char> buf(kProfileBuffer, 0);
    // An absent key yields the default "", the same as a key with an empty value.
    SQLGetPrivateProfileString(name.c_str(), key, "", buf.data(), int(buf.size()), kOdbcIni);
    return std::string(buf.data());
}

int DsnSetDataSource(const DsnCall &call, const std::string &name, const std::string *description,
                     const std::string *dbq)
{
    // An empty name is posted without any dialog message; invalid names go through Refuse and are
    // also shown when there is a window.
    if (name.empty()) {
        DsnPostError(ODBC_ERROR_INVALID_NAME, "no data source name given");
        return DSN_FALSE;
    }
    if (!DsnIsValidName(name)) {
        Refuse(call, ODBC_ERROR_INVALID_NAME, Format(DSN_TXT_BAD_NAME, name));
        return DSN_FALSE;
    }
    // Case is ignored, so changing "Web" to "web" is not a rename and writes the same section.
    bool renaming =
        !call.givenName.empty() && strcasecmp(call.givenName.c_str(), name.c_str()) != 0;
    bool exists = DsnExists(name);
    if (renaming && exists) {
        Refuse(call, ODBC_ERROR_INVALID_NAME, Format(DSN_TXT_EXISTS, name));
        return DSN_FALSE;
    }
    // Only an add with a window asks; otherwise an existing data source is updated in place,
    // keeping its other keys.
    if (call.add && call.window && exists &&
        !PlatDialogCurrent()->Ask("", Format(DSN_TXT_OVERWRITE, name))) {
        DsnPostError(ODBC_ERROR_USER_CANCELED,
                     "data source " + name + " exists and was not overwritten");
        return DSN_FALSE;
    }
    // The keys a rename carries over, read before anything changes.
    std::vector<std::pair<std::string, std::string>> carried;
    // The old keys are read before any write; Driver is left out because it is written from
    // call.driver below.
    if (renaming)
        for (const std::string &key : SectionKeys(call.givenName))
            if (strcasecmp(key.c_str(), "Driver") != 0)
                carried.emplace_back(key, DsnReadKey(call.givenName, key.c_str()));
    // A new name is registered; an existing one gets only its Driver key rewritten, so its other
    // keys stay.
    if (!exists) {
        if (!SQLWriteDSNToIni(name.c_str(), call.driver.c_str())) {
            DsnPostError(ODBC_ERROR_CREATE_DSN_FAILED, "cannot register data source " + name);
            return DSN_FALSE;
        }
    } else if (!WriteKey(name, "Driver", call.driver)) {
        return DSN_FALSE;
    }
    // Carried keys are written before Description and DBQ, so given values override the carried
    // ones.
    for (const auto &[key, value] : carried)
        if (!WriteKey(name, key.c_str(), value))
            return DSN_FALSE;
    if (description && !WriteKey(name, "Description", *description))
        return DSN_FALSE;
    if (dbq && !WriteKey(name, "DBQ", *dbq))
        return DSN_FALSE;
    // The old section is removed last, so a failure at any earlier step still leaves the old data
    // source in place.
    if (renaming && !SQLRemoveDSNFromIni(call.givenName.c_str())) {
        DsnPostError(ODBC_ERROR_REMOVE_DSN_FAILED, "cannot remove data source " + call.givenName);
        return DSN_FALSE;
    }
    return DSN_TRUE;
}
