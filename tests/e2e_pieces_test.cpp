// Long text values read in pieces through the unixODBC Driver Manager, with
// and without the translation library libqxutf8.so: every piece that is cut
// fills the application's buffer (its length - 1 bytes and the terminator)
// and tells the bytes left from its start, a character of UTF-8 split
// between two pieces comes out as bytes that join up, a buffer of two bytes
// moves on one byte a call, and the pieces together are the value. Values
// of 4,000 to 70,000 bytes carry a multi-byte character at every offset
// around the boundaries of 4,096-byte pieces, and patterns that put one at
// every phase of buffers of 2, 3 and 4 bytes. A bound column too short for
// its value fills its buffer the same way.
#include "tests/e2e_fixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

// What the application writes and reads: UTF-8 with the library, the
// driver's Windows-1252 without it.
struct Encoding {
    const char *name;
    bool library;
    std::string e, euro; // é and €
};

void PrintTo(const Encoding &e, std::ostream *os) { *os << e.name; }

const Encoding kUtf8{"library", true, "\xC3\xA9", "\xE2\x82\xAC"};
const Encoding kCp1252{"no library", false, "\xE9", "\x80"};

std::string Repeat(const std::string &s, size_t times)
{
    std::string r;
    r.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i)
        r += s;
    return r;
}

class PiecesTest : public E2eConnected, public ::testing::WithParamInterface<Encoding> {
protected:
    void SetUp() override
    {
        fixture = QX_UTF8_FIXTURE;
        E2eFixture::SetUp();
        // No call trace: the small buffers make tens of thousands of calls.
        std::string text = "[demo]\nDriver=QX\nDBQ=" + Dbq() + "\n";
        if (GetParam().library)
            text += "TranslationDLL=" QX_UTF8_LIB "\n";
        ini.WriteOdbc(text);
        ConnectDemo();
        table = GetParam().library ? "Städte" : std::string("St\xE4") + "dte";
    }

    // Stores value as the Notiz of a new row; its id.
    int Store(const std::string &value)
    {
        int id = nextId++;
        SQLLEN length = static_cast<SQLLEN>(value.size());
        // Column size 0: the type's own (the value counts the application's
        // bytes, the column the driver's characters).
        EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                   const_cast<char *>(value.data()), length, &length),
                  SQL_SUCCESS);
        std::string sql = "INSERT INTO " + table + " (ID, Name, Notiz) VALUES (" +
                          std::to_string(id) + ", 'p', ?)";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS))) << Diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        return id;
    }

    void Select(int id)
    {
        std::string sql = "SELECT Notiz FROM " + table + " WHERE ID = " + std::to_string(id);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS))) << Diag();
    }

    // Reads row id's value with SQLGetData in buffers of size bytes and
    // checks every piece against value; "" when all held, else what failed.
    std::string ReadInPieces(int id, const std::string &value, SQLLEN size)
    {
        Select(id);
        if (SQLFetch(stmt) != SQL_SUCCESS)
            return "no row: " + Diag();
        std::vector<char> buf(static_cast<size_t>(size) + 8, '\x7F');
        std::string got;
        std::string fault;
        for (int calls = 0; fault.empty(); ++calls) {
            SQLLEN indicator = -99;
            SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_CHAR, buf.data(), size, &indicator);
            const size_t left = value.size() - got.size();
            const std::string where =
                "piece " + std::to_string(calls) + " at byte " + std::to_string(got.size()) + ": ";
            if (indicator != static_cast<SQLLEN>(left)) {
                fault = where + "indicator " + std::to_string(indicator) + ", " +
                        std::to_string(left) + " left";
            } else if (buf[static_cast<size_t>(size)] != '\x7F') {
                fault = where + "written past the buffer";
            } else if (rc == SQL_SUCCESS_WITH_INFO) {
                // Cut: the buffer is full.
                std::string piece(buf.data(), static_cast<size_t>(size - 1));
                if (buf[static_cast<size_t>(size - 1)] != '\0' ||
                    piece.find('\0') != std::string::npos)
                    fault = where + "a cut piece does not fill the buffer";
                else if (value.compare(got.size(), piece.size(), piece) != 0)
                    fault = where + "wrong bytes";
                got += piece;
            } else if (rc == SQL_SUCCESS) {
                std::string piece(buf.data(), left);
                if (buf[left] != '\0' || value.compare(got.size(), left, piece) != 0)
                    fault = where + "wrong last piece";
                got += piece;
                if (fault.empty()) {
                    if (SQLGetData(stmt, 1, SQL_C_CHAR, buf.data(), size, &indicator) !=
                        SQL_NO_DATA_FOUND)
                        fault = "no SQL_NO_DATA after the last piece";
                    break;
                }
            } else {
                fault = where + "returned " + std::to_string(rc) + " " + Diag();
            }
            if (calls > static_cast<int>(value.size()) + 2)
                fault = where + "no end";
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return fault;
    }

    std::string table;
    int nextId = 100;
};

// Values with the multi-byte character (é, €) just before, across and just
// after the end of the first and of the second piece of 4,096 bytes, from
// 4,000 bytes on; "é" * 2048; € * 23,334 (70,002 bytes with the library).
TEST_P(PiecesTest, CutPiecesFillTheBufferAroundEveryBoundary)
{
    const Encoding &enc = GetParam();
    std::vector<std::string> values;
    for (const std::string *c : {&enc.e, &enc.euro})
        for (size_t boundary : {4095u, 8190u})
            for (int d = -4; d <= 1; ++d)
                values.push_back(std::string(boundary + d, 'a') + *c +
                                 std::string(boundary == 4095 ? 300 : 1, 'z'));
    values.push_back(std::string(4000, 'x'));
    values.push_back(Repeat(enc.e, 2048));
    values.push_back(Repeat(enc.euro, 23334));
    for (const std::string &value : values) {
        int id = Store(value);
        for (SQLLEN size : {4096, 4097, 4095})
            EXPECT_EQ(ReadInPieces(id, value, size), "")
                << enc.name << ": " << value.size() << " bytes in pieces of " << size;
    }
}

// Buffers of 2, 3 and 4 bytes: each call moves on at least one byte, the
// multi-byte characters falling at every phase of the pieces.
TEST_P(PiecesTest, SmallBuffersMoveOnEveryCall)
{
    const Encoding &enc = GetParam();
    const std::string mixed = Repeat("a" + enc.e + enc.euro + "bc" + enc.euro, 700);
    const std::string longest = Repeat(enc.euro, 23334);
    int mixedId = Store(mixed), longestId = Store(longest);
    for (SQLLEN size : {2, 3, 4}) {
        EXPECT_EQ(ReadInPieces(mixedId, mixed, size), "") << enc.name << ", buffer " << size;
        EXPECT_EQ(ReadInPieces(longestId, longest, size), "") << enc.name << ", buffer " << size;
    }
    // A buffer of one byte holds only the terminator: it tells the length
    // and the value stays where it was.
    Select(mixedId);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char buf[8];
    SQLLEN indicator = 0;
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, 1, &indicator), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(indicator, static_cast<SQLLEN>(mixed.size()));
    }
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, 3, &indicator), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(buf), mixed.substr(0, 2));
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// SQLFetch into a bound buffer too short for the value: 01004, the whole
// length, and the buffer full; a buffer one byte longer than the value
// holds it whole.
TEST_P(PiecesTest, BoundColumnsFillTheirBuffer)
{
    const Encoding &enc = GetParam();
    const std::string value = std::string(4094, 'a') + enc.euro + "tail";
    int id = Store(value);
    for (size_t size : {size_t{4096}, value.size() + 1}) {
        Select(id);
        std::vector<char> buf(size);
        SQLLEN indicator = 0;
        ASSERT_EQ(
            SQLBindCol(stmt, 1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(size), &indicator),
            SQL_SUCCESS);
        bool cut = size <= value.size();
        EXPECT_EQ(SQLFetch(stmt), cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << Diag();
        EXPECT_EQ(indicator, static_cast<SQLLEN>(value.size()));
        EXPECT_EQ(std::string(buf.data()), value.substr(0, size - 1)) << enc.name << " " << size;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

// A long text sent at execution in three SQLPutData pieces for an INSERT's
// text column goes to the column whole, whatever column size the parameter
// was bound with: 30 characters through a binding of size 10 are stored as
// they are read back, with the library as without it. With the library the
// pieces are cut at every byte, so that a character of UTF-8 is split
// between pieces (even over all three); it comes out whole. A value whose
// last piece ends inside a character is refused when SQLParamData moves on.
TEST_P(PiecesTest, ValuesAtExecutionGoInPiecesToTheColumn)
{
    const Encoding &enc = GetParam();
    const std::string value = "ab" + enc.e + "cdefg" + enc.euro + enc.e + "hijklmn" + enc.euro +
                              "qrstu" + enc.e + enc.euro + "vwxyz";
    // Sends the three pieces of value cut at `first` and `second`: "" when
    // the INSERT ran, else the SQLSTATE of the call that failed.
    auto insert = [&](int id, const std::string &v, size_t first, size_t second) {
        SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
        char token[] = "notiz";
        EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0,
                                   token, 0, &atExec),
                  SQL_SUCCESS);
        std::string sql = "INSERT INTO " + table + " (ID, Name, Notiz) VALUES (" +
                          std::to_string(id) + ", 'p', ?)";
        std::string failed;
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        SQLPOINTER asked = nullptr;
        if (rc == SQL_NEED_DATA)
            rc = SQLParamData(stmt, &asked);
        if (rc == SQL_NEED_DATA && asked == token) {
            const size_t cuts[] = {0, first, second, v.size()};
            for (int k = 0; k < 3 && failed.empty(); ++k)
                if (SQLPutData(stmt, const_cast<char *>(v.data() + cuts[k]),
                               static_cast<SQLLEN>(cuts[k + 1] - cuts[k])) != SQL_SUCCESS)
                    failed = "SQLPutData " + Diag().substr(0, 5);
            if (failed.empty())
                rc = SQLParamData(stmt, &asked);
        }
        if (failed.empty() && rc != SQL_SUCCESS)
            failed = "SQLParamData " + std::to_string(rc) + " " + Diag().substr(0, 5);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        return failed;
    };
    auto read = [&](int id) {
        Select(id);
        std::vector<char> buf(512);
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag();
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf.data(), 512, &indicator), SQL_SUCCESS)
            << Diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return std::string(buf.data());
    };
    int id = 300;
    for (size_t first = 1; first + 1 < value.size(); ++first) {
        SCOPED_TRACE("pieces of " + std::to_string(first) + ", 1 and " +
                     std::to_string(value.size() - first - 1) + " bytes");
        ASSERT_EQ(insert(id, value, first, first + 1), "");
        EXPECT_EQ(read(id), value);
        ++id;
    }
    // The engine holds one byte a character: 30 characters either way.
    EXPECT_EQ(Query("SELECT LENGTH(Notiz) FROM " + table + " WHERE ID = 300"),
              std::vector<std::string>{"30"});
    if (enc.library) {
        // The last piece ends with the first byte of é: no whole character.
        std::string cut = value + enc.e.substr(0, 1);
        EXPECT_EQ(insert(id, cut, 3, 9), "SQLParamData -1 22005"); // 22018 of ODBC 3
        EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table + " WHERE ID = " + std::to_string(id)),
                  std::vector<std::string>{"0"});
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, PiecesTest, ::testing::Values(kUtf8, kCp1252),
                         [](const ::testing::TestParamInfo<Encoding> &info) {
                             return info.param.library ? std::string("Library")
                                                       : std::string("NoLibrary");
                         });

} // namespace
