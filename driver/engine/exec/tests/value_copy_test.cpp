// Value copies the executor keeps between rows: parameter values and the
// values an uncorrelated subquery keeps live in value buffers of the
// statement (short ones in its value pool, long ones in global memory), are
// reused from one execution to the next and go back when their owner goes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/exec/rcexeprm.h"
#include "driver/engine/exec/rcexesub.h"
#include "driver/engine/expr/rcvalpool.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/engine/expr/tests/valpool_fixture.h"

namespace {

class ValueCopyTest : public ValueBufferTest {
protected:
    // Parameters 1..count, untyped, as a prepared statement with that many
    // markers has them.
    void Markers(uint16_t count)
    {
        rcPrmDescriptor *d = nullptr;
        ASSERT_EQ(rcPrmDescriptorAt(stmt, static_cast<uint16_t>(count - 1), &d), 0);
        stmt->params.get()->count = count;
    }
    int16_t PutText(uint16_t index, const std::string &text)
    {
        rcPrmBinding b;
        b.cType = SQL_C_CHAR;
        b.sqlType = SQL_VARCHAR;
        b.value = text.data();
        b.length = static_cast<int64_t>(text.size());
        b.indicator = b.length;
        return rcPrmPutData(stmt, index, b);
    }
    std::string ValueOf(uint32_t number)
    {
        rcExpValue v;
        EXPECT_EQ(rcPrmValue(stmt, number, &v), 0);
        return v.isNull ? "<null>" : std::string(v.text, v.length);
    }
    rcPrmDescriptor &Descriptor(uint16_t index) { return stmt->params.get()->list[index]; }
};

TEST_F(ValueCopyTest, ParameterTextsLiveInValueBuffersReusedAcrossExecutions)
{
    Markers(2);
    const std::string shortText = "abc";
    const std::string longText(300, 'L');
    ASSERT_EQ(PutText(0, shortText), 0);
    ASSERT_EQ(PutText(1, longText), 0);
    EXPECT_EQ(ValueOf(0), shortText);
    EXPECT_EQ(ValueOf(1), longText);
    EXPECT_EQ(OriginOf(Descriptor(0).buffer), RC_VAL_ORIGIN_POOL);
    EXPECT_EQ(OriginOf(Descriptor(1).buffer), RC_VAL_ORIGIN_GLOBAL);
    EXPECT_EQ(stmt->valuePool.live, 1u);

    // The next execution converts into the buffers it has: a shorter value
    // takes no new one, a longer one grows its own.
    const char *kept = Descriptor(1).buffer;
    rcPrmNewExecution(stmt);
    ASSERT_EQ(PutText(1, "short now"), 0);
    EXPECT_EQ(Descriptor(1).buffer, kept);
    const std::string grown(200, 'g');
    ASSERT_EQ(PutText(0, grown), 0);
    EXPECT_EQ(ValueOf(0), grown);
    EXPECT_EQ(ValueOf(1), "short now");
    EXPECT_EQ(stmt->valuePool.live, 1u);

    // One copy given back: the descriptor holds no value.
    rcPrmFreeValue(stmt, &Descriptor(0));
    EXPECT_EQ(Descriptor(0).buffer, nullptr);
    EXPECT_EQ(ValueOf(0), "<null>");
    EXPECT_EQ(stmt->valuePool.live, 0u);
}

TEST_F(ValueCopyTest, PiecesAtExecutionGrowTheBufferPastThePool)
{
    Markers(1);
    Descriptor(0).expectedType = SQL_LONGVARCHAR;
    ASSERT_EQ(rcExeNextDataParam(stmt, 0, true, SQL_C_CHAR, SQL_LONGVARCHAR), 0);
    std::string whole;
    for (int i = 0; i < 40; ++i) {
        std::string piece(25, static_cast<char>('a' + i % 26));
        ASSERT_EQ(rcExePutParamData(stmt, 0, piece.data(), static_cast<int64_t>(piece.size())), 0);
        whole += piece;
        ASSERT_EQ(ValueOf(0), whole) << "after piece " << i;
    }
    EXPECT_EQ(OriginOf(Descriptor(0).buffer), RC_VAL_ORIGIN_GLOBAL);
    EXPECT_EQ(stmt->valuePool.live, 0u); // the pool block went when it outgrew the pool
}

TEST_F(ValueCopyTest, ExhaustedPoolIsReportedAndValuesStayIntact)
{
    stmt->valuePoolBlockLimit = 1;
    Markers(3);
    for (uint16_t i = 0; i < 3; ++i)
        ASSERT_EQ(PutText(i, "value " + std::to_string(i)), 0) << i;
    EXPECT_TRUE(stmt->poolOverflow);
    EXPECT_EQ(rcErrQueueCount(stmt->errors), 2u); // 11467, once per exhausted pool
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(ValueOf(i), "value " + std::to_string(i));
}

TEST_F(ValueCopyTest, KeptSubqueryValuesAreValueBuffersOfTheStatement)
{
    auto text = [](const std::string &s) {
        rcExpValue v;
        v.type = SQL_VARCHAR;
        v.text = s.c_str();
        v.length = static_cast<uint32_t>(s.size());
        return v;
    };
    const std::string a = "smallest", b(270, 'b');
    {
        rcSubHeld low;
        ASSERT_EQ(rcSubHold(stmt, stmt->errors, &low, text(a)), 0);
        EXPECT_EQ(OriginOf(low.bytes), RC_VAL_ORIGIN_POOL);
        EXPECT_EQ(std::string(rcSubHeldValue(low).text), a);
        EXPECT_EQ(stmt->valuePool.live, 1u);
        // A longer value moves to global memory; the pool block goes back.
        ASSERT_EQ(rcSubHold(stmt, stmt->errors, &low, text(b)), 0);
        EXPECT_EQ(OriginOf(low.bytes), RC_VAL_ORIGIN_GLOBAL);
        EXPECT_EQ(std::string(rcSubHeldValue(low).text), b);
        EXPECT_EQ(stmt->valuePool.live, 0u);

        // Moved between holders (a kept list grows): one owner at a time.
        rcSubHeld other;
        ASSERT_EQ(rcSubHold(stmt, stmt->errors, &other, text(a)), 0);
        other = std::move(low);
        EXPECT_EQ(low.bytes, nullptr);
        EXPECT_EQ(std::string(rcSubHeldValue(other).text), b);
        EXPECT_EQ(stmt->valuePool.live, 0u); // the one other held went back
        // A number keeps no copy.
        rcExpValue n;
        n.type = SQL_INTEGER;
        n.v.i32 = 7;
        ASSERT_EQ(rcSubHold(stmt, stmt->errors, &low, n), 0);
        EXPECT_EQ(low.bytes, nullptr);
        EXPECT_EQ(rcSubHeldValue(low).v.i32, 7);
    }
    EXPECT_EQ(stmt->valuePool.live, 0u);

    // A new execution forgets the kept values but keeps their buffers.
    rcSubRun run;
    ASSERT_EQ(rcSubHold(stmt, stmt->errors, &run.low, text(a)), 0);
    run.rows = 3;
    const char *kept = run.low.bytes;
    rcSubRunClear(&run);
    EXPECT_FALSE(run.low.set);
    EXPECT_EQ(run.rows, 0u);
    EXPECT_EQ(run.low.bytes, kept);
    ASSERT_EQ(rcSubHold(stmt, stmt->errors, &run.low, text("next")), 0);
    EXPECT_EQ(run.low.bytes, kept);
    EXPECT_STREQ(rcSubHeldValue(run.low).text, "next");
    EXPECT_EQ(stmt->valuePool.live, 1u); // the run gives it back when it goes
}

} // namespace
