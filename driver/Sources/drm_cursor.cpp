/*
 * Implements the base cursor's defaults and the four catalog cursors, which answer metadata reads
 * from the database's loaded catalog and the static type catalog. Each cursor is made by a DrmMake
 * function through DrmOpenMade. Its open step fills the caller's info words (word 1 the cursor id,
 * then usually the row count and 1-based column ids) and sets rowCount. The engine then moves with
 * oMove and reads cells with oRetrieveColumn. Column and index lists hold only the source table
 * cursor's id and resolve it through the session at every fill and read. The index list pairs the
 * base row counter with fieldIndex, a position in the full field list.
 */
#include "driver/Sources/drm_cursor.h"

#include <cstring>
#include <new>

#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"
#include "driver/Sources/drm_trace.h"
#include "driver/Sources/drm_values.h"

namespace {

// Info words are 32-bit. Word 0 is never written by these cursors; their words start at 1.
void PutWord(uint32_t *info, int word, uint32_t value) { info[word] = value; }

// Column ids first..last into words from `word` on.
void PutColumnIds(uint32_t *info, int word, uint32_t count)
{
    // Ids run from 1 to count: a count of 3 from word 2 puts 1, 2 and 3 into words 2, 3 and 4.
    for (uint32_t i = 0; i < count; ++i)
        info[word + static_cast<int>(i)] = i + 1;
}

int32_t AnswerU32(uint32_t value, void *buffer, uint32_t length, uint32_t *outLength)
{
    return DrmAnswerNumber(value, 4, buffer, length, outLength);
}

// A name with a terminating zero; needs name length + 1 bytes; out length
// is the name length.
int32_t AnswerNameZ(const uint8_t *chars, uint32_t n, void *buffer, uint32_t length,
                    uint32_t *outLength)
{
    // A 5-character name needs 6 bytes; when the buffer is too small, nothing is copied.
    if (length < n + 1 || !buffer)
        return kDrmErrBufferTooSmall;
    std::memcpy(buffer, chars, n);
    static_cast<uint8_t *>(buffer)[n] = 0;
    if (outLength)
        *outLength = n;
    return 0;
}

// The catalog entry of the table cursor a list was made from; null when the
// cursor has gone or has no table.
const VDRMTableEntry *SourceEntry(const VDRMCursor *list, uint32_t sourceId)
{
    // The source is looked up by id at each call, so a closed source cursor gives null rather than
    // a stale pointer.
    const VDRMCursor *source = list->database->session->oFindCursor(sourceId);
    return source ? source->oTableEntry() : nullptr;
}

// The field a row of a column or index list stands for: kDrmErrBadCursor
// when the source table went, -1 for a column beyond the list's `columns`,
// kDrmErrNoCurrentRecord when `index` is off the fields.
int32_t RowField(const VDRMCursor *list, uint32_t sourceId, uint32_t column, uint32_t columns,
                 int32_t index, const VDRMFieldDef *&field)
{
    // The checks run in this order: a missing source first, then the column range, then the field
    // index.
    const VDRMTableEntry *entry = SourceEntry(list, sourceId);
    if (!entry || !entry->fields)
        return kDrmErrBadCursor;
    if (column < 1 || column > columns)
        return -1;
    if (index < 0 || index >= entry->fields->oCount())
        return kDrmErrNoCurrentRecord;
    field = &entry->fields->oGet(index);
    return 0;
}

} // namespace

// ---- Base ---------------------------------------------------------------

int32_t VDRMCursor::oGetTableInfo(uint32_t *info, uint32_t length)
{
    // length is in bytes, and 12 bytes cover words 0 to 2.
    if (length < 12 || !info)
        return kDrmErrBufferTooSmall;
    PutWord(info, 1, static_cast<uint32_t>(rowCount));
    PutWord(info, 2, secondInfoWord);
    return 0;
}

int32_t VDRMCursor::oSetFilter(const uint32_t *, const uint32_t *) { return 0; }

int32_t VDRMCursor::oMove(int32_t direction)
{
    // First always resets to row 0, and Next moves only from a non-negative row. Past the end both
    // answer no current record: with rowCount 0, First already answers kDrmErrNoCurrentRecord.
    if (direction == kDrmMoveFirst)
        currentRow = 0;
    else if (direction == kDrmMoveNext) {
        if (currentRow >= 0)
            ++currentRow;
    } else
        return kDrmErrBadDirection;
    return currentRow >= rowCount ? kDrmErrNoCurrentRecord : 0;
}

int32_t VDRMCursor::oSetRetrieveColumns(const uint32_t *, uint32_t) { return 0; }
int32_t VDRMCursor::oGetBookmark(void *, uint32_t, uint32_t *) { return kDrmErrBadCursor; }
int32_t VDRMCursor::oGotoBookmark(const void *, uint32_t) { return kDrmErrBadCursor; }
int32_t VDRMCursor::oSetTableIndex(const char *) { return 0; }
int32_t VDRMCursor::oSetSortOrder(const DrmSortKey *, uint32_t) { return kDrmErrNotSupported; }
int32_t VDRMCursor::oMakeKey(const void *, uint32_t, uint32_t) { return 0; }
int32_t VDRMCursor::oSeek(uint32_t) { return 0; }
int32_t VDRMCursor::oInitUpdate(uint32_t) { return kDrmErrBadCursor; }
int32_t VDRMCursor::oSetColumn(uint32_t, const void *, uint32_t, uint32_t, uint32_t)
{
    return kDrmErrBadCursor;
}
int32_t VDRMCursor::oUpdateRecord() { return kDrmErrBadCursor; }
int32_t VDRMCursor::oDeleteRecord() { return kDrmErrBadCursor; }
int32_t VDRMCursor::oDeleteSelection(uint32_t *) { return kDrmErrBadCursor; }
int32_t VDRMCursor::oDeleteBookmarks(const uint8_t *, uint32_t, const uint32_t *, uint32_t,
                                     uint32_t *)
{
    return -2003; // not done here: the caller goes bookmark by bookmark
}
int32_t VDRMCursor::oChangeLog(uint32_t) { return kDrmErrBadCursor; }
int32_t VDRMCursor::oSendInserts(uint32_t *) { return kDrmErrBadCursor; }

// ---- Type catalog -------------------------------------------------------

int32_t VDRMTypeTable::oOpen(uint32_t *info, uint32_t length)
{
    // 44 bytes cover words 0 to 10: the size word, the cursor id, the row count and eight column
    // ids.
    if (length < 44 || !info)
        return kDrmErrBufferTooSmall;
    // rowCount is set only on the first open; a later open answers again with the same count.
    if (!opened_) {
        opened_ = true;
        rowCount = kDrmTypeCatalogRows;
    }
    PutWord(info, 1, cursorId);
    PutWord(info, 2, static_cast<uint32_t>(rowCount));
    PutColumnIds(info, 3, 8);
    return 0;
}

int32_t VDRMTypeTable::oRetrieveColumn(uint32_t column, void *buffer, uint32_t length,
                                       uint32_t *outLength, DRM_RETINFO *)
{
    static const char *const kNames[] = {"drm_typeId", "realName", "create",  "flag",
                                         "maxlen",     "maxScale", "maxPrec", "locName"};
    DrmTraceCall("VDRMTypeTable::oRetrieveColumn");
    // A column outside 1 to 8 answers -1 before the row is checked.
    if (column < 1 || column > 8)
        return -1;
    if (currentRow < 0 || currentRow >= rowCount)
        return kDrmErrNoCurrentRecord;
    // currentRow is bounded by rowCount, which the first open set to the type catalog's row count.
    const DrmTypeRow &row = kDrmTypeCatalog[currentRow];
    int32_t result = 0;
    switch (column) {
    case 1: result = AnswerU32(row.typeId, buffer, length, outLength); break;
    case 2: result = DrmAnswerText(row.name, buffer, length, outLength); break;
    case 3: result = AnswerU32(row.createParams, buffer, length, outLength); break;
    case 4: result = AnswerU32(row.flags, buffer, length, outLength); break;
    case 5: result = AnswerU32(row.maxLength, buffer, length, outLength); break;
    case 6: result = DrmAnswerNumber(row.maxScale, 2, buffer, length, outLength); break;
    case 7: result = AnswerU32(row.maxPrecision, buffer, length, outLength); break;
    case 8: result = DrmAnswerText(row.localName, buffer, length, outLength); break;
    }
    // The column name is traced after the answer; column is already known to be 1 to 8, so kNames
    // is indexed in range.
    DrmTraceCall(kNames[column - 1]);
    return result;
}

// ---- Table list ---------------------------------------------------------

int32_t VDRMTableList::oFill(uint32_t *info, uint32_t length)
{
    // Words 0 to 6: the size word, the cursor id and five column ids.
    if (length < 28 || !info)
        return kDrmErrBufferTooSmall;
    // Without a catalog, rowCount keeps its earlier value, 0 on a fresh list.
    if (database->catalog)
        rowCount = database->catalog->oCount();
    PutWord(info, 1, cursorId);
    PutColumnIds(info, 2, 5);
    return 0;
}

int32_t VDRMTableList::oRetrieveColumn(uint32_t column, void *buffer, uint32_t length,
                                       uint32_t *outLength, DRM_RETINFO *)
{
    // Reads check the row against the catalog's own count rather than rowCount.
    const VDRMTableEntryArray *tables = database->catalog.get();
    if (!tables)
        return -1;
    if (column < 1 || column > 5)
        return -1;
    if (currentRow < 0 || currentRow >= tables->oCount())
        return kDrmErrNoCurrentRecord;
    const VDRMTableEntry &entry = tables->oGet(currentRow);
    switch (column) {
    case 1: return DrmAnswerText(entry.name, buffer, length, outLength);
    // Column 2 always answers 1, and columns 3 to 5 answer 0.
    case 2: return AnswerU32(1, buffer, length, outLength);
    default: return AnswerU32(0, buffer, length, outLength);
    }
}

// ---- Column list --------------------------------------------------------

int32_t DrmMakeColumnList(VDRMCursor *source, uint32_t cursorId, uint32_t *info, uint32_t length,
                          std::unique_ptr<VDRMCursor> *cursor)
{
    // A source that is not a server-table cursor is refused before anything is allocated.
    if (source->kind != kDrmCursorTable)
        return -1;
    return DrmOpenMade(new (std::nothrow)
                           VDRMColumnList(cursorId, source->database, source->cursorId),
                       cursor, [&](VDRMColumnList &list) { return list.oFill(info, length); });
}

int32_t VDRMColumnList::oFill(uint32_t *info, uint32_t length)
{
    // 52 bytes cover words 0 to 12: the size word, the cursor id, the row count and ten column
    // ids.
    if (length < 52 || !info)
        return kDrmErrBufferTooSmall;
    PutWord(info, 1, cursorId);
    const VDRMTableEntry *entry = SourceEntry(this, sourceId);
    // A source that has gone, or that has no field list, gives zero rows; the fill still succeeds.
    rowCount = entry && entry->fields ? entry->fields->oCount() : 0;
    PutWord(info, 2, static_cast<uint32_t>(rowCount));
    PutColumnIds(info, 3, 10);
    return 0;
}

namespace {

// Text types take the field's own length at row offset 34. Other types take the type catalog's
// maxLength when it is nonzero, else a fixed byte size, and 0 for any other type.
uint32_t ColumnMaxLength(uint32_t typeId, const DrmTypeRow &row, const uint8_t *field)
{
    if (typeId == kDrmTypeText || typeId == kDrmTypeVarText)
        return DrmFieldLength(field);
    if (row.maxLength != 0)
        return row.maxLength;
    switch (typeId) {
    case kDrmTypeBit:
    case kDrmTypeUByte: return 1;
    case kDrmTypeShort: return 2;
    case kDrmTypeLong: return 4;
    case kDrmTypeDouble: return 8;
    case kDrmTypeDate:
    case kDrmTypeTime: return 6;
    case kDrmTypeNumeric: return 38;
    default: return 0;
    }
}

} // namespace

int32_t VDRMColumnList::oRetrieveColumn(uint32_t column, void *buffer, uint32_t length,
                                        uint32_t *outLength, DRM_RETINFO *)
{
    const VDRMFieldDef *def = nullptr;
    // currentRow is used directly as the field index, so row i describes field i, whose field
    // number is i + 1.
    if (int32_t r = RowField(this, sourceId, column, 10, currentRow, def))
        return r;
    const VDRMFieldDef &field = *def;
    uint8_t serverType = DrmFieldType(field.row);
    // The server type byte is mapped through DrmCTypeOfServerType to an index into
    // kDrmTypeCatalog, which gives the type row used by columns 3, 4, 6 and 7.
    const DrmTypeRow &row = kDrmTypeCatalog[DrmCTypeOfServerType(serverType)];
    int32_t result = 0;
    switch (column) {
    case 1: {
        uint8_t n = DrmFieldNameLength(field.row);
        // The name is answered with a terminating zero. The trace prints exactly n characters
        // because the row's name is not terminated.
        result = AnswerNameZ(field.row + 1, n, buffer, length, outLength);
        DrmTraceParamf("COLLIST_NAME_COLID -> %.*s\n", static_cast<int>(n),
                       reinterpret_cast<const char *>(field.row + 1));
        break;
    }
    case 2:
        result = AnswerU32(static_cast<uint32_t>(static_cast<int32_t>(field.fieldNumber)), buffer,
                           length, outLength);
        DrmTraceParamf("COLLIST_DRMID_COLID -> %d\n", field.fieldNumber);
        break;
    case 3:
        result = AnswerU32(row.typeId, buffer, length, outLength);
        DrmTraceParamf("COLLIST_TYPE_COLID -> %d\n", static_cast<int>(row.typeId));
        DrmTraceParamf("COLLIST_TYPE_COLID -> (%s)\n", DrmTypeName(row.typeId));
        break;
    case 4: {
        uint32_t maxLen = ColumnMaxLength(row.typeId, row, field.row);
        result = AnswerU32(maxLen, buffer, length, outLength);
        DrmTraceParamf("COLLIST_MAXLEN_COLID -> %d\n", static_cast<int>(maxLen));
        break;
    }
    case 5: {
        // Server types 0, 2, 3 and 4 answer 32, and every other type answers 36.
        bool plain = serverType == 0 || serverType == 2 || serverType == 3 || serverType == 4;
        result = AnswerU32(plain ? 32 : 36, buffer, length, outLength);
        break;
    }
    case 6:
        result = DrmAnswerNumber(row.maxScale, 2, buffer, length, outLength);
        DrmTraceParamf("COLLIST_SCALE_COLID -> %d\n", row.maxScale);
        break;
    case 7:
        // Only the low 16 bits fit the two-byte answer, while the trace shows the full value.
        result = DrmAnswerNumber(row.maxPrecision & 0xFFFF, 2, buffer, length, outLength);
        DrmTraceParamf("COLLIST_PREC_COLID -> %u\n", row.maxPrecision);
        break;
    // Columns 8 to 10 always answer 0.
    case 8:
        result = AnswerU32(0, buffer, length, outLength);
        DrmTraceParam("COLLIST_BASETABLEID_COLID -> 0\n");
        break;
    case 9:
        result = AnswerU32(0, buffer, length, outLength);
        DrmTraceParam("COLLIST_PROCCOLTYPE_COLID -> 0\n");
        break;
    case 10:
        result = AnswerU32(0, buffer, length, outLength);
        DrmTraceParam("COLLIST_SEQID_COLID -> 0\n");
        break;
    }
    return result;
}

// ---- Index list ---------------------------------------------------------

int32_t DrmMakeIndexList(VDRMCursor *source, uint32_t cursorId, uint32_t *info, uint32_t length,
                         std::unique_ptr<VDRMCursor> *cursor)
{
    // The buffer and kind checks run inside the open step, so the list is allocated first and
    // destroyed on refusal. A non-table source throws a VError, and the unique_ptr in DrmOpenMade
    // frees the list as the exception passes.
    return DrmOpenMade(
        new (std::nothrow) VDRMIndexList(cursorId, source->database, source->cursorId), cursor,
        [&](VDRMIndexList &list) -> int32_t {
            if (length < 36 || !info)
                return kDrmErrBufferTooSmall;
            if (source->kind != kDrmCursorTable)
                throw VError(-1, kDrmSrcTabl, 663, "About to make a bad casting !!!");
            return list.oInit(info, length);
        });
}

int32_t VDRMIndexList::oInit(uint32_t *info, uint32_t length)
{
    // 36 bytes cover words 0 to 8: the size word, the cursor id, the row count and six column ids.
    if (length < 36 || !info)
        return kDrmErrBufferTooSmall;
    PutWord(info, 1, cursorId);
    // rowCount counts only indexed fields, so the base row counter runs out where
    // DrmNextVisibleField does. A missing source gives 0.
    rowCount = DrmCountIndexedFields(SourceEntry(this, sourceId));
    PutWord(info, 2, static_cast<uint32_t>(rowCount));
    PutColumnIds(info, 3, 6);
    return 0;
}

int32_t VDRMIndexList::oMove(int32_t direction)
{
    // The base move decides the end of rows first, and only then is fieldIndex advanced. With
    // fields 0 to 3 and only 1 and 3 indexed, First gives row 0 on field 1 and Next gives row 1 on
    // field 3. The next Next reaches row 2, equal to rowCount, and answers no current record
    // before any scan.
    int32_t result = VDRMCursor::oMove(direction);
    if (result != 0)
        return result;
    // The reset on First makes the scan start from field 0 and lets the primary flag be reported
    // again in the new pass.
    if (direction == kDrmMoveFirst) {
        fieldIndex = -1;
        primaryReported = false;
    }
    return DrmNextVisibleField(&fieldIndex, SourceEntry(this, sourceId)) == 0
               ? 0
               : kDrmErrNoCurrentRecord;
}

int32_t VDRMIndexList::oRetrieveColumn(uint32_t column, void *buffer, uint32_t length,
                                       uint32_t *outLength, DRM_RETINFO *)
{
    const VDRMFieldDef *field = nullptr;
    // The field is picked by fieldIndex, not by currentRow.
    if (int32_t r = RowField(this, sourceId, column, 6, fieldIndex, field))
        return r;
    const uint8_t *row = field->row;
    switch (column) {
    case 1:
    case 6: return AnswerNameZ(row + 1, DrmFieldNameLength(row), buffer, length, outLength);
    case 2: {
        uint16_t word = DrmFieldIndexWord(row);
        uint32_t flags = 0;
        if (DrmFieldHasUniqueIndex(row))
            flags |= 1;
        // Bit 2 is set when the index word has both 0x4000 and 0x2000 and no field in this pass
        // has been reported primary yet. The mark is set only after a successful answer, so a
        // retry after a too-small buffer still carries bit 2. A second read of the same cell after
        // success no longer does.
        bool primary = (word & 0x6000) == 0x6000 && !primaryReported;
        if (primary)
            flags |= 2;
        int32_t result = AnswerU32(flags, buffer, length, outLength);
        if (result == 0 && primary)
            primaryReported = true;
        return result;
    }
    // The answer is the field's 1-based position in the full field list, which equals the
    // fieldNumber ReadDefinition gave it.
    case 4: return AnswerU32(static_cast<uint32_t>(fieldIndex + 1), buffer, length, outLength);
    // Column 3, column 5 and any other column answer 0.
    default: return AnswerU32(0, buffer, length, outLength);
    }
}

int32_t DrmMakeTypeTable(VDRMDatabase *database, uint32_t cursorId, uint32_t *info, uint32_t length,
                         std::unique_ptr<VDRMCursor> *cursor)
{
    // The open step is oOpen, which fills the info words and sets the row count.
    return DrmOpenMade(new (std::nothrow) VDRMTypeTable(cursorId, database), cursor,
                       [&](VDRMTypeTable &t) { return t.oOpen(info, length); });
}

int32_t DrmMakeTableList(VDRMDatabase *database, uint32_t cursorId, uint32_t *info, uint32_t length,
                         std::unique_ptr<VDRMCursor> *cursor)
{
    // The open step is oFill, which takes the row count from the database's catalog when one is
    // loaded.
    return DrmOpenMade(new (std::nothrow) VDRMTableList(cursorId, database), cursor,
                       [&](VDRMTableList &t) { return t.oFill(info, length); });
}
