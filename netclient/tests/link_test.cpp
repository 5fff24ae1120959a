// Byte-level behaviour of the client against a scripted peer: the exact
// frames, headers and XOR of an open, a request and a close in both byte
// orders; peers that break the link layer's rules; the keep-alive.
#include "netclient/nc_component.h"
#include "netclient/qxnetclient.h"
#include "netclient/tests/fake_peer.h"
#include "tests/support/qxserver_process.h"
#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <algorithm>

namespace {

Bytes PStr(const std::string &s)
{
    Bytes p{uint8_t(s.size())};
    p.insert(p.end(), s.begin(), s.end());
    return p;
}

// Each text field holds a count byte and then its characters. callerByte is an arbitrary value;
// the golden test uses it to check that the client passes the rest of the record through
// unchanged.
QXLoginRecord Record()
{
    QXLoginRecord r{};
    r.applicationName[0] = 3, std::memcpy(r.applicationName + 1, "app", 3);
    r.userName[0] = 4, std::memcpy(r.userName + 1, "demo", 4);
    r.password[0] = 6, std::memcpy(r.password + 1, "secret", 6);
    r.secondName[0] = 1, r.secondName[1] = 'x';
    r.callerByte = 0x5C;
    return r;
}

// Copies the record's raw bytes, padding included. The frames below show this to be 130 bytes on
// the wire.
Bytes RecordBytes(const QXLoginRecord &r)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&r);
    return Bytes(p, p + sizeof r);
}

// Each test gets a fresh component. Open replaces any earlier location, so one test can open
// several peers in a loop.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        comp_ = _QX_InitNetworkComponent(0);
        ASSERT_NE(comp_, nullptr);
    }
    void TearDown() override
    {
        // The location was made from comp_, so it is freed before the component is torn down.
        if (loc_)
            _QX_FreeNetworkLocation(loc_, 0, comp_);
        _QX_DeInitNetworkComponent(0, comp_);
    }
    // Resolves the length-prefixed address, then logs in with `record` or a default one. The
    // record goes by pointer, so the client's changes to it are visible to the caller. Returns the
    // open status.
    int16_t Open(const std::string &address, QXHandle *conn, QXLoginRecord *record = nullptr)
    {
        Bytes text = PStr(address);
        // Freeing the previous location avoids a leak when Open runs in a loop. Resetting it first
        // keeps TearDown from freeing a stale pointer if the find fails.
        if (loc_)
            _QX_FreeNetworkLocation(loc_, 0, comp_);
        loc_ = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // returns a value.
        EXPECT_EQ(_QX_FindQXServer(text.data(), &loc_, 0, comp_), 0);
        QXLoginRecord r = Record();
        return _QX_OpenQXConnection(record ? record : &r, loc_, conn, 0, comp_);
    }
    QXComponent comp_ = nullptr;
    QXNetworkLocation loc_ = nullptr;
};

TEST_F(LinkTest, GoldenBytesOfOpenRequestAndClose)
{
    // The key the peer hands out in its probe answer. Its zero bytes leave positions 0 and 2 (mod
    // 4) unchanged after the XOR.
    const uint8_t key[4] = {0x00, 0xA5, 0x00, 0x5A};
    // The same script runs against both byte orders; n16 and n32 encode numbers the way that
    // server would.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        auto n16 = [big](uint16_t v) { return WireNumber16(big, v); };
        auto n32 = [big](uint32_t v) { return WireNumber32(big, v); };
        QXLoginRecord sent = Record();
        sent.loginFlag = 1;
        Bytes probe = RecordBytes(sent);
        // The probe copy of the record has bytes 32 to 95 cleared, then a three-byte
        // length-prefixed marker written at byte 32.
        std::fill(probe.begin() + 32, probe.begin() + 96, 0);
        probe[32] = 3, probe[33] = 0x7F, probe[34] = 'Q', probe[35] = 'X';
        Bytes keyed = RecordBytes(sent);
        // Only the first 128 bytes are keyed; for example, byte 1 is XORed with 0xA5 and byte 3
        // with 0x5A.
        for (size_t j = 0; j < 128; ++j) // 130 bytes: the last two travel as they are
            keyed[j] ^= key[j % 4];

        // The peer's script runs against the client's calls below. Each Read checks the exact
        // bytes the client sent at that step.
        FakePeer peer([&](FakePeer &p) {
            p.Write(FakePeer::Handshake("Test"));
            // Every frame has a 12-byte header whose first byte is the kind: 1 opens a channel, 2
            // closes one, and 3 carries data on channel 1.
            EXPECT_EQ(p.Read(12), (Bytes{1, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4})) << "open channel 1";
            // The two-byte word tells the client the server's byte order. Any other value, such as
            // 0x1234, fails the open with QX_ERR_BAD_HANDSHAKE.
            p.Write(LinkFrame(3, 1, 2, big ? Bytes{0, 0} : Bytes{0xFF, 0xFF}));
            // Probe: header frame and body frame, no XOR yet.
            EXPECT_EQ(p.Read(18), LinkFrame(3, 1, 6, Cat({n16(44), n32(130)})));
            EXPECT_EQ(p.Read(12 + 130), LinkFrame(3, 1, 130, probe));
            // A 14-byte answer: two flag bytes, the version 0x650 checked below, a 32-bit 7, then
            // the four key bytes the client XORs the real login with.
            Bytes answer =
                Cat({Bytes{0, uint8_t(big ? 0 : 1)}, n32(0x650), n32(7), Bytes(key, key + 4)});
            // Every reply is a 6-byte frame (a 16-bit status, then a 32-bit body length), followed
            // by a body frame when the length is not zero.
            p.Write(LinkFrame(3, 1, 6, Cat({n16(0), n32(14)})));
            p.Write(LinkFrame(3, 1, 14, answer));
            // The real login, XORed with the key.
            EXPECT_EQ(p.Read(18), LinkFrame(3, 1, 6, Cat({n16(44), n32(130)})));
            EXPECT_EQ(p.Read(12 + 130), LinkFrame(3, 1, 130, keyed));
            // Login accepted: status 0 and no body, so no second frame follows.
            p.Write(LinkFrame(3, 1, 6, Cat({n16(0), n32(0)})));
            // A request without a body; the reply's status with a short body.
            EXPECT_EQ(p.Read(18), LinkFrame(3, 1, 6, Cat({n16(38), n32(0)})));
            // uint16_t(-5) goes out as 0xFFFB. The client must read it as signed, since the flush
            // returns -5. A 3-byte body still follows the error status.
            p.Write(LinkFrame(3, 1, 6, Cat({n16(uint16_t(-5)), n32(3)})));
            p.Write(LinkFrame(3, 1, 3, {9, 9, 9}));
            // The close frame mirrors the open frame, with kind 2.
            EXPECT_EQ(p.Read(12), (Bytes{2, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4})) << "close channel 1";
        });
        QXHandle conn = nullptr;
        QXLoginRecord record = Record();
        ASSERT_EQ(Open(peer.Address(), &conn, &record), 0);
        // The XOR is applied to the bytes sent, not to the caller's record, which only gains the
        // login flag.
        EXPECT_EQ(RecordBytes(record), RecordBytes(sent)) << "only the login flag changed";
        QXServerInfo info{};
        _QX_GetServerInfo(conn, &info);
        EXPECT_EQ(info.bigEndian, big ? 1 : 0);
        EXPECT_EQ(info.version, 0x650);
        EXPECT_EQ(_QX_FlushServer(conn), -5);
        EXPECT_EQ(_QX_CloseQXConnection(conn), 0);
    }
}

TEST_F(LinkTest, PeersBreakingTheRulesFailTheOpen)
{
    // With handshake false, the peer sends a handshake of length 73 and then stops; `after` is not
    // run.
    struct Case {
        const char *name;
        std::function<void(FakePeer &)> after; // runs after the handshake and the open frame
        int16_t status;
        bool handshake = true;
    } cases[] = {
        {"handshake length 73", [](FakePeer &) {}, QX_ERR_LINK, false},
        {"word frame with a bad marker",
         [](FakePeer &p) {
             Bytes f = LinkFrame(3, 1, 2, {0xFF, 0xFF});
             // Corrupts header byte 9 of an otherwise valid byte-order word frame.
             f[9] = 9;
             p.Write(f);
         },
         QX_ERR_LINK},
        {"frame far too large", [](FakePeer &p) { p.Write(LinkFrame(3, 1, 0x7FFFFFF0u)); },
         QX_ERR_LINK},
        {"unknown frame kind", [](FakePeer &p) { p.Write(LinkFrame(77, 1, 0)); }, QX_ERR_LINK},
        {"word of three bytes",
         [](FakePeer &p) {
             // A word frame whose length is 3 instead of 2 fails with a length error, not a link
             // error.
             p.Write(LinkFrame(3, 1, 3, {0xFF, 0xFF, 0}));
         },
         QX_ERR_LENGTH_MISMATCH},
        {"channel closed by the peer", [](FakePeer &p) { p.Write(LinkFrame(2, 1, 0)); },
         QX_ERR_CHANNEL},
        {"connection dropped", [](FakePeer &p) { p.Close(); }, QX_ERR_LINK},
        {"bad byte-order word",
         [](FakePeer &p) {
             p.Write(LinkFrame(3, 1, 2, {0x12, 0x34}));
         },
         QX_ERR_BAD_HANDSHAKE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must fail quickly; the two-second bound below rules out timeouts being waited
        // out.
        auto start = std::chrono::steady_clock::now();
        FakePeer peer([&](FakePeer &p) {
            if (!c.handshake) {
                p.Write(FakePeer::Handshake("Test", 73));
                return;
            }
            p.Write(FakePeer::Handshake("Test"));
            // Consumes the client's open frame before the case misbehaves.
            p.Read(12);
            c.after(p);
            p.Read(12); // the client's close frame, or its end
        });
        // conn starts non-null so the check below proves that a failed open clears it.
        QXHandle conn = reinterpret_cast<QXHandle>(1);
        EXPECT_EQ(Open(peer.Address(), &conn), c.status);
        EXPECT_EQ(conn, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
            << "no waiting out";
        // A failed open must leave the component with no link.
        EXPECT_TRUE(comp_->links.empty()) << "the failed link is gone";
    }
}

// Logs in as a little-endian server with no key, then hands each request
// (code and body) to `serve`, which answers with a status and body.
// A logged-in peer serving requests with `serve`; with `piece`, every frame
// it writes goes out in pieces of that many bytes, a millisecond apart.
void LoggedInPeer(FakePeer &p,
                  const std::function<std::pair<int16_t, Bytes>(int16_t, const Bytes &)> &serve,
                  size_t piece = 0)
{
    // When piece is non-zero, each frame is split into writes of `piece` bytes, 1 ms apart, so the
    // client's reads return partial data. For example, an 18-byte frame with piece 5 goes out as
    // 5, 5, 5 and 3 bytes.
    auto write = [&](const Bytes &b) {
        if (piece == 0)
            return p.Write(b);
        for (size_t at = 0; at < b.size(); at += piece) {
            p.Write(Bytes(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + piece))));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Numbers go out little-endian, matching the 0xFFFF word this peer sends.
    auto le32 = [](uint32_t v) {
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    p.Write(FakePeer::Handshake("Test"));
    p.Read(12);
    p.Write(LinkFrame(3, 1, 2, {0xFF, 0xFF}));
    // login 0 is the probe, login 1 the real login, and every later round a request handed to
    // `serve`.
    for (int login = 0;; ++login) {
        // 18 bytes are a 12-byte header plus the 6-byte request header. A short read, or a frame
        // of another kind such as the client's close, ends the loop.
        Bytes head = p.Read(18);
        if (head.size() < 18 || head[0] != 3)
            return;
        int16_t code = int16_t(head[12] | (head[13] << 8));
        // head[17] is widened before the shift, so a high byte cannot land in the sign bit of int.
        uint32_t length =
            head[14] | (head[15] << 8) | (head[16] << 16) | (uint32_t(head[17]) << 24);
        Bytes body;
        // A zero length means the client sends no body frame.
        if (length) {
            Bytes frame = p.Read(12 + length);
            if (frame.size() < 12 + length)
                return;
            body.assign(frame.begin() + 12, frame.end());
        }
        std::pair<int16_t, Bytes> answer{0, {}};
        // The probe answer carries the version 0x650 as the little-endian bytes 0x50, 0x06.
        if (login == 0)
            answer.second = {0, 1, 0x50, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        else if (login > 1)
            answer = serve(code, body);
        // The status goes out little-endian; for example, -5 becomes 0xFB, 0xFF.
        Bytes reply{uint8_t(answer.first), uint8_t(uint16_t(answer.first) >> 8)};
        Bytes len = le32(uint32_t(answer.second.size()));
        reply.insert(reply.end(), len.begin(), len.end());
        write(LinkFrame(3, 1, 6, reply));
        // Like the client, the peer sends no body frame for an empty body.
        if (!answer.second.empty())
            write(LinkFrame(3, 1, uint32_t(answer.second.size()), answer.second));
    }
}

// Replies that reach the client in pieces (a read that took all there was
// is followed by more) are read whole, whatever the cut; a peer gone after
// its reply fails the next request instead of leaving it waiting.
TEST_F(LinkTest, RepliesInPiecesAndAPeerGoneAfterItsReply)
{
    // Pieces of 1, 5 and 13 bytes cut the 12-byte header and the 6-byte reply header at different
    // points; 0 sends each frame whole.
    for (size_t piece : {size_t(1), size_t(5), size_t(13), size_t(0)}) {
        SCOPED_TRACE(piece);
        FakePeer peer([&](FakePeer &p) {
            int served = 0;
            LoggedInPeer(
                p,
                [&](int16_t code, const Bytes &) {
                    ++served;
                    // Code 35 is the search. Its count is 6 + served, so the two searches must
                    // yield 7 and then 8, which shows the second reply is not a stale one.
                    if (code == 35)
                        return std::pair<int16_t, Bytes>{0, {uint8_t(6 + served), 0, 0, 0}};
                    // The client converts this 10-byte sum reply into the 8-byte double 3.0
                    // checked below.
                    return std::pair<int16_t, Bytes>{0, {0x40, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0}};
                },
                piece);
        });
        QXHandle conn = nullptr;
        ASSERT_EQ(Open(peer.Address(), &conn), 0);
        QXSearchLine line{};
        line.field = 1;
        line.op = 1;
        line.value.type = QX_TYPE_LONGINT;
        // One line, on table 3.
        QXSearchArray search{1, 3, &line};
        for (int32_t want : {7, 8}) {
            int32_t found = 0;
            ASSERT_EQ(_QX_Search(conn, &search, &found), 0);
            EXPECT_EQ(found, want);
        }
        uint8_t sum[10];
        ASSERT_EQ(_QX_SumField(conn, 3, 6, sum), 0);
        double d;
        std::memcpy(&d, sum, 8);
        EXPECT_EQ(d, 3.0);
        ASSERT_EQ(_QX_CloseQXConnection(conn), 0);
    }

    FakePeer gone([&](FakePeer &p) {
        int served = 0;
        LoggedInPeer(p, [&](int16_t, const Bytes &) {
            if (++served > 1)
                p.Close(); // gone without answering
            return std::pair<int16_t, Bytes>{0, {7, 0, 0, 0}};
        });
    });
    QXHandle conn = nullptr;
    ASSERT_EQ(Open(gone.Address(), &conn), 0);
    QXSearchLine line{};
    line.field = 1;
    line.op = 1;
    line.value.type = QX_TYPE_LONGINT;
    QXSearchArray search{1, 3, &line};
    int32_t found = 0;
    ASSERT_EQ(_QX_Search(conn, &search, &found), 0);
    EXPECT_EQ(found, 7);
    auto start = std::chrono::steady_clock::now();
    // The second search finds the peer gone and must fail within four seconds instead of hanging.
    EXPECT_NE(_QX_Search(conn, &search, &found), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    _QX_CloseQXConnection(conn);
}

// A reply body given to the caller as a handle is received straight into
// it, unfilled: cut in pieces it arrives whole, byte for byte, and a peer
// gone inside the body gives no handle at all (the bytes never written
// never reach the caller).
TEST_F(LinkTest, HandleRepliesArriveWholeOrNotAtAll)
{
    Bytes values(3000);
    // Bytes 0 to 2999 hold i*7+1, wrapping at 256; a little-endian count of 42 follows, making a
    // 3004-byte body.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint8_t(i * 7 + 1);
    const Bytes body = Cat({values, {0x2A, 0, 0, 0}}); // the values, then their count
    // With piece 997, the 3016-byte body frame arrives as 997, 997, 997 and then 25 bytes.
    for (size_t piece : {size_t(997), size_t(0)}) {
        SCOPED_TRACE(piece);
        FakePeer peer([&](FakePeer &p) {
            LoggedInPeer(
                p,
                [&](int16_t, const Bytes &) {
                    return std::pair<int16_t, Bytes>{0, body};
                },
                piece);
        });
        QXHandle conn = nullptr;
        ASSERT_EQ(Open(peer.Address(), &conn), 0);
        // Two rounds show that the first reply leaves nothing behind to spoil the second.
        for (int round = 0; round < 2; ++round) {
            QXHandle got = nullptr;
            ASSERT_EQ(_QX_BuildDistinctValues(conn, 3, 1, &got), 0);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(SizeOfQXHandle(got), int32_t(body.size()));
            const auto *p = static_cast<const uint8_t *>(LockQXHandle(got));
            EXPECT_EQ(Bytes(p, p + body.size()), body);
            UnlockQXHandle(got);
            FreeQXHandle(got);
        }
        ASSERT_EQ(_QX_CloseQXConnection(conn), 0);
    }

    for (size_t sent : {size_t(0), size_t(1000)}) {
        SCOPED_TRACE(sent);
        FakePeer cut([&](FakePeer &p) {
            LoggedInPeer(p, [&](int16_t, const Bytes &) {
                // The reply header is built by hand. It holds 3004 in its two low length bytes,
                // which works because the body is under 65536 bytes.
                const Bytes head{0, 0, uint8_t(body.size()), uint8_t(body.size() >> 8), 0, 0};
                p.Write(LinkFrame(3, 1, 6, head));
                const Bytes frame = LinkFrame(3, 1, uint32_t(body.size()), body);
                // The body frame's header, then only `sent` of its 3004 body bytes.
                p.Write(Bytes(frame.begin(), frame.begin() + long(12 + sent)));
                p.Close(); // gone inside the body
                // This answer is never seen, because the peer has already closed.
                return std::pair<int16_t, Bytes>{0, {}};
            });
        });
        QXHandle conn = nullptr;
        ASSERT_EQ(Open(cut.Address(), &conn), 0);
        // Starts non-null so the check proves that the failed call leaves no handle.
        QXHandle got = reinterpret_cast<QXHandle>(uintptr_t(1));
        EXPECT_NE(_QX_BuildDistinctValues(conn, 3, 1, &got), 0);
        EXPECT_EQ(got, nullptr);
        _QX_CloseQXConnection(conn);
    }
}

TEST_F(LinkTest, RequestBodiesOnTheWire)
{
    std::vector<std::pair<int16_t, Bytes>> seen;
    std::mutex mutex;
    {
        FakePeer peer([&](FakePeer &p) {
            LoggedInPeer(p, [&](int16_t code, const Bytes &body) {
                // serve runs on the peer's thread, so `seen` is guarded until the peer is gone.
                std::lock_guard lock(mutex);
                seen.emplace_back(code, body);
                if (code == 35)
                    return std::pair<int16_t, Bytes>{0, {7, 0, 0, 0}};
                if (code == 103)
                    return std::pair<int16_t, Bytes>{0, {0x40, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0}};
                return std::pair<int16_t, Bytes>{0, {}};
            });
        });
        QXHandle conn = nullptr;
        ASSERT_EQ(Open(peer.Address(), &conn), 0);

        QXSearchLine line{};
        line.field = 4;
        line.op = 1;
        line.callerByte = 0xAB;
        line.value.type = QX_TYPE_ALPHA;
        line.value.alpha[0] = 5;
        std::memcpy(line.value.alpha + 1, "Italy", 5);
        line.conjunction = 2;
        line.callerBytes[0] = 0xCD;
        QXSearchArray search{1, 3, &line};
        int32_t found = 0;
        ASSERT_EQ(_QX_Search(conn, &search, &found), 0);
        EXPECT_EQ(found, 7);

        // Each key takes 96 bytes on the wire, so 107 keys make a 10276-byte body and 106 keys
        // make a 10180-byte body.
        std::vector<QXSortKey> keys(107, QXSortKey{2, 3, 1, 0});
        keys[106].ascending = 0;
        QXSortSpec sort{107, 3, keys.data()};
        ASSERT_EQ(_QX_Sort(conn, &sort), 0);
        // The same spec resent with one key fewer.
        sort.count = 106;
        ASSERT_EQ(_QX_Sort(conn, &sort), 0);

        uint8_t sum[10];
        ASSERT_EQ(_QX_SumField(conn, 3, 6, sum), 0);
        double d;
        std::memcpy(&d, sum, 8);
        EXPECT_EQ(d, 3.0);
        ASSERT_EQ(_QX_CloseQXConnection(conn), 0);
    } // the peer has seen everything once it is gone

    ASSERT_EQ(seen.size(), 4u);
    // A search line on the wire: field 4, table 3, op 1 and caller byte 0xAB, with the value's
    // string at byte 8. Zeros pad it to 92 bytes, then come the conjunction, callerBytes[0] and
    // two zero bytes, 96 bytes in all.
    Bytes line0{4, 0, 3, 0, 1, 0xAB, 0, 0, 5, 'I', 't', 'a', 'l', 'y'};
    line0.resize(92, 0);
    line0.insert(line0.end(), {2, 0xCD, 0, 0});
    // The array header: count 1, then table 3, as 16-bit little-endian numbers.
    Bytes want{1, 0, 3, 0};
    want.insert(want.end(), line0.begin(), line0.end());
    EXPECT_EQ(seen[0].first, 35);
    EXPECT_EQ(seen[0].second, want) << "table 0 filled in with the default table";

    EXPECT_EQ(seen[1].first, 36);
    ASSERT_EQ(seen[1].second.size(), 4u + 107 * 96) << "beyond the send buffer";
    EXPECT_EQ(Bytes(seen[1].second.begin(), seen[1].second.begin() + 9),
              (Bytes{107, 0, 3, 0, 2, 0, 3, 0, 3}));
    // Offset 10184 is byte 4 of the last key, the one made descending above.
    EXPECT_EQ(seen[1].second[4 + 106 * 96 + 4], 5) << "descending";
    EXPECT_EQ(seen[2].second.size(), 4u + 106 * 96) << "10180 bytes, inside the send buffer";

    EXPECT_EQ(seen[3].first, 103);
    EXPECT_EQ(seen[3].second,
              (Bytes{6, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// A connection closed while a stray data frame for its channel is only
// partly received: the rest of that frame is skipped, nothing of the dropped
// block is touched again.
TEST_F(LinkTest, CloseWhileAStrayFrameIsPartlyReceived)
{
    // This peer announces little-endian, so numbers are encoded that way.
    auto n16 = [](uint16_t v) { return WireNumber16(false, v); };
    auto n32 = [](uint32_t v) { return WireNumber32(false, v); };
    FakePeer peer([&](FakePeer &p) {
        p.Write(FakePeer::Handshake("Test"));
        p.Read(12);
        p.Write(LinkFrame(3, 1, 2, Bytes{0xFF, 0xFF}));
        // Reads the probe's header frame and its 130-byte body in one go.
        p.Read(18 + 12 + 130);
        p.Write(LinkFrame(3, 1, 6, Cat({n16(0), n32(14)})));
        p.Write(LinkFrame(3, 1, 14, Cat({Bytes{0, 1}, n32(0x650), n32(7), Bytes(4, 0)})));
        p.Read(18 + 12 + 130);
        p.Write(LinkFrame(3, 1, 6, Cat({n16(0), n32(0)})));
        Bytes stray;
        for (int i = 0; i < 40; ++i) // complete strays queue up on the channel
            stray = Cat({stray, LinkFrame(3, 1, 1, Bytes{uint8_t(i)})});
        // A frame promising 100 bytes, cut to its header plus 10 of them.
        Bytes partial = LinkFrame(3, 1, 100, Bytes(100, 7));
        partial.resize(12 + 10);
        // The strays and the partial frame go out in a single write.
        p.Write(Cat({stray, partial}));
        // Even with a partial frame pending, the client must still send its close frame.
        EXPECT_EQ(p.Read(12), (Bytes{2, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4})) << "close channel 1";
    });
    QXHandle conn = nullptr;
    ASSERT_EQ(Open(peer.Address(), &conn), 0);
    for (int i = 0; i < 10; ++i) { // the link reads what arrives
        // A fresh block each round, with selector 1 aimed at this component.
        ComponentParamBlock pb;
        pb.selector = 1;
        pb.component = comp_;
        NetworkComponentEntry(&pb);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(_QX_CloseQXConnection(conn), 0);
}

// A fake millisecond clock that starts at 1000 and only moves when the test moves it.
std::atomic<uint32_t> gFakeMs{1000};
uint32_t FakeTicks() { return gFakeMs.load(); }

TEST_F(LinkTest, KeepAlivePingsThenGivesUp)
{
    // A real server process whose log shows what reached it.
    QxServerProcess server;
    std::string log = server.LogPath();
    ASSERT_TRUE(
        server.Start({"--fixture", server.FixtureWithUsers({{"demo", "secret"}}), "--log", log}));
    ASSERT_EQ(_QX_SetComponentOption(comp_, 0x74696D65 /* time */, 30, nullptr), 0); // 10 s
    // Static, so the clock handed to PlatSetClock outlives this call.
    static const PlatClock fake{FakeTicks, nullptr, nullptr};
    PlatSetClock(&fake);
    QXHandle conn = nullptr;
    ASSERT_EQ(Open("127.0.0.1:" + std::to_string(server.Port()), &conn), 0);
    // Each round drives the component five times, 10 ms apart, so replies can come in.
    auto pump = [&] {
        for (int i = 0; i < 5; ++i) {
            ComponentParamBlock pb;
            pb.selector = 1;
            pb.component = comp_;
            NetworkComponentEntry(&pb);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // Polls the server log for up to 100 pump rounds.
    auto waitForLog = [&](const std::string &text) {
        for (int i = 0; i < 100; ++i) {
            if (QxServerProcess::ReadFile(log).find(text) != std::string::npos)
                return true;
            pump();
        }
        return false;
    };
    pump();
    gFakeMs += 9900; // inside the period: nothing
    pump();
    EXPECT_EQ(QxServerProcess::ReadFile(log).find("ping"), std::string::npos);
    // 10100 ms have now passed without traffic, past the 10-second period, so a ping is due.
    gFakeMs += 200;
    pump();
    EXPECT_TRUE(waitForLog("link 1 ping 600")) << QxServerProcess::ReadFile(log);
    gFakeMs += 10100; // second period without traffic: still open
    pump();
    EXPECT_EQ(QxServerProcess::ReadFile(log).find("closed by the client"), std::string::npos);
    gFakeMs += 10100; // third: the link gives up
    pump();
    EXPECT_TRUE(waitForLog("link 1 closed by the client")) << QxServerProcess::ReadFile(log);
    // The real clock is restored before the test ends; the dropped link then makes the flush fail
    // with QX_ERR_LINK, while closing still succeeds.
    PlatSetClock(nullptr);
    EXPECT_EQ(_QX_FlushServer(conn), QX_ERR_LINK);
    EXPECT_EQ(_QX_CloseQXConnection(conn), 0);
}

} // namespace
