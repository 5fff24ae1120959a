// SQLStatistics, SQLPrimaryKeys and the best row identifier of
// SQLSpecialColumns: the index catalog of one table (see rccat.h).
#include "driver/engine/catalog/rccat_impl.h"

#include <sqlext.h>

#include "driver/core/rcmsgid.h"
#include "driver/engine/tree/rcstmt.h"

namespace {

// FindTables keeps only catalog entries of this type. An entry of any other type is skipped even
// when its name matches.
constexpr uint32_t kDrmTableType = 1;
// In rcCatBestRowId a column without this bit counts as nullable. When nullable columns are not
// allowed, any index that contains such a column is passed over.
constexpr uint32_t kNotNull = 0x4; // data-module column attribute

// A statistic the table catalog gives; 0 there means it does not know.
rcCatValue Known(uint32_t value)
{
    // A count of 0 gives an empty value (NULL), while a count of 250 gives the number 250.
    return value != 0 ? rcCatValue::Num(static_cast<int32_t>(value)) : rcCatValue{};
}

// The server tables named exactly by name (without regard to case unless
// the data source compares names with case), with their names as stored.
int16_t FindTables(rcStmt *stmt, rcCatConn *conn, const std::string &qualifier,
                   const std::string &name, std::vector<rcCatTableEntry> *out)
{
    std::vector<rcCatTableEntry> entries;
    // The whole table catalog of the qualifier is read, and the name filter is applied afterwards
    // in the loop below.
    int32_t rc = rcCatReadTables(conn->Session(), qualifier, &entries);
    // When the read fails, the data-module code is posted, its result is returned, and nothing is
    // added to out.
    if (rc != 0)
        return rcCatPostDrm(stmt, rc);
    // With the case bit set, names must be equal exactly. Without it, rcCatNameEquals ignores
    // case, so more than one stored table can match a single name.
    bool exact = (conn->Capabilities() & RC_CAT_CAP_TABLE_CASE) != 0;
    // Matching entries are moved into out because the local list is dropped on return. Their order
    // in out is the catalog's order.
    for (rcCatTableEntry &e : entries)
        if (e.type == kDrmTableType && rcCatNameEquals(e.name.c_str(), name.c_str(), exact))
            out->push_back(std::move(e));
    return 0;
}

// Checks the arguments, begins the result of source and finds the tables
// named exactly by table (none for an empty pattern or name). 0 with the
// tables; -1 posted (the result released once begun).
int16_t BeginOverTables(rcStmt *stmt, rcCatConn *conn, const char *qualifier, const char *owner,
                        const char *table, uint16_t source, rcCatArgs *a,
                        std::vector<rcCatTableEntry> *tables)
{
    // The arguments are checked before the result is begun, so a rejected argument returns -1 with
    // no result left to release.
    if (rcCatCheckArgs(stmt, conn, qualifier, owner, a) != 0)
        return -1;
    if (rcCatBegin(stmt, source) != 0)
        return -1;
    // An empty pattern or a missing or empty table name is not an error. It leaves tables empty,
    // so the caller finishes with an empty result.
    if (a->emptyPattern || table == nullptr || table[0] == '\0')
        return 0;
    // The name is unquoted before it is compared. FindTables has already posted any failure, and
    // rcCatFail releases the result begun above.
    if (FindTables(stmt, conn, a->qualifier, rcCatUnquote(table), tables) != 0)
        return rcCatFail(stmt);
    return 0;
}

// Opens a table and reads its index catalog (and, when asked, its columns).
// 0 with the rows; 1 when the table cannot be opened (no error); -1 posted.
int16_t ReadTable(rcStmt *stmt, rcCatConn *conn, const std::string &qualifier,
                  const std::string &table, std::vector<rcCatIndexRow> *indexes,
                  std::vector<rcCatTableColumn> *columns)
{
    TamSession *s = conn->Session();
    TamTableHandle *h = nullptr;
    // A table that cannot be opened returns 1 without posting anything, so callers treat it as a
    // table with no index rows.
    if (TamOpenTable(s, nullptr, qualifier.c_str(), table.c_str(), 0, &h) != 0)
        return 1;
    // Columns are read only when the index read succeeded and the caller asked for them.
    int32_t rc = rcCatReadIndexes(s, h, indexes);
    if (rc == 0 && columns != nullptr)
        rc = rcCatReadColumns(s, h, conn->MaxColumns(), columns);
    // The handle is closed on every path after a successful open, and this happens before any
    // error is posted.
    TamCloseTable(s, h);
    // rc is a data-module code from either read. A nonzero code is posted here.
    return rc == 0 ? 0 : rcCatPostDrm(stmt, rc);
}

} // namespace

// Builds the SQLStatistics result. Each matched table gets one SQL_TABLE_STAT row with its
// cardinality and pages, followed by one row per index column. When unique is SQL_INDEX_UNIQUE,
// only unique indexes are listed.
int16_t rcCatStatisticsPrepare(rcStmt *stmt, rcCatConn *conn, const char *qualifier,
                               const char *owner, const char *table, uint16_t unique)
{
    rcCatArgs a;
    std::vector<rcCatTableEntry> tables;
    if (BeginOverTables(stmt, conn, qualifier, owner, table, RC_CAT_STATISTICS, &a, &tables) != 0)
        return -1;
    // q points into a.qualifier, which lives until the function returns, so the row values made
    // from it stay valid through rcCatPutRow.
    const char *q = a.qualifier.c_str();
    for (const rcCatTableEntry &e : tables) {
        std::vector<rcCatIndexRow> indexes;
        // Statistics need only the index rows, so no columns are read.
        int16_t rc = ReadTable(stmt, conn, a.qualifier, e.name, &indexes, nullptr);
        if (rc < 0)
            return rcCatFail(stmt);
        // A table that cannot be opened gives no rows at all, not even its statistics row.
        if (rc > 0)
            continue;
        const char *name = e.name.c_str();
        // The statistics row leaves every index field NULL. It sets only the qualifier, the table
        // name, TYPE as SQL_TABLE_STAT, and the cardinality and pages when they are known.
        rcCatValue stat[13] = {rcCatValue::Str(q),
                               {},
                               rcCatValue::Str(name),
                               {},
                               {},
                               {},
                               rcCatValue::Num(SQL_TABLE_STAT),
                               {},
                               {},
                               {},
                               Known(e.cardinality),
                               Known(e.pages),
                               {}};
        if (rcCatPutRow(stmt, stat) != 0)
            return rcCatFail(stmt);
        // Index rows are put in the order rcCatReadIndexes returned them; nothing is sorted here.
        for (const rcCatIndexRow &x : indexes) {
            // NON_UNIQUE is the inverse of the flag, so a unique index reports SQL_FALSE.
            bool isUnique = (x.flags & RC_CAT_INDEX_UNIQUE) != 0;
            // Any other value of unique, including SQL_INDEX_ALL, lists every index.
            if (unique == SQL_INDEX_UNIQUE && !isUnique)
                continue;
            // ORDINAL_POSITION is 1-based, so a stored position of 0 becomes 1. A collation of 1
            // gives "D" and any other value gives "A".
            rcCatValue row[13] = {rcCatValue::Str(q),
                                  {},
                                  rcCatValue::Str(name),
                                  rcCatValue::Num(isUnique ? SQL_FALSE : SQL_TRUE),
                                  {},
                                  rcCatValue::Str(x.indexName.c_str()),
                                  rcCatValue::Num((x.flags & RC_CAT_INDEX_CLUSTERED) != 0
                                                      ? SQL_INDEX_CLUSTERED
                                                      : SQL_INDEX_OTHER),
                                  rcCatValue::Num(static_cast<int32_t>(x.position + 1)),
                                  rcCatValue::Str(x.column.c_str()),
                                  rcCatValue::Str(x.collation == 1 ? "D" : "A"),
                                  {},
                                  {},
                                  {}};
            if (rcCatPutRow(stmt, row) != 0)
                return rcCatFail(stmt);
        }
    }
    return rcCatFinishOrFail(stmt);
}

// Builds the SQLPrimaryKeys result from the first matched table. It puts one row for each index
// row flagged primary, with KEY_SEQ equal to the stored position plus one. It is refused as not
// capable when the data source lacks the capability.
int16_t rcCatPrimaryKeysPrepare(rcStmt *stmt, rcCatConn *conn, const char *qualifier,
                                const char *owner, const char *table)
{
    if ((conn->Capabilities() & RC_CAT_CAP_PRIMARY_KEY) == 0)
        return rcCatNotCapable(stmt, 0);
    rcCatArgs a;
    std::vector<rcCatTableEntry> tables;
    if (BeginOverTables(stmt, conn, qualifier, owner, table, RC_CAT_PRIMARY_KEYS, &a, &tables) != 0)
        return -1;
    if (tables.empty())
        return rcCatFinishOrFail(stmt);
    // Only the first match is used, even when names that differ only in case match several tables.
    const rcCatTableEntry &e = tables.front();
    std::vector<rcCatIndexRow> indexes;
    // A result of 1 (the table cannot be opened) leaves indexes empty, so the result finishes with
    // no rows.
    int16_t rc = ReadTable(stmt, conn, a.qualifier, e.name, &indexes, nullptr);
    if (rc < 0)
        return rcCatFail(stmt);
    for (const rcCatIndexRow &x : indexes) {
        if ((x.flags & RC_CAT_INDEX_PRIMARY) == 0)
            continue;
        // PK_NAME is NULL for an index stored without a name.
        rcCatValue row[6] = {rcCatValue::Str(a.qualifier.c_str()),
                             {},
                             rcCatValue::Str(e.name.c_str()),
                             rcCatValue::Str(x.column.c_str()),
                             rcCatValue::Num(static_cast<int32_t>(x.position + 1)),
                             rcCatValue::Str(x.indexName.empty() ? nullptr : x.indexName.c_str())};
        if (rcCatPutRow(stmt, row) != 0)
            return rcCatFail(stmt);
    }
    return rcCatFinishOrFail(stmt);
}

// Builds the SQLSpecialColumns best-row-identifier result for the first matched table. The first
// qualifying primary index supplies the rows; failing that, the first qualifying unique index
// does. Each column of that index gives one row.
int16_t rcCatBestRowId(rcStmt *stmt, rcCatConn *conn, const char *qualifier, const char *owner,
                       const char *table, bool allowNullable)
{
    rcCatArgs a;
    if (rcCatCheckArgs(stmt, conn, qualifier, owner, &a) != 0)
        return -1;
    if (rcCatBegin(stmt, RC_CAT_SPECIAL_COLUMNS) != 0)
        return -1;
    // Emptiness is tested on the unquoted name, so a table argument that unquotes to "" also gives
    // an empty result.
    std::string name = rcCatUnquote(table);
    if (a.emptyPattern || name.empty())
        return rcCatFinishOrFail(stmt);
    std::vector<rcCatTableEntry> tables;
    if (FindTables(stmt, conn, a.qualifier, name, &tables) != 0)
        return rcCatFail(stmt);
    if (tables.empty())
        return rcCatFinishOrFail(stmt);
    std::vector<rcCatIndexRow> indexes;
    std::vector<rcCatTableColumn> columns;
    // Columns are read as well, both for the nullability test and for each row's type.
    int16_t rc = ReadTable(stmt, conn, a.qualifier, tables.front().name, &indexes, &columns);
    if (rc < 0)
        return rcCatFail(stmt);
    // This is a linear, case-sensitive search by name. It returns nullptr when an index names a
    // column that is not in the column list.
    auto columnOf = [&](const std::string &c) -> const rcCatTableColumn * {
        for (const rcCatTableColumn &t : columns)
            if (t.name == c)
                return &t;
        return nullptr;
    };
    // An index is its run of rows with one name; it qualifies when it has
    // the mark and, unless nullable columns are allowed, none of its
    // columns may be NULL.
    auto choose = [&](uint32_t mark, size_t *first, size_t *last) {
        for (size_t i = 0; i < indexes.size();) {
            size_t j = i;
            // The mark is tested on the first row of the run only.
            bool ok = (indexes[i].flags & mark) != 0;
            // The rows of one index must be adjacent. The run ends at the first row with another
            // name, so a name split into two runs is judged as two indexes.
            for (; j < indexes.size() && indexes[j].indexName == indexes[i].indexName; ++j) {
                const rcCatTableColumn *c = columnOf(indexes[j].column);
                // A column that is not found disqualifies the index. For example, with nullable
                // columns disallowed, an index on (id, note) is skipped when note lacks kNotNull.
                if (c == nullptr || (!allowNullable && (c->attributes & kNotNull) == 0))
                    ok = false;
            }
            // The range [first, last) is half-open. For example, runs of 2 and 3 rows where only
            // the second qualifies give first 2 and last 5.
            if (ok) {
                *first = i;
                *last = j;
                return true;
            }
            i = j;
        }
        return false;
    };
    size_t first = 0, last = 0;
    // The unique indexes are searched only when no primary index qualifies.
    if (!choose(RC_CAT_INDEX_PRIMARY, &first, &last) && !choose(RC_CAT_INDEX_UNIQUE, &first, &last))
        return rcCatFinishOrFail(stmt);
    for (size_t i = first; i < last; ++i) {
        // c cannot be null here, because choose rejected every run that has an unknown column.
        const rcCatTableColumn *c = columnOf(indexes[i].column);
        rcCatTypeDesc t;
        // When a type cannot be described, the result is finished with the rows put so far and no
        // error is posted.
        if (conn->DescribeDrmType(c->drmType, c->length, c->precision, c->scale, &t) != 0)
            return rcCatFinishOrFail(stmt);
        // SCOPE is NULL and PSEUDO_COLUMN 0 (SQL_PC_UNKNOWN), as the
        // driver has always told them.
        rcCatValue row[8] = {rcCatValue{},
                             rcCatValue::Str(c->name.c_str()),
                             rcCatValue::Num(t.sqlType),
                             rcCatValue::Str(t.typeName.c_str()),
                             rcCatValue::Num(t.precision),
                             rcCatValue::Num(t.length),
                             t.hasScale ? rcCatValue::Num(t.scale) : rcCatValue{},
                             rcCatValue::Num(SQL_PC_UNKNOWN)};
        if (rcCatPutRow(stmt, row) != 0)
            return rcCatFail(stmt);
    }
    return rcCatFinishOrFail(stmt);
}
