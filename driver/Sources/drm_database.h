// Databases: one open server database of a session.
//
// Opening parses the network path, finds the server and logs in with the
// session's user name and password, reads the server information and loads
// the server catalog, converting its names to Windows text. Destroying it
// closes the connection, drops the catalog and every cursor made on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_qx.h"

class VDRMSessionBase;
class VDRMTable;

class VDRMDatabase : public VObject {
public:
    explicit VDRMDatabase(VDRMSessionBase *session);
    ~VDRMDatabase() override;

    int32_t oOpen(const char *path);
    int32_t oClose();

    // The number of records of a whole table (a planner's estimate) that
    // this connection asked for or saw in a selection of the whole table,
    // kept for kDrmKnownRowsMs (five seconds) so that a statement naming many tables asks
    // the server again for none it asked of a moment before. Records this
    // connection changes, and its roll-backs, forget them all; other
    // connections' changes are seen when the time is up or with this
    // connection's next selection of the whole table. Results never come
    // from these counts: a selection counts its own records.
    bool oKnownRows(int16_t table, int32_t *rows) const;
    void oKeepRows(int16_t table, int32_t rows);
    void oForgetRows() { knownRows.clear(); }

    uint32_t databaseId;
    VDRMSessionBase *session;
    DrmQxConnection connection = 0;
    DrmServerInfo serverInfo;
    std::unique_ptr<VDRMTableEntryArray> catalog;
    // The cursor whose selection the server holds, per table number.
    std::map<int16_t, VDRMTable *> selectionHolders;
    // Numbers of the selection names made on this database's connection.
    uint32_t nameCounter = 0;
    // Advanced by every request of a table cursor that may make another
    // record the server's current record (selections, record changes).
    uint64_t currentRecordMoves = 0;
    // The server answered a search within a selection as a request it does
    // not serve: searches go whole from then on (DrmMakeSearch).
    bool narrowRefused = false;

private:
    struct KnownRows {
        int32_t rows;
        uint32_t tick; // when it was asked or seen (PlatTickCount)
    };
    std::map<int16_t, KnownRows> knownRows;
};

// How long a table's record count is kept (milliseconds).
inline constexpr uint32_t kDrmKnownRowsMs = 5000;
