// The reader of a table cursor: its field list, the reads of the current
// row, the rows it deleted, and what the cursor's parts share.
#include "driver/Sources/drm_table_reader.h"

#include <algorithm>

#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"
#include "driver/Sources/drm_trace.h"
#include "driver/Sources/drm_values.h"

// ---- What the parts share ---------------------------------------------------

DrmQxConnection DrmTableContext::Connection() const { return database->connection; }

uint32_t DrmTableContext::CodePage() const { return database->session->codePage; }

const VDRMTableEntry *DrmTableContext::Entry() const
{
    const VDRMTableEntryArray *tables = database->catalog.get();
    if (!tables || tableIndex < 0 || tableIndex >= tables->oCount())
        return nullptr;
    return &tables->oGet(tableIndex);
}

const VDRMFieldDefArray *DrmTableContext::Fields() const
{
    const VDRMTableEntry *entry = Entry();
    return entry ? entry->fields.get() : nullptr;
}

uint8_t DrmTableContext::FieldType(int32_t field) const
{
    const VDRMFieldDefArray *defs = Fields();
    if (!defs || field < 1 || field > defs->oCount())
        return 0xFF;
    return DrmFieldType(defs->oGet(field - 1).row);
}

// ---- The rows deleted here ----------------------------------------------------

void VDRMTableReader::oForget()
{
    cache_.oReset();
    deletedRows_.clear();
    aheadDeletions_ = 0;
    recordRow_ = -1;
    ForgetWindow();
}

void VDRMTableReader::oForgetRows()
{
    deletedRows_.clear();
    aheadDeletions_ = 0;
    ForgetWindow();
}

bool VDRMTableReader::oDeleted(int32_t row) const
{
    return std::binary_search(deletedRows_.begin(), deletedRows_.end(), row);
}

void VDRMTableReader::oNoteDeleted(int32_t row)
{
    deletedRows_.insert(std::lower_bound(deletedRows_.begin(), deletedRows_.end(), row), row);
}

int32_t VDRMTableReader::oShiftBefore(int32_t row) const
{
    return static_cast<int32_t>(std::lower_bound(deletedRows_.begin(), deletedRows_.end(), row) -
                                deletedRows_.begin());
}

// ---- Column lists and reads -------------------------------------------------------

namespace {

#ifdef NDEBUG
bool gStrictRetrieve = false;
#else
bool gStrictRetrieve = true;
#endif

} // namespace

void DrmSetStrictRetrieve(bool strict) { gStrictRetrieve = strict; }
bool DrmStrictRetrieve() { return gStrictRetrieve; }

// A field of the table that the installed list leaves out, read on a held
// record (see DrmSetStrictRetrieve).
int32_t VDRMTableReader::ReadUnlisted(uint32_t column)
{
    DrmTracePrintf(true, "UNLISTED COLUMN: %u of table %d%s\n", column, ctx_.tableNumber,
                   gStrictRetrieve ? "" : ", every field read from now on");
    if (gStrictRetrieve)
        return -1;
    const int32_t row = recordRow_;
    oRetrieveAllFields();
    return oMoveCache(row);
}

int32_t VDRMTableReader::RetrieveUnheld(uint32_t column, void *buffer, uint32_t length,
                                        uint32_t *outLength, DRM_RETINFO *state)
{
    const auto field = static_cast<int16_t>(column);
    if (recordRow_ < 0 || cache_.oListed(field) || ctx_.FieldType(field) == 0xFF)
        return -1;
    int32_t status = ReadUnlisted(column);
    if (status != 0)
        return status;
    const int32_t k = cache_.oFieldIndex(field);
    if (k < 0)
        return -1;
    return cache_.oValueToC(k, ctx_.CodePage(), buffer, length, outLength, state);
}

int32_t VDRMTableReader::oSetRetrieveColumns(const uint32_t *entries, uint32_t count)
{
    std::vector<int16_t> fields;
    std::vector<uint8_t> types;
    fields.reserve(count);
    types.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t column = entries[2 * i + 1];
        uint8_t type = column <= 0x7FFF ? ctx_.FieldType(static_cast<int32_t>(column)) : 0xFF;
        if (type == 0xFF)
            continue; // not a field of the table: reading it answers -1
        fields.push_back(static_cast<int16_t>(column));
        types.push_back(type);
    }
    cache_.oSetSelection(ctx_.tableNumber, std::move(fields), std::move(types));
    recordRow_ = -1;
    return 0;
}

int32_t VDRMTableReader::oRetrieveAllFields()
{
    const VDRMFieldDefArray *defs = ctx_.Fields();
    int32_t n = defs ? defs->oCount() : 0;
    std::vector<int16_t> fields;
    std::vector<uint8_t> types;
    for (int32_t f = 1; f <= n; ++f) {
        fields.push_back(static_cast<int16_t>(f));
        types.push_back(ctx_.FieldType(f));
    }
    cache_.oSetSelection(ctx_.tableNumber, std::move(fields), std::move(types));
    recordRow_ = -1;
    return 0;
}

// ---- Rows read a block at a time -------------------------------------------

int32_t VDRMTableReader::oMoveBlock(const DrmBlockColumn *columns, uint32_t count, int32_t most,
                                    bool ready, int32_t *rows)
{
    *rows = 0;
    int32_t fields[kDrmBlockColumnsMax];
    if (count > kDrmBlockColumnsMax)
        return kDrmErrNotSupported;
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t column = columns[c].column;
        fields[c] = column <= 0x7FFF ? cache_.oFieldIndex(static_cast<int16_t>(column)) : -1;
        if (fields[c] < 0)
            return 0; // not held as read: the row's read finds it
    }
    // As a move to the next row takes it within the window (oStepNext): the
    // selection and the parameters it was made with still hold, no row
    // deleted here.
    int32_t &row = *ctx_.currentRow;
    if (!ready || !deletedRows_.empty() || row < 0 || recordRow_ != row)
        return 0;
    const int32_t n =
        cache_.oTakeBlock(fields, columns, count, std::min(most, *ctx_.rowCount - 1 - row));
    if (n < 0)
        return kDrmErrNotSupported;
    row += n;
    recordRow_ = row;
    *rows = n;
    return 0;
}
