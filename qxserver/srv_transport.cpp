/*
 * Serves the emulator over a TCP listener and a UDP discovery socket from a single poll loop. Run
 * builds the poll list each turn (listener, datagram socket, then one entry per link in links_
 * order) and then accepts links and answers discovery datagrams. It reads each link's bytes into
 * frames, passes data frames to the channel sessions whose requests HandleRequest serves, and
 * writes the replies back. A reply goes straight into the link's output, or into a timed held
 * queue that ReleaseHeld drains when a delay is configured or output is already held. Channels of
 * a link dropped with keepSessions wait a minute as orphans for a reconnect from the same peer
 * address, while memory links (fd -1) are driven through OpenMemoryLink and FeedMemoryLink instead
 * of sockets.
 */
#include "qxserver/srv_transport.h"

#include "platform/clock.h"
#include "platform/file.h"
#include "qxserver/db/db_codec.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxs {

namespace {

// Upper bound for any data frame or request length, checked before anything is buffered and
// applied alongside the configured linkBuffer.
constexpr uint32_t kMaxFrame = 64u * 1024 * 1024;
// Discovery datagrams are exactly three 32-byte text fields: a query carries the published name at
// 32 and the service at 64, and the answer carries computer, published name and service at 0, 32
// and 64.
constexpr size_t kDatagram = 96;
constexpr uint32_t kListenRestMs = 100; // pause of the listener while accept has no descriptors
// Largest request body, reply frames or unsent output whose room a link keeps
// for the next one (a larger one gives its room back once done).
constexpr size_t kMaxKeptFrames = size_t(1) << 20;

// Reads the descriptor's current flags and adds O_NONBLOCK, so the other flags stay as they were.
void NonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Text ends at the first NUL, and at most 31 characters are kept even when no NUL is present, so a
// field filling all 32 bytes loses its last byte.
std::string Field32(const uint8_t *p)
{
    size_t n = strnlen(reinterpret_cast<const char *>(p), 32);
    return std::string(reinterpret_cast<const char *>(p), std::min<size_t>(n, 31));
}

// Copies at most 31 bytes and writes no terminator; the caller's zeroed buffer supplies it. A
// 40-character name keeps only its first 31 characters.
void PutField32(uint8_t *p, const std::string &s)
{
    size_t n = std::min<size_t>(s.size(), 31);
    std::memcpy(p, s.data(), n);
}

// Builds one standalone data frame, header then payload; an empty payload gives a header-only
// frame of length 0.
std::vector<uint8_t> DataFrame(uint16_t channel, const uint8_t *data, size_t n)
{
    std::vector<uint8_t> f(kFrameHeaderSize + n);
    EncodeFrameHeader(f.data(), kKindData, channel, uint32_t(n));
    if (n)
        std::memcpy(f.data() + kFrameHeaderSize, data, n);
    return f;
}

} // namespace

ServerTransport::ServerTransport(ServerContext &ctx, const HandlerTable &table)
    : ctx_(ctx), table_(table)
{}

// Memory links have fd -1 and are skipped here.
ServerTransport::~ServerTransport()
{
    for (auto &l : links_)
        if (l->fd >= 0)
            ::close(l->fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (udpFd_ >= 0)
        ::close(udpFd_);
    if (log_)
        std::fclose(log_);
}

// Formats into a 1024-byte line; vsnprintf reports the full length, so the min below cuts longer
// output at 1023 characters. Without a log file the call does nothing.
void ServerTransport::Log(const char *fmt, ...)
{
    if (!log_)
        return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // Names come from clients: a control character is written as \xHH (and
    // a backslash doubled), so that no client can forge or split log lines.
    size_t len = std::min(size_t(n), sizeof line - 1);
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F)
            std::fprintf(log_, "\\x%02X", c);
        else if (c == '\\')
            std::fputs("\\\\", log_);
        else
            std::fputc(c, log_);
    }
    // Each line is flushed at once, so the log is current if the process stops.
    std::fputc('\n', log_);
    std::fflush(log_);
}

// Opens the log first, then listens on loopback, then binds discovery to the port the listener
// actually got. A configured port of 0 lets the system choose, getsockname reads the chosen port
// back into port_, and the UDP bind reuses it.
bool ServerTransport::Start(std::string &error)
{
    if (!ctx_.options.logFile.empty()) {
        log_ = PlatOpenPrivateFile(ctx_.options.logFile.c_str(), "w");
        if (!log_) {
            error = "cannot write log " + ctx_.options.logFile;
            return false;
        }
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(ctx_.options.port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    NonBlocking(listenFd_);

    // Discovery: on loopback unless --discovery-address says otherwise
    // (0.0.0.0 receives broadcasts from the network).
    udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(udpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(udpFd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in ua{};
    ua.sin_family = AF_INET;
    ua.sin_addr.s_addr = htonl(ctx_.options.discoveryAddress);
    ua.sin_port = htons(port_);
    if (::bind(udpFd_, reinterpret_cast<sockaddr *>(&ua), sizeof ua) != 0) {
        error = std::string("cannot bind discovery socket: ") + std::strerror(errno);
        return false;
    }
    NonBlocking(udpFd_);
    return true;
}

std::unique_ptr<ServerTransport::Link> ServerTransport::NewLink(int fd)
{
    auto l = std::make_unique<Link>();
    l->fd = fd;
    l->id = nextLinkId_++;
    // Each link starts with the handshake already in its output, so the first write sends it
    // before any frame is read; acceptedMs starts the login timeout.
    l->out = EncodeHandshake(ctx_.options.service);
    l->acceptedMs = PlatTickCount();
    return l;
}

// Drains the listener's backlog until accept4 fails. EAGAIN just ends the loop, while descriptor
// or memory shortage makes the listener rest for kListenRestMs, during which Run polls fd -1 in
// its place.
void ServerTransport::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &peerLen,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays in the backlog; polling the listener
                // again at once would only spin.
                if (!listenResting_)
                    Log("accept failed: %s; listener rests", std::strerror(errno));
                listenResting_ = true;
                listenRestUntilMs_ = PlatTickCount() + kListenRestMs;
            }
            return;
        }
        // Above maxLinks the connection is accepted and closed at once, which takes it out of the
        // backlog, and the loop goes on to the next one.
        if (links_.size() >= ctx_.options.maxLinks) {
            Log("link refused: %zu links open", links_.size());
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::unique_ptr<Link> l;
        // If creating or storing the link throws, its socket is closed and the rest of the backlog
        // waits for the next poll.
        try {
            l = NewLink(fd);
            l->peer = ntohl(peer.sin_addr.s_addr);
            links_.push_back(std::move(l));
        } catch (const std::bad_alloc &) {
            ::close(fd);
            return;
        }
        Log("link %u accepted", links_.back()->id);
    }
}

// Reads every waiting datagram. The buffer is one byte larger than kDatagram, so an oversized
// datagram reports 97 bytes and is skipped like a short one.
void ServerTransport::AnswerDiscovery()
{
    for (;;) {
        uint8_t q[kDatagram + 1];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(udpFd_, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return;
        if (size_t(n) != kDatagram)
            continue;
        std::string published = Field32(q + 32);
        std::string service = Field32(q + 64);
        // The published name must match exactly; an empty service in the query matches any
        // service.
        bool match = published == ctx_.options.published &&
                     (service.empty() || service == ctx_.options.service);
        // The logged code is the first two bytes, read little-endian.
        Log("discovery code=%d name=\"%s\" service=\"%s\" %s", q[0] | (q[1] << 8),
            published.c_str(), service.c_str(), match ? "answered" : "ignored");
        if (!match)
            continue;
        uint8_t a[kDatagram] = {};
        // Tabs in the computer name become underscores before the name is sent.
        std::string computer = ctx_.options.computer;
        for (char &c : computer)
            if (c == '\t')
                c = '_';
        PutField32(a, computer);
        PutField32(a + 32, ctx_.options.published);
        PutField32(a + 64, ctx_.options.service);
        ::sendto(udpFd_, a, sizeof a, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

// Only window requests are touched. With first 10 and last 109 (100 records), refuseWindow 50
// refuses. cutWindow 40 instead rewrites `last` in the body to 10+40-1 = 49 in the session's byte
// order, so the handler sees 40 records. Returns false only on refusal.
bool ServerTransport::LimitWindow(Request &r, bool bigEndian) const
{
    const ServerOptions &o = ctx_.options;
    int32_t first = 0, last = 0;
    size_t lastAt = 0;
    if ((o.refuseWindow == 0 && o.cutWindow == 0) ||
        !WindowOfRequest(r, bigEndian, &first, &last, &lastAt))
        return true;
    // Computed in 64 bits so that last - first cannot overflow for extreme positions.
    const int64_t records = int64_t{last} - first + 1;
    if (o.refuseWindow > 0 && records > o.refuseWindow)
        return false;
    if (o.cutWindow > 0 && records > o.cutWindow)
        qxdb::QxdbStore32(r.body.data() + lastAt, int64_t{first} + o.cutWindow - 1, bigEndian);
    return true;
}

// Unsent output, held bytes and the new bytes together must stay within linkBuffer; beyond it the
// link is dropped and the bytes are discarded. With no delay and nothing held, the bytes join out
// directly (moved in whole when out is empty). Otherwise they are held until now + delayMs, behind
// any earlier held output, so order is kept.
void ServerTransport::Queue(Link &l, std::vector<uint8_t> bytes, bool dropAfter)
{
    if (l.out.size() - l.outPos + l.heldBytes + bytes.size() > ctx_.options.linkBuffer) {
        Drop(l, "holds too many unread replies");
        return;
    }
    if (ctx_.options.delayMs == 0 && l.held.empty()) {
        if (l.out.empty())
            l.out = std::move(bytes);
        else
            l.out.insert(l.out.end(), bytes.begin(), bytes.end());
        if (dropAfter)
            l.dropWhenFlushed = true;
        return;
    }
    l.heldBytes += bytes.size();
    l.held.push_back({PlatTickCount() + ctx_.options.delayMs, std::move(bytes), dropAfter});
}

// Marks the link dead and logs only the first time; Run closes the socket later.
void ServerTransport::Drop(Link &l, const char *why)
{
    if (!l.dead)
        Log("link %u dropped: %s", l.id, why);
    l.dead = true;
}

// Moves every held output whose due time has passed onto out, oldest first. The int32 difference
// keeps the comparison right across a wrap of the tick counter, and dropAfter carries over to
// dropWhenFlushed.
void ServerTransport::ReleaseHeld(Link &l)
{
    while (!l.held.empty() && int32_t(PlatTickCount() - l.held.front().dueMs) >= 0) {
        Output &o = l.held.front();
        l.heldBytes -= o.bytes.size();
        l.out.insert(l.out.end(), o.bytes.begin(), o.bytes.end());
        if (o.dropAfter)
            l.dropWhenFlushed = true;
        l.held.pop_front();
    }
}

// Opening a number that already exists replaces its channel, session and unserved input. The first
// data on the channel is a two-byte word, sent high byte first: by default 0x0000 for big-endian
// and 0xFFFF otherwise, unless handshakeWord is 0 or more. A handshakeWord of 0x1234 sends the
// bytes 12 34.
void ServerTransport::OpenChannel(Link &l, uint16_t number)
{
    Channel &c = l.channels[number];
    c = Channel{};
    c.session.channel = number;
    c.session.bigEndian = ctx_.options.bigEndian;
    uint16_t word = ctx_.options.bigEndian ? 0x0000 : 0xFFFF;
    if (ctx_.options.handshakeWord >= 0)
        word = uint16_t(ctx_.options.handshakeWord);
    uint8_t w[2] = {uint8_t(word >> 8), uint8_t(word)};
    Queue(l, DataFrame(number, w, 2), false);
    Log("link %u channel %u open", l.id, number);
}

// Searches the orphans from the newest and takes the first one with this peer address. Its
// channels replace same-numbered ones on this link, and other channels stay. std::next(it).base()
// is the forward iterator to the element that it points to.
void ServerTransport::Reconnect(Link &l)
{
    for (auto it = orphans_.rbegin(); it != orphans_.rend(); ++it) {
        if (it->peer != l.peer)
            continue;
        Log("link %u re-established with %zu channels", l.id, it->channels.size());
        for (auto &[number, channel] : it->channels)
            l.channels[number] = std::move(channel);
        orphans_.erase(std::next(it).base());
        return;
    }
    OpenChannel(l, 1); // nothing to take over: a new channel 1
}

// Serves every complete request in the channel's input. Each request has a 6-byte header (a 16-bit
// code and a 32-bit length, in the session's byte order) followed by the body. Returns true when
// it needs more bytes and false when the link should end: the link is dead, a length is bad, or a
// drop was injected.
bool ServerTransport::ServeRequests(Link &l, Channel &c)
{
    const ServerOptions &o = ctx_.options;
    Session &s = c.session;
    // Requests are taken at c.pos; the served ones leave the buffer in one
    // move when the batch ends, whatever way it ends.
    struct Compact {
        Channel &c;
        ~Compact()
        {
            if (c.pos >= c.input.size())
                c.input.clear();
            else if (c.pos > 0)
                c.input.erase(c.input.begin(), c.input.begin() + long(c.pos));
            c.pos = 0;
        }
    } compact{c};
    // Without fault injection (the usual case) no request looks a code up
    // in the options' tables.
    const bool faults = !o.failStatus.empty() || !o.shortBody.empty() || !o.overlongBody.empty() ||
                        !o.mismatchBody.empty() || !o.dropMidReply.empty() || !o.dropLink.empty() ||
                        o.probeNoBody;
    auto injected = [faults](const std::set<int16_t> &codes, int16_t code) {
        return faults && codes.count(code) > 0;
    };
    for (;;) {
        if (l.dead)
            return false;
        const uint8_t *at = c.input.data() + c.pos;
        size_t avail = c.input.size() - c.pos;
        // Fewer than 6 bytes means the request header is still incomplete.
        if (avail < 6)
            return true;
        Request &r = c.request;
        r.code = qxdb::QxdbLoad16(at, s.bigEndian);
        // The rest of the input is discarded, and keepSessions lets Run keep this link's channels
        // as orphans.
        if (injected(o.dropLink, r.code)) {
            Log("link %u channel %u request code=%d -> link dropped", l.id, s.channel, r.code);
            c.pos = c.input.size();
            l.keepSessions = true;
            return false;
        }
        int32_t length = qxdb::QxdbLoad32(at + 2, s.bigEndian);
        // A negative length, one above kMaxFrame, or one whose header and body exceed linkBuffer
        // could never be buffered, so the link ends.
        if (length < 0 || uint32_t(length) > kMaxFrame || 6 + size_t(length) > o.linkBuffer) {
            Log("link %u channel %u bad request length %d", l.id, s.channel, length);
            return false;
        }
        if (avail < 6 + size_t(length))
            return true;
        r.body.assign(at + 6, at + 6 + length);
        c.pos += 6 + size_t(length);
        // Once keyed, bodies are XORed with the configured key before the handler sees them.
        if (s.keyed)
            XorBody(r.body.data(), r.body.size(), o.key);

        // The reply is built where it is sent from: after the output not yet
        // sent when nothing is held back (no buffer of its own), else in the
        // link's frame buffer. Room for both frame headers (the reply header's
        // frame, then the body's) is left first and the handler appends the
        // body behind it, written once and XORed where it lies.
        const bool direct = o.delayMs == 0 && l.held.empty();
        std::vector<uint8_t> &out = direct ? l.out : l.frames;
        if (!direct)
            out.clear();
        const size_t start = out.size();
        // Layout from start: the reply's frame header, 6 bytes of status and length, the body's
        // frame header, then the body at bodyAt.
        const size_t bodyAt = start + 2 * kFrameHeaderSize + 6;
        out.resize(bodyAt);
        Reply reply;
        // failStatus is looked up only when some injection is configured.
        auto fail = faults ? o.failStatus.find(r.code) : o.failStatus.end();
        if (fail != o.failStatus.end()) {
            reply.status = fail->second;
            reply.note = "injected status";
        } else if ((o.refuseWindow != 0 || o.cutWindow != 0) && !LimitWindow(r, s.bigEndian)) {
            reply.status = kWindowRefused;
            reply.note = "window refused";
        } else {
            reply = HandleRequest(ctx_, table_, s, r, out);
        }
        size_t bodyLen = out.size() - bodyAt;
        // The reply that keys the session (the probe) is sent as if its body were empty.
        if (o.probeNoBody && reply.keyAfter) {
            bodyLen = 0;
            reply.note += " without body";
        }
        // A body of 101 bytes announces and sends 50; the resize below cuts off the rest.
        if (injected(o.shortBody, r.code))
            bodyLen /= 2;
        int32_t announced = int32_t(bodyLen);
        // The huge announced length goes out with no body frame behind it.
        if (injected(o.overlongBody, r.code))
            announced = 0x7FFFFFF0;
        bool drop = injected(o.dropMidReply, r.code);
        if (log_)
            Log("link %u channel %u read=%u request code=%d length=%d -> status=%d reply=%d %s",
                l.id, s.channel, l.reads, r.code, length, reply.status, announced,
                reply.note.c_str());

        // The body frame becomes one byte longer than announced; the spare zero byte is XORed too
        // when keyed.
        size_t bodySize = bodyLen + (injected(o.mismatchBody, r.code) ? 1 : 0);
        bool withBody = !drop && bodySize > 0 && !injected(o.overlongBody, r.code);
        uint8_t *head = out.data() + start;
        EncodeFrameHeader(head, kKindData, s.channel, 6);
        qxdb::QxdbStore16(head + kFrameHeaderSize, reply.status, s.bigEndian);
        qxdb::QxdbStore32(head + kFrameHeaderSize + 2, announced, s.bigEndian);
        if (withBody) {
            EncodeFrameHeader(head + kFrameHeaderSize + 6, kKindData, s.channel,
                              uint32_t(bodySize));
            // The first resize drops the cut part of a shortened body, and the second pads it with
            // zero up to bodySize.
            out.resize(bodyAt + bodyLen);
            out.resize(bodyAt + bodySize, 0); // the spare byte of a mismatched body
            if (s.keyed)
                XorBody(out.data() + bodyAt, bodySize, o.key);
        } else {
            // No body frame; a dropped link breaks inside the reply's frame header.
            out.resize(start + (drop ? 8 : kFrameHeaderSize + 6));
        }
        // When the reply is not direct, the frame buffer is passed to Queue by value, so it is
        // copied and l.frames can be reused next time.
        if (!direct) {
            Queue(l, out, drop);
        } else if (l.out.size() - l.outPos + l.heldBytes > o.linkBuffer) {
            out.resize(start);
            Drop(l, "holds too many unread replies");
        } else if (drop) {
            l.dropWhenFlushed = true;
        }
        // The frame buffer and request body give their memory back after a reply or request larger
        // than 1 MiB.
        if (l.frames.capacity() > kMaxKeptFrames)
            std::vector<uint8_t>().swap(l.frames);
        if (r.body.capacity() > kMaxKeptFrames)
            std::vector<uint8_t>().swap(r.body);
        // This reply was built unkeyed; only the next request body and the replies after it are
        // XORed.
        if (reply.keyAfter)
            s.keyed = true;
        // Once any channel logs in, the link is exempt from the login timeout.
        if (s.loggedIn)
            l.loggedIn = true;
    }
}

// Walks whole frames in l.in. Only data frames carry payload, so other kinds consume just their
// header, and a ping's length is only logged. An incomplete frame stays for the next read. A bad
// marker, an oversized frame, an unknown kind or a false result from ServeRequests return false,
// and the consumed bytes leave in one erase.
bool ServerTransport::ParseFrames(Link &l)
{
    size_t pos = 0;
    bool ok = true;
    while (ok && l.in.size() - pos >= kFrameHeaderSize) {
        FrameHeader h;
        if (!DecodeFrameHeader(l.in.data() + pos, h)) {
            Log("link %u bad frame marker", l.id);
            ok = false;
            break;
        }
        size_t dataLen = h.kind == kKindData ? h.length : 0;
        if (dataLen > kMaxFrame || kFrameHeaderSize + dataLen > ctx_.options.linkBuffer) {
            Log("link %u frame too large", l.id);
            ok = false;
            break;
        }
        if (l.in.size() - pos < kFrameHeaderSize + dataLen)
            break;
        const uint8_t *data = l.in.data() + pos + kFrameHeaderSize;
        pos += kFrameHeaderSize + dataLen;
        switch (h.kind) {
        case kKindOpen: OpenChannel(l, h.channel); break;
        // A logged-in session that is taken over exempts the new link from the login timeout too.
        case kKindReconnect:
            Reconnect(l);
            for (auto &entry : l.channels)
                if (entry.second.session.loggedIn)
                    l.loggedIn = true;
            break;
        case kKindClose:
            Log("link %u channel %u close", l.id, h.channel);
            l.channels.erase(h.channel);
            break;
        case kKindPing:
        case kKindPingOld: Log("link %u ping %u", l.id, h.length); break;
        case kKindData: {
            // Data for a channel that was never opened is discarded.
            auto it = l.channels.find(h.channel);
            if (it == l.channels.end())
                break;
            it->second.input.insert(it->second.input.end(), data, data + dataLen);
            ok = ServeRequests(l, it->second);
            break;
        }
        default:
            Log("link %u unknown frame kind %u", l.id, h.kind);
            ok = false;
            break;
        }
    }
    if (pos >= l.in.size())
        l.in.clear();
    else if (pos > 0)
        l.in.erase(l.in.begin(), l.in.begin() + long(pos));
    return ok;
}

// Unparsed link bytes plus each channel's unserved input; Consume compares this total with
// linkBuffer.
size_t ServerTransport::Inbound(const Link &l) const
{
    size_t n = l.in.size();
    for (const auto &entry : l.channels)
        n += entry.second.input.size();
    return n;
}

// Returns false when the link should end; reads counts calls for the request log.
bool ServerTransport::Consume(Link &l, const uint8_t *data, size_t n)
{
    ++l.reads;
    l.in.insert(l.in.end(), data, data + n);
    if (!ParseFrames(l))
        return false;
    if (Inbound(l) > ctx_.options.linkBuffer) {
        Drop(l, "holds too many unfinished bytes");
        return false;
    }
    return !l.dead;
}

// Returns 0 when nothing was read (EAGAIN or EINTR). Returns 1 when reading ended: a short read, a
// close, an error or out of memory. Returns 2 when the whole 64 KiB buffer filled and more may
// wait.
int ServerTransport::ReadOnce(Link &l)
{
    uint8_t buf[65536];
    try {
        ssize_t n = ::recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (!Consume(l, buf, size_t(n)))
                l.dead = true;
            // A short read took all the socket held: the next wait sees
            // what comes later, and the reply goes out without another call
            // that would only say there is nothing more.
            return size_t(n) < sizeof buf ? 1 : 2;
        }
        // recv returning 0 is an orderly shutdown by the peer.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            Log("link %u closed by the client", l.id);
            l.dead = true;
            return 1;
        }
    } catch (const std::bad_alloc &) {
        Drop(l, "out of memory");
        return 1;
    }
    return 0;
}

void ServerTransport::ReadLink(Link &l)
{
    // Each piece read is parsed before the next, so what one link holds
    // stays within its bound however fast the client sends.
    while (!l.dead && ReadOnce(l) == 2) {}
}

// Sends until out is empty or the socket is full; a partial send advances outPos, and the rest
// goes on the next POLLOUT. Only once everything is sent is out reset, and dropWhenFlushed ends
// the link after the last byte of its reply.
void ServerTransport::WriteLink(Link &l)
{
    while (l.outPos < l.out.size()) {
        ssize_t n = ::send(l.fd, l.out.data() + l.outPos, l.out.size() - l.outPos, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                l.dead = true;
            return;
        }
        l.outPos += size_t(n);
    }
    l.out.clear();
    if (l.out.capacity() > kMaxKeptFrames) // after a large reply: its room goes back
        std::vector<uint8_t>().swap(l.out);
    l.outPos = 0;
    if (l.dropWhenFlushed) {
        Log("link %u dropped mid-reply", l.id);
        l.dead = true;
    }
}

// A client reading a result asks for its next window within microseconds of
// the last reply: after serving, the server looks for the next request
// without sleeping for as long as the spin policy says it pays (platform/spin.h),
// yielding the CPU between two looks; a look that comes late means the CPU
// went to another thread, and the spin ends.
int ServerTransport::Wait(std::vector<pollfd> &fds, int timeout, bool served)
{
    // When the previous turn found nothing, this is a plain poll with Run's timeout.
    if (!served)
        return ::poll(fds.data(), fds.size(), timeout);
    // While no link has a reply to finish, a look reads the links: a
    // request found is taken in at once, with no second call to fetch it
    // (Run then finds it served). Every fourth look polls everything, for
    // the listener and the datagram socket.
    bool readsOnly = true;
    // readsOnly holds while no link waits to write; a link asking for POLLOUT needs real polls.
    for (size_t i = 2; i < fds.size(); ++i)
        readsOnly = readsOnly && fds[i].events == POLLIN;
    unsigned looks = 0;
    auto look = [&]() -> int {
        if (!readsOnly || ++looks % 4 == 0)
            return ::poll(fds.data(), fds.size(), 0);
        int found = 0;
        // fds[i + 2] belongs to links_[i] because Run pushed the entries in that order, and
        // nothing adds links during Wait.
        for (size_t i = 0; i + 2 < fds.size() && i < links_.size(); ++i) {
            Link &l = *links_[i];
            if (l.dead)
                continue;
            int r = ReadOnce(l);
            if (r == 2)
                fds[i + 2].revents = POLLIN; // more waits: Run reads on
            found += r > 0;
        }
        return found;
    };
    // spinMicros goes to spin_ together with the look and a poll that uses Run's full timeout.
    return spin_.Wait(ctx_.options.spinMicros, look,
                      [&] { return ::poll(fds.data(), fds.size(), timeout); });
}

// *stop is read at the start of each turn, and the poll list is rebuilt every turn from the
// current links.
void ServerTransport::Run(const volatile bool *stop)
{
    bool served = false;
    while (!*stop) {
        uint32_t now = PlatTickCount();
        if (listenResting_ && int32_t(now - listenRestUntilMs_) >= 0)
            listenResting_ = false;
        std::vector<pollfd> fds;
        try {
            // If the reservation fails, the turn is skipped and tried again.
            fds.reserve(links_.size() + 2);
        } catch (const std::bad_alloc &) {
            continue;
        }
        // poll ignores an entry with a negative descriptor, so a resting listener is not polled.
        fds.push_back({listenResting_ ? -1 : listenFd_, POLLIN, 0});
        fds.push_back({udpFd_, POLLIN, 0});
        // 200 ms, shortened to the end of the listener's rest or the earliest held output, but at
        // least 1 ms: an output already due gives 1, not 0.
        int timeout = 200;
        if (listenResting_)
            timeout = std::min<int>(timeout, std::max<int>(1, int32_t(listenRestUntilMs_ - now)));
        for (auto &l : links_) {
            try {
                // Releasing first lets POLLOUT be asked for output that just became due.
                ReleaseHeld(*l);
            } catch (const std::bad_alloc &) {
                Drop(*l, "out of memory");
            }
            short ev = POLLIN;
            if (!l->out.empty())
                ev |= POLLOUT;
            fds.push_back({l->fd, ev, 0});
            if (!l->held.empty())
                timeout = std::min<int>(
                    timeout, std::max<int>(1, int32_t(l->held.front().dueMs - PlatTickCount())));
        }
        int n = Wait(fds, timeout, served);
        // A turn that saw any event makes the next Wait spin before sleeping.
        served = n > 0;
        // EINTR just starts the next turn; any other poll error ends Run.
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            Accept();
        if (fds[1].revents & POLLIN)
            AnswerDiscovery();
        now = PlatTickCount();
        for (size_t i = 0; i + 2 < fds.size() && i < links_.size(); ++i) {
            Link &l = *links_[i];
            // The unsigned subtraction stays right across a wrap of the tick counter.
            if (!l.loggedIn && ctx_.options.loginTimeoutMs != 0 &&
                now - l.acceptedMs >= ctx_.options.loginTimeoutMs) {
                Drop(l, "no login in time");
                continue;
            }
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))
                ReadLink(l);
            try {
                ReleaseHeld(l);
            } catch (const std::bad_alloc &) {
                Drop(l, "out of memory");
            }
            if (!l.dead && !l.out.empty())
                WriteLink(l);
        }
        // The replies are out: while the clients take them, the sessions
        // that read a window bring the next one into the caches.
        if (served)
            ReadAhead();
        // Orphans are kept for 60 s; they are appended in deadline order, so expired ones are at
        // the front.
        while (!orphans_.empty() && int32_t(PlatTickCount() - orphans_.front().deadlineMs) >= 0)
            orphans_.pop_front();
        for (size_t i = 0; i < links_.size();) {
            if (links_[i]->dead) {
                Link &l = *links_[i];
                ::close(l.fd);
                Log("link %u gone", l.id);
                // Only links marked keepSessions that still have channels leave orphans. Inputs
                // are cleared so that a reconnect starts at a request boundary, and if storing
                // fails the channels are lost.
                if (l.keepSessions && !l.channels.empty()) {
                    for (auto &[number, channel] : l.channels) {
                        channel.input.clear();
                        channel.pos = 0;
                    }
                    try {
                        orphans_.push_back(
                            {l.peer, PlatTickCount() + 60000, std::move(l.channels)});
                    } catch (const std::bad_alloc &) {}
                }
                links_.erase(links_.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
}

// Lets each database session of the live links read ahead, passing a look that peeks one byte on
// each link without consuming it. Memory links have fd -1 and are skipped by the look.
void ServerTransport::ReadAhead()
{
    // A request that came meanwhile goes first: a session's read-ahead (when
    // it has one) looks before each piece whether a link has bytes to read.
    auto arrived = [this] {
        for (auto &l : links_) {
            uint8_t b;
            if (!l->dead && l->fd >= 0 && ::recv(l->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                return true;
        }
        return false;
    };
    const std::function<bool()> look = arrived;
    for (auto &l : links_)
        if (!l->dead)
            for (auto &entry : l->channels)
                if (entry.second.session.db)
                    entry.second.session.db->ReadAhead(look);
}

// Used for memory links: releases due held output, appends the unsent bytes to the caller's buffer
// and empties out; output not yet due stays held.
void ServerTransport::TakeOutput(Link &l, std::vector<uint8_t> &out)
{
    ReleaseHeld(l);
    out.insert(out.end(), l.out.begin() + long(l.outPos), l.out.end());
    l.out.clear();
    l.outPos = 0;
    if (l.dropWhenFlushed)
        l.dead = true;
}

// The new link's handshake is handed to the caller at once.
uint32_t ServerTransport::OpenMemoryLink(std::vector<uint8_t> &out)
{
    links_.push_back(NewLink(-1));
    Link &l = *links_.back();
    TakeOutput(l, out);
    return l.id;
}

// Finds the link by id, feeds it, and hands out its reply bytes even when it ends. A link that
// ends is erased here and gives false, and an unknown id also gives false.
bool ServerTransport::FeedMemoryLink(uint32_t id, const uint8_t *data, size_t n,
                                     std::vector<uint8_t> &out)
{
    for (size_t i = 0; i < links_.size(); ++i) {
        Link &l = *links_[i];
        if (l.id != id)
            continue;
        try {
            if (!Consume(l, data, n))
                l.dead = true;
            TakeOutput(l, out);
        } catch (const std::bad_alloc &) {
            Drop(l, "out of memory");
        }
        if (!l.dead)
            return true;
        links_.erase(links_.begin() + long(i));
        return false;
    }
    return false;
}

} // namespace qxs
