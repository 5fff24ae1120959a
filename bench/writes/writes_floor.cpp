// The floor this protocol sets for the peer benchmark's writes: the same
// changes as W1, W2 and W3 of bench/peers, made through the client library
// with the fewest requests that keep the driver's guarantees, and no SQL
// engine, no ODBC and no driver work between them.
//
//   writes_floor FIXTURE [--rounds R] [--rows N] [-- SERVER ARGS...]
//
// FIXTURE is the peer benchmark's qxserver fixture (bench/peers/csv2qx.py
// writes it; orders: 1 id, 2 customer, 3 amount real, 4 status alpha,
// 5 note alpha, 6 created date). Every write runs R times (default 3), each
// on a qxserver started afresh on the fixture, inside one transaction as
// the driver runs an auto-commit statement:
//   W1  search status = 'SHIPPED'; the found records' numbers in windows
//       of 100; per record: go to it by number (read-write mode: locked),
//       read amount (the read that tells the lock and gives the value the
//       change is computed from), change amount to amount + 1: three
//       requests a record;
//   W1r the same without the read (two requests a record): what the
//       protection against lost updates costs;
//   W2  search 100001 <= id <= 120000, delete the selected records;
//   W3  N new records (default 20,000, ids from 200,001), one request each.
// It prints each write's median time, requests and microseconds a request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

bool Ok(int16_t status, const char *what, long *requests)
{
    ++*requests;
    if (status != 0)
        std::fprintf(stderr, "%s: status %d\n", what, status);
    return status == 0;
}

// Record numbers of the selection, in windows of 100.
bool Numbers(QXHandle c, int32_t found, std::vector<int32_t> *out, long *requests)
{
    const QXFieldPair number{kOrders, 0};
    const QXArrayDescription desc{1, kOrders, &number};
    for (int32_t first = 0; first < found; first += 100) {
        QXHandle array = nullptr;
        if (!Ok(_QX_SubSelectionToArray(c, &desc, first, first + 99, &array), "window", requests))
            return false;
        const auto *p = static_cast<const uint8_t *>(LockQXHandle(array));
        int32_t n = 0;
        std::memcpy(&n, p, 4);
        for (int32_t i = 0; i < n; ++i) {
            int32_t r = 0;
            std::memcpy(&r, p + 4 + 4 * i, 4);
            out->push_back(r);
        }
        UnlockQXHandle(array);
        FreeQXHandle(array);
    }
    return true;
}

bool W1(QXHandle c, bool reread, long *requests, int32_t *changed)
{
    QXSearchLine line = Line(kStatus, 1, 0);
    line.value.type = QX_TYPE_ALPHA;
    line.value.alpha[0] = 7;
    std::memcpy(line.value.alpha + 1, "SHIPPED", 7);
    QXSearchArray search{1, kOrders, &line};
    int32_t found = 0;
    std::vector<int32_t> records;
    if (!Ok(_QX_StartQXTransaction(c), "start", requests) ||
        !Ok(_QX_Search(c, &search, &found), "search", requests) ||
        !Numbers(c, found, &records, requests) ||
        !Ok(_QX_SetReadWriteMode(c, kOrders, 1), "read-write", requests))
        return false;
    for (int32_t record : records) {
        if (!Ok(_QX_GotoRecord(c, kOrders, record), "go to", requests))
            return false;
        double amount = 0;
        if (reread) {
            const int16_t field = kAmount;
            const QXFieldList list{1, kOrders, &field};
            QXFieldsResult result = nullptr;
            uint8_t locked = 0;
            if (!Ok(_QX_GetFields(c, &list, &result, &locked), "read", requests))
                return false;
            QXValue v{};
            _QX_GetNthField(result, 1, &v);
            amount = v.real;
            FreeQXHandle(result);
        }
        QXRecordBuffer buffer = _QX_CreateBuffer(c, kOrders);
        QXValue v{};
        v.type = QX_TYPE_REAL;
        v.real = amount + 1;
        _QX_AddToBuffer(c, buffer, kAmount, &v);
        bool ok = Ok(_QX_ModifyRecord(c, buffer), "change", requests);
        FreeQXHandle(buffer);
        if (!ok)
            return false;
    }
    *changed = static_cast<int32_t>(records.size());
    return Ok(_QX_Commit(c), "commit", requests);
}

bool W2(QXHandle c, long *requests, int32_t *changed)
{
    QXSearchLine lines[2] = {Line(kId, 4, 0), Line(kId, 6, 1)};
    lines[0].value.type = lines[1].value.type = QX_TYPE_LONGINT;
    lines[0].value.longValue = 100001;
    lines[1].value.longValue = 120000;
    QXSearchArray search{2, kOrders, lines};
    int32_t found = 0;
    bool ok = Ok(_QX_StartQXTransaction(c), "start", requests) &&
              Ok(_QX_Search(c, &search, &found), "search", requests) &&
              Ok(_QX_DeleteSelectedRecords(c, kOrders), "delete", requests) &&
              Ok(_QX_Commit(c), "commit", requests);
    *changed = found;
    return ok;
}

bool W3(QXHandle c, int32_t rows, long *requests, int32_t *changed)
{
    if (!Ok(_QX_StartQXTransaction(c), "start", requests))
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
        bool ok = Ok(_QX_NewRecord(c, buffer), "new record", requests);
        FreeQXHandle(buffer);
        if (!ok)
            return false;
    }
    *changed = rows;
    return Ok(_QX_Commit(c), "commit", requests);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: writes_floor FIXTURE [--rounds R] [--rows N] [-- ARGS]\n");
        return 2;
    }
    std::string fixture = argv[1];
    int rounds = 3, rows = 20000;
    std::vector<std::string> serverArgs;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--rounds")
            rounds = std::max(1, value());
        else if (a == "--rows")
            rows = std::max(1, value());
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
    for (const char *write : {"W1", "W1r", "W2", "W3"}) {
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
            bool ok = w == "W1"    ? W1(client.c(), true, &requests, &changed)
                      : w == "W1r" ? W1(client.c(), false, &requests, &changed)
                      : w == "W2"  ? W2(client.c(), &requests, &changed)
                                   : W3(client.c(), rows, &requests, &changed);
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
