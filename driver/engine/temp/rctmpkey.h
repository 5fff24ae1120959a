// Sort-key comparison of temporary-table rows, shared by the in-memory sort,
// grouping and DISTINCT (rcTmpCompareRows) and the external sort's callbacks,
// so that every road orders and groups rows alike.
//
// Rules: the NULL indicator decides first (NULL before every value; the
// order of a descending key is reversed as a whole, so NULLs come last
// there); text by the driver's Windows-1252 collation, case and trailing
// blanks not counting; doubles by value (-0.0 equals 0.0, NaN after every
// number); integers, dates, times, timestamps and the private exact types by
// value.
#pragma once

#include "driver/engine/temp/rctmpdef.h"

#include <cstddef>
#include <cstdint>

struct rcTmpKeyDesc {
    uint32_t offset; // slot start in the row
    uint32_t valueSize;
    int16_t storageType;
    bool descending;
    bool continues; // a piece of the text of the key before (RC_TMP_KEY_CONT)
};
// One piece of a text key's value.
struct rcTmpTextPiece {
    const unsigned char *value;
    size_t length;
};
// Compares a long text kept over n key pieces (the first key and those that
// go on from it): the first level across every piece, then accents and
// case, so that the pieces order as the whole text does.
int rcTmpCompareTextPieces(const rcTmpTextPiece *a, const rcTmpTextPiece *b, uint16_t n);
// The most pieces compared as one text.
constexpr uint16_t kRcTmpMaxTextPieces = 32;
// One past the last key piece of the text whose first key is k (k + 1 for a
// key that is no long text's, and under a data module's own collation).
uint16_t rcTmpTextPiecesEnd(const TempTable *t, uint16_t k);

// Builds t->keys from the key columns (once); -1 after posting 11414 for a
// key of a type without an order, or 5136.
int16_t rcTmpBuildKeys(TempTable *t);
// Compares two rows on the table's keys (t->keys built).
int rcTmpCompareRowBytes(const TempTable *t, const unsigned char *a, const unsigned char *b);
// Eight bytes of the first key such that a smaller prefix means an earlier
// row (equal prefixes decide nothing): the NULL indicator, then the value's
// leading part (text: the ranks of the collation weights of its first
// seven characters).
uint64_t rcTmpKeyPrefix(const TempTable *t, const unsigned char *row);
// The same for a value of the key (isNull, or the value and, for text, its
// length), wherever it lies.
uint64_t rcTmpValuePrefix(const rcTmpKeyDesc &key, bool isNull, const unsigned char *value,
                          size_t length);
// The prefix of a value of the table's key (rcTmpValuePrefix), text telling
// nothing but NULL or not when the data module orders it.
uint64_t rcTmpTablePrefix(const TempTable *t, const rcTmpKeyDesc &key, bool isNull,
                          const unsigned char *value, size_t length);
// Compares two texts of a key of the table, of the lengths given, by the
// data module's collation when it has its own, else the driver's.
int rcTmpCompareKeyText(const TempTable *t, const unsigned char *a, size_t lenA,
                        const unsigned char *b, size_t lenB);
// Compares two terminated texts of at most size bytes each by the collation.
int rcTmpCompareText(const unsigned char *a, const unsigned char *b, size_t size);
// The same for two texts of the lengths given.
int rcTmpCompareTextLen(const unsigned char *a, size_t lenA, const unsigned char *b, size_t lenB);
// Compares two non-NULL values of a storage type.
int rcTmpCompareValue(int16_t storageType, const unsigned char *a, const unsigned char *b,
                      uint32_t valueSize);
