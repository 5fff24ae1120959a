// What the parts of the test data module share. A part keeps its state in
// one object with a `lock` (std::mutex) and `next` (the entries it was put
// over, which it passes on to), reads its lines of the setup file at every
// session's start, and answers the cursors it made itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/Sources/drm_entries.h"
#include "tests/support/testdm/testdm_reads.h"

// Calls each(line, words) for every line of the setup file named by
// QX_TESTDM, `words` reading the line; nothing when it is not set.
template <typename Each>
void QxTestDmSetupLines(Each each)
{
    const char *path = std::getenv("QX_TESTDM");
    if (path == nullptr)
        return;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        each(line, words);
    }
}

// A part's BeginSession: reads its setup (Read) under its lock, then begins
// the session through the entries below it.
template <typename Part, Part &(*Get)(), void (*Read)(Part &)>
int32_t QxTestDmBeginSession(uint32_t *session, const char *user, const char *password,
                             const char *dataSource)
{
    Part &p = Get();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        Read(p);
    }
    return p.next.BeginSession(session, user, password, dataSource);
}

// Puts a part over the entries of the table: keeps them as its `next` and
// puts in its BeginSession, which reads its setup.
template <typename Part, Part &(*Get)(), void (*Read)(Part &)>
void QxTestDmPutOver(DrmEntryTable *table)
{
    Get().next = *table;
    table->BeginSession = QxTestDmBeginSession<Part, Get, Read>;
}

// Moves a cursor over `rows` rows of a part's own first or next; the answer
// of the Move entry.
inline int32_t QxTestDmMoveOn(size_t &position, bool &positioned, size_t rows, int32_t direction)
{
    if (direction == kDrmMoveFirst)
        position = 0;
    else if (direction == kDrmMoveNext && positioned)
        ++position;
    else if (direction != kDrmMoveNext)
        return kDrmErrBadDirection;
    positioned = position < rows;
    return positioned ? 0 : kDrmErrNoCurrentRecord;
}

// The same for a cursor that holds its rows.
template <typename Cursor>
int32_t QxTestDmMoveOn(Cursor &c, int32_t direction)
{
    return QxTestDmMoveOn(c.position, c.positioned, c.rows.size(), direction);
}

// Under the part's lock: own(cursor's entry) when `cursor` is one of
// `cursors` (a map by cursor number), else nothing (the caller passes the
// call on).
template <typename Part, typename Map, typename Own>
std::optional<int32_t> QxTestDmOwn(Part &p, Map &cursors, uint32_t cursor, Own own)
{
    std::lock_guard<std::mutex> hold(p.lock);
    auto it = cursors.find(cursor);
    if (it == cursors.end())
        return std::nullopt;
    return own(it->second);
}

// The row entries of a part over its `next`: a part gives its Move and its
// one row read (RetrieveColumn), and the other entries that read a row are
// made of them here for the cursors Ours(cursor) says it answers or whose
// values it changes: the batch read, the move with its read, and the block
// move, which such a cursor refuses (its rows are read one by one through
// the part). The other cursors' calls are passed on whole. A part overrides
// no other entry that reads a row. Get() gives the part.
template <auto Get, auto Ours, auto Move, auto RetrieveColumn>
struct QxTestDmCursorEntries {
    static int32_t RetrieveColumns(uint32_t session, uint32_t cursor, DrmColumnRead *reads,
                                   uint32_t count)
    {
        if (!Ours(cursor))
            return Get().next.RetrieveColumns(session, cursor, reads, count);
        QxTestDmReadEach(
            reads, count, [&](uint32_t column, void *buffer, uint32_t length, uint32_t *outLength) {
                return RetrieveColumn(session, cursor, column, buffer, length, outLength, nullptr);
            });
        return 0;
    }
    static int32_t MoveRetrieve(uint32_t session, uint32_t cursor, int32_t direction,
                                DrmColumnRead *reads, uint32_t count, bool *read)
    {
        if (!Ours(cursor))
            return Get().next.MoveRetrieve(session, cursor, direction, reads, count, read);
        int32_t rc = Move(session, cursor, direction);
        *read = rc == 0 && RetrieveColumns(session, cursor, reads, count) == 0;
        return rc;
    }
    static int32_t MoveBlock(uint32_t session, uint32_t cursor, const DrmBlockColumn *columns,
                             uint32_t count, int32_t most, int32_t *rows)
    {
        if (!Ours(cursor))
            return Get().next.MoveBlock(session, cursor, columns, count, most, rows);
        *rows = 0;
        return kDrmErrNotSupported;
    }
    static void Put(DrmEntryTable *table)
    {
        table->Move = Move;
        table->RetrieveColumn = RetrieveColumn;
        table->RetrieveColumns = RetrieveColumns;
        table->MoveRetrieve = MoveRetrieve;
        table->MoveBlock = MoveBlock;
    }
};

// Text read into a buffer of `length` bytes, terminated, cut short (with the
// warning) when it does not fit; `outLength` gets its whole length.
inline int32_t QxTestDmText(const std::string &text, void *buffer, uint32_t length,
                            uint32_t *outLength)
{
    if (outLength != nullptr)
        *outLength = static_cast<uint32_t>(text.size());
    if (length == 0)
        return kDrmWarnTruncated;
    size_t n = std::min<size_t>(text.size(), length - 1);
    std::memcpy(buffer, text.data(), n);
    static_cast<char *>(buffer)[n] = '\0';
    return n < text.size() ? kDrmWarnTruncated : 0;
}

// A cursor of a part over table catalog rows of its making: the server's
// rows and its own.
struct QxTestDmTableListing {
    struct Row {
        std::string name;
        uint32_t type = 0, cardinality = 0, pages = 0;
    };
    std::vector<Row> rows;
    size_t position = 0;
    bool positioned = false;
};

// Column `column` of the listing's current row as the server's table
// catalog gives it: 1 the name (terminated text), 2 to 4 the type,
// cardinality and pages (32-bit numbers).
inline int32_t QxTestDmListingRead(const QxTestDmTableListing &l, uint32_t column, void *buffer,
                                   uint32_t length, uint32_t *outLength)
{
    if (!l.positioned)
        return kDrmErrNoCurrentRecord;
    const QxTestDmTableListing::Row &row = l.rows[l.position];
    if (column == 1)
        return QxTestDmText(row.name, buffer, length, outLength);
    if (column < 2 || column > 4)
        return -1404;
    if (length < 4)
        return kDrmErrBufferTooSmall;
    uint32_t value = column == 2 ? row.type : column == 3 ? row.cardinality : row.pages;
    std::memcpy(buffer, &value, 4);
    if (outLength != nullptr)
        *outLength = 4;
    return 0;
}

// Fills a table catalog's record as the server's: the cursor, then the
// columns of the name, type, cardinality and pages, then the row count.
inline void QxTestDmListingRecord(uint32_t *info, uint32_t infoLength, uint32_t cursor, size_t rows)
{
    const uint32_t words[] = {infoLength, cursor, 1, 2, 3, 4, static_cast<uint32_t>(rows)};
    for (uint32_t k = 1; k < 7 && k < infoLength / 4; ++k)
        info[k] = words[k];
}
