/*
 * Holds the scalar-function table and the CONVERT type-name table, checks each ScalarFn call
 * against them, and types calls and their untyped parameters. rcPrsCheckScalarFnNode must run
 * first: it resolves the name and argument count to a table entry, stores index + 1 in the node's
 * attr, and rewrites CONVERT's target into a ConvertType node. rcPrsScalarFnOf then maps attr back
 * to the entry. That entry's code drives rcPrsScalarFnResultType, rcPrsScalarFnParamType and
 * rcPrsScalarFnKindAccepts. A small cursor parser validates the contents of date, time and
 * timestamp literals for the grammar.
 */
#include "platform/strings.h"
#include "driver/frontend/rcprsfn.h"

#include <cstring>
#include <initializer_list>

#include "driver/frontend/rcprsctx.h"

namespace {

// Entry order is part of the stored attr (index + 1), so inserting or reordering entries changes
// what checked nodes refer to. LOCATE and SUBSTRING each appear twice and are told apart only by
// argument count. argKind gives the kind of each position, and 0 accepts any.
const rcScalarFnEntry kFunctions[] = {
    {"CONCAT", 1, 2, {1, 1, 0}},     {"CONVERT", 2, 2, {0, 2, 0}},
    {"CURDATE", 3, 0, {0, 0, 0}},    {"CURTIME", 4, 0, {0, 0, 0}},
    {"DATABASE", 5, 0, {0, 0, 0}},   {"DAYOFMONTH", 11, 1, {5, 0, 0}},
    {"DAYOFWEEK", 12, 1, {5, 0, 0}}, {"LCASE", 13, 1, {1, 0, 0}},
    {"LEFT", 14, 2, {1, 6, 0}},      {"LENGTH", 15, 1, {1, 0, 0}},
    {"LOCATE", 23, 3, {1, 1, 6}},    {"LOCATE", 22, 2, {1, 1, 0}},
    {"LTRIM", 21, 1, {1, 0, 0}},     {"MOD", 24, 2, {2, 2, 0}},
    {"MONTH", 25, 1, {5, 0, 0}},     {"QUARTER", 26, 1, {5, 0, 0}},
    {"NULL", 31, 0, {0, 0, 0}},      {"RIGHT", 34, 2, {1, 6, 0}},
    {"RTRIM", 35, 1, {1, 0, 0}},     {"SUBSTRING", 36, 3, {1, 6, 6}},
    {"SUBSTRING", 41, 2, {1, 6, 0}}, {"UCASE", 42, 1, {1, 0, 0}},
    {"USER", 43, 0, {0, 0, 0}},      {"YEAR", 44, 1, {5, 0, 0}},
};
// 24 entries; rcPrsScalarFnOf refuses attr values above this.
constexpr int kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

struct TypeName {
    const char *name;
    int16_t code;
};

// No entry has code 0, so rcPrsConvertTypeCode can use 0 for an unknown name.
const TypeName kConvertTypes[] = {
    {"SQL_BIT", -7},           {"SQL_TINYINT", -6},   {"SQL_BIGINT", -5},
    {"SQL_LONGVARBINARY", -4}, {"SQL_VARBINARY", -3}, {"SQL_BINARY", -2},
    {"SQL_LONGVARCHAR", -1},   {"SQL_CHAR", 1},       {"SQL_NUMERIC", 2},
    {"SQL_DECIMAL", 3},        {"SQL_INTEGER", 4},    {"SQL_SMALLINT", 5},
    {"SQL_FLOAT", 6},          {"SQL_REAL", 7},       {"SQL_DOUBLE", 8},
    {"SQL_DATE", 9},           {"SQL_TIME", 10},      {"SQL_TIMESTAMP", 11},
    {"SQL_VARCHAR", 12},
};

// The argument expressions of a ScalarFn: the node after "(" is either the
// empty list or the SFParmList holding Expressions and commas.
rcParseNode *ArgumentList(const rcParseNode *fn)
{
    // fn->child is the name and its next is "("; fewer than two links give null, which the check
    // reports as a syntax error.
    const rcParseNode *name = fn->child;
    if (name == nullptr || name->next == nullptr)
        return nullptr;
    return name->next->next;
}

} // namespace

const rcScalarFnEntry *rcPrsScalarFnTable(int *count)
{
    *count = kFunctionCount;
    return kFunctions;
}

const rcScalarFnEntry *rcPrsScalarFnOf(const rcParseNode *fn)
{
    // attr 0 marks a call not yet checked, and a value past the table is refused rather than used
    // as an index.
    if (fn == nullptr || fn->id != RC_N_ScalarFn || fn->attr == 0 || fn->attr > kFunctionCount)
        return nullptr;
    return &kFunctions[fn->attr - 1];
}

// A linear search that ignores ASCII case: "sql_integer" gives 4.
int16_t rcPrsConvertTypeCode(const char *name)
{
    for (const TypeName &t : kConvertTypes)
        if (PlatAsciiCaseCompare(t.name, name) == 0)
            return t.code;
    return 0;
}

// Returns the first name with that code; *name is left untouched when none matches.
bool rcPrsConvertTypeName(int16_t code, const char **name)
{
    for (const TypeName &t : kConvertTypes)
        if (t.code == code) {
            *name = t.name;
            return true;
        }
    return false;
}

namespace {

// The SQL type codes this file compares against, matching the CONVERT table, plus two codes
// outside it that the kind check accepts as numeric.
enum : int16_t {
    kLongVarchar = -1,
    kChar = 1,
    kNumeric = 2,
    kDecimal = 3,
    kInteger = 4,
    kSmallint = 5,
    kFloat = 6,
    kReal = 7,
    kDouble = 8,
    kDate = 9,
    kTime = 10,
    kTimestamp = 11,
    kVarchar = 12,
    kBigint = -5,
    kTinyint = -6,
    kBit = -7,
    kScaled64 = 32020,
    kDecimal38 = 32021,
};

constexpr uint32_t kShortTextMax = 254;  // longest CHAR or VARCHAR value
constexpr uint32_t kLongTextMax = 65500; // longest text value

} // namespace

rcScalarFnType rcPrsScalarFnResultType(const rcScalarFnEntry *fn, const rcScalarFnType *args,
                                       int count)
{
    // A call with no arguments behaves as if its first argument were VARCHAR of length 254.
    const rcScalarFnType first = count > 0 ? args[0] : rcScalarFnType{kVarchar, 254};
    switch (fn->code) {
    case 1: {
        // CONCAT: the first argument's type, as long as both together (a
        // text over the short types' 254 characters is LONGVARCHAR).
        uint32_t length = first.length;
        for (int i = 1; i < count; ++i)
            length += args[i].length;
        // Example: CHAR 200 and CHAR 100 give 300, which is past 254, so the result is LONGVARCHAR
        // 300. Two LONGVARCHAR of 40000 give 80000, which is capped at 65500.
        if (length > kLongTextMax)
            length = kLongTextMax;
        int16_t type = first.sqlType;
        if (type != kLongVarchar && length > kShortTextMax)
            type = kLongVarchar;
        return {type, length};
    }
    case 3: return {kDate, 6};    // CURDATE
    case 4: return {kTime, 6};    // CURTIME
    case 5: return {kChar, 31};   // DATABASE
    case 31: return {kChar, 1};   // NULL
    case 43: return {kChar, 128}; // USER
    // The date parts, LENGTH, both LOCATE forms and MOD all give a four-byte INTEGER, whatever
    // their arguments are.
    case 11:
    case 12:
    case 15:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 44: return {kInteger, 4}; // DAYOFMONTH ... YEAR, QUARTER
    case 14:
    case 21:
    case 34:
    case 35:
    case 36:
    // The result keeps the first argument's length, whatever the other arguments say.
    case 41: return {kVarchar, first.length}; // LEFT, LTRIM, RIGHT, RTRIM, SUBSTRING
    default: return first;                    // CONVERT, LCASE, UCASE
    }
}

// The rules come per position from lists of function codes. A code missing from a position's list
// refuses a parameter there; CONVERT, for example, is missing at every position. Example: MOD (24)
// gives INTEGER at positions 0 and 1, and three-argument SUBSTRING (36) gives CHAR 256 at position
// 0 and INTEGER at positions 1 and 2.
bool rcPrsScalarFnParamType(const rcScalarFnEntry *fn, int position, rcScalarFnType *type)
{
    const uint8_t code = fn->code;
    auto is = [code](std::initializer_list<uint8_t> codes) {
        for (uint8_t c : codes)
            if (c == code)
                return true;
        return false;
    };
    switch (position) {
    case 0:
        if (is({1, 13, 14, 15, 22, 23, 21, 34, 35, 36, 41, 42})) {
            *type = {kChar, 256};
            return true;
        }
        if (code == 24) {
            *type = {kInteger, 4};
            return true;
        }
        if (is({25, 44})) {
            *type = {kDate, 8};
            return true;
        }
        return false;
    case 1:
        if (is({1, 22, 23})) {
            *type = {kChar, 256};
            return true;
        }
        if (is({14, 24, 34, 36, 41})) {
            *type = {kInteger, 4};
            return true;
        }
        return false;
    case 2:
        if (is({23, 36})) {
            *type = {kInteger, 4};
            return true;
        }
        return false;
    default: return false;
    }
}

// The NUMERIC and INTEGER kinds accept the same set, floating types included. The DATE kind also
// accepts CHAR and VARCHAR, but not LONGVARCHAR. Kind 0 and any unknown kind accept every type.
bool rcPrsScalarFnKindAccepts(uint8_t kind, int16_t sqlType)
{
    switch (kind) {
    case RC_FN_ARG_CHAR: return sqlType == kChar || sqlType == kVarchar || sqlType == kLongVarchar;
    case RC_FN_ARG_NUMERIC:
    case RC_FN_ARG_INTEGER:
        switch (sqlType) {
        case kNumeric:
        case kDecimal:
        case kInteger:
        case kSmallint:
        case kFloat:
        case kReal:
        case kDouble:
        case kBigint:
        case kTinyint:
        case kBit:
        case kScaled64:
        case kDecimal38: return true;
        default: return false;
        }
    case RC_FN_ARG_DATE:
        return sqlType == kDate || sqlType == kTimestamp || sqlType == kChar || sqlType == kVarchar;
    default: return true;
    }
}

// Example: month 5 gives (5 - 1) / 3 + 1 = 2, and month 12 gives 4.
int rcFnQuarterOfMonth(int month) { return (month >= 1 && month <= 12) ? (month - 1) / 3 + 1 : 0; }

int rcPrsCheckScalarFnNode(rcParseNode *fn)
{
    const rcParseNode *name = fn->child;
    rcParseNode *list = ArgumentList(fn);
    if (name == nullptr || list == nullptr) {
        rcPrsRecordError(RC_PRS_MSG_SYNTAX);
        return 0;
    }
    // Count the argument expressions.
    rcParseNode *args[3] = {};
    int count = 0;
    if (list->id == RC_N_SFParmList) {
        for (rcParseNode *a = list->child; a != nullptr; a = a->next) {
            if (a->id != RC_N_Expression)
                continue;
            if (count < 3)
                args[count] = a;
            ++count;
        }
    }
    bool named = false;
    int found = 0;
    // Every entry is scanned: named tells an unknown name apart from a known name with the wrong
    // count. Example: LOCATE with two arguments matches only the entry at index 11, so found is
    // 12.
    for (int i = 0; i < kFunctionCount; ++i) {
        if (PlatAsciiCaseCompare(kFunctions[i].name, name->text) != 0)
            continue;
        named = true;
        if (kFunctions[i].argCount == count)
            found = i + 1;
    }
    if (!named) {
        rcPrsRecordError(RC_PRS_MSG_FN_NAME, name->text);
        return 0;
    }
    if (found == 0) {
        rcPrsRecordError(RC_PRS_MSG_FN_COUNT, name->text);
        return 0;
    }
    fn->attr = static_cast<uint32_t>(found);
    if (kFunctions[found - 1].code == RC_FN_CONVERT) {
        // Checked before: the target is already a type node.
        rcParseNode *primary = args[1] != nullptr ? args[1]->child : nullptr;
        if (primary != nullptr && primary->id == RC_N_Primary && primary->child != nullptr &&
            primary->child->id == RC_N_ConvertType)
            return 1;
        // The target must be a bare name of the type-name table.
        rcParseNode *target = rcPrsChainedChild(args[1]);
        rcParseNode *colId = target != nullptr ? target->child : nullptr;
        int16_t code = 0;
        // The target must be a lone ColId with a child, so a qualified name or a compound
        // expression yields code 0.
        if (colId != nullptr && colId->id == RC_N_ColId && colId->next == nullptr &&
            colId->child != nullptr)
            code = rcPrsConvertTypeCode(colId->child->text);
        if (code == 0) {
            // Quote the argument as written, as far as it is a plain name.
            const char *shown = "";
            if (colId != nullptr && colId->child != nullptr)
                shown = colId->child->text;
            else if (target != nullptr && target->child != nullptr &&
                     target->child->child != nullptr)
                shown = target->child->child->text;
            rcPrsRecordError(RC_PRS_MSG_CONVERT, shown);
            return 0;
        }
        target->id = RC_N_ConvertType;
        // The signed code passes through int32_t so that negative codes survive in the unsigned
        // attr: SQL_BIT's -7 is stored as 0xFFFFFFF9.
        target->attr = static_cast<uint32_t>(static_cast<int32_t>(code));
    }
    return 1;
}

namespace {

struct Cursor {
    const char *p;
    const char *end;
};

// One to nine digits.
bool Number(Cursor &c, int &value)
{
    // Capping at nine digits keeps value below 10^9, inside int, so the accumulation cannot
    // overflow. A tenth digit fails rather than being dropped, zero digits fail too, and leading
    // zeros count as digits.
    int digits = 0;
    value = 0;
    while (c.p < c.end && *c.p >= '0' && *c.p <= '9') {
        if (++digits > 9)
            return false;
        value = value * 10 + (*c.p - '0');
        ++c.p;
    }
    return digits > 0;
}

bool Expect(Cursor &c, char ch)
{
    if (c.p < c.end && *c.p == ch) {
        ++c.p;
        return true;
    }
    return false;
}

// Example: year 100 is not a leap year, and year 400 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool Date(Cursor &c)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y, m, d;
    // Years 0 to 9999 pass. The month is checked before it indexes kDays, which keeps the index
    // within 0..11.
    if (!Number(c, y) || y > 9999 || !Expect(c, '-') || !Number(c, m) || m < 1 || m > 12 ||
        !Expect(c, '-') || !Number(c, d))
        return false;
    // February gains a day in leap years; other months use the table, so day 31 fails in a 30-day
    // month.
    int length = kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
    return d >= 1 && d <= length;
}

bool Time(Cursor &c)
{
    int h, mi, s;
    // Hours 0 to 23 and minutes 0 to 59 are required; once a second colon appears, seconds from 0
    // to 59 must follow.
    if (!Number(c, h) || h > 23 || !Expect(c, ':') || !Number(c, mi) || mi > 59)
        return false;
    if (Expect(c, ':') && (!Number(c, s) || s > 59))
        return false;
    // An optional fraction after a dot takes one to nine digits.
    if (Expect(c, '.')) {
        int fraction;
        const char *start = c.p;
        if (!Number(c, fraction) || c.p - start > 9)
            return false;
    }
    return true;
}

} // namespace

bool rcPrsCheckDateLiteral(uint32_t sqlType, const char *quoted)
{
    // Blanks and tabs inside the quotes are trimmed at both ends, and the whole trimmed content
    // must be consumed, so any trailing text fails. A timestamp needs at least one blank or tab
    // between its date and its time. Any type other than 9, 10 or 11 fails.
    size_t len = std::strlen(quoted);
    if (len < 2 || quoted[0] != '\'' || quoted[len - 1] != '\'')
        return false;
    Cursor c{quoted + 1, quoted + len - 1};
    while (c.p < c.end && (*c.p == ' ' || *c.p == '\t'))
        ++c.p;
    while (c.end > c.p && (c.end[-1] == ' ' || c.end[-1] == '\t'))
        --c.end;
    bool ok;
    switch (sqlType) {
    case 9: ok = Date(c); break;
    case 10: ok = Time(c); break;
    case 11:
        ok = Date(c);
        if (ok) {
            const char *before = c.p;
            while (c.p < c.end && (*c.p == ' ' || *c.p == '\t'))
                ++c.p;
            ok = c.p > before && Time(c);
        }
        break;
    default: ok = false; break;
    }
    return ok && c.p == c.end;
}
