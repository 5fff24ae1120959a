// Windows-1252 collation tables, built at compile time.
#include "driver/core/rccollate.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char upperOf(unsigned c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 32);
    switch (c) {
    case 0x9A: return 0x8A; // š
    case 0x9C: return 0x8C; // œ
    case 0x9E: return 0x8E; // ž
    case 0xFF: return 0x9F; // ÿ
    default: return static_cast<unsigned char>(c);
    }
}

// Letter position (base letter x 2, +1 for a ligature or letter sorted just
// after its base), or -1 for a character that is not a letter.
constexpr int letterOf(unsigned char u)
{
    if (u >= 'A' && u <= 'Z')
        return (u - 'A') * 2;
    if (u >= 0xC0 && u <= 0xC5)
        return ('A' - 'A') * 2;
    switch (u) {
    case 0xAA: return 0;                   // ª
    case 0xC6: return 1;                   // Æ
    case 0xC7: return ('C' - 'A') * 2;     // Ç
    case 0xD0: return ('D' - 'A') * 2 + 1; // Ð
    case 0xD1: return ('N' - 'A') * 2;     // Ñ
    case 0xD8: return ('O' - 'A') * 2;     // Ø
    case 0xBA: return ('O' - 'A') * 2;     // º
    case 0x8C: return ('O' - 'A') * 2 + 1; // Œ
    case 0x8A: return ('S' - 'A') * 2;     // Š
    case 0xDF: return ('S' - 'A') * 2 + 1; // ß
    case 0xDD: return ('Y' - 'A') * 2;     // Ý
    case 0x9F: return ('Y' - 'A') * 2;     // Ÿ
    case 0x8E: return ('Z' - 'A') * 2;     // Ž
    case 0xDE: return ('Z' - 'A') * 2 + 1; // Þ
    default: break;
    }
    if (u >= 0xC8 && u <= 0xCB)
        return ('E' - 'A') * 2;
    if (u >= 0xCC && u <= 0xCF)
        return ('I' - 'A') * 2;
    if (u >= 0xD2 && u <= 0xD6)
        return ('O' - 'A') * 2;
    if (u >= 0xD9 && u <= 0xDC)
        return ('U' - 'A') * 2;
    return -1;
}

struct Tables {
    std::array<uint16_t, 256> primary{};
    std::array<uint8_t, 256> secondary{};
    std::array<uint8_t, 256> upper{};
    std::array<uint8_t, 256> rank{};
};

constexpr Tables buildTables()
{
    Tables t{};
    for (unsigned c = 0; c < 256; ++c) {
        unsigned char u = upperOf(c);
        t.upper[c] = u;
        t.secondary[c] = u;
        int letter = letterOf(u);
        uint16_t weight;
        if (c == 0)
            weight = 0;
        else if (c < 0x20 || c == 0x7F)
            weight = static_cast<uint16_t>(0x100 | c);
        else if (c >= '0' && c <= '9')
            weight = static_cast<uint16_t>(0x300 | (c - '0'));
        else if (c == 0xB9 || c == 0xB2 || c == 0xB3) // superscript one, two, three
            weight = static_cast<uint16_t>(0x300 | (c == 0xB9 ? 1 : c - 0xB0));
        else if (letter >= 0)
            weight = static_cast<uint16_t>(0x400 | letter);
        else
            weight = static_cast<uint16_t>(0x200 | c);
        t.primary[c] = weight;
    }
    // The rank of each primary weight among the weights in use: fewer than
    // 256 of them, so a rank takes one byte and keeps the weights' order.
    std::array<bool, 0x1000> used{};
    for (unsigned c = 0; c < 256; ++c)
        used[t.primary[c]] = true;
    std::array<uint8_t, 0x1000> rankOf{};
    unsigned next = 0;
    for (unsigned w = 0; w < 0x1000; ++w)
        if (used[w])
            rankOf[w] = static_cast<uint8_t>(next++);
    for (unsigned c = 0; c < 256; ++c)
        t.rank[c] = rankOf[t.primary[c]];
    return t;
}

constexpr Tables kTables = buildTables();

// Whether a word of eight text bytes holds a zero byte (a terminator).
inline bool hasZeroByte(uint64_t x)
{
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

} // namespace

unsigned char rcCollateUpper1252(unsigned char c) { return kTables.upper[c]; }

unsigned rcCollatePrimary1252(unsigned char c) { return kTables.primary[c]; }

unsigned char rcCollateRank1252(unsigned char c) { return kTables.rank[c]; }

namespace {

template <bool kSecondary>
int compare1252(const char *a, size_t lenA, const char *b, size_t lenB)
{
    // One pass over both texts. Equal bytes weigh the same at both levels,
    // so the common start is skipped a word at a time as long as it holds
    // no terminator. From the first differing byte on, the first primary
    // difference decides; where one text ends (its length or a NUL, whose
    // primary weight 0 is below every character's) the shorter comes first;
    // texts equal at the primary level are ordered by their first secondary
    // difference.
    const auto *ua = reinterpret_cast<const unsigned char *>(a);
    const auto *ub = reinterpret_cast<const unsigned char *>(b);
    size_t n = lenA < lenB ? lenA : lenB;
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, ua + i, sizeof x);
        std::memcpy(&y, ub + i, sizeof y);
        if (hasZeroByte(x))
            break;
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The bytes before the lowest differing one are equal.
            i += static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
#endif
            break;
        }
        i += 8;
    }
    int secondary = 0;
    for (; i < n; ++i) {
        unsigned ca = ua[i], cb = ub[i];
        if (ca == cb) {
            if (ca == 0)
                return secondary; // both end here
            continue;
        }
        uint16_t pa = kTables.primary[ca], pb = kTables.primary[cb];
        if (pa != pb)
            return pa < pb ? -1 : 1;
        if (kSecondary && secondary == 0) {
            uint8_t sa = kTables.secondary[ca], sb = kTables.secondary[cb];
            if (sa != sb)
                secondary = sa < sb ? -1 : 1;
        }
    }
    // Equal over the shorter length: a text that goes on is the later one.
    if (lenA > n && ua[n] != 0)
        return 1;
    if (lenB > n && ub[n] != 0)
        return -1;
    return secondary;
}

} // namespace

int rcCollateCompare1252(const char *a, size_t lenA, const char *b, size_t lenB)
{
    return compare1252<true>(a, lenA, b, lenB);
}

int rcCollateComparePrimary1252(const char *a, size_t lenA, const char *b, size_t lenB)
{
    return compare1252<false>(a, lenA, b, lenB);
}
