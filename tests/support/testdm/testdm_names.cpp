// Names of the test data module's own (testdm_names.h): a table of a
// "table" line is opened as its server table; the column catalog of a
// table with "column" lines is the server's, its name column answered here
// on the rows renamed; the table catalog is the server's rows, then a row
// for each "table" line, copied from its server table's row.
#include "tests/support/testdm/testdm_names.h"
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
#include <utility>
#include <vector>

namespace {

using Listing = QxTestDmTableListing;
using TableRow = Listing::Row;

// A column catalog cursor of the server's module whose names are changed:
// the table's name, the name column, the row (field) it stands on.
struct Renamed {
    // The name the table was opened under, used as the first half of the key into Names::columns.
    std::string table;
    uint32_t nameColumn = 0;
    // The 1-based row the cursor stands on, kept by Move: 1 after a successful first move, plus
    // one after each successful next, 0 after any failed move.
    uint32_t field = 0; // 0: on no row
};

// State of this part, shared by every entry under `lock`; ReadSetup refills `tables` and `columns`
// at each session's start.
struct Names {
    std::mutex lock;
    DrmEntryTable next{};
    std::vector<std::pair<std::string, std::string>> tables;         // name -> server table
    std::map<std::pair<std::string, uint32_t>, std::string> columns; // (table, field) -> name
    // Filled only on a successful OpenTable, so GetTableColumnInfo can tell which name a cursor
    // was opened under.
    std::map<uint32_t, std::string> opened;                          // table cursors -> name
    std::map<uint32_t, Renamed> renamed;                             // column catalog cursors
    // Table catalog cursors made by GetDatabaseTableInfo; the server never sees these numbers, so
    // CloseTable, Move and RetrieveColumn answer them here.
    std::map<uint32_t, Listing> listings;
    uint32_t nextCursor = 0x7A000000u;
};

Names &N()
{
    static Names *n = new Names; // lives as long as the library
    return *n;
}

void ReadSetup(Names &n)
{
    // Cleared first, so a session sees only the lines of the setup file as it reads now.
    n.tables.clear();
    n.columns.clear();
    QxTestDmSetupLines([&](const std::string &, std::istringstream &words) {
        std::string kind, a, b, c;
        // A line needs at least three words; a "column" line needs a fourth (the name), or it is
        // skipped.
        if (!(words >> kind >> a >> b))
            return;
        if (kind == "table")
            n.tables.emplace_back(a, b);
        else if (kind == "column" && words >> c)
            n.columns[{a, static_cast<uint32_t>(std::strtoul(b.c_str(), nullptr, 10))}] = c;
    });
}

// The server table a name opens: itself unless a "table" line names it.
std::string ServerTable(const Names &n, const char *name)
{
    // The first "table" line with an exactly equal name wins; with two lines for one name, the
    // later one is never used.
    for (const auto &[mine, server] : n.tables)
        if (mine == name)
            return server;
    return name;
}

bool HasRenames(const Names &n, const std::string &table)
{
    // The map is ordered by (table, field), so the first key at or after (table, 0) belongs to
    // this table when any key does.
    auto it = n.columns.lower_bound({table, 0});
    return it != n.columns.end() && it->first.first == table;
}

// ---- the entries ----

int32_t OpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                  uint32_t flags, uint32_t *cursor)
{
    Names &n = N();
    std::string server;
    {
        std::lock_guard<std::mutex> hold(n.lock);
        // The mapped name is copied under the lock, and the server is called without it.
        server = table != nullptr ? ServerTable(n, table) : "";
    }
    int32_t rc = n.next.OpenTable(session, database, table != nullptr ? server.c_str() : nullptr,
                                  secondName, flags, cursor);
    if (rc == 0 && table != nullptr && cursor != nullptr) {
        std::lock_guard<std::mutex> hold(n.lock);
        // The name asked for is kept, not the server's, because "column" lines name tables by the
        // name they were opened under.
        n.opened[*cursor] = table;
    }
    return rc;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Names &n = N();
    {
        std::lock_guard<std::mutex> hold(n.lock);
        // A listing cursor was never opened below, so it is closed here without passing on; any
        // other cursor is passed on after its entries are dropped.
        if (n.listings.erase(cursor) != 0)
            return 0;
        n.opened.erase(cursor);
        n.renamed.erase(cursor);
    }
    return n.next.CloseTable(session, cursor);
}

int32_t GetTableColumnInfo(uint32_t session, uint32_t cursor, uint32_t *info, uint32_t length)
{
    Names &n = N();
    int32_t rc = n.next.GetTableColumnInfo(session, cursor, info, length);
    // Needs at least four words: info[1] is taken as the column catalog cursor and info[3] as its
    // name column.
    if (rc == 0 && length >= 16) {
        std::lock_guard<std::mutex> hold(n.lock);
        auto it = n.opened.find(cursor);
        if (it != n.opened.end() && HasRenames(n, it->second))
            n.renamed[info[1]] = Renamed{it->second, info[3], 0};
    }
    return rc;
}

// The server's table catalog, then a row for each "table" line.
int32_t GetDatabaseTableInfo(uint32_t session, uint32_t database, uint32_t *info,
                             uint32_t infoLength)
{
    Names &n = N();
    std::vector<std::pair<std::string, std::string>> tables;
    {
        std::lock_guard<std::mutex> hold(n.lock);
        tables = n.tables;
    }
    // With no "table" lines the server's catalog is returned untouched.
    if (tables.empty())
        return n.next.GetDatabaseTableInfo(session, database, info, infoLength);
    // Word 0 carries the record's length in bytes, as the caller's own record does.
    uint32_t server[8] = {sizeof server};
    int32_t rc = n.next.GetDatabaseTableInfo(session, database, server, sizeof server);
    if (rc != 0)
        return rc;
    Listing listing;
    // The whole server catalog is read into memory, so the server cursor can be closed before the
    // listing is handed out.
    for (int32_t m = n.next.Move(session, server[1], kDrmMoveFirst); m == 0 && rc == 0;
         m = n.next.Move(session, server[1], kDrmMoveNext)) {
        TableRow row;
        char name[256] = {};
        uint32_t got = 0;
        rc = n.next.RetrieveColumn(session, server[1], server[2], name, sizeof name, &got, nullptr);
        for (uint32_t k = 0; rc >= 0 && k < 3; ++k) {
            uint32_t *value = k == 0 ? &row.type : k == 1 ? &row.cardinality : &row.pages;
            rc = n.next.RetrieveColumn(session, server[1], server[3 + k], value, 4, &got, nullptr);
        }
        // Warnings (positive codes, such as a truncated read) are kept as 0 so the loop goes on; a
        // negative code ends the loop and the call.
        rc = rc < 0 ? rc : 0;
        row.name = name;
        listing.rows.push_back(row);
    }
    n.next.CloseTable(session, server[1]);
    if (rc != 0)
        return rc;
    for (const auto &[mine, serverName] : tables) {
        auto it = std::find_if(listing.rows.begin(), listing.rows.end(),
                               [&](const TableRow &r) { return r.name == serverName; });
        // A "table" line whose server table is not in the catalog gets a row with a type,
        // cardinality and pages of 0.
        TableRow row = it != listing.rows.end() ? *it : TableRow{};
        row.name = mine;
        listing.rows.push_back(row);
    }
    std::lock_guard<std::mutex> hold(n.lock);
    uint32_t id = n.nextCursor++;
    uint32_t count = static_cast<uint32_t>(listing.rows.size());
    n.listings[id] = std::move(listing);
    QxTestDmListingRecord(info, infoLength, id, count);
    return 0;
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    Names &n = N();
    if (auto own = QxTestDmOwn(n, n.listings, cursor,
                               [&](Listing &l) { return QxTestDmMoveOn(l, direction); }))
        return *own;
    int32_t rc = n.next.Move(session, cursor, direction);
    std::lock_guard<std::mutex> hold(n.lock);
    if (auto r = n.renamed.find(cursor); r != n.renamed.end())
        r->second.field = rc != 0 ? 0 : direction == kDrmMoveFirst ? 1 : r->second.field + 1;
    return rc;
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    Names &n = N();
    {
        std::lock_guard<std::mutex> hold(n.lock);
        if (auto l = n.listings.find(cursor); l != n.listings.end())
            return QxTestDmListingRead(l->second, column, buffer, bufferLength, outLength);
        if (auto r = n.renamed.find(cursor);
            r != n.renamed.end() && r->second.field != 0 && column == r->second.nameColumn) {
            auto name = n.columns.find({r->second.table, r->second.field});
            if (name != n.columns.end())
                return QxTestDmText(name->second, buffer, bufferLength, outLength);
        }
    }
    return n.next.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
}

bool Ours(uint32_t cursor)
{
    Names &n = N();
    std::lock_guard<std::mutex> hold(n.lock);
    // These are the cursors whose batch reads and moves QxTestDmCursorEntries turns into this
    // part's Move and RetrieveColumn.
    return n.listings.count(cursor) != 0 || n.renamed.count(cursor) != 0;
}

} // namespace

void QxTestDmNamesWrap(DrmEntryTable *table)
{
    // Must come first: it keeps the entries below as `next` before this part's entries replace
    // them in the table.
    QxTestDmPutOver<Names, N, ReadSetup>(table);
    table->OpenTable = OpenTable;
    table->CloseTable = CloseTable;
    table->GetTableColumnInfo = GetTableColumnInfo;
    table->GetDatabaseTableInfo = GetDatabaseTableInfo;
    QxTestDmCursorEntries<N, Ours, Move, RetrieveColumn>::Put(table);
}
