// Converters between the character, numeric-text, bit, integer, real,
// double and binary classes.
//
// The numeric classes are read into one of two carriers (a 64-bit integer
// or a double) and written out with the target's range test, so every
// numeric cell shares one path. A failing range test stores nothing.
#include "driver/core/rccnvimpl.h"
#include "platform/hexdigit.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The double and float machine epsilons (2^-52 and 2^-23). They are used only to decide whether a
// value bound for the bit class is exactly 0 or 1.
constexpr double kDoubleEpsilon = 2.220446049250313e-16;
constexpr double kRealEpsilon = 1.1920928955078125e-7;

// The integer classes, bit excluded, must lie contiguously from kClsSTiny to kClsULong.
bool isIntegerClass(int c) { return c >= kClsSTiny && c <= kClsULong; }
bool isUnsignedClass(int c) { return c == kClsUTiny || c == kClsUShort || c == kClsULong; }
bool isFloatClass(int c) { return c == kClsReal || c == kClsDouble; }

// Returns the byte width of each numeric class's C form, and 0 for every other class.
int classWidth(int c)
{
    switch (c) {
    case kClsBit:
    case kClsSTiny:
    case kClsUTiny: return 1;
    case kClsSShort:
    case kClsUShort: return 2;
    case kClsSLong:
    case kClsULong:
    case kClsReal: return 4;
    case kClsDouble: return 8;
    default: return 0;
    }
}

// A number's bytes copied as they stand (width: its class's) when `have`
// bytes hold them; `fail` otherwise.
int copyNumberBytes(const void *src, void *dst, int width, int32_t have, int fail, int32_t *outLen)
{
    // The caller chooses the failure code: out of range when the destination is too small, invalid
    // when the source bytes are too few.
    if (have < width)
        return fail;
    std::memcpy(dst, src, static_cast<size_t>(width));
    *outLen = width;
    return kCnvOk;
}

// Reading into 64 bits lets every integer class, up to ULong's 4294967295, be held without loss.
// The default case serves ULong.
int64_t readInteger(const void *src, int cls)
{
    switch (cls) {
    case kClsBit:
    case kClsUTiny: return rcCnvLoad<uint8_t>(src);
    case kClsSTiny: return rcCnvLoad<int8_t>(src);
    case kClsSShort: return rcCnvLoad<int16_t>(src);
    case kClsUShort: return rcCnvLoad<uint16_t>(src);
    case kClsSLong: return rcCnvLoad<int32_t>(src);
    default: return rcCnvLoad<uint32_t>(src);
    }
}

double readFloat(const void *src, int cls)
{
    return cls == kClsReal ? rcCnvLoad<float>(src) : rcCnvLoad<double>(src);
}

// Returns false for any class that is not an integer class.
bool integerFits(int64_t v, int cls)
{
    switch (cls) {
    case kClsBit: return v == 0 || v == 1;
    case kClsSTiny: return v >= -128 && v <= 127;
    case kClsUTiny: return v >= 0 && v <= 255;
    case kClsSShort: return v >= -32768 && v <= 32767;
    case kClsUShort: return v >= 0 && v <= 65535;
    case kClsSLong: return v >= INT32_MIN && v <= INT32_MAX;
    case kClsULong: return v >= 0 && v <= UINT32_MAX;
    default: return false;
    }
}

// Stores an integer already known to fit the class.
void storeInteger(int64_t v, void *dst, int cls, int32_t *outLen)
{
    // The value is stored as its low bytes. For example, -1 stored into SShort becomes 0xFFFF.
    switch (cls) {
    case kClsBit:
    case kClsSTiny:
    case kClsUTiny: {
        uint8_t b = static_cast<uint8_t>(v);
        std::memcpy(dst, &b, 1);
        break;
    }
    case kClsSShort:
    case kClsUShort: {
        uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(dst, &s, 2);
        break;
    }
    default: {
        uint32_t l = static_cast<uint32_t>(v);
        std::memcpy(dst, &l, 4);
        break;
    }
    }
    *outLen = classWidth(cls);
}

int storeFloat(double v, void *dst, int cls, int32_t *outLen)
{
    if (cls == kClsReal) {
        // Only reals are range-checked. An infinity passes, and so does NaN, since the comparison
        // is false. For example, 1e39 fails and nothing is stored.
        if (!std::isinf(v) && std::fabs(v) > 3.4028234663852886e38)
            return kCnvOutOfRange;
        float f = static_cast<float>(v);
        std::memcpy(dst, &f, 4);
        *outLen = 4;
    } else {
        std::memcpy(dst, &v, 8);
        *outLen = 8;
    }
    return kCnvOk;
}

// A double into an integer class, truncating toward zero.
int doubleToInteger(double v, int srcCls, void *dst, int dstCls, int32_t *outLen)
{
    // NaN is rejected here because every later comparison would be false.
    if (std::isnan(v))
        return kCnvOutOfRange;
    if (dstCls == kClsBit) {
        // The bit class accepts only 0 <= v < 2. For example, 0.5 stores 0 and is reported as
        // truncated; 1.0000000001 from a double stores 1 but differs from 1 by more than the
        // epsilon, so it is also reported as truncated.
        if (v < 0 || v >= 2)
            return kCnvOutOfRange;
        double eps = srcCls == kClsReal ? kRealEpsilon : kDoubleEpsilon;
        storeInteger(static_cast<int64_t>(v), dst, dstCls, outLen);
        return (std::fabs(v) <= eps || std::fabs(v - 1.0) <= eps) ? kCnvOk : kCnvTruncated;
    }
    // This test runs before truncation. For example, -0.5 into UShort is out of range even though
    // it would truncate to 0.
    if (isUnsignedClass(dstCls) && v < 0)
        return kCnvOutOfRange;
    double t = std::trunc(v);
    // Bounding the value before the int64 cast keeps the cast defined for huge magnitudes.
    if (t < -2147483648.0 || t > 4294967295.0)
        return kCnvOutOfRange;
    int64_t i = static_cast<int64_t>(t);
    if (!integerFits(i, dstCls))
        return kCnvOutOfRange;
    storeInteger(i, dst, dstCls, outLen);
    // A fractional part makes the result truncated. For example, 3.7 stores 3.
    return t != v ? kCnvTruncated : kCnvOk;
}

} // namespace

RC_CNV_CONVERTER(rcCnvCharCopy)
{
    (void)srcClass, (void)dstClass, (void)precision, (void)scale;
    // The core hands over the text length, or SQL_NTS for terminated text.
    const char *text = static_cast<const char *>(src);
    // The result length is always the full source length. For example, "hello" with dstLen 5
    // stores "hell", sets outLen to 5 and reports truncated. With dstLen 0 nothing is written.
    size_t n = srcLen >= 0 ? static_cast<size_t>(srcLen) : std::strlen(text);
    char *out = static_cast<char *>(dst);
    *outLen = static_cast<int32_t>(n);
    if (static_cast<int64_t>(n) < dstLen) {
        std::memcpy(out, text, n);
        out[n] = '\0';
        return kCnvOk;
    }
    if (dstLen > 0) {
        std::memcpy(out, text, static_cast<size_t>(dstLen) - 1);
        out[dstLen - 1] = '\0';
    }
    return kCnvTruncated;
}

RC_CNV_CONVERTER(rcCnvNumericTextToChar)
{
    // Only fraction digits may be cut: a destination that cannot hold the
    // sign and the integer digits is out of range, as for a double. A length
    // of 0 still only reports the length.
    const char *text = static_cast<const char *>(src);
    size_t n = srcLen >= 0 ? static_cast<size_t>(srcLen) : std::strlen(text);
    if (dstLen > 0) {
        const void *point = std::memchr(text, '.', n);
        bool exponent =
            std::memchr(text, 'e', n) != nullptr || std::memchr(text, 'E', n) != nullptr;
        // The protected part is the sign and the integer digits, or the whole text when there is
        // no point or there is an exponent. For example, "-123.45" with dstLen 5 stores "-123" as
        // truncated, while dstLen 4 is out of range.
        size_t protect = point != nullptr && !exponent
                             ? static_cast<size_t>(static_cast<const char *>(point) - text)
                             : n;
        if (static_cast<int64_t>(protect) >= dstLen)
            return kCnvOutOfRange;
    }
    return rcCnvCharCopy(src, srcClass, static_cast<int32_t>(n), dst, dstClass, dstLen, precision,
                         scale, outLen);
}

RC_CNV_CONVERTER(rcCnvTextToNumericTextConv)
{
    (void)srcClass, (void)srcLen, (void)dstClass;
    // The source length is ignored because the core always hands this converter terminated text.
    return rcCnvTextToNumericText(static_cast<const char *>(src), static_cast<char *>(dst), dstLen,
                                  precision, scale, outLen);
}

RC_CNV_CONVERTER(rcCnvTextToNumber)
{
    (void)srcClass, (void)srcLen, (void)dstLen, (void)precision, (void)scale;
    const char *text = static_cast<const char *>(src);
    // Text bound for the bit class is parsed as a double. For example, "1.5" stores 1 and is
    // reported as truncated, and "2" or "NaN" is out of range.
    if (dstClass == kClsBit) {
        double v;
        int rc = rcCnvTextToDouble(text, v);
        if (rc != kCnvOk)
            return rc;
        if (!(v >= 0 && v < 2))
            return kCnvOutOfRange;
        storeInteger(static_cast<int64_t>(v), dst, dstClass, outLen);
        return (v == 0 || v == 1) ? kCnvOk : kCnvTruncated;
    }
    if (isFloatClass(dstClass)) {
        double v;
        int rc = rcCnvTextToDouble(text, v);
        if (rc != kCnvOk)
            return rc;
        return storeFloat(v, dst, dstClass, outLen);
    }
    int64_t v;
    int rc;
    // Unsigned classes are parsed as 32-bit unsigned and the rest as 32-bit signed. The class
    // range is tested afterwards, so "300" into STiny is out of range, and a truncation reported
    // by the parser is returned after the value is stored.
    if (isUnsignedClass(dstClass)) {
        uint32_t u;
        rc = rcCnvTextToULong(text, u);
        v = u;
    } else {
        int32_t s;
        rc = rcCnvTextToLong(text, s);
        v = s;
    }
    if (rc != kCnvOk && rc != kCnvTruncated)
        return rc;
    if (!integerFits(v, dstClass))
        return kCnvOutOfRange;
    storeInteger(v, dst, dstClass, outLen);
    return rc;
}

RC_CNV_CONVERTER(rcCnvHexToBinary)
{
    (void)srcClass, (void)srcLen, (void)dstClass, (void)precision, (void)scale;
    const char *text = static_cast<const char *>(src);
    size_t n = std::strlen(text);
    // The whole text is validated before anything is written, so invalid text leaves dst
    // unchanged.
    for (size_t i = 0; i < n; ++i)
        if (PlatHexDigit(text[i]) < 0)
            return kCnvInvalid;
    size_t pairs = n / 2;
    size_t room = dstLen > 0 ? static_cast<size_t>(dstLen) : 0;
    // The stored count is capped at the room, and outLen reports what was stored rather than the
    // full length. For example, "0A1B2C" with dstLen 2 stores 2 bytes and is reported as
    // truncated.
    size_t stored = pairs < room ? pairs : room;
    uint8_t *out = static_cast<uint8_t *>(dst);
    for (size_t i = 0; i < stored; ++i)
        out[i] =
            static_cast<uint8_t>(PlatHexDigit(text[2 * i]) << 4 | PlatHexDigit(text[2 * i + 1]));
    *outLen = static_cast<int32_t>(stored);
    return pairs > room ? kCnvTruncated : kCnvOk;
}

RC_CNV_CONVERTER(rcCnvNumberToText)
{
    (void)srcLen, (void)scale;
    char *out = static_cast<char *>(dst);
    if (srcClass == kClsBit) {
        // Bit text needs two bytes, one digit and the NUL.
        if (dstLen < 2)
            return kCnvOutOfRange;
        uint8_t b;
        std::memcpy(&b, src, 1);
        out[0] = b != 0 ? '1' : '0';
        out[1] = '\0';
        *outLen = 1;
        return kCnvOk;
    }
    // A character destination is limited by its length, and numeric text by its precision. Reals
    // are written with 7 significant digits and doubles with 15.
    int32_t limit = dstClass == kClsChar ? dstLen : precision;
    if (isIntegerClass(srcClass)) {
        int64_t v = readInteger(src, srcClass);
        if (srcClass == kClsULong)
            return rcCnvULongToText(static_cast<uint32_t>(v), out, dstLen, limit, outLen);
        return rcCnvLongToText(static_cast<int32_t>(v), out, dstLen, limit, outLen);
    }
    double v = readFloat(src, srcClass);
    int digits = srcClass == kClsReal ? 7 : 15;
    if (dstClass == kClsChar)
        return rcCnvDoubleToText(v, out, dstLen, digits, outLen);
    char text[64];
    // The buffer end leaves one byte for the terminator written next.
    auto res = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::general, digits);
    *res.ptr = '\0';
    return rcCnvTextToNumericText(text, out, dstLen, precision, scale, outLen);
}

RC_CNV_CONVERTER(rcCnvNumberToNumber)
{
    (void)srcLen, (void)dstLen, (void)precision, (void)scale;
    if (isFloatClass(srcClass)) {
        double v = readFloat(src, srcClass);
        if (isFloatClass(dstClass))
            return storeFloat(v, dst, dstClass, outLen);
        return doubleToInteger(v, srcClass, dst, dstClass, outLen);
    }
    int64_t v = readInteger(src, srcClass);
    // Integer sources become doubles exactly. A real can round large values: for example, 16777217
    // stored as a real becomes 16777216.
    if (srcClass == kClsBit && !isFloatClass(dstClass)) {
        // Bit values are copied as bytes into the byte classes, zero-extended into wider ones.
        storeInteger(v, dst, dstClass, outLen);
        return kCnvOk;
    }
    if (isFloatClass(dstClass))
        return storeFloat(static_cast<double>(v), dst, dstClass, outLen);
    if (!integerFits(v, dstClass))
        return kCnvOutOfRange;
    storeInteger(v, dst, dstClass, outLen);
    return kCnvOk;
}

RC_CNV_CONVERTER(rcCnvNumberToBinary)
{
    (void)srcLen, (void)dstClass, (void)precision, (void)scale;
    // Copies the raw bytes in machine order. The core's width table gives binary 0, so this is the
    // only size check.
    return copyNumberBytes(src, dst, classWidth(srcClass), dstLen, kCnvOutOfRange, outLen);
}

RC_CNV_CONVERTER(rcCnvBinaryToHex)
{
    (void)srcClass, (void)dstClass, (void)precision, (void)scale;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint8_t *bytes = static_cast<const uint8_t *>(src);
    char *out = static_cast<char *>(dst);
    int64_t n = srcLen > 0 ? srcLen : 0;
    int64_t i = 0;
    // Stops when the next pair plus the NUL would not fit. For example, 3 bytes with dstLen 6
    // writes 4 digits and the NUL, reports outLen 6 and is truncated; dstLen 7 holds all 3 bytes.
    for (; i < n && 2 * (i + 1) < dstLen; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    if (dstLen > 0)
        out[2 * i] = '\0';
    *outLen = static_cast<int32_t>(2 * n);
    return (n == 0 || 2 * n < dstLen) ? kCnvOk : kCnvTruncated;
}

RC_CNV_CONVERTER(rcCnvBinaryToNumericText)
{
    (void)srcClass, (void)dstClass;
    // The bytes are read as text up to a NUL or the source length.
    char text[512];
    const char *bytes = static_cast<const char *>(src);
    int32_t n = 0;
    // At most 511 bytes are copied; a 512th byte that is not NUL makes the text invalid. A
    // negative source length gives empty text.
    while (n < srcLen && bytes[n] != '\0') {
        if (n == static_cast<int32_t>(sizeof text) - 1)
            return kCnvInvalid;
        text[n] = bytes[n];
        ++n;
    }
    text[n] = '\0';
    return rcCnvTextToNumericText(text, static_cast<char *>(dst), dstLen, precision, scale, outLen);
}

RC_CNV_CONVERTER(rcCnvBinaryToNumber)
{
    (void)srcClass, (void)dstLen, (void)precision, (void)scale;
    // The source must supply at least the class width; any extra bytes are ignored. Only the real
    // and double cells use this converter.
    return copyNumberBytes(src, dst, classWidth(dstClass), srcLen, kCnvInvalid, outLen);
}

RC_CNV_CONVERTER(rcCnvBinaryCopy)
{
    (void)srcClass, (void)dstClass, (void)precision, (void)scale;
    // The copy is capped at the room with no terminator added. outLen reports the full source
    // length, and a longer source is reported as truncated.
    int32_t n = srcLen > 0 ? srcLen : 0;
    int32_t room = dstLen > 0 ? dstLen : 0;
    if (n > 0 && room > 0)
        std::memcpy(dst, src, static_cast<size_t>(n < room ? n : room));
    *outLen = n;
    return n > room ? kCnvTruncated : kCnvOk;
}
