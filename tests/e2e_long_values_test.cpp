// Long values read through the unixODBC Driver Manager against qxserver:
// texts of up to 65,535 bytes (what a selection array's 16-bit length
// carries) and pictures of any length go out whole into a buffer that holds
// them, and in pieces that each fill the buffer otherwise. (No 65,502-byte
// cap: a piece that left a larger buffer part empty would be read by
// pyodbc, which asks for the rest of a value in one buffer, as bytes it
// never got.)
#include "tests/e2e_fixture.h"

#include <string>
#include <vector>

namespace {

std::string Letters(size_t n)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The bytes of a picture longer than a column buffer (65,500 bytes), and
// the same as upper-case hexadecimal text.
std::string PictureBytes()
{
    std::string s(90001, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i * 7 + i / 256);
    return s;
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string FixtureText()
{
    return R"({"users": [{"name":"demo","password":"demo"}],
 "tables": [
  {"name": "L",
   "fields": [
    {"name":"ID","type":"longint","indexed":true,"unique":true,"mandatory":true},
    {"name":"Notes","type":"text"},
    {"name":"Pic","type":"picture"}
   ],
   "records": [
    {"ID":1,"Notes":")" +
           Letters(65501) + R"("},
    {"ID":2,"Notes":")" +
           Letters(65535) + R"("},
    {"ID":3,"Pic":")" +
           Hex(PictureBytes()) + R"("}
   ]}
 ]})";
}

class E2eLongValues : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = (tempDir / "long.json").string();
        qxtest::WriteFile(fixture, FixtureText());
        E2eConnected::SetUp();
    }
    // The SQLSTATEs of the statement's records, in the order SQLError gives
    // them, joined by ",".
    std::string States()
    {
        std::string out;
        for (const E2eDiagRecord &r : E2eDiagRecords(h->env, h->dbc, stmt)) {
            out += (out.empty() ? "" : ",") + r.state;
            if (r.text.find("65500 bytes") != std::string::npos)
                out += "(11451)";
        }
        return out;
    }
    struct Piece {
        SQLRETURN rc;
        SQLLEN indicator;
        std::string states;
    };
    // Reads column 1 of the current row with SQLGetData in buffers of
    // `size` bytes until SQL_NO_DATA: each call's result, indicator and
    // records; the bytes delivered in *value.
    std::vector<Piece> ReadPieces(SQLSMALLINT cType, size_t size, std::string *value)
    {
        std::vector<Piece> pieces;
        std::vector<char> buf(size);
        value->clear();
        for (;;) {
            SQLLEN indicator = 0;
            SQLRETURN rc =
                SQLGetData(stmt, 1, cType, buf.data(), static_cast<SQLLEN>(size), &indicator);
            if (rc == SQL_NO_DATA)
                break;
            pieces.push_back({rc, indicator, States()});
            if (!SQL_SUCCEEDED(rc) || pieces.size() > 100)
                break;
            size_t room = size - (cType == SQL_C_CHAR ? 1 : 0);
            value->append(buf.data(), std::min(static_cast<size_t>(indicator), room));
        }
        return pieces;
    }
    void Select(int id, const char *column)
    {
        std::string sql =
            std::string("SELECT ") + column + " FROM L WHERE ID = " + std::to_string(id);
        ASSERT_EQ(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS), SQL_SUCCESS) << Diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag();
    }
};

TEST_F(E2eLongValues, LongValuesFillTheBuffersTheyAreReadInto)
{
    // A truncated piece fills its buffer (a text's with a NUL at its end),
    // whatever its length: the application counts the bytes it got by it.
    const struct {
        int id;
        size_t buffer;
        std::vector<Piece> pieces;
    } cases[] = {
        {2, 70000, {{SQL_SUCCESS, 65535, ""}}},
        {2, 65535, {{SQL_SUCCESS_WITH_INFO, 65535, "01004"}, {SQL_SUCCESS, 1, ""}}},
        {2, 4096, {{SQL_SUCCESS_WITH_INFO, 65535, "01004"}}},
        {1, 65502, {{SQL_SUCCESS, 65501, ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("ID " + std::to_string(c.id) + ", buffer " + std::to_string(c.buffer));
        Select(c.id, "Notes");
        std::string value;
        std::vector<Piece> pieces = ReadPieces(SQL_C_CHAR, c.buffer, &value);
        if (c.buffer == 4096) {
            // 16 pieces of 4,095 bytes, then the last 15.
            ASSERT_EQ(pieces.size(), 17u);
            EXPECT_EQ(pieces[15].indicator, 65535 - 15 * 4095);
            EXPECT_EQ(pieces[16].rc, SQL_SUCCESS);
            EXPECT_EQ(pieces[16].indicator, 15);
            pieces.resize(1);
        }
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].rc, c.pieces[i].rc) << i;
            EXPECT_EQ(pieces[i].indicator, c.pieces[i].indicator) << i;
            EXPECT_EQ(pieces[i].states, c.pieces[i].states) << i;
        }
        EXPECT_TRUE(value == Letters(c.id == 1 ? 65501 : 65535)) << value.size();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // A bound column takes the whole text.
    std::vector<char> buf(70000);
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, buf.data(), 70000, &indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, Text("SELECT Notes FROM L WHERE ID = 2"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(indicator, 65535);
    EXPECT_TRUE(std::string(buf.data()) == Letters(65535));
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);

    // A picture of 150,000 bytes (written in one piece): a first piece of
    // 4,096 bytes, then the rest in a buffer of its length, as pyodbc reads.
    std::string pic(150000, '\0');
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = static_cast<char>(i * 13 + i / 251);
    SQLLEN picLength = static_cast<SQLLEN>(pic.size());
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                               pic.size(), 0, pic.data(), picLength, &picLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, Text("UPDATE L SET Pic = ? WHERE ID = 1"), SQL_NTS), SQL_SUCCESS)
        << Diag();
    Select(1, "Pic");
    std::vector<char> first(4096), rest(150000 - 4096);
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_BINARY, first.data(), 4096, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 150000);
    EXPECT_EQ(
        SQLGetData(stmt, 1, SQL_C_BINARY, rest.data(), static_cast<SQLLEN>(rest.size()), &length),
        SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(length, 150000 - 4096);
    std::string back =
        std::string(first.data(), first.size()) + std::string(rest.data(), rest.size());
    EXPECT_TRUE(back == pic);
}

TEST_F(E2eLongValues, APictureReadAsTextGivesEveryByteInHexadecimal)
{
    // 90,001 bytes: two digits each, read whole, in pieces of an even and of
    // an odd number of digits (pieces that start on a byte's second digit),
    // and into a bound column; the first length told is the whole text's.
    const std::string hex = Hex(PictureBytes());
    for (size_t size : {size_t{200000}, size_t{4096}, size_t{4000}}) {
        SCOPED_TRACE("buffer " + std::to_string(size));
        Select(3, "Pic");
        std::string value;
        std::vector<Piece> pieces = ReadPieces(SQL_C_CHAR, size, &value);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces[0].indicator, static_cast<SQLLEN>(hex.size()));
        EXPECT_EQ(pieces.back().rc, SQL_SUCCESS) << pieces.back().states;
        EXPECT_TRUE(value == hex) << value.size();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    std::vector<char> buf(200000);
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, buf.data(), 200000, &indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, Text("SELECT Pic FROM L WHERE ID = 3"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(indicator, static_cast<SQLLEN>(hex.size()));
    EXPECT_TRUE(std::string(buf.data()) == hex);
}

} // namespace
