/*
 * Wraps POSIX sockets for the TCP/IP component and keeps each call's outcome as a Winsock-style
 * number in a per-thread last error, which the layers above read back. A process-wide slot table
 * maps slot numbers to descriptors under a mutex; SockGen takes its slot from SlotOpen, or from
 * SlotAdopt for an accepted connection, and gives it back through SlotClose. Reads share one
 * 30000-byte buffer filled by Fill, and ReadExact, ReadSome, ReadLine and Prefetch all draw on its
 * rpos_/rfill_ and the failed_ and drained_ flags. A failure met by a look is therefore reported
 * by the next read. Resolution helpers turn length-prefixed host text into a location.
 */
#include "netclient/nc_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nc {

namespace {

// Per thread, so a thread reads back only the outcome of its own calls.
thread_local int32_t tLastError = 0;
std::atomic<int> gLibraryUses{0};

// fd -1 marks a free slot; protocol is 6 for stream and 17 for datagram sockets made by Create,
// and accepted connections copy the listener's.
struct SlotEntry {
    int fd = -1;
    int protocol = 0;
};

struct SlotTable {
    std::mutex mutex;
    SlotEntry slots[kSocketSlots];
    // Raised by FillSlotLocked and lowered by SlotClose.
    int inUse = 0;
};

// A function-local static is built on first use, and that construction is thread-safe in C++11.
SlotTable &Slots()
{
    static SlotTable table;
    return table;
}

} // namespace

int32_t LastSocketError() { return tLastError; }
void SetLastSocketError(int32_t code) { tLastError = code; }

// Unlisted errors become 10000 plus errno, so errno 13 gives 10013. Descriptor and memory
// exhaustion read as 10055, the same number a full slot table gives.
int32_t WsaFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EAGAIN: return kWsaWouldBlock;
    case EINPROGRESS: return kWsaInProgress;
    case EALREADY: return kWsaAlready;
    case EINVAL: return kWsaInvalid;
    case ENOBUFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE: return kWsaNoBuffers;
    case EISCONN: return kWsaIsConnected;
    case ENOTCONN: return kWsaNotConnected;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaRefused;
    case EHOSTUNREACH:
    case ENETUNREACH: return kWsaHostUnreachable;
    case ECONNRESET: return 10054;
    case EADDRINUSE: return 10048;
    case EPIPE: return 10058;
    default: return 10000 + err;
    }
}

namespace {

// Must run straight after the failing call, before anything else can change errno.
void KeepErrno() { tLastError = WsaFromErrno(errno); }

} // namespace

int LoadSocketLibrary()
{
    gLibraryUses.fetch_add(1);
    return 0;
}

// Never goes below zero: a failed compare_exchange_weak reloads n and retries, and at 0 the loop
// stops, so an extra unload leaves 0.
void UnloadSocketLibrary()
{
    int n = gLibraryUses.load();
    while (n > 0 && !gLibraryUses.compare_exchange_weak(n, n - 1)) {}
}

int SocketLibraryUses() { return gLibraryUses.load(); }

namespace {

// The first free slot (slot 0 is never handed out), or -1 with the
// no-buffers error when every slot is taken. The caller holds the lock.
int FreeSlotLocked(SlotTable &t)
{
    // Linear search from 1, because slot 0 is reserved.
    int slot = 1;
    while (slot < kSocketSlots && t.slots[slot].fd >= 0)
        ++slot;
    if (slot == kSocketSlots) {
        tLastError = kWsaNoBuffers;
        return -1;
    }
    return slot;
}

int FillSlotLocked(SlotTable &t, int slot, int fd, int protocol)
{
    // A successful fill clears the last error.
    t.slots[slot] = {fd, protocol};
    ++t.inUse;
    tLastError = 0;
    return slot;
}

} // namespace

int SlotOpen(int type, int protocol)
{
    SlotTable &t = Slots();
    std::lock_guard lock(t.mutex);
    int slot = FreeSlotLocked(t);
    if (slot < 0)
        return -1;
    // The slot is picked and filled under the same lock, so no other thread can take it in
    // between; if socket() fails the slot is never filled and stays free. SOCK_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KeepErrno();
        return -1;
    }
    return FillSlotLocked(t, slot, fd, protocol);
}

int SlotAdopt(int fd, int protocol)
{
    SlotTable &t = Slots();
    std::lock_guard lock(t.mutex);
    int slot = FreeSlotLocked(t);
    // On failure the descriptor is not closed here; Accept closes it.
    return slot < 0 ? -1 : FillSlotLocked(t, slot, fd, protocol);
}

namespace {

int SlotProtocol(int slot)
{
    // 0 for a slot number outside the table.
    if (slot <= 0 || slot >= kSocketSlots)
        return 0;
    SlotTable &t = Slots();
    std::lock_guard lock(t.mutex);
    return t.slots[slot].protocol;
}

} // namespace

int SlotFd(int slot)
{
    // -1 for a slot outside the table or a free slot.
    if (slot <= 0 || slot >= kSocketSlots)
        return -1;
    SlotTable &t = Slots();
    std::lock_guard lock(t.mutex);
    return t.slots[slot].fd;
}

void SlotClose(int slot)
{
    if (slot <= 0 || slot >= kSocketSlots)
        return;
    int fd;
    {
        SlotTable &t = Slots();
        std::lock_guard lock(t.mutex);
        fd = t.slots[slot].fd;
        if (fd < 0)
            return;
        // The slot is freed under the lock, but the shutdown and drain below run outside it, so
        // its number can be handed out again while this descriptor is still closing.
        t.slots[slot] = {};
        --t.inUse;
    }
    ::shutdown(fd, SHUT_WR);
    // Reading what the peer already queued before close avoids the reset the system sends when a
    // socket closes with unread data. The loop stops at end of stream, would-block or an error.
    uint8_t drain[512];
    while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {}
    ::close(fd);
}

bool SameServer(const QXLocationRecord &a, const QXLocationRecord &b)
{
    // The protocol field is not compared.
    return a.family == b.family && a.port == b.port && a.address == b.address;
}

// -1 while the object holds no slot.
int SockGen::Fd() const { return slot_ > 0 ? fd_ : -1; }

int SockGen::Create(int type)
{
    // Any earlier socket of this object is closed first.
    Close();
    slot_ = SlotOpen(type, type == SOCK_STREAM ? 6 : 17);
    if (slot_ < 0)
        return kSockNoSocket;
    fd_ = SlotFd(slot_);
    int fd = Fd();
    int one = 1;
    if (type == SOCK_STREAM) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A server host that vanishes without closing the connection would
        // leave a waiting call hanging for ever: the system probes an idle
        // connection and reports a dead peer as a socket error after about
        // two minutes. A server that is merely slow keeps answering probes.
        int idle = 60, interval = 10, count = 6;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    } else
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // On failure Close frees the slot just taken.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        KeepErrno();
        Close();
        return kSockError;
    }
    // Each Create allocates a fresh buffer and empties the read state.
    rbuf_.reset(new uint8_t[30000]);
    rfill_ = rpos_ = 0;
    return 0;
}

void SockGen::Close()
{
    if (slot_ > 0)
        SlotClose(slot_);
    // Safe to call again, and the failure and drained flags are cleared so a reused object does
    // not carry them over; paused is kept.
    slot_ = -1;
    fd_ = -1;
    rfill_ = rpos_ = 0;
    failed_ = drained_ = false;
}

namespace {

// Converts host-order address and port to network order.
sockaddr_in ToSockaddr(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

} // namespace

// On a non-blocking socket connect normally fails with EINPROGRESS, giving 1; EALREADY means an
// earlier attempt is still running.
int SockGen::ConnectStart(const QXLocationRecord &to)
{
    sockaddr_in sa = ToSockaddr(to.address, to.port);
    if (::connect(Fd(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        tLastError = 0;
        return 0;
    }
    KeepErrno();
    if (tLastError == kWsaInProgress || tLastError == kWsaWouldBlock || tLastError == kWsaAlready)
        return 1;
    return -1;
}

int SockGen::ConnectPoll()
{
    pollfd p{Fd(), POLLOUT, 0};
    // A timeout of 0 never waits. Writability means the connect has ended either way, and SO_ERROR
    // then tells success from failure.
    int n = ::poll(&p, 1, 0);
    if (n < 0) {
        KeepErrno();
        return -1;
    }
    if (n == 0)
        return 1;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
        KeepErrno();
        return -1;
    }
    tLastError = WsaFromErrno(err);
    return err == 0 ? 0 : -1;
}

// A pending failure from Prefetch is reported first, then the drained mark. recv returning 0 means
// the peer closed: -1 with last error 0, which tells a close from an error. Example: a recv of
// 1200 bytes sets drained_, the next Fill answers 1 without a call, and the one after reads again.
int SockGen::Fill()
{
    rpos_ = rfill_ = 0;
    if (failed_) {
        failed_ = false;
        tLastError = failError_;
        return -1;
    }
    if (drained_) {
        drained_ = false;
        tLastError = kWsaWouldBlock;
        return 1;
    }
    ssize_t n = ::recv(Fd(), rbuf_.get(), 30000, 0);
    if (n > 0) {
        rfill_ = size_t(n);
        drained_ = rfill_ < 30000;
        tLastError = 0;
        return 0;
    }
    if (n == 0) {
        tLastError = 0;
        return -1;
    }
    KeepErrno();
    return tLastError == kWsaWouldBlock ? 1 : -1;
}

bool SockGen::Prefetch()
{
    if (slot_ <= 0 || rpos_ < rfill_ || failed_)
        return true;
    drained_ = false; // a look asks the socket
    int r = Fill();
    if (r == 1)
        return false;
    if (r < 0) {
        failed_ = true;
        // When the peer closed, failError_ is 0, so the next read sees -1 with no error.
        failError_ = tLastError;
    }
    return true;
}

// done survives across calls: after a 1 the caller calls again with the same done. Example: n
// 100000 with an empty buffer goes straight into dst; Skip passes no dst, so it always takes the
// buffered path.
int SockGen::ReadExact(uint8_t *dst, size_t n, size_t &done)
{
    if (slot_ <= 0)
        return -1;
    while (done < n) {
        if (rpos_ == rfill_ && !failed_ && dst && n - done >= 30000) {
            // A large block goes straight to its destination, not through
            // the receive buffer.
            ssize_t got = ::recv(Fd(), dst + done, n - done, 0);
            if (got > 0) {
                done += size_t(got);
                tLastError = 0;
                continue;
            }
            if (got == 0) {
                tLastError = 0;
                return -1;
            }
            KeepErrno();
            return tLastError == kWsaWouldBlock ? 1 : -1;
        }
        if (rpos_ == rfill_) {
            int r = Fill();
            if (r != 0)
                return r;
        }
        // The smaller of what is still wanted and what is buffered.
        size_t take = std::min(n - done, rfill_ - rpos_);
        if (dst)
            std::memcpy(dst + done, rbuf_.get() + rpos_, take);
        rpos_ += take;
        done += take;
    }
    return 0;
}

int SockGen::Skip(size_t n, size_t &done) { return ReadExact(nullptr, n, done); }

int SockGen::SendAll(const uint8_t *buf, size_t n, size_t &done)
{
    if (slot_ <= 0)
        return -1;
    while (done < n) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; the failure comes back as EPIPE,
        // 10058.
        ssize_t s = ::send(Fd(), buf + done, n - done, MSG_NOSIGNAL);
        if (s < 0) {
            KeepErrno();
            return tLastError == kWsaWouldBlock ? 1 : -1;
        }
        done += size_t(s);
    }
    tLastError = 0;
    return 0;
}

int SockGen::SendTo(const uint8_t *buf, size_t n, uint32_t address, uint16_t port)
{
    // A paused socket reports success without sending.
    if (paused)
        return 0;
    sockaddr_in sa = ToSockaddr(address, port);
    ssize_t s = ::sendto(Fd(), buf, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (s < 0) {
        KeepErrno();
        return tLastError == kWsaWouldBlock ? 1 : -1;
    }
    // A datagram sent short counts as a failure.
    return size_t(s) == n ? 0 : -1;
}

int SockGen::RecvFrom(uint8_t *buf, size_t cap, size_t &got, uint32_t &address, uint16_t &port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The paused flag is not checked here. A datagram longer than cap is cut by the system, and
    // got is what was stored.
    ssize_t n = ::recvfrom(Fd(), buf, cap, 0, reinterpret_cast<sockaddr *>(&sa), &len);
    if (n < 0) {
        KeepErrno();
        return tLastError == kWsaWouldBlock ? 1 : -1;
    }
    got = size_t(n);
    address = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return 0;
}

int SockGen::Listen(uint16_t port, uint32_t address)
{
    int fd = Fd();
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = ToSockaddr(address, port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 5) != 0) {
        KeepErrno();
        return kSockError;
    }
    tLastError = 0;
    return 0;
}

int SockGen::Bind(uint16_t port, uint32_t address)
{
    sockaddr_in sa = ToSockaddr(address, port);
    if (::bind(Fd(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        KeepErrno();
        return -1;
    }
    tLastError = 0;
    return 0;
}

int SockGen::Accept(SockGen &out, QXLocationRecord &peer, bool noDelay)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The new descriptor is non-blocking and close-on-exec from the start.
    int fd = ::accept4(Fd(), reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        KeepErrno();
        // Would-block, no descriptors, aborted and interrupted all count as none waiting; the last
        // two are tested on errno because WsaFromErrno has no case for them.
        if (tLastError == kWsaWouldBlock || tLastError == kWsaNoBuffers || errno == ECONNABORTED ||
            errno == EINTR)
            return 0;
        return kSockNoSocket;
    }
    if (paused) {
        ::close(fd);
        return 0;
    }
    out.Close();
    // The listener's protocol is copied; with the table full the connection is closed and 0
    // returned.
    int slot = SlotAdopt(fd, SlotProtocol(slot_));
    if (slot < 0) {
        ::close(fd);
        return 0;
    }
    out.slot_ = slot;
    out.fd_ = SlotFd(slot);
    out.rbuf_.reset(new uint8_t[30000]);
    out.rfill_ = out.rpos_ = 0;
    out.SetNoDelay(noDelay);
    peer = QXLocationRecord{};
    peer.address = ntohl(sa.sin_addr.s_addr);
    peer.port = ntohs(sa.sin_port);
    return 1;
}

uint32_t SockGen::LocalAddress() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // 0 when getsockname fails; an unbound socket also reads as 0.
    if (::getsockname(Fd(), reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return 0;
    return ntohl(sa.sin_addr.s_addr);
}

uint16_t SockGen::LocalPort() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(Fd(), reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

void SockGen::SetNoDelay(bool on)
{
    int v = on ? 1 : 0;
    ::setsockopt(Fd(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

void SockGen::TakeFrom(SockGen &other)
{
    // Without this check Close would shut the very socket being taken.
    if (&other == this)
        return;
    Close();
    slot_ = other.slot_;
    fd_ = other.fd_;
    // The buffer moves with the socket, so unread bytes stay readable; other is emptied without
    // closing the slot, which now belongs to this object.
    rbuf_ = std::move(other.rbuf_);
    rfill_ = other.rfill_;
    rpos_ = other.rpos_;
    paused = other.paused;
    failed_ = other.failed_;
    failError_ = other.failError_;
    drained_ = other.drained_;
    other.slot_ = -1;
    other.fd_ = -1;
    other.rfill_ = other.rpos_ = 0;
    other.failed_ = other.drained_ = false;
}

int SockGen::ReadSome(uint8_t *dst, size_t n, size_t &got)
{
    got = 0;
    if (slot_ <= 0)
        return -1;
    // A zero-length read returns 0 without touching the socket.
    if (n == 0)
        return 0;
    // At most one fill, so got can be less than n even when more is on its way.
    if (rpos_ == rfill_) {
        int r = Fill();
        if (r != 0)
            return r;
    }
    got = std::min(n, rfill_ - rpos_);
    std::memcpy(dst, rbuf_.get() + rpos_, got);
    rpos_ += got;
    return 0;
}

int SockGen::ReadLine(uint8_t *dst, size_t cap, size_t &done)
{
    if (slot_ <= 0)
        return -1;
    while (done < cap) {
        if (rpos_ == rfill_) {
            int r = Fill();
            if (r != 0)
                return r;
        }
        uint8_t c = rbuf_[rpos_++];
        dst[done++] = c;
        // Only CR LF ends a line; a lone LF is stored and reading goes on. The CR can have arrived
        // in an earlier call, since dst keeps the bytes already counted by done.
        if (c == '\n' && done >= 2 && dst[done - 2] == '\r')
            return 0;
    }
    // Reached with done equal to cap: the line is handed over without its end, even when done was
    // already cap on entry.
    return 0;
}

std::string AddressText(uint32_t a)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255);
    return buf;
}

namespace {

bool LooksLikeHostName(const std::string &h)
{
    // Letters, digits, '.', '-' and '_' only; a tab or a blank fails.
    if (h.empty())
        return false;
    for (char c : h)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

} // namespace

bool ResolveServerAddress(const unsigned char *text, uint16_t defaultPort, QXLocationRecord &out)
{
    if (!text)
        return false;
    // text[0] is the length byte, so the text holds at most 255 characters.
    std::string s(reinterpret_cast<const char *>(text + 1), text[0]);
    std::string host = s;
    uint16_t port = defaultPort;
    // A comma wins over a colon. "host:80" gives port 80; "host:", "host,0", "host:70000" and six
    // digits all fail.
    size_t sep = s.find(',');
    if (sep == std::string::npos)
        sep = s.find(':');
    if (sep != std::string::npos) {
        host = s.substr(0, sep);
        std::string p = s.substr(sep + 1);
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // stoul cannot throw here: at most five digits remain.
        unsigned long v = std::stoul(p);
        if (v == 0 || v > 65535)
            return false;
        port = uint16_t(v);
    }
    uint32_t address = 0;
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) {
        in_addr a{};
        if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
            address = ntohl(a.s_addr);
            if (address == 0xFFFFFFFFu)
                address = 0;
        }
    }
    if (address == 0) {
        if (!LooksLikeHostName(host))
            return false;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
            return false;
        // Only the first result is used.
        address = ntohl(reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr);
        ::freeaddrinfo(res);
        if (address == 0xFFFFFFFFu || address == 0)
            return false;
    }
    out = QXLocationRecord{};
    out.address = address;
    out.port = port;
    return true;
}

int LocalAddresses(uint32_t *out, int count)
{
    char name[256] = {};
    // The zeroed buffer and size-1 keep a terminator even when the name is cut.
    if (!out || count <= 0 || ::gethostname(name, sizeof name - 1) != 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
        return 0;
    int n = 0;
    // Addresses come in the order getaddrinfo lists them, and stop at count.
    for (addrinfo *a = res; a && n < count; a = a->ai_next)
        out[n++] = ntohl(reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return n;
}

std::string GetLocalComputerName()
{
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name(buf);
    // A 40-character name keeps its first 31.
    if (name.size() > 31)
        name.resize(31);
    return name;
}

} // namespace nc
