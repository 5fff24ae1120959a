// Finishing of column values on their way to the application (see
// rcexefmt.h).
#include "driver/engine/exec/rcexefmt.h"

#include <cstring>
#include <sql.h>

#include "driver/core/rccnv.h"
#include "driver/core/rclock.h"
#include "driver/engine/plan/rcengopt.h"

// Pads decimal text in place to exactly `scale` fraction digits: "12.5" with scale 3 grows by 2 to
// "12.500" (length 6), "7" with scale 2 gets a point and becomes "7.00"; on false the text is
// untouched.
bool rcFmtNumeric(char *text, int scale, int32_t bufferLength, int32_t *length)
{
    if (text == nullptr || scale <= 0 || scale >= 38 || scale + 2 > bufferLength)
        return false;
    size_t n = strnlen(text, 74);
    // A text of 74 or more characters is left as it is.
    if (n >= 74)
        return false;
    const char *point = static_cast<const char *>(std::memchr(text, '.', n));
    size_t grown = n;
    if (point != nullptr) {
        size_t digits = n - static_cast<size_t>(point - text) - 1;
        // A text that already has `scale` or more fraction digits needs no padding.
        if (digits >= static_cast<size_t>(scale))
            return false;
        grown = n + (static_cast<size_t>(scale) - digits);
        // The grown text must leave a byte for its terminator inside the buffer.
        if (grown >= static_cast<size_t>(bufferLength))
            return false;
        std::memset(text + n, '0', grown - n);
    } else {
        grown = n + 1 + static_cast<size_t>(scale);
        if (grown >= static_cast<size_t>(bufferLength))
            return false;
        text[n] = '.';
        std::memset(text + n + 1, '0', static_cast<size_t>(scale));
    }
    text[grown] = '\0';
    if (length != nullptr)
        *length = static_cast<int32_t>(grown);
    return true;
}

// Pads a CHAR value with spaces, a BINARY one with zero bytes, from the bytes read up to the
// stored length or the buffer's room; returns true when the value from `offset` does not fit.
bool rcFmtPadFixed(int16_t storedType, uint32_t storedLength, void *buffer, int32_t bufferLength,
                   uint32_t offset, int32_t *outLength)
{
    const bool text = storedType == SQL_CHAR;
    uint32_t have = *outLength > 0 ? static_cast<uint32_t>(*outLength) : 0;
    // The room for the value's bytes: a text keeps its terminator's byte.
    uint32_t room = bufferLength > 0 ? static_cast<uint32_t>(bufferLength) - (text ? 1u : 0u) : 0;
    // Other types, or a piece that already reaches the stored length, are not padded; only the
    // truncation answer is given.
    if ((!text && storedType != SQL_BINARY) || offset >= storedLength ||
        uint64_t{offset} + have >= storedLength)
        return have > room; // the value reaches its length: as read
    // E.g. CHAR(10), buffer 8, offset 0, 3 bytes read: room 7, rest 10, end 7, start 3; spaces go
    // to bytes 3 to 6, the terminator to byte 7, the length becomes 10 and the result true.
    uint32_t rest = storedLength - offset;
    uint32_t end = rest < room ? rest : room;
    uint32_t start = have < end ? have : end;
    if (buffer != nullptr && bufferLength > 0) {
        auto *bytes = static_cast<unsigned char *>(buffer);
        std::memset(bytes + start, text ? ' ' : 0, end - start);
        if (text)
            bytes[end] = '\0';
    }
    *outLength = static_cast<int32_t>(rest > INT32_MAX ? INT32_MAX : rest);
    return rest > room;
}

uint32_t rcFmtFinishFixed(int16_t storedType, uint32_t storedLength, void *buffer, uint32_t room,
                          uint32_t got)
{
    if (got >= storedLength || buffer == nullptr)
        return got;
    // `room` excludes a CHAR's terminator; adding it back lets the padding's own subtraction
    // arrive at the same room: CHAR(5), room 5, got 2 pads to 5.
    uint32_t whole = room + (storedType == SQL_CHAR ? 1u : 0u);
    int32_t length = static_cast<int32_t>(got);
    rcFmtPadFixed(storedType, storedLength, buffer,
                  static_cast<int32_t>(whole > INT32_MAX ? INT32_MAX : whole), 0, &length);
    return static_cast<uint32_t>(length);
}

bool rcFmtFinishBinaryPiece(uint32_t storedLength, void *buffer, int32_t bufferLength,
                            uint32_t offset, int32_t *outLength)
{
    return rcFmtPadFixed(SQL_BINARY, storedLength, buffer, bufferLength, offset, outLength);
}

// Only when decimal text is switched on; the engine option is read and the text padded under the
// driver lock, held until return.
void rcFmtDecimalText(int scale, char *buffer, int32_t bufferLength, int32_t *outLength)
{
    if (!rcDrsDecimalTextOn() || buffer == nullptr || bufferLength <= 0)
        return;
    rcDriverLockHold driverLock;
    if (rcDrsEngineOption(RC_ENGOPT_DECIMAL_TEXT) != 0)
        rcFmtNumeric(buffer, scale, bufferLength, outLength);
}
