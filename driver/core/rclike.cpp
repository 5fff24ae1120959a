// LIKE matching. The pattern is walked once; on a mismatch after a "%" the
// match resumes one character further in the text from the last "%", which
// finds the leftmost match of each fixed-length segment. Case folding uses
// the Windows-1252 upper case on the fly: no copy, nothing modified.
// A prepared pattern (rcLikePrepare) answers the forms with one fixed text
// and only "%" around it by a search or a comparison of that text against
// the value, its case folded by table, and walks every other pattern.
#include "driver/core/rccompare.h"

#include "driver/core/rccollate.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <bool Fold>
bool likeMatch(const unsigned char *t, const unsigned char *p)
{
    auto same = [](unsigned char a, unsigned char b) {
        return Fold ? rcCollateUpper1252(a) == rcCollateUpper1252(b) : a == b;
    };
    const unsigned char *starP = nullptr, *starT = nullptr;
    while (*t != 0) {
        if (*p == '%') {
            while (*p == '%')
                ++p;
            if (*p == 0)
                return true;
            starP = p;
            starT = t;
            continue;
        }
        if (*p != 0) {
            bool any = *p == '_';
            int len = (*p == '\\' && p[1] != 0) ? 2 : 1;
            unsigned char pc = p[len - 1];
            if (any || same(pc, *t)) {
                p += len;
                ++t;
                continue;
            }
        }
        if (starP == nullptr)
            return false;
        p = starP;
        t = ++starT;
    }
    while (*p == '%')
        ++p;
    return *p == 0;
}

} // namespace

int rcCmpLikeCore(const char *value, const char *pattern)
{
    return likeMatch<false>(reinterpret_cast<const unsigned char *>(value),
                            reinterpret_cast<const unsigned char *>(pattern))
               ? 1
               : 0;
}

int rcCmpLike(const char *value, const char *pattern, int mode)
{
    const auto *v = reinterpret_cast<const unsigned char *>(value);
    const auto *p = reinterpret_cast<const unsigned char *>(pattern);
    bool match = (mode & 1) != 0 ? likeMatch<false>(v, p) : likeMatch<true>(v, p);
    return match ? 1 : 0;
}

namespace {

enum : uint8_t { kWalk, kContains, kPrefix, kSuffix, kExact };

struct FoldTables {
    unsigned char upper[256];
    unsigned char same[256];
    FoldTables()
    {
        for (int c = 0; c < 256; ++c) {
            upper[c] = rcCollateUpper1252(static_cast<unsigned char>(c));
            same[c] = static_cast<unsigned char>(c);
        }
    }
};

const unsigned char *FoldOf(int mode)
{
    static const FoldTables tables;
    return (mode & 1) != 0 ? tables.same : tables.upper;
}

bool SameAt(const unsigned char *t, const unsigned char *f, size_t m, const unsigned char *fold)
{
    for (size_t i = 0; i < m; ++i)
        if (fold[t[i]] != f[i])
            return false;
    return true;
}

// The bytes that fold to `folded`, into two (the one twice where only one
// does); false when more than two do.
bool Preimages(const unsigned char *fold, unsigned char folded, uint8_t out[2])
{
    int found = 0;
    for (int c = 0; c < 256; ++c) {
        if (fold[c] != folded)
            continue;
        if (found == 2)
            return false;
        out[found++] = static_cast<uint8_t>(c);
    }
    if (found == 1)
        out[1] = out[0];
    return found > 0;
}

#if defined(__SSE2__)
// The start positions among the sixteen from t whose byte fits the fixed
// text's first byte and whose byte m - 1 further on fits its last one.
inline unsigned PairMask(const unsigned char *t, size_t m, __m128i a0, __m128i a1, __m128i b0,
                         __m128i b1)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + m - 1));
    const __m128i hit =
        _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(first, a0), _mm_cmpeq_epi8(first, a1)),
                      _mm_or_si128(_mm_cmpeq_epi8(last, b0), _mm_cmpeq_epi8(last, b1)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// "%text%" over values that leave sixteen places to look at (n >= m + 15):
// sixteen start positions at a time are tested by the fixed text's first
// and last byte at once, without a branch a position, and a position where
// both fit is compared whole. The last sixteen start positions are tested
// as one more block that overlaps the one before it (the positions already
// looked at masked off), so no position is left to a byte-by-byte search.
// 1 at a match, 0 without one, -1 for a value too short for a block (or
// without SSE2), which the byte-by-byte search answers.
int PairSearch(const rcLikePattern &like, const unsigned char *t, size_t n,
               const unsigned char *fold)
{
#if defined(__SSE2__)
    const auto *f = reinterpret_cast<const unsigned char *>(like.fixed.data());
    const size_t m = like.fixed.size();
    if (n < m + 15)
        return -1;
    const auto *rows = reinterpret_cast<const __m128i *>(like.pairRows);
    const __m128i a0 = _mm_load_si128(rows);
    const __m128i a1 = _mm_load_si128(rows + 1);
    const __m128i b0 = _mm_load_si128(rows + 2);
    const __m128i b1 = _mm_load_si128(rows + 3);
    const size_t lastBlock = n - m - 15; // the last start position of a whole block
    // A position where both bytes fit is compared whole.
    auto confirm = [&](unsigned mask, size_t from) {
        for (; mask != 0; mask &= mask - 1) {
            const size_t at = from + static_cast<size_t>(__builtin_ctz(mask));
            if (m <= 2 || SameAt(t + at + 1, f + 1, m - 2, fold))
                return true;
        }
        return false;
    };
    for (size_t i = 0;; i += 16) {
        if (confirm(PairMask(t + i, m, a0, a1, b0, b1), i))
            return 1;
        if (i == lastBlock)
            return 0;
        if (i + 16 > lastBlock) {
            // The last block overlaps this one: its positions below i + 16
            // were looked at here.
            const unsigned fresh = (0xFFFFu << (i + 16 - lastBlock)) & 0xFFFFu;
            return confirm(PairMask(t + lastBlock, m, a0, a1, b0, b1) & fresh, lastBlock) ? 1 : 0;
        }
    }
#else
    (void)like;
    (void)t;
    (void)n;
    (void)fold;
    return -1;
#endif
}

} // namespace

// The fixed text is read as the walk reads it: a backslash makes the next
// character literal (a last lone backslash is itself), "%" ends it, "_"
// means the walk is needed. Only "%" may follow the fixed text.
void rcLikePrepare(rcLikePattern *like, const char *pattern, int mode)
{
    like->mode = mode;
    like->pattern = pattern;
    like->fixed.clear();
    like->form = kWalk;
    like->pairs = false;
    const unsigned char *fold = FoldOf(mode);
    const auto *p = reinterpret_cast<const unsigned char *>(pattern);
    bool lead = *p == '%';
    while (*p == '%')
        ++p;
    while (*p != 0 && *p != '%') {
        if (*p == '_')
            return;
        int len = (*p == '\\' && p[1] != 0) ? 2 : 1;
        like->fixed.push_back(static_cast<char>(fold[p[len - 1]]));
        p += len;
    }
    bool trail = *p == '%';
    while (*p == '%')
        ++p;
    if (*p != 0)
        return;
    like->form = lead ? (trail ? kContains : kSuffix) : (trail ? kPrefix : kExact);
    size_t m = like->fixed.size();
    const auto *f = reinterpret_cast<const unsigned char *>(like->fixed.data());
    // The skip by the folded byte, as the search's table by the value's own
    // byte; a byte that folds to the text's last one skips 0, which tells
    // the search to compare there (lastShift is its skip after that).
    uint8_t folded[256];
    for (int c = 0; c < 256; ++c)
        folded[c] = static_cast<uint8_t>(m < 255 ? m : 255);
    for (size_t j = 0; m > 0 && j + 1 < m; ++j) {
        size_t skip = m - 1 - j;
        folded[f[j]] = static_cast<uint8_t>(skip < 255 ? skip : 255);
    }
    like->lastShift = m > 0 ? folded[f[m - 1]] : 1;
    for (int c = 0; c < 256; ++c)
        like->shift[c] = m > 0 && fold[c] == f[m - 1] ? 0 : folded[fold[c]];
    like->pairs = like->form == kContains && m > 0 && Preimages(fold, f[0], like->firstBytes) &&
                  Preimages(fold, f[m - 1], like->lastBytes);
    const uint8_t pairBytes[4] = {like->firstBytes[0], like->firstBytes[1], like->lastBytes[0],
                                  like->lastBytes[1]};
    for (int r = 0; r < 4; ++r)
        std::memset(like->pairRows[r], pairBytes[r], sizeof like->pairRows[r]);
}

int rcLikeMatch(const rcLikePattern &like, const char *value)
{
    if (like.form == kWalk)
        return rcCmpLike(value, like.pattern.c_str(), like.mode);
    return rcLikeMatchN(like, value, std::strlen(value));
}

int rcLikeMatchN(const rcLikePattern &like, const char *value, size_t n)
{
    if (like.form == kWalk)
        return -1;
    const auto *t = reinterpret_cast<const unsigned char *>(value);
    const unsigned char *fold = FoldOf(like.mode);
    const auto *f = reinterpret_cast<const unsigned char *>(like.fixed.data());
    size_t m = like.fixed.size();
    if (n < m)
        return 0;
    switch (like.form) {
    case kPrefix: return SameAt(t, f, m, fold) ? 1 : 0;
    case kSuffix: return SameAt(t + n - m, f, m, fold) ? 1 : 0;
    case kExact: return n == m && SameAt(t, f, m, fold) ? 1 : 0;
    default: break;
    }
    if (m == 0)
        return 1;
    if (like.pairs) {
        const int found = PairSearch(like, t, n, fold);
        if (found >= 0)
            return found;
    }
    // A search from the left that skips by the window's last byte.
    size_t i = 0;
    while (i + m <= n) {
        uint8_t skip = like.shift[t[i + m - 1]];
        if (skip == 0) {
            if (SameAt(t + i, f, m - 1, fold))
                return 1;
            skip = like.lastShift;
        }
        i += skip;
    }
    return 0;
}
