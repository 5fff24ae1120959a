// Output step of the sort: duplicate groups, SUM, output layout, writing.
#include "platform/strings.h"
#include "platform/hexdigit.h"
#include "driver/sort/srtoutput.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/sort/srtparse_impl.h"

namespace {

// Printable ASCII and the control characters as in EBCDIC code page 037, with
// line feed at 0x15. The remaining PC characters take the remaining EBCDIC
// positions in ascending order, so that the table is a bijection.
struct EbcdicTables {
    unsigned char to[256];
    unsigned char from[256];
    EbcdicTables()
    {
        // Images of PC bytes 0 through 127. The loop below marks each image as used before it
        // assigns the upper half of the table.
        static const unsigned char low[128] = {
            0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x15, 0x0B, 0x0C,
            0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19,
            0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F, 0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50,
            0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, 0xF0, 0xF1, 0xF2, 0xF3,
            0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x7C,
            0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4,
            0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9,
            0xBA, 0xE0, 0xBB, 0xB0, 0x6D, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
            0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xA2, 0xA3,
            0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
        };
        // Marks the EBCDIC values already taken, so the upper half of the table can receive only
        // values that are still free.
        bool used[256] = {};
        for (int i = 0; i < 128; ++i) {
            to[i] = low[i];
            used[low[i]] = true;
        }
        // The 128 distinct values from low leave exactly 128 free values. The scan gives each byte
        // from 128 to 255 the lowest value not yet taken; for example, byte 128 gets the lowest
        // value that low does not contain. Because next only moves forward, the free values are
        // handed out in ascending order.
        int next = 0;
        for (int i = 128; i < 256; ++i) {
            while (used[next])
                ++next;
            to[i] = static_cast<unsigned char>(next);
            used[next] = true;
        }
        // The inverse is filled from the finished forward table. Every output position is written
        // exactly once because the forward table is a bijection.
        for (int i = 0; i < 256; ++i)
            from[to[i]] = static_cast<unsigned char>(i);
    }
};

// The tables are built once, on first use, as a function-local static. Because of that, the
// pointers handed out by srtToEbcdicTable and srtFromEbcdicTable stay valid for the life of the
// program.
const EbcdicTables &tables()
{
    static const EbcdicTables t;
    return t;
}

// A literal: "&H" hex bytes, "&E" text in EBCDIC, else the text itself.
uint32_t literalBytes(const std::string &text, std::string &bytes)
{
    // The 20-character limit counts the whole token, including any "&H" or "&E" prefix, so a hex
    // literal holds at most 9 bytes.
    if (text.size() > 20)
        return 207;
    // This branch is also taken for quoted tokens, because the caller passes quoted text here as
    // well. Each pair of hex digits gives one byte; for example, "&H4142" yields the bytes 0x41
    // and 0x42, and "&H" alone yields no bytes.
    if (text.size() >= 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h')) {
        // An odd total length would leave a last hex digit without a partner.
        if (text.size() % 2 != 0)
            return 207;
        bytes.clear();
        for (size_t i = 2; i < text.size(); i += 2) {
            int hi = PlatHexDigit(text[i]), lo = PlatHexDigit(text[i + 1]);
            if (hi < 0 || lo < 0)
                return 207;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        return 0;
    }
    // Each character after the prefix is translated through the PC-to-EBCDIC table, one byte for
    // one byte.
    if (text.size() >= 2 && text[0] == '&' && (text[1] == 'E' || text[1] == 'e')) {
        bytes.clear();
        for (size_t i = 2; i < text.size(); ++i)
            bytes.push_back(static_cast<char>(tables().to[static_cast<unsigned char>(text[i])]));
        return 0;
    }
    // Any other text, quoted or not, is copied verbatim.
    bytes = text;
    return 0;
}

// Writes the low bytes of v, least significant first, and drops the higher bytes. For example, v =
// 0x1234 with 2 bytes gives 0x34 then 0x12.
void putLE(std::vector<unsigned char> &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The field counts as EBCDIC only if every byte is an EBCDIC digit or one of the four listed sign,
// point and blank bytes. ASCII digits fail this test, so ASCII fields are read as ASCII.
bool isEbcdicNumber(const unsigned char *p, uint32_t len)
{
    bool digit = false;
    for (uint32_t i = 0; i < len; ++i) {
        unsigned char c = p[i];
        if (c >= 0xF0 && c <= 0xF9)
            digit = true;
        else if (c != 0x40 && c != 0x4B && c != 0x4E && c != 0x60)
            return false;
    }
    // A field with no digit at all, such as one made only of blanks, is not treated as EBCDIC.
    return digit;
}

} // namespace

const unsigned char *srtToEbcdicTable() { return tables().to; }

const unsigned char *srtFromEbcdicTable() { return tables().from; }

// Rebuilds outItems from the OUTR argument list. Each item is one of three things: a literal
// (quoted or starting with "&"); a position followed by a length or "E"; or one of the keyword
// names. More than 20 items gives 206, and an empty list gives 10007.
uint32_t srtParseOutItems(const SrtArgs &args, SrtSettings &s)
{
    s.outItems.clear();
    size_t i = 0;
    uint64_t n = 0;
    while (i < args.size()) {
        // An Open or Close token is accepted only as the "(n)" that directly follows DUPC.
        if (args[i].kind != SrtToken::Word)
            return 10007;
        if (s.outItems.size() == 20)
            return 206;
        const SrtToken &t = args[i];
        SrtOutItem item;
        if (t.quoted || (t.text.size() >= 2 && t.text[0] == '&')) {
            item.kind = SRT_OUT_LITERAL;
            if (uint32_t err = literalBytes(t.text, item.bytes))
                return err;
            ++i;
        } else if (t.text[0] >= '0' && t.text[0] <= '9') {
            // The field position must be between 1 and 0xFFFFFFFE.
            if (!srtParseNumber(t, n) || n == 0 || n > 0xFFFFFFFEu)
                return 202;
            item.field.pos = static_cast<uint32_t>(n);
            if (++i >= args.size() || args[i].kind != SrtToken::Word)
                return 10007;
            // An unquoted "E" in the length slot makes the item run to the end of the record.
            if (!args[i].quoted && PlatAsciiCaseCompare(args[i].text.c_str(), "E") == 0) {
                item.kind = SRT_OUT_TO_END;
                item.field.len = SRT_LEN_TO_END;
            } else {
                // A length at or above SRT_LEN_TO_END gives 203; a length of zero gives 10007.
                if (!srtParseNumber(args[i], n) || n >= SRT_LEN_TO_END)
                    return 203;
                if (n == 0)
                    return 10007;
                item.field.len = static_cast<uint32_t>(n);
            }
            ++i;
        } else {
            // These names must be spelled out in full; unlike statement names, they cannot be
            // abbreviated.
            static const struct {
                const char *name;
                SrtOutKind kind;
            } names[] = {
                {"RECL", SRT_OUT_RECL}, {"RRN", SRT_OUT_RRN},   {"RBA", SRT_OUT_RBA},
                {"CRLF", SRT_OUT_CRLF}, {"BT-R", SRT_OUT_BTR},  {"HL-R", SRT_OUT_HLR},
                {"DUPC", SRT_OUT_DUPC}, {"ARRN", SRT_OUT_ARRN},
            };
            bool found = false;
            // The loop does not stop at the first hit, but the names are all distinct, so at most
            // one entry matches.
            for (const auto &nm : names)
                if (PlatAsciiCaseCompare(t.text.c_str(), nm.name) == 0) {
                    item.kind = nm.kind;
                    found = true;
                }
            if (!found)
                return 323;
            ++i;
            // "DUPC(n)" sets dupcMin, which endGroup uses as the smallest group size that DUPO
            // writes. For example, DUPC(3) drops groups of one or two records. The number must lie
            // between 1 and 0xFFFFFFFF, and the closing parenthesis must come directly after it.
            if (item.kind == SRT_OUT_DUPC && i < args.size() && args[i].kind == SrtToken::Open) {
                if (i + 2 >= args.size() || !srtParseNumber(args[i + 1], n) || n == 0 ||
                    n > 0xFFFFFFFFu || args[i + 2].kind != SrtToken::Close)
                    return 10007;
                s.dupcMin = static_cast<uint32_t>(n);
                i += 3;
            }
        }
        s.outItems.push_back(item);
    }
    return s.outItems.empty() ? 10007 : 0;
}

// ---------------------------------------------------------------------------

SrtWriter::SrtWriter(int fd, size_t bufferSize, uint32_t errFull, uint32_t errOther, bool framed)
    : fd_(fd), size_(bufferSize < 4096 ? 4096 : bufferSize), errFull_(errFull), errOther_(errOther),
      framed_(framed)
{
    // The buffer is never smaller than 4096 bytes, whatever the caller asks for.
    buf_.reset(new unsigned char[size_]);
}

// Writes the buffer until it is empty, retrying after EINTR and after short writes. ENOSPC or a
// zero-byte write gives errFull_; any other failure gives errOther_. On failure used_ keeps its
// value, so the unwritten bytes stay in the buffer.
uint32_t SrtWriter::flush()
{
    size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && errno == ENOSPC ? errFull_ : n == 0 ? errFull_ : errOther_;
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return 0;
}

// total_ grows by the full requested length before any copying, even if a flush inside this call
// then fails.
uint32_t SrtWriter::write(const unsigned char *data, size_t len)
{
    total_ += len;
    while (len) {
        // The buffer is flushed only once it is full. A partly filled buffer therefore stays in
        // memory until SrtWriter::flush is called again, for example from finish.
        if (used_ == size_)
            if (uint32_t err = flush())
                return err;
        size_t n = size_ - used_ < len ? size_ - used_ : len;
        std::memcpy(buf_.get() + used_, data, n);
        used_ += n;
        data += n;
        len -= n;
    }
    return 0;
}

uint32_t SrtWriter::putRecord(const unsigned char *data, size_t len)
{
    // Framed output puts a 4-byte little-endian length before each record. For example, a 300-byte
    // record is preceded by 2C 01 00 00.
    if (framed_) {
        unsigned char head[4] = {
            static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
            static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
        if (uint32_t err = write(head, 4))
            return err;
    }
    return write(data, len);
}

// ---------------------------------------------------------------------------

SrtOutput::SrtOutput(const SrtCompare &cmp, SrtWriter &writer)
    : cmp_(cmp), s_(*cmp.settings), writer_(writer)
{}

uint32_t SrtOutput::emit(const unsigned char *rec, uint32_t len, uint64_t rrn, uint64_t rba,
                         uint64_t group)
{
    // count_ counts every record handed to emit, including a record whose write then fails.
    ++count_;
    if (!s_.layout) {
        // A line without its terminator (the last one of an input) gets one,
        // else it would run into the line written after it.
        const uint32_t tl = cmp_.terminatorLen;
        // For example, with a CR LF terminator, a final line "abc" without one is written as "abc"
        // CR LF. A record shorter than the terminator always gets one appended.
        if (tl && (len < tl || std::memcmp(rec + len - tl, cmp_.terminator, tl) != 0)) {
            scratch_.assign(rec, rec + len);
            scratch_.insert(scratch_.end(), cmp_.terminator, cmp_.terminator + tl);
            return writer_.putRecord(scratch_.data(), scratch_.size());
        }
        return writer_.putRecord(rec, len);
    }
    // With a layout, the record is rebuilt in scratch_ from the output items, taken in order.
    scratch_.clear();
    char digits[32];
    for (const SrtOutItem &item : s_.outItems) {
        switch (item.kind) {
        case SRT_OUT_FIELD:
        case SRT_OUT_TO_END: {
            uint32_t off, flen;
            // Finds the field's offset and length within this record; the record's end may cut the
            // length short.
            srtLocate(cmp_, rec, len, item.field, off, flen, true);
            scratch_.insert(scratch_.end(), rec + off, rec + off + flen);
            // A fixed-length item cut short by the record's end is padded with
            // blanks so that the output layout keeps its width.
            if (item.kind == SRT_OUT_FIELD && !item.field.numbered && flen < item.field.len)
                scratch_.insert(scratch_.end(), item.field.len - flen, ' ');
            break;
        }
        case SRT_OUT_LITERAL:
            scratch_.insert(scratch_.end(), item.bytes.begin(), item.bytes.end());
            break;
        // The record length is written as 2 little-endian bytes; only its low 16 bits survive.
        case SRT_OUT_RECL: putLE(scratch_, len, 2); break;
        // RRN and RBA are each written as 4 little-endian bytes.
        case SRT_OUT_RRN: putLE(scratch_, rrn, 4); break;
        case SRT_OUT_RBA: putLE(scratch_, rba, 4); break;
        case SRT_OUT_CRLF:
            scratch_.push_back(13);
            scratch_.push_back(10);
            break;
        case SRT_OUT_BTR: // record length, 2 bytes, then 3 zero bytes
            putLE(scratch_, len, 2);
            putLE(scratch_, 0, 3);
            break;
        case SRT_OUT_HLR: // record length, high byte first
            scratch_.push_back(static_cast<unsigned char>(len >> 8));
            scratch_.push_back(static_cast<unsigned char>(len));
            break;
        case SRT_OUT_DUPC:
        case SRT_OUT_ARRN: {
            // DUPC writes the group count, which is always 1 when no duplicate mode is active.
            // ARRN writes the relative record number.
            uint64_t v = item.kind == SRT_OUT_DUPC ? group : rrn;
            // The "%.7llu" format pads with zeros to at least 7 digits; for example, 42 is written
            // as "0000042". Longer values are written in full.
            int n =
                std::snprintf(digits, sizeof digits, "%.7llu", static_cast<unsigned long long>(v));
            scratch_.insert(scratch_.end(), digits, digits + n);
            break;
        }
        }
    }
    return writer_.putRecord(scratch_.data(), scratch_.size());
}

// With no DUP fields, the held record and the new record must match byte for byte. Otherwise each
// DUP field is compared as character data, and the first field that differs ends the group.
bool SrtOutput::sameGroup(const unsigned char *rec, uint32_t len) const
{
    const unsigned char *held = held_.data();
    uint32_t heldLen = static_cast<uint32_t>(held_.size());
    if (s_.dupFields.empty())
        return srtCompareBytes(held, heldLen, rec, len) == 0;
    for (const SrtField &f : s_.dupFields) {
        uint32_t offA, lenA, offB, lenB;
        srtLocate(cmp_, held, heldLen, f, offA, lenA);
        srtLocate(cmp_, rec, len, f, offB, lenB);
        if (srtCompareValues(cmp_, SRT_CHA, f.len, held, offA, lenA, rec, offB, lenB) != 0)
            return false;
    }
    return true;
}

namespace {

// Reads a decimal field (ASCII, or EBCDIC when ebcdic): value and the number
// of digits after the decimal point.
double readDecimal(const unsigned char *p, uint32_t len, bool ebcdic, int &decimals)
{
    // An EBCDIC field is first translated to ASCII, so that the '.' search and strtod_l both work
    // on ASCII text.
    std::string text;
    for (uint32_t i = 0; i < len; ++i)
        text.push_back(static_cast<char>(ebcdic ? srtFromEbcdicTable()[p[i]] : p[i]));
    // Only the digits that directly follow the first '.' are counted. For example, " 12.50" gives
    // decimals = 2 and the value 12.5.
    size_t dot = text.find('.');
    decimals = 0;
    if (dot != std::string::npos)
        for (size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            ++decimals;
    // The fixed C locale makes '.' the decimal separator whatever the process locale is. Leading
    // blanks are skipped by strtod.
    return strtod_l(text.c_str(), nullptr, srtCLocale());
}

} // namespace

// Adds each SUM field of rec into the same field of the held record, in place. The held field
// decides both the encoding of the result and the number of decimals written.
uint32_t SrtOutput::addSums(const unsigned char *rec, uint32_t len)
{
    for (const SrtField &f : s_.sumFields) {
        uint32_t offA, lenA, offB, lenB;
        srtLocate(cmp_, held_.data(), static_cast<uint32_t>(held_.size()), f, offA, lenA);
        srtLocate(cmp_, rec, len, f, offB, lenB);
        bool ebcdic = isEbcdicNumber(held_.data() + offA, lenA);
        int decimals = 0, otherDecimals = 0;
        double a = readDecimal(held_.data() + offA, lenA, ebcdic, decimals);
        double b = readDecimal(rec + offB, lenB, isEbcdicNumber(rec + offB, lenB), otherDecimals);
        // The sum with the field's decimals, right-aligned in its width.
        char text[128];
        // For example, a held field "  12.50" (length 7) plus " 3.25" gives 15.75. That is printed
        // with 2 decimals as "15.75" (5 characters) and stored as "  15.75".
        std::to_chars_result r =
            std::to_chars(text, text + sizeof text, a + b, std::chars_format::fixed, decimals);
        // A sum wider than the held field gives SRT_ERR_SUM_OVERFLOW. This field then stays
        // unchanged, but the fields before it in the list have already been updated.
        if (r.ec != std::errc() || static_cast<size_t>(r.ptr - text) > lenA)
            return SRT_ERR_SUM_OVERFLOW;
        size_t digits = static_cast<size_t>(r.ptr - text);
        int n = static_cast<int>(lenA);
        // Right-aligns the digits within the field width and fills the left side with blanks.
        std::memmove(text + (lenA - digits), text, digits);
        std::memset(text, ' ', lenA - digits);
        for (int i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // The result is translated back to EBCDIC when the held field was EBCDIC, so the
            // record keeps a single encoding.
            held_[offA + i] = ebcdic ? srtToEbcdicTable()[c] : c;
        }
    }
    return 0;
}

uint32_t SrtOutput::endGroup()
{
    // DUPO writes a group with at least dupcMin records, and DUPE writes only single records. DUPI
    // writes the last record of a group with two or more records; the earlier ones were already
    // written by put. Any other mode writes nothing here.
    bool write = false;
    switch (s_.dupMode) {
    case SRT_DUP_O: write = group_ >= s_.dupcMin; break;
    case SRT_DUP_E: write = group_ == 1; break;
    case SRT_DUP_I: write = group_ > 1; break;
    default: break;
    }
    // holding_ is cleared before the write, so a failed write does not leave the group pending.
    holding_ = false;
    if (!write)
        return 0;
    return emit(held_.data(), static_cast<uint32_t>(held_.size()), heldRrn_, heldRba_, group_);
}

uint32_t SrtOutput::put(const unsigned char *rec, uint32_t len, uint64_t rrn, uint64_t rba)
{
    // With no duplicate mode, every record goes straight out with a group count of 1.
    if (s_.dupMode == SRT_DUP_NONE)
        return emit(rec, len, rrn, rba, 1);
    // Only records of up to dupBuffer bytes can be held; a longer record gives 256.
    if (len > s_.dupBuffer)
        return 256;
    // Only the held record is compared. Equal records therefore form one group only if they arrive
    // next to each other, as sorted input has them.
    if (holding_ && sameGroup(rec, len)) {
        // In DUPI mode the held record is written at once and the new record takes its place.
        // Every member of a group is therefore written, and a single record is dropped later by
        // endGroup.
        if (s_.dupMode == SRT_DUP_I) {
            if (uint32_t err = emit(held_.data(), static_cast<uint32_t>(held_.size()), heldRrn_,
                                    heldRba_, group_ + 1))
                return err;
            held_.assign(rec, rec + len);
            heldRrn_ = rrn;
            heldRba_ = rba;
            group_ = 2;
            return 0;
        }
        // Under DUPO and DUPE, the first record of the group is the one kept; later matching
        // records are only counted, or summed into it.
        ++group_;
        return s_.sum ? addSums(rec, len) : 0;
    }
    // A record that does not match closes the previous group first, and then starts a new group of
    // its own.
    if (holding_)
        if (uint32_t err = endGroup())
            return err;
    held_.assign(rec, rec + len);
    heldRrn_ = rrn;
    heldRba_ = rba;
    group_ = 1;
    holding_ = true;
    return 0;
}

// Must be called after the last put. Otherwise the last group and the final partly filled buffer
// are never written.
uint32_t SrtOutput::finish()
{
    if (holding_)
        if (uint32_t err = endGroup())
            return err;
    return writer_.flush();
}
