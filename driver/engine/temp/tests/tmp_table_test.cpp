// Temporary tables: layout, storing and reading back across growth, spill
// and read windows, limits of text values, positioning, file failures.
#include "driver/engine/temp/tests/tmp_fixture.h"

#include "driver/core/rccnv.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcnum.h"
#include "driver/core/rcregistry.h"
#include "driver/engine/temp/rcsrtfile.h"
#include "driver/engine/temp/rctmpdense.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace {

// One column as declared to rcTmpAddColumn: its SQL type and declared length. The length also
// bounds the random text and binary values that makeCell builds for it.
struct ColumnSpec {
    int16_t sqlType;
    int32_t length;
};

// One column of every storage type, and the other SQL types that map to them.
const ColumnSpec kAllTypes[] = {
    {SQL_INTEGER, 4},       {SQL_SMALLINT, 2},      {SQL_BIT, 1},        {SQL_C_UTINYINT, 1},
    {SQL_DOUBLE, 8},        {SQL_REAL, 4},          {SQL_FLOAT, 8},      {SQL_CHAR, 10},
    {SQL_VARCHAR, 40},      {SQL_LONGVARCHAR, 300}, {SQL_BINARY, 8},     {SQL_VARBINARY, 20},
    {SQL_DATE, 6},          {SQL_TIME, 6},          {SQL_TIMESTAMP, 16}, {RC_SQL_SCALED64, 8},
    {RC_SQL_DECIMAL38, 38},
};

// A value as put (in the C form of its type) and as it must read back (the
// stored form).
struct Cell {
    bool isNull = false;
    std::string input;  // bytes handed to rcTmpPutColumnLen
    // Zero for fixed-size types, SQL_NTS for text and the byte count for binary, matching what
    // makeCell sets in each case.
    int32_t length = 0; // length argument
    std::string stored; // expected stored bytes (text: without terminator)
};

// Copies the object representation of v byte for byte, so cells compare as raw bytes in host
// order; for example, int32_t 1 gives four bytes.
template <typename T>
std::string bytesOf(const T &v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// The length is uniform in 0..maxLen. One string in four then gets two trailing blanks, so the
// result can be up to maxLen + 2 long and callers must clip it.
std::string randomText(std::mt19937 &rng, size_t maxLen)
{
    static const char alphabet[] = "aAbBcCxyZ 09-\xe9\xc9";
    std::uniform_int_distribution<size_t> len(0, maxLen);
    std::string s(len(rng), ' ');
    for (char &c : s)
        c = alphabet[rng() % (sizeof alphabet - 1)];
    if (rng() % 4 == 0)
        s += "  "; // trailing blanks
    return s;
}

// One cell in seven is NULL. Otherwise the input is built in the column's C type, and stored is
// the widened form it must read back as: small integers become int32 and REAL becomes double.
Cell makeCell(std::mt19937 &rng, const ColumnSpec &col)
{
    Cell c;
    if (rng() % 7 == 0) {
        c.isNull = true;
        return c;
    }
    switch (col.sqlType) {
    case SQL_INTEGER: {
        // INT_MIN is forced one time in five so the most negative value is stored and read back
        // often.
        int32_t v = rng() % 5 == 0 ? INT_MIN : int32_t(rng());
        c.input = c.stored = bytesOf(v);
        break;
    }
    case SQL_SMALLINT: {
        int16_t v = int16_t(rng());
        c.input = bytesOf(v);
        // The stored form is sign-extended, so an input of -2 in two bytes must read back as the
        // four-byte int32 -2.
        c.stored = bytesOf(int32_t(v));
        break;
    }
    case SQL_BIT: {
        // Any nonzero truth byte is stored as int32 1, so 'T' comes back as 1 rather than 'T'.
        // This is why expectRow skips the round trip for BIT.
        uint8_t v = rng() % 2 ? 'T' : 0;
        c.input = bytesOf(v);
        c.stored = bytesOf(int32_t(v ? 1 : 0));
        break;
    }
    case SQL_C_UTINYINT: {
        uint8_t v = uint8_t(rng());
        c.input = bytesOf(v);
        c.stored = bytesOf(int32_t(v));
        break;
    }
    case SQL_DOUBLE:
    case SQL_FLOAT: {
        // Subtracting 2^31 centres the 32-bit generator output on zero, and dividing by 977 gives
        // fractional values. Forcing -0.0 one time in six checks that the sign bit survives byte
        // for byte.
        double v = (double(rng()) - 2147483648.0) / 977.0;
        if (rng() % 6 == 0)
            v = -0.0;
        c.input = c.stored = bytesOf(v);
        break;
    }
    case SQL_REAL: {
        // Values run from -10000 to 9999 and are divided by 8, for example -10000 / 8 = -1250.0.
        // Eighths are exact in float, so widening to double changes no value.
        float v = float(int32_t(rng() % 20000) - 10000) / 8.0f;
        c.input = bytesOf(v);
        c.stored = bytesOf(double(v));
        break;
    }
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: {
        // LONGVARCHAR draws up to 255 characters whatever its declared length; the other text
        // types draw up to their declared length.
        std::string s = randomText(rng, col.sqlType == SQL_LONGVARCHAR ? 255 : size_t(col.length));
        // room is min(length, 255). A CHAR(10) value of 10 characters plus two trailing blanks is
        // 12 long and is cut back to 10 here, so the put never truncates and stored equals input.
        size_t room = size_t(col.length) < 255 ? size_t(col.length) : 255;
        if (s.size() > room)
            s.resize(room);
        c.input = s;
        // SQL_NTS makes the put read up to the terminator, which std::string::data() provides.
        c.length = SQL_NTS;
        c.stored = s;
        break;
    }
    case SQL_BINARY:
    case SQL_VARBINARY: {
        // The length is 0..declared inclusive, and about a third of the bytes are zero, so
        // embedded zeros must not be taken as terminators.
        std::string b(rng() % (size_t(col.length) + 1), '\0');
        for (char &x : b)
            x = char(rng() % 3 == 0 ? 0 : rng());
        c.input = c.stored = b;
        c.length = int32_t(b.size());
        break;
    }
    case SQL_DATE: {
        // Days stop at 28, so every year and month combination gives a valid date.
        DATE_STRUCT d{int16_t(1900 + rng() % 200), uint16_t(1 + rng() % 12),
                      uint16_t(1 + rng() % 28)};
        c.input = c.stored = bytesOf(d);
        break;
    }
    case SQL_TIME: {
        TIME_STRUCT t{uint16_t(rng() % 24), uint16_t(rng() % 60), uint16_t(rng() % 60)};
        c.input = c.stored = bytesOf(t);
        break;
    }
    case SQL_TIMESTAMP: {
        TIMESTAMP_STRUCT t{};
        t.year = int16_t(1990 + rng() % 40);
        t.month = uint16_t(1 + rng() % 12);
        t.day = uint16_t(1 + rng() % 28);
        t.hour = uint16_t(rng() % 24);
        // The fraction is a whole number of milliseconds expressed in nanoseconds. Minute and
        // second stay zero from the value initialisation.
        t.fraction = uint32_t(rng() % 1000) * 1000000u;
        c.input = c.stored = bytesOf(t);
        break;
    }
    case RC_SQL_SCALED64: {
        // A 32-bit draw shifted left by 20 spans 0 to just under 2^52, and subtracting 2^50 moves
        // the range to [-2^50, 3*2^50), so negative values occur.
        int64_t v = int64_t(uint64_t(rng()) << 20) - (int64_t(1) << 50);
        c.input = c.stored = bytesOf(v);
        break;
    }
    case RC_SQL_DECIMAL38: {
        // The number is value-initialised first, so bytesOf compares a fully defined
        // representation.
        MultiPrecisionNumber n{};
        rcNumFromInt32(n, -int(rng() % 5), int32_t(rng()));
        c.input = c.stored = bytesOf(n);
        break;
    }
    }
    return c;
}

using Rows = std::vector<std::vector<Cell>>;

// Each row gets one cell per kAllTypes entry in declaration order, so cell index c always belongs
// to column kAllTypes[c].
Rows makeRows(std::mt19937 &rng, size_t count)
{
    Rows rows(count);
    for (auto &r : rows)
        for (const auto &col : kAllTypes)
            r.push_back(makeCell(rng, col));
    return rows;
}

// Declares kAllTypes in order and stops at the first failing column, returning false.
bool addColumns(TempTable *t)
{
    for (const auto &col : kAllTypes)
        if (rcTmpAddColumn(t, col.sqlType, 0, col.length) != 0)
            return false;
    return true;
}

// A failing ASSERT inside this void helper returns only from the helper. The calling test goes on
// unless it checks for fatal failures.
void putRows(TempTable *t, const Rows &rows)
{
    for (const auto &r : rows)
        for (uint16_t c = 0; c < r.size(); ++c) {
            const Cell &cell = r[c];
            ASSERT_EQ(rcTmpPutColumnLen(t, cell.isNull ? nullptr : cell.input.data(), cell.length,
                                        c, cell.isNull),
                      0);
        }
}

// Checks the current row twice. First the raw stored form via rcTmpColumnValue, with NULL and
// length. Then a round trip through rcTmpGetColumn in the default C type, which must give back the
// original input.
void expectRow(TempTable *t, const std::vector<Cell> &row, int64_t n)
{
    for (uint16_t c = 0; c < row.size(); ++c) {
        const void *v;
        uint32_t len;
        bool isNull;
        ASSERT_EQ(rcTmpColumnValue(t, c, &v, &len, &isNull), 0);
        ASSERT_EQ(isNull, row[c].isNull) << "row " << n << " column " << c;
        if (isNull)
            continue;
        ASSERT_EQ(std::string(static_cast<const char *>(v), len), row[c].stored)
            << "row " << n << " column " << c;
        // Stored text carries a NUL right after its len bytes, so callers may use the value as a C
        // string.
        if (rcCnvIsCharType(kAllTypes[c].sqlType)) {
            EXPECT_EQ(static_cast<const char *>(v)[len], '\0');
        }
        // Read in the column's own C type, the value comes back as it was put.
        if (kAllTypes[c].sqlType == SQL_BIT)
            continue; // a truth character reads back as 1
        // 300 bytes holds the longest value the columns can hold: 255 text characters plus the
        // terminator.
        char buf[300];
        int32_t ind = -1, got = -1;
        ASSERT_EQ(rcTmpGetColumn(t, c, buf, sizeof buf, kCnvDefaultCType, &ind, &got), 0)
            << "row " << n << " column " << c;
        EXPECT_EQ(ind, 0);
        const std::string &in = row[c].input;
        // Text is compared up to its terminator and binary by the returned length got. Fixed-size
        // types are compared over the input's size, since got is not checked for them.
        if (rcCnvIsCharType(kAllTypes[c].sqlType)) {
            EXPECT_EQ(std::string(buf), in) << "row " << n << " column " << c;
        } else if (rcCnvIsBinaryType(kAllTypes[c].sqlType)) {
            EXPECT_EQ(std::string(buf, size_t(got)), in) << "row " << n << " column " << c;
        } else {
            EXPECT_EQ(std::string(buf, in.size()), in) << "row " << n << " column " << c;
        }
    }
}

} // namespace

// Each case uses a fresh one-column table. Text and binary value sizes are the declared length
// plus one, capped at 256 (VARCHAR 1000 gives 256). Every expected row length is the value size
// plus 4, rounded up to a multiple of 4: CHAR(4) gives 5 + 4 = 9, then 12; DECIMAL38 gives 38 + 4
// = 42, then 44.
TEST_F(TmpTest, RowLayoutAndStorageTypes)
{
    struct Case {
        int16_t type;
        int32_t length;
        int16_t storage;
        uint32_t valueSize;
        int32_t rowLength;
    } cases[] = {
        {SQL_INTEGER, 4, SQL_INTEGER, 4, 8},
        {SQL_SMALLINT, 2, SQL_INTEGER, 4, 8},
        {SQL_BIT, 1, SQL_INTEGER, 4, 8},
        {SQL_C_UTINYINT, 1, SQL_INTEGER, 4, 8},
        {SQL_DOUBLE, 8, SQL_DOUBLE, 8, 12},
        {SQL_REAL, 4, SQL_DOUBLE, 8, 12},
        {SQL_CHAR, 4, SQL_CHAR, 5, 12},
        {SQL_CHAR, 255, SQL_CHAR, 256, 260},
        {SQL_VARCHAR, 1000, SQL_VARCHAR, 256, 260},
        {SQL_LONGVARCHAR, 10, SQL_LONGVARCHAR, 11, 16},
        {SQL_BINARY, 4, SQL_BINARY, 5, 12},
        {SQL_VARBINARY, 20, SQL_VARBINARY, 21, 28},
        {SQL_LONGVARBINARY, 1000, SQL_LONGVARBINARY, 256, 260},
        {SQL_FLOAT, 8, SQL_DOUBLE, 8, 12},
        {SQL_TIME, 6, SQL_TIME, 6, 12},
        {SQL_DATE, 6, SQL_DATE, 6, 12},
        {SQL_TIMESTAMP, 16, SQL_TIMESTAMP, 16, 20},
        {RC_SQL_DECIMAL38, 38, RC_SQL_DECIMAL38, 38, 44},
        {RC_SQL_SCALED64, 8, RC_SQL_SCALED64, 8, 12},
    };
    for (const Case &c : cases) {
        TempTable *t;
        ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
        ASSERT_EQ(rcTmpAddColumn(t, c.type, 0, c.length), 0);
        // Reads the table's layout fields directly; the << c.type names the failing case in the
        // output.
        EXPECT_EQ(t->columns[0].storageType, c.storage) << c.type;
        EXPECT_EQ(t->columns[0].valueSize, c.valueSize) << c.type;
        EXPECT_EQ(t->rowLength, c.rowLength) << c.type;
        rcTmpFree(t);
    }
}

TEST_F(TmpTest, UnstorableTypesPostDriverNotCapable)
{
    // Each of these types, plus 12345, which is no SQL type, must fail with -1. Each posts exactly
    // one DRIVER_NOT_CAPABLE message and leaves the column count at 0.
    for (int16_t type : {int16_t(SQL_BIGINT), int16_t(SQL_NUMERIC), int16_t(SQL_DECIMAL),
                         int16_t(SQL_TINYINT), int16_t(12345)}) {
        TempTable *t;
        ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
        EXPECT_EQ(rcTmpAddColumn(t, type, 0, 8), -1);
        EXPECT_EQ(takeMessages(), std::vector<uint32_t>{RC_MSG_DRIVER_NOT_CAPABLE}) << type;
        EXPECT_EQ(t->columnCount, 0);
        rcTmpFree(t);
    }
}

// Random rows of every type read back identically, in memory and after
// spilling, sequentially, backwards and by random row numbers.
TEST_F(TmpTest, RandomRowsReadBackAcrossGrowthSpillAndWindows)
{
    struct Case {
        uint32_t memoryLimit;
        size_t rows;
        bool spills;
    } cases[] = {{1u << 20, 40, false}, {2400, 300, true}, {5000, 301, true}};
    // A fixed seed makes every run, and any failure, repeatable.
    std::mt19937 rng(17);
    for (const Case &c : cases) {
        // Set before rcTmpCreate so that the table is created with this limit.
        owner_.limits.memoryLimit = c.memoryLimit;
        Rows rows = makeRows(rng, c.rows);
        TempTable *t;
        ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
        ASSERT_TRUE(addColumns(t));
        putRows(t, rows);
        ASSERT_EQ(rcTmpRowCount(t), int64_t(c.rows));
        // A spill creates exactly one file in dir_, and its name begins with "SWP".
        EXPECT_EQ(filesIn(dir_).size(), c.spills ? 1u : 0u);
        if (c.spills) {
            EXPECT_EQ(filesIn(dir_)[0].rfind("SWP", 0), 0u);
        }
        // Forwards with next, then backwards with previous, then at random.
        int64_t n = 0;
        // Starting before the first row, each move 1 advances one row and returns 0 until the rows
        // run out.
        while (rcTmpMove(t, 1) == 0) {
            expectRow(t, rows[size_t(n)], n);
            ++n;
        }
        EXPECT_EQ(n, int64_t(c.rows));
        // The failed move past the end leaves the position on the last row.
        EXPECT_EQ(rcTmpRowNumber(t), int64_t(c.rows) - 1);
        for (int64_t r = int64_t(c.rows) - 1; r >= 0; --r) {
            ASSERT_EQ(rcTmpSetRow(t, r), 0);
            expectRow(t, rows[size_t(r)], r);
        }
        for (int i = 0; i < 200; ++i) {
            int64_t r = int64_t(rng() % c.rows);
            ASSERT_EQ(rcTmpSetRow(t, r), 0);
            expectRow(t, rows[size_t(r)], r);
        }
        // A whole case, spill and reads included, must post no message at all.
        EXPECT_EQ(takeMessages(), std::vector<uint32_t>{});
        rcTmpFree(t);
        // Freeing the table must remove its spill file.
        EXPECT_EQ(filesIn(dir_), std::vector<std::string>{});
    }
}

// A spilled table gives back the very row bytes of the same rows kept in
// memory (NULL fillers, lengths, terminators), for values of every type
// and of every length around the file's one-byte and two-byte lengths, and
// for rows whose file record is longer than 65535 bytes.
TEST_F(TmpTest, SpilledRowsReadBackAsTheBytesOfRowsInMemory)
{
    std::mt19937 rng(31);
    // With wide = 270, the 270 extra CHAR(250) columns each take 251 + 4 bytes, rounded to 256.
    // That makes 270 * 256 = 69120 bytes per row, past 65535, so only 6 such rows are made.
    for (uint16_t wide : {0, 270}) {
        SCOPED_TRACE(wide);
        size_t count = wide ? 6 : 400;
        Rows rows = makeRows(rng, count);
        TempTable *spilled, *kept;
        // kept gets a 64 MiB limit so it stays in memory, while spilled keeps the fixture's small
        // limit; both get identical columns.
        rcTmpOwner big = owner_;
        big.limits.memoryLimit = 64u << 20;
        ASSERT_EQ(rcTmpCreate(owner_, &spilled), 0);
        ASSERT_EQ(rcTmpCreate(big, &kept), 0);
        for (TempTable *t : {spilled, kept}) {
            ASSERT_TRUE(addColumns(t));
            // These two extra columns follow the 17 kAllTypes columns, at indices 17 and 18, and
            // each has a 256-byte value size.
            ASSERT_EQ(rcTmpAddColumn(t, SQL_VARBINARY, 0, 400), 0);
            ASSERT_EQ(rcTmpAddColumn(t, SQL_LONGVARCHAR, 0, 400), 0);
            for (uint16_t k = 0; k < wide; ++k)
                ASSERT_EQ(rcTmpAddColumn(t, SQL_CHAR, 0, 250), 0);
        }
        // Lengths on both sides of 252..256 cross the file's one-byte and two-byte length boundary
        // named above.
        static const size_t lengths[] = {0, 1, 251, 252, 253, 254, 255, 256};
        for (size_t r = 0; r < count; ++r) {
            std::string bin(lengths[r % 8], '\0');
            for (char &b : bin)
                b = char(rng());
            // Text takes its length three steps further along the list than the binary value, so
            // the pairs differ. It is capped at 255, and 'K' marks its first byte.
            std::string text(lengths[(r + 3) % 8] > 255 ? 255 : lengths[(r + 3) % 8], 'k');
            if (!text.empty())
                text[0] = 'K';
            for (TempTable *t : {spilled, kept}) {
                putRows(t, {rows[r]});
                uint16_t c = uint16_t(std::size(kAllTypes));
                // Every fifth row (r = 4, 9, ...) puts both extra columns as NULL while still
                // passing their data pointers.
                bool nulls = r % 5 == 4;
                ASSERT_EQ(rcTmpPutColumnLen(t, bin.data(), int32_t(bin.size()), c, nulls), 0);
                ASSERT_EQ(rcTmpPutColumnLen(t, text.c_str(), SQL_NTS, uint16_t(c + 1), nulls), 0);
                // Each wide value is exactly 250 bytes of one letter that changes from row to row.
                std::string full(250, char('a' + r % 26));
                for (uint16_t k = 0; k < wide; ++k)
                    ASSERT_EQ(rcTmpPutColumn(t, full.c_str(), uint16_t(c + 2 + k), false), 0);
            }
        }
        // Only the spilled table has a file; kept has no spill name.
        ASSERT_EQ(filesIn(dir_).size(), 1u);
        ASSERT_EQ(kept->spillName, nullptr);
        // Both tables are declared alike, so kept's row length fits the rows of both.
        const uint32_t length = uint32_t(kept->rowLength);
        // In order, backwards and at random.
        std::vector<int64_t> order;
        for (size_t r = 0; r < count; ++r)
            order.push_back(int64_t(r));
        // r-- > 0 counts from count - 1 down to 0 without the unsigned index wrapping.
        for (size_t r = count; r-- > 0;)
            order.push_back(int64_t(r));
        for (int i = 0; i < 100; ++i)
            order.push_back(int64_t(rng() % count));
        for (int64_t r : order) {
            const unsigned char *got = rcTmpReadRow(spilled, r);
            ASSERT_NE(got, nullptr) << r;
            // The whole row length is compared, so NULL fillers, length fields and terminators
            // must match byte for byte.
            std::string gotBytes(reinterpret_cast<const char *>(got), length);
            const unsigned char *want = rcTmpReadRow(kept, r);
            ASSERT_NE(want, nullptr);
            ASSERT_EQ(gotBytes, std::string(reinterpret_cast<const char *>(want), length))
                << "row " << r;
        }
        EXPECT_EQ(takeMessages(), std::vector<uint32_t>{});
        rcTmpFree(spilled);
        rcTmpFree(kept);
        EXPECT_EQ(filesIn(dir_), std::vector<std::string>{});
    }
}

TEST_F(TmpTest, PositioningAndRowNumberChecks)
{
    TempTable *t;
    ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_INTEGER, 0, 4), 0);
    // On a table with no rows, every move code tried returns 100, and row 0 cannot be set.
    for (int d : {1, 2, 3, 7})
        EXPECT_EQ(rcTmpMove(t, d), 100);
    EXPECT_EQ(rcTmpSetRow(t, 0), -1);
    rcTmpFree(t);

    ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_INTEGER, 0, 4), 0);
    for (int32_t v : {10, 20, 30})
        ASSERT_EQ(rcTmpPutColumn(t, &v, 0, false), 0);
    // Valid row numbers are 0..count-1. Both count and -1 are refused with -1, yet post no
    // message.
    EXPECT_EQ(rcTmpSetRow(t, 3), -1); // row number == row count
    EXPECT_EQ(rcTmpSetRow(t, -1), -1);
    EXPECT_EQ(takeMessages(), std::vector<uint32_t>{});
    ASSERT_EQ(rcTmpSetRow(t, 2), 0);
    // Moving past the last row returns 100 and leaves the position at row 2.
    EXPECT_EQ(rcTmpMove(t, 1), 100);
    EXPECT_EQ(rcTmpRowNumber(t), 2);
    // From row 2, moves 3 and then 2 both succeed and end on row 0.
    EXPECT_EQ(rcTmpMove(t, 3), 0);
    EXPECT_EQ(rcTmpMove(t, 2), 0);
    EXPECT_EQ(rcTmpRowNumber(t), 0);
    // No more rows once reading has begun.
    int32_t v = 40;
    // Once reading has begun, a put is refused with a general error.
    EXPECT_EQ(rcTmpPutColumn(t, &v, 0, false), -1);
    EXPECT_EQ(takeMessages(), std::vector<uint32_t>{RC_MSG_GENERAL_ERROR});
    rcTmpFree(t);
}

// Rows of a table in memory put into another order (one cycle, several
// cycles, rows left where they are): row i is then the row order[i] was,
// text and NULL included; a spilled table is left as it was.
TEST_F(TmpTest, ReorderedRowsAreTheRowsTheOrderNames)
{
    // The identity leaves every row in place, the rotation is one six-row cycle, the reversal is
    // three swaps, and the last order mixes a three-row cycle, a fixed row 3 and a swap of rows 4
    // and 5.
    const std::vector<std::vector<uint32_t>> orders = {
        {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0}, {5, 4, 3, 2, 1, 0}, {2, 0, 1, 3, 5, 4}};
    for (const std::vector<uint32_t> &order : orders) {
        TempTable *t;
        rcTmpOwner owner = owner_;
        // 64000 bytes keeps these six small rows in memory, where reordering applies.
        owner.limits.memoryLimit = 64000;
        ASSERT_EQ(rcTmpCreate(owner, &t), 0);
        ASSERT_EQ(rcTmpAddColumn(t, SQL_INTEGER, 0, 4), 0);
        ASSERT_EQ(rcTmpAddColumn(t, SQL_VARCHAR, 0, 20), 0);
        for (int32_t v = 0; v < 6; ++v) {
            // Row v holds v*3 copies of one letter, so row 0's text is empty. Row 4's text is
            // NULL, checking that a NULL moves with its row.
            std::string text(size_t(v) * 3, char('a' + v));
            ASSERT_EQ(rcTmpPutColumn(t, &v, 0, false), 0);
            ASSERT_EQ(rcTmpPutColumn(t, text.c_str(), 1, v == 4), 0);
        }
        ASSERT_EQ(rcTmpReorderRows(t, order.data()), 0);
        for (int64_t r = 0; r < 6; ++r) {
            ASSERT_EQ(rcTmpSetRow(t, r), 0);
            const void *v = nullptr;
            uint32_t length = 0;
            bool isNull = false;
            ASSERT_EQ(rcTmpColumnValue(t, 0, &v, &length, &isNull), 0);
            int32_t id = 0;
            std::memcpy(&id, v, sizeof id);
            // order[r] is the old row now at r; for example, with {1,2,3,4,5,0} row 0 holds id 1.
            EXPECT_EQ(uint32_t(id), order[size_t(r)]);
            ASSERT_EQ(rcTmpColumnValue(t, 1, &v, &length, &isNull), 0);
            EXPECT_EQ(isNull, id == 4);
            if (!isNull) {
                EXPECT_EQ(std::string(static_cast<const char *>(v), length),
                          std::string(size_t(id) * 3, char('a' + id)));
            }
        }
        rcTmpFree(t);
    }
    TempTable *t;
    // 1000 rows of 8 bytes make 8000 bytes, well past the 2,400-byte limit.
    ASSERT_EQ(rcTmpCreate(owner_, &t), 0); // 2,400 bytes: 1,000 rows spill
    ASSERT_EQ(rcTmpAddColumn(t, SQL_INTEGER, 0, 4), 0);
    std::vector<uint32_t> backwards;
    for (int32_t v = 0; v < 1000; ++v) {
        ASSERT_EQ(rcTmpPutColumn(t, &v, 0, false), 0);
        // Inserting at the front builds 999, 998, ..., 0, which would reverse the table.
        backwards.insert(backwards.begin(), uint32_t(v));
    }
    ASSERT_NE(t->spillName, nullptr);
    // On a spilled table reordering returns 100 and moves nothing: row 0 still holds 0, read just
    // past the RC_TMP_INDICATOR bytes.
    EXPECT_EQ(rcTmpReorderRows(t, backwards.data()), 100);
    const unsigned char *row = rcTmpReadRow(t, 0);
    ASSERT_NE(row, nullptr);
    int32_t first = -1;
    std::memcpy(&first, row + RC_TMP_INDICATOR, sizeof first);
    EXPECT_EQ(first, 0);
    rcTmpFree(t);
    EXPECT_EQ(takeMessages(), std::vector<uint32_t>{});
}

// A row's index names the same row while the table's rows serial stays:
// adding and reading rows keep it; a reorder, a clear and another table
// give serials not seen before.
TEST_F(TmpTest, RowsSerialChangesWhenRowsMayLeaveTheirPlaces)
{
    rcTmpOwner owner = owner_;
    owner.limits.memoryLimit = 64000;
    TempTable *t = nullptr, *u = nullptr;
    ASSERT_EQ(rcTmpCreate(owner, &t), 0);
    ASSERT_EQ(rcTmpCreate(owner, &u), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_INTEGER, 0, 4), 0);
    // Two new tables start with different serials.
    std::vector<uint64_t> seen{t->rowsSerial, u->rowsSerial};
    EXPECT_NE(seen[0], seen[1]);
    for (int32_t v = 0; v < 4; ++v)
        ASSERT_EQ(rcTmpPutColumn(t, &v, 0, false), 0);
    ASSERT_NE(rcTmpReadRow(t, 2), nullptr);
    ASSERT_EQ(rcTmpSetRow(t, 1), 0);
    // Adding rows, reading a row and setting the position all leave the serial unchanged.
    EXPECT_EQ(t->rowsSerial, seen[0]);
    const uint32_t order[] = {3, 2, 1, 0};
    ASSERT_EQ(rcTmpReorderRows(t, order), 0);
    // A count of 0 means the new serial matches none seen before, including the other table's.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), t->rowsSerial), 0);
    seen.push_back(t->rowsSerial);
    ASSERT_EQ(rcTmpClearRows(t), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), t->rowsSerial), 0);
    rcTmpFree(t);
    rcTmpFree(u);
    EXPECT_EQ(takeMessages(), std::vector<uint32_t>{});
}

// A row rewritten in place, column by column in any order and any subset,
// holds the very bytes that its current values give a fresh row (a longer
// old text or binary value leaves nothing behind; NULL fillers come and go)
// and reads back those values; it refuses what would add or drop rows.
TEST_F(TmpTest, InPlaceRowHoldsTheBytesOfAFreshRow)
{
    std::mt19937 rng(23);
    TempTable *t;
    ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
    ASSERT_TRUE(addColumns(t));
    // In-place mode gives the table exactly one row, with every column NULL at first, which
    // current mirrors.
    ASSERT_EQ(rcTmpSetInPlace(t), 0);
    ASSERT_EQ(rcTmpRowCount(t), 1);
    std::vector<Cell> current(std::size(kAllTypes)); // every column NULL
    for (auto &cell : current)
        cell.isNull = true;
    std::vector<uint16_t> order(current.size());
    for (uint16_t c = 0; c < order.size(); ++c)
        order[c] = c;
    // Step 0 checks the untouched all-NULL row. Later steps rewrite a shuffled subset of columns:
    // all 17 on every third step, otherwise 1 to 17 of them.
    for (int step = 0; step < 300; ++step) {
        if (step > 0) {
            std::shuffle(order.begin(), order.end(), rng);
            size_t count = step % 3 == 0 ? order.size() : 1 + rng() % order.size();
            for (size_t i = 0; i < count; ++i) {
                uint16_t c = order[i];
                current[c] = makeCell(rng, kAllTypes[c]);
                const Cell &cell = current[c];
                ASSERT_EQ(rcTmpPutColumnLen(t, cell.isNull ? nullptr : cell.input.data(),
                                            cell.length, c, cell.isNull),
                          0);
            }
        }
        // A fresh table given the same current values is the reference. Comparing whole rows with
        // memcmp catches bytes left over from longer earlier values.
        TempTable *fresh;
        ASSERT_EQ(rcTmpCreate(owner_, &fresh), 0);
        ASSERT_TRUE(addColumns(fresh));
        putRows(fresh, {current});
        const unsigned char *want = rcTmpRowBytes(fresh, 0);
        const unsigned char *got = rcTmpRowBytes(t, 0);
        ASSERT_NE(want, nullptr);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(std::memcmp(got, want, size_t(t->rowLength)), 0) << "step " << step;
        rcTmpFree(fresh);
        expectRow(t, current, step);
    }
    // A text cut in place is cut and reported as in a fresh row.
    std::string longText(300, 'y');
    // Column 8 is VARCHAR(40). A 300-byte value with an explicit length is cut to 40 and returns 1
    // with DATA_TRUNCATED, as it would in a fresh row.
    EXPECT_EQ(rcTmpPutColumnLen(t, longText.data(), int32_t(longText.size()), 8, false), 1);
    EXPECT_EQ(takeMessages(), std::vector<uint32_t>{RC_MSG_DATA_TRUNCATED});
    const void *v;
    uint32_t len;
    bool isNull;
    ASSERT_EQ(rcTmpColumnValue(t, 8, &v, &len, &isNull), 0);
    EXPECT_EQ(len, uint32_t(kAllTypes[8].length));
    // The one row stays: no clearing, no appended rows, no second set-up.
    EXPECT_EQ(rcTmpClearRows(t), -1);
    EXPECT_EQ(rcTmpAppendRow(t, rcTmpRowBytes(t, 0)), -1);
    EXPECT_EQ(rcTmpSetInPlace(t), -1);
    EXPECT_EQ(takeMessages(), (std::vector<uint32_t>{RC_MSG_GENERAL_ERROR, RC_MSG_GENERAL_ERROR,
                                                     RC_MSG_GENERAL_ERROR}));
    EXPECT_EQ(rcTmpRowCount(t), 1);
    rcTmpFree(t);
}

// CHAR sources of their declared length without a terminator and VARCHAR
// values longer than declared are never read past; what is cut is reported
// once, blanks are cut silently.
TEST_F(TmpTest, LongTextIsBoundedTerminatedAndReported)
{
    TempTable *t;
    ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
    // CHAR(300) has a value size capped at 256, so at most 255 characters are kept.
    ASSERT_EQ(rcTmpAddColumn(t, SQL_CHAR, 0, 300), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_VARCHAR, 0, 10), 0);
    std::vector<char> exact(300, 'x'); // no terminator: ASan sees any over-read
    std::vector<char> padded(300, ' ');
    padded[0] = 'p';
    // 'p' followed by 299 blanks: only blanks are cut, so the put returns 0 and posts nothing.
    EXPECT_EQ(rcTmpPutColumn(t, padded.data(), 0, false), 0);
    EXPECT_EQ(rcTmpPutColumn(t, "short", 1, false), 0);
    // Both cutting puts return 1, yet a single DATA_TRUNCATED message is posted between them.
    EXPECT_EQ(rcTmpPutColumn(t, exact.data(), 0, false), 1);
    EXPECT_EQ(rcTmpPutColumn(t, "twenty characters!!!", 1, false), 1);
    EXPECT_EQ(takeMessages(), std::vector<uint32_t>{RC_MSG_DATA_TRUNCATED});
    // Row 1 holds the second pair of puts, since the first pair filled row 0.
    ASSERT_EQ(rcTmpSetRow(t, 1), 0);
    char buf[400];
    int32_t ind, len;
    ASSERT_EQ(rcTmpGetColumn(t, 0, buf, sizeof buf, SQL_C_CHAR, &ind, &len), 0);
    EXPECT_EQ(std::string(buf), std::string(255, 'x'));
    ASSERT_EQ(rcTmpGetColumn(t, 1, buf, sizeof buf, SQL_C_CHAR, &ind, &len), 0);
    EXPECT_STREQ(buf, "twenty cha");
    rcTmpFree(t);
}

TEST_F(TmpTest, GetColumnConvertsAndReportsTruncation)
{
    TempTable *t;
    ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_SMALLINT, 0, 2), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_VARCHAR, 0, 20), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_DATE, 0, 6), 0);
    int16_t s = -1234;
    DATE_STRUCT d{2024, 2, 29};
    ASSERT_EQ(rcTmpPutColumn(t, &s, 0, false), 0);
    ASSERT_EQ(rcTmpPutColumn(t, "0123456789", 1, false), 0);
    ASSERT_EQ(rcTmpPutColumn(t, nullptr, 2, true), 0);
    ASSERT_EQ(rcTmpSetRow(t, 0), 0);
    int32_t ind;
    int16_t back = 0;
    // With the default C type, the SMALLINT returns in its own two-byte form.
    ASSERT_EQ(rcTmpGetColumn(t, 0, &back, sizeof back, kCnvDefaultCType, &ind), 0);
    EXPECT_EQ(back, -1234);
    char text[16];
    ASSERT_EQ(rcTmpGetColumn(t, 0, text, sizeof text, SQL_C_CHAR, &ind), 0);
    EXPECT_STREQ(text, "-1234");
    char small[5];
    // A 5-byte buffer holds 4 characters plus the terminator, so the call returns 1. Either
    // truncation code is accepted.
    EXPECT_EQ(rcTmpGetColumn(t, 1, small, sizeof small, SQL_C_CHAR, &ind), 1);
    EXPECT_STREQ(small, "0123");
    std::vector<uint32_t> msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0] == RC_MSG_DATA_TRUNCATED || msgs[0] == RC_MSG_STRING_DATA_RIGHT_TRUNCATION);
    // The buffer is preset so the test can show that a NULL value leaves it unwritten, while ind
    // reports 1.
    DATE_STRUCT untouched = d;
    ASSERT_EQ(rcTmpGetColumn(t, 2, &untouched, sizeof untouched, SQL_C_DATE, &ind), 0);
    EXPECT_EQ(ind, 1);
    EXPECT_EQ(untouched.year, 2024);
    rcTmpFree(t);
}

TEST_F(TmpTest, UnwritableTempFileDirectoryPostsItsMessages)
{
    std::string file = dir_ + "plain";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Both a missing nested directory and a path below a plain file make the spill file impossible
    // to open.
    for (std::string bad : {dir_ + "missing/dir/", file + "/"}) {
        owner_.workDir = bad.c_str();
        TempTable *t;
        ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
        ASSERT_EQ(rcTmpAddColumn(t, SQL_CHAR, 0, 200), 0);
        int16_t rc = 0;
        // Creating the table and adding a column succeed; the failure only shows when rows first
        // spill, so puts repeat until one returns -1.
        for (int i = 0; i < 100 && rc == 0; ++i)
            rc = rcTmpPutColumn(t, "value", 0, false);
        EXPECT_EQ(rc, -1);
        // The general error carries the file layer's text with the system's
        // error number.
        ASSERT_NE(errors_.list, nullptr);
        // The error list holds two records, and record 1, the general error, carries the file
        // layer's text.
        ASSERT_EQ(rcListCount(errors_.list), 2u);
        rcErrorRecord general;
        rcListGet(errors_.list, &general, 1);
        ASSERT_NE(general.text, nullptr);
        EXPECT_EQ(std::string(general.text).rfind("File Manager: Unable to open file."
                                                  "Operating system LastError = ",
                                                  0),
                  0u)
            << general.text;
        EXPECT_EQ(takeMessages(), (std::vector<uint32_t>{RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE,
                                                         RC_MSG_GENERAL_ERROR}));
        // The table stays refused; nothing was written anywhere.
        EXPECT_EQ(rcTmpPutColumn(t, "value", 0, false), -1);
        takeMessages();
        rcTmpFree(t);
    }
    std::remove(file.c_str());
}

// A full disk (a file size limit in a child process) posts 11438 and leaves
// no spill file; the sort-file store posts 11410.
TEST_F(TmpTest, FullDiskPostsOutOfSpaceAndLeavesNoFile)
{
    // Forking confines the file size limit and the ignored signal to the child. The child reports
    // each failed check as a distinct exit code from 10 to 17, and the parent expects 0.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing
        // the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Files are capped at 6000 bytes; the 200-byte CHAR rows spill and then hit the cap.
        rlimit lim{6000, 6000};
        setrlimit(RLIMIT_FSIZE, &lim);
        TempTable *t;
        if (rcTmpCreate(owner_, &t) != 0 || rcTmpAddColumn(t, SQL_CHAR, 0, 200) != 0)
            _exit(10);
        int16_t rc = 0;
        int rows = 0;
        for (; rows < 1000 && rc == 0; ++rows)
            rc = rcTmpPutColumn(t, "value", 0, false);
        if (rc != -1)
            _exit(11);
        std::vector<uint32_t> msgs = takeMessages();
        if (msgs != std::vector<uint32_t>{RC_ENG_OUT_DISK_SPACE_WRITING_TEMPORARY})
            _exit(12);
        // The spill file must already be gone before rcTmpFree runs.
        if (!filesIn(dir_).empty())
            _exit(13); // removed at once, before the table goes
        rcTmpFree(t);
        // The sort-file store: a value past the limit posts 11410.
        rcSortFile *s;
        if (rcSrtFileOpen(owner_, &s) != 0)
            _exit(14);
        // 8000 bytes on its own exceeds the 6000-byte cap.
        std::string big(8000, 'v');
        if (rcSrtFileWrite(s, big.c_str(), SQL_LONGVARCHAR, SQL_NTS) != -1)
            _exit(15);
        if (takeMessages() != std::vector<uint32_t>{RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE})
            _exit(16);
        rcSrtFileClose(s);
        if (!filesIn(dir_).empty())
            _exit(17);
        // _exit skips atexit handlers and stdio flushing inherited from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Without a directory from the owner, "TempFileDirectory" of
// "ZorviEngineOptions" in the settings names where spill files go.
TEST_F(TmpTest, SpillFilesGoToTheConfiguredTempFileDirectory)
{
    std::string ini = dir_ + "engine.ini";
    FILE *f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The settings file names dir_ itself as the temporary directory.
    std::fprintf(f, "[ZorviEngineOptions]\nTempFileDirectory=%s\n", dir_.c_str());
    std::fclose(f);
    std::string oldRoot = rcRegGetIniRoot();
    // Prefixing the file path with "HKEY_CURRENT_USER\\" points settings lookups at this file. The
    // old root is saved and restored at the end.
    rcRegSetIniRoot(("HKEY_CURRENT_USER\\" + ini).c_str());
    // With no directory from the owner, the settings become the source of the directory.
    owner_.workDir = nullptr;
    char where[512];
    rcTmpWorkDirectory(owner_, where, sizeof where);
    EXPECT_EQ(std::string(where), dir_);
    TempTable *t;
    ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
    ASSERT_EQ(rcTmpAddColumn(t, SQL_CHAR, 0, 200), 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(rcTmpPutColumn(t, "value", 0, false), 0);
    // Twenty 200-byte rows spill, so the settings file and the spill file both sit in dir_.
    EXPECT_EQ(filesIn(dir_).size(), 2u); // the settings file and the spill file
    rcTmpFree(t);
    rcRegSetIniRoot(oldRoot.c_str());
    std::remove(ini.c_str());
}

// A client killed while it holds spilled tables: the sort-file store has no
// name to leave; the spill file, which the sort library opens by name, is
// left behind but swept when the next table spills in that directory once
// its process is gone. A live process's file and names of other forms stay.
TEST_F(TmpTest, KilledProcessSpillFilesAreSweptOnlyWhenItsProcessIsGone)
{
    int ready[2];
    // The child writes one byte once its tables are set up, so the parent only inspects the
    // directory after the spill exists.
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        TempTable *t;
        if (rcTmpCreate(owner_, &t) != 0 || rcTmpAddColumn(t, SQL_CHAR, 0, 200) != 0)
            _exit(10);
        for (int i = 0; i < 20; ++i)
            if (rcTmpPutColumn(t, "value", 0, false) != 0)
                _exit(11);
        rcSortFile *s;
        if (rcSrtFileOpen(owner_, &s) != 0 || rcSrtFileWrite(s, "long", SQL_CHAR, 4) != 0)
            _exit(12);
        if (::write(ready[1], "r", 1) != 1)
            _exit(13);
        // The child waits here, holding its tables open, until it is killed.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // A spill file's name is "SWP", the process id, "_" and then six characters.
    std::string childPrefix = "SWP" + std::to_string(pid) + "_";
    std::vector<std::string> files = filesIn(dir_);
    // The sort-file store has written data, yet the only file present is the spill file.
    ASSERT_EQ(files.size(), 1u); // the spill file only
    EXPECT_EQ(files[0].rfind(childPrefix, 0), 0u) << files[0];
    EXPECT_EQ(files[0].size(), childPrefix.size() + 6);

    // Names that only look alike are never touched, even for a dead pid.
    const std::vector<std::string> others = {"SWPnotapid", "SWP" + std::to_string(pid) + "_abc",
                                             "XSWP" + std::to_string(pid) + "_abcdef"};
    for (const std::string &n : others)
        std::fclose(std::fopen((dir_ + n).c_str(), "w"));

    auto spillOnce = [&] {
        TempTable *t;
        ASSERT_EQ(rcTmpCreate(owner_, &t), 0);
        ASSERT_EQ(rcTmpAddColumn(t, SQL_CHAR, 0, 200), 0);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(rcTmpPutColumn(t, "value", 0, false), 0);
        rcTmpFree(t);
    };
    auto childFiles = [&] {
        size_t n = 0;
        for (const std::string &f : filesIn(dir_))
            n += f.rfind(childPrefix, 0) == 0 && f.size() == childPrefix.size() + 6;
        return n;
    };
    // While the child lives, another table's spill leaves the child's file in place.
    spillOnce(); // the child lives: its file stays
    EXPECT_EQ(childFiles(), 1u);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFSIGNALED confirms the child was killed rather than exiting. waitpid has reaped it, so its
    // process is gone.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Killing the child alone removes nothing.
    EXPECT_EQ(childFiles(), 1u);
    spillOnce(); // the next spill in the directory sweeps it
    EXPECT_EQ(childFiles(), 0u);
    std::vector<std::string> left = filesIn(dir_);
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = others;
    std::sort(want.begin(), want.end());
    // Only the decoys remain: the child's file was swept, and the new table's own file went with
    // rcTmpFree.
    EXPECT_EQ(left, want);
    for (const std::string &n : others)
        std::remove((dir_ + n).c_str());
}
