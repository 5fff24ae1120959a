// The connection's translation library and text at the application
// boundary (see rctranslate.h).
#include "driver/odbc/rctranslate.h"

#include "driver/odbc/rcconn.h"
#include "driver/odbc/rctxn.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstr.h"
#include "platform/cp1252.h"
#include "platform/module.h"
#include "platform/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int16_t kErrorTextSize = 512;

// Every byte as one character of its own width.
void MeasureIdentity(rcConn *conn)
{
    std::memset(conn->xlateWidth, 1, sizeof conn->xlateWidth);
    std::memset(conn->xlateLead, 0, sizeof conn->xlateLead);
}

// Posts a failed conversion toward the driver: 22018 with the library's
// text (or ours), on errors (the connection's queue or one of its
// statements'); with no queue the text is left in *keep instead.
bool PostRefused(rcConn *conn, rcErrorQueue *errors, const char *text, std::string *keep = nullptr)
{
    if (errors != nullptr)
        rcErrPostConnQueueState(conn, errors, "22018", 0, text);
    else if (keep != nullptr)
        *keep = text;
    return false;
}

// The Windows-1252 byte of UTF-16 unit u; false (posted) when there is none.
bool NarrowUnit(rcConn *conn, rcErrorQueue *errors, uint16_t u, int64_t position, char *out,
                std::string *keep)
{
    uint8_t byte = 0;
    if (u >= 0xD800 && u <= 0xDFFF ? false : PlatUnicodeToCp1252(u, &byte)) {
        *out = static_cast<char>(byte);
        return true;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "Character U+%04X at position %ld of the text has no Windows-1252 counterpart; "
                  "the data source cannot store it.",
                  u, static_cast<long>(position) + 1);
    return PostRefused(conn, errors, text, keep);
}

// Calls SQLDataSourceToDriver on in (n bytes) into out (size bytes, no
// terminator); *got the library's whole length. False (posted) on failure.
bool LibraryToApp(rcConn *conn, rcErrorQueue *errors, const char *in, int32_t n, char *out,
                  int32_t size, int32_t *got)
{
    unsigned char errorText[kErrorTextSize] = {};
    int16_t errorLength = 0;
    *got = 0;
    if (n == 0)
        return true;
    int ok = conn->xlate.toDriver(conn->xlate.option, SQL_CHAR, const_cast<char *>(in), n, out,
                                  size, got, errorText, kErrorTextSize - 1, &errorLength);
    if (ok && *got >= 0)
        return true;
    errorText[std::clamp<int>(errorLength, 0, kErrorTextSize - 1)] = '\0';
    if (errors != nullptr)
        rcErrPost(errors, RC_MSG_DRIVER_UNABLE_LOAD_TRANSLATE_DLL, nullptr, 0,
                  reinterpret_cast<char *>(errorText));
    return false;
}

} // namespace

void rcXlateUnload(rcConn *conn)
{
    if (conn->xlateModule)
        PlatFreeModule(conn->xlateModule);
    rcMemFree(conn->xlateName);
    conn->xlateName = nullptr;
    conn->xlateModule = nullptr;
    conn->xlate.toSource = nullptr;
    conn->xlate.toDriver = nullptr;
    MeasureIdentity(conn);
}

void rcXlateMeasure(rcConn *conn)
{
    MeasureIdentity(conn);
    if (!conn->xlate.toDriver)
        return;
    for (int b = 1; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out[16];
        int32_t got = 0;
        unsigned char errorText[kErrorTextSize];
        int16_t errorLength = 0;
        // A byte the library refuses or blows up keeps width 1: the value's
        // own call reports the failure.
        if (conn->xlate.toDriver(conn->xlate.option, SQL_CHAR, &in, 1, out, sizeof out, &got,
                                 errorText, kErrorTextSize - 1, &errorLength) &&
            got > 0 && got <= 8) {
            conn->xlateWidth[b] = static_cast<uint8_t>(got);
            if (got > 1)
                conn->xlateLead[static_cast<uint8_t>(out[0])] = static_cast<uint8_t>(got);
        }
    }
}

int64_t rcXlateWholeLength(const rcConn *conn, const char *text, int64_t length)
{
    // A character cut at the end began at most the widest character's
    // width - 1 bytes before it.
    int64_t back = static_cast<int64_t>(rcXlateMaxWidth(conn)) - 1;
    for (int64_t k = 1; k <= back && k <= length; ++k) {
        uint8_t lead = conn->xlateLead[static_cast<uint8_t>(text[length - k])];
        if (lead > k)
            return length - k;
        if (lead > 1)
            break; // the last character that starts a long one ends whole
    }
    return length;
}

int16_t rcXlateLoad(rcConn *conn, const char *name)
{
    if (!name)
        return static_cast<int16_t>(rcErrRaise(&conn->errors, RC_MSG_INVALID_ARGUMENT_VALUE));
    if (!*name) {
        rcXlateUnload(conn);
        return 0;
    }
    size_t n = strnlen(name, kRcXlateNameMax + 1);
    if (n > kRcXlateNameMax) // a cut name would load another file
        return static_cast<int16_t>(
            rcErrRaise(&conn->errors, RC_MSG_DRIVER_UNABLE_LOAD_TRANSLATE_DLL));
    char *copy = static_cast<char *>(rcMemAlloc(n + 1));
    if (!copy)
        return static_cast<int16_t>(rcErrRaise(&conn->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    PlatModule *module = PlatLoadModule(copy);
    void *toSource = module ? PlatModuleSymbol(module, "SQLDriverToDataSource") : nullptr;
    void *toDriver = module ? PlatModuleSymbol(module, "SQLDataSourceToDriver") : nullptr;
    if (!module || !toSource || !toDriver) {
        if (module)
            PlatFreeModule(module);
        rcMemFree(copy);
        return static_cast<int16_t>(
            rcErrRaise(&conn->errors, RC_MSG_DRIVER_UNABLE_LOAD_TRANSLATE_DLL));
    }
    rcXlateUnload(conn);
    conn->xlateName = copy;
    conn->xlateModule = module;
    conn->xlate.toSource = reinterpret_cast<TamXlateFn>(toSource);
    conn->xlate.toDriver = reinterpret_cast<TamXlateFn>(toDriver);
    rcXlateMeasure(conn);
    return 0;
}

bool rcConnTakeTranslationKey(rcConn *conn, const char *key, size_t keyLength, const char *value,
                              size_t valueLength)
{
    auto is = [&](const char *name) {
        return std::strlen(name) == keyLength && PlatAsciiCaseCompareN(name, key, keyLength) == 0;
    };
    char *slot = is("TranslationDLL")      ? conn->xlateConnName
                 : is("TranslationOption") ? conn->xlateConnOption
                                           : nullptr;
    if (!slot)
        return false;
    size_t size =
        slot == conn->xlateConnName ? sizeof conn->xlateConnName : sizeof conn->xlateConnOption;
    if (slot[0] != '\0')
        return true; // the first occurrence wins
    if (valueLength >= 2 && value[0] == '{' && value[valueLength - 1] == '}') {
        ++value;
        valueLength -= 2;
    }
    // A name too long for the slot would load another file: it is kept cut
    // to one character more than a name may have, which rcXlateLoad refuses.
    size_t n = std::min(valueLength, size - 1);
    std::memcpy(slot, value, n);
    slot[n] = '\0';
    return true;
}

bool rcXlateToDataSource(rcConn *conn, rcErrorQueue *stmtErrors, int16_t sqlType, const void *in,
                         int64_t inLength, void *out, int64_t outSize, int64_t *outLength)
{
    return TamTranslateToSource(&conn->xlate, stmtErrors ? stmtErrors : &conn->errors, sqlType, in,
                                inLength, out, outSize, outLength);
}

bool rcXlateToDriver(rcConn *conn, int16_t sqlType, void *buffer, int64_t inLength,
                     int64_t bufferSize, char *errorText)
{
    return TamTranslateToDriver(&conn->xlate, sqlType, buffer, inLength, bufferSize, errorText);
}

uint32_t rcXlateMaxWidth(const rcConn *conn)
{
    if (!rcXlateLoaded(conn))
        return 1;
    uint32_t most = 1;
    for (uint8_t w : conn->xlateWidth)
        most = std::max<uint32_t>(most, w);
    return most;
}

rcXlateMode rcXlateModeOf(const rcConn *conn, int16_t cType, int16_t sqlType)
{
    if (cType == SQL_C_WCHAR)
        return RC_XLATE_WIDE;
    if (cType == SQL_C_CHAR && rcXlateLoaded(conn) && rcSqlIsCharacter(sqlType))
        return RC_XLATE_LIBRARY;
    return RC_XLATE_NONE;
}

bool rcXlateFromApp(rcConn *conn, rcErrorQueue *errors, rcXlateMode mode, const void *in,
                    int64_t length, std::string *out)
{
    out->clear();
    if (in == nullptr)
        return true;
    if (mode == RC_XLATE_WIDE) {
        const auto *units = static_cast<const unsigned char *>(in);
        int64_t n = 0;
        if (length == SQL_NTS)
            while (units[2 * n] != 0 || units[2 * n + 1] != 0)
                ++n;
        else
            n = length < 0 ? 0 : length / 2;
        out->resize(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            uint16_t u = 0;
            std::memcpy(&u, units + 2 * i, 2);
            if (!NarrowUnit(conn, errors, u, i, &(*out)[static_cast<size_t>(i)], out))
                return false;
        }
        return true;
    }
    const char *text = static_cast<const char *>(in);
    int64_t n =
        length == SQL_NTS ? static_cast<int64_t>(std::strlen(text)) : std::max<int64_t>(length, 0);
    if (mode != RC_XLATE_LIBRARY || !rcXlateLoaded(conn) || n == 0) {
        out->assign(text, static_cast<size_t>(n));
        return true;
    }
    if (n > INT32_MAX)
        return PostRefused(conn, errors, "The text is too long to translate.", out);
    // The library reports the whole length; a second call gets the room it
    // asked for when the first was too small.
    out->resize(static_cast<size_t>(n));
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t got = 0;
        unsigned char errorText[kErrorTextSize] = {};
        int16_t errorLength = 0;
        int ok = conn->xlate.toSource(conn->xlate.option, SQL_CHAR, const_cast<char *>(text),
                                      static_cast<int32_t>(n), out->data(),
                                      static_cast<int32_t>(out->size()), &got, errorText,
                                      kErrorTextSize - 1, &errorLength);
        if (!ok) {
            errorText[std::clamp<int>(errorLength, 0, kErrorTextSize - 1)] = '\0';
            return PostRefused(conn, errors,
                               errorText[0] ? reinterpret_cast<char *>(errorText)
                                            : "The translation library refused the text.",
                               out);
        }
        if (got >= 0 && static_cast<size_t>(got) <= out->size()) {
            out->resize(static_cast<size_t>(got));
            return true;
        }
        if (got < 0)
            break;
        out->resize(static_cast<size_t>(got));
    }
    return PostRefused(conn, errors, "The translation library gave no consistent length.", out);
}

bool rcXlateToApp(rcConn *conn, rcErrorQueue *errors, const char *in, int64_t length,
                  std::string *out)
{
    int64_t n =
        length == SQL_NTS ? static_cast<int64_t>(std::strlen(in)) : std::max<int64_t>(length, 0);
    if (!rcXlateLoaded(conn) || n == 0 || n > INT32_MAX) {
        out->assign(in, static_cast<size_t>(n));
        return true;
    }
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i)
        total += conn->xlateWidth[static_cast<uint8_t>(in[i])];
    out->resize(static_cast<size_t>(total));
    int32_t got = 0;
    if (!LibraryToApp(conn, errors, in, static_cast<int32_t>(n), out->data(),
                      static_cast<int32_t>(total), &got))
        return false;
    out->resize(static_cast<size_t>(std::clamp<int64_t>(got, 0, total)));
    return true;
}

bool rcXlateCopyOut(rcConn *conn, char *out, const char *text, int64_t size, int64_t *full)
{
    if (!rcXlateLoaded(conn))
        return rcCopyOutString(out, text, size, full);
    std::string translated;
    // A text the library cannot give goes out as the driver has it; nothing
    // is posted (diagnostics themselves come this way).
    if (!rcXlateToApp(conn, nullptr, text, SQL_NTS, &translated))
        return rcCopyOutString(out, text, size, full);
    if (full)
        *full = static_cast<int64_t>(translated.size());
    if (out == nullptr || size <= 0)
        return !translated.empty();
    // Whole characters only: the cut falls after the last source byte whose
    // translation still fits.
    int64_t room = size - 1, used = 0, k = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        int64_t w = conn->xlateWidth[static_cast<uint8_t>(text[i])];
        if (used + w > room)
            break;
        used += w;
        ++k;
    }
    used = std::min<int64_t>(used, static_cast<int64_t>(translated.size()));
    std::memcpy(out, translated.data(), static_cast<size_t>(used));
    out[used] = '\0';
    return used < static_cast<int64_t>(translated.size());
}

namespace {

// Reads the driver's text of a value from offset on into scratch: at most
// want bytes (all of it when want is negative); *left the bytes from offset
// to the end. 0, or -1 with the error posted.
int16_t ReadText(rcXlateReadFn read, void *context, std::vector<char> *scratch, uint32_t offset,
                 int64_t want, int32_t *left, bool *isNull)
{
    size_t cap = want >= 0 ? static_cast<size_t>(want) + 1 : std::max<size_t>(scratch->size(), 256);
    if (scratch->size() < cap)
        scratch->resize(cap);
    int32_t size = static_cast<int32_t>(std::min<size_t>(cap, INT32_MAX));
    if (read(context, offset, scratch->data(), size, left, isNull) != 0)
        return -1;
    if (want < 0 && !*isNull && *left >= size) {
        scratch->resize(static_cast<size_t>(*left) + 1);
        size = *left + 1;
        if (read(context, offset, scratch->data(), size, left, isNull) != 0)
            return -1;
    }
    *left = std::clamp<int32_t>(*left, 0, size - 1);
    return 0;
}

// The application's bytes of one character c of the driver's text into
// out (16 bytes); their count, or -1 with the error posted.
int32_t OneCharacter(rcConn *conn, rcErrorQueue *errors, rcXlateMode mode, unsigned char c,
                     char *out)
{
    if (mode == RC_XLATE_WIDE) {
        uint16_t u = PlatCp1252ToUnicode(c);
        std::memcpy(out, &u, 2);
        return 2;
    }
    int32_t got = 0;
    char in = static_cast<char>(c);
    if (!LibraryToApp(conn, errors, &in, 1, out, 16, &got))
        return -1;
    return std::clamp<int32_t>(got, 0, 16);
}

} // namespace

int16_t rcXlateDeliverText(rcConn *conn, rcErrorQueue *errors, rcXlateMode mode,
                           std::vector<char> *scratch, rcXlateReadFn read, void *context,
                           void *value, int64_t bufferLength, SQLLEN *length, uint32_t maxLength,
                           rcXlatePiece *piece, bool *more)
{
    *more = false;
    const bool wide = mode == RC_XLATE_WIDE;
    const int64_t unit = wide ? 2 : 1;
    auto widthOf = [&](unsigned char c) -> int64_t { return wide ? 2 : conn->xlateWidth[c]; };
    char *out = static_cast<char *>(value);
    bool hasRoom = out != nullptr && bufferLength >= unit;
    // Room before the terminator, in whole units.
    const int64_t room = hasRoom ? (bufferLength / unit - 1) * unit : 0;
    int32_t count = 0; // bytes of the driver's text read, from piece->source on
    bool isNull = false;
    if (piece->left < 0) {
        // The first piece reads the value whole and measures what the
        // application receives of it: whole characters up to SQL_MAX_LENGTH.
        if (ReadText(read, context, scratch, piece->source, -1, &count, &isNull) != 0)
            return -1;
        if (isNull) {
            if (hasRoom)
                std::memset(out, 0, static_cast<size_t>(unit));
            if (length)
                *length = SQL_NULL_DATA;
            return 0;
        }
        const auto *src = reinterpret_cast<const unsigned char *>(scratch->data());
        int64_t limit = INT64_MAX;
        if (maxLength != 0)
            limit = maxLength > piece->delivered ? maxLength - piece->delivered : 0;
        int64_t total = 0;
        int32_t k = 0;
        for (; k < count && total + widthOf(src[k]) <= limit; ++k)
            total += widthOf(src[k]);
        piece->left = total;
        piece->stop = piece->source + static_cast<uint32_t>(k);
        count = k;
    } else {
        // Later pieces read what they can deliver: every byte of the
        // driver's text gives at least one byte, and the character split
        // last time is read again.
        int64_t want = std::min<int64_t>(piece->stop - piece->source, room + 2);
        if (ReadText(read, context, scratch, piece->source, want, &count, &isNull) != 0)
            return -1;
        count = static_cast<int32_t>(std::min<int64_t>(count, want));
    }
    const auto *src = reinterpret_cast<const unsigned char *>(scratch->data());
    const int64_t avail = std::min(room, piece->left);
    int64_t m = 0; // bytes written
    int32_t i = 0; // bytes of the driver's text gone out whole
    char one[16];
    // The rest of the character the last piece split.
    if (piece->split > 0 && count > 0 && avail > 0) {
        int32_t w = OneCharacter(conn, errors, mode, src[0], one);
        if (w < 0)
            return -1;
        int64_t rest = std::max<int64_t>(w - piece->split, 0);
        int64_t n = std::min(rest, avail);
        std::memcpy(out, one + piece->split, static_cast<size_t>(n));
        m = n;
        if (n < rest) {
            piece->split = static_cast<uint8_t>(piece->split + n);
        } else {
            piece->split = 0;
            i = 1;
        }
    }
    if (piece->split == 0) {
        // Whole characters that fit.
        int64_t whole = 0;
        int32_t k = i;
        for (; k < count && m + whole + widthOf(src[k]) <= avail; ++k)
            whole += widthOf(src[k]);
        if (k > i) {
            if (wide) {
                for (int32_t j = i; j < k; ++j) {
                    uint16_t u = PlatCp1252ToUnicode(src[j]);
                    std::memcpy(out + m + 2 * (j - i), &u, 2);
                }
            } else {
                int32_t got = 0;
                if (!LibraryToApp(conn, errors, reinterpret_cast<const char *>(src + i), k - i,
                                  out + m, static_cast<int32_t>(avail - m), &got))
                    return -1;
                // A library whose answer is not its measure: what it wrote
                // counts.
                got = std::clamp<int32_t>(got, 0, static_cast<int32_t>(avail - m));
                piece->left += got - whole;
                whole = got;
            }
            m += whole;
            i = k;
        }
        // A character that does not fit whole gives the bytes that do; the
        // next piece starts with the rest (UTF-16 units are never split).
        if (!wide && m < avail && i < count) {
            int32_t w = OneCharacter(conn, errors, mode, src[i], one);
            if (w < 0)
                return -1;
            int64_t n = std::min<int64_t>(avail - m, w);
            std::memcpy(out + m, one, static_cast<size_t>(n));
            m += n;
            if (n < w)
                piece->split = static_cast<uint8_t>(n);
            else
                ++i;
        }
    }
    if (hasRoom)
        std::memset(out + m, 0, static_cast<size_t>(unit));
    if (length)
        *length = static_cast<SQLLEN>(piece->left);
    piece->source += static_cast<uint32_t>(i);
    piece->delivered += static_cast<uint32_t>(m);
    piece->left = std::max<int64_t>(piece->left - m, 0);
    if (piece->left == 0)
        return 0;
    *more = true;
    rcErrRaise(errors, RC_MSG_DATA_TRUNCATED);
    return 1;
}
