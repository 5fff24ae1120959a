// Result rows of stored procedures in the test data module (testdm_proc.h):
// the procedure cursors the entries below open and run are noted, and once
// run, their moves and reads are answered here from the setup's rows.
#include "tests/support/testdm/testdm_proc.h"
#include "tests/support/testdm/testdm_part.h"
#include "tests/support/testdm/testdm_reads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One cell of a result row. A cell stays null unless MakeRow finds a word other than "-" for its
// column, and number decides whether n or text holds the value.
struct Value {
    bool null = true;
    bool number = false;
    int32_t n = 0;
    std::string text;
};
using Row = std::vector<Value>;

// Gathered from setup lines. The rows are kept as raw words and turned into Values again on each
// ExecProcedure.
struct Procedure {
    std::vector<int32_t> types;                 // the data-module type of each result column
    std::vector<std::vector<std::string>> rows; // as written
    std::map<size_t, int32_t> failures;         // row (from 1) -> the code moving onto it answers
};

// A procedure cursor: its procedure, and once run, its rows.
struct Cursor {
    std::string procedure;
    // Set only by a successful ExecProcedure. Until then Run gives null, so Move and
    // RetrieveColumn pass the cursor on to next.
    bool run = false;
    std::vector<Row> rows;
    // A zero-based index into rows. It means something only while positioned is true, and Read
    // refuses when positioned is false.
    size_t position = 0;
    bool positioned = false;
};

// State shared by every entry of this part. lock guards procedures and cursors, and next receives
// each call this part does not answer.
struct Procs {
    std::mutex lock;
    DrmEntryTable next{};
    std::map<std::string, Procedure> procedures; // by upper-cased name
    std::map<uint32_t, Cursor> cursors;
};

Procs &P()
{
    static Procs *p = new Procs; // lives as long as the library
    return *p;
}

std::string Upper(std::string s)
{
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::map<std::string, Procedure> ReadProcedures()
{
    std::map<std::string, Procedure> out;
    QxTestDmSetupLines([&](const std::string &, std::istringstream &words) {
        std::string kind, name;
        if (!(words >> kind >> name))
            return;
        std::vector<std::string> f;
        for (std::string w; words >> w;)
            f.push_back(w);
        // operator[] creates the procedure for any line with at least two words, whatever its
        // kind, so a line of another kind also leaves an empty entry.
        Procedure &p = out[Upper(name)];
        // A column counts only with exactly five further words and "0" as the second. The third
        // word is its type. For example, "proccolumn P 1 0 4 a b" gives f = [1,0,4,a,b] and adds
        // type 4.
        if (kind == "proccolumn" && f.size() == 5 && f[1] == "0")
            p.types.push_back(static_cast<int32_t>(std::strtol(f[2].c_str(), nullptr, 10)));
        else if (kind == "procrow")
            p.rows.push_back(f);
        else if (kind == "procfail" && f.size() == 2)
            p.failures[std::strtoul(f[0].c_str(), nullptr, 10)] =
                static_cast<int32_t>(std::strtol(f[1].c_str(), nullptr, 10));
    });
    return out;
}

// Builds one Value per result column, not per word. Extra words are dropped, and missing ones stay
// null. With types [4,10] and words ["7","a_b"], the row is 7 and "a b". With words ["-"], both
// cells are null.
Row MakeRow(const Procedure &p, const std::vector<std::string> &words)
{
    Row row;
    for (size_t k = 0; k < p.types.size(); ++k) {
        Value v;
        if (k < words.size() && words[k] != "-") {
            v.null = false;
            v.number = p.types[k] == 4;
            if (v.number) {
                // strtol gives 0 for a word that is not a number.
                v.n = static_cast<int32_t>(std::strtol(words[k].c_str(), nullptr, 10));
            } else {
                v.text = words[k];
                // Setup splits on blanks, so "_" is the only way to write one.
                std::replace(v.text.begin(), v.text.end(), '_', ' ');
            }
        }
        row.push_back(v);
    }
    return row;
}

// The run procedure cursor, null for any other.
Cursor *Run(Procs &p, uint32_t cursor)
{
    // The caller must hold p.lock. A cursor that is opened but not yet run also gives null.
    auto it = p.cursors.find(cursor);
    return it != p.cursors.end() && it->second.run ? &it->second : nullptr;
}

// The shared move runs first, and its error is returned unchanged. On success, a procfail for the
// new row fails the move and leaves no current row. failures count from 1, hence position + 1. For
// example, with "procfail P 2 -5", landing on position 1 returns -5.
int32_t MoveOn(Procs &p, Cursor &c, int32_t direction)
{
    if (int32_t rc = QxTestDmMoveOn(c, direction); rc != 0)
        return rc;
    // An unknown name gets an empty entry here, with no failures.
    const Procedure &proc = p.procedures[Upper(c.procedure)];
    auto failure = proc.failures.find(c.position + 1);
    if (failure != proc.failures.end()) {
        c.positioned = false;
        return failure->second;
    }
    return 0;
}

int32_t Read(const Cursor &c, uint32_t column, void *buffer, uint32_t length, uint32_t *outLength)
{
    if (!c.positioned)
        return kDrmErrNoCurrentRecord;
    // A positioned cursor always indexes an existing row.
    const Row &row = c.rows[c.position];
    // Columns count from 1.
    if (column == 0 || column > row.size())
        return -1404;
    const Value &v = row[column - 1];
    uint32_t got = 0;
    int32_t rc = 0;
    // A null value copies nothing and reports length 0.
    if (v.null) {
        rc = kDrmWarnNull;
    } else if (v.number) {
        // Nothing is written and outLength is left unchanged when 4 bytes do not fit.
        if (length < 4)
            return kDrmErrBufferTooSmall;
        std::memcpy(buffer, &v.n, 4);
        got = 4;
    } else {
        // outLength gets the full text length. At most length-1 bytes are copied, plus a
        // terminator. For example, "abcdef" with length 4 writes "abc\0", reports 6 and warns of
        // truncation. With length 0 nothing is written.
        got = static_cast<uint32_t>(v.text.size());
        uint32_t copied = length == 0 ? 0 : std::min(got, length - 1);
        if (length > 0) {
            std::memcpy(buffer, v.text.data(), copied);
            static_cast<char *>(buffer)[copied] = '\0';
        }
        rc = copied < got ? kDrmWarnTruncated : 0;
    }
    if (outLength != nullptr)
        *outLength = got;
    return rc;
}

// Only run procedure cursors are answered by this part.
bool Ours(uint32_t cursor)
{
    Procs &p = P();
    std::lock_guard<std::mutex> hold(p.lock);
    return Run(p, cursor) != nullptr;
}

// ---- the entries ----

void ReadSetup(Procs &p) { p.procedures = ReadProcedures(); }

int32_t OpenProcedure(uint32_t session, uintptr_t database, uintptr_t name, uintptr_t cursor)
{
    Procs &p = P();
    // The call is forwarded first. The cursor id is read from the pointer only after next succeeds
    // and has filled it.
    int32_t rc = p.next.OpenProcedure(session, database, name, cursor);
    if (rc == 0 && name != 0 && cursor != 0) {
        std::lock_guard<std::mutex> hold(p.lock);
        // Opening again under an id already held replaces the old cursor, including its run state.
        p.cursors[*reinterpret_cast<uint32_t *>(cursor)] =
            Cursor{reinterpret_cast<const char *>(name), false, {}, 0, false};
    }
    return rc;
}

// The cursor argument is the id itself, not a pointer to it. A successful run rebuilds every row,
// so each run reads from the first row again and is unpositioned until the first move.
int32_t ExecProcedure(uint32_t session, uintptr_t cursor, uintptr_t in, uintptr_t out)
{
    Procs &p = P();
    int32_t rc = p.next.ExecProcedure(session, cursor, in, out);
    std::lock_guard<std::mutex> hold(p.lock);
    auto it = p.cursors.find(static_cast<uint32_t>(cursor));
    // A failure from next, or a cursor that was not opened as a procedure, returns next's code
    // untouched.
    if (rc != 0 || it == p.cursors.end())
        return rc;
    Cursor &c = it->second;
    const Procedure &proc = p.procedures[Upper(c.procedure)];
    c.rows.clear();
    for (const auto &words : proc.rows)
        c.rows.push_back(MakeRow(proc, words));
    c.run = true;
    c.position = 0;
    c.positioned = false;
    return 0;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Procs &p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        // The record is erased whatever the cursor is, and the close is always forwarded after the
        // lock is released.
        p.cursors.erase(cursor);
    }
    return p.next.CloseTable(session, cursor);
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    Procs &p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        // next is called outside the lock.
        if (Cursor *c = Run(p, cursor))
            return MoveOn(p, *c, direction);
    }
    return p.next.Move(session, cursor, direction);
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    Procs &p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (Cursor *c = Run(p, cursor))
            return Read(*c, column, buffer, bufferLength, outLength);
    }
    return p.next.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
}

} // namespace

void QxTestDmProcWrap(DrmEntryTable *table)
{
    // The three entries set after it replace any that PutOver installed, and the cursor entries
    // are put in last.
    QxTestDmPutOver<Procs, P, ReadSetup>(table);
    table->OpenProcedure = OpenProcedure;
    table->ExecProcedure = ExecProcedure;
    table->CloseTable = CloseTable;
    QxTestDmCursorEntries<P, Ours, Move, RetrieveColumn>::Put(table);
}
