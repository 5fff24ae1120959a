// Views kept by the test data module (testdm_views.h).
#include "tests/support/testdm/testdm_views.h"
#include "tests/support/testdm/testdm_part.h"
#include "tests/support/testdm/testdm_reads.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using U = uintptr_t;

// Returned when a view name is already taken.
constexpr int32_t kDrmErrTableExists = -1303;

// A view as created. records holds the raw bytes passed in, and OpenView hands them back.
struct View {
    std::string name; // as created
    std::string records;
    std::string text;
};

using Listing = QxTestDmTableListing;

// lock guards all fields. refusals maps an entry name to the code it returns instead of acting.
// nextCursor supplies the id of each new listing.
struct Views {
    std::mutex lock;
    DrmEntryTable next{};
    std::map<std::string, View> views; // by upper-cased name
    std::map<uint32_t, Listing> listings;
    std::string log;
    std::map<std::string, int32_t> refusals;
    uint32_t nextCursor = 0x7D000000u;
};

Views &V()
{
    static Views *v = new Views; // lives as long as the library
    return *v;
}

std::string Key(const char *name)
{
    // A null name yields an empty key.
    std::string k = name != nullptr ? name : "";
    for (char &c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// log and refusals are cleared before reading, but created views are kept. A "refuse" line with no
// code stores 0, and Refusal treats 0 as no refusal.
void ReadSetup(Views &v)
{
    v.log.clear();
    v.refusals.clear();
    QxTestDmSetupLines([&](const std::string &, std::istringstream &words) {
        std::string kind, a, b;
        words >> kind >> a >> b;
        if (kind == "log" && !a.empty())
            v.log = a;
        else if (kind == "refuse" &&
                 (a == "DrmCreateView" || a == "DrmDeleteView" || a == "DrmOpenView"))
            v.refusals[a] = static_cast<int32_t>(std::strtol(b.c_str(), nullptr, 10));
    });
}

void Log(const Views &v, const std::string &line)
{
    // The file is opened in append mode for each line and closed at the end of the statement.
    if (!v.log.empty())
        std::ofstream(v.log, std::ios::app) << line << '\n';
}

int32_t Refusal(const Views &v, const char *entry)
{
    auto it = v.refusals.find(entry);
    return it == v.refusals.end() ? 0 : it->second;
}

int32_t CreateView(uint32_t, U, U name, U records, U length, U text)
{
    Views &v = V();
    std::lock_guard<std::mutex> hold(v.lock);
    const char *n = reinterpret_cast<const char *>(name);
    const char *t = reinterpret_cast<const char *>(text);
    // Logging comes before the refusal check, so refused calls are logged too. The count is length
    // / 80, so 240 bytes log columns=3.
    Log(v, std::string("DrmCreateView ") + n + " columns=" + std::to_string(length / 80) +
               " text=" + t);
    if (int32_t rc = Refusal(v, "DrmCreateView"))
        return rc;
    // Names are compared without regard to case.
    if (v.views.count(Key(n)) != 0)
        return kDrmErrTableExists;
    View view{n, std::string(reinterpret_cast<const char *>(records), length), t};
    v.views[Key(n)] = std::move(view);
    return 0;
}

int32_t DeleteView(uint32_t, U, U name)
{
    Views &v = V();
    std::lock_guard<std::mutex> hold(v.lock);
    const char *n = reinterpret_cast<const char *>(name);
    Log(v, std::string("DrmDeleteView ") + n);
    if (int32_t rc = Refusal(v, "DrmDeleteView"))
        return rc;
    // Deleting a missing name returns kDrmErrNoTable.
    return v.views.erase(Key(n)) != 0 ? 0 : kDrmErrNoTable;
}

int32_t OpenView(uint32_t, U, U, U name, U text, U textSize, U columns, U columnsSize, U got)
{
    Views &v = V();
    std::lock_guard<std::mutex> hold(v.lock);
    const char *n = reinterpret_cast<const char *>(name);
    Log(v, std::string("DrmOpenView ") + n);
    if (int32_t rc = Refusal(v, "DrmOpenView"))
        return rc;
    auto it = v.views.find(Key(n));
    if (it == v.views.end())
        return kDrmErrNoTable;
    const View &view = it->second;
    // The buffer must also hold the terminator. For example, an 8-character text needs a textSize
    // of at least 9.
    if (textSize == 0 || view.text.size() >= textSize)
        return kDrmErrBufferTooSmall;
    std::memcpy(reinterpret_cast<char *>(text), view.text.c_str(), view.text.size() + 1);
    // columnsSize is rounded down to a multiple of 80, so 250 allows 240 bytes.
    size_t bytes = std::min<size_t>(view.records.size(), columnsSize / 80 * 80);
    std::memcpy(reinterpret_cast<void *>(columns), view.records.data(), bytes);
    *reinterpret_cast<uint32_t *>(got) = static_cast<uint32_t>(bytes);
    return 0;
}

// Reads a column of the server's catalog cursor.
int32_t ReadCell(Views &v, uint32_t session, uint32_t cursor, uint32_t column, void *out,
                 uint32_t size)
{
    uint32_t got = 0;
    DRM_RETINFO state{sizeof(DRM_RETINFO), 0};
    int32_t rc = v.next.RetrieveColumn(session, cursor, column, out, size, &got, &state);
    // A null cell counts as success and leaves the buffer as it was.
    return rc == kDrmWarnNull ? 0 : rc;
}

// The server's table catalog, with the views after its tables.
int32_t GetDatabaseTableInfo(uint32_t session, uint32_t database, uint32_t *info,
                             uint32_t infoLength)
{
    Views &v = V();
    {
        std::lock_guard<std::mutex> hold(v.lock);
        // With no views, the server's catalog is returned untouched.
        if (v.views.empty())
            return v.next.GetDatabaseTableInfo(session, database, info, infoLength);
    }
    // Word 0 carries the record's size. The server's cursor is at word 1, and its columns are at
    // words 2 to 5.
    uint32_t server[8] = {sizeof server};
    int32_t rc = v.next.GetDatabaseTableInfo(session, database, server, sizeof server);
    if (rc != 0)
        return rc;
    Listing listing;
    // The walk ends at the first move that does not return 0, and the move's code is not returned.
    // Only a failed read aborts the listing.
    for (int32_t m = v.next.Move(session, server[1], kDrmMoveFirst); m == 0;
         m = v.next.Move(session, server[1], kDrmMoveNext)) {
        Listing::Row row;
        char name[256] = {};
        rc = ReadCell(v, session, server[1], server[2], name, sizeof name);
        if (rc == 0)
            rc = ReadCell(v, session, server[1], server[3], &row.type, 4);
        if (rc == 0)
            rc = ReadCell(v, session, server[1], server[4], &row.cardinality, 4);
        if (rc == 0)
            rc = ReadCell(v, session, server[1], server[5], &row.pages, 4);
        if (rc != 0)
            break;
        row.name = name;
        listing.rows.push_back(row);
    }
    // The server's cursor is closed even after a failed read.
    v.next.CloseTable(session, server[1]);
    if (rc != 0)
        return rc;
    std::lock_guard<std::mutex> hold(v.lock);
    for (const auto &[key, view] : v.views)
        listing.rows.push_back({view.name, 4, 0, 0});
    uint32_t id = v.nextCursor++;
    uint32_t count = static_cast<uint32_t>(listing.rows.size());
    v.listings[id] = std::move(listing);
    QxTestDmListingRecord(info, infoLength, id, count);
    return 0;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Views &v = V();
    {
        std::lock_guard<std::mutex> hold(v.lock);
        // Listing cursors are closed here and never reach next.
        if (v.listings.erase(cursor) != 0)
            return 0;
    }
    return v.next.CloseTable(session, cursor);
}

bool Ours(uint32_t cursor)
{
    Views &v = V();
    std::lock_guard<std::mutex> hold(v.lock);
    return v.listings.count(cursor) != 0;
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    Views &v = V();
    // A result from QxTestDmOwn is returned as is. Otherwise the call goes to next.
    if (auto rc = QxTestDmOwn(v, v.listings, cursor,
                              [&](Listing &l) { return QxTestDmMoveOn(l, direction); }))
        return *rc;
    return v.next.Move(session, cursor, direction);
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    Views &v = V();
    if (auto rc = QxTestDmOwn(v, v.listings, cursor, [&](Listing &l) {
            return QxTestDmListingRead(l, column, buffer, bufferLength, outLength);
        }))
        return *rc;
    return v.next.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
}

} // namespace

void QxTestDmViewsWrap(DrmEntryTable *table)
{
    QxTestDmPutOver<Views, V, ReadSetup>(table);
    table->CreateView = CreateView;
    table->DeleteView = DeleteView;
    table->OpenView = OpenView;
    table->GetDatabaseTableInfo = GetDatabaseTableInfo;
    table->CloseTable = CloseTable;
    // The cursor entries are put in last, after this part's other entries.
    QxTestDmCursorEntries<V, Ours, Move, RetrieveColumn>::Put(table);
}
