// The server-table cursor (VDRMTable): the object the Drm* entries call,
// over three parts it owns, as a B-tree layer over its pager:
//   the reader (drm_table_reader.h): which bytes are the current row: the
//     record cache's windows, the read ahead, the rows' record numbers;
//   the selection (drm_table_selection.h): which rows: filter, sort order,
//     index and key seeks, bookmarks, the server's set functions and
//     distinct values;
//   the writer (drm_table_writer.h): how a row changes: change log, record
//     locks, the pipelined go to, modify and undo, and the rule that keeps
//     every change from losing another's update.
// Each part's header states the order of its calls. Order of calls from the
// engine: table information and retrieve columns, at most one filter, an
// index choice, then moves or key seeks; changes run InitUpdate,
// SetColumn..., UpdateRecord.
//
// Several cursors may share a table of one database (one connection): the
// database records which cursor's selection the server currently holds.
// Before a cursor replaces the server's selection, the holder saves its own
// under a private name; a cursor that needs its selection back (to read a
// window, position a change, copy a bookmark) restores it from that name.
// The cursor keeps that account for its parts (DrmTableClaim).
//
// Row numbers: the cursor counts rows of its selection as built (0-based).
// Records it deletes leave the server's selection (and its named copies), so
// a row is found on the server at its number less the rows deleted before
// it; moves step over deleted rows, and starting over after a deletion
// builds the selection again. Records deleted by other cursors or other
// connections leave them too, unseen by this cursor: where it must know
// which record a position holds (reading on past a window, a bookmark, a
// change) it compares record numbers, read from the server with the window.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/Sources/drm_cursor.h"
#include "driver/Sources/drm_table_writer.h"

class VDRMTable : public VDRMCursor, private DrmTableClaim {
public:
    VDRMTable(uint32_t cursorId, VDRMDatabase *database, int32_t tableIndex);
    ~VDRMTable() override;

    int32_t oOpen(const char *secondName, uint32_t flags);
    int32_t oGetTableInfo(uint32_t *info, uint32_t length) override;
    int32_t oSetFilter(const uint32_t *filter, const uint32_t *data) override;
    int32_t oMove(int32_t direction) override;
    // What the first move (kDrmMoveFirst) does before its request, and that
    // request sent: the search of a selection still to build goes out with
    // its first window, and the move takes the replies (see DrmReadAhead).
    int32_t oReadAhead();
    int32_t oSetRetrieveColumns(const uint32_t *entries, uint32_t count) override;
    int32_t oRetrieveColumn(uint32_t column, void *buffer, uint32_t length, uint32_t *outLength,
                            DRM_RETINFO *state) override;
    // The reads of a row served from the window at once; a read it cannot
    // serve so keeps kDrmReadAlone, for oRetrieveColumn. True when every
    // read was served and none failed.
    bool oRetrieveHeld(DrmColumnRead *reads, uint32_t count);
    int32_t oGetBookmark(void *buffer, uint32_t length, uint32_t *outLength) override;
    int32_t oGotoBookmark(const void *bookmark, uint32_t length) override;
    int32_t oSetTableIndex(const char *indexName) override;
    int32_t oSetSortOrder(const DrmSortKey *keys, uint32_t count) override;
    int32_t oMakeKey(const void *key, uint32_t length, uint32_t flags) override;
    int32_t oSeek(uint32_t flags) override;
    int32_t oInitUpdate(uint32_t mode) override;
    int32_t oSetColumn(uint32_t field, const void *data, uint32_t length, uint32_t append,
                       uint32_t isNull) override;
    int32_t oUpdateRecord() override;
    int32_t oDeleteRecord() override;
    int32_t oDeleteSelection(uint32_t *count) override;
    int32_t oDeleteBookmarks(const uint8_t *bookmarks, uint32_t stride, const uint32_t *lengths,
                             uint32_t count, uint32_t *deleted) override;
    int32_t oChangeLog(uint32_t operation) override;
    int32_t oSendInserts(uint32_t *created) override;
    const VDRMTableEntry *oTableEntry() const override;

    // Set functions and distinct values of the server (see DrmAggregate and
    // DrmSetDistinct), and rows read a block at a time (DrmMoveBlock).
    int32_t oAggregate(DrmAggregateAsk *asks, uint32_t count, int32_t *rows);
    int32_t oMoveBlock(const DrmBlockColumn *columns, uint32_t count, int32_t most, int32_t *rows);
    int32_t oSetDistinct(uint32_t column);
    bool oDistinct() const { return selection_.oDistinct(); }
    // Saves this cursor's server selection under its private name (called
    // when another cursor is about to replace it).
    int32_t oSaveSelection();

private:
    // DrmTableClaim: the account of the table's server selection.
    int32_t oClaimSelection() override;
    int32_t oTakeOverSelection() override;
    void oLendSelection() override;
    int32_t SaveHolderOfTable();
    // The search's parameters are those the selection was made with.
    bool SameParams() const;
    // A move's first step: the selection built for other parameters, or
    // whose rows were deleted before starting over, is built again.
    void DropStaleSelection(int32_t direction, bool sameParams);

    DrmTableContext context_;
    VDRMTableReader reader_;
    VDRMTableSelection selection_;
    VDRMTableWriter writer_;
    // Keeps the selection while another cursor holds the table's: where its
    // window holds all of it, by its record numbers (no request until it is
    // claimed back), else as a named copy on the server.
    bool KeepSelection();
    uint8_t privateName_[16] = {};
    bool privateSaved_ = false;
    bool keptByRecords_ = false;
    std::vector<int32_t> keptRecords_;
    bool privateNamed_ = false;
    // The server's selection was replaced by a search of the distinct values'
    // records (the selection's SplitEmptyDistinct): a claim builds the
    // selection again.
    bool selectionLent_ = false;
};

// Opens a table cursor on the database's table `table` (its catalog name);
// the new cursor is handed out on 0, else -1305 when the database has no
// such table.
int32_t DrmOpenTableCursor(VDRMDatabase *database, uint32_t cursorId, const char *table,
                           const char *secondName, uint32_t flags,
                           std::unique_ptr<VDRMCursor> *cursor);
