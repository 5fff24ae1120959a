// Sort-key comparison of temporary-table rows.
#include "driver/engine/temp/rctmpkey.h"

#include "driver/core/rcsqltype.h"
#include "driver/core/rccnv.h"
#include "driver/core/rccollate.h"
#include "driver/core/rccompare.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcnum.h"
#include "driver/core/rcnumprivate.h"
#include "driver/engine/tam/tam.h"

#include <cstring>

namespace {

// Copies sizeof(T) bytes into a local, so a value can be read from any byte of a row whatever its
// alignment.
template <typename T>
T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
int threeWay(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Drops trailing spaces only, not other blanks: "ab  " gives 2, like "ab", and an all-blank text
// gives 0, so it equals the empty text.
size_t trimBlanks(const unsigned char *s, size_t n)
{
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return n;
}

// Both texts lose their trailing blanks before the driver's collation compares them, which is why
// blanks at the end never count.
int compareTextLen(const unsigned char *a, size_t la, const unsigned char *b, size_t lb)
{
    la = trimBlanks(a, la);
    lb = trimBlanks(b, lb);
    return rcCollateCompare1252(reinterpret_cast<const char *>(a), la,
                                reinterpret_cast<const char *>(b), lb);
}

} // namespace

int rcTmpCompareTextLen(const unsigned char *a, size_t lenA, const unsigned char *b, size_t lenB)
{
    return compareTextLen(a, lenA, b, lenB);
}

// With the data module's own collation, TamStringCompare gets the trimmed lengths; otherwise the
// driver's Windows-1252 collation decides, as in compareTextLen.
int rcTmpCompareKeyText(const TempTable *t, const unsigned char *a, size_t lenA,
                        const unsigned char *b, size_t lenB)
{
    if (t->owner.textOrder == nullptr)
        return compareTextLen(a, lenA, b, lenB);
    return TamStringCompare(t->owner.textOrder, reinterpret_cast<const char *>(a),
                            static_cast<uint32_t>(trimBlanks(a, lenA)), 0,
                            reinterpret_cast<const char *>(b),
                            static_cast<uint32_t>(trimBlanks(b, lenB)), 0);
}

// Example: key 1 starts a text, keys 2 and 3 have continues set and key 4 does not. For k = 1, end
// goes 2, 3, 4 and 4 is returned, so keys 1 to 3 compare as one text. The end - k test stops at
// kRcTmpMaxTextPieces pieces.
uint16_t rcTmpTextPiecesEnd(const TempTable *t, uint16_t k)
{
    uint16_t end = static_cast<uint16_t>(k + 1);
    if (t->owner.textOrder != nullptr)
        return end; // a data module's own collation compares piece by piece
    while (end < t->keyCount && t->keys[end].continues && end - k < kRcTmpMaxTextPieces)
        ++end;
    return end;
}

// Level 0 compares primary weights over every piece before level 1 compares fully. So an accent or
// case difference in piece 0 cannot outrank a letter difference in piece 1, as it could not in the
// whole text.
int rcTmpCompareTextPieces(const rcTmpTextPiece *a, const rcTmpTextPiece *b, uint16_t n)
{
    for (int level = 0; level < 2; ++level)
        for (uint16_t i = 0; i < n; ++i) {
            size_t la = trimBlanks(a[i].value, a[i].length);
            size_t lb = trimBlanks(b[i].value, b[i].length);
            const auto *x = reinterpret_cast<const char *>(a[i].value);
            const auto *y = reinterpret_cast<const char *>(b[i].value);
            int c = level == 0 ? rcCollateComparePrimary1252(x, la, y, lb)
                               : rcCollateCompare1252(x, la, y, lb);
            if (c != 0)
                return c;
        }
    return 0;
}

// A text ends at its first NUL, or after size bytes when it has none.
int rcTmpCompareText(const unsigned char *a, const unsigned char *b, size_t size)
{
    size_t la = strnlen(reinterpret_cast<const char *>(a), size);
    size_t lb = strnlen(reinterpret_cast<const char *>(b), size);
    return compareTextLen(a, la, b, lb);
}

// A storage type not listed here compares equal (0), so only later keys can order such rows.
int rcTmpCompareValue(int16_t storageType, const unsigned char *a, const unsigned char *b,
                      uint32_t valueSize)
{
    switch (storageType) {
    case SQL_INTEGER: return threeWay(load<int32_t>(a), load<int32_t>(b));
    case SQL_DOUBLE: return rcCnvCompareDoubleExact(load<double>(a), load<double>(b));
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: return rcTmpCompareText(a, b, valueSize);
    case SQL_DATE: return rcCmpDate(a, b);
    case SQL_TIME: return rcCmpTime(a, b);
    case SQL_TIMESTAMP: return rcCmpTimestamp(a, b);
    case RC_SQL_SCALED64: return threeWay(load<int64_t>(a), load<int64_t>(b));
    case RC_SQL_DECIMAL38: {
        // The numbers are copied into locals before rcNumOpCompare reads them, so the row bytes
        // need no alignment.
        MultiPrecisionNumber x = load<MultiPrecisionNumber>(a);
        MultiPrecisionNumber y = load<MultiPrecisionNumber>(b);
        return rcNumOpCompare(x, y);
    }
    default: return 0;
    }
}

// Does nothing when keys are already built or the table has no keys, so it can be called before
// every comparison. For each key position it scans all columns and keeps the last column found
// with that position. A position with no column posts an error and frees the partial array, so
// t->keys stays null.
int16_t rcTmpBuildKeys(TempTable *t)
{
    if (t->keys != nullptr || t->keyCount == 0)
        return 0;
    auto *keys = static_cast<rcTmpKeyDesc *>(rcMemAlloc(sizeof(rcTmpKeyDesc) * t->keyCount));
    if (keys == nullptr)
        return static_cast<int16_t>(rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    for (uint16_t k = 0; k < t->keyCount; ++k) {
        const TempTableColumn *col = nullptr;
        for (uint16_t c = 0; c < t->columnCount; ++c)
            if ((t->columns[c].keyFlags & RC_TMP_KEY) && t->columns[c].keyPosition == k)
                col = &t->columns[c];
        if (col == nullptr) {
            rcMemFree(keys);
            rcErrPost(t->owner.errors, RC_MSG_GENERAL_ERROR, nullptr, 0,
                      "Sort keys of a temporary table are numbered 0, 1, 2 ... without gaps.");
            return -1;
        }
        if (rcSqlIsBinary(col->storageType) || col->storageType == 0) {
            rcMemFree(keys);
            return static_cast<int16_t>(
                rcErrRaise(t->owner.errors, RC_ENG_UNABLE_SORT_COLUMN_TYPE));
        }
        keys[k] = {col->rowOffset, col->valueSize, col->storageType,
                   (col->keyFlags & RC_TMP_KEY_DESC) != 0, (col->keyFlags & RC_TMP_KEY_CONT) != 0};
    }
    t->keys = keys;
    return 0;
}

namespace {

// The prefix of a key's value: the NULL indicator, then the value's
// leading part; length is a text's length.
inline uint64_t valuePrefix(const rcTmpKeyDesc &key, bool isNull, const unsigned char *v,
                            size_t length)
{
    // A non-NULL value always has the top bit set and a NULL's prefix is 0, so NULL comes first
    // before a descending key inverts it. Each value's bits must fit in the 63 bits below.
    constexpr uint64_t kValue = uint64_t(1) << 63; // above every NULL
    uint64_t p = 0;
    if (!isNull) {
        p = kValue;
        switch (key.storageType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR: {
            // The ranks of the first seven characters' primary weights; a
            // text ends at its length or at a NUL, as the compare reads it.
            size_t n = trimBlanks(v, length);
            uint64_t w = 0;
            for (size_t k = 0; k < 7; ++k) {
                unsigned char r = k < n ? rcCollateRank1252(v[k]) : 0;
                if (r == 0)
                    n = k;
                w = (w << 8) | r;
            }
            p |= w;
            break;
        }
        // Flipping the sign bit maps INT_MIN..INT_MAX onto 0..2^32-1 in order: -1 becomes
        // 0x7FFFFFFF and 0 becomes 0x80000000. The shift by 31 puts them in bits 31 to 62.
        case SQL_INTEGER: p |= uint64_t(uint32_t(load<int32_t>(v)) ^ 0x80000000u) << 31; break;
        case SQL_DOUBLE: {
            double d = load<double>(v);
            uint64_t bits;
            // Only NaN differs from itself.
            if (d != d) {
                bits = ~uint64_t(0); // NaN after every number
            } else {
                if (d == 0)
                    d = 0; // -0.0 with 0.0
                std::memcpy(&bits, &d, sizeof bits);
                // A negative double has every bit inverted, so a larger magnitude gives smaller
                // bits. Other doubles get the sign bit set, above every negative. The shift below
                // drops the lowest bit, so close values may tie, and ties decide nothing.
                bits = (bits >> 63) ? ~bits : bits | kValue;
            }
            p |= bits >> 1;
            break;
        }
        // The sign-bit flip orders the int64 range unsigned, then >> 1 keeps it under kValue.
        case RC_SQL_SCALED64: p |= (uint64_t(load<int64_t>(v)) ^ kValue) >> 1; break;
        default: break; // the full comparison decides
        }
    }
    // Inverting the whole prefix reverses the order, NULL included, so NULLs sort last on a
    // descending key.
    return key.descending ? ~p : p;
}

} // namespace

// A slot holds the NULL indicator in byte 0 and the text length in bytes 1 and 2, little-endian;
// the value starts at RC_TMP_INDICATOR.
uint64_t rcTmpKeyPrefix(const TempTable *t, const unsigned char *row)
{
    const rcTmpKeyDesc &key = t->keys[0];
    const unsigned char *slot = row + key.offset;
    return rcTmpTablePrefix(t, key, slot[0] == RC_TMP_NULL, slot + RC_TMP_INDICATOR,
                            size_t(slot[1] | (slot[2] << 8)));
}

// Passing length 0 makes the text loop yield no rank bytes, leaving only the NULL bit.
uint64_t rcTmpTablePrefix(const TempTable *t, const rcTmpKeyDesc &key, bool isNull,
                          const unsigned char *value, size_t length)
{
    // Text the data module orders by its own collation: the prefix tells
    // NULL from a value only, the comparison decides the rest.
    if (t->owner.textOrder != nullptr && rcSqlIsCharacter(key.storageType))
        return valuePrefix(key, isNull, value, 0);
    return valuePrefix(key, isNull, value, length);
}

uint64_t rcTmpValuePrefix(const rcTmpKeyDesc &key, bool isNull, const unsigned char *value,
                          size_t length)
{
    return valuePrefix(key, isNull, value, length);
}

// Keys are compared in position order and the first nonzero result decides, negated for a
// descending key. A NULL comes before any value; two NULLs are equal.
int rcTmpCompareRowBytes(const TempTable *t, const unsigned char *a, const unsigned char *b)
{
    for (uint16_t k = 0; k < t->keyCount; ++k) {
        const rcTmpKeyDesc &key = t->keys[k];
        const unsigned char *sa = a + key.offset, *sb = b + key.offset;
        bool nullA = sa[0] == RC_TMP_NULL, nullB = sb[0] == RC_TMP_NULL;
        int c;
        if (nullA || nullB) {
            c = nullA == nullB ? 0 : (nullA ? -1 : 1);
        } else if (rcSqlIsCharacter(key.storageType)) {
            // The slot's indicator keeps the text's length.
            uint16_t end = rcTmpTextPiecesEnd(t, k);
            // A NULL piece counts as empty text. k jumps to the last piece, so the loop goes on
            // with the key after the text, and the first piece's descending flag applies to the
            // whole text.
            if (end > k + 1) {
                rcTmpTextPiece pa[kRcTmpMaxTextPieces], pb[kRcTmpMaxTextPieces];
                for (uint16_t i = k; i < end; ++i) {
                    const unsigned char *x = a + t->keys[i].offset, *y = b + t->keys[i].offset;
                    pa[i - k] = {x + RC_TMP_INDICATOR,
                                 size_t(x[0] == RC_TMP_NULL ? 0 : x[1] | (x[2] << 8))};
                    pb[i - k] = {y + RC_TMP_INDICATOR,
                                 size_t(y[0] == RC_TMP_NULL ? 0 : y[1] | (y[2] << 8))};
                }
                c = rcTmpCompareTextPieces(pa, pb, static_cast<uint16_t>(end - k));
                k = static_cast<uint16_t>(end - 1);
            } else {
                c = rcTmpCompareKeyText(t, sa + RC_TMP_INDICATOR, sa[1] | (sa[2] << 8),
                                        sb + RC_TMP_INDICATOR, sb[1] | (sb[2] << 8));
            }
        } else {
            c = rcTmpCompareValue(key.storageType, sa + RC_TMP_INDICATOR, sb + RC_TMP_INDICATOR,
                                  key.valueSize);
        }
        if (c != 0)
            return key.descending ? -c : c;
    }
    return 0;
}
