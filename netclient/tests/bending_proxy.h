// A proxy on loopback in front of a server, for tests of replies the client
// cannot take: it passes the link's bytes both ways as they come and, once
// armed, bends one reply of the server to a request of a given code (its
// header's length, its body, the record count of a window, a frame nobody
// asked for), then answers every later request as the server does.
//
// It reads the link as the client and the server write it: the server's
// 72-byte handshake, then 12-byte frame headers, data frames followed by
// their data. A channel's requests (code and length, little-endian, then
// the body) may span frames or share one; a channel's replies come as the
// byte-order word, then per request a 6-byte header frame (status, length)
// and, for a length above 0, one frame with the body.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BendingProxy {
public:
    enum class Bend {
        kLength,        // the header announces `value` bytes; the body goes as it came
        kCutBody,       // the body frame carries `value` bytes fewer than announced
        kLongerBody,    // the body frame carries `value` zero bytes more than announced
        kCutBoth,       // header and body frame both `value` bytes shorter
        kLongerBoth,    // header and body frame both `value` zero bytes longer
        kCount,         // a window's record count (its first 4 bytes) plus `value`
        kUnaskedFrame,  // after the reply, a frame of `value` zero bytes nobody asked for
    };

    // Listens on a free loopback port; every connection made to it is carried
    // to the server on `serverPort`.
    explicit BendingProxy(uint16_t serverPort);
    ~BendingProxy();
    BendingProxy(const BendingProxy &) = delete;
    BendingProxy &operator=(const BendingProxy &) = delete;

    uint16_t Port() const { return port_; }

    // Bends the next reply to a request of `code` (from any connection and
    // channel) as told; every reply after it passes unchanged.
    void Arm(int16_t code, Bend bend, int32_t value);
    // True once the armed reply went out bent.
    bool Bent() const { return bent_.load(); }

private:
    struct Link;
    void Accept();
    void ClientToServer(Link *link);
    void ServerToClient(Link *link);
    // The reply's header and body (the body empty for none) as they go to
    // the client, bent when this is the armed reply.
    void Shape(int16_t code, std::vector<uint8_t> &header, std::vector<uint8_t> &body,
               std::vector<uint8_t> &extra, bool &hasBody);

    uint16_t serverPort_ = 0;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
    bool armed_ = false;
    int16_t code_ = 0;
    Bend bend_ = Bend::kLength;
    int32_t value_ = 0;
    std::atomic<bool> bent_{false};
};
