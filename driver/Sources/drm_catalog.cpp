/*
 * Reads the server's table-name list and one definition reply per table into the catalog array,
 * then answers lookups over it. DrmLoadCatalog asks for the table count, the name list and each
 * definition in turn. It copies each name and hands each definition to ReadDefinition, which
 * builds the 66-byte field rows. DrmConvertCatalogNames is run over the loaded array afterwards
 * and rewrites names in place. The row accessors read fixed offsets of a row, and the find, next
 * and count functions build on them, so all of them expect rows laid out as the server sent them.
 */
#include "driver/Sources/drm_catalog.h"

#include <cstring>
#include <vector>

#include "driver/Sources/drm_text.h"
#include "driver/Sources/drm_trace.h"
#include "platform/byteorder.h"

namespace {

// A failed allocation yields null instead of throwing, and ReadDefinition turns that null into -1.
std::shared_ptr<VDRMFieldDefArray> MakeFieldList()
{
    try {
        return std::make_shared<VDRMFieldDefArray>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Fills entry i from its definition reply.
int32_t ReadDefinition(const std::vector<uint8_t> &def, VDRMTableEntry *entry)
{
    // The header copy and the field count both need the 30-byte header. The rows the count
    // announces are checked next: a count of 2 needs 30 + 2 * 66 = 162 bytes, and a negative count
    // is refused the same way.
    if (def.size() < kDrmDefHeaderSize)
        return kDrmErrBadReply;
    // head takes at most its 96 bytes, and never more than the reply holds.
    std::memcpy(entry->head, def.data(), std::min(def.size(), sizeof entry->head));
    int16_t count = static_cast<int16_t>(PlatGetHost16(def.data()));
    if (count < 0 || def.size() < kDrmDefHeaderSize + kDrmFieldRowSize * static_cast<size_t>(count))
        return kDrmErrBadReply;
    entry->fields = MakeFieldList();
    if (!entry->fields || entry->fields->oAppendN(count) < 0)
        return -1;
    for (int32_t j = 0; j < count; ++j) {
        VDRMFieldDef &field = entry->fields->oAt(j);
        // Field numbers are 1-based positions in the definition.
        field.fieldNumber = static_cast<int16_t>(j + 1);
        std::memcpy(field.row, def.data() + kDrmDefHeaderSize + kDrmFieldRowSize * j,
                    kDrmFieldRowSize);
        // The length byte is clamped to 31 so the name never runs past its 32-byte slot into the
        // type byte at offset 32.
        if (field.row[0] > kDrmNameMax)
            field.row[0] = kDrmNameMax;
    }
    return 0;
}

} // namespace

// The length is clamped again on read, so callers may use the result as a byte count inside the
// name slot of any row.
uint8_t DrmFieldNameLength(const uint8_t *row)
{
    return row[0] > kDrmNameMax ? static_cast<uint8_t>(kDrmNameMax) : row[0];
}
uint8_t DrmFieldType(const uint8_t *row) { return row[32]; }
uint16_t DrmFieldLength(const uint8_t *row) { return PlatGetHost16(row + 34); }
// Index 0 to 11 maps to offsets 40 to 62; index 4 is the word at 48 that DrmFieldIndexWord
// returns.
uint16_t DrmFieldAttribute(const uint8_t *row, int index)
{
    return PlatGetHost16(row + 40 + 2 * index);
}
uint16_t DrmFieldIndexWord(const uint8_t *row) { return DrmFieldAttribute(row, 4); }

bool DrmFieldIsIndexed(const uint8_t *row)
{
    // Only these server type bytes can be indexed; for any other type the index word is ignored
    // and the field counts as not indexed.
    switch (DrmFieldType(row)) {
    case 0:
    case 1:
    case 4:
    case 6:
    case 8:
    case 9:
    case 11: return (DrmFieldIndexWord(row) & 0x8000) != 0;
    default: return false;
    }
}

bool DrmFieldHasUniqueIndex(const uint8_t *row)
{
    // Bit 0x4000 counts only on a field already indexed through bit 0x8000.
    return DrmFieldIsIndexed(row) && (DrmFieldIndexWord(row) & 0x4000) != 0;
}

int32_t DrmLoadCatalog(DrmQxConnection connection, std::unique_ptr<VDRMTableEntryArray> *tables)
{
    // The list is cleared first, so a failure before allocation leaves it null.
    tables->reset();
    int16_t n = 0;
    int32_t status = DrmQxCountFiles(connection, &n);
    if (status != 0)
        return status;
    if (n < 0)
        return kDrmErrBadReply;
    try {
        tables->reset(new VDRMTableEntryArray());
    } catch (const std::bad_alloc &) {
        return -1;
    }
    VDRMTableEntryArray &list = **tables;
    // All n entries are made up front; entries the loop never reaches keep their default values.
    if (list.oAppendN(n) < 0)
        return -1;
    // With no tables the name list is never requested.
    if (n == 0)
        return 0;
    std::vector<uint8_t> names;
    status = DrmQxGetFileList(connection, &names);
    if (status != 0)
        return status;
    // For n = 3 the reply needs 2 + 3 * 32 = 98 bytes and an announced count of at least 3; any
    // names beyond n are ignored.
    if (names.size() < 2 + kDrmNameSlotSize * static_cast<size_t>(n) ||
        static_cast<int16_t>(PlatGetHost16(names.data())) < n)
        return kDrmErrBadReply;
    std::vector<uint8_t> def;
    // The loop stops at the first failing status and returns it; the entries before it keep their
    // names and fields.
    for (int32_t i = 0; i < n && status == 0; ++i) {
        VDRMTableEntry &entry = list.oAt(i);
        entry.tableNumber = static_cast<int16_t>(i + 1);
        def.clear();
        status = DrmQxGetFileDefinition(connection, entry.tableNumber, &def);
        if (status != 0)
            break;
        const uint8_t *slot = names.data() + 2 + kDrmNameSlotSize * i;
        // The clamp keeps the name plus its terminating zero inside the 32-byte name.
        size_t len = slot[0] > kDrmNameMax ? kDrmNameMax : slot[0];
        std::memcpy(entry.name, slot + 1, len);
        entry.name[len] = 0;
        status = ReadDefinition(def, &entry);
    }
    return status;
}

int32_t DrmConvertCatalogNames(VDRMTableEntryArray *tables, uint32_t codePage)
{
    // Each name is converted with the same buffer as source and destination, and the converted
    // length is clamped to 31 before the name is terminated.
    for (int32_t i = 0; i < tables->oCount(); ++i) {
        VDRMTableEntry &entry = tables->oAt(i);
        uint32_t out = 0;
        size_t len = strnlen(entry.name, kDrmNameMax);
        int32_t status =
            DrmTextMacToPC(static_cast<uint32_t>(len), reinterpret_cast<uint8_t *>(entry.name),
                           codePage, &out, reinterpret_cast<uint8_t *>(entry.name));
        if (status != 0)
            return status;
        entry.name[out > kDrmNameMax ? kDrmNameMax : out] = 0;
        if (!entry.fields)
            continue;
        for (int32_t j = 0; j < entry.fields->oCount(); ++j) {
            uint8_t *row = entry.fields->oAt(j).row;
            // Field names are converted in place as well, and the new length is written back into
            // the row's length byte.
            status = DrmTextMacToPC(DrmFieldNameLength(row), row + 1, codePage, &out, row + 1);
            if (status != 0)
                return status;
            row[0] = static_cast<uint8_t>(out > kDrmNameMax ? kDrmNameMax : out);
        }
    }
    return 0;
}

int32_t DrmFindTable(const VDRMTableEntryArray *tables, const char *name)
{
    if (!tables || !name)
        return -1;
    // Names that differ only in case are different tables: the one spelt
    // exactly so comes first.
    for (int32_t i = 0; i < tables->oCount(); ++i)
        if (std::strcmp(tables->oGet(i).name, name) == 0)
            return i;
    // The second pass runs only when no exact match exists, and the first case-insensitive match
    // wins.
    for (int32_t i = 0; i < tables->oCount(); ++i)
        if (DrmTextEqualNoCase(tables->oGet(i).name, name))
            return i;
    return -1;
}

int32_t DrmFindField(const VDRMFieldDefArray *fields, const char *name)
{
    if (!fields || !name)
        return -1;
    // Lengths must match before the characters are compared, each side folded through
    // DrmToUpperAscii.
    size_t len = std::strlen(name);
    for (int32_t i = 0; i < fields->oCount(); ++i) {
        const uint8_t *row = fields->oGet(i).row;
        if (DrmFieldNameLength(row) != len)
            continue;
        bool same = true;
        for (size_t k = 0; k < len && same; ++k)
            same = static_cast<uint8_t>(DrmToUpperAscii(static_cast<char>(row[1 + k]))) ==
                   static_cast<uint8_t>(DrmToUpperAscii(name[k]));
        if (same)
            return i;
    }
    return -1;
}

int32_t DrmNextVisibleField(int32_t *index, const VDRMTableEntry *table)
{
    if (!table || !table->fields)
        return -1;
    int32_t count = table->fields->oCount();
    // The index always advances at least once, so -1 starts at the first field. With fields 0 to 3
    // and only 1 and 3 indexed, -1 goes to 1, then 1 goes to 3, then 3 goes to 4 and answers -2,
    // leaving *index at the count.
    do {
        ++*index;
    } while (*index < count && !DrmFieldIsIndexed(table->fields->oGet(*index).row));
    return *index < count ? 0 : -2;
}

int32_t DrmCountIndexedFields(const VDRMTableEntry *table)
{
    if (!table || !table->fields)
        return 0;
    int32_t n = 0;
    // This uses the same test as DrmNextVisibleField, so the count equals the number of rows that
    // walk stops on.
    for (const VDRMFieldDef &field : *table->fields)
        if (DrmFieldIsIndexed(field.row))
            ++n;
    return n;
}
