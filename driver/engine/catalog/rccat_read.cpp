// Catalog producers' shared parts: the argument rules and the reads of the
// data module's table, column and index catalogs through the table-access
// layer (see rccat_impl.h).
#include "driver/engine/catalog/rccat_impl.h"

#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/tree/rcstmt.h"

namespace {

// Words of the engine's catalog-information records that hold the column
// numbers of the data module's catalog cursors (tam_catalog.cpp).
enum : uint32_t {
    kTableName = 4,
    kTableType = 5,
    kTableCardinality = 10,
    kTablePages = 11,
    kColumnName = 4,
    kColumnType = 6,
    kColumnLength = 11,
    kColumnAttributes = 12,
    kColumnPrecision = 16,
    kColumnScale = 17,
    kIndexName = 3,
    kIndexFlags = 4,
    kIndexPosition = 9,
    kIndexCollation = 16,
    kIndexColumn = 17,
};

// Reads a catalog row's fields in turn; after a failure the rest are
// skipped and rc keeps the failure.
struct RowReader {
    TamSession *s;
    TamInfoRecord &r;
    int32_t rc = 0;
    RowReader &Text(uint32_t word, std::string *out)
    {
        if (rc == 0)
            rc = rcCatReadText(s, r.handle, r.word[word], out);
        return *this;
    }
    RowReader &U32(uint32_t word, uint32_t *out)
    {
        if (rc == 0)
            rc = rcCatReadU32(s, r.handle, r.word[word], out);
        return *this;
    }
    RowReader &I16(uint32_t word, int16_t *out)
    {
        if (rc == 0)
            rc = rcCatReadI16(s, r.handle, r.word[word], out);
        return *this;
    }
};

// Reads every row of the catalog cursor that rec holds, opened by a call
// that returned rc, and closes it: each row fills a new entry through
// fill(reader, entry), kept when all its reads succeed. With a limit, the
// rows after the first limit entries are not read.
template <typename Entry, typename Fill>
int32_t Collect(TamSession *s, int32_t rc, TamInfoRecord &rec, std::vector<Entry> *out,
                size_t limit, Fill fill)
{
    if (rc != 0)
        return rc;
    for (rc = TamMove(s, rec.handle, kDrmMoveFirst); rc == 0;
         rc = TamMove(s, rec.handle, kDrmMoveNext)) {
        if (limit != 0 && out->size() >= limit) {
            rc = kDrmErrNoCurrentRecord;
            break;
        }
        Entry e;
        RowReader f{s, rec};
        fill(f, e);
        rc = f.rc;
        if (rc != 0)
            break;
        out->push_back(std::move(e));
    }
    TamCloseTable(s, rec.handle);
    return rcCatIsEnd(rc) ? 0 : rc;
}

// A value read that found nothing (NULL) leaves the default.
int32_t Ok(int32_t rc) { return rc == kDrmWarnNull ? 0 : rc; }

} // namespace

int16_t rcCatPostDrm(rcStmt *stmt, int32_t code)
{
    rcErrPost(stmt->errors, rcErrMapDrm(code), nullptr, code, nullptr);
    return -1;
}

int16_t rcCatNotCapable(rcStmt *stmt, uint32_t textId, const char *arg)
{
    char text[512] = {};
    // The text is a format only when there is something to put in it: "%"
    // stands for itself in the others.
    if (textId != 0 && arg != nullptr)
        std::snprintf(text, sizeof text, rcUtlLoadString(textId), arg);
    else if (textId != 0)
        std::snprintf(text, sizeof text, "%s", rcUtlLoadString(textId));
    rcErrPost(stmt->errors, RC_MSG_DRIVER_NOT_CAPABLE, nullptr, 0, textId != 0 ? text : nullptr);
    return -1;
}

int16_t rcCatUnsupportedType(rcStmt *stmt, const std::string &column, const std::string &object)
{
    char text[400];
    std::snprintf(text, sizeof text, rcUtlLoadString(RC_TXT_UNSUPPORTED_DATA_TYPE_COLUMN_TABLE),
                  column.c_str(), object.c_str());
    rcErrPost(stmt->errors, RC_MSG_DRIVER_NOT_CAPABLE, nullptr, 0, text);
    return -1;
}

std::string rcCatUnquote(const char *name)
{
    std::string s = name ? name : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

int16_t rcCatCheckArgs(rcStmt *stmt, rcCatConn *conn, const char *qualifier, const char *owner,
                       rcCatArgs *out)
{
    if (owner != nullptr && owner[0] != '\0')
        return rcCatNotCapable(stmt, RC_TXT_OWNER_NAMES_ARE_NOT_SUPPORTED);
    out->emptyPattern = qualifier != nullptr && qualifier[0] == '\0';
    if (qualifier == nullptr || qualifier[0] == '\0' || std::strcmp(qualifier, "%") == 0) {
        out->qualifier = conn->Qualifier();
    } else if (qualifier[0] == '%') {
        return rcCatNotCapable(stmt, RC_TXT_NOT_SUPPORTED_DIRECTORY_NAME);
    } else {
        out->qualifier = rcCatUnquote(qualifier);
    }
    return 0;
}

int32_t rcCatReadText(TamSession *s, TamTableHandle *h, uint32_t column, std::string *out)
{
    char buffer[kTamNameMax + 2] = {};
    uint32_t got = 0;
    int32_t rc = TamGetColumn(s, h, column, buffer, kTamNameMax + 1, &got, nullptr, SQL_CHAR);
    if (rc == kDrmWarnTruncated)
        got = kTamNameMax;
    else if (rc != 0)
        return Ok(rc);
    out->assign(buffer, strnlen(buffer, got < kTamNameMax + 1 ? got : kTamNameMax + 1));
    return 0;
}

int32_t rcCatReadU32(TamSession *s, TamTableHandle *h, uint32_t column, uint32_t *out)
{
    uint32_t got = 0;
    *out = 0;
    return Ok(TamGetColumn(s, h, column, out, sizeof *out, &got, nullptr, SQL_INTEGER));
}

int32_t rcCatReadI16(TamSession *s, TamTableHandle *h, uint32_t column, int16_t *out)
{
    uint32_t got = 0;
    *out = 0;
    return Ok(TamGetColumn(s, h, column, out, sizeof *out, &got, nullptr, SQL_SMALLINT));
}

int32_t rcCatReadTables(TamSession *s, const std::string &qualifier,
                        std::vector<rcCatTableEntry> *out)
{
    TamInfoRecord rec{};
    int32_t rc = TamGetDatabaseTableInfo(s, qualifier.c_str(), &rec);
    return Collect(s, rc, rec, out, 0, [](RowReader &f, rcCatTableEntry &e) {
        f.Text(kTableName, &e.name)
            .U32(kTableType, &e.type)
            .U32(kTableCardinality, &e.cardinality)
            .U32(kTablePages, &e.pages);
    });
}

int32_t rcCatReadColumns(TamSession *s, TamTableHandle *table, uint16_t limit,
                         std::vector<rcCatTableColumn> *out)
{
    TamInfoRecord rec{};
    int32_t rc = TamGetTableColumnInfo(s, table, nullptr, &rec);
    // The driver takes no more columns than limit.
    return Collect(s, rc, rec, out, limit, [](RowReader &f, rcCatTableColumn &c) {
        f.Text(kColumnName, &c.name)
            .U32(kColumnType, &c.drmType)
            .U32(kColumnLength, &c.length)
            .U32(kColumnAttributes, &c.attributes);
        if (f.rc == 0 && (c.drmType == 8 || c.drmType == 103)) {
            int16_t p = 0;
            f.I16(kColumnPrecision, &p);
            c.precision = static_cast<uint16_t>(p);
            f.I16(kColumnScale, &c.scale);
        }
    });
}

int32_t rcCatReadIndexes(TamSession *s, TamTableHandle *table, std::vector<rcCatIndexRow> *out)
{
    TamInfoRecord rec{};
    int32_t rc = TamGetTableIndexInfo(s, table, nullptr, &rec);
    return Collect(s, rc, rec, out, 0, [](RowReader &f, rcCatIndexRow &row) {
        f.Text(kIndexName, &row.indexName)
            .U32(kIndexFlags, &row.flags)
            .U32(kIndexPosition, &row.position)
            .U32(kIndexCollation, &row.collation)
            .Text(kIndexColumn, &row.column);
    });
}

int16_t rcCatPutColumnRow(rcStmt *stmt, const std::string &qualifier, const std::string &object,
                          const std::string &column, const int32_t *columnType,
                          const rcCatTypeDesc &t, bool nullable, int32_t ordinal)
{
    rcCatValue row[14];
    size_t n = 0;
    row[n++] = rcCatValue::Str(qualifier.c_str());
    row[n++] = {}; // the owner
    row[n++] = rcCatValue::Str(object.c_str());
    row[n++] = rcCatValue::Str(column.c_str());
    if (columnType != nullptr)
        row[n++] = rcCatValue::Num(*columnType);
    row[n++] = rcCatValue::Num(t.sqlType);
    row[n++] = rcCatValue::Str(t.typeName.c_str());
    row[n++] = rcCatValue::Num(t.precision);
    row[n++] = rcCatValue::Num(t.length);
    row[n++] = t.hasScale ? rcCatValue::Num(t.scale) : rcCatValue{};
    row[n++] = t.radix != 0 ? rcCatValue::Num(t.radix) : rcCatValue{};
    row[n++] = rcCatValue::Num(nullable ? SQL_NULLABLE : SQL_NO_NULLS);
    row[n++] = {}; // the remarks
    row[n++] = rcCatValue::Num(ordinal);
    return rcCatPutRow(stmt, row);
}

int16_t rcCatRadixOf(int16_t sqlType)
{
    switch (sqlType) {
    case SQL_BIT: return 2;
    case SQL_TINYINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return 10;
    default: return 0;
    }
}
