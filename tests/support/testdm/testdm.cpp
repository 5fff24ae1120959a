// The test data module (see testdm.h): the server's entry table with the
// entries it answers itself put in place of the server's.
#include "tests/support/testdm/testdm.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/Sources/drm_entries.h"
#include "driver/engine/exec/rcexeproc.h"
#include "tests/support/testdm/testdm_join.h"
#include "tests/support/testdm/testdm_keys.h"
#include "tests/support/testdm/testdm_names.h"
#include "tests/support/testdm/testdm_part.h"
#include "tests/support/testdm/testdm_preds.h"
#include "tests/support/testdm/testdm_proc.h"
#include "tests/support/testdm/testdm_types.h"
#include "tests/support/testdm/testdm_views.h"
#include "tests/support/testdm/testdm_reads.h"

namespace {

using U = uintptr_t;

// A value of a catalog row: a text, a number or NULL.
struct Value {
    // The kind says which of the text and number fields holds the value. A Null value uses neither
    // field.
    enum Kind { Null, Text, Number } kind = Null;
    std::string text;
    int32_t number = 0;
};

// The field "-" is the setup file's NULL. Any other field becomes a text value as written.
Value TextOf(const std::string &field)
{
    if (field == "-")
        return {};
    return {Value::Text, field, 0};
}

Value NumberOf(const std::string &field)
{
    if (field == "-")
        return {};
    // strtol stops at the first character that is not a digit, so "12x" gives 12 and "x" gives 0.
    return {Value::Number, "", static_cast<int32_t>(std::strtol(field.c_str(), nullptr, 10))};
}

using Row = std::vector<Value>;

// Compares ASCII names without regard to case, so "Orders" matches "ORDERS". Names of different
// lengths never match.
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

// Holds the facts of one reading of the setup file. BeginSession replaces all of it at each
// session's start.
struct Setup {
    // Maps a session information item to the 32-bit answer GetInfo gives for it.
    std::map<uint32_t, uint32_t> info;
    std::vector<Row> keys;             // fk rows: 9 values
    std::vector<Row> tablePrivileges;  // table, grantor, grantee, code, grantable
    std::vector<Row> columnPrivileges; // table, column, grantor, grantee, code, grantable
    // Procedures in listing order, including the closed ones. A closed procedure is also kept in
    // closedProcedures.
    std::vector<std::string> procedures;
    std::vector<std::string> closedProcedures;                 // listed, but they cannot be opened
    std::vector<std::pair<std::string, Row>> procedureColumns; // procedure, then its row
    std::string log;
    std::map<std::string, int32_t> refusals; // entry name -> the code it answers
};

// Lines of an unknown kind, or with the wrong number of fields, are ignored. A repeated info or
// refuse line replaces the earlier one, while each repeated row line adds another row.
Setup ReadSetup()
{
    Setup s;
    QxTestDmSetupLines([&](const std::string &, std::istringstream &words) {
        std::string kind;
        words >> kind;
        std::vector<std::string> f;
        for (std::string w; words >> w;)
            f.push_back(w);
        if (kind == "info" && f.size() == 2)
            s.info[std::stoul(f[0])] = static_cast<uint32_t>(std::stoul(f[1]));
        else if (kind == "fk" && f.size() == 9)
            s.keys.push_back({TextOf(f[0]), TextOf(f[1]), TextOf(f[2]), TextOf(f[3]),
                              NumberOf(f[4]), NumberOf(f[5]), NumberOf(f[6]), TextOf(f[7]),
                              TextOf(f[8])});
        else if (kind == "tablepriv" && f.size() == 5)
            s.tablePrivileges.push_back(
                {TextOf(f[0]), TextOf(f[1]), TextOf(f[2]), NumberOf(f[3]), NumberOf(f[4])});
        else if (kind == "columnpriv" && f.size() == 6)
            s.columnPrivileges.push_back({TextOf(f[0]), TextOf(f[1]), TextOf(f[2]), TextOf(f[3]),
                                          NumberOf(f[4]), NumberOf(f[5])});
        else if (kind == "procedure" && (f.size() == 1 || f.size() == 2)) {
            s.procedures.push_back(f[0]);
            if (f.size() == 2 && f[1] == "closed")
                s.closedProcedures.push_back(f[0]);
        } else if (kind == "proccolumn" && f.size() == 6)
            s.procedureColumns.push_back(
                {f[0],
                 {TextOf(f[1]), NumberOf(f[2]), NumberOf(f[3]), NumberOf(f[4]), NumberOf(f[5])}});
        else if (kind == "log" && f.size() == 1)
            s.log = f[0];
        else if (kind == "refuse" && f.size() == 2)
            s.refusals[f[0]] = static_cast<int32_t>(std::stol(f[1]));
    });
    return s;
}

// A cursor of this module: the rows of a catalog, a procedure or a table
// being defined.
struct Cursor {
    // Catalog and procedure-list cursors fill rows. Cursors made by OpenProcedure and CreateTable
    // have no rows and only a name.
    std::vector<Row> rows;
    size_t position = 0;
    bool positioned = false;
    std::string name; // a procedure's or a new table's
};

// This module's cursor ids count up from here. Find tells them apart from the server's by looking
// them up in State::cursors, not by their value.
constexpr uint32_t kFirstCursor = 0x7F000000u;

// Holds all of the module's shared state, guarded by lock. The entries hold the lock only around
// their own work and call the server's entries outside it.
struct State {
    std::mutex lock;
    Setup setup;
    std::map<uint32_t, Cursor> cursors;         // this module's
    // Maps a server table cursor to the name it was opened under. The catalogs use it to pick out
    // rows about that table.
    std::map<uint32_t, std::string> tableNames; // the server's table cursors
    uint32_t nextCursor = kFirstCursor;
    // The server's entries as they stood before this module's own entries were set. MakeTable
    // fills it in.
    DrmEntryTable next{}; // the server's entries, under this module's
    DrmEntryTable table{};
};

State &TheState()
{
    // The state is allocated on the heap and never freed, so it outlives static destructors that
    // may still call the entries.
    static State *s = new State; // lives as long as the library
    return *s;
}

const DrmEntryTable &Server() { return DrmServerEntries(); }

// Does nothing unless the setup named a log file. Each line is appended, with the file opened anew
// every time.
void Log(State &st, const std::string &line)
{
    if (st.setup.log.empty())
        return;
    std::ofstream out(st.setup.log, std::ios::app);
    out << line << '\n';
}

Cursor *Find(State &st, uint32_t cursor)
{
    auto it = st.cursors.find(cursor);
    return it == st.cursors.end() ? nullptr : &it->second;
}

// Opens a cursor over rows; its record: size, cursor id, row count, then the
// column number of each word in words (0: none), as many as the record holds.
int32_t OpenRows(State &st, std::vector<Row> rows, const std::vector<uint32_t> &words,
                 uint32_t *info, uint32_t infoLength)
{
    // The record's word 0 is its size in bytes, so n is the number of words the caller has room
    // for. For example, a 48-byte record (n = 12) gets the id, the count and nine column numbers
    // in words 1 to 11. A 20-byte record gets only the first two column numbers.
    uint32_t id = st.nextCursor++;
    uint32_t count = static_cast<uint32_t>(rows.size());
    st.cursors[id].rows = std::move(rows);
    uint32_t n = infoLength / 4;
    if (n > 1)
        info[1] = id;
    if (n > 2)
        info[2] = count;
    for (size_t k = 0; k < words.size() && 3 + k < n; ++k)
        info[3 + k] = words[k];
    return 0;
}

std::string TableOf(State &st, U cursor)
{
    // A cursor not opened through OpenTable gives an empty name. Because Matches needs equal
    // lengths, an empty name matches no row.
    auto it = st.tableNames.find(static_cast<uint32_t>(cursor));
    return it == st.tableNames.end() ? std::string() : it->second;
}

bool Matches(const Value &v, const std::string &name)
{
    return v.kind == Value::Text && SameName(v.text, name);
}

// Answers a read as the server's module does. Columns are numbered from 1, and column 0 or a
// column past the row's width is rejected.
int32_t Retrieve(Cursor &c, uint32_t column, void *buffer, uint32_t length, uint32_t *outLength)
{
    if (!c.positioned || c.position >= c.rows.size())
        return kDrmErrNoCurrentRecord;
    const Row &row = c.rows[c.position];
    if (column == 0 || column > row.size())
        return -1404;
    const Value &v = row[column - 1];
    if (v.kind == Value::Null) {
        // A NULL value writes no bytes and reports a length of 0.
        if (outLength)
            *outLength = 0;
        return kDrmWarnNull;
    }
    if (v.kind == Value::Number) {
        if (length >= 4) {
            std::memcpy(buffer, &v.number, 4);
            *outLength = 4;
        } else if (length >= 2) {
            // A 2- or 3-byte buffer gets the low 16 bits, so 70000 comes back as 4464.
            auto n = static_cast<int16_t>(v.number);
            std::memcpy(buffer, &n, 2);
            *outLength = 2;
        } else {
            return kDrmErrBufferTooSmall;
        }
        return 0;
    }
    // outLength is the full text length even when the text is cut short. For example, "ABCDEFG" in
    // a 5-byte buffer copies "ABCD" plus a NUL, reports 7 and warns of truncation.
    uint32_t n = static_cast<uint32_t>(v.text.size());
    if (outLength)
        *outLength = n;
    if (length == 0)
        return kDrmWarnTruncated;
    uint32_t copied = n < length - 1 ? n : length - 1;
    std::memcpy(buffer, v.text.data(), copied);
    static_cast<char *>(buffer)[copied] = '\0';
    return copied < n ? kDrmWarnTruncated : 0;
}

// ---- the entries this module answers ----

int32_t BeginSession(uint32_t *session, const char *user, const char *password,
                     const char *dataSource)
{
    State &st = TheState();
    {
        std::lock_guard<std::mutex> hold(st.lock);
        // The setup file is read again here, so changes take effect from the next session on.
        // Every session shares the one setup, and cursors that are already open are kept.
        st.setup = ReadSetup();
    }
    return Server().BeginSession(session, user, password, dataSource);
}

int32_t GetInfo(uint32_t session, uint32_t item, void *buffer, uint32_t bufferLength,
                uint32_t *outLength)
{
    State &st = TheState();
    // Items on the driver session always go to the server. Only real sessions can be answered from
    // the setup's info lines.
    if (session != kDrmDriverSession) {
        std::lock_guard<std::mutex> hold(st.lock);
        auto it = st.setup.info.find(item);
        if (it != st.setup.info.end()) {
            // Setup answers are always 4 bytes, so a smaller buffer fails instead of being given
            // part of the value.
            if (bufferLength < 4)
                return kDrmErrBufferTooSmall;
            std::memcpy(buffer, &it->second, 4);
            if (outLength)
                *outLength = 4;
            return 0;
        }
    }
    return Server().GetInfo(session, item, buffer, bufferLength, outLength);
}

int32_t OpenTable(uint32_t session, uint32_t database, const char *table, const char *secondName,
                  uint32_t flags, uint32_t *cursor)
{
    // The server opens the table. Only a successful open records the cursor's name for the
    // catalogs.
    int32_t rc = Server().OpenTable(session, database, table, secondName, flags, cursor);
    if (rc == 0 && cursor && table) {
        State &st = TheState();
        std::lock_guard<std::mutex> hold(st.lock);
        st.tableNames[*cursor] = table;
    }
    return rc;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    State &st = TheState();
    {
        std::lock_guard<std::mutex> hold(st.lock);
        // This module's cursors never reach the server. A server cursor forgets its table name and
        // is then closed by the server.
        if (st.cursors.erase(cursor) != 0)
            return 0;
        st.tableNames.erase(cursor);
    }
    return Server().CloseTable(session, cursor);
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    State &st = TheState();
    {
        std::lock_guard<std::mutex> hold(st.lock);
        if (Cursor *c = Find(st, cursor))
            return QxTestDmMoveOn(*c, direction);
    }
    return Server().Move(session, cursor, direction);
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    State &st = TheState();
    {
        std::lock_guard<std::mutex> hold(st.lock);
        if (Cursor *c = Find(st, cursor))
            return Retrieve(*c, column, buffer, bufferLength, outLength);
    }
    return Server().RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
}

// The cursors this module answers itself.
bool Ours(uint32_t cursor)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    return Find(st, cursor) != nullptr;
}

int32_t GetTableForeignKeyInfo(uint32_t, U primary, U foreign, U info, U length)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    // The value 0xFFFFFFFF for either cursor leaves that side unfiltered. An empty primary and
    // foreign side therefore list every fk row.
    std::string pk = primary == 0xFFFFFFFFu ? "" : TableOf(st, primary);
    std::string fk = foreign == 0xFFFFFFFFu ? "" : TableOf(st, foreign);
    std::vector<Row> rows;
    for (const Row &r : st.setup.keys)
        if ((pk.empty() || Matches(r[0], pk)) && (fk.empty() || Matches(r[2], fk)))
            rows.push_back(r);
    // The nine fk columns are reported as words 3 to 11, in setup order.
    return OpenRows(st, std::move(rows), {1, 2, 3, 4, 5, 6, 7, 8, 9},
                    reinterpret_cast<uint32_t *>(info), static_cast<uint32_t>(length));
}

int32_t GetTablePrivilegeInfo(uint32_t, U table, U info, U length)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    std::string name = TableOf(st, table);
    std::vector<Row> rows;
    for (const Row &r : st.setup.tablePrivileges)
        if (Matches(r[0], name))
            rows.push_back(r);
    // No column-name column: word 4 is 0.
    return OpenRows(st, std::move(rows), {1, 0, 2, 3, 4, 5}, reinterpret_cast<uint32_t *>(info),
                    static_cast<uint32_t>(length));
}

int32_t GetTableColumnPrivilegeInfo(uint32_t, U table, U column, U info, U length)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    std::string name = TableOf(st, table);
    // A null column pointer asks for every column of the table. Otherwise only rows for that
    // column, in any letter case, are kept.
    const char *only = reinterpret_cast<const char *>(column);
    Log(st, std::string("DrmGetTableColumnPrivilegeInfo ") + name + " " + (only ? only : "-"));
    std::vector<Row> rows;
    for (const Row &r : st.setup.columnPrivileges)
        if (Matches(r[0], name) && (only == nullptr || Matches(r[1], only)))
            rows.push_back(r);
    return OpenRows(st, std::move(rows), {1, 2, 3, 4, 5, 6}, reinterpret_cast<uint32_t *>(info),
                    static_cast<uint32_t>(length));
}

// Lists every procedure of the setup, closed ones included, as rows of one text column. Word 2
// gets a fixed 1 instead of the row count that OpenRows writes there.
int32_t GetDatabaseProcedureInfo(uint32_t, U, U info, U length)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    std::vector<Row> rows;
    for (const std::string &p : st.setup.procedures)
        rows.push_back({TextOf(p)});
    // Laid out as the table catalog's record: word 2 the name's column.
    auto *words = reinterpret_cast<uint32_t *>(info);
    uint32_t n = static_cast<uint32_t>(length) / 4;
    uint32_t id = st.nextCursor++;
    st.cursors[id].rows = std::move(rows);
    if (n > 1)
        words[1] = id;
    if (n > 2)
        words[2] = 1;
    return 0;
}

int32_t OpenProcedure(uint32_t, U, U name, U cursor)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    const char *wanted = reinterpret_cast<const char *>(name);
    // Closed names are checked first, so a procedure that is both listed and closed fails to open
    // with the same code as an unknown one.
    for (const std::string &closed : st.setup.closedProcedures)
        if (wanted && SameName(closed, wanted))
            return kDrmErrNoTable;
    for (const std::string &p : st.setup.procedures)
        if (wanted && SameName(p, wanted)) {
            uint32_t id = st.nextCursor++;
            // The cursor has no rows; GetProcedureColumnInfo and ExecProcedure find the procedure
            // by this name.
            st.cursors[id].name = p;
            *reinterpret_cast<uint32_t *>(cursor) = id;
            return 0;
        }
    return kDrmErrNoTable;
}

int32_t GetProcedureColumnInfo(uint32_t, U procedure, U info, U length)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    Cursor *p = Find(st, static_cast<uint32_t>(procedure));
    if (p == nullptr)
        return kDrmErrBadCursor;
    std::vector<Row> rows;
    // The setup row holds name, kind, type, length and attributes at indices 0 to 4.
    for (const auto &[owner, row] : st.setup.procedureColumns)
        if (SameName(owner, p->name)) {
            // Columns 1-5 as a call's preparation reads them (name, use,
            // SQL type, length, scale), then the catalog's kind, data-module
            // type, length and attributes.
            int32_t kind = row[1].number, type = row[2].number;
            static constexpr int32_t kUse[] = {SQL_RESULT_COL, SQL_RETURN_VALUE, SQL_PARAM_INPUT,
                                               SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT};
            // The kind indexes kUse, so kind 2 gives SQL_PARAM_INPUT. A kind outside 0 to 4, or a
            // NULL kind (0 gives SQL_RESULT_COL), is mapped by the same check.
            int32_t use = kind >= 0 && kind < 5 ? kUse[kind] : 0;
            // Type 4 gives SQL_INTEGER, and types 10 and 104 give SQL_VARCHAR. Any other type
            // gives 0.
            int32_t sqlType = type == 4 ? SQL_INTEGER : type == 10 || type == 104 ? SQL_VARCHAR : 0;
            // The row's nine columns are name, use, SQL type, length, scale 0, kind, type, length
            // and attributes. A NULL length in the setup reads back as NULL in both places it
            // appears.
            rows.push_back({row[0], Value{Value::Number, "", use},
                            Value{Value::Number, "", sqlType}, row[3], Value{Value::Number, "", 0},
                            row[1], row[2], row[3], row[4]});
        }
    // As a table's column catalog: words 3 name, 4 kind, 5 type, 6 length,
    // 7 attributes.
    return OpenRows(st, std::move(rows), {1, 6, 7, 8, 9}, reinterpret_cast<uint32_t *>(info),
                    static_cast<uint32_t>(length));
}

// The code a refused entry answers (0: not refused), the call logged.
int32_t Refusal(State &st, const std::string &entry)
{
    // Returns 0 unless the setup has a refuse line for this exact entry name, in the same case.
    auto it = st.setup.refusals.find(entry);
    return it == st.setup.refusals.end() ? 0 : it->second;
}

// The name of a cursor of either module: a table being defined or a
// server table.
std::string NameOf(State &st, U cursor)
{
    // Cursors from CreateTable are searched before the server's table cursors. A cursor known to
    // neither gives an empty name.
    if (Cursor *c = Find(st, static_cast<uint32_t>(cursor)))
        return c->name;
    return TableOf(st, cursor);
}

int32_t CreateTable(uint32_t, U, U name, U cursor)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    const char *table = reinterpret_cast<const char *>(name);
    // The call is logged before the refusal check, so refused definitions also appear in the log.
    Log(st, std::string("DrmCreateTable ") + table);
    if (int32_t rc = Refusal(st, "DrmCreateTable"))
        return rc;
    // The new table exists only as a named cursor of this module. Columns and indexes given to it
    // are logged, not kept.
    uint32_t id = st.nextCursor++;
    st.cursors[id].name = table;
    *reinterpret_cast<uint32_t *>(cursor) = id;
    return 0;
}

int32_t CreateColumn(uint32_t, U cursor, U name, U record, U flags)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    // The record is read with memcpy at fixed offsets, so it need not be aligned. Bytes 0 to 3
    // hold size, 4 to 7 type, 8 to 11 length, 12 to 13 an unsigned precision, 14 to 15 a signed
    // scale and 16 to 19 attributes.
    const auto *r = reinterpret_cast<const unsigned char *>(record);
    uint32_t size, type, length, attributes;
    uint16_t precision;
    int16_t scale;
    std::memcpy(&size, r, 4);
    std::memcpy(&type, r + 4, 4);
    std::memcpy(&length, r + 8, 4);
    std::memcpy(&precision, r + 12, 2);
    std::memcpy(&scale, r + 14, 2);
    std::memcpy(&attributes, r + 16, 4);
    std::ostringstream line;
    line << "DrmCreateColumn " << NameOf(st, cursor) << " " << reinterpret_cast<const char *>(name)
         << " size=" << size << " type=" << type << " length=" << length
         << " precision=" << precision << " scale=" << scale << " attributes=" << attributes
         << " flags=" << flags;
    Log(st, line.str());
    return Refusal(st, "DrmCreateColumn");
}

int32_t CreateIndex(uint32_t, U cursor, U name, U kind, U keys, U keysLength, U last)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    std::ostringstream line;
    line << "DrmCreateIndex " << NameOf(st, cursor) << " " << reinterpret_cast<const char *>(name)
         << " kind=" << kind << " keys=";
    const char *k = reinterpret_cast<const char *>(keys);
    // The key text: names, each ending in a NUL, and a NUL after the last.
    for (size_t at = 0; at + 1 < keysLength && k[at] != '\0'; at += std::strlen(k + at) + 1)
        line << (at ? "," : "") << (k + at);
    line << " length=" << keysLength << " " << last;
    Log(st, line.str());
    return Refusal(st, "DrmCreateIndex");
}

int32_t DeleteIndex(uint32_t, U cursor, U name)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    Log(st, "DrmDeleteIndex " + NameOf(st, cursor) + " " + reinterpret_cast<const char *>(name));
    return Refusal(st, "DrmDeleteIndex");
}

int32_t DeleteTable(uint32_t, U, U name)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    Log(st, std::string("DrmDeleteTable ") + reinterpret_cast<const char *>(name));
    return Refusal(st, "DrmDeleteTable");
}

// Runs a procedure: every INTEGER output (and return value) gets the sum
// of the INTEGER inputs times its position (the return value's is 0: the
// sum plus one), every VARCHAR output the text inputs joined by "+"; the
// call is logged with its inputs.
int32_t ExecProcedure(uint32_t, U cursor, U in, U out)
{
    State &st = TheState();
    std::lock_guard<std::mutex> hold(st.lock);
    Cursor *p = Find(st, static_cast<uint32_t>(cursor));
    if (p == nullptr)
        return kDrmErrBadCursor;
    const auto *inputs = reinterpret_cast<const rcPrcArgArray *>(in);
    auto *outputs = reinterpret_cast<rcPrcArgArray *>(out);
    std::ostringstream line;
    line << "DrmExecProcedure " << p->name;
    int32_t sum = 0;
    std::string joined;
    // NULL inputs are only logged. Any input that is not INTEGER is taken as text of v.length
    // bytes.
    for (uint32_t k = 0; inputs && k < inputs->count; ++k) {
        const rcPrcArgValue &v = inputs->values[k];
        line << " " << v.position << "=";
        if (v.isNull) {
            line << "NULL";
        } else if (v.sqlType == SQL_INTEGER) {
            int32_t n = 0;
            std::memcpy(&n, v.data, 4);
            sum += n;
            line << n;
        } else {
            std::string t(static_cast<const char *>(v.data), v.length);
            joined += (joined.empty() ? "" : "+") + t;
            line << "'" << t << "'";
        }
    }
    Log(st, line.str());
    // A refused call is still logged, but its outputs are left untouched.
    if (int32_t rc = Refusal(st, "DrmExecProcedure"))
        return rc;
    for (uint32_t k = 0; outputs && k < outputs->count; ++k) {
        rcPrcArgValue &v = outputs->values[k];
        if (v.sqlType == SQL_INTEGER && v.capacity >= 4) {
            int32_t n = v.position == 0 ? sum + 1 : sum * v.position;
            std::memcpy(v.data, &n, 4);
            v.length = 4;
        } else if (v.capacity > 0) {
            // One byte of capacity is held back, and length counts only the copied text.
            size_t n = std::min<size_t>(joined.size(), v.capacity - 1);
            std::memcpy(v.data, joined.data(), n);
            v.length = static_cast<uint32_t>(n);
        } else {
            // An output with no capacity at all is marked NULL.
            v.isNull = 1;
        }
    }
    return 0;
}

// The wrappers below serve cursors of their own and change values read from
// the server's: every row is moved and read through them.
int32_t MoveBlock(uint32_t, uint32_t, const DrmBlockColumn *, uint32_t, int32_t, int32_t *rows)
{
    *rows = 0;
    // The server's MoveBlock is replaced, so block moves are refused and callers fall back on
    // single-row moves.
    return kDrmErrNotSupported;
}

DrmEntryTable MakeTable()
{
    // The table starts as a copy of the server's entries, and every entry that is not replaced
    // below passes straight to the server.
    DrmEntryTable t = Server();
    t.MoveBlock = MoveBlock;
    // next is captured after MoveBlock is replaced but before any other entry of this module is
    // set.
    TheState().next = t;
    QxTestDmCursorEntries<TheState, Ours, Move, RetrieveColumn>::Put(&t);
    t.BeginSession = BeginSession;
    t.GetInfo = GetInfo;
    t.OpenTable = OpenTable;
    t.CloseTable = CloseTable;
    t.GetTableForeignKeyInfo = GetTableForeignKeyInfo;
    t.GetTablePrivilegeInfo = GetTablePrivilegeInfo;
    t.GetTableColumnPrivilegeInfo = GetTableColumnPrivilegeInfo;
    t.GetDatabaseProcedureInfo = GetDatabaseProcedureInfo;
    t.OpenProcedure = OpenProcedure;
    t.GetProcedureColumnInfo = GetProcedureColumnInfo;
    t.CreateTable = CreateTable;
    t.CreateColumn = CreateColumn;
    t.CreateIndex = CreateIndex;
    t.DeleteIndex = DeleteIndex;
    t.DeleteTable = DeleteTable;
    t.ExecProcedure = ExecProcedure;
    // The wraps run only after this module's own entries are in t, each one given the table as it
    // stands at its call.
    QxTestDmKeysWrap(&t);
    QxTestDmNamesWrap(&t);
    QxTestDmProcWrap(&t);
    QxTestDmTypesWrap(&t);
    QxTestDmViewsWrap(&t);
    QxTestDmJoinWrap(&t);
    QxTestDmPredsWrap(&t);
    return t;
}

} // namespace

void QxTestDmInstall()
{
    State &st = TheState();
    // The table is kept in the long-lived State, not in a local, so the pointer handed to
    // DrmInstallEntries refers to storage that lasts as long as the library.
    st.table = MakeTable();
    DrmInstallEntries(&st.table);
}

// Passing nullptr takes the module out again. The State and its cursors stay as they are.
void QxTestDmUninstall() { DrmInstallEntries(nullptr); }
