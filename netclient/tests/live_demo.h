// A qxserver on the demo fixture with netclient connections to it, logged in
// as demo, for the tests that talk to a live server through the client
// library.
#pragma once

#include "netclient/qxnetclient.h"
#include "tests/support/qxserver_process.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace nctest {

using Bytes = std::vector<uint8_t>;

// The bytes a handle holds; the handle is freed. Empty for none.
inline Bytes Take(QXHandle h)
{
    Bytes out;
    if (!h)
        return out;
    auto *p = static_cast<const uint8_t *>(LockQXHandle(h));
    out.assign(p, p + SizeOfQXHandle(h));
    UnlockQXHandle(h);
    FreeQXHandle(h);
    return out;
}

// Values of a search line or a field, as the client library takes them.
inline QXValue Alpha(const std::string &s)
{
    QXValue v{};
    v.type = QX_TYPE_ALPHA;
    v.alpha[0] = uint8_t(s.size());
    std::memcpy(v.alpha + 1, s.data(), s.size());
    return v;
}

inline QXValue Long(int32_t n)
{
    QXValue v{};
    v.type = QX_TYPE_LONGINT;
    v.longValue = n;
    return v;
}

inline QXValue Real(double d)
{
    QXValue v{};
    v.type = QX_TYPE_REAL;
    v.real = d;
    return v;
}

class LiveDemo {
public:
    ~LiveDemo() { Close(); }

    // Starts the server anew on the demo fixture with the extra arguments and
    // finds it; the connections of an earlier start are closed first.
    void Start(std::vector<std::string> args)
    {
        Close();
        server_.Stop();
        args.insert(args.end(), {"--fixture", QX_DEMO_FIXTURE});
        std::string error;
        ASSERT_TRUE(server_.Start(args, &error)) << error;
        comp_ = _QX_InitNetworkComponent(0);
        std::string text = "127.0.0.1:" + std::to_string(server_.Port());
        Bytes addr(text.size() + 1);
        addr[0] = uint8_t(text.size());
        std::memcpy(addr.data() + 1, text.data(), text.size());
        ASSERT_EQ(_QX_FindQXServer(addr.data(), &loc_, 0, comp_), 0);
    }
    // Opens a connection as demo into *conn; Close closes it.
    void Open(QXHandle *conn)
    {
        QXLoginRecord login{};
        login.userName[0] = 4, std::memcpy(login.userName + 1, "demo", 4);
        login.password[0] = 4, std::memcpy(login.password + 1, "demo", 4);
        ASSERT_EQ(_QX_OpenQXConnection(&login, loc_, conn, 0, comp_), 0);
        opened_.push_back(conn);
    }
    void Close()
    {
        for (QXHandle *conn : opened_) {
            if (*conn)
                _QX_CloseQXConnection(*conn);
            *conn = nullptr;
        }
        opened_.clear();
        if (loc_)
            _QX_FreeNetworkLocation(loc_, 0, comp_);
        if (comp_)
            _QX_DeInitNetworkComponent(0, comp_);
        loc_ = nullptr;
        comp_ = nullptr;
    }
    QxServerProcess &Server() { return server_; }

private:
    QxServerProcess server_;
    QXComponent comp_ = nullptr;
    QXNetworkLocation loc_ = nullptr;
    std::vector<QXHandle *> opened_;
};

} // namespace nctest
