// The emulator's own cost of writes, in process (no socket, no request
// codec): the database calls a server request makes, timed per row.
//
//   emulator_writes_bench FIXTURE [TABLE [ROUNDS]]
//
// FIXTURE is a qxserver fixture such as the bench-peers `orders` data written
// by csv2qx.py (TABLE defaults to "orders": field 1 a unique long integer, a
// real field 3). Each round loads the fixture anew and runs, in this order:
//   change     every 6th record: go to it, read field 3, write it back plus 1
//              (autocommit), per row
//   change txn the same in one transaction, per row, then its commit
//   change rb  the same again, then its rollback
//   insert txn N/10 new records in one transaction, each followed by the
//              selection info, per row, then the commit
//   delete     every 10th record of a selection of all records: go to its
//              position, read field 3, delete it, while another connection
//              holds a selection of all records and a named copy, per row
//   search     N/10 records found by a range of field 1, in ms
//   delete sel those records deleted as the selection, in ms
// and prints the median, fastest and slowest of ROUNDS (default 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qxserver/db/db_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qxdb;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Series {
    const char *name;
    const char *unit;
    std::vector<double> values;
};

bool Check(int16_t status, const char *what)
{
    if (status == kOk || status == kStatusRecordLockedRead)
        return true;
    std::fprintf(stderr, "%s: status %d\n", what, status);
    return false;
}

// Every `step`th record of a select all: go to it, read field 3, add 1.
bool Change(Connection &c, int16_t t, int32_t step, double &perRow)
{
    if (!Check(c.SelectAllRecords(t), "select all"))
        return false;
    SelectionInfo info;
    c.GetSelectionInfo(t, info);
    std::vector<Value> out;
    int32_t rows = 0;
    auto t0 = Clock::now();
    for (int32_t p = 0; p < info.recordsInSelection; p += step, ++rows) {
        if (!Check(c.GotoSelectedRecord(t, p), "go to") ||
            !Check(c.GetFields(t, {{t, 3}}, out), "read"))
            return false;
        Value v = Value::Real(out[0].real + 1);
        if (!Check(c.ModifyRecord({t, {{3, v}}}), "change"))
            return false;
    }
    perRow = rows ? Us(Clock::now() - t0) / rows : 0;
    return true;
}

bool Round(const char *fixture, const std::string &tableName, std::vector<Series> &s)
{
    Database db;
    std::string error;
    if (!QxdbLoadFixture(fixture, db, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    auto t = static_cast<int16_t>(db.FindTable(tableName));
    if (t == 0 || db.users.empty()) {
        std::fprintf(stderr, "no table %s (or no user)\n", tableName.c_str());
        return false;
    }
    auto a = db.Connect(db.users.front().name);
    auto b = db.Connect(db.users.front().name);
    int32_t n = 0;
    a->RecordsInFile(t, n);
    double perRow = 0;

    if (!Change(*a, t, 6, perRow))
        return false;
    s[0].values.push_back(perRow);
    for (bool commit : {true, false}) {
        a->StartTransaction();
        if (!Change(*a, t, 6, perRow))
            return false;
        s[commit ? 1 : 3].values.push_back(perRow);
        auto t0 = Clock::now();
        commit ? a->Commit() : a->RollBack();
        s[commit ? 2 : 4].values.push_back(Us(Clock::now() - t0) / 1000);
    }

    a->StartTransaction();
    const int32_t inserts = std::max(1, n / 10);
    auto t0 = Clock::now();
    SelectionInfo info;
    for (int32_t i = 0; i < inserts; ++i) {
        if (!Check(a->NewRecord({t, {{1, Value::Long(1000000000 + i)}}}), "insert"))
            return false;
        a->GetSelectionInfo(t, info);
    }
    s[5].values.push_back(Us(Clock::now() - t0) / inserts);
    t0 = Clock::now();
    a->Commit();
    s[6].values.push_back(Us(Clock::now() - t0) / 1000);

    // Every 10th record, while b holds selections of all records.
    a->SelectAllRecords(t);
    b->SelectAllRecords(t);
    b->CopySelection("all", t);
    a->GetSelectionInfo(t, info);
    std::vector<Value> out;
    int32_t deleted = 0;
    t0 = Clock::now();
    for (int32_t i = 0; i * 10 < info.recordsInSelection; ++i, ++deleted) {
        int32_t p = i * 10 - i; // the i deleted before it moved it down
        if (!Check(a->GotoSelectedRecord(t, p), "go to") ||
            !Check(a->GetFields(t, {{t, 3}}, out), "read") ||
            !Check(a->DeleteCurrentRecord(t), "delete"))
            return false;
    }
    s[7].values.push_back(deleted ? Us(Clock::now() - t0) / deleted : 0);

    SearchRequest range;
    range.table = t;
    range.lines.resize(2);
    range.lines[0] = {1, 0, kOpGe, kConjFirst, Value::Long(n / 2)};
    range.lines[1] = {1, 0, kOpLe, kConjAnd, Value::Long(n / 2 + n / 10 - 1)};
    t0 = Clock::now();
    int32_t found = 0;
    if (!Check(a->Search(range, found), "search"))
        return false;
    s[8].values.push_back(Us(Clock::now() - t0) / 1000);
    t0 = Clock::now();
    if (!Check(a->DeleteSelectedRecords(t), "delete selection"))
        return false;
    s[9].values.push_back(Us(Clock::now() - t0) / 1000);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: emulator_writes_bench FIXTURE [TABLE [ROUNDS]]\n");
        return 2;
    }
    std::string table = argc > 2 && *argv[2] ? argv[2] : "orders";
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<Series> s = {
        {"change", "us/row", {}},    {"change txn", "us/row", {}}, {"commit", "ms", {}},
        {"change rb", "us/row", {}}, {"rollback", "ms", {}},       {"insert txn", "us/row", {}},
        {"commit", "ms", {}},        {"delete", "us/row", {}},     {"search", "ms", {}},
        {"delete sel", "ms", {}},
    };
    for (int i = 0; i < rounds; ++i)
        if (!Round(argv[1], table, s))
            return 1;
    for (Series &x : s) {
        std::sort(x.values.begin(), x.values.end());
        std::printf("%-11s %9.2f %-6s (%.2f-%.2f)\n", x.name, x.values[x.values.size() / 2], x.unit,
                    x.values.front(), x.values.back());
    }
    return 0;
}
