// Engine value comparison, the Windows-1252 collation and LIKE.
#include "driver/core/rccnv.h"
#include "driver/core/rccollate.h"
#include "driver/core/rccompare.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/tests/base_fixture.h"
#include "driver/core/rcnum.h"
#include "driver/core/rcnumprivate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Value {
    std::vector<uint8_t> bytes;
    bool isNull = false;
};

template <typename V>
Value Of(V v)
{
    Value r;
    r.bytes.resize(sizeof v);
    std::memcpy(r.bytes.data(), &v, sizeof v);
    return r;
}
Value Text(const char *s)
{
    Value r;
    r.bytes.assign(s, s + std::strlen(s) + 1);
    return r;
}
Value Null()
{
    Value r;
    r.bytes.resize(64);
    r.isNull = true;
    return r;
}
Value Dec(const char *digits, int exponent)
{
    bool neg = digits[0] == '-';
    const char *d = neg ? digits + 1 : digits;
    MultiPrecisionNumber v;
    rcNumFromText(v, static_cast<int>(std::strlen(d)), exponent, d);
    if (neg)
        rcNumNegate(v);
    return Of(v);
}

struct CmpCase {
    int16_t type;
    Value a, b;
    int expected;
};

TEST(CmpValues, OrdersEveryEngineType)
{
    const CmpCase cases[] = {
        {SQL_C_UTINYINT, Of(uint8_t{200}), Of(uint8_t{100}), 1},
        {SQL_BIT, Of(uint8_t{'Y'}), Of(uint8_t{1}), 0},
        {SQL_BIT, Of(uint8_t{'Y'}), Of(uint8_t{'N'}), 1},
        {SQL_BIT, Of(uint8_t{'F'}), Of(uint8_t{'0'}), 0},
        {SQL_BIT, Of(uint8_t{'T'}), Of(uint8_t{'1'}), 0},
        {SQL_INTEGER, Of(int32_t{-5}), Of(int32_t{3}), -1},
        {SQL_SMALLINT, Of(int16_t{-1}), Of(int16_t{-1}), 0},
        // Exact: no tolerance in ordering; FLOAT is a double, REAL a single.
        {SQL_REAL, Of(1.0f), Of(1.0000001f), -1},
        {SQL_DOUBLE, Of(1.0), Of(1.0000001), -1},
        {SQL_DOUBLE, Of(1e-300), Of(2e-300), -1},
        {SQL_FLOAT, Of(1.0), Of(1.0 + 1e-15), -1},
        {SQL_FLOAT, Of(2.5), Of(2.5), 0},
        {SQL_DOUBLE, Of(-0.0), Of(0.0), 0},
        {SQL_DOUBLE, Of(std::nan("")), Of(1e308), 1},
        {SQL_DATE, Of(DATE_STRUCT{2000, 1, 31}), Of(DATE_STRUCT{2000, 2, 1}), -1},
        {SQL_DATE, Of(DATE_STRUCT{-1, 12, 31}), Of(DATE_STRUCT{1, 1, 1}), -1},
        {SQL_TIME, Of(TIME_STRUCT{10, 0, 1}), Of(TIME_STRUCT{10, 0, 0}), 1},
        {SQL_TIMESTAMP, Of(TIMESTAMP_STRUCT{2000, 1, 1, 0, 0, 0, 2}),
         Of(TIMESTAMP_STRUCT{2000, 1, 1, 0, 0, 0, 1}), 1},
        {SQL_TIMESTAMP, Of(TIMESTAMP_STRUCT{1999, 1, 1, 23, 0, 0, 0}),
         Of(TIMESTAMP_STRUCT{2000, 1, 1, 0, 0, 0, 0}), -1},
        {SQL_VARCHAR, Text("abc"), Text("ABC"), 0},
        {SQL_CHAR, Text("abc"), Text("abd"), -1},
        {SQL_LONGVARCHAR, Text("ab"), Text("abc"), -1},
        {RC_SQL_SCALED64, Of(int64_t{-1}), Of(int64_t{0}), -1},
        {RC_SQL_SCALED64, Of(std::numeric_limits<int64_t>::max()), Of(int64_t{1}), 1},
        {RC_SQL_DECIMAL38, Dec("10", -1), Dec("1", 0), 0},
        {RC_SQL_DECIMAL38, Dec("-15", -1), Dec("-1", 0), -1},
        {SQL_BINARY, Of(uint8_t{1}), Of(uint8_t{2}), 0},
        {SQL_VARBINARY, Of(uint8_t{1}), Of(uint8_t{2}), 0},
    };
    for (const CmpCase &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(
            rcCmpValues(nullptr, c.type, false, c.a.bytes.data(), false, c.b.bytes.data(), 0, 0),
            c.expected);
        EXPECT_EQ(
            rcCmpValues(nullptr, c.type, false, c.b.bytes.data(), false, c.a.bytes.data(), 0, 0),
            -c.expected);
    }
}

TEST(CmpValues, NullIsBelowEveryValue)
{
    const int16_t types[] = {SQL_C_UTINYINT,   SQL_BIT,       SQL_INTEGER, SQL_SMALLINT,
                             SQL_REAL,         SQL_FLOAT,     SQL_DOUBLE,  SQL_DATE,
                             SQL_TIME,         SQL_TIMESTAMP, SQL_CHAR,    RC_SQL_SCALED64,
                             RC_SQL_DECIMAL38, SQL_BINARY};
    Value v = Text("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    Value n = Null();
    for (int16_t t : types) {
        EXPECT_EQ(rcCmpValues(nullptr, t, true, n.bytes.data(), false, v.bytes.data(), 0, 0), -1)
            << t;
        EXPECT_EQ(rcCmpValues(nullptr, t, false, v.bytes.data(), true, n.bytes.data(), 0, 0), 1)
            << t;
        EXPECT_EQ(rcCmpValues(nullptr, t, true, n.bytes.data(), true, n.bytes.data(), 0, 0), 0)
            << t;
    }
}

TEST(CmpValues, ToleranceComparesAreForEqualityOnly)
{
    EXPECT_EQ(rcCnvCompareDouble(1.0, 1.0 + 1e-17), 0);
    EXPECT_EQ(rcCnvCompareDouble(1e-300, 2e-300), 0);
    EXPECT_EQ(rcCnvCompareDouble(1.0, 1.0000001), -1);
    EXPECT_EQ(rcCnvCompareReal(1.0f, 1.0000001f), 0);
    EXPECT_EQ(rcCnvCompareReal(2.0f, 1.0f), 1);
    int64_t a = -1, b = 0, c = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(rcCnvCompareInt64(&a, &b), -1);
    EXPECT_EQ(rcCnvCompareInt64(&c, &b), 1);
    EXPECT_EQ(rcCnvCompareInt64(&c, &c), 0);
}

TEST(CmpValues, SortingDoublesIsAStrictWeakOrder)
{
    // A tolerance compare would make a ~ b ~ c while a < c; the exact order never does.
    std::vector<double> values = {1.0, 1.0 + 2e-16, 1.0 + 4e-16, 1.0 + 6e-16, 0.5, 1.0 + 2e-16};
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end(), [](double x, double y) {
        return rcCmpValues(nullptr, SQL_DOUBLE, false, &x, false, &y, 0, 0) < 0;
    });
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(Collate1252, CaseInsensitiveLocaleFreeOrder)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"", "a", -1},
        {"Zebra", "apple", 1},
        {"a-b", "a0", -1},       // punctuation before digits
        {"9", "a", -1},          // digits before letters
        {"\xe9t\xe9", "ETE", 1}, // accents after the plain letter
        {"\xe9t\xe9", "\xc9T\xc9", 0},
        {"\xe9tz", "ete", 1}, // the base letters decide first
        {"\xe9ta", "etz", -1},
        {"\xe6", "az", 1}, // the ae ligature sorts as a letter of its own after a
        {"\xe6", "b", -1},
        {"\xfe", "z", 1},    // thorn after z
        {"\x9a", "\x8a", 0}, // s caron, both cases
        {"\xff", "\x9f", 0}, // y diaeresis, both cases
        {"[", "a", -1},
        {"_", "A", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(rcCollateCompare1252(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.expected);
        EXPECT_EQ(rcCollateCompare1252(c.b, std::strlen(c.b), c.a, std::strlen(c.a)), -c.expected);
    }
    // Lengths bound the texts; a NUL ends them early.
    EXPECT_EQ(rcCollateCompare1252("abcX", 3, "ABCY", 3), 0);
    EXPECT_EQ(rcCollateCompare1252("ab\0z", 4, "ab", 2), 0);
}

// The collation written the plain way, two passes over the texts as the
// order is defined: primary weights over the shorter length, then the
// lengths, then the secondary weights (the upper case); a NUL ends a text.
int PlainCollate(const std::string &a, size_t lenA, const std::string &b, size_t lenB)
{
    auto bounded = [](const std::string &s, size_t len) {
        size_t n = 0;
        while (n < len && s[n] != '\0')
            ++n;
        return n;
    };
    size_t na = bounded(a, lenA), nb = bounded(b, lenB), n = std::min(na, nb);
    auto byte = [](const std::string &s, size_t i) { return static_cast<unsigned char>(s[i]); };
    for (size_t i = 0; i < n; ++i) {
        unsigned pa = rcCollatePrimary1252(byte(a, i)), pb = rcCollatePrimary1252(byte(b, i));
        if (pa != pb)
            return pa < pb ? -1 : 1;
    }
    if (na != nb)
        return na < nb ? -1 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned sa = rcCollateUpper1252(byte(a, i)), sb = rcCollateUpper1252(byte(b, i));
        if (sa != sb)
            return sa < sb ? -1 : 1;
    }
    return 0;
}

// The compare skips equal bytes a word at a time and decides in one pass:
// every pair of a set of tricky texts (differences before, on and after
// word boundaries, case and accent differences ahead of a letter
// difference, trailing blanks, embedded NULs, empty and long texts), with
// their own lengths and with lengths cut short, answers as the plain
// definition does.
TEST(Collate1252, OnePassAgreesWithPlainDefinition)
{
    const std::string base = "charlie foxtrot hotel south foxtrot mike quebec";
    std::vector<std::string> texts = {"", " ", "a", "A", "\xe0", "\xc0", "ab", "a ", "a  ",
                                      std::string("\0", 1), std::string("a\0b", 3),
                                      std::string("a\0c", 3), std::string("A\0", 2)};
    for (size_t at : {0, 1, 6, 7, 8, 9, 15, 16, 17, 23, 24, 40}) {
        std::string t = base;
        t[at] = 'z'; // a letter difference
        texts.push_back(t);
        t = base;
        t[at] = static_cast<char>(rcCollateUpper1252(static_cast<unsigned char>(t[at])));
        texts.push_back(t); // a case difference
        texts.push_back(t + "\xe9");
        t = base;
        t[at] = '\xe9'; // an accented letter
        texts.push_back(t);
        t = base;
        t[at] = '\0'; // an early end
        texts.push_back(t);
        texts.push_back(base.substr(0, at));
        texts.push_back(base.substr(0, at) + "   ");
    }
    // A case difference early and a letter difference late: the letter decides.
    std::string early = base;
    early[2] = 'A';
    texts.push_back(early);
    texts.push_back(early + "a");
    texts.push_back(base + "a");
    texts.push_back(base);
    texts.push_back("\xe9" "E"); // two accent differences of opposite sense
    texts.push_back("E\xe9");
    texts.push_back(std::string(300, 'x'));
    texts.push_back(std::string(300, 'X') + "y");
    for (const std::string &a : texts)
        for (const std::string &b : texts)
            for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(17), SIZE_MAX}) {
                size_t la = std::min(cut, a.size()), lb = std::min(cut, b.size());
                int expected = PlainCollate(a, la, b, lb);
                int got = rcCollateCompare1252(a.data(), la, b.data(), lb);
                if (got != expected) {
                    ADD_FAILURE() << "\"" << a << "\" (" << la << ") / \"" << b << "\" (" << lb
                                  << "): " << got << ", expected " << expected;
                    return;
                }
            }
    // Random texts over a few characters that weigh alike (case, accents),
    // so that long common starts and late differences are the rule; the
    // second text is often the first with some characters swapped for ones
    // of the same primary weight, so that several secondary differences
    // meet.
    const char alphabet[] = {'a', 'A', '\xe0', '\xc0', 'b', ' ', 'e', '\xe9', '\0'};
    auto alike = [](char c) {
        switch (c) {
        case 'a': return 'A';
        case 'A': return '\xe0';
        case '\xe0': return '\xc0';
        case '\xc0': return 'a';
        case 'e': return '\xe9';
        case '\xe9': return 'e';
        default: return c;
        }
    };
    std::mt19937 random(1252);
    auto randomText = [&] {
        std::string t(random() % 40, ' ');
        for (char &c : t)
            c = alphabet[random() % (random() % 8 == 0 ? sizeof alphabet : sizeof alphabet - 1)];
        return t;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string a = randomText(), b = random() % 4 != 0 ? a : randomText();
        if (b == a)
            for (char &c : b)
                if (random() % 4 == 0)
                    c = alike(c);
        if (!b.empty() && random() % 4 == 0)
            b[random() % b.size()] = alphabet[random() % (sizeof alphabet - 1)];
        int expected = PlainCollate(a, a.size(), b, b.size());
        ASSERT_EQ(rcCollateCompare1252(a.data(), a.size(), b.data(), b.size()), expected)
            << "\"" << a << "\" / \"" << b << "\"";
    }
}

// A weight's one-byte rank orders every pair of characters as their primary
// weights do; only NUL ranks 0.
TEST(Collate1252, RanksOrderAsPrimaryWeights)
{
    for (unsigned a = 0; a < 256; ++a) {
        EXPECT_EQ(rcCollateRank1252(static_cast<unsigned char>(a)) == 0, a == 0) << a;
        for (unsigned b = 0; b < 256; ++b) {
            unsigned pa = rcCollatePrimary1252(static_cast<unsigned char>(a));
            unsigned pb = rcCollatePrimary1252(static_cast<unsigned char>(b));
            unsigned ra = rcCollateRank1252(static_cast<unsigned char>(a));
            unsigned rb = rcCollateRank1252(static_cast<unsigned char>(b));
            ASSERT_EQ(pa < pb, ra < rb) << a << " " << b;
            ASSERT_EQ(pa == pb, ra == rb) << a << " " << b;
        }
    }
}

TEST(Like, PatternsAndCaseModes)
{
    struct Case {
        const char *value;
        const char *pattern;
        int mode;
        int expected;
    };
    const Case cases[] = {
        {"abc", "A%", 0, 1},
        {"abc", "A%", 1, 0},
        {"abc", "a%", 1, 1},
        {"abc", "%", 1, 1},
        {"", "%", 1, 1},
        {"", "_", 1, 0},
        {"abc", "a_c", 1, 1},
        {"abc", "a__c", 1, 0},
        {"abc", "%c", 1, 1},
        {"abcc", "%c", 1, 1},
        {"abcd", "%c", 1, 0},
        {"abcabc", "%bc%bc", 1, 1},
        {"abcab", "%bc%bc", 1, 0},
        {"aXbXc", "a%b%c", 1, 1},
        {"mississippi", "%iss%ppi", 1, 1},
        {"mississippi", "m%ss%s_pp%", 1, 1},
        {"100%", "100\\%", 1, 1},
        {"1000", "100\\%", 1, 0},
        {"a_b", "a\\_b", 1, 1},
        {"axb", "a\\_b", 1, 0},
        {"a\\b", "a\\\\b", 1, 1},
        {"ab", "a%%%b", 1, 1},
        {"\xe9t\xe9", "\xc9T_", 0, 1},
        {"\xe9t\xe9", "\xc9T_", 1, 0},
        {"abc", "ABC", -128, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern + " mode " +
                     std::to_string(c.mode));
        std::string value = c.value, pattern = c.pattern;
        EXPECT_EQ(rcCmpLike(value.c_str(), pattern.c_str(), c.mode), c.expected);
        // The caller's strings are never changed.
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(pattern, c.pattern);
        if (c.mode & 1) {
            EXPECT_EQ(rcCmpLikeCore(c.value, c.pattern), c.expected);
        }
    }
}

// A prepared pattern answers as the walk does: each form it searches or
// compares (fixed text between "%"s, before one, after one, alone), with
// escapes in the fixed text, folded letters and bytes above 127, then
// random patterns over a small alphabet against random values.
TEST(Like, PreparedAnswersAsTheWalk)
{
    struct Case {
        const char *value;
        const char *pattern;
        int expected; // case-insensitive
    };
    const Case cases[] = {
        {"handle with care: FRAGILE", "%fragile%", 1},
        {"fragil", "%fragile%", 0},
        {"fragilefragile", "%fragile%", 1},
        {"xfragilx fragile", "%fragile%", 1},
        {"ffragile", "%%fragile%%", 1},
        {"aab", "%ab%", 1},
        {"abab", "%bab%", 1},
        {"", "%a%", 0},
        {"a", "%a%", 1},
        {"\xe9t\xe9", "%\xc9T\xc9%", 1},
        {"50% off", "%0\\%%", 1},
        {"500 off", "%0\\%%", 0},
        {"a_b", "%\\_b%", 1},
        {"axb", "%\\_b%", 0},
        {"a\\", "%a\\", 1},
        {"abc", "ab%", 1},
        {"ab", "ab%", 1},
        {"a", "ab%", 0},
        {"xabc", "ab%", 0},
        {"abcbc", "%bc", 1},
        {"abcb", "%bc", 0},
        {"ABC", "abc", 1},
        {"abcd", "abc", 0},
        {"", "", 1},
        {"x", "", 0},
        {"", "%", 1},
        {"abc", "%%", 1},
        {"abc", "a_c%", 1},
        {"abc", "%b_", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
        rcLikePattern like;
        rcLikePrepare(&like, c.pattern, 0);
        EXPECT_EQ(rcLikeMatch(like, c.value), c.expected);
        EXPECT_EQ(rcCmpLike(c.value, c.pattern, 0), c.expected);
        rcLikePrepare(&like, c.pattern, 1);
        EXPECT_EQ(rcLikeMatch(like, c.value), rcCmpLike(c.value, c.pattern, 1));
    }
    // Not prepared: the empty pattern, case-insensitive.
    rcLikePattern fresh;
    EXPECT_EQ(rcLikeMatch(fresh, ""), 1);
    EXPECT_EQ(rcLikeMatch(fresh, "a"), 0);

    const char alphabet[] = {'a', 'A', 'b', '%', '_', '\\', '\xe9', '\xc9', 'c'};
    std::mt19937 random(20261212);
    auto text = [&](size_t most, size_t letters) {
        std::string s(random() % (most + 1), ' ');
        for (char &ch : s)
            ch = alphabet[random() % letters];
        return s;
    };
    rcLikePattern like;
    for (int i = 0; i < 20000; ++i) {
        std::string pattern = text(6, sizeof alphabet);
        // Most patterns take one of the prepared forms.
        if (i % 2 == 0) {
            std::string fixed;
            for (char ch : text(4, sizeof alphabet))
                fixed += ch == '%' || ch == '_' ? std::string("\\") + ch : std::string(1, ch);
            const char *around[] = {"%", "", "%%"};
            pattern = around[random() % 3] + fixed + around[random() % 3];
        }
        int mode = static_cast<int>(random() % 2);
        rcLikePrepare(&like, pattern.c_str(), mode);
        for (int k = 0; k < 8; ++k) {
            std::string value = text(k < 6 ? 12 : 40, sizeof alphabet);
            ASSERT_EQ(rcLikeMatch(like, value.c_str()),
                      rcCmpLike(value.c_str(), pattern.c_str(), mode))
                << "'" << value << "' LIKE '" << pattern << "' mode " << mode;
        }
    }
}

// The search of "%text%" over long values: the text placed at every start
// position of values of many lengths, the text with its first, a middle or
// its last byte changed, trailing blanks, folded letters and bytes above
// 127, each against the walk in both modes.
TEST(Like, PreparedSearchOfLongValuesAnswersAsTheWalk)
{
    const char *patterns[] = {
        "%fragile%",   "%FRAGILE%",   "%%fragile%%",  "%e%",         "%\\%%",      "%ab%",
        "%\xe9t\xe9%", "%\xc9T\xc9%", "%fra\\_gile%", "%fragile  %", "%\xff\xb5%", "%a b%",
    };
    const std::string fills[] = {"x", " ", "fragil", "\xe9"};
    rcLikePattern like;
    for (const char *pattern : patterns) {
        std::string fixed;
        for (const char *p = pattern; *p != 0; ++p) {
            if (*p == '\\' && p[1] != 0)
                ++p;
            else if (*p == '%')
                continue;
            fixed += *p;
        }
        for (int mode = 0; mode < 2; ++mode) {
            rcLikePrepare(&like, pattern, mode);
            for (const std::string &fill : fills) {
                for (size_t n = fixed.size(); n <= fixed.size() + 50; ++n) {
                    for (size_t at = 0; at + fixed.size() <= n; ++at) {
                        std::string base;
                        while (base.size() < n)
                            base += fill;
                        base.resize(n);
                        std::vector<std::string> values;
                        values.push_back(base);
                        std::string placed = base;
                        placed.replace(at, fixed.size(), fixed);
                        values.push_back(placed);
                        for (size_t k : {size_t{0}, fixed.size() / 2, fixed.size() - 1}) {
                            std::string changed = placed;
                            changed[at + k] = changed[at + k] == 'q' ? 'r' : 'q';
                            values.push_back(changed);
                        }
                        std::string lower = placed;
                        for (size_t k = 0; k < fixed.size(); ++k)
                            lower[at + k] = static_cast<char>(
                                std::tolower(static_cast<unsigned char>(lower[at + k])));
                        values.push_back(lower);
                        values.push_back(placed + "   ");
                        for (const std::string &value : values)
                            ASSERT_EQ(rcLikeMatch(like, value.c_str()),
                                      rcCmpLike(value.c_str(), pattern, mode))
                                << "'" << value << "' LIKE '" << pattern << "' mode " << mode;
                    }
                }
            }
        }
    }
    // A value cut short by a terminator is matched up to it.
    std::string cut = std::string("padding padding padding") + '\0' + "fragile and more padding";
    rcLikePrepare(&like, "%fragile%", 0);
    EXPECT_EQ(rcLikeMatch(like, cut.c_str()), 0);
}

TEST(CnvToCharStatic, TextOfAValuePerThread)
{
    int32_t v = -42;
    EXPECT_STREQ(rcCnvToCharStatic(nullptr, &v, SQL_INTEGER, 4), "-42");
    double d = 2.5;
    EXPECT_STREQ(rcCnvToCharStatic(nullptr, &d, SQL_FLOAT, 8), "2.5");
    EXPECT_STREQ(rcCnvToCharStatic(nullptr, "abc", SQL_VARCHAR, SQL_NTS), "abc");
    int64_t scaled = 5;
    EXPECT_STREQ(rcCnvToCharStatic(nullptr, &scaled, RC_SQL_SCALED64, 8), "5");
    DATE_STRUCT bad{1999, 2, 30};
    EXPECT_STREQ(rcCnvToCharStatic(nullptr, &bad, SQL_DATE, 6), "");
    std::string big(400, 'x');
    EXPECT_EQ(std::strlen(rcCnvToCharStatic(nullptr, big.c_str(), SQL_CHAR, SQL_NTS)), 258u);
}

TEST(UtlMergePair, ZeroTakesTheOtherUnlessFixed)
{
    struct Case {
        bool firstFixed, secondFixed;
        int32_t first, second, expectFirst, expectSecond;
    };
    const Case cases[] = {
        {false, false, 0, 5, 5, 5}, {false, false, 5, 0, 5, 5}, {true, false, 0, 5, 0, 5},
        {true, true, 0, 5, 0, 5},   {false, true, 3, 5, 3, 5},  {false, false, 4, 4, 4, 4},
    };
    for (const Case &c : cases) {
        int32_t a = c.first, b = c.second;
        rcUtlMergePair(c.firstFixed, c.secondFixed, a, b);
        EXPECT_EQ(a, c.expectFirst);
        EXPECT_EQ(b, c.expectSecond);
    }
}

} // namespace

namespace {

class UtlEnsureBuffer : public DriverEnvTest {};

TEST_F(UtlEnsureBuffer, GrowsOnceAndReportsWhatCannotBeMade)
{
    rcErrorQueue errors{};
    char *buffer = nullptr;
    uint16_t size = 0;
    ASSERT_EQ(rcUtlEnsureBuffer(&errors, buffer, size, 10), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 11);
    std::memset(buffer, 'x', 11);
    char *before = buffer;
    EXPECT_EQ(rcUtlEnsureBuffer(&errors, buffer, size, 11), 0);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(rcUtlEnsureBuffer(&errors, buffer, size, 300), 0);
    EXPECT_EQ(size, 301);
    EXPECT_EQ(buffer[10], 'x'); // the data is kept
    EXPECT_FALSE(rcErrQueueAny(&errors));

    EXPECT_EQ(rcUtlEnsureBuffer(&errors, buffer, size, 70000), -1);
    EXPECT_EQ(size, 301);
    ASSERT_EQ(rcErrQueueCount(&errors), 1u);
    SQLCHAR state[6] = {};
    EXPECT_EQ(rcErrPopMessage(state, nullptr, nullptr, 0, nullptr, &errors), SQL_SUCCESS);
    rcErrQueueDestroy(&errors);
    rcMemFree(buffer);
}

} // namespace
