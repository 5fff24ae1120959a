// The floor this protocol sets for joins of the peer benchmark, through the
// client library alone, with no SQL engine, ODBC or driver work between the
// requests. The anti-joins (J4, J5: the customers without orders):
//   read    every customer's id and name and every order's customer field in
//           windows (100 records first, then up to 1,600), the customers
//           without an order kept: the road the driver's hash anti-join takes;
//   probes  every customer's id and name, then per customer a search of
//           orders.customer = id with a window of one record number, 256
//           searches a send: whether it found any is the answer (one round
//           trip per 256 customers, the server's index search per customer).
// The join from a name prefix (J3: the orders of the customers whose name
// starts with "Wen"):
//   prefix  the search of the prefix's range (name >= 'Wen' AND name < 'Weo')
//           with a window of every customer it finds (id and name), then per
//           customer a search of orders.customer = id with the window of its
//           orders' ids, 256 searches a send: the road the driver's index
//           probes take, in the fewest sends.
//
//   joins_floor FIXTURE [--rounds R] [-- SERVER ARGS...]
//
// FIXTURE is the peer benchmark's qxserver fixture (bench/peers/csv2qx.py:
// orders table 1, its customer field 2; customers table 2: id 1, name 2).
// Prints each road's median, fastest and slowest time, requests and the
// rows kept (customers, or joined rows).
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
constexpr int16_t kOrders = 1, kCustomers = 2;
constexpr int16_t kOrderCustomer = 2, kCustomerId = 1, kCustomerName = 2;

int32_t Long(const uint8_t *p)
{
    int32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Every record of `table` in windows of the record number and `fields`
// (long integers or alpha values); keep(values) per record.
template <typename Keep>
bool ReadAll(QXHandle c, int16_t table, const std::vector<int16_t> &fields,
             const std::vector<bool> &alpha, long *requests, Keep keep)
{
    int32_t found = 0;
    return BenchOk(_QX_SelectAllRecords(c, table), "select all", requests) &&
           BenchOk(_QX_RecordsInSelection(c, table, &found), "records", requests) &&
           BenchScan(
               c, table, found, fields, requests,
               [&](size_t k, const uint8_t *p) { return alpha[k] ? 1 + size_t(p[0]) : 4; },
               [&](int32_t, const uint8_t *const *values) { keep(values); });
}

struct Customer {
    int32_t id;
    std::string name;
};

bool Customers(QXHandle c, long *requests, std::vector<Customer> *out)
{
    out->clear();
    return ReadAll(c, kCustomers, {kCustomerId, kCustomerName}, {false, true}, requests,
                   [&](const uint8_t *const *v) {
                       out->push_back({Long(v[0]), std::string(reinterpret_cast<const char *>(
                                                                   v[1] + 1),
                                                               v[1][0])});
                   });
}

bool ByRead(QXHandle c, long *requests, size_t *kept)
{
    std::vector<Customer> customers;
    std::vector<bool> has;
    if (!Customers(c, requests, &customers) ||
        !ReadAll(c, kOrders, {kOrderCustomer}, {false}, requests, [&](const uint8_t *const *v) {
            const auto id = size_t(Long(v[0]));
            if (id >= has.size())
                has.resize(2 * id + 1);
            has[id] = true;
        }))
        return false;
    *kept = size_t(std::count_if(customers.begin(), customers.end(), [&](const Customer &k) {
        return size_t(k.id) >= has.size() || !has[size_t(k.id)];
    }));
    return true;
}

bool ByProbes(QXHandle c, long *requests, size_t *kept)
{
    std::vector<Customer> customers;
    if (!Customers(c, requests, &customers))
        return false;
    const auto n = int32_t(customers.size());
    std::vector<QXSearchLine> lines(customers.size());
    std::vector<QXSearchArray> searches(customers.size());
    for (size_t i = 0; i < customers.size(); ++i) {
        QXSearchLine &l = lines[i];
        l = QXSearchLine{};
        l.field = kOrderCustomer;
        l.table = kOrders;
        l.op = 1; // equal
        l.value.type = QX_TYPE_LONGINT;
        l.value.longValue = customers[i].id;
        searches[i] = QXSearchArray{1, kOrders, &l};
    }
    QXFieldPair number{kOrders, 0};
    const QXArrayDescription desc{1, kOrders, &number};
    std::vector<int32_t> founds(customers.size());
    std::vector<QXHandle> arrays(customers.size());
    std::vector<int16_t> statuses(customers.size()), arrayStatuses(customers.size());
    if (!BenchOk(_QX_SearchesThenSubSelectionToArray(c, n, searches.data(), founds.data(), &desc, 0,
                                                0, arrays.data(), statuses.data(),
                                                arrayStatuses.data()),
            "probes", requests))
        return false;
    *requests += 2 * long(n) - 1;
    *kept = 0;
    for (size_t i = 0; i < customers.size(); ++i) {
        if (statuses[i] != 0) {
            std::fprintf(stderr, "probe %zu: status %d\n", i, statuses[i]);
            return false;
        }
        FreeQXHandle(arrays[i]);
        *kept += founds[i] == 0;
    }
    return true;
}

QXSearchLine AlphaLine(int16_t field, int16_t table, uint8_t op, uint8_t conjunction,
                       const char *text)
{
    QXSearchLine l{};
    l.field = field;
    l.table = table;
    l.op = op;
    l.conjunction = conjunction;
    l.value.type = QX_TYPE_ALPHA;
    l.value.alpha[0] = uint8_t(std::strlen(text));
    std::memcpy(l.value.alpha + 1, text, l.value.alpha[0]);
    return l;
}

bool ByPrefix(QXHandle c, long *requests, size_t *kept)
{
    QXSearchLine range[2] = {AlphaLine(kCustomerName, kCustomers, 4, 0, "Wen"),
                             AlphaLine(kCustomerName, kCustomers, 5, 1, "Weo")};
    QXSearchArray search{2, kCustomers, range};
    const QXFieldPair customer[2] = {{kCustomers, kCustomerId}, {kCustomers, kCustomerName}};
    const QXArrayDescription customerWindow{2, kCustomers, customer};
    int32_t found = 0;
    QXHandle array = nullptr;
    int16_t arrayStatus = 0;
    if (!BenchOk(_QX_SearchThenSubSelectionToArray(c, &search, &found, &customerWindow, 0, 9999,
                                              &array, &arrayStatus),
            "prefix search", requests) ||
        arrayStatus != 0)
        return false;
    ++*requests;
    std::vector<Customer> customers;
    const auto *p = static_cast<const uint8_t *>(LockQXHandle(array));
    const int32_t n = Long(p);
    p += 4;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = Long(p);
        p += 4;
        customers.push_back({id, std::string(reinterpret_cast<const char *>(p + 1), p[0])});
        p += 1 + size_t(p[0]);
    }
    UnlockQXHandle(array);
    FreeQXHandle(array);
    std::vector<QXSearchLine> lines(customers.size());
    std::vector<QXSearchArray> searches(customers.size());
    for (size_t i = 0; i < customers.size(); ++i) {
        lines[i] = QXSearchLine{};
        lines[i].field = kOrderCustomer;
        lines[i].table = kOrders;
        lines[i].op = 1;
        lines[i].value.type = QX_TYPE_LONGINT;
        lines[i].value.longValue = customers[i].id;
        searches[i] = QXSearchArray{1, kOrders, &lines[i]};
    }
    const QXFieldPair orderId{kOrders, 1};
    const QXArrayDescription orderWindow{1, kOrders, &orderId};
    const auto count = int32_t(customers.size());
    std::vector<int32_t> founds(customers.size());
    std::vector<QXHandle> arrays(customers.size());
    std::vector<int16_t> statuses(customers.size()), arrayStatuses(customers.size());
    if (!BenchOk(_QX_SearchesThenSubSelectionToArray(c, count, searches.data(), founds.data(),
                                                &orderWindow, 0, 99, arrays.data(),
                                                statuses.data(), arrayStatuses.data()),
            "probes", requests))
        return false;
    *requests += 2 * long(count) - 1;
    *kept = 0;
    for (size_t i = 0; i < customers.size(); ++i) {
        if (statuses[i] != 0 || arrayStatuses[i] != 0 || founds[i] > 100) {
            std::fprintf(stderr, "probe %zu: status %d\n", i, statuses[i]);
            return false;
        }
        *kept += size_t(Long(static_cast<const uint8_t *>(LockQXHandle(arrays[i]))));
        UnlockQXHandle(arrays[i]);
        FreeQXHandle(arrays[i]);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: joins_floor FIXTURE [--rounds R] [-- SERVER ARGS]\n");
        return 2;
    }
    const std::string fixture = argv[1];
    int rounds = 5;
    std::vector<std::string> serverArgs;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--") {
            serverArgs.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    QxServerProcess server;
    BenchConnection client;
    if (!BenchServe(server, fixture, serverArgs, client, "demo"))
        return 1;
    std::printf("%-7s %10s %10s %10s %9s %6s\n", "road", "ms", "fastest", "slowest", "requests",
                "kept");
    for (const char *road : {"read", "probes", "prefix"}) {
        std::vector<double> ms;
        long requests = 0;
        size_t kept = 0;
        for (int round = 0; round < rounds + 1; ++round) { // the first warms up
            requests = 0;
            const auto t0 = Clock::now();
            const std::string r = road;
            const bool ok = r == "read"     ? ByRead(client.c(), &requests, &kept)
                            : r == "probes" ? ByProbes(client.c(), &requests, &kept)
                                            : ByPrefix(client.c(), &requests, &kept);
            if (!ok)
                return 1;
            if (round > 0)
                ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-7s %10.2f %10.2f %10.2f %9ld %6zu\n", road, ms[ms.size() / 2], ms.front(),
                    ms.back(), requests, kept);
    }
    return 0;
}
