// Values and types of the emulator's database (see db_value.h).
#include "qxserver/db/db_value.h"

#include <cmath>
#include <cstring>

namespace qxdb {
namespace {

struct TypeName {
    int type;
    const char *name;
};

// One table serves name lookup in both directions and QxdbIsKnownType, so a new type needs only an
// entry here.
constexpr TypeName kTypeNames[] = {
    {kTypeAlpha, "alpha"},     {kTypeReal, "real"},       {kTypeText, "text"},
    {kTypePicture, "picture"}, {kTypeDate, "date"},       {kTypeBoolean, "boolean"},
    {kTypeInteger, "integer"}, {kTypeLongInt, "longint"}, {kTypeTime, "time"},
    {kTypeBlob, "blob"},
};

// Types whose values convert into each other through a double in QxdbCoerce; boolean and time
// count as numbers.
bool IsNumeric(int type)
{
    return type == kTypeReal || type == kTypeBoolean || type == kTypeInteger ||
           type == kTypeLongInt || type == kTypeTime;
}

} // namespace

bool QxdbIsKnownType(int type) { return QxdbTypeName(type) != nullptr; }

const char *QxdbTypeName(int type)
{
    for (const auto &t : kTypeNames)
        if (t.type == type)
            return t.name;
    return nullptr;
}

int QxdbTypeFromName(const std::string &name)
{
    for (const auto &t : kTypeNames)
        if (name == t.name)
            return t.type;
    return -1;
}

// Every member other than type keeps its default: 0, 0.0 or an empty byte string.
Value Value::Empty(uint8_t type)
{
    Value v;
    v.type = type;
    return v;
}

Value Value::Date(int y, int m, int d)
{
    Value v;
    v.type = kTypeDate;
    // The parts are narrowed to 16 bits with no range check.
    v.year = static_cast<int16_t>(y);
    v.month = static_cast<int16_t>(m);
    v.day = static_cast<int16_t>(d);
    return v;
}

bool Value::IsEmpty() const
{
    switch (type) {
    case kTypeAlpha:
    case kTypeText:
    case kTypePicture:
    case kTypeBlob: return bytes.empty();
    case kTypeDate: return day == 0 && month == 0 && year == 0;
    // Numeric types are never empty: a stored 0 or false is a value.
    default: return false;
    }
}

bool Value::operator==(const Value &o) const
{
    // Values of different types are unequal even when they hold the same bytes, such as an alpha
    // and a text.
    if (type != o.type)
        return false;
    switch (type) {
    // Unlike plain ==, two NaNs are equal here; -0.0 and 0.0 are equal as doubles.
    case kTypeReal: return real == o.real || (std::isnan(real) && std::isnan(o.real));
    case kTypeDate: return day == o.day && month == o.month && year == o.year;
    case kTypeAlpha:
    case kTypeText:
    case kTypePicture:
    case kTypeBlob: return bytes == o.bytes;
    default: return num == o.num;
    }
}

int QxdbCompareReals(double x, double y)
{
    bool nx = std::isnan(x), ny = std::isnan(y);
    // A NaN sorts above every number, infinities included, and two NaNs give 0.
    if (nx || ny)
        return nx == ny ? 0 : (nx ? 1 : -1);
    // -0.0 and 0.0 are neither less nor greater, so they give 0.
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool QxdbCoerce(const FieldDef &field, Value &v)
{
    // Text travels with a 16-bit length in selection arrays (0 to 65535).
    if (field.type == kTypeText && v.bytes.size() > kMaxTextLength)
        return false;
    if (v.type == field.type) {
        // An alpha field of length 0 keeps its value uncut on this path, unlike the text-to-alpha
        // path below, which cuts at 80.
        if (field.type == kTypeAlpha && field.length > 0 && v.bytes.size() > field.length)
            v.bytes.resize(field.length);
        if (field.type == kTypeInteger)
            v.num = static_cast<int16_t>(v.num);
        if (field.type == kTypeBoolean)
            v.num = v.num != 0 ? 1 : 0;
        return true;
    }
    bool fromText = v.type == kTypeAlpha || v.type == kTypeText;
    bool toText = field.type == kTypeAlpha || field.type == kTypeText;
    if (fromText && toText) {
        v.type = field.type;
        if (field.type == kTypeAlpha) {
            size_t max = field.length > 0 ? field.length : 80;
            if (v.bytes.size() > max)
                v.bytes.resize(max);
        }
        return true;
    }
    if ((v.type == kTypePicture || v.type == kTypeBlob) &&
        (field.type == kTypePicture || field.type == kTypeBlob)) {
        v.type = field.type;
        return true;
    }
    if (!IsNumeric(v.type) || !IsNumeric(field.type))
        return false;
    // Everything from here converts through a double, which holds any 32-bit num exactly.
    double d = v.type == kTypeReal ? v.real : static_cast<double>(v.num);
    // No integer, time or boolean holds a NaN.
    if (std::isnan(d))
        return false;
    Value out = Value::Empty(field.type);
    switch (field.type) {
    case kTypeReal: out.real = d; break;
    // Any nonzero value, 0.5 included, becomes 1.
    case kTypeBoolean: out.num = d != 0.0 ? 1 : 0; break;
    case kTypeInteger:
        // The range test is negated, so any comparison that fails, NaN included, rejects the
        // value. Example: 3.9 becomes 3, -3.9 becomes -3, and 40000 fails.
        if (!(d >= -32768.0 && d <= 32767.0))
            return false;
        out.num = static_cast<int16_t>(std::trunc(d));
        break;
    case kTypeLongInt:
    case kTypeTime:
        if (!(d >= -2147483648.0 && d <= 2147483647.0))
            return false;
        out.num = static_cast<int32_t>(std::trunc(d));
        break;
    default: return false;
    }
    // v changes only on success; every false return leaves it as it came.
    v = out;
    return true;
}

} // namespace qxdb
