// Decimal text padded to a scale, and values read as stored finished to
// their fixed width.
#include "driver/engine/exec/rcexefmt.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(FmtNumeric, PadsToScaleWhereItFits)
{
    struct Case {
        const char *text;
        int scale;
        int32_t buffer;
        const char *out; // nullptr: unchanged
    } cases[] = {
        {"12.5", 3, 32, "12.500"},   {"7", 2, 32, "7.00"},
        {"-0.25", 4, 32, "-0.2500"}, {"12.500", 3, 32, nullptr}, // scale digits already
        {"12.5678", 3, 32, nullptr},                             // more than the scale: never cut
        {"12.5", 0, 32, nullptr},    {"12.5", 38, 64, nullptr},
        {"12.5", 3, 4, nullptr},                              // scale + 2 beyond the buffer
        {"12.5", 3, 7, "12.500"},    {"12.5", 3, 6, nullptr}, // no room left for the terminator
        {"7", 2, 5, "7.00"},         {"7", 2, 4, nullptr},
    };
    for (const Case &c : cases) {
        char text[80] = {};
        std::strcpy(text, c.text);
        int32_t length = -1;
        bool changed = rcFmtNumeric(text, c.scale, c.buffer, &length);
        std::string want = c.out != nullptr ? c.out : c.text;
        EXPECT_EQ(changed, c.out != nullptr) << c.text << " " << c.scale << " " << c.buffer;
        EXPECT_EQ(std::string(text), want) << c.text << " " << c.scale << " " << c.buffer;
        EXPECT_EQ(length, c.out != nullptr ? static_cast<int32_t>(want.size()) : -1) << c.text;
    }
    // A text of 74 characters or more is left alone.
    std::string longText(74, '1');
    char big[120] = {};
    std::strcpy(big, longText.c_str());
    EXPECT_FALSE(rcFmtNumeric(big, 2, sizeof big, nullptr));
    EXPECT_EQ(std::string(big), longText);
}

TEST(FmtFinishFixed, PadsCharAndBinaryToTheirLength)
{
    char text[16];
    std::memset(text, 'x', sizeof text);
    std::memcpy(text, "ab", 2);
    EXPECT_EQ(rcFmtFinishFixed(SQL_CHAR, 5, text, 15, 2), 5u);
    EXPECT_EQ(std::string(text), "ab   ");

    unsigned char bytes[8];
    std::memset(bytes, 0xEE, sizeof bytes);
    bytes[0] = 1;
    EXPECT_EQ(rcFmtFinishFixed(SQL_BINARY, 4, bytes, 8, 1), 4u);
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
    EXPECT_EQ(bytes[4], 0xEE); // nothing past the stored length

    // Variable-length values and full values stay as read.
    std::memcpy(text, "ab", 3);
    EXPECT_EQ(rcFmtFinishFixed(SQL_VARCHAR, 5, text, 15, 2), 2u);
    EXPECT_EQ(std::string(text), "ab");
    std::memcpy(text, "abcde", 6);
    EXPECT_EQ(rcFmtFinishFixed(SQL_CHAR, 5, text, 15, 5), 5u);
    EXPECT_EQ(std::string(text), "abcde");
}

// A BINARY(6) value handed out as "ab", delivered from an offset into a
// buffer of some room: what the buffer holds afterwards ('.' a byte not
// written, '0' a zero byte), the length reported and whether it is cut.
TEST(FmtFinishBinaryPiece, ZeroFillsToTheStoredLengthAcrossPieces)
{
    const std::string value = "ab";
    struct Case {
        uint32_t offset;
        int32_t room;
        const char *buffer;
        int32_t length;
        bool cut;
    } cases[] = {
        {0, 8, "ab0000..", 6, false}, // whole, the buffer larger
        {0, 6, "ab0000", 6, false},   // whole, exactly
        {0, 4, "ab00", 6, true},      // the first piece of 4
        {4, 4, "00..", 2, false},     // the rest of the tail
        {1, 1, "b", 5, true},         // a piece of 1 inside the value
        {2, 1, "0", 4, true},         // a piece of 1 inside the tail
        {3, 3, "000", 3, false},      // the tail, exactly
    };
    for (const Case &c : cases) {
        std::string buffer(static_cast<size_t>(c.room), '.');
        // What the conversion left: the value's bytes from the offset on.
        int32_t have = c.offset < value.size() ? static_cast<int32_t>(value.size() - c.offset) : 0;
        buffer.replace(0, static_cast<size_t>(std::min(have, c.room)),
                       value.substr(std::min<size_t>(c.offset, value.size()),
                                    static_cast<size_t>(std::min(have, c.room))));
        int32_t length = have;
        bool cut = rcFmtFinishBinaryPiece(6, buffer.data(), c.room, c.offset, &length);
        for (char &ch : buffer)
            if (ch == '\0')
                ch = '0';
        EXPECT_EQ(buffer, c.buffer) << c.offset << "/" << c.room;
        EXPECT_EQ(length, c.length) << c.offset << "/" << c.room;
        EXPECT_EQ(cut, c.cut) << c.offset << "/" << c.room;
    }
    // A value that reaches its length stays as converted.
    std::string full = "abcdef";
    int32_t length = 6;
    EXPECT_TRUE(rcFmtFinishBinaryPiece(6, full.data(), 4, 0, &length));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(full, "abcdef");
}

} // namespace
