// Joins made by the test data module (testdm_join.h).
#include "tests/support/testdm/testdm_join.h"
#include "tests/support/testdm/testdm_part.h"
#include "tests/support/testdm/testdm_reads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kDeclined = -2002;
constexpr int32_t kFilterRefused = -2003;
// A table name starting with this prefix and followed by a number opens the virtual table with
// that id, so "_PA_VJT3" opens id 3.
constexpr const char *kVirtualPrefix = "_PA_VJT";

// A value as the server's module answered its read.
struct Cell {
    // A default cell reads as NULL. That is what outer-join rows with no matching row are filled
    // with.
    int32_t result = kDrmWarnNull;
    uint32_t length = 0;
    std::string bytes;
};
using Row = std::vector<Cell>;

// A column of a table's catalog: name, type, length, attributes, scale,
// precision.
struct ColumnMeta {
    std::string name;
    uint32_t type = 0, length = 0, attributes = 0;
    int32_t scale = 0, precision = 0;
};

// The rows SetJoin made for one group of joined tables, with the columns of each member laid end
// to end.
struct VirtualTable {
    std::vector<ColumnMeta> columns;
    std::vector<Row> rows;
};

// A cursor of this part: a virtual table's rows or a catalog's.
struct Cursor {
    std::vector<Row> rows;
    // Only the first element is true and the rest are false, so a catalog cursor reads column 1 as
    // text and the others as numbers.
    bool text[8] = {true}; // catalog cursors: which columns are texts
    // Ids of virtual tables start at 1, so 0 marks a catalog cursor.
    uint32_t vid = 0;      // a virtual table's cursor
    size_t position = 0;
    bool positioned = false;
};

struct Join {
    std::mutex lock;
    DrmEntryTable next{};
    bool accept = false;
    std::string log;
    // Records each table the server opened through this part by its database and name, so
    // ReadTable can open it again.
    std::map<uint32_t, std::pair<uint32_t, std::string>> tables; // cursor -> database, name
    std::map<uint32_t, VirtualTable> virtuals;
    std::map<uint32_t, Cursor> cursors;
    uint32_t nextVirtual = 1;
    uint32_t nextCursor = 0x7C000000u;
};

Join &J()
{
    static Join *j = new Join; // lives as long as the library
    return *j;
}

void ReadSetup(Join &j)
{
    // Both settings are cleared first, so a setup with no log line or no "join accept" line turns
    // them off.
    j.log.clear();
    j.accept = false;
    QxTestDmSetupLines([&](const std::string &, std::istringstream &words) {
        std::string kind, a;
        words >> kind >> a;
        if (kind == "log")
            j.log = a;
        else if (kind == "join" && a == "accept")
            j.accept = true;
    });
}

void Log(const Join &j, const std::string &line)
{
    if (!j.log.empty())
        std::ofstream(j.log, std::ios::app) << line << '\n';
}

// Word 0 is the array's size in bytes. For example, {16,5,6,7} gives "5,6,7".
std::string Words(const uint32_t *a)
{
    std::string out;
    for (uint32_t k = 1; k < a[0] / 4; ++k)
        out += (k > 1 ? "," : "") + std::to_string(a[k]);
    return out;
}

Cell Number(int32_t v)
{
    Cell c;
    c.result = 0;
    c.length = 4;
    c.bytes.assign(reinterpret_cast<const char *>(&v), 4);
    return c;
}

Cell Text(const std::string &s)
{
    Cell c;
    c.result = 0;
    c.length = static_cast<uint32_t>(s.size());
    c.bytes = s;
    return c;
}

bool IsText(uint32_t type) { return type == 10 || type == 12 || type == 104; }

// Reads one value of a server cursor whole.
Cell Read(Join &j, uint32_t session, uint32_t cursor, uint32_t column)
{
    // A value longer than 64 KiB keeps only what fits in the buffer.
    std::vector<char> buffer(65536);
    Cell c;
    DRM_RETINFO state{sizeof(DRM_RETINFO), 0};
    c.result = j.next.RetrieveColumn(session, cursor, column, buffer.data(),
                                     static_cast<uint32_t>(buffer.size()), &c.length, &state);
    // Failed and NULL reads keep only their result code and leave bytes empty.
    if (c.result == 0 || c.result == kDrmWarnTruncated)
        c.bytes.assign(buffer.data(), std::min<size_t>(c.length, buffer.size()));
    return c;
}

// A 2-byte value is sign-extended and a 4-byte value is taken as is. Any other size gives 0.
int32_t Number(const Cell &c)
{
    int32_t v = 0;
    if (c.bytes.size() >= 4)
        std::memcpy(&v, c.bytes.data(), 4);
    else if (c.bytes.size() == 2) {
        int16_t s;
        std::memcpy(&s, c.bytes.data(), 2);
        v = s;
    }
    return v;
}

// The columns of a server table and all its rows.
bool ReadTable(Join &j, uint32_t session, uint32_t cursor, std::vector<ColumnMeta> *columns,
               std::vector<Row> *rows)
{
    // Word 0 tells the server the record is 56 bytes long. In the answer, word 1 is the catalog
    // cursor and words 3 and 5 to 9 are its name, type, length, attributes, scale and precision
    // columns.
    uint32_t info[14] = {sizeof info};
    if (j.next.GetTableColumnInfo(session, cursor, info, sizeof info) != 0)
        return false;
    for (int32_t m = j.next.Move(session, info[1], kDrmMoveFirst); m == 0;
         m = j.next.Move(session, info[1], kDrmMoveNext)) {
        ColumnMeta c;
        Cell name = Read(j, session, info[1], info[3]);
        c.name = name.bytes.c_str();
        c.type = static_cast<uint32_t>(Number(Read(j, session, info[1], info[5])));
        c.length = static_cast<uint32_t>(Number(Read(j, session, info[1], info[6])));
        c.attributes = static_cast<uint32_t>(Number(Read(j, session, info[1], info[7])));
        c.scale = Number(Read(j, session, info[1], info[8]));
        c.precision = Number(Read(j, session, info[1], info[9]));
        columns->push_back(c);
    }
    j.next.CloseTable(session, info[1]);
    auto it = j.tables.find(cursor);
    // A table not opened through this part's OpenTable cannot be reopened, and the join is then
    // declined.
    if (it == j.tables.end())
        return false;
    uint32_t own = 0;
    // The rows are read on a fresh cursor of the same table, so the caller's cursor is neither
    // moved nor read.
    if (j.next.OpenTable(session, it->second.first, it->second.second.c_str(), nullptr, 0, &own) !=
        0)
        return false;
    for (int32_t m = j.next.Move(session, own, kDrmMoveFirst); m == 0;
         m = j.next.Move(session, own, kDrmMoveNext)) {
        Row row;
        for (uint32_t k = 1; k <= columns->size(); ++k)
            row.push_back(Read(j, session, own, k));
        rows->push_back(std::move(row));
    }
    j.next.CloseTable(session, own);
    return true;
}

// A NULL or failed read equals nothing, not even another NULL, so NULL keys never join.
bool Equal(const Cell &a, const Cell &b)
{
    return a.result == 0 && b.result == 0 && a.bytes == b.bytes;
}

// One column reference of the columns array.
struct Ref {
    // table is the table's index in the tables array, and flag is the reference's third word.
    uint32_t column, table, flag;
};

// Each of the three arrays starts with its size in bytes. The tables array then holds a pair per
// table: its cursor, and a word where the id of the virtual table made for it is written back.
int32_t SetJoin(uint32_t session, uintptr_t a, uintptr_t b, uintptr_t c)
{
    Join &j = J();
    const auto *conds = reinterpret_cast<const uint32_t *>(a);
    const auto *cols = reinterpret_cast<const uint32_t *>(b);
    auto *tables = reinterpret_cast<uint32_t *>(c);
    std::lock_guard<std::mutex> hold(j.lock);
    // For example, a tables[0] of 28 gives 7 words and so 3 tables.
    uint32_t tableCount = (tables[0] / 4 - 1) / 2;
    std::string names;
    for (uint32_t t = 0; t < tableCount; ++t) {
        auto it = j.tables.find(tables[1 + 2 * t]);
        names += (t ? "," : "") + (it != j.tables.end() ? it->second.second : "?");
    }
    // The offer is logged before the accept check, so declined joins are recorded too.
    Log(j,
        "DrmSetJoin conditions=" + Words(conds) + " columns=" + Words(cols) + " tables=" + names);
    if (!j.accept)
        return kDeclined;
    // The conditions: their column references, table by position.
    std::vector<std::vector<Ref>> conditions;
    // Each condition word is an index into the columns array. From there, references of 5 words
    // each follow: column, table word, flag, a word not read here, and a link word that is zero on
    // the last reference. A table word of 1, 3 or 5 gives table 0, 1 or 2.
    for (uint32_t k = 1; k < conds[0] / 4; ++k) {
        std::vector<Ref> refs;
        for (uint32_t at = conds[k];; at += 5) {
            refs.push_back({cols[at], (cols[at + 1] - 1) / 2, cols[at + 2]});
            if (cols[at + 4] == 0)
                break;
        }
        // Only conditions linking exactly two column references are taken.
        if (refs.size() != 2)
            return kDeclined;
        conditions.push_back(refs);
    }
    // Groups of tables the conditions link, in tables-array order.
    std::vector<uint32_t> group(tableCount);
    for (uint32_t t = 0; t < tableCount; ++t)
        group[t] = t;
    auto root = [&](uint32_t t) {
        while (group[t] != t)
            t = group[t];
        return t;
    };
    for (const auto &refs : conditions)
        group[root(refs[1].table)] = root(refs[0].table);
    // Keyed by root, each group lists its tables in ascending order. A table no condition touches
    // forms a group of one and gets no virtual table.
    std::map<uint32_t, std::vector<uint32_t>> groups;
    for (uint32_t t = 0; t < tableCount; ++t)
        groups[root(t)].push_back(t);
    for (const auto &[first, members] : groups) {
        (void)first;
        if (members.size() < 2)
            continue;
        std::vector<std::vector<ColumnMeta>> metas(tableCount);
        std::vector<std::vector<Row>> rows(tableCount);
        // If any member cannot be read, the whole call is declined.
        for (uint32_t t : members)
            if (!ReadTable(j, session, tables[1 + 2 * t], &metas[t], &rows[t]))
                return kDeclined;
        // Joined tuples: a row (or none) of each member.
        using Tuple = std::vector<const Row *>;
        std::vector<Tuple> tuples;
        // Tuples hold one row pointer per member joined so far, starting with one tuple per row of
        // the first member.
        for (const Row &r : rows[members[0]])
            tuples.push_back(Tuple{&r});
        for (size_t m = 1; m < members.size(); ++m) {
            uint32_t t = members[m];
            struct Link {
                size_t earlier;
                uint32_t earlierColumn, column;
                bool outer;
            };
            std::vector<Link> links;
            for (const auto &refs : conditions)
                for (int side = 0; side < 2; ++side) {
                    // A flag of 1 on a condition's first reference, with the table being added on
                    // its second reference, makes the join outer for that table.
                    const Ref &mine = refs[side], &other = refs[1 - side];
                    auto pos = std::find(members.begin(), members.begin() + m, other.table);
                    if (mine.table == t && pos != members.begin() + m)
                        links.push_back({static_cast<size_t>(pos - members.begin()), other.column,
                                         mine.column, other.flag == 1 && side == 1});
                }
            bool outer =
                std::any_of(links.begin(), links.end(), [](const Link &l) { return l.outer; });
            std::vector<Tuple> joined;
            // This is a nested-loop join. For example, if A has rows a1 and a2 and B matches only
            // a1, the inner join gives (a1,b) and the outer join gives (a1,b) and (a2,none).
            for (const Tuple &tuple : tuples) {
                bool matched = false;
                for (const Row &r : rows[t]) {
                    bool ok = true;
                    for (const Link &l : links) {
                        // If an earlier member's row is missing because of an outer join, no later
                        // condition on it can match.
                        const Row *e = tuple[l.earlier];
                        ok =
                            ok && e != nullptr && Equal((*e)[l.earlierColumn - 1], r[l.column - 1]);
                    }
                    if (!ok)
                        continue;
                    matched = true;
                    Tuple more = tuple;
                    more.push_back(&r);
                    joined.push_back(more);
                }
                if (!matched && outer) {
                    Tuple more = tuple;
                    more.push_back(nullptr);
                    joined.push_back(more);
                }
            }
            tuples = std::move(joined);
        }
        VirtualTable v;
        for (uint32_t t : members)
            v.columns.insert(v.columns.end(), metas[t].begin(), metas[t].end());
        for (const Tuple &tuple : tuples) {
            Row row;
            for (size_t m = 0; m < members.size(); ++m) {
                if (tuple[m] != nullptr)
                    row.insert(row.end(), tuple[m]->begin(), tuple[m]->end());
                else
                    row.resize(row.size() + metas[members[m]].size());
            }
            v.rows.push_back(std::move(row));
        }
        uint32_t id = j.nextVirtual++;
        j.virtuals[id] = std::move(v);
        // Every member of the group gets the same virtual id, and the caller then opens that table
        // by its prefixed name.
        for (uint32_t t : members)
            tables[2 + 2 * t] = id;
    }
    // The call succeeds even when no group of two or more tables formed.
    return 0;
}

Cursor *Find(Join &j, uint32_t cursor)
{
    auto it = j.cursors.find(cursor);
    return it == j.cursors.end() ? nullptr : &it->second;
}

// Answers a read as the server's module does.
int32_t Retrieve(Join &j, const Cursor &c, uint32_t column, void *buffer, uint32_t length,
                 uint32_t *outLength)
{
    if (!c.positioned || c.position >= c.rows.size())
        return kDrmErrNoCurrentRecord;
    const Row &row = c.rows[c.position];
    if (column == 0 || column > row.size())
        return -1404;
    const Cell &v = row[column - 1];
    // A virtual table column is text by its type, and a catalog column by its text flag. Catalog
    // columns past the eighth are never text.
    bool text = c.vid != 0 ? IsText(j.virtuals[c.vid].columns[column - 1].type)
                           : column <= 8 && c.text[column - 1];
    // The length is set before the result check, so NULL reports 0 and other failures report the
    // length the server gave.
    if (outLength != nullptr)
        *outLength = v.result == kDrmWarnNull ? 0 : v.length;
    if (v.result != 0)
        return v.result;
    if (!text) {
        if (v.bytes.size() == 4 && length == 2) { // a catalog number read as a short
            auto s = static_cast<int16_t>(Number(v));
            std::memcpy(buffer, &s, 2);
            return 0;
        }
        // Numbers and other non-text values are copied whole, or not at all.
        if (length < v.bytes.size())
            return kDrmErrBufferTooSmall;
        std::memcpy(buffer, v.bytes.data(), v.bytes.size());
        return 0;
    }
    if (length == 0)
        return kDrmWarnTruncated;
    // For example, "ABCDEFG" in a 5-byte buffer gives "ABCD" plus a NUL and warns of truncation.
    size_t n = std::min<size_t>(v.bytes.size(), length - 1);
    std::memcpy(buffer, v.bytes.data(), n);
    static_cast<char *>(buffer)[n] = '\0';
    return n < v.bytes.size() ? kDrmWarnTruncated : 0;
}

uint32_t NewCursor(Join &j, Cursor c)
{
    uint32_t id = j.nextCursor++;
    j.cursors[id] = std::move(c);
    return id;
}

int32_t OpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                  uint32_t flags, uint32_t *cursor)
{
    Join &j = J();
    if (table != nullptr && std::strncmp(table, kVirtualPrefix, std::strlen(kVirtualPrefix)) == 0) {
        std::lock_guard<std::mutex> hold(j.lock);
        // strtoul reads the digits after the prefix. No digits gives 0, which no virtual table
        // has.
        uint32_t id =
            static_cast<uint32_t>(std::strtoul(table + std::strlen(kVirtualPrefix), nullptr, 10));
        auto it = j.virtuals.find(id);
        if (it == j.virtuals.end())
            return kDrmErrNoTable;
        Log(j, std::string("DrmOpenTable ") + table +
                   " rows=" + std::to_string(it->second.rows.size()));
        Cursor c;
        // The cursor gets its own copy of the rows.
        c.rows = it->second.rows;
        c.vid = id;
        *cursor = NewCursor(j, std::move(c));
        return 0;
    }
    int32_t rc = j.next.OpenTable(session, database, table, secondName, flags, cursor);
    if (rc == 0 && cursor != nullptr && table != nullptr) {
        std::lock_guard<std::mutex> hold(j.lock);
        j.tables[*cursor] = {database, table};
    }
    return rc;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Join &j = J();
    {
        std::lock_guard<std::mutex> hold(j.lock);
        // Cursors of this part never reach the server. A server cursor forgets its table name, and
        // the server then closes it.
        if (j.cursors.erase(cursor) != 0)
            return 0;
        j.tables.erase(cursor);
    }
    return j.next.CloseTable(session, cursor);
}

int32_t GetTableColumnInfo(uint32_t session, uint32_t cursor, uint32_t *info, uint32_t length)
{
    Join &j = J();
    {
        std::lock_guard<std::mutex> hold(j.lock);
        if (Cursor *v = Find(j, cursor); v != nullptr && v->vid != 0) {
            Cursor c;
            c.text[0] = true;
            // The catalog rows are name, type, length, attributes, scale and precision, with only
            // the name being text.
            for (const ColumnMeta &m : j.virtuals[v->vid].columns)
                c.rows.push_back({Text(m.name), Number(static_cast<int32_t>(m.type)),
                                  Number(static_cast<int32_t>(m.length)),
                                  Number(static_cast<int32_t>(m.attributes)), Number(m.scale),
                                  Number(m.precision)});
            uint32_t rows = static_cast<uint32_t>(c.rows.size());
            // The words mirror the server's record as ReadTable reads it: word 1 the cursor, word
            // 2 the row count, word 3 the name column, word 4 none, and words 5 to 9 columns 2 to
            // 6.
            const uint32_t words[] = {length, NewCursor(j, std::move(c)), rows, 1, 0, 2, 3, 4, 5,
                                      6};
            // Only as many words as length allows are written, and word 0 is left as the caller
            // set it.
            for (uint32_t k = 1; k < 10 && k < length / 4; ++k)
                info[k] = words[k];
            return 0;
        }
    }
    return j.next.GetTableColumnInfo(session, cursor, info, length);
}

int32_t GetTableIndexInfo(uint32_t session, uint32_t cursor, const char *index, uint32_t *info,
                          uint32_t length)
{
    Join &j = J();
    {
        std::lock_guard<std::mutex> hold(j.lock);
        if (Cursor *v = Find(j, cursor); v != nullptr && v->vid != 0) {
            std::memset(info + 1, 0, length - 4);
            // An empty cursor of this part stands for an index catalog with no rows.
            info[1] = NewCursor(j, Cursor{}); // no indexes
            return 0;
        }
    }
    return j.next.GetTableIndexInfo(session, cursor, index, info, length);
}

int32_t GetTableInfo(uint32_t session, uint32_t cursor, uint32_t *info, uint32_t length)
{
    Join &j = J();
    {
        std::lock_guard<std::mutex> hold(j.lock);
        if (Cursor *v = Find(j, cursor); v != nullptr && v->vid != 0) {
            if (length >= 8)
                info[1] = static_cast<uint32_t>(v->rows.size());
            if (length >= 12)
                info[2] = 1;
            return 0;
        }
    }
    return j.next.GetTableInfo(session, cursor, info, length);
}

// The calls a virtual table's cursor answers itself: code, else pass on.
template <typename Own, typename Pass>
int32_t OnCursor(uint32_t cursor, Own own, Pass pass)
{
    // The lock is held while this part answers, and released before the call is passed to the
    // server.
    Join &j = J();
    {
        std::lock_guard<std::mutex> hold(j.lock);
        if (Cursor *c = Find(j, cursor))
            return own(j, *c);
    }
    return pass(J().next);
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    return OnCursor(
        cursor, [&](Join &, Cursor &c) { return QxTestDmMoveOn(c, direction); },
        [&](const DrmEntryTable &n) { return n.Move(session, cursor, direction); });
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    return OnCursor(
        cursor,
        [&](Join &j, Cursor &c) { return Retrieve(j, c, column, buffer, bufferLength, outLength); },
        [&](const DrmEntryTable &n) {
            return n.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength,
                                    state);
        });
}

// The virtual tables' cursors.
bool Ours(uint32_t cursor)
{
    Join &j = J();
    std::lock_guard<std::mutex> hold(j.lock);
    return Find(j, cursor) != nullptr;
}

int32_t SetFilter(uint32_t session, uint32_t cursor, const uint32_t *filter, const uint32_t *data)
{
    // A null filter, which asks for no filtering, is accepted. Any real filter on a virtual table
    // is refused.
    return OnCursor(
        cursor, [&](Join &, Cursor &) { return filter != nullptr ? kFilterRefused : 0; },
        [&](const DrmEntryTable &n) { return n.SetFilter(session, cursor, filter, data); });
}

int32_t SetSortOrder(uint32_t session, uint32_t cursor, const DrmSortKey *keys, uint32_t count)
{
    // An empty sort order is accepted, and any sort key is refused.
    return OnCursor(
        cursor, [&](Join &, Cursor &) { return count != 0 ? kDrmErrNotSupported : 0; },
        [&](const DrmEntryTable &n) { return n.SetSortOrder(session, cursor, keys, count); });
}

int32_t Aggregate(uint32_t session, uint32_t cursor, DrmAggregateAsk *asks, uint32_t count,
                  int32_t *rows)
{
    return OnCursor(
        cursor, [&](Join &, Cursor &) { return int32_t{kDrmErrNotSupported}; },
        [&](const DrmEntryTable &n) { return n.Aggregate(session, cursor, asks, count, rows); });
}

int32_t SetDistinct(uint32_t session, uint32_t cursor, uint32_t column)
{
    return OnCursor(
        cursor, [&](Join &, Cursor &) { return int32_t{kDrmErrNotSupported}; },
        [&](const DrmEntryTable &n) { return n.SetDistinct(session, cursor, column); });
}

// The server's module is given the pairs of its own cursors only.
int32_t SetRetrieveColumns(uint32_t session, const uint32_t *list)
{
    Join &j = J();
    // Word 0 is filled in last with the new size in bytes.
    std::vector<uint32_t> kept{0};
    {
        std::lock_guard<std::mutex> hold(j.lock);
        // After the size word come pairs of cursor and column. Pairs on this part's cursors are
        // dropped, so {20, s,1, v,2}, where v is one of this part's cursors, becomes {12, s,1}.
        for (uint32_t k = 1; k + 1 < list[0] / 4; k += 2)
            if (Find(j, list[k]) == nullptr) {
                kept.push_back(list[k]);
                kept.push_back(list[k + 1]);
            }
    }
    kept[0] = static_cast<uint32_t>(kept.size() * 4);
    return j.next.SetRetrieveColumns(session, kept.data());
}

} // namespace

// The join entries are set over the given table once QxTestDmPutOver has run. Entries not named
// here keep what the table already held.
void QxTestDmJoinWrap(DrmEntryTable *table)
{
    QxTestDmPutOver<Join, J, ReadSetup>(table);
    table->SetJoin = SetJoin;
    table->OpenTable = OpenTable;
    table->CloseTable = CloseTable;
    table->GetTableColumnInfo = GetTableColumnInfo;
    table->GetTableIndexInfo = GetTableIndexInfo;
    table->GetTableInfo = GetTableInfo;
    QxTestDmCursorEntries<J, Ours, Move, RetrieveColumn>::Put(table);
    table->SetFilter = SetFilter;
    table->SetSortOrder = SetSortOrder;
    table->Aggregate = Aggregate;
    table->SetDistinct = SetDistinct;
    table->SetRetrieveColumns = SetRetrieveColumns;
}
