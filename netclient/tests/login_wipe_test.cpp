// The login record does not outlive the login: once a connection is open,
// and again once it is closed, no readable byte of this process holds the
// password field as the record carries it, neither in the clear nor XORed
// with the login key (whose zero padding would give the key away and then
// the password). The process's memory is read through /proc/self/mem.
#include "netclient/qxnetclient.h"
#include "tests/support/qxserver_process.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Needles are kept XORed with this mask, so that the bytes looked for never
// lie in memory as they are (the scan would find the needle itself).
constexpr uint8_t kMask = 0xB7;

// True when some readable mapping of this process holds `masked` (the
// pattern, each byte XORed with kMask). Mappings of more than 1 GiB (a
// sanitizer's shadow, reserved rather than used) are left out.
bool MemoryHolds(const Bytes &masked)
{
    FILE *maps = std::fopen("/proc/self/maps", "r");
    int mem = ::open("/proc/self/mem", O_RDONLY);
    if (!maps || mem < 0) {
        ADD_FAILURE() << "no /proc/self/maps or /proc/self/mem";
        if (maps)
            std::fclose(maps);
        return false;
    }
    const size_t n = masked.size();
    const uint8_t first = uint8_t(masked[0] ^ kMask);
    std::vector<uint8_t> chunk(size_t{1} << 20);
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r')
            continue;
        if (std::strstr(line, "[vvar") || std::strstr(line, "[vsyscall]") ||
            end - start > (1ul << 30))
            continue;
        // Chunks overlapping by n - 1 bytes, so that no match is cut.
        for (unsigned long at = start; !found && at < end;) {
            size_t want = std::min<unsigned long>(chunk.size(), end - at);
            ssize_t got = ::pread(mem, chunk.data(), want, off_t(at));
            if (got <= 0)
                break;
            const uint8_t *p = chunk.data(), *stop = p + got;
            while (!found && p + n <= stop) {
                p = static_cast<const uint8_t *>(std::memchr(p, first, size_t(stop - p)));
                if (!p || p + n > stop)
                    break;
                size_t k = 1;
                while (k < n && uint8_t(p[k] ^ kMask) == masked[k])
                    ++k;
                found = k == n;
                ++p;
            }
            if (size_t(got) < n || at + size_t(got) >= end)
                break;
            at += size_t(got) - (n - 1);
        }
    }
    explicit_bzero(chunk.data(), chunk.size());
    ::close(mem);
    std::fclose(maps);
    return found;
}

TEST(LoginWipe, NoCopyOfThePasswordStaysAfterConnectOrClose)
{
    // A password made at run time (no literal holds it), and the key the
    // server hands out, with no zero byte.
    std::string password = "w";
    unsigned seed = unsigned(::getpid()) ^ unsigned(std::time(nullptr));
    for (int i = 0; i < 11; ++i) {
        seed = seed * 1103515245u + 12345u;
        password += char('a' + (seed >> 16) % 26);
    }
    const uint8_t key[4] = {0x5A, 0xC3, 0x3C, 0xA5};

    // The password field as the record carries it: length byte, characters,
    // zero padding to 32 bytes; masked, in the clear and XORed.
    Bytes clear(32, kMask), xored(32, kMask);
    clear[0] = uint8_t(password.size() ^ kMask);
    for (size_t i = 0; i < password.size(); ++i)
        clear[1 + i] = uint8_t(password[i] ^ kMask);
    for (size_t i = 0; i < 32; ++i) // the field starts at offset 64: key byte i % 4
        xored[i] = uint8_t(clear[i] ^ key[i % 4]);

    QxServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({"--key", "5AC33CA5", "--fixture",
                              server.FixtureWithUsers({{"wiper", password}})},
                             &error))
        << error;
    explicit_bzero(password.data(), password.size());

    _QX_InitQXWS();
    QXComponent comp = _QX_InitNetworkComponent(0);
    ASSERT_NE(comp, nullptr);
    std::string text = "127.0.0.1:" + std::to_string(server.Port());
    Bytes address(text.size() + 1);
    address[0] = uint8_t(text.size());
    std::memcpy(address.data() + 1, text.data(), text.size());
    QXNetworkLocation loc = nullptr;
    ASSERT_EQ(_QX_FindQXServer(address.data(), &loc, 0, comp), 0);

    QXLoginRecord login{};
    login.userName[0] = 5, std::memcpy(login.userName + 1, "wiper", 5);
    for (size_t i = 0; i < 32; ++i)
        login.password[i] = uint8_t(clear[i] ^ kMask);
    QXHandle conn = nullptr;
    ASSERT_EQ(_QX_OpenQXConnection(&login, loc, &conn, 0, comp), 0);
    explicit_bzero(&login, sizeof login); // the caller's own copy

    // The scan finds the XORed field where it lies in the clear.
    Bytes visible(32);
    for (size_t i = 0; i < 32; ++i)
        visible[i] = uint8_t(xored[i] ^ kMask);
    EXPECT_TRUE(MemoryHolds(xored)) << "the scan misses what is there";
    explicit_bzero(visible.data(), visible.size());

    EXPECT_FALSE(MemoryHolds(clear)) << "the password in the clear after connect";
    EXPECT_FALSE(MemoryHolds(xored)) << "the XORed login after connect";
    int16_t tables = -1;
    EXPECT_EQ(_QX_CountFiles(conn, &tables), 0);
    EXPECT_EQ(_QX_CloseQXConnection(conn), 0);
    EXPECT_FALSE(MemoryHolds(clear)) << "the password in the clear after close";
    EXPECT_FALSE(MemoryHolds(xored)) << "the XORed login after close";

    _QX_FreeNetworkLocation(loc, 0, comp);
    _QX_DeInitNetworkComponent(0, comp);
    _QX_DeInitQXWS();
}

} // namespace
