// Table and index definitions on a statement handle (see rcstmt_define.h).
#include "driver/odbc/rcstmt_define.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/catalog/rccat_impl.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tree/rcprsnode.h"
#include "driver/engine/tree/rcprssym.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rctypecat.h"

// What execution of a prepared definition needs.
struct rcStmtDefinition {
    struct Column {
        std::string name;
        TamColumnDef def;
    };
    struct Index {
        std::string name;
        uint32_t kindCode = 0;
        std::vector<std::string> keys; // "+name" or "-name"
    };
    // The qualifier is the connection's unless the statement names a path; the table name may be
    // upper-cased by TableNameOf, but the database name never is.
    std::string database;
    std::string table;
    // Set only by PrepareCreateIndex and PrepareDropIndex; ExecuteOnTable passes it to
    // TamDeleteIndex for DROP INDEX.
    std::string index; // CREATE and DROP INDEX
    // Kept in declaration order, which is the order ExecuteCreateTable creates the columns in.
    std::vector<Column> columns;
    std::vector<Index> indexes;
};

namespace {

// Index kind codes the data module takes.
constexpr uint32_t kIndexPrimaryKey = 0;
// A non-unique CREATE INDEX uses its key count as the kind code instead of one of these constants.
constexpr uint32_t kIndexUnique = 2;
// CreateIndexes keeps adding keys only while each key with its NUL still fits in this many bytes;
// the first key that would overflow and all keys after it are left out.
constexpr size_t kKeyTextMax = 436;
constexpr uint32_t kNullable = 4; // column definition: the column allows NULL
// When TamCreateColumn returns this code, the record-size text is added to the failed-column
// message.
constexpr int32_t kDrmRecordTooLong = -1026;

// Strips exactly one pair of enclosing double quotes: "\"a b\"" becomes "a b", while a lone "\""
// (size 1) and null text (empty) pass through unchanged.
std::string Unquote(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// Compares with toupper per byte and is true only when both strings end together: "abc" against
// "ab" stops at 'c' versus NUL and is false.
bool EqualNoCase(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Searches only the direct children of n, in order, and returns the first with the id; a null n
// gives null.
const rcParseNode *Child(const rcParseNode *n, uint16_t id)
{
    for (const rcParseNode *c = n ? n->child : nullptr; c; c = c->next)
        if (c->id == id)
            return c;
    return nullptr;
}

// Posts msg with a string-table text formatted with arg; -1.
int16_t PostText(rcStmtHandle *s, uint32_t msg, uint32_t textId, const std::string &arg,
                 int32_t native = 0, const char *more = nullptr)
{
    // snprintf cuts longer messages to fit; the string-table text is used as a format with arg as
    // its one string.
    char text[600];
    std::snprintf(text, sizeof text, rcUtlLoadString(textId), arg.c_str());
    std::string all = text;
    if (more)
        all.append(" ").append(more);
    rcErrPost(&s->errors, msg, nullptr, native, all.c_str());
    return -1;
}

int16_t PostDrm(rcStmtHandle *s, int32_t code)
{
    // The data-module code is kept as the native error, and its mapped message is the state.
    rcErrPost(&s->errors, rcErrMapDrm(code), nullptr, code, nullptr);
    return -1;
}

// The name of a TableName node: its database (the connection's qualifier
// when none is given) and table, upper-cased as the data source folds names.
void TableNameOf(rcStmtHandle *s, const rcParseNode *tableName, rcStmtDefinition *d)
{
    d->database = s->conn->qualifier;
    for (const rcParseNode *c = tableName ? tableName->child : nullptr; c; c = c->next) {
        if (c->id == RC_T_PATH)
            d->database = Unquote(c->text);
        else if (c->id == RC_T_IDENTIFIER)
            d->table = Unquote(c->text);
    }
    // The table name is upper-cased only when the source folds to upper case and table names are
    // not case-sensitive.
    uint32_t caps = s->conn->info.capabilities;
    if ((caps & RC_CAP_FOLD_UPPER) != 0 && (caps & RC_CAP_TABLE_CASE) == 0)
        for (char &c : d->table)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The column names of a ColIdList_Opt / IndexColList as key entries.
void KeysOf(const rcParseNode *list, std::vector<std::string> *keys)
{
    // Nested ColIdList nodes are flattened in tree order, and each ColId adds an ascending "+name"
    // entry. A DESC marker turns the sign of the most recent key to '-', so "A, B DESC" gives
    // "+A", "-B", and a DESC before any key is ignored.
    for (const rcParseNode *c = list ? list->child : nullptr; c; c = c->next) {
        if (c->id == RC_N_ColIdList || c->id == RC_N_ColIdList_Opt) {
            KeysOf(c, keys);
        } else if (c->id == RC_N_ColId && c->child) {
            keys->push_back("+" + Unquote(c->child->text));
        } else if (c->id == RC_N_ASCDESC_Opt && c->child && c->child->id == RC_T_DESC &&
                   !keys->empty()) {
            (*keys)[keys->size() - 1][0] = '-';
        }
    }
}

// The connection's type catalog row of a type name; null when it has none.
const rcTypeEntry *TypeNamed(const rcConn *conn, const char *name)
{
    // The first row whose type name matches without regard to case and whose SQL type the
    // connection supports wins.
    for (uint16_t i = 0; i < kRcTypeRows; ++i) {
        const rcTypeEntry *e = rcTypEntry(conn, i);
        if (e->typeName && rcTypHasSqlType(conn, e->sqlType) && EqualNoCase(e->typeName, name))
            return e;
    }
    return nullptr;
}

bool Mentions(const char *params, const char *word)
{
    if (params == nullptr)
        return false;
    // The parameters are lowered before searching, so word must be given in lower case; it matches
    // anywhere as a substring.
    std::string p = params;
    for (char &c : p)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return p.find(word) != std::string::npos;
}

// One ColDef: name, type with its length or precision and scale, and its
// constraints (NOT NULL only). 0, or -1 posted.
int16_t ColumnOf(rcStmtHandle *s, const rcParseNode *colDef, rcStmtDefinition *d)
{
    const rcParseNode *id = Child(colDef, RC_N_ColId);
    const rcParseNode *type = Child(colDef, RC_N_DataType);
    rcStmtDefinition::Column col;
    col.name = Unquote(id && id->child ? id->child->text : "");
    // A maximum of 0 means no limit on column names.
    if (col.name.size() > s->conn->info.colNameMaxLen && s->conn->info.colNameMaxLen != 0)
        return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_COLUMN_NAME_TOO_LONG, col.name);
    const char *typeName = type && type->child ? type->child->text : "";
    const rcTypeEntry *e = TypeNamed(s->conn, typeName);
    int16_t engineType = 0;
    int32_t drmType = 0;
    // The name goes from catalog row to engine type to data-module type; a failure at any of the
    // three steps reports the type name as invalid.
    if (e == nullptr || rcTypEngineTypeOf(s->conn, e->sqlType, &engineType) != 0 ||
        rcTypDrmTypeOf(s->conn, engineType, &drmType) != 0)
        return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_INVALID_COLUMN_TYPE, typeName);
    const rcParseNode *length = Child(type, RC_N_Length);
    const rcParseNode *precision = Child(type, RC_N_Precision);
    const rcParseNode *scale = Child(type, RC_N_Scale);
    auto number = [](const rcParseNode *n) {
        // A missing node or a node with no child counts as 0, which the checks below reject where
        // a value is required.
        return n && n->child ? std::strtoul(n->child->text, nullptr, 10) : 0ul;
    };
    bool takesLength = Mentions(e->createParams, "length");
    // Whether a type takes precision and scale depends on whether its create parameters mention
    // "precision".
    bool takesScale = Mentions(e->createParams, "precision");
    col.def.drmType = static_cast<uint32_t>(drmType);
    // The default size is the octet length, or the precision when the octet length is 0; an
    // explicit length replaces it.
    col.def.length = e->octetLength != 0 ? e->octetLength : e->precision;
    // An explicit length must be allowed by the type, nonzero and at most the row's precision:
    // with precision 255, VARCHAR(300) fails as too long.
    if (length) {
        unsigned long n = number(length);
        if (!takesLength)
            return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_LENGTH_PARAMETER_NOT_SUPPORTED,
                            col.name);
        if (n == 0)
            return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_COLUMN_PARAMETER_1_CANT_SPECIFY,
                            col.name);
        if (n > e->precision)
            return PostText(s, RC_MSG_SYNTAX_ERROR, RC_TXT_MAXIMUM_COLUMN_LENGTH_EXCEEDED,
                            col.name);
        col.def.length = static_cast<uint32_t>(n);
    } else if (precision) {
        // Precision must be 1 up to the row's precision, and scale at most both maxScale and the
        // precision: DECIMAL(5,6) fails since 6 > 5. A missing scale is 0.
        unsigned long p = number(precision), sc = number(scale);
        if (!takesScale)
            return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_LENGTH_PARAMETER_NOT_SUPPORTED,
                            col.name);
        if (p < 1 || p > e->precision)
            return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_PRECISION_OUT_RANGE_COLUMN, col.name);
        if (static_cast<long>(sc) > e->maxScale || sc > p)
            return PostText(s, RC_MSG_INVALID_SCALE_VALUE, RC_TXT_SCALE_OUT_RANGE_COLUMN, col.name);
        col.def.precision = static_cast<uint16_t>(p);
        col.def.scale = static_cast<int16_t>(sc);
    } else if (takesScale) {
        return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_COLUMN_REQUIRES_PRECISION_SCALE_PARAMETERS,
                        col.name);
    } else if (takesLength && !Mentions(e->createParams, "max")) {
        return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_COLUMN_REQUIRES_LENGTH_PARAMETER, col.name);
    }
    bool nullable = true;
    const rcParseNode *cons = Child(colDef, RC_N_ColConDefList_Opt);
    // Only NOT NULL is accepted, as a constraint whose first child is NOT; any other column
    // constraint fails the whole definition.
    for (const rcParseNode *c =
             Child(cons, RC_N_ColConDefList) ? Child(cons, RC_N_ColConDefList)->child : nullptr;
         c; c = c->next) {
        if (c->id != RC_N_ColConDef)
            continue;
        if (c->child && c->child->id == RC_T_NOT)
            nullable = false;
        else
            return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_COLUMN_DOES_NOT_COLUMN_CONSTRAINT,
                            col.name);
    }
    col.def.attributes = nullable ? kNullable : 0;
    d->columns.push_back(std::move(col));
    return 0;
}

int16_t PrepareCreateTable(rcStmtHandle *s, const rcParseNode *root, rcStmtDefinition *d)
{
    // An existing table is refused at preparation time: a table that opens is closed again and the
    // error posted.
    TableNameOf(s, Child(root, RC_N_TableName), d);
    TamTableHandle *trial = nullptr;
    if (TamOpenTable(s->conn->session, nullptr, d->database.c_str(), d->table.c_str(), 0, &trial) ==
        0) {
        TamCloseTable(s->conn->session, trial);
        rcErrRaise(&s->errors, RC_MSG_TABLE_VIEW_ALREADY_EXISTS);
        return -1;
    }
    const rcParseNode *list = Child(root, RC_N_ColElementList);
    // Unique constraints are numbered in order of appearance, giving UQ_T_1, UQ_T_2 for table T;
    // the primary key is always named PK_T.
    uint32_t uniques = 0;
    for (const rcParseNode *el = list ? list->child : nullptr; el; el = el->next) {
        if (el->id != RC_N_ColumnElement || el->child == nullptr)
            continue;
        const rcParseNode *e = el->child;
        if (e->id == RC_N_ColDef) {
            if (ColumnOf(s, e, d) != 0)
                return -1;
        } else if (e->id == RC_N_TableConDef && e->child) {
            const rcParseNode *con = e->child;
            rcStmtDefinition::Index index;
            if (con->id == RC_N_CTPrimaryKey) {
                index.name = "PK_" + d->table;
                index.kindCode = kIndexPrimaryKey;
            } else if (con->id == RC_N_CTUnique) {
                index.name = "UQ_" + d->table + "_" + std::to_string(++uniques);
                index.kindCode = kIndexUnique;
            } else {
                continue; // checks and foreign keys are not kept by the data module
            }
            KeysOf(con, &index.keys);
            d->indexes.push_back(std::move(index));
        }
    }
    return 0;
}

// Opens the definition's table: 0, or a data-module code.
int32_t OpenTable(rcStmtHandle *s, const rcStmtDefinition &d, TamTableHandle **h)
{
    return TamOpenTable(s->conn->session, nullptr, d.database.c_str(), d.table.c_str(), 0, h);
}

int16_t PrepareCreateIndex(rcStmtHandle *s, const rcParseNode *root, rcStmtDefinition *d)
{
    // The table must exist and contain every key column; the handle is opened only to read its
    // columns and is closed before the names are checked.
    TableNameOf(s, Child(root, RC_N_TableName), d);
    const rcParseNode *name = Child(root, RC_T_IDENTIFIER);
    d->index = Unquote(name ? name->text : "");
    rcStmtDefinition::Index index;
    index.name = d->index;
    KeysOf(Child(root, RC_N_IndexColList), &index.keys);
    // A unique index gets kIndexUnique, and any other index gets its key count as its kind code.
    index.kindCode =
        Child(root, RC_N_Unique_Opt) ? kIndexUnique : static_cast<uint32_t>(index.keys.size());
    TamTableHandle *h = nullptr;
    if (int32_t rc = OpenTable(s, *d, &h); rc != 0)
        return PostDrm(s, rc);
    std::vector<rcCatTableColumn> columns;
    int32_t rc = rcCatReadColumns(s->conn->session, h, 0, &columns);
    TamCloseTable(s->conn->session, h);
    if (rc != 0)
        return PostDrm(s, rc);
    // Key names are compared exactly only when the source treats column names as case-sensitive;
    // c_str() + 1 skips the '+' or '-' sign.
    bool exact = (s->conn->info.capabilities & RC_CAP_COLUMN_CASE) != 0;
    for (const std::string &key : index.keys) {
        bool found = false;
        for (const rcCatTableColumn &c : columns)
            found = found || rcCatNameEquals(c.name.c_str(), key.c_str() + 1, exact);
        if (!found)
            return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_INDEX_COLUMN_NOT_FOUND, key.substr(1));
    }
    d->indexes.push_back(std::move(index));
    return 0;
}

int16_t PrepareDropIndex(rcStmtHandle *s, const rcParseNode *root, rcStmtDefinition *d)
{
    // DROP INDEX table.index
    const rcParseNode *name = Child(root, RC_N_IndexName);
    // Exactly two identifiers are expected, the table and then the index; anything else is a
    // syntax error.
    std::vector<std::string> parts;
    for (const rcParseNode *c = name ? name->child : nullptr; c; c = c->next)
        if (c->id == RC_T_IDENTIFIER)
            parts.push_back(Unquote(c->text));
    if (parts.size() != 2) {
        rcErrRaise(&s->errors, RC_MSG_SYNTAX_ERROR);
        return -1;
    }
    // This temporary TableName node lets TableNameOf fold the table name and apply the default
    // qualifier. It points into parts, which outlives the call.
    rcParseNode tableName;
    rcParseNode identifier;
    identifier.id = RC_T_IDENTIFIER;
    identifier.text = parts[0].c_str();
    tableName.child = &identifier;
    TableNameOf(s, &tableName, d);
    d->index = parts[1];
    TamTableHandle *h = nullptr;
    if (int32_t rc = OpenTable(s, *d, &h); rc != 0)
        return PostDrm(s, rc);
    // The index catalog lists every index of the table: the named one must
    // be among them.
    std::vector<rcCatIndexRow> rows;
    int32_t rc = rcCatReadIndexes(s->conn->session, h, &rows);
    TamCloseTable(s->conn->session, h);
    if (rc != 0)
        return PostDrm(s, rc);
    // Index names are compared exactly only when table names are case-sensitive.
    bool exact = (s->conn->info.capabilities & RC_CAP_TABLE_CASE) != 0;
    for (const rcCatIndexRow &row : rows)
        if (rcCatNameEquals(row.indexName.c_str(), d->index.c_str(), exact))
            return 0;
    rcErrRaise(&s->errors, RC_MSG_INVALID_INDEX_NAME_INDEX_NOT);
    return -1;
}

// Creates the indexes of the definition on an open table: 0, or -1 posted.
int16_t CreateIndexes(rcStmtHandle *s, TamTableHandle *h, const rcStmtDefinition &d)
{
    // Each index's keys are joined as NUL-ended entries, and the length passed counts the string's
    // own final NUL: "+A", "-B" give "+A\0-B\0" of size 6, passed as 7. Indexes are created in
    // order, and the first failure stops the loop with earlier indexes left in place.
    for (const rcStmtDefinition::Index &index : d.indexes) {
        std::string keys;
        for (const std::string &k : index.keys) {
            if (keys.size() + k.size() + 1 > kKeyTextMax)
                break;
            keys.append(k).push_back('\0');
        }
        int32_t rc = TamCreateIndex(s->conn->session, h, index.name.c_str(), index.kindCode,
                                    keys.data(), static_cast<uint32_t>(keys.size() + 1));
        // Not-supported gets its own text, still carrying the code as native error.
        if (rc == kDrmErrNotSupported) {
            rcErrPost(&s->errors, RC_MSG_GENERAL_ERROR, nullptr, rc,
                      rcUtlLoadString(RC_TXT_DATABASE_NOT_ABLE_CREATE_KIND));
            return -1;
        }
        if (rc != 0)
            return PostDrm(s, rc);
    }
    return 0;
}

int16_t ExecuteCreateTable(rcStmtHandle *s, const rcStmtDefinition &d)
{
    TamSession *session = s->conn->session;
    TamTableHandle *h = nullptr;
    // A creation failure posts two records: the mapped data-module code, then the unable-to-create
    // text.
    int32_t rc = TamCreateTable(session, d.database.c_str(), d.table.c_str(), &h);
    if (rc != 0) {
        PostDrm(s, rc);
        return PostText(s, RC_MSG_GENERAL_ERROR, RC_TXT_UNABLE_CREATE_TABLE, d.table);
    }
    int16_t failed = 0;
    // The first column failure posts a single record and stops, so neither the later columns nor
    // the indexes are tried.
    for (const rcStmtDefinition::Column &c : d.columns) {
        rc = TamCreateColumn(session, h, c.name.c_str(), c.def, 0);
        if (rc != 0) {
            // One record: the code's message with the column's text.
            std::string more =
                rc == kDrmRecordTooLong ? rcUtlLoadString(RC_TXT_RECORD_SIZE_LIMIT_EXCEEDED) : "";
            PostText(s, rcErrMapDrm(rc), RC_TXT_FAILED_ADD_COLUMN, c.name, rc,
                     more.empty() ? nullptr : more.c_str());
            failed = -1;
            break;
        }
    }
    if (failed == 0)
        failed = CreateIndexes(s, h, d);
    // The table is closed before any delete. After any failure once it is created, the table is
    // deleted so no partial table remains; the delete's own result is not checked.
    TamCloseTable(session, h);
    if (failed != 0)
        TamDeleteTable(session, d.database.c_str(), d.table.c_str());
    return failed;
}

int16_t ExecuteOnTable(rcStmtHandle *s, const rcStmtDefinition &d, uint16_t kind)
{
    TamSession *session = s->conn->session;
    TamTableHandle *h = nullptr;
    // Any failure to open is reported as no such table, whatever code was returned.
    if (OpenTable(s, d, &h) != 0)
        return PostDrm(s, kDrmErrNoTable);
    int16_t r = 0;
    if (kind == RC_KIND_CREATE_INDEX) {
        r = CreateIndexes(s, h, d);
    } else if (kind == RC_KIND_DROP_INDEX) {
        if (int32_t rc = TamDeleteIndex(session, h, d.index.c_str()); rc != 0)
            r = PostDrm(s, rc);
    }
    TamCloseTable(session, h);
    // DROP TABLE only opens and closes the table to check that it exists, and deletes it after the
    // handle is closed.
    if (r == 0 && kind == RC_KIND_DROP_TABLE)
        if (int32_t rc = TamDeleteTable(session, d.database.c_str(), d.table.c_str()); rc != 0)
            r = PostDrm(s, rc);
    return r;
}

} // namespace

bool rcStmtIsDefinition(uint16_t kind)
{
    return kind == RC_KIND_CREATE_TABLE || kind == RC_KIND_CREATE_INDEX ||
           kind == RC_KIND_DROP_INDEX || kind == RC_KIND_DROP_TABLE;
}

int16_t rcStmtPrepareDefinition(rcStmtHandle *s)
{
    // Each preparation replaces any earlier definition. On failure it is reset, so a later
    // execution finds none and reports a general error.
    s->definition = std::make_shared<rcStmtDefinition>();
    const rcParseNode *root = s->prep.root;
    int16_t r = 0;
    switch (s->prep.kind) {
    case RC_KIND_CREATE_TABLE: r = PrepareCreateTable(s, root, s->definition.get()); break;
    case RC_KIND_CREATE_INDEX: r = PrepareCreateIndex(s, root, s->definition.get()); break;
    case RC_KIND_DROP_INDEX: r = PrepareDropIndex(s, root, s->definition.get()); break;
    case RC_KIND_DROP_TABLE:
        // DROP TABLE reads only the name here; whether the table exists is found out at execution.
        TableNameOf(s, Child(root, RC_N_TableName), s->definition.get());
        break;
    default: break;
    }
    if (r != 0)
        s->definition.reset();
    return r;
}

int16_t rcStmtExecuteDefinition(rcStmtHandle *s)
{
    if (!s->definition) {
        rcErrRaise(&s->errors, RC_MSG_GENERAL_ERROR);
        return -1;
    }
    const rcStmtDefinition &d = *s->definition;
    // Only CREATE TABLE builds a new table; the other three kinds work through a handle on an
    // existing one.
    return s->prep.kind == RC_KIND_CREATE_TABLE ? ExecuteCreateTable(s, d)
                                                : ExecuteOnTable(s, d, s->prep.kind);
}
