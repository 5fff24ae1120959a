// Values as a pushed filter compares them (see rcplnpush.h): literals typed
// while a filter is made (rcplnpush.cpp) and parameter values bound at each
// open (rcplnbind.cpp) convert exactly, or not at all.
#include "driver/engine/plan/rcplnpush.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "driver/core/rccnvimpl.h"
#include "driver/core/rcdate.h"

namespace {

// An exact decimal: sign, digits (at most 38 significant), power of ten.
struct Decimal {
    bool negative = false;
    __uint128_t mantissa = 0;
    int exponent = 0;
};

// Through the driver's one number scanner; the digits go into the mantissa
// and the point into the exponent.
bool ParseDecimal(const std::string &text, Decimal *out)
{
    *out = Decimal{};
    CnvScannedNumber s;
    if (rcCnvScanNumber(text.c_str(), s) != kCnvOk || s.exponent > 400 || s.exponent < -400)
        return false;
    out->negative = s.negative;
    int digits = 0;
    auto add = [&](const char *p, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            if (out->mantissa == 0 && p[i] == '0')
                continue;
            if (++digits > 38)
                return false;
            out->mantissa = out->mantissa * 10 + static_cast<unsigned>(p[i] - '0');
        }
        return true;
    };
    if (!add(s.intDigits, s.intCount) || !add(s.fracDigits, s.fracCount))
        return false;
    out->exponent = s.exponent - s.fracCount;
    return true;
}

// The whole number a decimal is, when it is one and fits 64 bits.
bool ExactInteger(const Decimal &d, int64_t *out)
{
    __uint128_t m = d.mantissa;
    int e = d.exponent;
    while (e < 0 && m != 0) {
        if (m % 10 != 0)
            return false;
        m /= 10;
        ++e;
    }
    for (; e > 0 && m != 0; --e) {
        m *= 10;
        if (m > static_cast<__uint128_t>(INT64_MAX) + 1)
            return false;
    }
    if (m > static_cast<__uint128_t>(INT64_MAX) + (d.negative ? 1 : 0))
        return false;
    *out =
        d.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(m)) : static_cast<int64_t>(m);
    return true;
}

// The double a decimal is, when it is exactly one: m x 10^e = m x 5^e x 2^e
// needs 5^-e to divide m (e < 0) and what is left to fit 53 bits.
bool ExactDouble(const Decimal &d, double *out)
{
    __uint128_t m = d.mantissa;
    int e = d.exponent;
    if (m == 0) {
        *out = d.negative ? -0.0 : 0.0;
        return true;
    }
    int twos = 0;
    while (e < 0) {
        if (m % 5 != 0)
            return false;
        m /= 5;
        --twos;
        ++e;
    }
    for (; e > 0; --e) {
        if (m > (static_cast<__uint128_t>(1) << 120))
            return false;
        m *= 10;
    }
    while ((m & 1) == 0) {
        m >>= 1;
        ++twos;
    }
    if (m >= (static_cast<__uint128_t>(1) << 53) || twos > 960 || twos < -1000)
        return false;
    double v = std::ldexp(static_cast<double>(static_cast<uint64_t>(m)), twos);
    if (!std::isfinite(v) || v == 0)
        return false;
    *out = d.negative ? -v : v;
    return true;
}

} // namespace

bool rcFltIntegerValue(uint16_t type, int64_t i, std::vector<uint8_t> *out)
{
    switch (type) {
    case PLN_PV_BIT:
        if (i != 0 && i != 1)
            return false;
        rcFltPut(out, static_cast<uint8_t>(i));
        return true;
    case PLN_PV_TINYINT:
        if (i < 0 || i > UINT8_MAX)
            return false;
        rcFltPut(out, static_cast<uint8_t>(i));
        return true;
    case PLN_PV_SMALLINT:
        if (i < INT16_MIN || i > INT16_MAX)
            return false;
        rcFltPut(out, static_cast<int16_t>(i));
        return true;
    case PLN_PV_INTEGER:
        if (i < INT32_MIN || i > INT32_MAX)
            return false;
        rcFltPut(out, static_cast<int32_t>(i));
        return true;
    case PLN_PV_DOUBLE:
        if (i > (int64_t{1} << 53) || i < -(int64_t{1} << 53))
            return false;
        rcFltPut(out, static_cast<double>(i));
        return true;
    default: return false;
    }
}

bool rcFltDoubleValue(uint16_t type, double d, std::vector<uint8_t> *out)
{
    if (!std::isfinite(d))
        return false;
    if (type == PLN_PV_DOUBLE) {
        rcFltPut(out, d);
        return true;
    }
    if (d != std::trunc(d) || std::fabs(d) > 9.0e15)
        return false;
    return rcFltIntegerValue(type, static_cast<int64_t>(d), out);
}

// A number written as text into the type, exactly.
bool rcFltNumberValue(uint16_t type, const std::string &text, std::vector<uint8_t> *out)
{
    Decimal d;
    if (!ParseDecimal(text, &d))
        return false;
    if (type == PLN_PV_DOUBLE) {
        double v = 0;
        return ExactDouble(d, &v) && rcFltDoubleValue(type, v, out);
    }
    int64_t i = 0;
    return ExactInteger(d, &i) && rcFltIntegerValue(type, i, out);
}

// Date or time text (or a timestamp whose other part is zero) into the type.
bool rcFltDateTimeValue(uint16_t type, const std::string &text, std::vector<uint8_t> *out)
{
    CnvTimestamp ts{};
    int16_t cls = 0;
    if (text.size() > 64 || rcCnvParseDateTime(text.c_str(), ts, cls) != 0)
        return false;
    bool hasDate = ts.date.year != 0 || ts.date.month != 0 || ts.date.day != 0;
    bool hasTime =
        ts.time.hour != 0 || ts.time.minute != 0 || ts.time.second != 0 || ts.fraction != 0;
    if (type == PLN_PV_DATE) {
        if (!hasDate || hasTime || !rcCnvDateValid(ts.date))
            return false;
        DATE_STRUCT d{ts.date.year, ts.date.month, ts.date.day};
        rcFltPut(out, d);
        return true;
    }
    if (type == PLN_PV_TIME) {
        if (hasDate || ts.fraction != 0 || !rcCnvTimeValid(ts.time))
            return false;
        TIME_STRUCT t{ts.time.hour, ts.time.minute, ts.time.second};
        rcFltPut(out, t);
        return true;
    }
    return false;
}

// The date of a timestamp text that has a time of day: a date column
// compares with it as midnight of its own day, so every bound on it is a
// bound on that day (rcplnpush.cpp moves the comparison).
bool rcFltDateOfTimestamp(const std::string &text, std::vector<uint8_t> *out)
{
    CnvTimestamp ts{};
    int16_t cls = 0;
    if (text.size() > 64 || rcCnvParseDateTime(text.c_str(), ts, cls) != 0)
        return false;
    bool hasTime =
        ts.time.hour != 0 || ts.time.minute != 0 || ts.time.second != 0 || ts.fraction != 0;
    if (!hasTime || !rcCnvDateValid(ts.date) || !rcCnvTimeValid(ts.time))
        return false;
    DATE_STRUCT d{ts.date.year, ts.date.month, ts.date.day};
    rcFltPut(out, d);
    return true;
}

// Text as a search compares it: trailing blanks do not count. Blanks alone
// (or nothing) are refused: the server holds a text of blanks equal to the
// empty text, which reads as NULL, and cannot find the one without the other.
bool rcFltTextValue(const char *text, size_t length, size_t limit, std::vector<uint8_t> *out)
{
    while (length > 0 && text[length - 1] == ' ')
        --length;
    if (length == 0 || length > limit || std::memchr(text, '\0', length) != nullptr)
        return false;
    out->assign(text, text + length);
    return true;
}

// Only ASCII characters are kept: the server folds a-z as the engine's LIKE
// does in its case-blind mode, while accented letters and the other
// characters above 127 pass through the code page and the server's own
// character set, where the two need not agree.
bool rcFltLikePrefixPattern(const std::string &pattern, std::vector<uint8_t> *out)
{
    std::string prefix;
    for (size_t i = 0; i < pattern.size() && prefix.size() < PLN_PUSH_TEXT_MAX - 1; ++i) {
        const auto ch = static_cast<unsigned char>(pattern[i]);
        if (ch == '%' || ch == '_' || ch == '\\' || ch == 0 || ch >= 0x80)
            break;
        if (ch == '\'' && i + 1 < pattern.size() && pattern[i + 1] == '\'')
            ++i;
        prefix.push_back(static_cast<char>(ch));
    }
    while (!prefix.empty() && prefix.back() == ' ')
        prefix.pop_back();
    if (prefix.empty())
        return false;
    prefix.push_back('%');
    out->assign(prefix.begin(), prefix.end());
    return true;
}
