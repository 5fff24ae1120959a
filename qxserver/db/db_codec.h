// The emulator's byte codec, for the transport (request and reply headers,
// link frames) and the database requests alike: numbers in the server's byte
// order, the 10-byte server real, length-prefixed names in fixed slots, and
// the wire forms of typed values. It is written from the wire layouts and
// shares no code with the client library, so each checks the other.
//
// The server's byte order is chosen per connection by the transport
// (`bigEndian`); every 16-bit and 32-bit number of a header or body follows
// it. The link layer's numbers and the real are always big-endian. A Reader
// never reads past the body it was given: every Get reports failure instead.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qxserver/db/db_value.h"

namespace qxdb {

// What a connection's transport chose for its requests: the byte order of
// its numbers and the server version it announced.
struct WireOptions {
    bool bigEndian = false;
    uint16_t version = 0x0650;
};

// The three value layouts of the protocol.
enum ValueForm {
    kFormFields, // field-value results and record buffers: 32-bit text lengths
    kFormArray,  // selection arrays: 16-bit text lengths, no type tag
    kFormSearch, // the 86-byte value of a search line: type byte, spare, payload
};

// A 16-bit or 32-bit number at `p`, big-endian when `bigEndian`, else
// little-endian.
// (Inline, one load or store each: every request and reply header reads
// and writes a few.)
inline constexpr bool kHostBigEndian = std::endian::native == std::endian::big;
inline void QxdbStore16(uint8_t *p, int32_t v, bool bigEndian)
{
    auto u = static_cast<uint16_t>(v);
    if (bigEndian != kHostBigEndian)
        u = __builtin_bswap16(u);
    std::memcpy(p, &u, 2);
}
inline void QxdbStore32(uint8_t *p, int64_t v, bool bigEndian)
{
    auto u = static_cast<uint32_t>(v);
    if (bigEndian != kHostBigEndian)
        u = __builtin_bswap32(u);
    std::memcpy(p, &u, 4);
}
inline int16_t QxdbLoad16(const uint8_t *p, bool bigEndian)
{
    uint16_t u;
    std::memcpy(&u, p, 2);
    return static_cast<int16_t>(bigEndian != kHostBigEndian ? __builtin_bswap16(u) : u);
}
inline int32_t QxdbLoad32(const uint8_t *p, bool bigEndian)
{
    uint32_t u;
    std::memcpy(&u, p, 4);
    return static_cast<int32_t>(bigEndian != kHostBigEndian ? __builtin_bswap32(u) : u);
}

// The server's 10-byte real and the emulator's double. Every double has an
// exact 10-byte form (NaN and infinities the format's own). A 10-byte value
// has a double only when it is exact: one beyond the double's range or
// precision gives false, and the emulator refuses to store or compare it.
void QxdbRealToServer(double d, uint8_t out[10]);
bool QxdbRealFromServer(const uint8_t in[10], double &d);
// A value of the server's own arithmetic (sums and averages, which the
// server works out in its 10-byte precision) in the 10-byte form: the
// mantissa's 64 bits as the host's long double holds them (cut to 64 bits
// where it holds more).
void QxdbExtendedToServer(long double x, uint8_t out[10]);

class Writer {
public:
    explicit Writer(bool bigEndian) : big_(bigEndian) {}
    void Put8(uint8_t v) { out_.push_back(v); }
    void Put16(int32_t v)
    {
        out_.resize(out_.size() + 2);
        Set16(out_.size() - 2, v);
    }
    void Put32(int64_t v)
    {
        out_.resize(out_.size() + 4);
        Set32(out_.size() - 4, v);
    }
    void PutBytes(const void *p, size_t n);
    void PutZeros(size_t n) { out_.insert(out_.end(), n, 0); }
    void PutReal(double d);
    void PutExtended(long double x);
    // Length byte and characters in a slot of `slot` bytes (zero-filled);
    // the name is cut to slot - 1 characters.
    void PutName(const std::string &name, size_t slot);
    // A value's payload in `form` (kFormFields or kFormArray; no type tag).
    void PutValue(const Value &v, ValueForm form);
    void Set16(size_t at, int32_t v) { QxdbStore16(out_.data() + at, v, big_); }
    void Set32(size_t at, int64_t v) { QxdbStore32(out_.data() + at, v, big_); }
    // Positions (size, Set16, Set32) count from the buffer's start, which
    // may hold bytes written before this reply (see Begin).
    size_t size() const { return out_.size(); }
    bool bigEndian() const { return big_; }
    std::vector<uint8_t> &bytes() { return out_; }
    // The reply starts at the buffer's current end: what it holds already
    // stays as it is, and Clear takes back only what was written since.
    void Begin() { start_ = out_.size(); }
    void Clear() { out_.resize(start_); }

private:
    bool big_;
    size_t start_ = 0;
    std::vector<uint8_t> out_;
};

class Reader {
public:
    Reader(const uint8_t *p, size_t n, bool bigEndian) : p_(p), n_(n), big_(bigEndian) {}
    bool Get8(uint8_t &v)
    {
        return Take(1, [&](const uint8_t *p) { v = *p; });
    }
    bool Get16(int16_t &v)
    {
        return Take(2, [&](const uint8_t *p) { v = QxdbLoad16(p, big_); });
    }
    bool Get32(int32_t &v)
    {
        return Take(4, [&](const uint8_t *p) { v = QxdbLoad32(p, big_); });
    }
    bool GetBytes(std::string &s, size_t n);
    bool Skip(size_t n);
    // A length-prefixed name in a fixed slot of `slot` bytes: `tooLong` is
    // set when the length byte does not fit the slot.
    bool GetName(std::string &name, size_t slot, bool &tooLong);
    // A length-prefixed name with no slot (length byte, then the characters).
    bool GetPrefixed(std::string &name);
    // A value of server type `type` in `form`; kFormSearch reads the whole
    // 86-byte value (its own type byte first) and ignores `type`. Returns
    // false when the bytes run short or the type has no such form, and when
    // a real has no double (then RealRefused() tells).
    bool GetValue(Value &v, int type, ValueForm form);
    bool RealRefused() const { return realRefused_; }
    size_t offset() const { return at_; }
    size_t left() const { return n_ - at_; }

private:
    // read(p) takes the next n bytes at p, which are then stepped over;
    // false, with nothing read, when fewer are left.
    template <class Read>
    bool Take(size_t n, Read read)
    {
        if (left() < n)
            return false;
        read(p_ + at_);
        at_ += n;
        return true;
    }

    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
    bool big_;
    bool realRefused_ = false;
};

} // namespace qxdb
