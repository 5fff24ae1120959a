// One netclient connection to a qxserver on loopback, for the benchmarks that
// talk to the server without the driver (latency_bench, writes_floor).
#pragma once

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
