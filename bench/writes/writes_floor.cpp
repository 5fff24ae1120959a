// The floor this protocol sets for the peer benchmark's writes: the same
// changes as W1 to W5 of bench/peers, made through the client library with
// the fewest requests that keep the driver's guarantees (each record locked
// by its go to, then read under that lock to see it is as the window gave
// it, and changed while the lock holds), and no SQL
// engine, no ODBC and no driver work between them.
//
//   writes_floor FIXTURE [--rounds R] [--rows N] [--only W] [-- SERVER ARGS...]
//
// FIXTURE is the peer benchmark's qxserver fixture (bench/peers/csv2qx.py
// writes it; orders: 1 id, 2 customer, 3 amount real, 4 status alpha,
// 5 note alpha, 6 created date). Every write runs R times (default 3), each
// on a qxserver started afresh on the fixture, inside one transaction as
// the driver runs an auto-commit statement:
//   W1  search status = 'SHIPPED'; record number and amount of the found
//       records in windows; per record, 256 records a send: go to it, read
//       amount and status, change amount to amount + 1 (three requests a
//       record);
//   W2  search 100001 <= id <= 120000, delete the selected records;
//   W3  N new records (default 20,000, ids from 200,001), one request each;
//   W4  every record's number and note in windows; the records whose note
//       holds "fragile" (in any case) gone to, read, deleted;
//   W5  the same with "urgent", amount read beside the note and raised by
//       one.
// It prints each write's median time, requests and microseconds a request.
// --only W runs that write alone (e.g. with QXSERVER_PROGRAM naming a script
// that runs qxserver under a profiler).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "bench/nc_bench_connection.h"
#include "netclient/qxnetclient.h"
#include "tests/support/qxserver_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int16_t kOrders = 1;
constexpr int16_t kId = 1, kCustomer = 2, kAmount = 3, kStatus = 4, kNote = 5, kCreated = 6;

using Client = BenchConnection;

QXSearchLine Line(int16_t field, uint8_t op, uint8_t conjunction)
{
    QXSearchLine line{};
    line.field = field;
    line.table = kOrders;
    line.op = op;
    line.conjunction = conjunction;
    return line;
}

// Reads the current selection of orders (see BenchScan): amount a host
// double of 10 bytes, an alpha a length byte and the characters.
template <typename Keep>
bool Scan(QXHandle c, int32_t found, const std::vector<int16_t> &fields, long *requests, Keep keep)
{
    return BenchScan(
        c, kOrders, found, fields, requests,
        [&](size_t k, const uint8_t *p) { return fields[k] == kAmount ? 10 : 1 + size_t(p[0]); },
        keep);
}

double Amount(const uint8_t *value)
{
    double amount = 0;
    std::memcpy(&amount, value, sizeof amount);
    return amount;
}

// Whether an alpha value (length byte first) holds `word` (lower case) in
// any case, as LIKE '%word%' finds it.
bool Holds(const uint8_t *alpha, const char *word)
{
    const size_t n = alpha[0], w = std::strlen(word);
    for (size_t at = 0; at + w <= n; ++at) {
        size_t k = 0;
        while (k < w && std::tolower(alpha[1 + at + k]) == word[k])
            ++k;
        if (k == w)
            return true;
    }
    return false;
}

// What a row found changes: its record, and for a change its new amount.
struct Target {
    int32_t record;
    double amount;
};

// Per record, sent together 256 records a send: go to it (which locks it in
// read-write mode until the current record moves), read the fields the WHERE
// and the change need (which tells whether the record is still as the
// window gave it), then change amount to the new amount (or delete the
// record): three requests a record, one round trip for 256 records.
bool Change(QXHandle c, const std::vector<Target> &targets, bool remove,
            const std::vector<int16_t> &read, long *requests)
{
    constexpr size_t kBatch = 256;
    const QXFieldList list{static_cast<int16_t>(read.size()), kOrders, read.data()};
    std::vector<QXRecordStep> steps;
    std::vector<int16_t> statuses;
    std::vector<QXFieldsResult> results;
    for (size_t at = 0; at < targets.size(); at += kBatch) {
        const size_t n = std::min(kBatch, targets.size() - at);
        steps.clear();
        for (size_t i = at; i < at + n; ++i) {
            QXRecordBuffer buffer = nullptr;
            if (!remove) {
                buffer = _QX_CreateBuffer(c, kOrders);
                QXValue v{};
                v.type = QX_TYPE_REAL;
                v.real = targets[i].amount + 1;
                _QX_AddToBuffer(c, buffer, kAmount, &v);
            }
            steps.push_back({QX_STEP_GOTO, targets[i].record, nullptr});
            steps.push_back({QX_STEP_READ, 0, nullptr});
            steps.push_back(remove ? QXRecordStep{QX_STEP_DELETE, 0, nullptr}
                                   : QXRecordStep{QX_STEP_MODIFY, 0, buffer});
        }
        statuses.assign(steps.size(), 0);
        results.assign(steps.size(), nullptr);
        const int16_t status =
            _QX_RecordSteps(c, kOrders, steps.data(), static_cast<int32_t>(steps.size()), &list,
                            statuses.data(), results.data());
        *requests += static_cast<long>(steps.size());
        bool ok = status == 0;
        for (size_t k = 0; k < steps.size(); ++k) {
            ok = ok && statuses[k] == 0;
            if (results[k])
                FreeQXHandle(results[k]);
            if (steps[k].buffer)
                FreeQXHandle(steps[k].buffer);
        }
        if (!ok) {
            std::fprintf(stderr, "steps: status %d\n", status);
            return false;
        }
    }
    return true;
}

// W1: the records of status 'SHIPPED' found by a search; amount read with
// their numbers.
bool W1(QXHandle c, long *requests, int32_t *changed)
{
    QXSearchLine line = Line(kStatus, 1, 0);
    line.value.type = QX_TYPE_ALPHA;
    line.value.alpha[0] = 7;
    std::memcpy(line.value.alpha + 1, "SHIPPED", 7);
    QXSearchArray search{1, kOrders, &line};
    int32_t found = 0;
    std::vector<Target> targets;
    if (!BenchOk(_QX_StartQXTransaction(c), "start", requests) ||
        !BenchOk(_QX_Search(c, &search, &found), "search", requests) ||
        !Scan(c, found, {kAmount}, requests,
              [&](int32_t record, const uint8_t *const *values) {
                  targets.push_back({record, Amount(values[0])});
              }) ||
        !BenchOk(_QX_SetReadWriteMode(c, kOrders, 1), "read-write", requests) ||
        !Change(c, targets, false, {kAmount, kStatus}, requests))
        return false;
    *changed = static_cast<int32_t>(targets.size());
    return BenchOk(_QX_Commit(c), "commit", requests);
}

// W4 and W5: every record's note read (the server cannot search for a
// word inside a value; W5 reads amount beside it), the records whose note
// holds the word deleted, or their amount raised by one.
bool ByNote(QXHandle c, const char *word, bool remove, long *requests, int32_t *changed)
{
    int32_t found = 0;
    std::vector<Target> targets;
    if (!BenchOk(_QX_StartQXTransaction(c), "start", requests) ||
        !BenchOk(_QX_SelectAllRecords(c, kOrders), "select all", requests) ||
        !BenchOk(_QX_RecordsInSelection(c, kOrders, &found), "count", requests) ||
        !Scan(c, found, remove ? std::vector<int16_t>{kNote} : std::vector<int16_t>{kNote, kAmount},
              requests,
              [&](int32_t record, const uint8_t *const *values) {
                  if (Holds(values[0], word))
                      targets.push_back({record, remove ? 0 : Amount(values[1])});
              }) ||
        !BenchOk(_QX_SetReadWriteMode(c, kOrders, 1), "read-write", requests))
        return false;
    if (!Change(c, targets, remove, {kNote, kAmount}, requests))
        return false;
    *changed = static_cast<int32_t>(targets.size());
    return BenchOk(_QX_Commit(c), "commit", requests);
}

bool W2(QXHandle c, long *requests, int32_t *changed)
{
    QXSearchLine lines[2] = {Line(kId, 4, 0), Line(kId, 6, 1)};
    lines[0].value.type = lines[1].value.type = QX_TYPE_LONGINT;
    lines[0].value.longValue = 100001;
    lines[1].value.longValue = 120000;
    QXSearchArray search{2, kOrders, lines};
    int32_t found = 0;
    bool ok = BenchOk(_QX_StartQXTransaction(c), "start", requests) &&
              BenchOk(_QX_Search(c, &search, &found), "search", requests) &&
              BenchOk(_QX_DeleteSelectedRecords(c, kOrders), "delete", requests) &&
              BenchOk(_QX_Commit(c), "commit", requests);
    *changed = found;
    return ok;
}

bool W3(QXHandle c, int32_t rows, long *requests, int32_t *changed)
{
    if (!BenchOk(_QX_StartQXTransaction(c), "start", requests))
        return false;
    for (int32_t i = 0; i < rows; ++i) {
        QXRecordBuffer buffer = _QX_CreateBuffer(c, kOrders);
        QXValue v{};
        v.type = QX_TYPE_LONGINT;
        v.longValue = 200001 + i;
        _QX_AddToBuffer(c, buffer, kId, &v);
        v.longValue = 1 + i % 10000;
        _QX_AddToBuffer(c, buffer, kCustomer, &v);
        v = QXValue{};
        v.type = QX_TYPE_REAL;
        v.real = 10.5 + i % 1000;
        _QX_AddToBuffer(c, buffer, kAmount, &v);
        v = QXValue{};
        v.type = QX_TYPE_ALPHA;
        v.alpha[0] = 3;
        std::memcpy(v.alpha + 1, "NEW", 3);
        _QX_AddToBuffer(c, buffer, kStatus, &v);
        v.alpha[0] = 12;
        std::memcpy(v.alpha + 1, "bulk-insert ", 12);
        _QX_AddToBuffer(c, buffer, kNote, &v);
        v = QXValue{};
        v.type = QX_TYPE_DATE;
        v.date[0] = static_cast<int16_t>(1 + i % 28); // day, month, year
        v.date[1] = 6;
        v.date[2] = 2024;
        _QX_AddToBuffer(c, buffer, kCreated, &v);
        bool ok = BenchOk(_QX_NewRecord(c, buffer), "new record", requests);
        FreeQXHandle(buffer);
        if (!ok)
            return false;
    }
    *changed = rows;
    return BenchOk(_QX_Commit(c), "commit", requests);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: writes_floor FIXTURE [--rounds R] [--rows N] [--only W] [-- ARGS]\n");
        return 2;
    }
    std::string fixture = argv[1];
    int rounds = 3, rows = 20000;
    std::string only;
    std::vector<std::string> serverArgs;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--rounds")
            rounds = std::max(1, value());
        else if (a == "--rows")
            rows = std::max(1, value());
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--") {
            serverArgs.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    std::printf("%-4s %10s %10s %10s %9s %12s\n", "", "ms", "fastest", "slowest", "requests",
                "us/request");
    for (const char *write : {"W1", "W2", "W3", "W4", "W5"}) {
        if (!only.empty() && only != write)
            continue;
        std::vector<double> ms;
        long requests = 0;
        int32_t changed = 0;
        for (int round = 0; round < rounds; ++round) {
            QxServerProcess server;
            Client client;
            if (!BenchServe(server, fixture, serverArgs, client, "demo"))
                return 1;
            requests = 0;
            auto t0 = Clock::now();
            std::string w = write;
            bool ok = w == "W1"   ? W1(client.c(), &requests, &changed)
                      : w == "W2" ? W2(client.c(), &requests, &changed)
                      : w == "W3" ? W3(client.c(), rows, &requests, &changed)
                      : w == "W4" ? ByNote(client.c(), "fragile", true, &requests, &changed)
                                  : ByNote(client.c(), "urgent", false, &requests, &changed);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!ok)
                return 1;
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("%-4s %10.1f %10.1f %10.1f %9ld %12.1f   (%d records)\n", write, median,
                    ms.front(), ms.back(), requests, median * 1000 / double(requests), changed);
    }
    return 0;
}
