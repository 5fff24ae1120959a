// Writers of the selection-array form (see db_array_writer.h). Each is a
// function template over the byte order, so that a number is one store (and
// a byte swap for the order that is not the host's).
#include "qxserver/db/db_array_writer.h"

#include <bit>
#include <cstring>

#include "qxserver/db/db_codec.h"

namespace qxdb {
namespace {

template <typename U>
U Swapped(U v)
{
    if constexpr (sizeof(U) == 2)
        return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4)
        return static_cast<U>(__builtin_bswap32(v));
    else
        return static_cast<U>(__builtin_bswap64(v));
}

// `v` at p in big-endian order when Big, else little-endian.
template <bool Big, typename U>
uint8_t *Store(uint8_t *p, U v)
{
    if constexpr (Big != (std::endian::native == std::endian::big))
        v = Swapped(v);
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

template <bool Big>
uint8_t *Store16(uint8_t *p, int32_t v)
{
    return Store<Big>(p, static_cast<uint16_t>(v));
}

template <bool Big>
uint8_t *Store32(uint8_t *p, int64_t v)
{
    return Store<Big>(p, static_cast<uint32_t>(v));
}

uint8_t *Copy(uint8_t *p, const std::string &s, size_t n)
{
    std::memcpy(p, s.data(), n);
    return p + n;
}

template <bool Big>
uint8_t *PutAlpha(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != kTypeAlpha)
        return nullptr;
    const size_t n = v.bytes.size() > 255 ? 255 : v.bytes.size();
    *p = static_cast<uint8_t>(n);
    return Copy(p + 1, v.bytes, n);
}

uint8_t *PutRealColumn(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != kTypeReal)
        return nullptr;
    QxdbPutReal(p, v.real);
    return p + 10;
}

template <bool Big>
uint8_t *PutText(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != kTypeText)
        return nullptr;
    return Copy(Store16<Big>(p, static_cast<int32_t>(v.bytes.size())), v.bytes, v.bytes.size());
}

// A picture longer than 10 bytes starts with five 16-bit words, kept in
// little-endian order in memory and written in the server's order.
template <bool Big>
uint8_t *PutPicture(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != kTypePicture)
        return nullptr;
    const size_t n = v.bytes.size();
    p = Store32<Big>(p, static_cast<int64_t>(n));
    const size_t head = n > 10 ? 10 : 0;
    for (size_t k = 0; k < head; k += 2)
        p = Store16<Big>(p, static_cast<uint8_t>(v.bytes[k]) |
                                (static_cast<uint8_t>(v.bytes[k + 1]) << 8));
    std::memcpy(p, v.bytes.data() + head, n - head);
    return p + (n - head);
}

template <bool Big>
uint8_t *PutBlob(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != kTypeBlob)
        return nullptr;
    return Copy(Store32<Big>(p, static_cast<int64_t>(v.bytes.size())), v.bytes, v.bytes.size());
}

template <bool Big>
uint8_t *PutDate(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != kTypeDate)
        return nullptr;
    p = Store16<Big>(p, v.day);
    p = Store16<Big>(p, v.month);
    return Store16<Big>(p, v.year);
}

// Boolean and integer: 16 bits of `num`.
template <bool Big, uint8_t Type>
uint8_t *PutShort(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != Type)
        return nullptr;
    return Store16<Big>(p, v.num);
}

// Long integer and time: 32 bits of `num`.
template <bool Big, uint8_t Type>
uint8_t *PutLong(uint8_t *p, const Value *row, size_t i, int32_t)
{
    const Value &v = row[i];
    if (v.type != Type)
        return nullptr;
    return Store32<Big>(p, v.num);
}

template <bool Big>
uint8_t *PutRecord(uint8_t *p, const Value *, size_t, int32_t record)
{
    return Store32<Big>(p, record);
}

uint8_t *Decline(uint8_t *, const Value *, size_t, int32_t) { return nullptr; }

template <bool Big>
ArrayColumn ColumnOf(int type)
{
    switch (type) {
    case kTypeAlpha: return {PutAlpha<Big>, 256, false};
    case kTypeReal: return {PutRealColumn, 10, false};
    case kTypeText: return {PutText<Big>, 2, true};
    case kTypePicture: return {PutPicture<Big>, 4, true};
    case kTypeBlob: return {PutBlob<Big>, 4, true};
    case kTypeDate: return {PutDate<Big>, 6, false};
    case kTypeBoolean: return {PutShort<Big, kTypeBoolean>, 2, false};
    case kTypeInteger: return {PutShort<Big, kTypeInteger>, 2, false};
    case kTypeLongInt: return {PutLong<Big, kTypeLongInt>, 4, false};
    case kTypeTime: return {PutLong<Big, kTypeTime>, 4, false};
    default: return {Decline, 0, false};
    }
}

} // namespace

ArrayColumn QxdbArrayColumn(int type, bool bigEndian)
{
    return bigEndian ? ColumnOf<true>(type) : ColumnOf<false>(type);
}

ArrayColumn QxdbRecordColumn(bool bigEndian)
{
    return {bigEndian ? PutRecord<true> : PutRecord<false>, 4, false};
}

// A normal double 1.f x 2^(e - 1023) is the 10-byte real with exponent
// e - 1023 + 16383 and the mantissa's integer bit followed by f: its bits
// shifted left past the sign and exponent, the integer bit set over the
// exponent's lowest bit. Zeros have exponent and mantissa 0 and keep their
// sign. Subnormals, infinities and NaNs take the general conversion.
void QxdbPutReal(uint8_t *p, double d)
{
    const auto bits = std::bit_cast<uint64_t>(d);
    const uint64_t e = (bits >> 52) & 0x7FF;
    const auto sign = static_cast<uint16_t>((bits >> 48) & 0x8000);
    if (e - 1 < 0x7FE) {
        Store<true>(p, static_cast<uint16_t>(sign | (e + 16383 - 1023)));
        Store<true>(p + 2, (bits << 11) | (uint64_t{1} << 63));
    } else if ((bits << 1) == 0) {
        Store<true>(p, sign);
        std::memset(p + 2, 0, 8);
    } else {
        QxdbRealToServer(d, p);
    }
}

} // namespace qxdb
