// Typed values of the evaluator: promotion and comparison, conversion
// between types through the driver's conversion matrix, the run arena.
#include <charconv>
#include <cmath>
#include <cstring>

#include "driver/core/rccnv.h"
#include "driver/core/rccollate.h"
#include "driver/core/rccompare.h"
#include "driver/core/rcdate.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcnumprivate.h"
#include "driver/engine/tam/tam.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/expr/rcexpimpl.h"
#include "driver/engine/expr/rcvalpool.h"

// Widens any integer-family value to 64 bits. BIT, TINYINT and SQL_C_UTINYINT all read the
// unsigned byte member, so a TINYINT is taken as 0..255. Any other type, including REAL and the
// scaled and decimal types, returns false and leaves *out untouched.
bool rcExpToInt64(const rcExpValue &v, int64_t *out)
{
    switch (v.type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_C_UTINYINT: *out = v.v.u8; return true;
    case SQL_SMALLINT: *out = v.v.i16; return true;
    case SQL_INTEGER: *out = v.v.i32; return true;
    case SQL_BIGINT: *out = v.v.i64; return true;
    default: return false;
    }
}

namespace {

// A request larger than this chunk size gets a chunk of exactly its own (rounded) size; smaller
// requests share 4096-byte chunks.
constexpr size_t kArenaChunk = 4096;
constexpr int32_t kNumberTextMax = RC_EXP_NUMBER_TEXT_MAX;

bool IsDateTime(int16_t t) { return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP; }

// Drops trailing spaces only, not tabs: "ab  " with n 4 gives 2, and an all-blank text gives 0.
size_t TrimmedLength(const char *s, size_t n)
{
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return n;
}

// Reduces a memcmp result to -1, 0 or 1, so callers see the same order values as from Order.
int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// A three-way compare made of two less-than tests rather than a subtraction, so int64 and size_t
// operands cannot overflow or wrap.
template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// A message id from a conversion core code.
uint32_t CoreMsg(int core)
{
    // rcCnvCodeToMsg gives 0 for a core code that has no message of its own; such codes are
    // reported as a restricted data type attribute violation.
    int32_t msg = rcCnvCodeToMsg(core);
    return msg ? static_cast<uint32_t>(msg) : RC_MSG_RESTRICTED_DATA_TYPE_ATTRIBUTE_VIOLATION;
}

// Brings a value to the multiprecision form for exact comparison. DECIMAL38 is copied as is.
// SCALED64 is read as an integer and its exponent is lowered by env->numScale: 12345 with scale 2
// becomes 123.45. Integers convert exactly, and the remaining numbers go through double, which may
// lose digits past its precision. Text and date-time values give false.
bool ToNumber(rcExpEnv *env, const rcExpValue &v, MultiPrecisionNumber *out)
{
    int64_t i;
    double d;
    if (v.type == RC_SQL_DECIMAL38) {
        *out = v.v.num;
        return true;
    }
    if (v.type == RC_SQL_SCALED64) {
        rcNumFromInt64(*out, 0, v.v.i64);
        rcNumSetExponent(*out, rcNumExponent(*out));
        out->exponent = static_cast<int16_t>(out->exponent - env->numScale);
        return true;
    }
    if (rcExpToInt64(v, &i)) {
        rcNumFromInt64(*out, 0, i);
        return true;
    }
    if (rcExpToDouble(v, &d, env->numScale))
        return rcNumFromDouble(*out, d);
    return false;
}

} // namespace

// With an owner the memory comes from the statement's value pool, otherwise from the general heap;
// the same owner must be passed to rcExpValueFree when the buffer is released.
char *rcExpValueAlloc(rcStmt *owner, size_t n)
{
    void *p = owner != nullptr ? rcValAlloc(owner, n) : rcMemAlloc(n);
    return static_cast<char *>(p);
}

void rcExpValueFree(rcStmt *owner, char *value)
{
    if (owner != nullptr)
        rcValFree(owner, value);
    else
        rcMemFree(value);
}

// Each buffer goes back through the owner it was allocated with, so the list must not outlive that
// owner.
rcExpBuffers::~rcExpBuffers()
{
    for (char *b : list_)
        rcExpValueFree(owner_, b);
}

// Returns null on a failed allocation and records nothing; a returned buffer lives until the
// rcExpBuffers is destroyed.
char *rcExpBuffers::add(size_t n)
{
    list_.reserve(list_.size() + 1); // the buffer is never made without its place
    char *b = rcExpValueAlloc(owner_, n);
    if (b != nullptr)
        list_.push_back(b);
    return b;
}

rcExpArena::~rcExpArena()
{
    for (Chunk &c : chunks_)
        rcExpValueFree(owner_, c.data);
}

// A bump allocator. Sizes round up to a multiple of 8 (13 becomes 16), which keeps every returned
// pointer 8-byte aligned within a chunk. The search starts at the current chunk and moves forward;
// any chunk passed over keeps its unused tail idle until the arena is reset. Chunks that already
// exist, such as those kept by a reset, are reused before a new one is made.
char *rcExpArena::alloc(size_t n)
{
    n = (n + 7) & ~size_t(7);
    while (cur_ < chunks_.size()) {
        Chunk &c = chunks_[cur_];
        // used_ never exceeds c.size, so this difference cannot wrap; it is the room left in the
        // chunk.
        if (c.size - used_ >= n) {
            char *p = c.data + used_;
            used_ += n;
            return p;
        }
        ++cur_;
        used_ = 0;
    }
    // A 5000-byte request gets a 5000-byte chunk of its own, while a 100-byte request gets a full
    // 4096-byte chunk whose rest serves later requests.
    size_t size = n > kArenaChunk ? n : kArenaChunk;
    chunks_.reserve(chunks_.size() + 1);
    char *data = rcExpValueAlloc(owner_, size);
    if (data == nullptr)
        return nullptr;
    chunks_.push_back({data, size});
    // The new chunk becomes current, with its first n bytes handed out here.
    cur_ = chunks_.size() - 1;
    used_ = n;
    return data;
}

char *rcExpArenaAlloc(rcExpEnv *env, size_t n)
{
    // Without an expression program there is no arena. That case and a failed allocation both post
    // the memory error, so callers only test for null.
    char *p = env->expr ? env->expr->arena.alloc(n) : nullptr;
    if (!p)
        rcExpPost(env, RC_MSG_MEMORY_ALLOCATION_ERROR);
    return p;
}

// Always returns RC_EXP_ERROR so a caller can write `return rcExpPost(...)`. With no error list
// the message is dropped, but the error code is still returned.
int16_t rcExpPost(rcExpEnv *env, uint32_t msgId, const char *text)
{
    if (env->errors)
        rcErrPost(env->errors, msgId, nullptr, 0, text);
    return RC_EXP_ERROR;
}

bool rcExpIsIntegerType(int16_t t)
{
    return t == SQL_BIT || t == SQL_TINYINT || t == SQL_C_UTINYINT || t == SQL_SMALLINT ||
           t == SQL_INTEGER || t == SQL_BIGINT;
}

bool rcExpIsNumericType(int16_t t)
{
    return rcExpIsIntegerType(t) || t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE ||
           t == RC_SQL_SCALED64 || t == RC_SQL_DECIMAL38 || t == SQL_BIGINT || t == SQL_NUMERIC ||
           t == SQL_DECIMAL;
}

// SCALED64 is divided by 10 to the scale: 12345 with scale 2 gives 123.45. DECIMAL38 succeeds only
// when rcNumToDouble does.
bool rcExpToDouble(const rcExpValue &v, double *out, int16_t scale)
{
    int64_t i;
    if (rcExpToInt64(v, &i)) {
        *out = static_cast<double>(i);
        return true;
    }
    switch (v.type) {
    case SQL_REAL: *out = v.v.f32; return true;
    case SQL_FLOAT:
    case SQL_DOUBLE: *out = v.v.f64; return true;
    case RC_SQL_SCALED64: *out = static_cast<double>(v.v.i64) / std::pow(10.0, scale); return true;
    case RC_SQL_DECIMAL38: return rcNumToDouble(v.v.num, *out);
    default: return false;
    }
}

int rcExpCompareText(const char *a, size_t lenA, const char *b, size_t lenB)
{
    // Trailing blanks are ignored on both sides, so 'ab' and 'ab  ' compare equal under the 1252
    // collation.
    return rcCollateCompare1252(a, TrimmedLength(a, lenA), b, TrimmedLength(b, lenB));
}

bool rcExpAsTimestamp(const rcExpValue &in, TIMESTAMP_STRUCT *out)
{
    // Zeroing the result first means a DATE reads as midnight of its day and a TIME reads as that
    // time on the all-zero date.
    std::memset(out, 0, sizeof *out);
    switch (in.type) {
    case SQL_DATE:
        out->year = in.v.date.year;
        out->month = in.v.date.month;
        out->day = in.v.date.day;
        return true;
    case SQL_TIMESTAMP: *out = in.v.ts; return true;
    case SQL_TIME:
        out->hour = in.v.time.hour;
        out->minute = in.v.time.minute;
        out->second = in.v.time.second;
        return true;
    default: break;
    }
    // Text is copied into a terminated local buffer of at most 63 characters before parsing;
    // anything longer is cut at that size. The date-time class the parser reports is not used.
    if (!rcSqlIsCharacter(in.type) || !in.text)
        return false;
    char buf[64];
    size_t n = in.length < sizeof buf - 1 ? in.length : sizeof buf - 1;
    std::memcpy(buf, in.text, n);
    buf[n] = '\0';
    CnvTimestamp ts;
    int16_t cls;
    if (rcCnvParseDateTime(buf, ts, cls) != 0)
        return false;
    rcCnvWidenTimestamp(ts, out);
    return true;
}

int16_t rcExpCast(rcExpEnv *env, const rcExpValue &in, int16_t type, rcExpValue *out)
{
    // An equal type returns the input unchanged, its null flag and text pointer included, without
    // converting.
    if (in.type == type) {
        *out = in;
        return RC_EXP_OK;
    }
    out->type = type;
    out->isNull = 0;
    out->text = nullptr;
    out->length = 0;
    int32_t outLen = 0;
    // Character and binary sources pass their bytes and length. Other sources pass the value union
    // with length 0, which the converter takes from the source type.
    const void *src = rcSqlIsCharacter(in.type) || rcSqlIsBinary(in.type)
                          ? static_cast<const void *>(in.text)
                          : &in.v;
    int32_t srcLen =
        rcSqlIsCharacter(in.type) || rcSqlIsBinary(in.type) ? static_cast<int32_t>(in.length) : 0;
    int16_t prec = env->numPrecision, scale = env->numScale;
    if (in.type == SQL_TIMESTAMP) // as text: seconds, or all nine fraction digits
        prec = scale = 0;
    int core;
    if (rcSqlIsCharacter(type) || rcSqlIsBinary(type)) {
        // Room for text output: kNumberTextMax for a non-text source, and two characters per
        // source byte plus a terminator for a text or binary source. For example, a 10-byte source
        // gets 21.
        int32_t cap = kNumberTextMax;
        if (rcSqlIsCharacter(in.type) || rcSqlIsBinary(in.type))
            cap = static_cast<int32_t>(in.length) * 2 + 1;
        for (;;) {
            char *buf = rcExpArenaAlloc(env, static_cast<size_t>(cap));
            if (!buf)
                return RC_EXP_ERROR;
            core = rcCnvConvertValue(src, in.type, srcLen, 2, buf,
                                     rcSqlIsCharacter(type) ? SQL_C_CHAR : SQL_C_BINARY, cap, prec,
                                     scale, &outLen);
            // When the converter reports truncation and needed at least the whole buffer, the
            // conversion is retried once with outLen + 1 bytes, as long as the buffer was still
            // under RC_EXP_MAX_TEXT + 1. Each retry takes fresh arena memory; the earlier buffer
            // stays unused until the arena is reset.
            if (core == kCnvCoreTruncated && outLen >= cap &&
                cap < static_cast<int32_t>(RC_EXP_MAX_TEXT) + 1) {
                cap = outLen + 1;
                continue;
            }
            out->text = buf;
            // After a truncation outLen can reach cap, so the length is held to cap - 1, which
            // leaves the terminator's byte.
            out->length = static_cast<uint32_t>(outLen < cap ? outLen : cap - 1);
            // A timestamp's text length may count the terminator after the
            // whole form: the value is its characters.
            if (in.type == SQL_TIMESTAMP && rcSqlIsCharacter(type))
                out->length = static_cast<uint32_t>(strnlen(buf, out->length));
            break;
        }
    } else {
        // A TINYINT target is written as the unsigned C byte type, which matches how rcExpToInt64
        // reads TINYINT back.
        int16_t dst = type == SQL_TINYINT ? static_cast<int16_t>(SQL_C_UTINYINT) : type;
        core = rcCnvConvertValue(src, in.type, srcLen, 0, &out->v, dst, sizeof out->v, prec, scale,
                                 &outLen);
    }
    // Truncation becomes a warning and posts nothing; every other core code posts its message and
    // fails.
    if (core == kCnvCoreOk)
        return RC_EXP_OK;
    if (core == kCnvCoreTruncated)
        return RC_EXP_WARNING;
    return rcExpPost(env, CoreMsg(core));
}

bool rcExpNumberTextInto(rcExpEnv *env, const rcExpValue &in, char *buffer, int32_t bufferLength,
                         int32_t *outLength)
{
    // The caller's buffer must hold at least kNumberTextMax bytes. Only that much of it is ever
    // written, whatever bufferLength says.
    if (buffer == nullptr || bufferLength < kNumberTextMax)
        return false;
    // An integer's text is its decimal digits, as the converter writes them
    // into a buffer of that size.
    if (in.type == SQL_INTEGER || in.type == SQL_SMALLINT) {
        int32_t v = in.type == SQL_INTEGER ? in.v.i32 : in.v.i16;
        // The end passed to to_chars leaves one byte for the terminator written after the digits.
        std::to_chars_result r = std::to_chars(buffer, buffer + kNumberTextMax - 1, v);
        *r.ptr = '\0';
        *outLength = static_cast<int32_t>(r.ptr - buffer);
        return true;
    }
    // A real, a date or a time: the converter's text, as the cast to text
    // writes it into a buffer of that size.
    if (!rcExpIsTextValue(in.type))
        return false;
    int32_t outLen = 0;
    int core = rcCnvConvertValue(&in.v, in.type, 0, 2, buffer, SQL_C_CHAR, kNumberTextMax,
                                 env->numPrecision, env->numScale, &outLen);
    // Output that fills the whole buffer is refused rather than cut, so a returned text is always
    // complete and terminated.
    if (core != kCnvCoreOk || outLen < 0 || outLen >= kNumberTextMax)
        return false;
    buffer[outLen] = '\0';
    *outLength = outLen;
    return true;
}

bool rcExpIsTextNumber(int16_t sqlType)
{
    return sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER || sqlType == SQL_REAL ||
           sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE;
}

bool rcExpIsTextValue(int16_t sqlType)
{
    return rcExpIsTextNumber(sqlType) || sqlType == SQL_DATE || sqlType == SQL_TIME;
}

bool rcExpValueAsText(rcExpEnv *env, const rcExpValue &value, char *buffer, int32_t bufferLength,
                      int32_t *outLength)
{
    return rcExpNumberTextInto(env, value, buffer, bufferLength, outLength);
}

bool rcExpNumberAsText(rcExpEnv *env, int16_t sqlType, const void *value, char *buffer,
                       int32_t bufferLength, int32_t *outLength)
{
    if (!rcExpIsTextValue(sqlType))
        return false;
    rcExpValue v;
    v.type = sqlType;
    // Copies exactly the value size of the SQL type from the caller's memory into the value union,
    // so value must point at that many bytes.
    std::memcpy(&v.v, value, rcSqlTypeOf(sqlType)->valueBytes);
    return rcExpNumberTextInto(env, v, buffer, bufferLength, outLength);
}

// Character values are returned where they lie, without a copy. Any other value is cast to VARCHAR
// in arena memory, and a truncating cast still counts as success here.
int16_t rcExpAsText(rcExpEnv *env, const rcExpValue &in, const char **text, uint32_t *length)
{
    if (rcSqlIsCharacter(in.type)) {
        *text = in.text;
        *length = in.length;
        return RC_EXP_OK;
    }
    rcExpValue t;
    int16_t rc = rcExpCast(env, in, SQL_VARCHAR, &t);
    if (rc < 0)
        return rc;
    *text = t.text;
    *length = t.length;
    return RC_EXP_OK;
}

// Picks the type both sides of a comparison are compiled to. The precedence is DECIMAL38, then
// SCALED64, DATE, TIME and TIMESTAMP: INTEGER with SCALED64 gives SCALED64, and DATE with
// TIMESTAMP gives DATE. It returns 0 when neither side has one of these types.
int16_t rcExpResultType(int16_t a, int16_t b)
{
    if (a == RC_SQL_DECIMAL38 || b == RC_SQL_DECIMAL38)
        return RC_SQL_DECIMAL38;
    if (a == RC_SQL_SCALED64 || b == RC_SQL_SCALED64)
        return RC_SQL_SCALED64;
    if (a == SQL_DATE || b == SQL_DATE)
        return SQL_DATE;
    if (a == SQL_TIME || b == SQL_TIME)
        return SQL_TIME;
    if (a == SQL_TIMESTAMP || b == SQL_TIMESTAMP)
        return SQL_TIMESTAMP;
    return 0;
}

// Comparison after promotion: texts without trailing blanks by the driver's
// collation, or the data module's when it has its own (env->textOrder); date-times as timestamps (a text side is read as one);
// exact numerics exactly; integers as 64-bit integers; every other number,
// REAL included, in double precision (NaN last).
int16_t rcExpCompareValues(rcExpEnv *env, const rcExpValue &a, const rcExpValue &b, int *order)
{
    if (rcSqlIsCharacter(a.type) && rcSqlIsCharacter(b.type)) {
        if (env != nullptr && env->textOrder != nullptr)
            *order = TamStringCompare(
                env->textOrder, a.text, static_cast<uint32_t>(TrimmedLength(a.text, a.length)), 0,
                b.text, static_cast<uint32_t>(TrimmedLength(b.text, b.length)), 0);
        else
            *order = rcExpCompareText(a.text, a.length, b.text, b.length);
        return RC_EXP_OK;
    }
    // Binary compares bytewise against binary or text, with the shorter of two equal prefixes
    // first, so "ab" orders before "abc". Binary against any other type is an error.
    if (rcSqlIsBinary(a.type) || rcSqlIsBinary(b.type)) {
        if (!(rcSqlIsBinary(a.type) || rcSqlIsCharacter(a.type)) ||
            !(rcSqlIsBinary(b.type) || rcSqlIsCharacter(b.type)))
            return rcExpPost(env, RC_ENG_CANNOT_COMPARE_BINARY_DATA_TYPE);
        size_t n = a.length < b.length ? a.length : b.length;
        int c = std::memcmp(a.text, b.text, n);
        *order = c ? Sign(c) : Order(a.length, b.length);
        return RC_EXP_OK;
    }
    if (IsDateTime(a.type) || IsDateTime(b.type)) {
        TIMESTAMP_STRUCT x, y;
        if (!rcExpAsTimestamp(a, &x) || !rcExpAsTimestamp(b, &y))
            return rcExpPost(env, RC_MSG_INVALID_DATE_TIME_TIMESTAMP_VALUE);
        // When either side is a TIME, the date parts are cleared so that only the time of day
        // decides.
        if (a.type == SQL_TIME || b.type == SQL_TIME) {
            x.year = y.year = 0;
            x.month = y.month = x.day = y.day = 0;
        }
        int c = rcCmpTimestamp(&x, &y);
        *order = c;
        return RC_EXP_OK;
    }
    int64_t i, j;
    if (rcExpToInt64(a, &i) && rcExpToInt64(b, &j)) {
        *order = Order(i, j);
        return RC_EXP_OK;
    }
    if (a.type == RC_SQL_DECIMAL38 || b.type == RC_SQL_DECIMAL38) {
        MultiPrecisionNumber x, y;
        rcExpValue ta = a, tb = b;
        // A text side is cast to DECIMAL38 first so that it compares exactly; a failed cast has
        // already posted its error.
        if (rcSqlIsCharacter(a.type) && rcExpCast(env, a, RC_SQL_DECIMAL38, &ta) < 0)
            return RC_EXP_ERROR;
        if (rcSqlIsCharacter(b.type) && rcExpCast(env, b, RC_SQL_DECIMAL38, &tb) < 0)
            return RC_EXP_ERROR;
        if (!ToNumber(env, ta, &x) || !ToNumber(env, tb, &y))
            return rcExpPost(env, RC_ENG_INCOMPATIBLE_TYPES_PREDICATE);
        *order = rcNumOpCompare(x, y);
        return RC_EXP_OK;
    }
    double x, y;
    rcExpValue ta = a, tb = b;
    // Any non-numeric side left at this point, such as text, is cast to DOUBLE before both sides
    // are read as doubles.
    if (!rcExpIsNumericType(a.type) && rcExpCast(env, a, SQL_DOUBLE, &ta) < 0)
        return RC_EXP_ERROR;
    if (!rcExpIsNumericType(b.type) && rcExpCast(env, b, SQL_DOUBLE, &tb) < 0)
        return RC_EXP_ERROR;
    if (!rcExpToDouble(ta, &x, env->numScale) || !rcExpToDouble(tb, &y, env->numScale))
        return rcExpPost(env, RC_ENG_INCOMPATIBLE_TYPES_PREDICATE);
    // The order the sorts use: a NaN after every number and equal only to a
    // NaN, so that a filter agrees with ORDER BY and with the server's search.
    *order = rcCnvCompareDoubleExact(x, y);
    return RC_EXP_OK;
}
