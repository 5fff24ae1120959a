// Column types of the test data module (testdm_types.h): the column
// catalogs of the named tables report the fields' new types, and the reads
// of a DECIMAL field hand out its value in the engine's exact-number form.
// A BINARY field's values are the server's as they stand (its alpha text,
// without the trailing blanks); the type catalog then offers BINARY too.
#include "tests/support/testdm/testdm_types.h"
#include "tests/support/testdm/testdm_part.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/rccollate.h"
#include "driver/core/rcnum.h"
#include "driver/engine/plan/rcengopt.h"

namespace {

// Data-module types of the column catalog.
constexpr uint32_t kTypeChar = 10;
constexpr uint32_t kTypeDecimal = 103;
constexpr uint32_t kTypeBinary = 9;

struct Field {
    std::string table;
    uint32_t field = 0;
    uint32_t type = 0; // kTypeChar, kTypeDecimal or kTypeBinary
    uint16_t precision = 0;
    int16_t scale = 0;
};

// A column-catalog cursor of a named table: the catalog's columns that
// hold a row's type, precision and scale, and the row it stands on.
struct Catalog {
    std::string table;
    uint32_t typeColumn = 0, precisionColumn = 0, scaleColumn = 0;
    uint32_t row = 0; // from 1; 0 before the first
};

// The type-catalog cursor of a session that has a BINARY field: the
// catalog's columns, and whether it stands on the row it adds after the
// server's rows.
struct TypeCatalog {
    uint32_t idColumn = 0, nameColumn = 0, paramsColumn = 0, attributesColumn = 0, lengthColumn = 0,
             localNameColumn = 0;
    bool added = false;
};

struct Types {
    std::mutex lock;
    DrmEntryTable next{};
    std::vector<Field> fields;
    std::vector<std::pair<uint16_t, uint32_t>> options; // engine options to set
    bool reversed = false;                              // "collation reversed"
    DrmEntryTable plain{}, collated{};      // the installed table without and with the collation
    std::map<uint32_t, std::string> tables; // table cursors -> names
    std::map<uint32_t, Catalog> catalogs;
    std::map<uint32_t, TypeCatalog> typeCatalogs;
};

Types &T()
{
    static Types *t = new Types; // lives as long as the library
    return *t;
}

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<Field> ReadSetup(std::vector<std::pair<uint16_t, uint32_t>> *options, bool *reversed)
{
    std::vector<Field> out;
    options->clear();
    *reversed = false;
    QxTestDmSetupLines([&](const std::string &line, std::istringstream &words) {
        std::string kind;
        uint32_t option = 0, value = 0;
        if (line == "collation reversed") {
            *reversed = true;
            return;
        }
        if (line.rfind("option ", 0) == 0 && (words >> kind >> option >> value)) {
            options->emplace_back(static_cast<uint16_t>(option), value);
            return;
        }
        Field f;
        if (!(words >> kind >> f.table >> f.field))
            return;
        if (kind == "decimal" && (words >> f.precision >> f.scale))
            f.type = kTypeDecimal;
        else if (kind == "char")
            f.type = kTypeChar;
        else if (kind == "binary")
            f.type = kTypeBinary;
        else
            return;
        out.push_back(f);
    });
    return out;
}

const Field *FieldOf(const Types &t, const std::string &table, uint32_t field)
{
    for (const Field &f : t.fields)
        if (f.field == field && SameName(f.table, table))
            return &f;
    return nullptr;
}

// A whole number of 2 or 4 bytes read from the server turned into the
// exact-number form of its tenth, in place; the read's length and result.
void ToDecimal(void *buffer, uint32_t bufferLength, uint32_t *outLength, int32_t *result)
{
    if (*result != 0 || buffer == nullptr)
        return;
    int32_t v = 0;
    if (*outLength == 2) {
        int16_t s = 0;
        std::memcpy(&s, buffer, 2);
        v = s;
    } else if (*outLength == 4) {
        std::memcpy(&v, buffer, 4);
    } else {
        return;
    }
    if (bufferLength < sizeof(MultiPrecisionNumber)) {
        *result = kDrmErrBufferTooSmall;
        return;
    }
    MultiPrecisionNumber n{};
    rcNumFromInt32(n, -1, v);
    std::memcpy(buffer, &n, sizeof n);
    *outLength = sizeof n;
}

// Whether the read of the table cursor's column is one of a DECIMAL field.
bool IsDecimal(Types &t, uint32_t cursor, uint32_t column)
{
    auto it = t.tables.find(cursor);
    if (it == t.tables.end())
        return false;
    const Field *f = FieldOf(t, it->second, column);
    return f != nullptr && f->type == kTypeDecimal;
}

// ---- the entries ----

int32_t StringCompare(uint32_t, const char *text1, uint32_t length1, uint32_t, const char *text2,
                      uint32_t length2, uint32_t, int32_t *order)
{
    int c = rcCollateCompare1252(text1, length1, text2, length2);
    *order = c < 0 ? 1 : c > 0 ? -1 : 0;
    return 0;
}

// The information of the table with the collation: its text order is its
// own; the rest as the table without it answers.
int32_t CollatedGetInfo(uint32_t session, uint32_t item, void *buffer, uint32_t bufferLength,
                        uint32_t *outLength)
{
    if (session != kDrmDriverSession && item == kDrmInfoOwnTextOrder) {
        if (bufferLength < 4)
            return kDrmErrBufferTooSmall;
        const uint32_t yes = 1;
        std::memcpy(buffer, &yes, 4);
        if (outLength)
            *outLength = 4;
        return 0;
    }
    Types &t = T();
    decltype(t.plain.GetInfo) plain = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        plain = t.plain.GetInfo;
    }
    return plain(session, item, buffer, bufferLength, outLength);
}

int32_t BeginSession(uint32_t *session, const char *user, const char *password,
                     const char *dataSource)
{
    Types &t = T();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.fields = ReadSetup(&t.options, &t.reversed);
        for (const auto &[option, value] : t.options)
            rcDrsSetEngineOption(option, &value);
        // The string comparison is an entry of the table, so the table
        // installed holds this module's only while its collation is asked
        // for: without it the module orders text as the server's does.
        if (DrmEntries().StringCompare != &StringCompare) {
            t.plain = DrmEntries();
            t.collated = t.plain;
            t.collated.StringCompare = &StringCompare;
            t.collated.GetInfo = &CollatedGetInfo;
        }
        DrmInstallEntries(t.reversed ? &t.collated : &t.plain);
    }
    return t.next.BeginSession(session, user, password, dataSource);
}

bool Reversed()
{
    Types &t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.reversed;
}

int32_t SetFilter(uint32_t session, uint32_t cursor, const uint32_t *filter, const uint32_t *data)
{
    if (filter != nullptr && Reversed())
        return kDrmErrNotSupported;
    return T().next.SetFilter(session, cursor, filter, data);
}

int32_t SetSortOrder(uint32_t session, uint32_t cursor, const DrmSortKey *keys, uint32_t count)
{
    if (count != 0 && Reversed())
        return kDrmErrNotSupported;
    return T().next.SetSortOrder(session, cursor, keys, count);
}

int32_t SetDistinct(uint32_t session, uint32_t cursor, uint32_t column)
{
    if (column != 0 && Reversed())
        return kDrmErrNotSupported;
    return T().next.SetDistinct(session, cursor, column);
}

int32_t Aggregate(uint32_t session, uint32_t cursor, DrmAggregateAsk *asks, uint32_t count,
                  int32_t *rows)
{
    if (Reversed())
        return kDrmErrNotSupported;
    return T().next.Aggregate(session, cursor, asks, count, rows);
}

int32_t OpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                  uint32_t flags, uint32_t *cursor)
{
    Types &t = T();
    int32_t rc = t.next.OpenTable(session, database, table, secondName, flags, cursor);
    if (rc == 0 && cursor != nullptr && table != nullptr) {
        std::lock_guard<std::mutex> hold(t.lock);
        t.tables[*cursor] = table;
    }
    return rc;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Types &t = T();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.tables.erase(cursor);
        t.catalogs.erase(cursor);
        t.typeCatalogs.erase(cursor);
    }
    return t.next.CloseTable(session, cursor);
}

int32_t GetTableColumnInfo(uint32_t session, uint32_t cursor, uint32_t *info, uint32_t infoLength)
{
    Types &t = T();
    int32_t rc = t.next.GetTableColumnInfo(session, cursor, info, infoLength);
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.tables.find(cursor);
    // Words of the record: 1 the cursor, then the catalog's columns: 5 the
    // type, 8 the scale, 9 the precision.
    if (rc != 0 || it == t.tables.end() || info == nullptr || infoLength < 40)
        return rc;
    bool named = false;
    for (const Field &f : t.fields)
        named = named || SameName(f.table, it->second);
    if (named)
        t.catalogs[info[1]] = Catalog{it->second, info[5], info[9], info[8], 0};
    return rc;
}

int32_t GetTypeCatalogInfo(uint32_t session, uint32_t database, uint32_t *info, uint32_t infoLength)
{
    Types &t = T();
    int32_t rc = t.next.GetTypeCatalogInfo(session, database, info, infoLength);
    std::lock_guard<std::mutex> hold(t.lock);
    // Words of the record: 1 the cursor, 3 to 10 the catalog's columns (type
    // id, name, create parameters, attributes, length, scale, precision,
    // local name).
    if (rc != 0 || info == nullptr || infoLength < 44)
        return rc;
    bool binary = false;
    for (const Field &f : t.fields)
        binary = binary || f.type == kTypeBinary;
    if (binary)
        t.typeCatalogs[info[1]] =
            TypeCatalog{info[3], info[4], info[5], info[6], info[7], info[10], false};
    return rc;
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    Types &t = T();
    int32_t rc = t.next.Move(session, cursor, direction);
    std::lock_guard<std::mutex> hold(t.lock);
    auto types = t.typeCatalogs.find(cursor);
    if (types != t.typeCatalogs.end()) {
        // After the server's last row, one more: BINARY.
        bool added = types->second.added;
        types->second.added = false;
        if (rc == kDrmErrNoCurrentRecord && direction != kDrmMoveFirst && !added) {
            types->second.added = true;
            return 0;
        }
        return rc;
    }
    auto it = t.catalogs.find(cursor);
    if (it != t.catalogs.end())
        it->second.row = rc != 0 ? 0 : direction == kDrmMoveFirst ? 1 : it->second.row + 1;
    return rc;
}

// A column of the type catalog's BINARY row.
int32_t BinaryTypeRow(const TypeCatalog &c, uint32_t column, void *buffer, uint32_t bufferLength,
                      uint32_t *outLength)
{
    const char *text = nullptr;
    uint32_t word = 0;
    if (column == c.idColumn)
        word = kTypeBinary;
    else if (column == c.nameColumn || column == c.localNameColumn)
        text = "BINARY";
    else if (column == c.paramsColumn)
        word = 1;
    else if (column == c.lengthColumn)
        word = 255;
    else if (column != c.attributesColumn)
        return kDrmWarnNull;
    if (text != nullptr) {
        uint32_t n = static_cast<uint32_t>(std::strlen(text));
        if (bufferLength < n)
            return kDrmErrBufferTooSmall;
        std::memcpy(buffer, text, n);
        *outLength = n;
        return 0;
    }
    if (bufferLength < 4)
        return kDrmErrBufferTooSmall;
    std::memcpy(buffer, &word, 4);
    *outLength = 4;
    return 0;
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    Types &t = T();
    std::unique_lock<std::mutex> hold(t.lock);
    auto types = t.typeCatalogs.find(cursor);
    if (types != t.typeCatalogs.end() && types->second.added)
        return BinaryTypeRow(types->second, column, buffer, bufferLength, outLength);
    auto it = t.catalogs.find(cursor);
    if (it != t.catalogs.end()) {
        const Catalog &c = it->second;
        const Field *f = FieldOf(t, c.table, c.row);
        int32_t value = 0;
        bool mine = f != nullptr;
        if (mine && column == c.typeColumn)
            value = static_cast<int32_t>(f->type);
        else if (mine && f->type == kTypeDecimal && column == c.precisionColumn)
            value = f->precision;
        else if (mine && f->type == kTypeDecimal && column == c.scaleColumn)
            value = f->scale;
        else
            mine = false;
        if (mine) {
            if (bufferLength >= 4) {
                std::memcpy(buffer, &value, 4);
                *outLength = 4;
            } else if (bufferLength >= 2) {
                auto s = static_cast<int16_t>(value);
                std::memcpy(buffer, &s, 2);
                *outLength = 2;
            } else {
                return kDrmErrBufferTooSmall;
            }
            return 0;
        }
    }
    bool decimal = IsDecimal(t, cursor, column);
    hold.unlock();
    int32_t rc =
        t.next.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
    if (decimal && outLength != nullptr)
        ToDecimal(buffer, bufferLength, outLength, &rc);
    return rc;
}

// The cursors whose values this part gives or changes: the catalogs it
// adds to and the cursors of tables with a decimal field.
bool Ours(uint32_t cursor)
{
    Types &t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.catalogs.count(cursor) != 0 || t.typeCatalogs.count(cursor) != 0)
        return true;
    auto it = t.tables.find(cursor);
    return it != t.tables.end() &&
           std::any_of(t.fields.begin(), t.fields.end(), [&](const Field &f) {
               return f.type == kTypeDecimal && SameName(f.table, it->second);
           });
}

} // namespace

void QxTestDmTypesWrap(DrmEntryTable *table)
{
    Types &t = T();
    t.next = *table;
    table->BeginSession = BeginSession;
    table->OpenTable = OpenTable;
    table->CloseTable = CloseTable;
    table->GetTableColumnInfo = GetTableColumnInfo;
    table->GetTypeCatalogInfo = GetTypeCatalogInfo;
    QxTestDmCursorEntries<T, Ours, Move, RetrieveColumn>::Put(table);
    table->SetFilter = SetFilter;
    table->SetSortOrder = SetSortOrder;
    table->SetDistinct = SetDistinct;
    table->Aggregate = Aggregate;
}
