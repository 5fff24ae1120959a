// Indexes over several columns in the test data module (testdm_keys.h): the
// index catalog of a table named by an "index" line reports those indexes
// alone; a cursor given one of them reads the table's rows in the order of
// its key, seeks by keys of one or more parts, and answers the reads of the
// row it stands on from what it read of the table when it first sought.
// That first read takes every field, also when the engine's retrieve list
// names fewer (the key columns need not be among them); the engine's list
// is installed again afterwards.
#include "tests/support/testdm/testdm_keys.h"
#include "tests/support/testdm/testdm_part.h"
#include "tests/support/testdm/testdm_reads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Index {
    std::string table;
    std::string name;
    uint32_t flags = 0;
    std::vector<uint32_t> columns; // field numbers, in key order
};

// One column of a row as the server's module answered its read.
struct Cell {
    int32_t result = 0;
    uint32_t length = 0;
    std::string bytes;
};
using Row = std::vector<Cell>; // column n at n - 1

// A table cursor given one of these indexes.
struct Ordered {
    const Index *index = nullptr;
    std::vector<std::string> key; // the parts of the key being made
    bool read = false;
    std::vector<Row> rows; // in key order
    size_t position = 0;
    bool positioned = false;
};

// A cursor over index catalog rows.
struct Catalog {
    std::vector<std::vector<std::string>> rows; // name, flags, position, column, direction, name
    size_t position = 0;
    bool positioned = false;
};

struct Keys {
    std::mutex lock;
    DrmEntryTable next{}; // the entries below these
    std::vector<Index> indexes;
    std::string log;                        // the setup's "log" file
    std::map<uint32_t, std::string> tables; // table cursors -> names
    std::map<uint32_t, Ordered> ordered;
    std::map<uint32_t, Catalog> catalogs;
    std::map<uint32_t, std::vector<uint32_t>> lists; // table cursors -> the engine's fields
    uint32_t nextCursor = 0x7E000000u;
};

Keys &K()
{
    static Keys *k = new Keys; // lives as long as the library
    return *k;
}

bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// "index TABLE NAME FLAGS COLUMN[,COLUMN...]" lines of the setup file, and
// its "log" file.
std::vector<Index> ReadIndexes(std::string *log)
{
    std::vector<Index> out;
    log->clear();
    QxTestDmSetupLines([&](const std::string &line, std::istringstream &words) {
        std::string kind, columns;
        Index ix;
        if (line.rfind("log ", 0) == 0)
            *log = line.substr(4);
        if (!(words >> kind >> ix.table >> ix.name >> ix.flags >> columns) || kind != "index")
            return;
        std::istringstream list(columns);
        for (std::string c; std::getline(list, c, ',');)
            ix.columns.push_back(static_cast<uint32_t>(std::strtoul(c.c_str(), nullptr, 10)));
        out.push_back(ix);
    });
    return out;
}

// Writes a line of the calls taken to the setup's log file.
void Log(const Keys &k, const std::string &line)
{
    if (!k.log.empty())
        std::ofstream(k.log, std::ios::app) << line << '\n';
}

// A key part as the log shows it: a whole number of 2 or 4 bytes, else text.
std::string KeyText(const std::string &v)
{
    if (v.size() == 2) {
        int16_t n;
        std::memcpy(&n, v.data(), 2);
        return std::to_string(n);
    }
    if (v.size() == 4) {
        int32_t n;
        std::memcpy(&n, v.data(), 4);
        return std::to_string(n);
    }
    return "'" + v + "'";
}

std::string CellText(const Cell &c) { return c.bytes.substr(0, c.length); }

// Orders a value of a key column against another: NULL first, numbers by
// value (2, 4 bytes whole numbers, 8 a double), texts by their bytes with
// trailing blanks left out.
int Compare(const std::string &a, bool aNull, const std::string &b, bool bNull, bool text)
{
    if (aNull || bNull)
        return aNull == bNull ? 0 : aNull ? -1 : 1;
    auto number = [](const std::string &v) -> double {
        if (v.size() == 2) {
            int16_t n;
            std::memcpy(&n, v.data(), 2);
            return n;
        }
        if (v.size() == 4) {
            int32_t n;
            std::memcpy(&n, v.data(), 4);
            return n;
        }
        double d = 0;
        if (v.size() == 8)
            std::memcpy(&d, v.data(), 8);
        return d;
    };
    if (!text) {
        double x = number(a), y = number(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    auto trim = [](std::string v) {
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0'))
            v.pop_back();
        return v;
    };
    int c = trim(a).compare(trim(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool IsText(const Cell &c) { return c.length != 2 && c.length != 4 && c.length != 8; }

// Field `column` of a row; a field the row lacks reads as NULL.
const Cell &At(const Row &row, uint32_t column)
{
    static const Cell *null = new Cell{kDrmWarnNull, 0, {}}; // lives as long as the library
    return column >= 1 && column <= row.size() ? row[column - 1] : *null;
}

// The row against the first parts of a key.
int CompareKey(const Ordered &o, const Row &row)
{
    for (size_t p = 0; p < o.key.size() && p < o.index->columns.size(); ++p) {
        const Cell &cell = At(row, o.index->columns[p]);
        bool null = cell.result == kDrmWarnNull;
        bool text = null ? o.key[p].size() != 2 && o.key[p].size() != 4 && o.key[p].size() != 8
                         : IsText(cell);
        int c = Compare(CellText(cell), null, o.key[p], false, text);
        if (c != 0)
            return c;
    }
    return 0;
}

constexpr uint32_t kMostFields = 64;

// Installs a retrieve list for one cursor alone: those fields.
int32_t ListFields(Keys &k, uint32_t session, uint32_t cursor, const std::vector<uint32_t> &fields)
{
    std::vector<uint32_t> list{static_cast<uint32_t>(4 + 8 * fields.size())};
    for (uint32_t f : fields) {
        list.push_back(cursor);
        list.push_back(f);
    }
    return k.next.SetRetrieveColumns(session, list.data());
}

// Reads every row of the table through the module below, every field of
// it, then orders them by the index's key.
int32_t ReadRows(Keys &k, uint32_t session, uint32_t cursor, Ordered &o)
{
    o.rows.clear();
    auto listed = k.lists.find(cursor);
    if (listed != k.lists.end()) {
        // Numbers past the table's last field are left out by the module.
        std::vector<uint32_t> every(kMostFields);
        for (uint32_t f = 1; f <= kMostFields; ++f)
            every[f - 1] = f;
        if (int32_t rc = ListFields(k, session, cursor, every))
            return rc;
    }
    int32_t rc = k.next.Move(session, cursor, kDrmMoveFirst);
    for (; rc == 0; rc = k.next.Move(session, cursor, kDrmMoveNext)) {
        Row row;
        for (uint32_t col = 1; col <= kMostFields; ++col) {
            Cell cell;
            cell.bytes.assign(4096, '\0');
            cell.result = k.next.RetrieveColumn(session, cursor, col, cell.bytes.data(), 4096,
                                                &cell.length, nullptr);
            if (cell.result < 0)
                break; // past the table's last field
            cell.bytes.resize(std::min<size_t>(4096, cell.length + 1u));
            row.push_back(std::move(cell));
        }
        o.rows.push_back(std::move(row));
    }
    if (listed != k.lists.end())
        if (int32_t again = ListFields(k, session, cursor, listed->second))
            return again;
    if (rc != kDrmErrNoCurrentRecord)
        return rc;
    std::stable_sort(o.rows.begin(), o.rows.end(), [&](const Row &a, const Row &b) {
        for (uint32_t col : o.index->columns) {
            const Cell &x = At(a, col), &y = At(b, col);
            int c = Compare(CellText(x), x.result == kDrmWarnNull, CellText(y),
                            y.result == kDrmWarnNull, IsText(x) && IsText(y));
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    o.read = true;
    return 0;
}

int32_t Answer(const Ordered &o, uint32_t column, void *buffer, uint32_t length,
               uint32_t *outLength)
{
    if (!o.positioned)
        return kDrmErrNoCurrentRecord;
    const Row &row = o.rows[o.position];
    if (column == 0 || column > row.size())
        return -1404;
    const Cell &c = row[column - 1];
    if (outLength)
        *outLength = c.length;
    std::memcpy(buffer, c.bytes.data(), std::min<size_t>(length, c.bytes.size()));
    return c.result;
}

void ReadSetup(Keys &k) { k.indexes = ReadIndexes(&k.log); }

// ---- the entries ----

int32_t OpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                  uint32_t flags, uint32_t *cursor)
{
    Keys &k = K();
    int32_t rc = k.next.OpenTable(session, database, table, secondName, flags, cursor);
    if (rc == 0 && cursor && table) {
        std::lock_guard<std::mutex> hold(k.lock);
        k.tables[*cursor] = table;
        k.ordered.erase(*cursor);
        k.lists.erase(*cursor);
    }
    return rc;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        if (k.catalogs.erase(cursor) != 0)
            return 0;
        k.tables.erase(cursor);
        k.ordered.erase(cursor);
        k.lists.erase(cursor);
    }
    return k.next.CloseTable(session, cursor);
}

int32_t GetTableIndexInfo(uint32_t session, uint32_t cursor, const char *indexName, uint32_t *info,
                          uint32_t infoLength)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        auto t = k.tables.find(cursor);
        Catalog cat;
        bool ours = false;
        for (const Index &ix : k.indexes)
            if (t != k.tables.end() && SameName(ix.table, t->second)) {
                ours = true;
                for (size_t p = 0; p < ix.columns.size(); ++p)
                    cat.rows.push_back({ix.name, std::to_string(ix.flags), std::to_string(p + 1),
                                        std::to_string(ix.columns[p]), "0", ix.name});
            }
        if (ours) {
            if (infoLength < 36 || info == nullptr)
                return kDrmErrBufferTooSmall;
            uint32_t id = k.nextCursor++;
            info[1] = id;
            info[2] = static_cast<uint32_t>(cat.rows.size());
            for (uint32_t w = 3; w <= 8; ++w)
                info[w] = w - 2;
            k.catalogs[id] = std::move(cat);
            return 0;
        }
    }
    return k.next.GetTableIndexInfo(session, cursor, indexName, info, infoLength);
}

int32_t SetTableIndex(uint32_t session, uint32_t cursor, const char *indexName)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        k.ordered.erase(cursor);
        auto t = k.tables.find(cursor);
        for (const Index &ix : k.indexes)
            if (t != k.tables.end() && indexName && SameName(ix.table, t->second) &&
                SameName(ix.name, indexName)) {
                k.ordered[cursor].index = &ix;
                Log(k, "DrmSetTableIndex " + t->second + " " + ix.name);
                return 0;
            }
    }
    return k.next.SetTableIndex(session, cursor, indexName);
}

int32_t MakeKey(uint32_t session, uint32_t cursor, const void *key, uint32_t length, uint32_t flags)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        auto o = k.ordered.find(cursor);
        if (o != k.ordered.end()) {
            if (flags & 1)
                o->second.key.clear();
            std::string value(static_cast<const char *>(key), length);
            Log(k, "DrmMakeKey " + KeyText(value) + (flags & 1 ? " first" : ""));
            if (o->second.key.size() >= o->second.index->columns.size())
                return -1;
            o->second.key.emplace_back(static_cast<const char *>(key), length);
            return 0;
        }
    }
    return k.next.MakeKey(session, cursor, key, length, flags);
}

int32_t Seek(uint32_t session, uint32_t cursor, uint32_t flags)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        auto it = k.ordered.find(cursor);
        if (it != k.ordered.end()) {
            Ordered &o = it->second;
            Log(k, "DrmSeek " + std::to_string(flags));
            if (!o.read)
                if (int32_t rc = ReadRows(k, session, cursor, o))
                    return rc;
            size_t at = 0, n = o.rows.size();
            if (flags & 0x40) {
                at = n == 0 ? 0 : n - 1;
            } else if (!(flags & 0x20)) {
                if (o.key.empty())
                    return -1608;
                while (at < n && (flags & 0x10 ? CompareKey(o, o.rows[at]) <= 0
                                               : CompareKey(o, o.rows[at]) < 0))
                    ++at;
                if ((flags & 1) && at < n && CompareKey(o, o.rows[at]) != 0)
                    at = n;
            }
            o.position = at;
            o.positioned = at < n;
            if (!o.positioned)
                return flags & 1 ? kDrmErrKeyNotFound : kDrmErrNoCurrentRecord;
            return 0;
        }
    }
    return k.next.Seek(session, cursor, flags);
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        if (auto c = k.catalogs.find(cursor); c != k.catalogs.end()) {
            Catalog &cat = c->second;
            if (direction == kDrmMoveFirst)
                cat.position = 0;
            else if (cat.positioned)
                ++cat.position;
            cat.positioned = cat.position < cat.rows.size();
            return cat.positioned ? 0 : kDrmErrNoCurrentRecord;
        }
        if (auto o = k.ordered.find(cursor); o != k.ordered.end() && o->second.read)
            return QxTestDmMoveOn(o->second, direction);
    }
    return k.next.Move(session, cursor, direction);
}

int32_t CatalogAnswer(const Catalog &cat, uint32_t column, void *buffer, uint32_t length,
                      uint32_t *outLength)
{
    if (!cat.positioned)
        return kDrmErrNoCurrentRecord;
    if (column < 1 || column > 6)
        return -1404;
    const std::string &v = cat.rows[cat.position][column - 1];
    if (column == 1 || column == 6) {
        if (outLength)
            *outLength = static_cast<uint32_t>(v.size());
        if (length == 0)
            return kDrmWarnTruncated;
        size_t n = std::min<size_t>(v.size(), length - 1);
        std::memcpy(buffer, v.data(), n);
        static_cast<char *>(buffer)[n] = '\0';
        return n < v.size() ? kDrmWarnTruncated : 0;
    }
    if (length < 4)
        return kDrmErrBufferTooSmall;
    uint32_t n = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    std::memcpy(buffer, &n, 4);
    if (outLength)
        *outLength = 4;
    return 0;
}

// A catalog of this part's, or an ordered cursor it has read.
bool Ours(uint32_t cursor)
{
    Keys &k = K();
    std::lock_guard<std::mutex> hold(k.lock);
    auto o = k.ordered.find(cursor);
    return k.catalogs.count(cursor) != 0 || (o != k.ordered.end() && o->second.read);
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    Keys &k = K();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        if (auto c = k.catalogs.find(cursor); c != k.catalogs.end())
            return CatalogAnswer(c->second, column, buffer, bufferLength, outLength);
        if (auto o = k.ordered.find(cursor); o != k.ordered.end() && o->second.read)
            return Answer(o->second, column, buffer, bufferLength, outLength);
    }
    return k.next.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
}

// Keeps the fields the engine lists for the server's table cursors, and
// passes the list on.
int32_t SetRetrieveColumns(uint32_t session, const uint32_t *list)
{
    Keys &k = K();
    if (list != nullptr) {
        std::lock_guard<std::mutex> hold(k.lock);
        std::vector<uint32_t> named;
        for (uint32_t at = 1; at + 1 < list[0] / 4; at += 2)
            if (k.tables.count(list[at]) != 0) {
                if (std::find(named.begin(), named.end(), list[at]) == named.end()) {
                    named.push_back(list[at]);
                    k.lists[list[at]].clear();
                }
                k.lists[list[at]].push_back(list[at + 1]);
            }
    }
    return k.next.SetRetrieveColumns(session, list);
}

} // namespace

void QxTestDmKeysWrap(DrmEntryTable *table)
{
    QxTestDmPutOver<Keys, K, ReadSetup>(table);
    table->OpenTable = OpenTable;
    table->CloseTable = CloseTable;
    table->GetTableIndexInfo = GetTableIndexInfo;
    table->SetTableIndex = SetTableIndex;
    table->MakeKey = MakeKey;
    table->Seek = Seek;
    QxTestDmCursorEntries<K, Ours, Move, RetrieveColumn>::Put(table);
    table->SetRetrieveColumns = SetRetrieveColumns;
}
