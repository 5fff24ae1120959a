// Sort-file record store: an append-only file of length-prefixed values.
#include "driver/engine/temp/rcsrtfile.h"

#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/temp/rctmpdense.h"

#include <cstring>

namespace {

// Stores n little-endian, lowest byte first, so the record layout does not depend on the host's
// byte order: 0x01020304 becomes the bytes 04 03 02 01.
void putLength(unsigned char *p, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

uint32_t getLength(const unsigned char *p)
{
    // Reassembles the four bytes that putLength wrote, byte 0 being the lowest.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Lets each failure path post its message and return -1 in one statement.
int16_t post(rcSortFile *s, uint32_t msgId)
{
    rcErrPost(s->owner.errors, msgId, nullptr, 0, nullptr);
    return -1;
}

} // namespace

// *out is cleared first, so it stays null on every failure path.
int16_t rcSrtFileOpen(const rcTmpOwner &owner, rcSortFile **out)
{
    *out = nullptr;
    auto *s = static_cast<rcSortFile *>(rcMemAlloc(sizeof(rcSortFile)));
    if (s == nullptr)
        return static_cast<int16_t>(rcErrRaise(owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    s->owner = owner;
    if (rcTmpSpillName(owner, rcTmpFileSet(owner, &s->ownFiles), &s->file) != 0) {
        rcListHolderFree(s->ownFiles);
        rcMemFree(s);
        return -1;
    }
    // Only the open file is used from here on: without a name it goes with
    // its descriptor, even when the process is killed.
    rcFileDelete(s->file->name);
    *out = s;
    return 0;
}

int16_t rcSrtFileOffset(const rcSortFile *s, uint64_t *offset)
{
    *offset = s->bytesWritten;
    return 0;
}

// n is the stored length. SQL_NTS "ab" gives n = 3 with its terminator. LONGVARCHAR "ab" with
// length 2 also gives n = 3: the third byte is a zero that this function supplies.
int16_t rcSrtFileWrite(rcSortFile *s, const void *value, int16_t sqlType, int64_t length)
{
    uint64_t n;
    if (value == nullptr)
        n = 0;
    else if (length == SQL_NTS)
        n = std::strlen(static_cast<const char *>(value)) + 1;
    else if (length < 0)
        return post(s, RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE);
    else
        n = uint64_t(length) + (sqlType == SQL_LONGVARCHAR ? 1 : 0);
    // A length equal to the NULL marker would read back as NULL, so it and anything larger are
    // refused.
    if (n >= RC_SRT_NULL_LENGTH)
        return post(s, RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE);
    unsigned char head[4];
    putLength(head, value == nullptr ? RC_SRT_NULL_LENGTH : uint32_t(n));
    // LONGVARCHAR given with its length: the terminator is not read from
    // the caller's buffer, which may end at its length.
    uint64_t body = n == 0 || length == SQL_NTS || sqlType != SQL_LONGVARCHAR ? n : n - 1;
    // A short value goes in one write with its length (a table's rows each
    // put one here: one system call a value, not three).
    unsigned char whole[512];
    // The length plus the value fits in 512 bytes only when n <= 508. Such a record goes out in a
    // single write from this local copy.
    if (4 + n <= sizeof whole) {
        std::memcpy(whole, head, 4);
        if (body > 0)
            std::memcpy(whole + 4, value, body);
        // The supplied terminator of a LONGVARCHAR given with its length.
        if (body < n)
            whole[4 + body] = 0;
        if (rcFileWriteAt(s->file, int64_t(s->bytesWritten), uint32_t(4 + n), whole) !=
            RC_FILE_OK)
            return post(s, RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE);
        // bytesWritten advances only after a write succeeds, so a failed value leaves the next
        // offset where it was.
        s->bytesWritten += 4 + n;
        return 0;
    }
    // Longer values take up to three writes at consecutive offsets: the length, the caller's
    // bytes, then the supplied zero.
    if (rcFileWriteAt(s->file, int64_t(s->bytesWritten), 4, head) != RC_FILE_OK)
        return post(s, RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE);
    if (n > 0) {
        if (rcFileWriteAt(s->file, int64_t(s->bytesWritten + 4), uint32_t(body), value) !=
            RC_FILE_OK)
            return post(s, RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE);
        static const unsigned char zero = 0;
        if (body < n &&
            rcFileWriteAt(s->file, int64_t(s->bytesWritten + 4 + body), 1, &zero) != RC_FILE_OK)
            return post(s, RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE);
    }
    s->bytesWritten += 4 + n;
    return 0;
}

int16_t rcSrtFileReadPart(rcSortFile *s, uint64_t offset, uint64_t from, void *buffer,
                          uint32_t size, bool *isNull, uint64_t *fullLength, uint32_t *copied)
{
    *copied = 0;
    *fullLength = 0;
    unsigned char head[4];
    uint32_t got = 0;
    // The whole length field must lie before bytesWritten. Offsets at or past a rcSrtFileForget
    // point are therefore refused.
    if (offset > s->bytesWritten || s->bytesWritten - offset < 4 ||
        rcFileReadAt(s->file, int64_t(offset), 4, head, &got) != RC_FILE_OK)
        return post(s, RC_ENG_ERROR_READING_TEMPORARY_SORT_FILE);
    uint32_t n = getLength(head);
    *isNull = n == RC_SRT_NULL_LENGTH;
    if (*isNull)
        return 0;
    *fullLength = n;
    // The stored bytes must also end within what was written.
    if (s->bytesWritten - offset - 4 < n)
        return post(s, RC_ENG_ERROR_READING_TEMPORARY_SORT_FILE);
    // Example: n = 10, from = 4, size = 100 gives rest 6 and copy 6. A from at or past n copies
    // nothing and still answers 0.
    uint64_t rest = from < n ? n - from : 0;
    uint32_t copy = rest < size ? uint32_t(rest) : size;
    if (copy > 0 &&
        rcFileReadAt(s->file, int64_t(offset + 4 + from), copy, buffer, &got) != RC_FILE_OK)
        return post(s, RC_ENG_ERROR_READING_TEMPORARY_SORT_FILE);
    *copied = copy;
    return 0;
}

int16_t rcSrtFileRead(rcSortFile *s, uint64_t offset, void *buffer, uint32_t size, bool *isNull,
                      uint64_t *fullLength)
{
    uint64_t n = 0;
    uint32_t copied = 0;
    if (rcSrtFileReadPart(s, offset, 0, buffer, size, isNull, &n, &copied) < 0)
        return -1;
    if (fullLength != nullptr)
        *fullLength = n;
    // A NULL leaves n at 0 and answers 0. Otherwise the buffer holds the first size bytes, and the
    // warning tells the caller the value was cut.
    if (copied < n) {
        rcErrPost(s->owner.errors, RC_MSG_DATA_TRUNCATED, nullptr, 0, nullptr);
        return 1;
    }
    return 0;
}

void rcSrtFileClose(rcSortFile *s)
{
    if (s == nullptr)
        return;
    // The file's name was already removed at open, so closing it releases the file.
    rcFileClose(s->file, false);
    rcListHolderFree(s->ownFiles);
    rcMemFree(s);
}

void rcSrtFileForget(rcSortFile *s, uint64_t offset)
{
    // Only moves the end back; an offset at or past the end is ignored. Later writes go to
    // bytesWritten and overwrite the forgotten records.
    if (s != nullptr && offset < s->bytesWritten)
        s->bytesWritten = offset;
}
