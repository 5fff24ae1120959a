// SQLProcedures and SQLProcedureColumns (see rccat.h): refused with 5160
// (driver not capable) unless the data source reports stored procedures;
// with them, the data module's procedure catalog and each procedure's
// column catalog are read through the table-access layer.
#include "driver/engine/catalog/rccat_impl.h"

#include <sqlext.h>

#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/tree/rcstmt.h"

#include <cstdio>

namespace {

// Words of the procedure catalog's record (laid out as the table
// catalog's) and of a procedure's column catalog (as a table's column
// catalog, with the column's kind beside its name).
enum : uint32_t {
    kProcName = 4,
    kColumnName = 4,
    kColumnKind = 5,
    kColumnType = 6,
    kColumnLength = 11,
    kColumnAttributes = 12,
    kColumnPrecision = 16,
    kColumnScale = 17,
};
constexpr uint32_t kNotNull = 0x4; // data-module column attribute

// COLUMN_TYPE of a procedure column's kind.
int32_t ColumnType(int32_t kind)
{
    switch (kind) {
    case 0: return SQL_RESULT_COL;
    case 1: return SQL_RETURN_VALUE;
    case 2: return SQL_PARAM_INPUT;
    case 3: return SQL_PARAM_OUTPUT;
    case 4: return SQL_PARAM_INPUT_OUTPUT;
    default: return SQL_PARAM_TYPE_UNKNOWN;
    }
}

// The arguments both functions check: capability, owner, qualifier; the
// procedure-name pattern ("" when the qualifier was given as "").
int16_t Begin(rcStmt *stmt, rcCatConn *conn, const char *qualifier, const char *owner,
              const char *procedure, uint16_t source, rcCatArgs *a, std::string *pattern)
{
    if ((conn->Capabilities() & RC_CAT_CAP_PROCEDURES) == 0)
        return rcCatNotCapable(stmt, 0);
    if (rcCatCheckArgs(stmt, conn, qualifier, owner, a) != 0)
        return -1;
    *pattern = a->emptyPattern ? "" : procedure ? rcCatUnquote(procedure) : "%";
    return rcCatBegin(stmt, source);
}

// The names of the procedures matching the pattern, in catalog order, as
// the result lists them: upper-cased when the data source folds names to
// upper case and does not compare them with case. 0 or a negative code.
int32_t ProcedureNames(rcCatConn *conn, const std::string &qualifier, const std::string &pattern,
                       std::vector<std::string> *out)
{
    uint32_t caps = conn->Capabilities();
    bool fold = (caps & RC_CAT_CAP_FOLD_UPPER) != 0 && (caps & RC_CAT_CAP_TABLE_CASE) == 0;
    bool exact = (caps & RC_CAT_CAP_TABLE_CASE) != 0;
    std::string match = fold ? rcCatUpper(pattern) : pattern;
    TamSession *s = conn->Session();
    TamInfoRecord rec{};
    int32_t rc = TamGetDatabaseProcedureInfo(s, qualifier.c_str(), &rec);
    if (rc != 0)
        return rc;
    for (rc = TamMove(s, rec.handle, kDrmMoveFirst); rc == 0;
         rc = TamMove(s, rec.handle, kDrmMoveNext)) {
        std::string name;
        int32_t r = rcCatReadNullableText(s, rec.handle, rec.word[kProcName], &name);
        if (r < 0) {
            rc = r;
            break;
        }
        if (fold)
            name = rcCatUpper(name);
        if (rcCatNameMatches(name.c_str(), match.c_str(), exact))
            out->push_back(std::move(name));
    }
    TamCloseTable(s, rec.handle);
    return rcCatIsEnd(rc) ? 0 : rc;
}

// One procedure's columns: 0 (a procedure that cannot be opened, or has no
// columns, gives none), or -1 posted.
int16_t ProcedureColumns(rcStmt *stmt, rcCatConn *conn, const std::string &qualifier,
                         const std::string &procedure, const std::string &pattern)
{
    TamSession *s = conn->Session();
    TamTableHandle *h = nullptr;
    if (TamOpenProcedure(s, qualifier.c_str(), procedure.c_str(), &h) != 0)
        return 0;
    TamInfoRecord rec{};
    int32_t rc = TamGetProcedureColumnInfo(s, h, &rec);
    if (rc != 0) {
        TamCloseTable(s, h);
        return rcCatPostDrm(stmt, rc);
    }
    uint32_t caps = conn->Capabilities();
    bool fold = (caps & RC_CAT_CAP_FOLD_UPPER) != 0 && (caps & RC_CAT_CAP_COLUMN_CASE) == 0;
    bool exact = (caps & RC_CAT_CAP_COLUMN_CASE) != 0;
    std::string match = fold ? rcCatUpper(pattern) : pattern;
    int16_t failed = 0;
    int32_t ordinal = 0;
    for (rc = TamMove(s, rec.handle, kDrmMoveFirst); rc == 0;
         rc = TamMove(s, rec.handle, kDrmMoveNext)) {
        std::string name;
        int32_t kind = 0, type = 0, length = 0, attributes = 0, precision = 0, scale = 0;
        int32_t r[6] = {
            rcCatReadNullableText(s, rec.handle, rec.word[kColumnName], &name),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kColumnKind], &kind),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kColumnType], &type),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kColumnLength], &length),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kColumnAttributes], &attributes),
            0,
        };
        if (type == 8 || type == 103) {
            int32_t p =
                rcCatReadNullableNumber(s, rec.handle, rec.word[kColumnPrecision], &precision);
            r[5] =
                p < 0 ? p : rcCatReadNullableNumber(s, rec.handle, rec.word[kColumnScale], &scale);
        }
        rc = rcCatFirstFailure(r);
        if (rc != 0)
            break;
        if (fold)
            name = rcCatUpper(name);
        if (!rcCatNameMatches(name.c_str(), match.c_str(), exact))
            continue;
        rcCatTypeDesc t;
        if (conn->DescribeDrmType(static_cast<uint32_t>(type), static_cast<uint32_t>(length),
                                  static_cast<uint16_t>(precision), static_cast<int16_t>(scale),
                                  &t) != 0) {
            failed = rcCatUnsupportedType(stmt, name, procedure);
            break;
        }
        int32_t columnType = ColumnType(kind);
        if (rcCatPutColumnRow(stmt, qualifier, procedure, name, &columnType, t,
                              (attributes & kNotNull) == 0, ordinal++) != 0) {
            failed = -1;
            break;
        }
    }
    TamCloseTable(s, rec.handle);
    TamCloseTable(s, h);
    if (failed != 0)
        return -1;
    return rcCatIsEnd(rc) ? 0 : rcCatPostDrm(stmt, rc);
}

} // namespace

int16_t rcCatProceduresPrepare(rcStmt *stmt, rcCatConn *conn, const char *qualifier,
                               const char *owner, const char *procedure)
{
    rcCatArgs a;
    std::string pattern;
    if (Begin(stmt, conn, qualifier, owner, procedure, RC_CAT_PROCEDURES, &a, &pattern) != 0)
        return -1;
    std::vector<std::string> names;
    if (int32_t rc = ProcedureNames(conn, a.qualifier, pattern, &names); rc != 0)
        return rcCatFailDrm(stmt, rc);
    for (const std::string &name : names) {
        rcCatValue row[8] = {
            rcCatValue::Str(a.qualifier.c_str()), {}, rcCatValue::Str(name.c_str()), {}, {}, {}, {},
            rcCatValue::Num(SQL_PT_UNKNOWN),
        };
        if (rcCatPutRow(stmt, row) != 0)
            return rcCatFail(stmt);
    }
    return rcCatFinishOrFail(stmt);
}

int16_t rcCatProcColumnsPrepare(rcStmt *stmt, rcCatConn *conn, const char *qualifier,
                                const char *owner, const char *procedure, const char *column)
{
    rcCatArgs a;
    std::string pattern;
    if (Begin(stmt, conn, qualifier, owner, procedure, RC_CAT_PROC_COLUMNS, &a, &pattern) != 0)
        return -1;
    std::string columnPattern = column ? rcCatUnquote(column) : "%";
    std::vector<std::string> names;
    if (int32_t rc = ProcedureNames(conn, a.qualifier, pattern, &names); rc != 0)
        return rcCatFailDrm(stmt, rc);
    for (const std::string &name : names)
        if (ProcedureColumns(stmt, conn, a.qualifier, name, columnPattern) != 0)
            return rcCatFail(stmt);
    return rcCatFinishOrFail(stmt);
}
