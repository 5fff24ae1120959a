// SQLForeignKeys, SQLTablePrivileges and SQLColumnPrivileges (see rccat.h).
// Each is refused with 5160 (driver not capable) unless the data source
// reports the capability; with it, the data module's foreign-key and
// privilege catalogs are read through the table-access layer. The data
// module of this driver reports none of them.
#include "driver/engine/catalog/rccat_impl.h"

#include <sqlext.h>

#include <cstring>

#include "driver/core/rccollate.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstr.h"
#include "driver/engine/tree/rcstmt.h"

namespace {

// Words of the foreign-key catalog's record: the column of each value.
enum : uint32_t {
    // Each value is an index into rec.word, and the word it selects is the catalog column that
    // holds the value.
    kFkPrimaryTable = 3,
    kFkPrimaryColumn = 4,
    kFkForeignTable = 5,
    kFkForeignColumn = 6,
    kFkKeySeq = 7,
    kFkUpdateRule = 8,
    kFkDeleteRule = 9,
    kFkName = 10,
    kFkPrimaryName = 11,
};
// Words of the privilege catalogs' records.
enum : uint32_t {
    // kPrivColumn is read only for column privileges, when PutPrivilegeRows receives a column
    // pattern.
    kPrivTable = 3,
    kPrivColumn = 4,
    kPrivGrantor = 5,
    kPrivGrantee = 6,
    kPrivCode = 7,
    kPrivGrantable = 8,
};

// The texts of the privilege codes; null for a code the function does not
// list (DELETE is a table privilege only).
const char *PrivilegeName(int32_t code, bool columns)
{
    // Codes 0 to 4 are named. Any other code, and code 3 when listing columns, gives null, and
    // PutPrivilegeRows skips that row.
    switch (code) {
    case 0: return "SELECT";
    case 1: return "INSERT";
    case 2: return "UPDATE";
    case 3: return columns ? nullptr : "DELETE";
    case 4: return "REFERENCES";
    default: return nullptr;
    }
}

// IS_GRANTABLE is NULL when the read reported kDrmWarnNull. Otherwise a stored 0 gives "YES" and
// any other number gives "NO"; for example, 1 gives "NO".
rcCatValue Grantable(int32_t rc, int32_t code)
{
    if (rc == kDrmWarnNull)
        return {};
    return rcCatValue::Str(code == 0 ? "YES" : "NO");
}

// kDrmWarnNull comes back both for a NULL value and for a column the catalog lacks (word 0).
// Either case gives NULL here.
rcCatValue TextOrNull(int32_t rc, const std::string &text)
{
    return rc == kDrmWarnNull ? rcCatValue{} : rcCatValue::Str(text.c_str());
}

rcCatValue NumberOrNull(int32_t rc, int32_t number)
{
    return rc == kDrmWarnNull ? rcCatValue{} : rcCatValue::Num(number);
}

// The privilege rows of one catalog cursor, each put when its column (for
// column privileges) matches columnPattern. 0 at the catalog's end, or a
// negative data-module code.
int32_t PutPrivilegeRows(rcStmt *stmt, TamSession *s, TamInfoRecord &rec,
                         const std::string &qualifier, const char *columnPattern, bool exact)
{
    // A non-null columnPattern selects the column-privilege layout. That layout adds a COLUMN_NAME
    // value and filters rows by it.
    bool columns = columnPattern != nullptr;
    int32_t rc = 0;
    // The loop runs while TamMove returns 0. When it stops, rc holds the code that ended it.
    for (rc = TamMove(s, rec.handle, kDrmMoveFirst); rc == 0;
         rc = TamMove(s, rec.handle, kDrmMoveNext)) {
        std::string table, column, grantor, grantee;
        int32_t code = 0, grantable = 0;
        // Only a negative code ends the whole read. Otherwise table holds the text, or is left
        // empty when nothing was read.
        int32_t r = rcCatReadNullableText(s, rec.handle, rec.word[kPrivTable], &table);
        if (r < 0)
            return r;
        if (columns) {
            r = rcCatReadNullableText(s, rec.handle, rec.word[kPrivColumn], &column);
            if (r < 0)
                return r;
            // A row whose column does not match is skipped before its remaining values are read.
            if (!rcCatNameMatches(column.c_str(), columnPattern, exact))
                continue;
        }
        // The grantor's code is kept so that a NULL grantor becomes a NULL GRANTOR. The grantee is
        // always put as text.
        int32_t grantorRc = rcCatReadNullableText(s, rec.handle, rec.word[kPrivGrantor], &grantor);
        if (grantorRc < 0)
            return grantorRc;
        if ((r = rcCatReadNullableText(s, rec.handle, rec.word[kPrivGrantee], &grantee)) < 0)
            return r;
        if ((r = rcCatReadNullableNumber(s, rec.handle, rec.word[kPrivCode], &code)) < 0)
            return r;
        int32_t grantableRc =
            rcCatReadNullableNumber(s, rec.handle, rec.word[kPrivGrantable], &grantable);
        if (grantableRc < 0)
            return grantableRc;
        // An unlisted code is dropped only after all its values were read, so a failing read there
        // still ends the loop.
        const char *privilege = PrivilegeName(code, columns);
        if (privilege == nullptr)
            continue;
        // Table privileges fill 7 of the 8 slots and column privileges fill all 8. n counts the
        // filled slots.
        rcCatValue row[8];
        int n = 0;
        row[n++] = rcCatValue::Str(qualifier.c_str());
        row[n++] = {};
        row[n++] = rcCatValue::Str(table.c_str());
        if (columns)
            row[n++] = rcCatValue::Str(column.c_str());
        row[n++] = TextOrNull(grantorRc, grantor);
        row[n++] = rcCatValue::Str(grantee.c_str());
        row[n++] = rcCatValue::Str(privilege);
        row[n++] = Grantable(grantableRc, grantable);
        // Returning 1 marks a put failure, which rcCatPutRow has already posted. It is kept apart
        // from the negative data-module codes.
        if (rcCatPutRow(stmt, row) != 0)
            return 1;
    }
    // End of catalog becomes 0. Any other code that stopped the moves is returned for the caller
    // to post.
    return rcCatIsEnd(rc) ? 0 : rc;
}

// A PutPrivilegeRows that failed (rc not 0), its cursor closed: a row that
// could not be put is posted already, a data-module code is posted now; the
// result goes.
int16_t PrivilegeRowsFailed(rcStmt *stmt, int32_t rc)
{
    // A positive rc means rcCatPutRow failed and already posted. A negative rc is a data-module
    // code that has not been posted yet.
    return rc > 0 ? rcCatFail(stmt) : rcCatFailDrm(stmt, rc);
}

// Ends a privilege or key read: the catalog cursor and the tables go.
void Close(TamSession *s, TamTableHandle *catalog, TamTableHandle *a, TamTableHandle *b = nullptr)
{
    // The catalog cursor is closed first, then b, then a. Null handles are skipped, so callers
    // pass only what they opened.
    if (catalog)
        TamCloseTable(s, catalog);
    if (b)
        TamCloseTable(s, b);
    if (a)
        TamCloseTable(s, a);
}

// Given is true for any supplied argument, even "". GivenEmpty is true only for an argument
// supplied as "".
bool Given(const char *s) { return s != nullptr; }
bool GivenEmpty(const char *s) { return s != nullptr && s[0] == '\0'; }

} // namespace

// Word 0 means the catalog has no such column, so kDrmWarnNull is returned without a read and out
// stays empty.
int32_t rcCatReadNullableText(TamSession *s, TamTableHandle *h, uint32_t column, std::string *out)
{
    out->clear();
    if (column == 0)
        return kDrmWarnNull;
    // The buffer is zeroed and has one byte more than the size requested, so the text always ends
    // in a NUL.
    char buffer[kTamNameMax + 2] = {};
    uint32_t got = 0;
    int32_t rc = TamGetColumn(s, h, column, buffer, kTamNameMax + 1, &got, nullptr, SQL_CHAR);
    if (rc == kDrmWarnNull)
        return rc;
    // On truncation, at most kTamNameMax bytes are kept.
    if (rc == kDrmWarnTruncated)
        got = kTamNameMax;
    else if (rc != 0)
        return rc;
    // strnlen stops at the first NUL within the reported length, which is capped at kTamNameMax +
    // 1 bytes.
    out->assign(buffer, strnlen(buffer, got < kTamNameMax + 1 ? got : kTamNameMax + 1));
    return 0;
}

// out is zeroed first, so NULL or a missing column reads as 0. Any code other than kDrmWarnNull or
// a negative code is reported as 0.
int32_t rcCatReadNullableNumber(TamSession *s, TamTableHandle *h, uint32_t column, int32_t *out)
{
    *out = 0;
    if (column == 0)
        return kDrmWarnNull;
    uint32_t got = 0;
    int32_t rc = TamGetColumn(s, h, column, out, sizeof *out, &got, nullptr, SQL_INTEGER);
    return rc == kDrmWarnNull || rc < 0 ? rc : 0;
}

// Each byte is upper-cased through the code-page 1252 table, so the length never changes.
std::string rcCatUpper(const std::string &name)
{
    std::string up = name;
    for (char &c : up)
        c = static_cast<char>(rcCollateUpper1252(static_cast<unsigned char>(c)));
    return up;
}

// Builds SQLForeignKeys from the data module's foreign-key catalog for the primary table, the
// foreign table, or both, whichever are given. It is refused as not capable without the
// capability.
int16_t rcCatForeignKeysPrepare(rcStmt *stmt, rcCatConn *conn, const char *pkQualifier,
                                const char *pkOwner, const char *pkTable, const char *fkQualifier,
                                const char *fkOwner, const char *fkTable)
{
    if ((conn->Capabilities() & RC_CAT_CAP_FOREIGN_KEY) == 0)
        return rcCatNotCapable(stmt, 0);
    // An owner on either side is refused.
    rcCatArgs pk, fk;
    // Both sides are checked before the result is begun, so a rejected argument leaves no result.
    if (rcCatCheckArgs(stmt, conn, pkQualifier, pkOwner, &pk) != 0 ||
        rcCatCheckArgs(stmt, conn, fkQualifier, fkOwner, &fk) != 0)
        return -1;
    if (rcCatBegin(stmt, RC_CAT_FOREIGN_KEYS) != 0)
        return -1;
    // A qualifier or table given as "" names nothing.
    if (GivenEmpty(pkQualifier) || GivenEmpty(fkQualifier) || GivenEmpty(pkTable) ||
        GivenEmpty(fkTable))
        return rcCatFinishOrFail(stmt);
    TamSession *s = conn->Session();
    TamTableHandle *primary = nullptr, *foreign = nullptr;
    // A given table that cannot be opened gives an empty result, not an error.
    if (Given(pkTable) && TamOpenTable(s, nullptr, pk.qualifier.c_str(),
                                       rcCatUnquote(pkTable).c_str(), 0, &primary) != 0)
        return rcCatFinishOrFail(stmt);
    if (Given(fkTable) && TamOpenTable(s, nullptr, fk.qualifier.c_str(),
                                       rcCatUnquote(fkTable).c_str(), 0, &foreign) != 0) {
        // primary may be null here; Close skips a null handle.
        Close(s, nullptr, primary);
        return rcCatFinishOrFail(stmt);
    }
    // With only the foreign-key table given the keys it refers to are listed
    // by PKTABLE_NAME, PKCOLUMN_NAME, KEY_SEQ; otherwise by FKTABLE_NAME,
    // FKCOLUMN_NAME, KEY_SEQ (the result's own keys), which here follow.
    if (primary == nullptr && foreign != nullptr) {
        TempTable *t = rcCatResultOf(stmt)->table;
        // If setting any key fails, both tables are closed before the result fails.
        if (rcTmpSetSortKey(t, 0, 2, false) != 0 || rcTmpSetSortKey(t, 1, 3, false) != 0 ||
            rcTmpSetSortKey(t, 3, 6, false) != 0 || rcTmpSetSortKey(t, 4, 7, false) != 0) {
            Close(s, nullptr, primary, foreign);
            return rcCatFail(stmt);
        }
    }
    TamInfoRecord rec{};
    // A failure to open the catalog closes both tables, then posts the data-module code.
    int32_t rc = TamGetTableForeignKeyInfo(s, primary, foreign, &rec);
    if (rc != 0) {
        Close(s, nullptr, primary, foreign);
        return rcCatFailDrm(stmt, rc);
    }
    for (rc = TamMove(s, rec.handle, kDrmMoveFirst); rc == 0;
         rc = TamMove(s, rec.handle, kDrmMoveNext)) {
        std::string pkName, pkColumn, fkName, fkColumn, keyName, primaryName;
        int32_t seq = 0, update = 0, remove = 0;
        // All nine reads run for each row before any is checked. Their codes also decide below
        // which values become NULL.
        int32_t r[9] = {
            rcCatReadNullableText(s, rec.handle, rec.word[kFkPrimaryTable], &pkName),
            rcCatReadNullableText(s, rec.handle, rec.word[kFkPrimaryColumn], &pkColumn),
            rcCatReadNullableText(s, rec.handle, rec.word[kFkForeignTable], &fkName),
            rcCatReadNullableText(s, rec.handle, rec.word[kFkForeignColumn], &fkColumn),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kFkKeySeq], &seq),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kFkUpdateRule], &update),
            rcCatReadNullableNumber(s, rec.handle, rec.word[kFkDeleteRule], &remove),
            rcCatReadNullableText(s, rec.handle, rec.word[kFkName], &keyName),
            rcCatReadNullableText(s, rec.handle, rec.word[kFkPrimaryName], &primaryName),
        };
        // The first failing code ends the loop. It is posted after the cursor and tables are
        // closed.
        rc = rcCatFirstFailure(r);
        if (rc != 0)
            break;
        // KEY_SEQ is put as read, so a NULL sequence appears as 0. The rules and key names become
        // NULL instead.
        rcCatValue row[13] = {
            rcCatValue::Str(pk.qualifier.c_str()),
            {},
            rcCatValue::Str(pkName.c_str()),
            rcCatValue::Str(pkColumn.c_str()),
            rcCatValue::Str(fk.qualifier.c_str()),
            {},
            rcCatValue::Str(fkName.c_str()),
            rcCatValue::Str(fkColumn.c_str()),
            rcCatValue::Num(seq),
            NumberOrNull(r[5], update),
            NumberOrNull(r[6], remove),
            TextOrNull(r[7], keyName),
            TextOrNull(r[8], primaryName),
        };
        if (rcCatPutRow(stmt, row) != 0) {
            Close(s, rec.handle, primary, foreign);
            return rcCatFail(stmt);
        }
    }
    Close(s, rec.handle, primary, foreign);
    // A code other than end of catalog, whether from a move or a read, is posted after everything
    // is closed.
    if (!rcCatIsEnd(rc))
        return rcCatFailDrm(stmt, rc);
    return rcCatFinishOrFail(stmt);
}

// Builds SQLTablePrivileges. Every table of the qualifier whose name matches the pattern
// contributes the rows of its privilege catalog.
int16_t rcCatTablePrivilegesPrepare(rcStmt *stmt, rcCatConn *conn, const char *qualifier,
                                    const char *owner, const char *table)
{
    if ((conn->Capabilities() & RC_CAT_CAP_TABLE_PRIVILEGE) == 0)
        return rcCatNotCapable(stmt, 0);
    rcCatArgs a;
    if (rcCatCheckArgs(stmt, conn, qualifier, owner, &a) != 0)
        return -1;
    // The pattern is "" for an empty pattern, "%" when no table was given, and otherwise the
    // unquoted table argument.
    std::string pattern = a.emptyPattern ? "" : table ? rcCatUnquote(table) : "%";
    bool exact = (conn->Capabilities() & RC_CAT_CAP_TABLE_CASE) != 0;
    // With no column pattern, PutPrivilegeRows never compares columns, so this flag has no effect
    // there.
    bool exactColumns = (conn->Capabilities() & RC_CAT_CAP_COLUMN_CASE) != 0;
    if (rcCatBegin(stmt, RC_CAT_TABLE_PRIVILEGES) != 0)
        return -1;
    TamSession *s = conn->Session();
    std::vector<rcCatTableEntry> entries;
    if (int32_t rc = rcCatReadTables(s, a.qualifier, &entries); rc != 0)
        return rcCatFailDrm(stmt, rc);
    for (const rcCatTableEntry &e : entries) {
        if (!rcCatNameMatches(e.name.c_str(), pattern.c_str(), exact))
            continue;
        // A table that cannot be opened, or whose catalog cannot be, is
        // passed over.
        TamTableHandle *h = nullptr;
        if (TamOpenTable(s, nullptr, a.qualifier.c_str(), e.name.c_str(), 0, &h) != 0)
            continue;
        TamInfoRecord rec{};
        if (TamGetTablePrivilegeInfo(s, h, &rec) != 0) {
            Close(s, nullptr, h);
            continue;
        }
        // The cursor and table are closed before any failure is reported, and the first failure
        // ends the result.
        int32_t rc = PutPrivilegeRows(stmt, s, rec, a.qualifier, nullptr, exactColumns);
        Close(s, rec.handle, h);
        if (rc != 0)
            return PrivilegeRowsFailed(stmt, rc);
    }
    return rcCatFinishOrFail(stmt);
}

// Builds SQLColumnPrivileges for one named table. Column names are matched against the column
// pattern, with "%" used when no column is given.
int16_t rcCatColumnPrivilegesPrepare(rcStmt *stmt, rcCatConn *conn, const char *qualifier,
                                     const char *owner, const char *table, const char *column)
{
    if ((conn->Capabilities() & RC_CAT_CAP_COLUMN_PRIVILEGE) == 0)
        return rcCatNotCapable(stmt, 0);
    rcCatArgs a;
    if (rcCatCheckArgs(stmt, conn, qualifier, owner, &a) != 0)
        return -1;
    if (rcCatBegin(stmt, RC_CAT_COLUMN_PRIVILEGES) != 0)
        return -1;
    std::string name = rcCatUnquote(table);
    if (a.emptyPattern || name.empty())
        return rcCatFinishOrFail(stmt);
    std::string pattern = column ? rcCatUnquote(column) : "%";
    // The data module is asked for one column only when the pattern names one.
    const char *asked =
        column && !rcCatPatternHasWildcards(pattern.c_str(), '\\') ? pattern.c_str() : nullptr;
    TamSession *s = conn->Session();
    TamTableHandle *h = nullptr;
    int32_t rc = TamOpenTable(s, nullptr, a.qualifier.c_str(), name.c_str(), 0, &h);
    // A missing table gives an empty result; any other open failure is posted.
    if (rc == kDrmErrNoTable)
        return rcCatFinishOrFail(stmt);
    if (rc != 0)
        return rcCatFailDrm(stmt, rc);
    TamInfoRecord rec{};
    rc = TamGetTableColumnPrivilegeInfo(s, h, asked, &rec);
    // kDrmErrNoTable from the catalog read is likewise an empty result once the table is closed.
    if (rc == kDrmErrNoTable) {
        Close(s, nullptr, h);
        return rcCatFinishOrFail(stmt);
    }
    if (rc != 0) {
        Close(s, nullptr, h);
        return rcCatFailDrm(stmt, rc);
    }
    bool exact = (conn->Capabilities() & RC_CAT_CAP_COLUMN_CASE) != 0;
    // The column pattern is matched again here even when only one column was asked for.
    rc = PutPrivilegeRows(stmt, s, rec, a.qualifier, pattern.c_str(), exact);
    Close(s, rec.handle, h);
    if (rc != 0)
        return PrivilegeRowsFailed(stmt, rc);
    return rcCatFinishOrFail(stmt);
}
