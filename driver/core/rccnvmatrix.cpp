// The conversion core: class map, converter matrix and rcCnvConvert.
//
// rcCnvConvertValue classifies both types, finds the converter of the pair,
// prepares the source (character data with an explicit length is read in
// place when a text-to-text copy counts it or a NUL ends it within that
// length, else copied with a terminator; ODBC date and time structures
// validated and narrowed), checks that a fixed-width destination can hold
// its C form, calls the converter and widens date and time results back
// into the ODBC structures.
#include "driver/core/rccnvimpl.h"
#include "driver/core/rcdate.h"
#include "driver/core/rcsqltype.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

// One class-map row, pairing a type number with the class code its converters see and its row and
// column in the converter matrix. For the ODBC classes the index and the class code are the same
// number; the two private types use their own type number as their class code.
struct ClassRow {
    int16_t type;
    int16_t classCode;
    int16_t index;
};

// First match wins; a repeated number always maps to one class.
constexpr ClassRow kClassMap[] = {
    // SQL types
    {SQL_CHAR, kClsChar, 0},
    {SQL_VARCHAR, kClsChar, 0},
    {SQL_LONGVARCHAR, kClsChar, 0},
    {SQL_DECIMAL, kClsNumText, 1},
    {SQL_NUMERIC, kClsNumText, 1},
    {SQL_BIT, kClsBit, 2},
    {SQL_TINYINT, kClsSTiny, 3},
    {SQL_SMALLINT, kClsSShort, 5},
    {SQL_INTEGER, kClsSLong, 7},
    {SQL_REAL, kClsReal, 9},
    {SQL_FLOAT, kClsDouble, 10},
    {SQL_DOUBLE, kClsDouble, 10},
    {SQL_BIGINT, kClsNumText, 1},
    {SQL_BINARY, kClsBinary, 11},
    {SQL_VARBINARY, kClsBinary, 11},
    {SQL_LONGVARBINARY, kClsBinary, 11},
    {SQL_DATE, kClsDate, 12},
    {SQL_TIME, kClsTime, 13},
    {SQL_TIMESTAMP, kClsTimestamp, 14},
    // C types
    {SQL_C_CHAR, kClsChar, 0},
    {SQL_C_BIT, kClsBit, 2},
    {SQL_C_TINYINT, kClsSTiny, 3},
    {SQL_C_STINYINT, kClsSTiny, 3},
    {SQL_C_UTINYINT, kClsUTiny, 4},
    {SQL_C_SHORT, kClsSShort, 5},
    {SQL_C_SSHORT, kClsSShort, 5},
    {SQL_C_USHORT, kClsUShort, 6},
    {SQL_C_LONG, kClsSLong, 7},
    {SQL_C_SLONG, kClsSLong, 7},
    {SQL_C_ULONG, kClsULong, 8},
    {-18 /* bookmark */, kClsULong, 8},
    {SQL_C_FLOAT, kClsReal, 9},
    {SQL_C_DOUBLE, kClsDouble, 10},
    {SQL_C_BINARY, kClsBinary, 11},
    {SQL_C_DATE, kClsDate, 12},
    {SQL_C_TIME, kClsTime, 13},
    {SQL_C_TIMESTAMP, kClsTimestamp, 14},
    // The private exact decimal
    {RC_SQL_DECIMAL38, RC_SQL_DECIMAL38, kCnvDecimalIndex},
    {RC_SQL_SCALED64, RC_SQL_SCALED64, kCnvScaledIndex},
};

using Matrix = std::array<std::array<rcCnvConverter, kCnvMatrixSize>, kCnvMatrixSize>;

// Built at compile time. A cell left null means the pair has no conversion. Later assignments
// overwrite earlier ones: the nested loop replaces numeric-to-numeric cells, and for p equal to
// kCnvScaledIndex both lines of the last loop hit the scaled-to-scaled cell, so rcCnvScaledToAny
// is the one kept there.
constexpr Matrix kMatrix = [] {
    Matrix m{};
    m[0][0] = rcCnvCharCopy;
    m[0][1] = rcCnvTextToNumericTextConv;
    m[1][0] = rcCnvNumericTextToChar;
    m[1][1] = rcCnvTextToNumericTextConv;
    // These loops treat every class code from kClsBit through kClsDouble as a numeric class, so
    // those classes must stay contiguous in the class map.
    for (int c = kClsBit; c <= kClsDouble; ++c) {
        m[0][c] = rcCnvTextToNumber;
        m[1][c] = rcCnvTextToNumber;
    }
    m[0][kClsBinary] = rcCnvHexToBinary;
    m[1][kClsBinary] = rcCnvHexToBinary;
    m[0][kClsDate] = rcCnvCharToDate;
    m[0][kClsTime] = rcCnvCharToTime;
    m[0][kClsTimestamp] = rcCnvCharToTimestamp;
    m[0][kCnvDecimalIndex] = rcNumFromCharConv;
    for (int r = kClsBit; r <= kClsDouble; ++r) {
        m[r][kClsChar] = rcCnvNumberToText;
        m[r][kClsNumText] = rcCnvNumberToText;
        for (int c = kClsBit; c <= kClsDouble; ++c)
            m[r][c] = rcCnvNumberToNumber;
        m[r][kClsBinary] = rcCnvNumberToBinary;
        m[r][kCnvDecimalIndex] = rcCnvToPrivate;
        m[kCnvDecimalIndex][r] = rcCnvFromPrivate;
        m[r][kCnvScaledIndex] = rcCnvAnyToScaled;
        m[kCnvScaledIndex][r] = rcCnvScaledToAny;
    }
    // Character, the private decimal and the scaled type all convert to and from the scaled type.
    // Numeric text has no scaled cell.
    for (int p : {static_cast<int>(kClsChar), kCnvDecimalIndex, kCnvScaledIndex}) {
        m[p][kCnvScaledIndex] = rcCnvAnyToScaled;
        m[kCnvScaledIndex][p] = rcCnvScaledToAny;
    }
    m[kClsBinary][kClsChar] = rcCnvBinaryToHex;
    m[kClsBinary][kClsNumText] = rcCnvBinaryToNumericText;
    m[kClsBinary][kClsReal] = rcCnvBinaryToNumber;
    m[kClsBinary][kClsDouble] = rcCnvBinaryToNumber;
    m[kClsBinary][kClsBinary] = rcCnvBinaryCopy;
    m[kClsDate][kClsChar] = rcCnvDateToChar;
    m[kClsDate][kClsBinary] = rcCnvDateCopy;
    m[kClsDate][kClsDate] = rcCnvDateCopy;
    m[kClsDate][kClsTimestamp] = rcCnvDateToTimestamp;
    m[kClsTime][kClsChar] = rcCnvTimeToChar;
    m[kClsTime][kClsBinary] = rcCnvTimeCopy;
    m[kClsTime][kClsTime] = rcCnvTimeCopy;
    m[kClsTime][kClsTimestamp] = rcCnvTimeToTimestamp;
    m[kClsTimestamp][kClsChar] = rcCnvTimestampToChar;
    m[kClsTimestamp][kClsBinary] = rcCnvTimestampCopy;
    m[kClsTimestamp][kClsDate] = rcCnvTimestampToDate;
    m[kClsTimestamp][kClsTime] = rcCnvTimestampToTime;
    m[kClsTimestamp][kClsTimestamp] = rcCnvTimestampCopy;
    m[kCnvDecimalIndex][kClsChar] = rcNumToCharConv;
    m[kCnvDecimalIndex][kCnvDecimalIndex] = rcCnvFromPrivate;
    return m;
}();

// Bytes of the C form a destination of this matrix index must hold; 0 for
// the variable-length classes.
constexpr int kDestWidth[kCnvMatrixSize] = {0, 0, 1, 1, 1, 2, 2, 4, 4, 4, 8, 0, 6, 6, 16, 38, 8};

// The C type whose bytes a binary-mode-0 request for SQL_C_BINARY receives.
// Types whose C form is a terminated text (character, NUMERIC, DECIMAL,
// BIGINT) give text, binary types bytes, FLOAT and DOUBLE a double; -7, -6,
// 4, 5, 7, 9, 10, 11 and other types keep their number.
int16_t naturalCType(int16_t srcType)
{
    // Returning the source number makes the destination class equal the source class. For example,
    // SQL_INTEGER lands in its own signed-long cell and so receives the integer's bytes.
    const rcSqlTypeTraits *t = rcSqlTypeOf(srcType);
    if (t != nullptr && t->odbc && t->textValue)
        return SQL_C_CHAR;
    if (rcSqlIsBinary(srcType))
        return SQL_C_BINARY;
    if (srcType == SQL_FLOAT || srcType == SQL_DOUBLE)
        return SQL_C_DOUBLE;
    return srcType;
}

// Converts converter results into core codes. Any code not listed here, including unrecognised
// negative codes, is reported as success.
int converterToCore(int rc)
{
    switch (rc) {
    case kCnvOk: return kCnvCoreOk;
    case kCnvTruncated: return kCnvCoreTruncated;
    case kCnvOutOfRange: return kCnvCoreOutOfRange;
    case kCnvInvalid: return kCnvCoreAssignment;
    case kCnvBadDate: return kCnvCoreInvalidDate;
    case -6: return kCnvCoreNoMemory;
    default: return kCnvCoreOk;
    }
}

// Unterminated counted text shorter than this is copied into a stack buffer (up to 259 characters
// plus the NUL). Anything of 260 characters or more goes to a heap buffer.
constexpr int32_t kSmallCopy = 260;

} // namespace

namespace {

// Matrix index by type number for the dense range of ODBC types (-28..12),
// built from the class map at compile time (first match wins).
constexpr int kDenseLow = -28, kDenseHigh = 12;
// Holds one entry per number from -28 to 12, with -1 for numbers the class map does not list, so a
// lookup is one subtraction. For example, the bookmark type -18 finds index 8.
constexpr auto kDenseIndex = [] {
    std::array<int8_t, kDenseHigh - kDenseLow + 1> t{};
    for (auto &v : t)
        v = -1;
    for (const ClassRow &row : kClassMap)
        if (row.type >= kDenseLow && row.type <= kDenseHigh && t[row.type - kDenseLow] < 0)
            t[row.type - kDenseLow] = static_cast<int8_t>(row.index);
    return t;
}();

} // namespace

// Returns the byte size of each fixed-width C type. It returns 0 for any type not listed here,
// including SQL_C_CHAR and SQL_C_BINARY.
int32_t rcCnvCFixedSize(int16_t cType)
{
    switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG: return sizeof(SQLINTEGER);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return sizeof(SQLSMALLINT);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_DATE: return sizeof(DATE_STRUCT);
    case SQL_C_TIME: return sizeof(TIME_STRUCT);
    case SQL_C_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return sizeof(SQLBIGINT);
    default: return 0;
    }
}

// Returns -1 for any unmapped number. rcCnvMatrixCell turns that into a null converter, which
// means no conversion.
int rcCnvMatrixIndex(int16_t type)
{
    if (type >= kDenseLow && type <= kDenseHigh)
        return kDenseIndex[type - kDenseLow];
    if (type == RC_SQL_DECIMAL38)
        return kCnvDecimalIndex;
    return type == RC_SQL_SCALED64 ? kCnvScaledIndex : -1;
}

// Converts a matrix index back into the class code that converters receive.
int16_t rcCnvClassCode(int index)
{
    if (index == kCnvDecimalIndex)
        return RC_SQL_DECIMAL38;
    return index == kCnvScaledIndex ? RC_SQL_SCALED64 : static_cast<int16_t>(index);
}

rcCnvConverter rcCnvMatrixCell(int srcIndex, int dstIndex)
{
    // This bounds check is what makes index -1 from an unknown type read as no conversion, without
    // indexing outside the matrix.
    if (srcIndex < 0 || srcIndex >= kCnvMatrixSize || dstIndex < 0 || dstIndex >= kCnvMatrixSize)
        return nullptr;
    return kMatrix[srcIndex][dstIndex];
}

// The matrix and the index table are compile-time constants, so initialisation has nothing to do
// and always returns 0.
int rcCnvInit() { return 0; }

// Nothing is allocated, so there is nothing to free.
void rcCnvFreeMatrix() {}

int rcCnvConvertValue(const void *src, int16_t srcType, int32_t srcLen, int16_t binaryMode,
                      void *dst, int16_t dstType, int32_t dstLen, int16_t precision, int16_t scale,
                      int32_t *outLen)
{
    // The scratch value lets every converter write *outLen unconditionally.
    int32_t scratchOut = 0;
    if (outLen == nullptr)
        outLen = &scratchOut;
    // A null or negative destination counts as zero bytes. Fixed-width destinations then fail the
    // width check, and text converters only report the length.
    if (dst == nullptr || dstLen < 0)
        dstLen = 0;
    // In binary mode 0 the destination class is redirected. For example, an SQL_DOUBLE source
    // asked for SQL_C_BINARY goes through the double-to-double cell and stores its 8 bytes.
    if (binaryMode == 0 && dstType == SQL_C_BINARY)
        dstType = naturalCType(srcType);
    // This check comes before the matrix lookup, so it gives the same answer as rcCnvCanConvert.
    if (rcCnvIsBinaryType(dstType) && binaryMode == 1 && srcType != SQL_BINARY &&
        srcType != SQL_CHAR)
        return kCnvCoreNoConversion;
    int si = rcCnvMatrixIndex(srcType), di = rcCnvMatrixIndex(dstType);
    rcCnvConverter conv = rcCnvMatrixCell(si, di);
    if (conv == nullptr)
        return kCnvCoreNoConversion;
    // A null source is checked after the lookup, so a pair with no converter still reports no
    // conversion.
    if (src == nullptr)
        return kCnvCoreAssignment;
    // The index di is in range here because conv is non-null. For example, an SQL_C_LONG
    // destination with dstLen 2 fails against its width of 4 before any converter runs.
    if (dstLen < kDestWidth[di])
        return kCnvCoreOutOfRange;

    // Source preparation.
    const void *s = src;
    char small[kSmallCopy];
    std::unique_ptr<char[]> large;
    CnvTimestamp compactSrc;
    // Text given as SQL_NTS is passed unchanged, and the converters measure it with strlen.
    if (si == kClsChar || si == kClsNumText) {
        if (srcLen != SQL_NTS) {
            if (srcLen < 0)
                return kCnvCoreAssignment;
            const char *text = static_cast<const char *>(src);
            // An embedded NUL shortens counted text. For example, "12\0xx" with length 5 gives n =
            // 2. Text-to-text then copies 2 characters, and other converters read the source in
            // place because it is already terminated.
            const void *nul = std::memchr(text, '\0', static_cast<size_t>(srcLen));
            size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text)
                                      : static_cast<size_t>(srcLen);
            if (conv == rcCnvCharCopy || conv == rcCnvNumericTextToChar) {
                // Text to text reads the counted characters in place.
                srcLen = static_cast<int32_t>(n);
            } else if (nul == nullptr) {
                // Unterminated within its length: a terminated copy.
                char *copy = small;
                // At n = 260 the stack buffer cannot hold the characters plus the terminator.
                if (n >= static_cast<size_t>(kSmallCopy)) {
                    large.reset(new (std::nothrow) char[n + 1]);
                    if (!large)
                        return kCnvCoreNoMemory;
                    copy = large.get();
                }
                std::memcpy(copy, text, n);
                copy[n] = '\0';
                s = copy;
            }
        }
    } else if (si == kClsBinary) {
        // Binary given as SQL_NTS is measured up to its first NUL. A negative counted length is
        // rejected.
        if (srcLen == SQL_NTS)
            srcLen = static_cast<int32_t>(std::strlen(static_cast<const char *>(src)));
        else if (srcLen < 0)
            return kCnvCoreAssignment;
    } else if (si == kClsDate || si == kClsTime || si == kClsTimestamp) {
        // Date and time structures are validated and narrowed before conversion. An invalid one
        // stops the call before any converter runs.
        bool valid = si == kClsDate   ? rcCnvNarrowDate(src, compactSrc.date)
                     : si == kClsTime ? rcCnvNarrowTime(src, compactSrc.time)
                                      : rcCnvNarrowTimestamp(src, compactSrc);
        if (!valid)
            return kCnvCoreInvalidDate;
        // A time source passes its compact time member. Date and timestamp sources pass the whole
        // compact structure.
        s = si == kClsTime ? static_cast<const void *>(&compactSrc.time) : &compactSrc;
    }

    // Date and time destinations are written into this zeroed compact form. They are widened into
    // dst only on success or truncation, so on failure dst is left unchanged.
    CnvTimestamp compactDst{};
    bool widen = di == kClsDate || di == kClsTime || di == kClsTimestamp;
    void *d = widen ? static_cast<void *>(di == kClsTime ? static_cast<void *>(&compactDst.time)
                                                         : &compactDst)
                    : dst;
    int rc = conv(s, rcCnvClassCode(si), srcLen, d, rcCnvClassCode(di), dstLen, precision, scale,
                  outLen);
    // After widening, *outLen is replaced with the size of the full ODBC structure, whatever the
    // converter reported.
    if (widen && (rc == kCnvOk || rc == kCnvTruncated)) {
        if (di == kClsDate) {
            rcCnvWidenDate(compactDst.date, dst);
            *outLen = sizeof(DATE_STRUCT);
        } else if (di == kClsTime) {
            rcCnvWidenTime(compactDst.time, dst);
            *outLen = sizeof(TIME_STRUCT);
        } else {
            rcCnvWidenTimestamp(compactDst, dst);
            *outLen = sizeof(TIMESTAMP_STRUCT);
        }
    }
    return converterToCore(rc);
}

// Returns 0 for any code it does not recognise.
int32_t rcCnvCodeToMsg(int coreCode)
{
    switch (coreCode) {
    case kCnvCoreOk: return kCnvMsgSuccess;
    case kCnvCoreNoMemory: return kCnvMsgNoMemory;
    case kCnvCoreTruncated: return kCnvMsgTruncated;
    case kCnvCoreOutOfRange: return kCnvMsgOutOfRange;
    case kCnvCoreAssignment: return kCnvMsgAssignment;
    case kCnvCoreInvalidDate: return kCnvMsgInvalidDate;
    case kCnvCoreNoConversion: return kCnvMsgRestricted;
    default: return 0;
    }
}

// The 32-bit type numbers are narrowed to 16 bits. For example, an unsigned dstType of 65534
// becomes -2.
extern "C" int32_t rcCnvConvert(const void *src, int32_t srcType, int32_t srcLen,
                                int16_t binaryMode, void *dst, uint16_t dstType, int32_t dstLen,
                                int16_t precision, int16_t scale, int32_t *outLen)
{
    int16_t st = static_cast<int16_t>(srcType);
    int16_t dt = static_cast<int16_t>(dstType);
    // Without this step the character-to-binary cell would be rcCnvHexToBinary, which parses hex
    // digits. A counted length or SQL_NTS then follows the binary branch of the source
    // preparation.
    if (binaryMode == 2 && (st == SQL_CHAR || st == SQL_VARCHAR) && dt == SQL_C_BINARY)
        st = SQL_LONGVARBINARY; // the characters are copied as bytes
    int rc =
        rcCnvConvertValue(src, st, srcLen, binaryMode, dst, dt, dstLen, precision, scale, outLen);
    int32_t msg = rcCnvCodeToMsg(rc);
    // A core code with no message is reported as success.
    return msg != 0 ? msg : kCnvMsgSuccess;
}

// Applies the same mode-1 rule and matrix lookup as the conversion itself. It does not apply the
// mode-0 SQL_C_BINARY redirect, so it answers for the pair exactly as given.
bool rcCnvCanConvert(int16_t srcType, int32_t binaryMode, int16_t dstType)
{
    if (rcCnvIsBinaryType(dstType) && binaryMode == 1 && srcType != SQL_BINARY &&
        srcType != SQL_CHAR)
        return false;
    return rcCnvMatrixCell(rcCnvMatrixIndex(srcType), rcCnvMatrixIndex(dstType)) != nullptr;
}

bool rcCnvIsCharType(int16_t t) { return rcSqlIsCharacter(t); }

bool rcCnvIsBinaryType(int16_t t) { return rcSqlIsBinary(t); }

bool rcCnvIsNumericType(int16_t t) { return rcSqlIsNumeric(t); }

bool rcCnvIsFixedLengthType(int16_t t)
{
    // Any number outside the character, binary, NUMERIC and DECIMAL types counts as fixed length,
    // including numbers no table knows.
    return !(rcCnvIsCharType(t) || rcCnvIsBinaryType(t) || t == SQL_NUMERIC || t == SQL_DECIMAL);
}

// Only SQL_CHAR and SQL_BINARY count as padded.
bool rcCnvIsUnpaddedType(int16_t t) { return t != SQL_CHAR && t != SQL_BINARY; }

bool rcCnvBothChar(int16_t a, int16_t b)
{
    // Either both types are character types, or SQL_CHAR is paired with kCnvDefaultCType in either
    // order.
    return (rcCnvIsCharType(a) && rcCnvIsCharType(b)) || (a == SQL_CHAR && b == kCnvDefaultCType) ||
           (a == kCnvDefaultCType && b == SQL_CHAR);
}

bool rcCnvBothBinary(int16_t a, int16_t b)
{
    // Follows the same rule as rcCnvBothChar, with SQL_BINARY in place of SQL_CHAR.
    return (rcCnvIsBinaryType(a) && rcCnvIsBinaryType(b)) ||
           (a == SQL_BINARY && b == kCnvDefaultCType) || (a == kCnvDefaultCType && b == SQL_BINARY);
}

int32_t rcCnvSqlValueLength(const void *value, int16_t sqlType)
{
    // Unknown and non-ODBC types have length 0. Text types use strlen (0 for a null value), and
    // all others use the fixed byte count from their traits.
    const rcSqlTypeTraits *t = rcSqlTypeOf(sqlType);
    if (t == nullptr || !t->odbc)
        return 0;
    if (t->textValue)
        return value != nullptr
                   ? static_cast<int32_t>(std::strlen(static_cast<const char *>(value)))
                   : 0;
    return t->valueBytes;
}

int32_t rcCnvCValueLength(const void *value, int16_t cType)
{
    // Unlike rcCnvCFixedSize, this returns 0 for the 64-bit integer types and for SQL_C_BINARY.
    // Date and time give 6 bytes and timestamp 16, the same widths as kDestWidth.
    switch (cType) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT: return 1;
    case SQL_C_ULONG:
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT: return 2;
    case SQL_C_DOUBLE: return 8;
    case SQL_C_DATE:
    case SQL_C_TIME: return 6;
    case SQL_C_TIMESTAMP: return 16;
    case SQL_C_CHAR:
        return value != nullptr
                   ? static_cast<int32_t>(std::strlen(static_cast<const char *>(value)))
                   : 0;
    default: return 0;
    }
}
