/*
 * Runs a loopback TCP proxy for tests that relays framed traffic between a client and a server on
 * serverPort and can alter one chosen reply. The constructor binds a free loopback port and starts
 * an acceptor thread. Each client gets its own server connection, held in a Link with one relay
 * thread per direction. The upstream thread parses each channel's requests to queue their codes,
 * and the downstream thread pops those codes to pair replies with requests. Arm sets a one-shot
 * rule that Shape applies to the first matching reply.
 */
#include "netclient/tests/bending_proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Every frame starts with this header: type byte at 0, big-endian channel at 2, big-endian payload
// length at 4.
constexpr size_t kFrameHeader = 12;
constexpr uint8_t kFrameData = 3;
// The server sends these bytes before its first frame, and they are forwarded verbatim.
constexpr size_t kHandshake = 72;

// Loops because recv may return fewer bytes than asked. EINTR retries, while EOF or any other
// error yields false so the caller ends its relay loop.
bool ReadFull(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE, which
// would end the test process.
bool WriteFull(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

// Frame headers are big-endian, while request and reply payloads are little-endian, hence both
// sets of helpers.
uint32_t Be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
int32_t Le32(const uint8_t *p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(v);
}
int16_t Le16(const uint8_t *p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
void PutLe32(uint8_t *p, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

// One data frame of `channel` carrying `data`.
Bytes DataFrame(uint16_t channel, const Bytes &data)
{
    // Rebuilds the header from zeros, so byte 1 is 0 and bytes 8 to 11 are 1,2,3,4 whatever the
    // server sent. For example, channel 5 with 6 bytes gives 03 00 00 05 00 00 00 06 01 02 03 04.
    Bytes f(kFrameHeader);
    f[0] = kFrameData;
    f[2] = uint8_t(channel >> 8), f[3] = uint8_t(channel);
    uint32_t n = uint32_t(data.size());
    f[4] = uint8_t(n >> 24), f[5] = uint8_t(n >> 16), f[6] = uint8_t(n >> 8), f[7] = uint8_t(n);
    f[8] = 1, f[9] = 2, f[10] = 3, f[11] = 4;
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

} // namespace

// Per-connection state shared by both relay threads; its mutex guards requestBytes and codes.
struct BendingProxy::Link {
    int client = -1;
    int server = -1;
    std::thread up, down;
    std::mutex mutex;
    std::map<uint16_t, Bytes> requestBytes;       // a channel's request stream not yet whole
    std::map<uint16_t, std::deque<int16_t>> codes; // a channel's requests awaiting their reply
    // Shutdown rather than close makes the other thread's blocking recv return, while the
    // descriptors stay valid until the destructor closes them.
    void Stop()
    {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
};

BendingProxy::BendingProxy(uint16_t serverPort) : serverPort_(serverPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port asks the kernel for a free one, which getsockname reads back below. On any
    // failure the acceptor is never started and port_ is not set here.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

BendingProxy::~BendingProxy()
{
    // The acceptor polls with a 50 ms timeout, so it sees this flag within one tick. Only after it
    // is joined can links_ be walked without the lock.
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listenFd_);
    // Stop makes each relay thread's pending read fail, so both joins return.
    for (auto &l : links_) {
        l->Stop();
        l->up.join();
        l->down.join();
        ::close(l->client);
        ::close(l->server);
    }
}

// Replaces any earlier rule and clears bent_, which Shape sets once the rule has fired.
void BendingProxy::Arm(int16_t code, Bend bend, int32_t value)
{
    std::lock_guard lock(mutex_);
    armed_ = true;
    code_ = code;
    bend_ = bend;
    value_ = value;
    bent_ = false;
}

void BendingProxy::Accept()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int client = ::accept(listenFd_, nullptr, nullptr);
        if (client < 0)
            continue;
        // If the server refuses the connection, the client is dropped at once.
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(serverPort_);
        if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        // TCP_NODELAY keeps small frames from being held back, so each relayed frame reaches the
        // peer promptly.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        Link *l = link.get();
        l->up = std::thread([this, l] { ClientToServer(l); });
        l->down = std::thread([this, l] { ServerToClient(l); });
        std::lock_guard lock(mutex_);
        links_.push_back(std::move(link));
    }
}

void BendingProxy::ClientToServer(Link *l)
{
    uint8_t h[kFrameHeader];
    while (ReadFull(l->client, h, sizeof h)) {
        Bytes data;
        // Other frame types are taken to have no payload and are forwarded as a bare header.
        if (h[0] == kFrameData) {
            data.resize(Be32(h + 4));
            if (!ReadFull(l->client, data.data(), data.size()))
                break;
            // Each whole request is noted before it can reach the server.
            std::lock_guard lock(l->mutex);
            Bytes &stream = l->requestBytes[Be16(h + 2)];
            stream.insert(stream.end(), data.begin(), data.end());
            // A request is a 6-byte header (Le16 code at 0, Le32 body length at 2) plus its body.
            // For example, 10 buffered bytes announcing length 4 yield one code and leave none,
            // while 8 bytes wait for more.
            while (stream.size() >= 6 && stream.size() >= 6 + size_t(Le32(stream.data() + 2))) {
                l->codes[Be16(h + 2)].push_back(Le16(stream.data()));
                stream.erase(stream.begin(), stream.begin() + 6 + Le32(stream.data() + 2));
            }
        }
        if (!WriteFull(l->server, h, sizeof h) || !WriteFull(l->server, data.data(), data.size()))
            break;
    }
    l->Stop();
}

void BendingProxy::ServerToClient(Link *l)
{
    struct Channel {
        bool worded = false; // the byte-order word went by
        // Set after a reply header that announces a body, so the next frame on the channel is
        // taken as that body.
        bool bodyDue = false;
        int16_t code = 0;
        Bytes header;
    };
    std::map<uint16_t, Channel> channels;
    uint8_t hs[kHandshake];
    if (!ReadFull(l->server, hs, sizeof hs) || !WriteFull(l->client, hs, sizeof hs)) {
        l->Stop();
        return;
    }
    uint8_t h[kFrameHeader];
    while (ReadFull(l->server, h, sizeof h)) {
        if (h[0] != kFrameData) {
            if (!WriteFull(l->client, h, sizeof h))
                break;
            continue;
        }
        Bytes data(Be32(h + 4));
        if (!ReadFull(l->server, data.data(), data.size()))
            break;
        const uint16_t number = Be16(h + 2);
        Channel &ch = channels[number];
        Bytes out;
        // A channel's first data frame is passed on without being paired with a request.
        if (!ch.worded) {
            ch.worded = true;
            out = DataFrame(number, data);
        } else if (!ch.bodyDue) {
            ch.header = data;
            {
                std::lock_guard lock(l->mutex);
                auto &queue = l->codes[number];
                // Codes are popped in order, so the nth reply header on a channel pairs with the
                // nth recorded request. -1 is used when none was recorded.
                ch.code = queue.empty() ? int16_t(-1) : queue.front();
                if (!queue.empty())
                    queue.pop_front();
            }
            // A 6-byte header with a positive length is held back until its body frame arrives, so
            // Shape can alter both together.
            if (data.size() == 6 && Le32(data.data() + 2) > 0) {
                ch.bodyDue = true;
                continue;
            }
            Bytes body, extra;
            bool hasBody = false;
            // No body frame exists on this path, so only the header and any extra frame are sent.
            Shape(ch.code, ch.header, body, extra, hasBody);
            out = DataFrame(number, ch.header);
            if (!extra.empty()) {
                Bytes e = DataFrame(number, extra);
                out.insert(out.end(), e.begin(), e.end());
            }
        } else {
            ch.bodyDue = false;
            Bytes extra;
            bool hasBody = true;
            Shape(ch.code, ch.header, data, extra, hasBody);
            out = DataFrame(number, ch.header);
            // Header, body and extra frame go out in one write. The body is skipped only when
            // Shape cleared hasBody, and the extra frame only when it is empty.
            for (const Bytes *part : {&data, &extra}) {
                if (part == &data ? !hasBody : part->empty())
                    continue;
                Bytes f = DataFrame(number, *part);
                out.insert(out.end(), f.begin(), f.end());
            }
        }
        if (!WriteFull(l->client, out.data(), out.size()))
            break;
    }
    l->Stop();
}

void BendingProxy::Shape(int16_t code, Bytes &header, Bytes &body, Bytes &extra, bool &hasBody)
{
    std::lock_guard lock(mutex_);
    // Headers that are not 6 bytes never match. A match disarms, so each Arm fires at most once.
    if (!armed_ || code != code_ || header.size() != 6)
        return;
    armed_ = false;
    const size_t n = body.size();
    // A negative value_ counts as 0 for sizes, but kLength and kCount use it as given.
    const size_t v = size_t(value_ < 0 ? 0 : value_);
    switch (bend_) {
    case Bend::kLength: PutLe32(header.data() + 2, value_); break;
    // For example, n=10 with v=3 leaves 7 bytes, and v=20 leaves none; the header keeps its old
    // length.
    case Bend::kCutBody: body.resize(n > v ? n - v : 0); break;
    case Bend::kLongerBody: body.resize(n + v, 0); break;
    case Bend::kCutBoth:
        // The header length follows the new size, and cutting to zero also drops the body frame.
        body.resize(n > v ? n - v : 0);
        PutLe32(header.data() + 2, int32_t(body.size()));
        hasBody = !body.empty();
        break;
    case Bend::kLongerBoth:
        body.resize(n + v, 0);
        PutLe32(header.data() + 2, int32_t(body.size()));
        hasBody = true;
        break;
    case Bend::kCount:
        // Adds value_ to the body's first Le32, so 5 with value 2 becomes 7; bodies under 4 bytes
        // are left alone.
        if (n >= 4)
            PutLe32(body.data(), Le32(body.data()) + value_);
        break;
    // Sends v zero bytes as an extra data frame after the reply.
    case Bend::kUnaskedFrame: extra.assign(v, 0); break;
    }
    bent_ = true;
}
