// Column sources: the one read routine over a temporary table's row, a
// value kept in piece columns, the long-value store, an evaluated value and
// no row.
#include "driver/engine/expr/rcevlsrc.h"

#include <string>
#include <vector>

#include "driver/engine/temp/rcsrtfile.h"
#include "driver/engine/temp/tests/tmp_fixture.h"

namespace {

constexpr uint32_t kPiece = RC_TMP_MAX_VALUE - 1;

std::string Text(size_t n, char seed)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (seed + i) % 26);
    return s;
}

class SrcTest : public TmpTest {
protected:
    void TearDown() override
    {
        rcTmpFree(t_);
        TmpTest::TearDown();
    }
    TempTable *t_ = nullptr;
};

// A long text over a first column and two piece columns, in a table that
// spilled (each piece read may load another window), read whole and from
// offsets that cross the pieces' edges.
TEST_F(SrcTest, PiecesReadWholeAndFromAnyOffset)
{
    ASSERT_EQ(rcTmpCreate(ownerFor(Spilled), &t_), 0);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rcTmpAddColumn(t_, SQL_VARCHAR, 0, static_cast<int32_t>(kPiece)), 0);
    // Row r holds a text of lengths[r] bytes cut into pieces; a NULL row.
    const std::vector<size_t> lengths = {600, kPiece, 2 * kPiece + 40, 0, 10};
    std::vector<std::string> texts;
    for (size_t r = 0; r < lengths.size(); ++r) {
        texts.push_back(Text(lengths[r], static_cast<char>(r)));
        for (uint16_t p = 0; p < 3; ++p) {
            size_t from = p * kPiece;
            std::string piece =
                from < texts[r].size() ? texts[r].substr(from, kPiece) : std::string();
            ASSERT_EQ(
                rcTmpPutColumnLen(t_, piece.data(), static_cast<int32_t>(piece.size()), p, r == 3),
                0);
        }
    }
    ASSERT_NE(t_->spillName, nullptr) << "the fixture's limits spill these rows";
    const rcSrc src = rcSrcTempRow(t_, 0, 2);
    std::vector<char> buf(1000);
    for (size_t r = 0; r < lengths.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(rcTmpSetRow(t_, static_cast<int64_t>(r)), 0);
        uint32_t got = 0;
        int32_t rc = rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 1000, &got);
        if (r == 3) {
            EXPECT_EQ(rc, RC_SRC_NULL_VALUE);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(got, texts[r].size());
        EXPECT_EQ(std::string(buf.data()), texts[r]);
    }
    // From offset 250 on, 20 bytes at a time: across the first edge, the
    // length left and the whole length told; the last bytes fit.
    ASSERT_EQ(rcTmpSetRow(t_, 0), 0);
    DRM_RETINFO partial{0, 250};
    uint32_t got = 0;
    ASSERT_EQ(rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 20, &got, &partial), RC_SRC_TRUNCATED);
    EXPECT_EQ(std::string(buf.data(), 20), texts[0].substr(250, 20));
    EXPECT_EQ(got, 350u);
    EXPECT_EQ(partial.size, 600u);
    partial = DRM_RETINFO{0, 590};
    ASSERT_EQ(rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 20, &got, &partial), 0);
    EXPECT_STREQ(buf.data(), texts[0].substr(590).c_str());
    EXPECT_EQ(got, 10u);
    partial = DRM_RETINFO{0, 600};
    ASSERT_EQ(rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 20, &got, &partial), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(takeMessages().empty());
}

// A long value in the table's long-value store, its offset in the row: a
// text without its stored terminator, bytes whole, NULL, and a piece.
TEST_F(SrcTest, LongValuesFromTheStore)
{
    ASSERT_EQ(rcTmpCreate(ownerFor(InMemory), &t_), 0);
    ASSERT_EQ(rcTmpAddColumn(t_, SQL_BINARY, 0, 8), 0);
    ASSERT_EQ(rcSrtFileOpen(t_->owner, &t_->longValues), 0);
    const std::string text = Text(3000, 3);
    const std::string bytes("\x01\x00\x02", 3);
    struct Put {
        const std::string *value;
        int16_t type;
    };
    for (Put p : {Put{&text, SQL_LONGVARCHAR}, Put{&bytes, SQL_LONGVARBINARY}, Put{nullptr, 0}}) {
        uint64_t at = 0;
        ASSERT_EQ(rcSrtFileOffset(t_->longValues, &at), 0);
        if (p.value != nullptr) {
            ASSERT_EQ(rcSrtFileWrite(t_->longValues, p.value->data(), p.type,
                                     static_cast<int64_t>(p.value->size())),
                      0);
        }
        ASSERT_EQ(rcTmpPutColumnLen(t_, &at, sizeof at, 0, p.value == nullptr), 0);
    }
    const rcSrc src = rcSrcLong(t_, 0);
    std::vector<char> buf(4000);
    uint32_t got = 0;
    ASSERT_EQ(rcTmpSetRow(t_, 0), 0);
    ASSERT_EQ(rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 4000, &got), 0);
    EXPECT_EQ(got, 3000u);
    EXPECT_EQ(std::string(buf.data()), text);
    DRM_RETINFO partial{0, 2990};
    ASSERT_EQ(rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 4, &got, &partial), RC_SRC_TRUNCATED);
    EXPECT_EQ(std::string(buf.data(), 4), text.substr(2990, 4));
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(partial.size, 3000u);
    ASSERT_EQ(rcTmpSetRow(t_, 1), 0);
    ASSERT_EQ(rcSrcRead(src, SQL_LONGVARBINARY, buf.data(), 4000, &got), 0);
    EXPECT_EQ(std::string(buf.data(), got), bytes);
    ASSERT_EQ(rcTmpSetRow(t_, 2), 0);
    EXPECT_EQ(rcSrcRead(src, SQL_LONGVARCHAR, buf.data(), 4000, &got), RC_SRC_NULL_VALUE);
    EXPECT_TRUE(takeMessages().empty());
}

// A row column in its default type, the same through a hash join's table of
// built rows; an evaluated value through its routine; no row reads NULL.
TEST_F(SrcTest, RowColumnsEvaluatedValuesAndNoRow)
{
    ASSERT_EQ(rcTmpCreate(ownerFor(InMemory), &t_), 0);
    ASSERT_EQ(rcTmpAddColumn(t_, SQL_INTEGER, 0, 4), 0);
    ASSERT_EQ(rcTmpAddColumn(t_, SQL_VARCHAR, 0, 10), 0);
    int32_t n = -7;
    ASSERT_EQ(rcTmpPutColumn(t_, &n, 0, false), 0);
    ASSERT_EQ(rcTmpPutColumnLen(t_, "hello", 5, 1, false), 0);
    ASSERT_EQ(rcTmpSetRow(t_, 0), 0);
    for (const rcSrc &s : {rcSrcTempRow(t_, 0), rcSrcBuildRow(t_, 0)}) {
        int32_t v = 0;
        uint32_t got = 0;
        ASSERT_EQ(rcSrcRead(s, SQL_INTEGER, &v, sizeof v, &got), 0);
        EXPECT_EQ(v, -7);
        EXPECT_TRUE(rcSrcOnTableColumn(s));
    }
    char buf[4];
    uint32_t got = 0;
    EXPECT_EQ(rcSrcRead(rcSrcTempRow(t_, 1), SQL_VARCHAR, buf, sizeof buf, &got), RC_SRC_TRUNCATED);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(got, 5u);
    takeMessages(); // the cut value's warning

    struct Seen {
        uint32_t column = 0;
        int16_t type = 0;
    } seen;
    auto routine = [](void *ctx, uint32_t column, void *buffer, uint32_t, uint32_t *out,
                      DRM_RETINFO *, int16_t sqlType) -> int32_t {
        auto *s = static_cast<Seen *>(ctx);
        s->column = column;
        s->type = sqlType;
        *static_cast<int32_t *>(buffer) = 42;
        *out = 4;
        return 0;
    };
    int32_t v = 0;
    ASSERT_EQ(rcSrcRead(rcSrcEvaluated(routine, &seen, 3), SQL_INTEGER, &v, sizeof v, &got), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(seen.column, 3u);
    EXPECT_EQ(seen.type, SQL_INTEGER);
    EXPECT_EQ(rcSrcRead(rcSrc{}, SQL_INTEGER, &v, sizeof v, &got), RC_SRC_NULL_VALUE);
}

} // namespace
