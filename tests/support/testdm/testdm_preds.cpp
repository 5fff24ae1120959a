// Vendor predicates of the test data module (testdm_preds.h): the catalog's
// rows come from the setup file; a call reads its arguments from the two
// blocks the engine fills, a column's value from the table cursor's current
// row through the installed entries.
#include "tests/support/testdm/testdm_preds.h"
#include "tests/support/testdm/testdm_part.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using U = uintptr_t;

// Roles of catalog rows and kinds of argument descriptors.
constexpr uint32_t kNameRow = 16, kSeparatorRow = 128;
// Kinds of argument descriptor, compared with the descriptor's first word.
constexpr uint32_t kColumnArg = 32, kLiteralArg = 64;
constexpr uint32_t kWholeNumber = 4; // the data-module type of a 32-bit whole number
// Answers of ExecExtPredicate.
constexpr int32_t kTrue = 1, kUnknown = 2, kFalse = 0;

// One "predicate" line: its three numbers and its optional name.
struct CatalogRow {
    uint32_t number = 0, role = 0, value = 0;
    std::string name;
};

// A cursor over the catalog's rows.
struct Catalog {
    // Index into Preds::rows; every catalog cursor walks the same rows.
    size_t position = 0;
    bool positioned = false;
};

struct Preds {
    std::mutex lock;
    DrmEntryTable next{};
    bool offered = false; // the setup has "predicate" lines
    std::vector<CatalogRow> rows;
    // Path of the file each call is appended to; empty means no logging.
    std::string log;
    std::map<uint32_t, Catalog> catalogs;
    uint32_t nextCursor = 0x7B000000u;
};

Preds &P()
{
    static Preds *p = new Preds; // lives as long as the library
    return *p;
}

void ReadSetup(Preds &p)
{
    p.offered = false;
    p.rows.clear();
    p.log.clear();
    QxTestDmSetupLines([&](const std::string &, std::istringstream &words) {
        std::string kind;
        words >> kind;
        if (kind == "log") {
            words >> p.log;
            return;
        }
        CatalogRow r;
        // A line needs a number, a role and a value; the name may be missing and stays empty.
        if (kind != "predicate" || !(words >> r.number >> r.role >> r.value))
            return;
        words >> r.name;
        p.rows.push_back(r);
        p.offered = true;
    });
}

// ---- the catalog ----

int32_t GetExtPredicateInfo(uint32_t session, U info, U length)
{
    Preds &p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.offered) {
            auto *words = reinterpret_cast<uint32_t *>(info);
            // Words 1 to 5 are written, so the record needs 6 words (24 bytes); word 0 is left as
            // the caller set it.
            if (length < 24)
                return kDrmErrBufferTooSmall;
            uint32_t id = p.nextCursor++;
            p.catalogs[id] = Catalog{};
            // The cursor, then the columns of number, role, value and name.
            const uint32_t record[] = {id, 1, 2, 3, 4};
            std::copy(std::begin(record), std::end(record), words + 1);
            return 0;
        }
    }
    return p.next.GetExtPredicateInfo(session, info, length);
}

int32_t CatalogRead(const Preds &p, const Catalog &c, uint32_t column, void *buffer,
                    uint32_t length, uint32_t *outLength)
{
    if (!c.positioned)
        return kDrmErrNoCurrentRecord;
    const CatalogRow &r = p.rows[c.position];
    if (column >= 1 && column <= 3) {
        if (length < 4)
            return kDrmErrBufferTooSmall;
        const uint32_t v = column == 1 ? r.number : column == 2 ? r.role : r.value;
        std::memcpy(buffer, &v, 4);
        if (outLength)
            *outLength = 4;
        return 0;
    }
    if (column != 4)
        return -1404;
    if (outLength)
        *outLength = static_cast<uint32_t>(r.name.size());
    // Unlike QxTestDmText, the name may fill the whole buffer: with a name of 2 bytes and a length
    // of 2, both bytes are copied, no terminator is written, and 0 is returned.
    size_t n = std::min<size_t>(r.name.size(), length);
    std::memcpy(buffer, r.name.data(), n);
    if (n < length)
        static_cast<char *>(buffer)[n] = '\0';
    return n < r.name.size() ? kDrmWarnTruncated : 0;
}

int32_t Move(uint32_t session, uint32_t cursor, int32_t direction)
{
    Preds &p = P();
    if (auto rc = QxTestDmOwn(p, p.catalogs, cursor, [&](Catalog &c) {
            // A catalog cursor holds no rows itself, so the count is the part's shared rows.
            return QxTestDmMoveOn(c.position, c.positioned, p.rows.size(), direction);
        }))
        return *rc;
    return p.next.Move(session, cursor, direction);
}

int32_t RetrieveColumn(uint32_t session, uint32_t cursor, uint32_t column, void *buffer,
                       uint32_t bufferLength, uint32_t *outLength, DRM_RETINFO *state)
{
    Preds &p = P();
    if (auto rc = QxTestDmOwn(p, p.catalogs, cursor, [&](const Catalog &c) {
            return CatalogRead(p, c, column, buffer, bufferLength, outLength);
        }))
        return *rc;
    return p.next.RetrieveColumn(session, cursor, column, buffer, bufferLength, outLength, state);
}

// The predicate catalogs' cursors.
bool Ours(uint32_t cursor)
{
    Preds &p = P();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.catalogs.count(cursor) != 0;
}

int32_t CloseTable(uint32_t session, uint32_t cursor)
{
    Preds &p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.catalogs.erase(cursor) != 0)
            return 0;
    }
    return p.next.CloseTable(session, cursor);
}

// ---- running a predicate ----

// A value as the predicate compares it: a whole number's digits or the text.
std::string WholeNumber(const void *bytes)
{
    int32_t n;
    // Copied byte by byte, so `bytes` need not be aligned; the value is signed and turned into
    // decimal text.
    std::memcpy(&n, bytes, 4);
    return std::to_string(n);
}

// The parameter rows of a predicate, in catalog order (the naming row and
// separators left out).
std::vector<uint32_t> ParameterTypes(const Preds &p, uint32_t number)
{
    std::vector<uint32_t> types;
    // Every row of the predicate whose role is neither the naming row nor a separator counts, so
    // the i-th such row types the i-th argument.
    for (const CatalogRow &r : p.rows)
        if (r.number == number && r.role != kNameRow && r.role != kSeparatorRow)
            types.push_back(r.value);
    return types;
}

int32_t ExecExtPredicate(uint32_t session, U number, U descriptors, U data, U unused)
{
    Preds &p = P();
    std::vector<uint32_t> types;
    std::string log;
    {
        // The types and the log path are copied, and the lock is released before any column is
        // read.
        std::lock_guard<std::mutex> hold(p.lock);
        if (!p.offered)
            return p.next.ExecExtPredicate(session, number, descriptors, data, unused);
        types = ParameterTypes(p, static_cast<uint32_t>(number));
        log = p.log;
    }
    const auto *desc = reinterpret_cast<const uint32_t *>(descriptors);
    const auto *words = reinterpret_cast<const uint32_t *>(data);
    // A 4-byte length word, then 16-byte descriptors: a length of 36 gives 2 arguments.
    const uint32_t count = (desc[0] - 4) / 16;
    std::vector<std::optional<std::string>> values; // nullopt: NULL
    std::string line = "DrmExecExtPredicate " + std::to_string(number) + " ";
    for (uint32_t i = 0; i < count; ++i) {
        // Descriptor words: kind, type, offset in words into `data`, and a NULL flag that is read
        // for literals only.
        const uint32_t *d = desc + 1 + 4 * i;
        const uint32_t *at = words + d[2];
        line += i ? ";" : "";
        if (d[0] == kColumnArg) {
            // Read from the table cursor's current row as its parameter's type.
            uint32_t type = i < types.size() && types[i] != 0 ? types[i] : kWholeNumber;
            char buffer[4096] = {};
            uint32_t got = 0;
            // Read through the whole installed table, not `next`, so values come as every part
            // gives them; if the cursor were this part's, its RetrieveColumn would lock p.lock
            // again, which is why the lock is not held here.
            int32_t rc = DrmEntries().RetrieveColumn(session, at[0], at[1], buffer, sizeof buffer,
                                                     &got, nullptr);
            line += "col " + std::to_string(at[1]);
            if (rc == kDrmWarnNull)
                values.emplace_back();
            else if (rc < 0)
                return rc;
            else
                values.emplace_back(
                    type == kWholeNumber
                        ? WholeNumber(buffer)
                        : std::string(buffer, std::min<size_t>(got, sizeof buffer)));
        } else if (d[0] == kLiteralArg) {
            if (d[3] != 0) {
                line += "null " + std::to_string(d[1]);
                values.emplace_back();
                continue;
            }
            // A text literal is read up to its terminator in the data block.
            values.emplace_back(d[1] == kWholeNumber
                                    ? WholeNumber(at)
                                    : std::string(reinterpret_cast<const char *>(at)));
            line += "lit " + std::to_string(d[1]) + " " + *values.back();
        } else {
            return kDrmErrNotSupported;
        }
    }
    // Logged only once every argument has been read, so calls that end in an error leave no line.
    if (!log.empty())
        std::ofstream(log, std::ios::app) << line << '\n';
    if (values.empty())
        return kFalse;
    if (std::any_of(values.begin(), values.end(), [](const auto &v) { return !v.has_value(); }))
        return kUnknown;
    // Example: values 5, 3, 5 give TRUE; with a single value the search range is empty, so the
    // answer is FALSE.
    return std::find(values.begin() + 1, values.end(), values[0]) != values.end() ? kTrue : kFalse;
}

} // namespace

void QxTestDmPredsWrap(DrmEntryTable *table)
{
    QxTestDmPutOver<Preds, P, ReadSetup>(table);
    table->GetExtPredicateInfo = GetExtPredicateInfo;
    table->ExecExtPredicate = ExecExtPredicate;
    QxTestDmCursorEntries<P, Ours, Move, RetrieveColumn>::Put(table);
    table->CloseTable = CloseTable;
}
