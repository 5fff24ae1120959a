// Engine value comparison (rcCmpValues and the date and time compares) and
// the value-to-text helper.
#include "driver/core/rccompare.h"

#include "driver/core/rccnv.h"
#include "driver/core/rccollate.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcnumprivate.h"

#include <cstring>
#include <tuple>

namespace {

// Copies the bytes instead of dereferencing a cast pointer, so a value stored at any alignment can
// be read.
template <typename T>
T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Used both on plain numbers and on std::tie tuples, which compare member by member in order; the
// result is always -1, 0 or 1.
template <typename T>
int threeWay(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int rcCmpDate(const void *a, const void *b)
{
    // The same storage compares equal without loading it.
    if (a == b)
        return 0;
    DATE_STRUCT x = load<DATE_STRUCT>(a), y = load<DATE_STRUCT>(b);
    // Tuples order lexicographically, so the month is looked at only when the years are equal, and
    // the day only when the months are too.
    return threeWay(std::tie(x.year, x.month, x.day), std::tie(y.year, y.month, y.day));
}

int rcCmpTime(const void *a, const void *b)
{
    if (a == b)
        return 0;
    TIME_STRUCT x = load<TIME_STRUCT>(a), y = load<TIME_STRUCT>(b);
    return threeWay(std::tie(x.hour, x.minute, x.second), std::tie(y.hour, y.minute, y.second));
}

int rcCmpTimestamp(const void *a, const void *b)
{
    if (a == b)
        return 0;
    TIMESTAMP_STRUCT x = load<TIMESTAMP_STRUCT>(a), y = load<TIMESTAMP_STRUCT>(b);
    // The fraction comes last, so it decides only between timestamps equal down to the second.
    return threeWay(std::tie(x.year, x.month, x.day, x.hour, x.minute, x.second, x.fraction),
                    std::tie(y.year, y.month, y.day, y.hour, y.minute, y.second, y.fraction));
}

int16_t rcCmpValues(rcStmt *stmt, int16_t type, bool firstIsNull, const void *first,
                    bool secondIsNull, const void *second, uint32_t firstExtra,
                    uint32_t secondExtra)
{
    (void)stmt, (void)firstExtra, (void)secondExtra;
    // Two NULLs compare equal; a single NULL sorts below any value, so a NULL first gives -1 and a
    // NULL second gives 1.
    if (firstIsNull || secondIsNull)
        return static_cast<int16_t>(firstIsNull == secondIsNull ? 0 : (firstIsNull ? -1 : 1));
    int c;
    switch (type) {
    case SQL_C_UTINYINT: c = threeWay(load<uint8_t>(first), load<uint8_t>(second)); break;
    case SQL_BIT:
        // Each byte goes through rcCmpTruthByte first, so 'Y' and a stored 1 both become 1 and
        // compare equal.
        c = threeWay(rcCmpTruthByte(load<uint8_t>(first)), rcCmpTruthByte(load<uint8_t>(second)));
        break;
    case SQL_INTEGER: c = threeWay(load<int32_t>(first), load<int32_t>(second)); break;
    case SQL_SMALLINT: c = threeWay(load<int16_t>(first), load<int16_t>(second)); break;
    case SQL_FLOAT:
    case SQL_DOUBLE: c = rcCnvCompareDoubleExact(load<double>(first), load<double>(second)); break;
    case SQL_REAL: c = rcCnvCompareDoubleExact(load<float>(first), load<float>(second)); break;
    case SQL_DATE: c = rcCmpDate(first, second); break;
    case SQL_TIME: c = rcCmpTime(first, second); break;
    case SQL_TIMESTAMP: c = rcCmpTimestamp(first, second); break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: {
        const char *a = static_cast<const char *>(first);
        const char *b = static_cast<const char *>(second);
        // The lengths come from strlen, so the whole terminated text is compared.
        c = rcCollateCompare1252(a, std::strlen(a), b, std::strlen(b));
        break;
    }
    case RC_SQL_SCALED64: c = rcCnvCompareInt64(first, second); break;
    case RC_SQL_DECIMAL38: {
        MultiPrecisionNumber a = load<MultiPrecisionNumber>(first);
        MultiPrecisionNumber b = load<MultiPrecisionNumber>(second);
        c = rcNumOpCompare(a, b);
        break;
    }
    // Types without a case here, such as binary ones, compare as equal.
    default: c = 0; break;
    }
    return static_cast<int16_t>(c);
}

const char *rcCnvToCharStatic(rcStmt *stmt, const void *value, int16_t sqlType, int32_t length)
{
    (void)stmt;
    // Holds 258 characters and a terminator; each call on a thread overwrites what the last one
    // returned.
    thread_local char buffer[259];
    int32_t out = 0;
    int rc =
        rcCnvConvertValue(value, sqlType, length, 0, buffer, SQL_C_CHAR, sizeof buffer, 0, 0, &out);
    // A truncated conversion still returns its text; any other failure returns an empty text.
    if (rc != kCnvCoreOk && rc != kCnvCoreTruncated)
        buffer[0] = '\0';
    return buffer;
}

void rcUtlMergePair(bool firstFixed, bool secondFixed, int32_t &first, int32_t &second)
{
    if ((firstFixed && secondFixed) || first == second)
        return;
    // For example, first 0 and not fixed with second 5 makes first 5; if both are 0, nothing
    // changes.
    if (first == 0 && !firstFixed)
        first = second;
    else if (second == 0 && !secondFixed)
        second = first;
}

int rcUtlEnsureBuffer(rcErrorQueue *errors, char *&buffer, uint16_t &size, uint32_t needed)
{
    if (buffer != nullptr && size >= needed)
        return 0;
    void *p = buffer;
    // needed + 1 must fit the 16-bit size, so 65535 or more is refused; on failure buffer and size
    // keep their old values.
    if (needed >= 65535u || rcMemRealloc(&p, needed + 1) != 0) {
        if (errors != nullptr)
            rcErrPost(errors, RC_MSG_MEMORY_ALLOCATION_ERROR, nullptr, 0, nullptr);
        return -1;
    }
    buffer = static_cast<char *>(p);
    // The size counts the extra byte beyond needed, so a later call with the same needed returns
    // at once.
    size = static_cast<uint16_t>(needed + 1);
    return 0;
}
