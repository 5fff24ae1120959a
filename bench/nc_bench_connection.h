// One netclient connection to a qxserver on loopback, for the benchmarks that
// talk to the server without the driver (latency_bench, writes_floor,
// joins_floor), and the reads they share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netclient/qxnetclient.h"
#include "tests/support/qxserver_process.h"

class BenchConnection {
public:
    // Logs in as user, whose password is the same word (as the bench
    // fixtures make them).
    bool Open(uint16_t port, const char *user)
    {
        comp_ = _QX_InitNetworkComponent(0);
        std::string where = "127.0.0.1:" + std::to_string(port);
        std::vector<uint8_t> addr{uint8_t(where.size())};
        addr.insert(addr.end(), where.begin(), where.end());
        QXLoginRecord login{};
        const uint8_t n = uint8_t(std::strlen(user));
        login.userName[0] = n, std::memcpy(login.userName + 1, user, n);
        login.password[0] = n, std::memcpy(login.password + 1, user, n);
        return _QX_FindQXServer(addr.data(), &loc_, 0, comp_) == 0 &&
               _QX_OpenQXConnection(&login, loc_, &conn_, 0, comp_) == 0;
    }
    ~BenchConnection()
    {
        if (conn_)
            _QX_CloseQXConnection(conn_);
        if (loc_)
            _QX_FreeNetworkLocation(loc_, 0, comp_);
        if (comp_)
            _QX_DeInitNetworkComponent(0, comp_);
    }
    QXHandle c() const { return conn_; }

protected:
    QXComponent comp_ = nullptr;
    QXNetworkLocation loc_ = nullptr;
    QXHandle conn_ = nullptr;
};

// Starts server on the fixture (with the extra arguments) and logs client in
// as user; says why on stderr when either fails.
inline bool BenchServe(QxServerProcess &server, const std::string &fixture,
                       const std::vector<std::string> &extra, BenchConnection &client,
                       const char *user)
{
    std::vector<std::string> args{"--fixture", fixture};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    if (!server.Start(args, &error)) {
        std::fprintf(stderr, "qxserver: %s\n", error.c_str());
        return false;
    }
    if (!client.Open(server.Port(), user)) {
        std::fprintf(stderr, "no connection\n");
        return false;
    }
    return true;
}

// Counts a request and says on stderr when it failed: whether it succeeded.
inline bool BenchOk(int16_t status, const char *what, long *requests)
{
    ++*requests;
    if (status != 0)
        std::fprintf(stderr, "%s: status %d\n", what, status);
    return status == 0;
}

// Reads the `found` records of the table's current selection in windows of
// 100, 200, ... up to 1,600 records of their record numbers and `fields`:
// keep(record, values) for each, values[k] the wire bytes of fields[k],
// whose length width(k, bytes) gives.
template <typename Width, typename Keep>
bool BenchScan(QXHandle c, int16_t table, int32_t found, const std::vector<int16_t> &fields,
               long *requests, Width width, Keep keep)
{
    std::vector<QXFieldPair> pairs{{table, 0}};
    for (int16_t f : fields)
        pairs.push_back({table, f});
    const QXArrayDescription desc{static_cast<int16_t>(pairs.size()), table, pairs.data()};
    std::vector<const uint8_t *> values(fields.size());
    int32_t size = 100;
    for (int32_t first = 0; first < found; first += size, size = std::min(2 * size, 1600)) {
        QXHandle array = nullptr;
        if (!BenchOk(_QX_SubSelectionToArray(c, &desc, first, first + size - 1, &array),
                     "window", requests))
            return false;
        const auto *p = static_cast<const uint8_t *>(LockQXHandle(array));
        int32_t n = 0;
        std::memcpy(&n, p, 4);
        p += 4;
        for (int32_t i = 0; i < n; ++i) {
            int32_t record = 0;
            std::memcpy(&record, p, 4);
            p += 4;
            for (size_t k = 0; k < fields.size(); ++k) {
                values[k] = p;
                p += width(k, p);
            }
            keep(record, values.data());
        }
        UnlockQXHandle(array);
        FreeQXHandle(array);
    }
    return true;
}
