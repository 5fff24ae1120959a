/*
 * Tests converting server values to and from C buffers. It checks the type-mapping tables, reads
 * of alpha, date, time, boolean and long text values with their buffer-size checks and truncation,
 * and writes of C data back into values. It also checks that values read in place from a window
 * reply loaded into a DrmFieldBlock match reads through a value slot across records, types, buffer
 * sizes, code pages and continuation states. A FakeServer supplies memory handles and counts the
 * live ones, so a leaked handle shows as a nonzero liveHandles. WindowArray builds the host-order
 * bytes of a window reply, ReadThroughSlot is the reference read, and the last test checks that
 * DrmQxBytes keeps a handle alive exactly as long as its bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_table.h"
#include "driver/Sources/drm_values.h"
#include "driver/Sources/tests/fake_server.h"
#include "platform/byteorder.h"

namespace {

TEST(TypeMaps, CatalogRowsAndDefaults)
{
    struct Case {
        uint8_t server;
        int32_t row;
        uint32_t typeId;
    };
    // Each case pairs a server type with its C-type row and catalog type id. Server types 5, 7, 10
    // and 30 map to 0 for both.
    const Case cases[] = {{0, 12, 104}, {1, 5, 7},  {2, 8, 12}, {3, 7, 11},    {4, 9, 101},
                          {6, 1, 1},    {8, 3, 3},  {9, 4, 4},  {11, 10, 102}, {5, 0, 0},
                          {7, 0, 0},    {10, 0, 0}, {30, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(DrmCTypeOfServerType(c.server), c.row) << int(c.server);
        EXPECT_EQ(DrmTypeCatalogEntry(c.server), c.typeId) << int(c.server);
    }
    EXPECT_EQ(DrmServerTypeCount(), 13);
    struct Def {
        uint32_t typeId;
        int32_t server;
    };
    // Each type id maps to its default server type. Ids 0, 9 and 200 have none and give -1.
    const Def defs[] = {{1, 6},    {2, 8},   {3, 8},   {4, 9},  {5, 1},  {6, 1},
                        {7, 1},    {8, 4},   {10, 0},  {11, 3}, {12, 2}, {101, 4},
                        {102, 11}, {103, 1}, {104, 0}, {0, -1}, {9, -1}, {200, -1}};
    for (const Def &d : defs)
        EXPECT_EQ(DrmDefaultServerType(d.typeId), d.server) << d.typeId;
}

class Values : public ::testing::Test {
protected:
    QXValue Alpha(const std::string &chars)
    {
        QXValue v{};
        v.type = QX_TYPE_ALPHA;
        // The first byte holds the character count and the characters follow it.
        v.alpha[0] = static_cast<uint8_t>(chars.size());
        std::memcpy(v.alpha + 1, chars.data(), chars.size());
        return v;
    }
    QXValue Long(uint8_t type, const std::string &bytes)
    {
        QXValue v{};
        v.type = type;
        v.length = static_cast<int32_t>(bytes.size());
        // The bytes go into a handle from the fake server, so a test must call DrmFreeValue for
        // liveHandles to return to zero.
        v.data = server.AllocHandle(v.length);
        std::memcpy(server.LockHandle(v.data), bytes.data(), bytes.size());
        return v;
    }
    FakeServer server;
};

TEST_F(Values, AlphaReadsWithinTheBufferAndConverts)
{
    // 79 'a' characters plus Mac 0x8E make 80 characters. Under code page 1252 the last becomes
    // 0xE9.
    QXValue v = Alpha(std::string(79, 'a') + "\x8E");
    std::vector<char> buf(81, '#');
    uint32_t n = 0;
    ASSERT_EQ(DrmValueToC(&v, 1252, 104, buf.data(), 80, &n, nullptr), 0);
    EXPECT_EQ(n, 80u);
    EXPECT_EQ(buf[79], '\xE9');
    // An exactly fitting buffer of 80 gets all 80 characters and no NUL. Seventy-nine is too
    // small, and 81 leaves room for the terminator.
    EXPECT_EQ(buf[80], '#'); // no terminator without room
    EXPECT_EQ(DrmValueToC(&v, 1252, 104, buf.data(), 79, &n, nullptr), kDrmErrBufferTooSmall);
    ASSERT_EQ(DrmValueToC(&v, 1252, 104, buf.data(), 81, &n, nullptr), 0);
    EXPECT_EQ(buf[80], 0);
    v.alpha[0] = 255; // a length beyond the value's room is cut
    std::vector<char> big(300);
    ASSERT_EQ(DrmValueToC(&v, 1252, 104, big.data(), 300, &n, nullptr), 0);
    // A count byte of 255 yields 83 characters, not 255, because the read is cut to what the value
    // can hold.
    EXPECT_EQ(n, 83u);
}

TEST_F(Values, FixedTypesRead)
{
    uint8_t buf[16];
    uint32_t n = 0;
    QXValue d{};
    d.type = QX_TYPE_DATE;
    d.date[0] = 24;
    d.date[1] = 12;
    // The value holds the date as day, month, year, and the buffer receives three int16s in the
    // order year, month, day.
    d.date[2] = 1999; // day, month, year
    ASSERT_EQ(DrmValueToC(&d, 0, 101, buf, 6, &n, nullptr), 0);
    int16_t ymd[3];
    std::memcpy(ymd, buf, 6);
    EXPECT_EQ(ymd[0], 1999);
    EXPECT_EQ(ymd[1], 12);
    EXPECT_EQ(ymd[2], 24);
    // Five bytes cannot hold the three int16s, so the read is refused rather than cut short.
    EXPECT_EQ(DrmValueToC(&d, 0, 101, buf, 5, &n, nullptr), kDrmErrBufferTooSmall);

    QXValue t{};
    t.type = QX_TYPE_TIME;
    // 13*3600 + 5*60 + 9 = 47109 seconds, which reads back as 13, 5, 9.
    t.longValue = 13 * 3600 + 5 * 60 + 9;
    ASSERT_EQ(DrmValueToC(&t, 0, 102, buf, 6, &n, nullptr), 0);
    int16_t hms[3];
    std::memcpy(hms, buf, 6);
    EXPECT_EQ(hms[0], 13);
    EXPECT_EQ(hms[1], 5);
    EXPECT_EQ(hms[2], 9);

    QXValue b{};
    b.type = QX_TYPE_BOOLEAN;
    // Any nonzero short reads as a one-byte 1.
    b.shortValue = 7;
    ASSERT_EQ(DrmValueToC(&b, 0, 1, buf, 1, &n, nullptr), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(n, 1u);

    QXValue unknown{};
    unknown.type = 5;
    // Type 5 has no reader and returns -1. Type 30 reads as zero bytes with success.
    EXPECT_EQ(DrmValueToC(&unknown, 0, 0, buf, 16, &n, nullptr), -1);
    QXValue empty{};
    empty.type = 30;
    EXPECT_EQ(DrmValueToC(&empty, 0, 11, buf, 16, &n, nullptr), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(Values, LongValuesContinueWhereTheLastReadStopped)
{
    std::string text(5000, 'x');
    text[4999] = 'z';
    QXValue v = Long(QX_TYPE_TEXT, text);
    std::vector<char> buf(4096);
    DRM_RETINFO state{0, 0};
    uint32_t n = 0;
    // The 4096-byte buffer takes the first 4096 of 5000 characters, warns of truncation and
    // records 4096 as delivered in state.
    EXPECT_EQ(DrmValueToC(&v, 1252, 12, buf.data(), 4096, &n, &state), kDrmWarnTruncated);
    EXPECT_EQ(n, 4096u);
    EXPECT_EQ(state.delivered, 4096u);
    // The same state makes the second call continue at byte 4096. The remaining 904 bytes end with
    // the 'z' at index 903.
    EXPECT_EQ(DrmValueToC(&v, 1252, 12, buf.data(), 4096, &n, &state), 0);
    EXPECT_EQ(n, 904u);
    EXPECT_EQ(buf[903], 'z');
    // A length that claims more than the handle holds reads only what is there.
    v.length = 1 << 30;
    state = {0, 0};
    EXPECT_EQ(DrmValueToC(&v, 1252, 12, buf.data(), 4096, &n, &state), kDrmWarnTruncated);
    // Although length claims 2^30 bytes, state.size reports the 5000 the handle actually holds.
    EXPECT_EQ(state.size, 5000u);
    DrmFreeValue(&v);
    EXPECT_EQ(server.liveHandles, 0);
}

TEST_F(Values, Writers)
{
    QXValue v{};
    int16_t hms[3] = {25, 0, 0};
    // Whatever type the value held before, the writer for C type 102 makes it a time.
    v.type = 255;
    ASSERT_EQ(DrmValueFromC(0, 102, hms, 6, &v), 0);
    EXPECT_EQ(v.type, QX_TYPE_TIME);
    // 25 hours is 90000 seconds, which comes out as 3600 (90000 less one day's 86400).
    EXPECT_EQ(v.longValue, 3600);

    QXValue c{};
    c.type = 255;
    double money = 1.5;
    EXPECT_EQ(DrmValueFromC(0, 5, &money, 8, &c), -1); // currency: a default, no writer

    QXValue s{};
    s.type = QX_TYPE_INTEGER;
    int16_t shortValue = -12;
    // A one-byte source cannot supply the two-byte short, so it is refused.
    EXPECT_EQ(DrmValueFromC(0, 3, &shortValue, 1, &s), kDrmErrBufferTooSmall); // too short to read
    ASSERT_EQ(DrmValueFromC(0, 3, &shortValue, 2, &s), 0);
    EXPECT_EQ(s.shortValue, -12);

    QXValue a{};
    a.type = 255;
    std::string longText(90, 'q');
    longText[0] = '\xE9';
    // 90 characters are cut to the alpha's 80, and the Windows 0xE9 is written as Mac 0x8E.
    ASSERT_EQ(DrmValueFromC(1252, 10, longText.data(), 90, &a), 0);
    EXPECT_EQ(a.type, QX_TYPE_ALPHA);
    EXPECT_EQ(a.alpha[0], 80);   // cut to 80
    EXPECT_EQ(a.alpha[1], 0x8E); // sent as Mac Roman

    QXValue mismatched{};
    mismatched.type = QX_TYPE_TEXT;
    EXPECT_EQ(DrmValueFromC(0, 10, "ab", 2, &mismatched),
              -1); // short text to a text field: no writer
}

TEST_F(Values, TextWriterShortensCrLf)
{
    QXValue v{};
    v.type = QX_TYPE_TEXT;
    std::string text = "a\r\nb\r\nc";
    // The two CR LF pairs become CR alone, so 7 bytes are stored as 5.
    ASSERT_EQ(DrmValueFromC(1252, 12, text.data(), static_cast<uint32_t>(text.size()), &v), 0);
    EXPECT_EQ(v.length, 5);
    EXPECT_EQ(std::string(static_cast<char *>(server.LockHandle(v.data)), 5), "a\rb\rc");
    DrmFreeValue(&v);

    QXValue p{};
    p.type = QX_TYPE_PICTURE;
    // With the fake server's handle allocation set to fail, the writer reports kDrmErrNoMemory and
    // leaves no handle behind.
    server.status["AllocHandle"] = 1;
    EXPECT_EQ(DrmValueFromC(0, 11, "xy", 2, &p), kDrmErrNoMemory);
    EXPECT_EQ(server.liveHandles, 0);
}

// A window array of the server types, built in host order as netclient
// hands it over.
class WindowArray {
public:
    // The first 32-bit word is the record count. Each record's fields follow in the order of the
    // type list.
    explicit WindowArray(uint32_t records) { Word32(records); }
    WindowArray &Alpha(const std::string &chars)
    {
        bytes.push_back(static_cast<uint8_t>(chars.size()));
        bytes.insert(bytes.end(), chars.begin(), chars.end());
        return *this;
    }
    WindowArray &Real(double d)
    {
        // A real takes a 10-byte slot: the double in the first 8 bytes, then two zero bytes.
        uint8_t b[10] = {};
        std::memcpy(b, &d, 8);
        bytes.insert(bytes.end(), b, b + 10);
        return *this;
    }
    WindowArray &Text(const std::string &chars)
    {
        // Text carries a 16-bit length before its characters. Pictures and blobs carry a 32-bit
        // length.
        Word16(static_cast<uint16_t>(chars.size()));
        bytes.insert(bytes.end(), chars.begin(), chars.end());
        return *this;
    }
    WindowArray &Bytes32(const std::string &data) // picture, blob
    {
        Word32(static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    WindowArray &Date(int16_t day, int16_t month, int16_t year)
    {
        // A date is three 16-bit words: day, month, year.
        return Word16(static_cast<uint16_t>(day))
            .Word16(static_cast<uint16_t>(month))
            .Word16(static_cast<uint16_t>(year));
    }
    WindowArray &Word16(uint16_t v)
    {
        uint8_t b[2];
        // Words are written in host byte order, as the block reads them.
        PlatPutHost16(b, v);
        bytes.insert(bytes.end(), b, b + 2);
        return *this;
    }
    WindowArray &Word32(uint32_t v)
    {
        uint8_t b[4];
        PlatPutHost32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// The column read as it was made before values were delivered in place:
// long values from their bytes, the others through a value slot.
int32_t ReadThroughSlot(const DrmFieldBlock &block, int32_t r, int32_t k, uint32_t codePage,
                        void *buffer, uint32_t size, uint32_t *outLength, DRM_RETINFO *state)
{
    uint8_t type = 0;
    const uint8_t *bytes = nullptr;
    uint32_t n = 0;
    // Long types hand over their bytes directly. Zero bytes means NULL, and otherwise the bytes
    // are converted.
    if (block.oLongBytes(r, k, &type, &bytes, &n))
        return n == 0 ? kDrmWarnNull
                      : DrmLongBytesToC(type, bytes, n, codePage, buffer, size, outLength, state);
    QXValue slot{};
    int32_t result = block.oGetField(r, k, &slot);
    // A failed field fetch returns its code before anything is converted.
    if (result != 0)
        return result;
    result = DrmIsNullValue(&slot)
                 ? kDrmWarnNull
                 : DrmValueToC(&slot, codePage, 0, buffer, size, outLength, state);
    // The slot is freed on both the NULL and converted paths because it may own a handle.
    DrmFreeValue(&slot);
    return result;
}

TEST_F(Values, ValuesReadInPlaceMatchTheSlotRoadForEveryTypeSizeAndCodePage)
{
    // alpha, real, text, picture, date, boolean, 7, integer, long, time, blob
    const std::vector<uint8_t> types = {0, 1, 2, 3, 4, 6, 7, 8, 9, 11, 30};
    // Four records: ordinary values, the NULL or zero form of each type, lengths and numbers at
    // their limits, then single characters with further edge numbers such as 0xFFFF, 0x8000 and
    // 90000 seconds.
    WindowArray a(4);
    a.Alpha("abc\x8E").Real(3.25).Text("hi\rthere\x8E\xA5").Bytes32(std::string("\x00\x8E\xFF", 3));
    a.Date(24, 12, 1999).Word16(7).Word16(5).Word16(static_cast<uint16_t>(-12)).Word32(123456);
    a.Word32(13 * 3600 + 5 * 60 + 9).Bytes32("zz");
    // The NULL forms (and zeros of the types that have none).
    a.Alpha("").Real(0).Text("").Bytes32("").Date(0, 0, 0).Word16(0).Word16(0).Word16(0);
    a.Word32(0).Word32(0).Bytes32("");
    // Lengths past what a value holds or a buffer takes; a date with one
    // number set; the last second of a day.
    a.Alpha(std::string(90, 'q'))
        .Real(-1e300)
        .Text(std::string(300, 't'))
        .Bytes32(std::string(70000, 'p'));
    a.Date(0, 0, 1)
        .Word16(1)
        .Word16(0)
        .Word16(0x7FFF)
        .Word32(0x80000000u)
        .Word32(86399)
        .Bytes32("");
    a.Alpha("\x8E").Real(1).Text("\x8E").Bytes32("x").Date(1, 0, 0).Word16(0xFFFF).Word16(1);
    a.Word16(0x8000).Word32(0xFFFFFFFFu).Word32(90000).Bytes32("y");
    DrmFieldBlock block;
    ASSERT_EQ(block.oLoad(a.bytes, types, 4), 0);
    ASSERT_EQ(block.oRecordCount(), 4);

    // The sizes sit around the limits of the values: 6 bytes for a date, 80 to 84 for alpha, 299
    // and 300 for the long text, and 70000 for the blob.
    const uint32_t sizes[] = {0, 1, 2, 4, 5, 6, 8, 9, 80, 83, 84, 299, 300, 4096, 70000};
    const uint32_t codePages[] = {0, 1252, 932, 1251};
    // The first state stands for no state and is passed as nullptr. The others preset a
    // continuation, some beyond any value's length.
    const DRM_RETINFO states[] = {{0, 0}, {8, 0}, {8, 3}, {8, 299}, {8, 100000}};
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t k = 0; k < static_cast<int32_t>(types.size()); ++k)
            for (uint32_t size : sizes)
                for (uint32_t cp : codePages)
                    for (size_t st = 0; st < std::size(states); ++st) {
                        // Each buffer is one byte longer than size and prefilled with '#', so the
                        // comparison also catches writes past the buffer. 0xDEAD marks an unset
                        // length.
                        std::vector<uint8_t> want(size + 1, '#'), got(size + 1, '#');
                        uint32_t wantN = 0xDEAD, gotN = 0xDEAD;
                        DRM_RETINFO ws = states[st], gs = states[st];
                        DRM_RETINFO *wp = st == 0 ? nullptr : &ws, *gp = st == 0 ? nullptr : &gs;
                        int32_t w = ReadThroughSlot(block, r, k, cp, want.data(), size, &wantN, wp);
                        int32_t g = block.oValueToC(r, k, cp, got.data(), size, &gotN, gp);
                        SCOPED_TRACE(testing::Message()
                                     << "record " << r << " field " << k << " size " << size
                                     << " code page " << cp << " state " << st);
                        // The in-place read must match the slot read in result, length, every byte
                        // and both state fields.
                        ASSERT_EQ(g, w);
                        ASSERT_EQ(gotN, wantN);
                        ASSERT_EQ(got, want);
                        ASSERT_EQ(gs.size, ws.size);
                        ASSERT_EQ(gs.delivered, ws.delivered);
                    }
    // Nothing read in place leaves a handle behind; places outside the block
    // and types without an array form are refused.
    EXPECT_EQ(server.liveHandles, 0);
    uint8_t buf[8];
    uint32_t n = 0;
    // There are 4 records (0 to 3) and 11 fields (0 to 10), so record 4, field 11 and record -1
    // are all refused.
    EXPECT_EQ(block.oValueToC(4, 0, 0, buf, sizeof buf, &n, nullptr), -1);
    EXPECT_EQ(block.oValueToC(0, 11, 0, buf, sizeof buf, &n, nullptr), -1);
    EXPECT_EQ(block.oValueToC(-1, 0, 0, buf, sizeof buf, &n, nullptr), -1);
    const uint8_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Type 5 has no array form, so its raw bytes are refused.
    EXPECT_EQ(DrmFieldBytesToC(5, raw, 0, buf, sizeof buf, &n, nullptr), -1);
}

// A window reply taken over from netclient's handle is read where it
// arrived: the handle stays held through the moves of its bytes and is
// freed with them, also when bytes held are replaced.
TEST(WindowBytes, AHandleTakenOverLivesAsLongAsItsBytes)
{
    // Each window is a 12-byte handle holding a count and two 32-bit values in host order.
    auto window = [](uint32_t count, uint32_t a, uint32_t b) {
        QXHandle h = AllocQXHandle(12);
        const uint32_t words[3] = {count, a, b};
        std::memcpy(LockQXHandle(h), words, sizeof words);
        UnlockQXHandle(h);
        return h;
    };
    // live reports whether the handle still locks, which the test uses to tell whether it has been
    // freed.
    auto live = [](QXHandle h) {
        void *p = LockQXHandle(h);
        if (p)
            UnlockQXHandle(h);
        return p != nullptr;
    };
    const QXHandle first = window(2, 7, 9), second = window(1, 5, 0);
    {
        DrmQxBytes bytes = DrmQxBytes::OfHandle(first);
        ASSERT_EQ(bytes.size(), 12u);
        // Moving transfers the handle and leaves the source empty.
        DrmQxBytes moved = std::move(bytes);
        EXPECT_TRUE(bytes.empty());
        DrmFieldBlock block;
        ASSERT_EQ(block.oLoad(std::move(moved), {QX_TYPE_LONGINT}, 10), 0);
        ASSERT_EQ(block.oRecordCount(), 2);
        int32_t v = 0;
        // The values follow the count word, so record 1 is 9.
        EXPECT_TRUE(block.oLongAt(1, 0, &v));
        EXPECT_EQ(v, 9);
        EXPECT_TRUE(live(first)) << "held while the block reads it";
        // Loading other bytes releases the first handle, even though the block itself lives on.
        ASSERT_EQ(block.oLoad(DrmQxBytes::OfHandle(second), {QX_TYPE_LONGINT}, 10), 0);
        EXPECT_FALSE(live(first)) << "freed when the block took other bytes";
        EXPECT_TRUE(block.oLongAt(0, 0, &v));
        EXPECT_EQ(v, 5);
    }
    // The block's destruction at the end of the scope frees the second handle.
    EXPECT_FALSE(live(second)) << "freed with the block";
    EXPECT_TRUE(DrmQxBytes::OfHandle(nullptr).empty());
    // Both a null handle and a freed one give empty bytes.
    EXPECT_TRUE(DrmQxBytes::OfHandle(second).empty()) << "a dead handle holds nothing";
}

} // namespace
