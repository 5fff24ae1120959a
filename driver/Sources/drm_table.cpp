// The table cursor: the Drm* entries handed to its reader, selection and
// writer, its moves, and the sharing of one server selection per table
// between cursors.
#include "driver/Sources/drm_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"

namespace {

// The parts' view of the cursor: its row counter, its database and table.
DrmTableContext ContextOf(VDRMCursor *cursor, int32_t tableIndex)
{
    return DrmTableContext{&cursor->rowCount, &cursor->currentRow, cursor->database, tableIndex,
                           static_cast<int16_t>(tableIndex + 1)};
}

} // namespace

VDRMTable::VDRMTable(uint32_t cursorId, VDRMDatabase *database, int32_t tableIndex)
    : VDRMCursor(cursorId, database, kDrmCursorTable), context_(ContextOf(this, tableIndex)),
      reader_(context_, this), selection_(context_, this, &reader_),
      writer_(context_, this, &reader_, &selection_)
{}

VDRMTable::~VDRMTable()
{
    writer_.oRelease();
    auto it = database->selectionHolders.find(context_.tableNumber);
    if (it != database->selectionHolders.end() && it->second == this)
        database->selectionHolders.erase(it);
    DrmQxConnection c = context_.Connection();
    if (c == 0)
        return;
    if (privateNamed_)
        DrmQxKillSelection(c, privateName_);
    selection_.oKillCopies(c);
}

int32_t VDRMTable::oOpen(const char *, uint32_t) { return 0; }

const VDRMTableEntry *VDRMTable::oTableEntry() const { return context_.Entry(); }

// ---- Sharing the table's server selection ---------------------------------------

int32_t VDRMTable::oSaveSelection()
{
    if (!privateNamed_) {
        char name[16];
        int n = std::snprintf(name, sizeof name, "SL_%" PRIu32, ++database->nameCounter);
        privateName_[0] = static_cast<uint8_t>(std::min(n, 15));
        std::memcpy(privateName_ + 1, name, privateName_[0]);
        privateNamed_ = true;
    }
    int32_t status = DrmQxCopySelection(context_.Connection(), privateName_, context_.tableNumber);
    privateSaved_ = status == 0;
    return status;
}

// A selection of a few records that the window holds whole is made again
// from their numbers when it is claimed back (often never: a join's inner
// side of one row is read before the next search replaces it), in place of
// a copy on the server and its removal when the cursor goes, two round
// trips. Made again, it is what the copy would be: the records in the
// same order, those deleted since left out, its first record current.
bool VDRMTable::KeepSelection()
{
    constexpr int32_t kMostKeptRecords = 4096;
    keptByRecords_ = false;
    if (selection_.oDistinct() || rowCount > kMostKeptRecords ||
        !DrmQxServesRecordsToSelection() || !reader_.oWholeSelection(rowCount, &keptRecords_))
        return false;
    keptByRecords_ = true;
    privateSaved_ = false;
    return true;
}

int32_t VDRMTable::SaveHolderOfTable()
{
    auto it = database->selectionHolders.find(context_.tableNumber);
    if (it != database->selectionHolders.end() && it->second != this &&
        it->second->selection_.oBuilt() && !it->second->KeepSelection()) {
        int32_t status = it->second->oSaveSelection();
        if (status != 0)
            return status;
    }
    database->selectionHolders[context_.tableNumber] = this;
    return 0;
}

int32_t VDRMTable::oTakeOverSelection()
{
    selectionLent_ = false;
    ++database->currentRecordMoves; // a new selection follows
    int32_t status = SaveHolderOfTable();
    privateSaved_ = false;
    keptByRecords_ = false;
    return status;
}

int32_t VDRMTable::oClaimSelection()
{
    if (selectionLent_)
        return selection_.oBuild(true);
    auto it = database->selectionHolders.find(context_.tableNumber);
    if (it != database->selectionHolders.end() && it->second == this)
        return 0;
    int32_t status = SaveHolderOfTable();
    if (status != 0 || (!privateSaved_ && !keptByRecords_))
        return status;
    int16_t table = 0;
    ++database->currentRecordMoves;
    if (keptByRecords_) {
        keptByRecords_ = false;
        status = DrmQxRecordsToSelection(context_.Connection(), context_.tableNumber,
                                         keptRecords_.data(),
                                         static_cast<int32_t>(keptRecords_.size()));
    } else {
        status = DrmQxUseSelection(context_.Connection(), privateName_, &table);
    }
    if (status != 0)
        database->selectionHolders.erase(context_.tableNumber); // the server holds someone else's
    return status;
}

void VDRMTable::oLendSelection()
{
    database->selectionHolders.erase(context_.tableNumber);
    selectionLent_ = true;
}

// ---- Moves and reads --------------------------------------------------------

inline bool VDRMTable::SameParams() const
{
    const uint32_t seen = selection_.oParamGenerationSeen();
    return seen == 0 || seen == database->session->paramGeneration;
}

int32_t VDRMTable::oGetTableInfo(uint32_t *info, uint32_t length)
{
    if (!selection_.oBuilt()) {
        // Before the selection exists the whole table is the best estimate,
        // as the connection knows it or else asked.
        int32_t count = 0;
        if (!database->oKnownRows(context_.tableNumber, &count)) {
            int32_t status =
                DrmQxRecordsInFile(context_.Connection(), context_.tableNumber, &count);
            if (status != 0)
                return status;
            database->oKeepRows(context_.tableNumber, count);
        }
        rowCount = count;
    }
    return VDRMCursor::oGetTableInfo(info, length);
}

int32_t VDRMTable::oReadAhead()
{
    writer_.oFlushBatchBeforeMove(kDrmMoveFirst);
    if (selection_.oDistinct())
        return 0;
    DropStaleSelection(kDrmMoveFirst, SameParams());
    if (selection_.oBuilt())
        return 0;
    if (!reader_.oCache().oHasFieldList())
        reader_.oRetrieveAllFields();
    return selection_.oSendBuild();
}

void VDRMTable::DropStaleSelection(int32_t direction, bool sameParams)
{
    if (!sameParams)
        selection_.oDrop();
    // Starting over after deleting records: the rows held no longer exist.
    if (direction == kDrmMoveFirst && reader_.oAnyDeleted())
        selection_.oDrop();
}

int32_t VDRMTable::oMove(int32_t direction)
{
    writer_.oFlushBatchBeforeMove(direction);
    if (selection_.oDistinct()) {
        int32_t status = selection_.oReadyDistinct();
        if (status != 0 || selection_.oDistinct())
            return status != 0 ? status : VDRMCursor::oMove(direction);
        // (The server refused the values: its records are read below.)
    }
    const bool sameParams = SameParams();
    // The next row of a scan, held in the window and no row deleted here:
    // it becomes current as the steps below would make it, without them.
    if (direction == kDrmMoveNext && sameParams && selection_.oBuilt() &&
        reader_.oStepNext(currentRow, rowCount))
        return 0;
    DropStaleSelection(direction, sameParams);
    if (!selection_.oBuilt()) {
        if (!reader_.oCache().oHasFieldList())
            reader_.oRetrieveAllFields();
        // Starting from the first row: its window is read with the search.
        int32_t status = selection_.oBuild(true, direction == kDrmMoveFirst);
        if (status != 0)
            return status;
    }
    int32_t result = VDRMCursor::oMove(direction);
    while (result == 0 && reader_.oDeleted(currentRow))
        result = VDRMCursor::oMove(kDrmMoveNext); // a row deleted here is not read again
    if (result != 0) {
        reader_.oLoseRow();
        return result;
    }
    return reader_.oMoveCache(currentRow);
}

int32_t VDRMTable::oSetRetrieveColumns(const uint32_t *entries, uint32_t count)
{
    return reader_.oSetRetrieveColumns(entries, count);
}

bool VDRMTable::oRetrieveHeld(DrmColumnRead *reads, uint32_t count)
{
    if (selection_.oDistinct()) {
        for (uint32_t i = 0; i < count; ++i)
            reads[i].result = kDrmReadAlone;
        return false;
    }
    // The code page read here, in line: this is every row's read.
    return reader_.oRetrieveHeld(reads, count, database->session->codePage);
}

int32_t VDRMTable::oRetrieveColumn(uint32_t column, void *buffer, uint32_t length,
                                   uint32_t *outLength, DRM_RETINFO *state)
{
    if (selection_.oDistinct())
        return selection_.oRetrieveDistinct(column, buffer, length, outLength, state);
    return reader_.oRetrieveColumn(column, buffer, length, outLength, state);
}

int32_t VDRMTable::oMoveBlock(const DrmBlockColumn *columns, uint32_t count, int32_t most,
                              int32_t *rows)
{
    *rows = 0;
    if (selection_.oDistinct())
        return kDrmErrNotSupported; // its rows are values, not records
    return reader_.oMoveBlock(columns, count, most, SameParams() && selection_.oBuilt(), rows);
}

// ---- The selection's entries ------------------------------------------------

int32_t VDRMTable::oSetFilter(const uint32_t *filter, const uint32_t *data)
{
    return selection_.oSetFilter(filter, data);
}

int32_t VDRMTable::oSetTableIndex(const char *indexName)
{
    return selection_.oSetTableIndex(indexName);
}

int32_t VDRMTable::oSetSortOrder(const DrmSortKey *keys, uint32_t count)
{
    return selection_.oSetSortOrder(keys, count);
}

int32_t VDRMTable::oMakeKey(const void *key, uint32_t length, uint32_t flags)
{
    return selection_.oMakeKey(key, length, flags);
}

int32_t VDRMTable::oSeek(uint32_t flags) { return selection_.oSeek(flags); }

int32_t VDRMTable::oGetBookmark(void *buffer, uint32_t length, uint32_t *outLength)
{
    return selection_.oGetBookmark(buffer, length, outLength);
}

int32_t VDRMTable::oGotoBookmark(const void *bookmark, uint32_t length)
{
    return selection_.oGotoBookmark(bookmark, length);
}

int32_t VDRMTable::oAggregate(DrmAggregateAsk *asks, uint32_t count, int32_t *rows)
{
    return selection_.oAggregate(asks, count, rows);
}

int32_t VDRMTable::oSetDistinct(uint32_t column) { return selection_.oSetDistinct(column); }

// ---- The writer's entries ---------------------------------------------------

int32_t VDRMTable::oInitUpdate(uint32_t mode) { return writer_.oInitUpdate(mode); }

int32_t VDRMTable::oSetColumn(uint32_t field, const void *data, uint32_t length, uint32_t append,
                              uint32_t isNull)
{
    return writer_.oSetColumn(field, data, length, append, isNull);
}

int32_t VDRMTable::oUpdateRecord() { return writer_.oUpdateRecord(); }

int32_t VDRMTable::oDeleteRecord() { return writer_.oDeleteRecord(); }

int32_t VDRMTable::oDeleteSelection(uint32_t *count) { return writer_.oDeleteSelection(count); }

int32_t VDRMTable::oDeleteBookmarks(const uint8_t *bookmarks, uint32_t stride,
                                    const uint32_t *lengths, uint32_t count, uint32_t *deleted)
{
    return writer_.oDeleteBookmarks(bookmarks, stride, lengths, count, deleted);
}

int32_t VDRMTable::oChangeLog(uint32_t operation) { return writer_.oChangeLog(operation); }

int32_t VDRMTable::oSendInserts(uint32_t *created) { return writer_.oSendInserts(created); }

int32_t DrmOpenTableCursor(VDRMDatabase *database, uint32_t cursorId, const char *table,
                           const char *secondName, uint32_t flags,
                           std::unique_ptr<VDRMCursor> *cursor)
{
    int32_t index = DrmFindTable(database->catalog.get(), table);
    if (index < 0)
        return kDrmErrNoTable;
    return DrmOpenMade(new (std::nothrow) VDRMTable(cursorId, database, index), cursor,
                       [&](VDRMTable &t) { return t.oOpen(secondName, flags); });
}
