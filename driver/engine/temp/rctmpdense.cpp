// Spilled temporary tables: writing rows as dense records, finding and
// decoding them again, and comparing them for the external sort (see
// rctmpdense.h).
#include "driver/engine/temp/rctmpdense.h"

#include "driver/core/rcsqltype.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rctmpkey.h"

#include <cstring>

namespace {

constexpr uint32_t kMarkEvery = 32;
constexpr unsigned char kNull = 0xFF;
constexpr unsigned char kLonger = 253; // a byte m follows: 253 + m bytes
constexpr unsigned char kRun = 254;    // a byte follows: a run of NULLs or empty values
constexpr unsigned char kRunOfNulls = 0x80;
constexpr uint32_t kLongestRun = 128;
constexpr unsigned char kFixed = 0x00;
constexpr uint32_t kLengthBytes = 2;
// A body of 0xFFFF bytes or more (rows too long to sort) has 0xFFFF and a
// 4-byte length in front.
constexpr uint32_t kLongLength = 0xFFFF;
constexpr uint32_t kLongLengthBytes = kLengthBytes + 4;

uint32_t fixedSlot(uint32_t valueSize) { return RC_TMP_INDICATOR + ((valueSize + 3u) & ~3u); }

int16_t noMemory(TempTable *t)
{
    return static_cast<int16_t>(rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
}

int16_t badRead(TempTable *t)
{
    rcErrPost(t->owner.errors, RC_ENG_ERROR_READING_TEMPORARY_SORT_FILE, nullptr, 0, nullptr);
    return -1;
}

// The dense state of a table at its first spill: the dense order (the keys
// by key position, then the other columns).
rcTmpDense *makeDense(const TempTable *t)
{
    auto *d = static_cast<rcTmpDense *>(rcMemAlloc(sizeof(rcTmpDense)));
    if (d == nullptr)
        return nullptr;
    uint16_t n = t->columnCount;
    d->order = static_cast<uint16_t *>(rcMemAlloc(sizeof(uint16_t) * (n + 1u)));
    d->slots = static_cast<const unsigned char **>(rcMemAlloc(sizeof(void *) * (n + 1u)));
    if (d->order == nullptr || d->slots == nullptr) {
        rcTmpDenseFree(d);
        return nullptr;
    }
    uint16_t at = 0;
    for (uint16_t k = 0; k < t->keyCount; ++k)
        for (uint16_t c = 0; c < n; ++c)
            if ((t->columns[c].keyFlags & RC_TMP_KEY) && t->columns[c].keyPosition == k)
                d->order[at++] = c;
    for (uint16_t c = 0; c < n; ++c)
        if (!(t->columns[c].keyFlags & RC_TMP_KEY) || t->columns[c].keyPosition >= t->keyCount)
            d->order[at++] = c;
    d->decodedRow[0] = d->decodedRow[1] = -1;
    d->atRow = -1;
    return d;
}

// What a slot holds, for runs of fields alike: 0 a value, 1 NULL, 2 an
// empty text or binary value.
int emptiness(const TempTableColumn &c, const unsigned char *s)
{
    if (s[0] == RC_TMP_NULL)
        return 1;
    return rcTmpIsVariable(c.storageType) && s[1] == 0 && s[2] == 0 ? 2 : 0;
}

// Writes the fields of one row (its slots, by column) densely at p in the
// dense order; answers the end.
unsigned char *putFields(const TempTable *t, const rcTmpDense *d, unsigned char *p)
{
    const uint16_t n = t->columnCount;
    for (uint16_t i = 0; i < n;) {
        const TempTableColumn &c = t->columns[d->order[i]];
        const unsigned char *s = d->slots[d->order[i]];
        int kind = emptiness(c, s);
        if (kind != 0) {
            // NULLs, or empty values (the unused pieces of a long key), in a row.
            uint32_t count = 1;
            while (i + count < n && count < kLongestRun &&
                   emptiness(t->columns[d->order[i + count]], d->slots[d->order[i + count]]) ==
                       kind)
                ++count;
            if (count > 1) {
                *p++ = kRun;
                *p++ = static_cast<unsigned char>((kind == 1 ? kRunOfNulls : 0) | (count - 1));
                i = static_cast<uint16_t>(i + count);
                continue;
            }
        }
        ++i;
        if (kind == 1) {
            *p++ = kNull;
            continue;
        }
        const unsigned char *v = s + RC_TMP_INDICATOR;
        if (rcTmpIsVariable(c.storageType)) {
            uint32_t len = uint32_t(s[1] | (s[2] << 8));
            if (len < kLonger) {
                *p++ = static_cast<unsigned char>(len);
            } else {
                *p++ = kLonger;
                *p++ = static_cast<unsigned char>(len - kLonger);
            }
            std::memcpy(p, v, len);
            p += len;
            continue;
        }
        *p++ = kFixed;
        std::memcpy(p, v, c.valueSize);
        p += c.valueSize;
    }
    return p;
}

// Reads the fields of a dense record one by one.
struct FieldReader {
    const unsigned char *p, *end;
    uint32_t repeat = 0; // fields of the current run still to give
    bool repeatNull = false;

    FieldReader(const unsigned char *body, size_t length) : p(body), end(body + length) {}

    // The next field, of column c; false past the record's end or for bytes
    // that are no field of that column.
    bool next(const TempTableColumn &c, rcTmpDenseField &f)
    {
        f.value = p;
        f.length = 0;
        bool variable = rcTmpIsVariable(c.storageType);
        if (repeat == 0 && p < end && *p == kRun) {
            if (end - p < 2)
                return false;
            repeat = uint32_t(p[1] & ~kRunOfNulls) + 1;
            repeatNull = (p[1] & kRunOfNulls) != 0;
            p += 2;
        }
        if (repeat > 0) {
            --repeat;
            f.isNull = repeatNull;
            return repeatNull || variable;
        }
        if (p >= end)
            return false;
        unsigned char h = *p++;
        f.isNull = h == kNull;
        f.value = p;
        if (f.isNull)
            return true;
        if (variable) {
            f.length = h;
            if (h == kLonger) {
                if (p >= end)
                    return false;
                f.length = kLonger + uint32_t(*p++);
                f.value = p;
            } else if (h > kLonger) {
                return false;
            }
        } else {
            if (h != kFixed)
                return false;
            f.length = c.valueSize;
        }
        if (uint64_t(end - p) < f.length)
            return false;
        p += f.length;
        return true;
    }
    bool done() const { return repeat == 0 && p == end; }
};

// The bytes [offset, offset + bytes) of the file in the row buffer, loading
// the window there when they are not; null after posting.
const unsigned char *inWindow(TempTable *t, uint64_t offset, uint32_t bytes)
{
    rcTmpDense *d = t->dense;
    if (offset >= d->windowStart && offset + bytes <= d->windowEnd)
        return t->rows + (offset - d->windowStart);
    if (bytes > t->capacity) {
        // A record longer than the buffer (a buffer kept small by its limit).
        void *p = t->rows;
        if (rcMemRealloc(&p, bytes) != 0) {
            noMemory(t);
            return nullptr;
        }
        t->rows = static_cast<unsigned char *>(p);
        t->capacity = bytes;
    }
    if (offset > d->fileLength || d->fileLength - offset < bytes) {
        badRead(t);
        return nullptr;
    }
    uint64_t left = d->fileLength - offset;
    uint32_t want = left < t->capacity ? uint32_t(left) : t->capacity;
    d->windowEnd = 0;
    uint32_t got = 0;
    if (rcFileReadAt(t->spill, int64_t(offset), want, t->rows, &got) != RC_FILE_OK) {
        badRead(t);
        return nullptr;
    }
    d->windowStart = offset;
    d->windowEnd = offset + want;
    return t->rows;
}

// The body length of the record at offset and the bytes in front of the
// body; false after posting.
bool recordLength(TempTable *t, uint64_t offset, uint32_t *length, uint32_t *head)
{
    const unsigned char *p = inWindow(t, offset, kLengthBytes);
    if (p == nullptr)
        return false;
    *length = uint32_t(p[0] | (p[1] << 8));
    *head = kLengthBytes;
    if (*length == kLongLength) {
        if ((p = inWindow(t, offset, kLongLengthBytes)) == nullptr)
            return false;
        *length =
            uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
        *head = kLongLengthBytes;
    }
    return true;
}

bool addMark(TempTable *t, uint64_t offset)
{
    rcTmpDense *d = t->dense;
    if (d->markCount == d->markCapacity) {
        uint64_t grown = d->markCapacity < 64 ? 64 : d->markCapacity * 2;
        void *p = d->marks;
        if (rcMemRealloc(&p, sizeof(uint64_t) * grown) != 0)
            return false;
        d->marks = static_cast<uint64_t *>(p);
        d->markCapacity = grown;
    }
    d->marks[d->markCount++] = offset;
    return true;
}

// The offset of row `row`: from the nearest row found before it, passing
// the rows between; false after posting.
bool locate(TempTable *t, int64_t row, uint64_t *offset)
{
    rcTmpDense *d = t->dense;
    if (d->markCount == 0 && !addMark(t, 0)) {
        noMemory(t);
        return false;
    }
    uint64_t mark = uint64_t(row) / kMarkEvery;
    if (mark >= d->markCount)
        mark = d->markCount - 1;
    int64_t at = int64_t(mark * kMarkEvery);
    uint64_t off = d->marks[mark];
    bool next = false; // the record after `at` is known to start at atNext
    if (d->atRow >= at && d->atRow <= row) {
        at = d->atRow;
        off = d->atOffset;
        next = d->atNext != 0;
    }
    while (at < row) {
        if (next) {
            off = d->atNext;
            next = false;
        } else {
            uint32_t length = 0, head = 0;
            if (!recordLength(t, off, &length, &head))
                return false;
            off += head + length;
        }
        ++at;
        if (uint64_t(at) % kMarkEvery == 0 && uint64_t(at) / kMarkEvery == d->markCount &&
            !addMark(t, off)) {
            noMemory(t);
            return false;
        }
    }
    d->atRow = row;
    d->atOffset = off;
    d->atNext = 0;
    *offset = off;
    return true;
}

// Decodes a record's body into the fixed layout; false when it is not a
// record of the table's columns.
bool decode(const TempTable *t, const unsigned char *p, uint32_t length, unsigned char *out)
{
    const rcTmpDense *d = t->dense;
    FieldReader in(p, length);
    std::memset(out, 0, uint32_t(t->rowLength));
    for (uint16_t i = 0; i < t->columnCount; ++i) {
        const TempTableColumn &c = t->columns[d->order[i]];
        rcTmpDenseField f;
        if (!in.next(c, f))
            return false;
        unsigned char *s = out + c.rowOffset;
        if (f.isNull) {
            s[0] = RC_TMP_NULL;
            rcTmpNullFiller(c.storageType, s + RC_TMP_INDICATOR);
            continue;
        }
        if (rcTmpIsVariable(c.storageType)) {
            uint32_t room = rcSqlIsCharacter(c.storageType) ? c.valueSize - 1 : c.valueSize;
            if (f.length > room)
                return false;
            s[1] = static_cast<unsigned char>(f.length & 0xFF);
            s[2] = static_cast<unsigned char>(f.length >> 8);
        }
        std::memcpy(s + RC_TMP_INDICATOR, f.value, f.length);
    }
    return in.done();
}

} // namespace

int16_t rcTmpDenseSpill(TempTable *t)
{
    if (t->dense == nullptr && (t->dense = makeDense(t)) == nullptr) {
        noMemory(t);
        rcTmpDiscardFile(t);
        return -1;
    }
    rcTmpDense *d = t->dense;
    uint32_t rowLength = uint32_t(t->rowLength);
    if (d->recordSize < rowLength + kLongLengthBytes) {
        void *p = d->record;
        if (rcMemRealloc(&p, rowLength + kLongLengthBytes) != 0) {
            noMemory(t);
            rcTmpDiscardFile(t);
            return -1;
        }
        d->record = static_cast<unsigned char *>(p);
        d->recordSize = rowLength + kLongLengthBytes;
    }
    // The rows put since the last spill, each rewritten where the rows
    // before it ended: a record is never longer than its row (each field
    // is at least 2 bytes shorter than its slot; the length takes 2, and
    // the 6 of a long body are made up by the many fields it takes).
    const bool compact = t->compact && !t->settled;
    const uint16_t n = t->columnCount;
    int64_t rows = t->rowCount - d->fileRows;
    uint32_t from = 0, to = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const unsigned char *row = t->rows + from;
        if (compact) {
            for (uint16_t k = 0; k < n; ++k) {
                const TempTableColumn &c = t->columns[k];
                d->slots[k] = t->rows + from;
                const unsigned char *s = d->slots[k];
                from += rcTmpIsVariable(c.storageType)
                            ? rcTmpCompactSlot(c.storageType, uint32_t(s[1] | (s[2] << 8)))
                            : fixedSlot(c.valueSize);
            }
        } else {
            for (uint16_t k = 0; k < n; ++k)
                d->slots[k] = row + t->columns[k].rowOffset;
            from += rowLength;
        }
        // The body after the room of a long length, moved up when it is short.
        unsigned char *p = putFields(t, d, d->record + kLongLengthBytes);
        uint32_t body = uint32_t(p - d->record) - kLongLengthBytes;
        unsigned char *record = d->record + (kLongLengthBytes - kLengthBytes);
        if (body >= kLongLength) {
            record = d->record;
            for (int i = 0; i < 4; ++i)
                record[kLengthBytes + i] = static_cast<unsigned char>(body >> (8 * i));
        }
        uint32_t length = body < kLongLength ? body : kLongLength;
        record[0] = static_cast<unsigned char>(length & 0xFF);
        record[1] = static_cast<unsigned char>(length >> 8);
        uint32_t bytes = uint32_t(p - record);
        std::memmove(t->rows + to, record, bytes);
        to += bytes;
    }
    if (to > 0 && rcFileWriteAt(t->spill, int64_t(d->fileLength), to, t->rows) != RC_FILE_OK) {
        rcErrPost(t->owner.errors, RC_ENG_OUT_DISK_SPACE_WRITING_TEMPORARY, nullptr, 0, nullptr);
        rcTmpDiscardFile(t);
        return -1;
    }
    d->fileLength += to;
    d->fileRows += rows;

    // An incomplete row moves to the buffer's start; the buffer holds no
    // window of the file now.
    std::memmove(t->rows, t->rows + from, t->used - from);
    t->used -= from;
    d->windowStart = d->windowEnd = 0;
    return 0;
}

const unsigned char *rcTmpDenseRow(TempTable *t, int64_t row)
{
    rcTmpDense *d = t->dense;
    if (d->fileRows < t->rowCount) {
        if (rcTmpSpill(t) != 0)
            return nullptr;
        t->pending = 0;
    }
    for (int i = 0; i < 2; ++i)
        if (d->decodedRow[i] == row) {
            d->older = static_cast<uint8_t>(1 - i);
            return d->decoded[i];
        }
    uint32_t rowLength = uint32_t(t->rowLength);
    if (d->decodedSize < rowLength) {
        for (unsigned char *&b : d->decoded) {
            rcMemFree(b);
            b = static_cast<unsigned char *>(rcMemAlloc(rowLength));
        }
        d->decodedRow[0] = d->decodedRow[1] = -1;
        d->decodedSize = 0;
        if (d->decoded[0] == nullptr || d->decoded[1] == nullptr) {
            noMemory(t);
            return nullptr;
        }
        d->decodedSize = rowLength;
    }
    uint64_t offset = 0;
    uint32_t length = 0, head = 0;
    if (!locate(t, row, &offset) || !recordLength(t, offset, &length, &head))
        return nullptr;
    const unsigned char *record = inWindow(t, offset, head + length);
    if (record == nullptr)
        return nullptr;
    d->atNext = offset + head + length;
    uint8_t use = d->older;
    d->decodedRow[use] = -1;
    if (!decode(t, record + head, length, d->decoded[use])) {
        badRead(t);
        return nullptr;
    }
    d->decodedRow[use] = row;
    d->older = static_cast<uint8_t>(1 - use);
    return d->decoded[use];
}

void rcTmpDenseRestart(TempTable *t)
{
    rcTmpDense *d = t->dense;
    d->markCount = 0;
    d->atRow = -1;
    d->atNext = 0;
    d->decodedRow[0] = d->decodedRow[1] = -1;
    d->windowStart = d->windowEnd = 0;
}

void rcTmpDenseSorted(TempTable *t, uint64_t length)
{
    rcTmpDense *d = t->dense;
    d->fileRows = t->rowCount;
    d->fileLength = length;
    rcTmpDenseRestart(t);
}

int16_t rcTmpDenseSortReady(TempTable *t)
{
    rcTmpDense *d = t->dense;
    rcMemFree(d->keyAt);
    rcMemFree(d->fieldsA);
    rcMemFree(d->fieldsB);
    d->keyAt = nullptr;
    d->fieldsA = d->fieldsB = nullptr;
    d->scanTo = 0;
    uint16_t keys = t->keyCount;
    d->keyAt = static_cast<uint16_t *>(rcMemAlloc(sizeof(uint16_t) * (keys + 1u)));
    if (d->keyAt == nullptr)
        return noMemory(t);
    for (uint16_t i = 0; i < t->columnCount; ++i) {
        const TempTableColumn &c = t->columns[d->order[i]];
        if ((c.keyFlags & RC_TMP_KEY) && c.keyPosition < keys) {
            d->keyAt[c.keyPosition] = i;
            if (i + 1u > d->scanTo)
                d->scanTo = static_cast<uint16_t>(i + 1u);
        }
    }
    d->fieldsA =
        static_cast<rcTmpDenseField *>(rcMemAlloc(sizeof(rcTmpDenseField) * (d->scanTo + 1u)));
    d->fieldsB =
        static_cast<rcTmpDenseField *>(rcMemAlloc(sizeof(rcTmpDenseField) * (d->scanTo + 1u)));
    if (d->fieldsA == nullptr || d->fieldsB == nullptr)
        return noMemory(t);
    return 0;
}

int rcTmpCompareDense(const TempTable *t, const unsigned char *a, size_t lenA,
                      const unsigned char *b, size_t lenB)
{
    const rcTmpDense *d = t->dense;
    FieldReader inA(a, lenA), inB(b, lenB);
    for (uint16_t i = 0; i < d->scanTo; ++i) {
        const TempTableColumn &c = t->columns[d->order[i]];
        // A record cut short (never written so) reads as NULLs from there.
        if (!inA.next(c, d->fieldsA[i]))
            d->fieldsA[i] = {nullptr, 0, true};
        if (!inB.next(c, d->fieldsB[i]))
            d->fieldsB[i] = {nullptr, 0, true};
    }
    for (uint16_t k = 0; k < t->keyCount; ++k) {
        const rcTmpKeyDesc &key = t->keys[k];
        const rcTmpDenseField &x = d->fieldsA[d->keyAt[k]];
        const rcTmpDenseField &y = d->fieldsB[d->keyAt[k]];
        int c;
        if (x.isNull || y.isNull) {
            c = x.isNull == y.isNull ? 0 : (x.isNull ? -1 : 1);
        } else if (rcSqlIsCharacter(key.storageType)) {
            uint16_t end = rcTmpTextPiecesEnd(t, k);
            if (end > k + 1) {
                rcTmpTextPiece pa[kRcTmpMaxTextPieces], pb[kRcTmpMaxTextPieces];
                for (uint16_t i = k; i < end; ++i) {
                    const rcTmpDenseField &u = d->fieldsA[d->keyAt[i]];
                    const rcTmpDenseField &v = d->fieldsB[d->keyAt[i]];
                    pa[i - k] = {u.value, u.isNull ? 0 : u.length};
                    pb[i - k] = {v.value, v.isNull ? 0 : v.length};
                }
                c = rcTmpCompareTextPieces(pa, pb, static_cast<uint16_t>(end - k));
                k = static_cast<uint16_t>(end - 1);
            } else {
                c = rcTmpCompareKeyText(t, x.value, x.length, y.value, y.length);
            }
        } else
            c = rcTmpCompareValue(key.storageType, x.value, y.value, key.valueSize);
        if (c != 0)
            return key.descending ? -c : c;
    }
    return 0;
}

uint64_t rcTmpDensePrefix(const TempTable *t, const unsigned char *body, size_t length)
{
    const rcTmpDense *d = t->dense;
    if (t->keyCount == 0)
        return 0;
    FieldReader in(body, length);
    rcTmpDenseField f{nullptr, 0, true};
    for (uint16_t i = 0; i <= d->keyAt[0]; ++i)
        if (!in.next(t->columns[d->order[i]], f))
            f = {nullptr, 0, true};
    return rcTmpTablePrefix(t, t->keys[0], f.isNull, f.value, f.length);
}

void rcTmpDenseFree(rcTmpDense *d)
{
    if (d == nullptr)
        return;
    rcMemFree(d->order);
    rcMemFree(d->slots);
    rcMemFree(d->keyAt);
    rcMemFree(d->fieldsA);
    rcMemFree(d->fieldsB);
    rcMemFree(d->record);
    rcMemFree(d->marks);
    rcMemFree(d->decoded[0]);
    rcMemFree(d->decoded[1]);
    rcMemFree(d);
}
