// Number text: the scanners, numeric-text layout, double formatting (one
// fixed form whatever the locale) and the private decimal's text forms.
#include "driver/core/rccnvimpl.h"
#include "driver/core/rcnumprivate.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The scanner hands back pointers into the text with separate counts, not copies. Leading zeros
// and the zeros at the end are dropped. The integer part's dropped trailing zeros go into the
// exponent: "1200" gives digits "12" with exponent 2. Zeros that lead the fraction stay: "+.05"
// gives "05" with no integer digits. Zero gives no digits at all.
TEST(CnvScanNumber, AcceptsNumbersAndRefusesTheRest)
{
    struct Case {
        const char *text;
        int rc;
        // The integer digits followed by the fraction digits, as one string. It is left null only
        // in refused cases, which skip every field check.
        const char *digits = nullptr; // integer then fraction digits
        int intCount = 0;
        int exponent = 0;
        bool negative = false;
    };
    // A huge exponent is accepted and held at 100000000 rather than refused. Blanks are allowed
    // only around the number, so "1 2" fails. A comma, a hex prefix and a lone sign or point are
    // all refused.
    const Case cases[] = {
        {"12", 0, "12", 2, 0, false},
        {"  -0012.5000  ", 0, "125", 2, 0, true},
        {"1200", 0, "12", 2, 2, false},
        {"+.05", 0, "05", 0, 0, false},
        {"1.5e-3", 0, "15", 1, -3, false},
        {"1E+2", 0, "1", 1, 2, false},
        {"0", 0, "", 0, 0, false},
        {"0.000", 0, "", 0, 0, false},
        {"1e99999999999", 0, "1", 1, 100000000, false},
        {".", kCnvInvalid},
        {"-", kCnvInvalid},
        {"E5", kCnvInvalid},
        {"   ", kCnvInvalid},
        {"", kCnvInvalid},
        {"1E", kCnvInvalid},
        {"1e+", kCnvInvalid},
        {"--1", kCnvInvalid},
        {"1-", kCnvInvalid},
        {"1 2", kCnvInvalid},
        {"1..2", kCnvInvalid},
        {"12abc", kCnvInvalid},
        {"0x10", kCnvInvalid},
        {"1,5", kCnvInvalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CnvScannedNumber s;
        // ASSERT stops the loop on a wrong return code, so fields of a failed scan are never read.
        ASSERT_EQ(rcCnvScanNumber(c.text, s), c.rc);
        if (c.rc != 0)
            continue;
        // The digit pointers are not NUL-terminated and may be null when a count is zero. The
        // strings are built from the counts, with an empty string used in place of null.
        std::string digits(s.intDigits ? s.intDigits : "", static_cast<size_t>(s.intCount));
        digits.append(s.fracDigits ? s.fracDigits : "", static_cast<size_t>(s.fracCount));
        EXPECT_EQ(digits, c.digits);
        EXPECT_EQ(s.intCount, c.intCount);
        EXPECT_EQ(s.exponent, c.exponent);
        EXPECT_EQ(s.negative, c.negative);
    }
}

// Unlike the scanner above, this one returns 1 for a number and 0 otherwise. It reports how many
// digits are significant apart from leading and trailing zeros.
TEST(NumScanText, AcceptsNumbersAndRefusesTheRest)
{
    struct Case {
        const char *text;
        int isNumber;
        int intCount = 0, fracCount = 0, exponent = 0, significant = 0;
    };
    // "00100" keeps 3 integer digits but only 1 significant digit. "1.2300" keeps 2 fraction
    // digits and 3 significant ones. An exponent of -32767 is taken, while 32768 and beyond are
    // refused.
    const Case cases[] = {
        {"-12.345", 1, 2, 3, 0, 5},
        {"00100", 1, 3, 0, 0, 1},
        {"1.2300", 1, 1, 2, 0, 3},
        {"1E5", 1, 1, 0, 5, 1},
        {"1e-32767", 1, 1, 0, -32767, 1},
        {" 7 ", 1, 1, 0, 0, 1},
        {"1e32768", 0},
        {"1e99999", 0},
        {".", 0},
        {"-", 0},
        {"E5", 0},
        {"  ", 0},
        {"", 0},
        {"12a", 0},
        {"1e", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        NumScannedText s;
        ASSERT_EQ(rcNumScanText(c.text, s), c.isNumber);
        if (!c.isNumber)
            continue;
        EXPECT_EQ(s.intCount, c.intCount);
        EXPECT_EQ(s.fracCount, c.fracCount);
        EXPECT_EQ(s.exponent, c.exponent);
        EXPECT_EQ(s.significant, c.significant);
    }
}

// L is the destination size including the terminator. At size 4, "100" fits, but at size 3 it is
// out of range. A plain number that does not fit is cut and reported as truncated, while out gives
// the full length: 2.5 at size 2 leaves "2" and out 3. An exponent form that does not fit, such as
// 1e20 at size 5, is refused instead.
TEST(CnvDoubleToText, FixedFormInEveryLocale)
{
    struct Case {
        double value;
        int digits;
        int32_t L;
        const char *text;
        int32_t out;
        int rc;
    };
    const Case cases[] = {
        {0.1, 15, 20, "0.1", 3, 0},
        {1.0 / 3, 15, 20, "0.333333333333333", 17, 0},
        {1.0 / 3, 7, 20, "0.3333333", 9, 0},
        {1e20, 15, 20, "1e+20", 5, 0},
        {1.5e-7, 15, 20, "1.5e-07", 7, 0},
        {-123456789012345.0, 15, 20, "-123456789012345", 16, 0},
        {1234567.0, 7, 20, "1234567", 7, 0},
        {12345678.0, 7, 20, "1.234568e+07", 12, 0},
        {100.0, 15, 4, "100", 3, 0},
        {100.0, 15, 3, nullptr, 0, kCnvOutOfRange},
        {2.5, 15, 2, "2", 3, kCnvTruncated},
        {1e20, 15, 5, nullptr, 0, kCnvOutOfRange},
    };
    // The same expectations run twice, first in the current locale and then under a decimal-comma
    // locale when one is installed.
    auto check = [&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.value);
            char buf[32];
            // out starts at -1, so a call that never sets it shows up as a mismatch.
            int32_t out = -1;
            int rc = rcCnvDoubleToText(c.value, buf, c.L, c.digits, &out);
            EXPECT_EQ(rc, c.rc);
            if (c.text != nullptr) {
                EXPECT_STREQ(buf, c.text);
                EXPECT_EQ(out, c.out);
            }
        }
        double d = 0;
        EXPECT_EQ(rcCnvTextToDouble("1.25", d), 0);
        EXPECT_EQ(d, 1.25);
        // Parsing also ignores the locale: a comma is invalid even under a comma locale.
        EXPECT_EQ(rcCnvTextToDouble("1,25", d), kCnvInvalid);
    };
    check();
    // A locale with a decimal comma must change nothing.
    const char *saved = std::setlocale(LC_ALL, nullptr);
    // The name from setlocale is copied at once, because the next setlocale call may overwrite the
    // text it points to.
    std::string previous = saved != nullptr ? saved : "C";
    // Only the first installed name is used. If none of them is installed, the second pass is
    // skipped without failing.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            check();
            break;
        }
    }
    // The saved locale is put back so the tests that follow run as before.
    std::setlocale(LC_ALL, previous.c_str());
}

// Decimals of a few places are written from integers rather than by the
// general algorithm: the text must be the one the general algorithm writes,
// for those values and for the values around them that must not take the
// short road (more places, more digits than asked, exponents, -0).
TEST(CnvDoubleToText, ShortDecimalsWriteWhatTheGeneralFormWrites)
{
    // These are edge values: signed zeros, ties at the fifth place, values with no exact binary
    // form such as 2.675, large integers around the 15-digit limit, and values whose shortest text
    // needs an exponent.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.0001,
                                  0.00005,
                                  0.00015,
                                  0.1,
                                  0.05,
                                  -0.05,
                                  725.75,
                                  810.0,
                                  -810.0,
                                  1000.0,
                                  1200000.0,
                                  9999999.0,
                                  10000000.0,
                                  1e9,
                                  9999999999.9999,
                                  1e10,
                                  -1e10,
                                  123456789012.5,
                                  12345678901.2345,
                                  1.0 / 3,
                                  2.675,
                                  1e-5,
                                  0.30000000000000004,
                                  1e15,
                                  4503599627370497.0,
                                  -123456.7891,
                                  99.995};
    // A fixed seed makes every run draw the same values, so a failure repeats.
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const int places = static_cast<int>(random() % 6);
        const double scale = std::pow(10.0, places);
        // whole is drawn from [-1e12, 1e12). Reducing it modulo a power of ten from 10 to 1e12,
        // then dividing by 10^places (places from 0 to 5), gives short decimals of many sizes. For
        // example, -123456789 % 10000 is -6789, and with 2 places that becomes -67.89.
        const long long whole =
            static_cast<long long>(random() % 2000000000000ull) - 1000000000000ll;
        const long long range = static_cast<long long>(std::pow(10.0, 1 + random() % 12));
        values.push_back(static_cast<double>(whole % range) / scale);
        // A round trip through float gives values that look short but carry long binary tails,
        // which must not take the short road.
        values.push_back(
            static_cast<double>(static_cast<float>(static_cast<double>(whole % 100000) / scale)));
        // Raw 64-bit patterns cover every kind of double, including subnormals. NaN and infinity
        // are skipped below.
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);
    }
    for (double v : values) {
        if (std::isnan(v) || std::isinf(v))
            continue;
        for (int digits : {7, 15}) {
            char expected[64];
            // std::to_chars in general format with a given precision never looks at the locale, so
            // it serves as the reference text.
            auto res = std::to_chars(expected, expected + sizeof expected, v,
                                     std::chars_format::general, digits);
            *res.ptr = '\0';
            char got[64];
            int32_t out = -1;
            // ASSERT stops at the first difference among the several hundred thousand checks
            // instead of flooding the output.
            ASSERT_EQ(rcCnvDoubleToText(v, got, sizeof got, digits, &out), 0) << expected;
            ASSERT_STREQ(got, expected) << "digits " << digits;
            // out is the text length without the terminator.
            ASSERT_EQ(out, static_cast<int32_t>(std::strlen(expected)));
        }
    }
}

// Fractions are cut toward zero and reported as truncated: "-0.5" gives 0 as a signed value. A
// negative value is out of range for unsigned, even when it truncates to zero. "1.9e1" is exactly
// 19, so it is not truncated, whereas "1.95e1" is.
TEST(CnvTextToInteger, ExactRangesAndTruncation)
{
    struct Case {
        const char *text;
        int rcSigned;
        int32_t s;
        int rcUnsigned;
        uint32_t u;
    };
    const Case cases[] = {
        {"2147483647", 0, 2147483647, 0, 2147483647u},
        {"2147483648", kCnvOutOfRange, 0, 0, 2147483648u},
        {"-2147483648", 0, INT32_MIN, kCnvOutOfRange, 0},
        {"-2147483649", kCnvOutOfRange, 0, kCnvOutOfRange, 0},
        {"4294967295", kCnvOutOfRange, 0, 0, 4294967295u},
        {"4294967296", kCnvOutOfRange, 0, kCnvOutOfRange, 0},
        {"-1", 0, -1, kCnvOutOfRange, 0},
        {"-0.5", kCnvTruncated, 0, kCnvOutOfRange, 0},
        {"12.5", kCnvTruncated, 12, kCnvTruncated, 12},
        {"1.95e1", kCnvTruncated, 19, kCnvTruncated, 19},
        {"1.9e1", 0, 19, 0, 19},
        {"1e-30", kCnvTruncated, 0, kCnvTruncated, 0},
        {"1e10", kCnvOutOfRange, 0, kCnvOutOfRange, 0},
        {"000000000000000000042", 0, 42, 0, 42u},
        {"4e9", kCnvOutOfRange, 0, 0, 4000000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t s = 0;
        uint32_t u = 0;
        EXPECT_EQ(rcCnvTextToLong(c.text, s), c.rcSigned);
        // The value is compared only on success or truncation. Nothing is expected of it when the
        // result is out of range.
        if (c.rcSigned == 0 || c.rcSigned == kCnvTruncated) {
            EXPECT_EQ(s, c.s);
        }
        EXPECT_EQ(rcCnvTextToULong(c.text, u), c.rcUnsigned);
        if (c.rcUnsigned == 0 || c.rcUnsigned == kCnvTruncated) {
            EXPECT_EQ(u, c.u);
        }
    }
}

// Digits beyond scale S are cut, not rounded. A value whose integer digits plus S exceed precision
// P is out of range, as "123.456" is at P 3 and S 2. A value with a fraction is padded to S
// places, while an integer gets no point at all. When the size L runs short inside the fraction,
// the text is cut, as "12.75" at size 4 gives "12.". An integer part that does not fit is refused.
TEST(CnvTextToNumericText, LayoutWithPrecisionAndScale)
{
    struct Case {
        const char *text;
        int16_t P, S;
        int32_t L;
        const char *expected;
        int rc;
    };
    const Case cases[] = {
        {"123.456", 5, 2, 20, "123.45", kCnvTruncated},
        {"123.456", 3, 2, 20, nullptr, kCnvOutOfRange},
        {"0.00123", 10, 4, 20, "0.0012", kCnvTruncated},
        {"1E2", 5, 0, 20, "100", 0},
        {"1.5E-3", 5, 4, 20, "0.0015", 0},
        {"1.5E-3", 5, 6, 20, "0.001500", 0},
        {"1.5E-5", 5, 2, 20, "0", kCnvTruncated},
        {"-7", 5, 2, 20, "-7", 0},
        {"0", 5, 2, 20, "0", 0},
        {"99", 5, 0, 3, "99", 0},
        {"999", 5, 0, 3, nullptr, kCnvOutOfRange},
        {"12.75", 5, 2, 4, "12.", kCnvTruncated},
        {"5", 0, 0, 20, nullptr, kCnvOutOfRange},
        {"1e30000", 30000, 0, 20, nullptr, kCnvOutOfRange},
        {"abc", 5, 2, 20, nullptr, kCnvInvalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[64];
        // The buffer is filled with a marker byte. After the call, every byte from L on must still
        // hold it, so nothing, not even the terminator, is written past L.
        std::memset(buf, 0x5A, sizeof buf);
        int32_t out = -1;
        EXPECT_EQ(rcCnvTextToNumericText(c.text, buf, c.L, c.P, c.S, &out), c.rc);
        if (c.expected != nullptr) {
            EXPECT_STREQ(buf, c.expected);
        }
        for (int i = c.L; i < static_cast<int>(sizeof buf); ++i)
            ASSERT_EQ(buf[i], 0x5A) << "written past the length at " << i;
    }
}

// The text is parsed with P and S and then written back through the private decimal's text form.
// That form writes no zero before the point, so "0.05" comes back as ".05".
TEST(PrivateDecimalText, TextToDecimalAndBack)
{
    struct Case {
        const char *text;
        int16_t P, S;
        int rc;
        const char *back; // the value written back as text with room to spare
    };
    const Case cases[] = {
        {"-12.345", 10, 2, kCnvTruncated, "-12.34"},
        {"1E5", 5, 0, 0, "100000"},
        {"1E5", 4, 0, kCnvOutOfRange, nullptr},
        {"0.05", 5, 2, 0, ".05"},
        {"-1.5", 5, 1, 0, "-1.5"},
        {"12a", 10, 2, kCnvInvalid, nullptr},
        {"123456", 5, 0, kCnvOutOfRange, nullptr},
        {"1e-6", 5, 6, kCnvOutOfRange, nullptr},
        {"12345678901234567890123456789012345678", 38, 0, 0,
         "12345678901234567890123456789012345678"},
        {"0", 1, 0, 0, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MultiPrecisionNumber v;
        EXPECT_EQ(rcCnvTextToDecimal(c.text, v, 38, c.P, c.S), c.rc);
        if (c.back == nullptr)
            continue;
        char buf[80];
        int32_t out = 0;
        EXPECT_EQ(rcCnvPrivateToChar(v, buf, sizeof buf, &out), 0);
        EXPECT_STREQ(buf, c.back);
        EXPECT_EQ(out, static_cast<int32_t>(std::strlen(c.back)));
    }
    MultiPrecisionNumber v;
    // The same text "1" at P 5 is refused when the third argument is 37 rather than 38.
    EXPECT_EQ(rcCnvTextToDecimal("1", v, 37, 5, 0), kCnvOutOfRange);
    // A 257-digit text is refused as invalid, not as out of range, even though P gives it room.
    EXPECT_EQ(rcCnvTextToDecimal(std::string(257, '1').c_str(), v, 38, 30000, 0), kCnvInvalid);
}

// Values are built from their digits and a power of ten, so "12345" with -3 is 12.345. When the
// size runs short in the fraction, whole digits are dropped and a trailing point is never left:
// size 4 gives "12". This differs from the numeric-text layout above, which keeps "12.". When the
// integer part, the ".05" form, or even "0" plus its terminator does not fit, the result is out of
// range.
TEST(PrivateDecimalText, ShortDestinations)
{
    struct Case {
        const char *digits;
        int exponent;
        int32_t L;
        const char *expected;
        int rc;
    };
    const Case cases[] = {
        {"12345", -3, 4, "12", kCnvTruncated},
        {"12345", -3, 5, "12.3", kCnvTruncated},
        {"12345", -3, 6, "12.34", kCnvTruncated},
        {"12345", -3, 7, "12.345", 0},
        {"12345", -3, 2, nullptr, kCnvOutOfRange},
        {"-12345", -3, 8, "-12.345", 0},
        {"-12345", -3, 7, "-12.34", kCnvTruncated},
        {"5", -2, 4, nullptr, kCnvOutOfRange},
        {"5", -2, 5, ".05", 0},
        {"1", 2, 3, nullptr, kCnvOutOfRange},
        {"1", 2, 4, "100", 0},
        {"0", 0, 1, nullptr, kCnvOutOfRange},
        {"0", 0, 0, nullptr, kCnvOutOfRange},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.digits) + "e" + std::to_string(c.exponent) + " L " +
                     std::to_string(c.L));
        bool neg = c.digits[0] == '-';
        const char *d = neg ? c.digits + 1 : c.digits;
        MultiPrecisionNumber v;
        // The digits are passed without a sign, and a negative value is made by negating
        // afterwards.
        rcNumFromText(v, static_cast<int>(std::strlen(d)), c.exponent, d);
        if (neg)
            rcNumNegate(v);
        char buf[32];
        std::memset(buf, 0x5A, sizeof buf);
        int32_t out = -1;
        EXPECT_EQ(rcCnvPrivateToChar(v, buf, c.L, &out), c.rc);
        if (c.expected != nullptr) {
            EXPECT_STREQ(buf, c.expected);
        }
        for (int i = c.L; i < static_cast<int>(sizeof buf); ++i)
            ASSERT_EQ(buf[i], 0x5A) << "written past the length at " << i;
    }
}

} // namespace
