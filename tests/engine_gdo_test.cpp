// The direct readers of result columns and the sources they read, planned
// over a connection to the QX Server emulator: each column's reader is the
// one of its source's kind, chosen once after the plan's first row, and it
// reads what the general conversion reads, row after row; a block's column
// without a row of its block reads the cursor's row.
#include "tests/engine_planned.h"
#include "tests/engine_server_fixture.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexegdo.h"
#include "driver/engine/expr/rcevl.h"
#include "driver/engine/expr/rcexp.h"
#include "driver/engine/plan/rcpln.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class GdoReaders : public EngineServerFixture {
protected:
    static void SetUpTestSuite() { StartServer("qxgdo", QX_HASH_FIXTURE); }
    static void TearDownTestSuite() { StopServer(); }
};

constexpr int kConvert = -1; // no direct reader: the general conversion

// Pair: A longint (INTEGER), B integer (SMALLINT), V alpha 10 (6 rows, no index). BigRef: Note
// text. Big and BigRef: K longint (BigRef's indexed).
TEST_F(GdoReaders, EachColumnReadsByTheReaderOfItsSourceKind)
{
    struct Case {
        const char *sql;
        uint16_t column;
        int16_t cType;
        int64_t bufferLength;
        int kind; // of the reader chosen, or kConvert
    };
    const Case cases[] = {
        {"SELECT V, B FROM Pair", 0, SQL_C_CHAR, 64, RC_SRC_CURSOR},
        {"SELECT V, B FROM Pair", 1, SQL_C_SHORT, 2, RC_SRC_CURSOR},
        {"SELECT V, B FROM Pair", 1, SQL_C_CHAR, 160, RC_SRC_CURSOR}, // a number as text
        // A hash join: its inner side's columns read its table of built
        // rows, a text only.
        {"SELECT q.V, q.B, p.A FROM Pair p, Pair q WHERE p.B = q.A", 0, SQL_C_CHAR, 64,
         RC_SRC_BUILD_ROW},
        {"SELECT q.V, q.B, p.A FROM Pair p, Pair q WHERE p.B = q.A", 1, SQL_C_SHORT, 2, kConvert},
        {"SELECT q.V, q.B, p.A FROM Pair p, Pair q WHERE p.B = q.A", 2, SQL_C_CHAR, 160,
         RC_SRC_CURSOR},
        // An outer join's rows without a match go the usual road row by row.
        {"SELECT c.Name, o.Code FROM {oj Cust c LEFT OUTER JOIN Ord o ON c.Id = o.Cust}", 1,
         SQL_C_CHAR, 64, RC_SRC_BUILD_ROW},
        // A sort's rows.
        {"SELECT V, B FROM Pair ORDER BY V DESC", 0, SQL_C_CHAR, 64, RC_SRC_TEMP_ROW},
        {"SELECT V, B FROM Pair ORDER BY V DESC", 1, SQL_C_SHORT, 2, RC_SRC_TEMP_ROW},
        // A union's values and a long text: the general conversion.
        {"SELECT V FROM Pair UNION ALL SELECT Name FROM Cust", 0, SQL_C_CHAR, 64, kConvert},
        {"SELECT Note FROM BigRef WHERE Id < 4 ORDER BY Id", 0, SQL_C_CHAR, 4096, kConvert},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.sql) + " column " + std::to_string(c.column);
        PlannedQuery q(conn_);
        ASSERT_TRUE(q.Plan(c.sql, {})) << what << FirstMessage(q.Errors());
        rcPlnStmt *stmt = q.Planner();
        ASSERT_EQ(rcExeOpenQuery(stmt), 0) << what << FirstMessage(q.Errors());
        rcGdoReader reader;
        size_t rows = 0;
        int16_t rc = 0;
        while ((rc = rcExeFetch(stmt)) >= 0 && rc != PLN_END) {
            if (rows++ == 0) {
                // Chosen once, after the first row, as the driver chooses.
                reader = rcGdoChoose(stmt, c.column, c.cType, c.bufferLength, 0);
                const rcEvlColumnRef *ref = rcExpSlotColumn(&stmt->env, stmt->results[c.column]);
                if (c.kind == kConvert) {
                    EXPECT_EQ(reader.how, RC_GDO_CONVERT) << what;
                    break;
                }
                ASSERT_NE(reader.how, RC_GDO_CONVERT) << what;
                ASSERT_NE(ref, nullptr) << what;
                EXPECT_EQ(ref->src.kind, c.kind) << what;
            }
            // The direct read gives what the conversion gives.
            char direct[4096];
            char usual[4096];
            std::memset(direct, 0x55, sizeof direct);
            std::memset(usual, 0x55, sizeof usual);
            SQLLEN length = 0;
            int16_t got =
                rcGdoRead(stmt, reader, c.column, c.cType, direct, c.bufferLength, &length);
            ASSERT_GE(got, RC_GDO_NOT_DIRECT) << what;
            int32_t out = 0;
            bool isNull = false;
            ASSERT_GE(rcExeGetColumn(stmt, c.column, c.cType, usual,
                                     static_cast<int32_t>(c.bufferLength), &out, 0, &isNull),
                      0)
                << what;
            if (got == RC_GDO_NOT_DIRECT)
                continue;
            if (isNull) {
                EXPECT_EQ(length, SQL_NULL_DATA) << what << " row " << rows;
                continue;
            }
            ASSERT_EQ(length, out) << what << " row " << rows;
            EXPECT_EQ(std::memcmp(direct, usual, size_t(out)), 0) << what << " row " << rows;
        }
        EXPECT_GE(rc, 0) << what << FirstMessage(q.Errors());
        EXPECT_GT(rows, 0u) << what;
    }
}

// A hash join's probe side reads its numbers from blocks through sources
// that stay block sources between blocks: such a source without a row of
// its block reads the cursor's current row, as the cursor's own source.
TEST_F(GdoReaders, ABlockSourceWithoutABlockRowReadsTheCursorRow)
{
    PlannedQuery q(conn_);
    ASSERT_TRUE(q.Plan("SELECT A, B FROM Pair", {})) << FirstMessage(q.Errors());
    rcPlnStmt *stmt = q.Planner();
    ASSERT_EQ(rcExeOpenQuery(stmt), 0) << FirstMessage(q.Errors());
    int rows = 0;
    int16_t rc = 0;
    while ((rc = rcExeFetch(stmt)) >= 0 && rc != PLN_END) {
        ++rows;
        for (uint16_t k = 0; k < 2; ++k) {
            const rcEvlColumnRef *ref = rcExpSlotColumn(&stmt->env, stmt->results[k]);
            ASSERT_NE(ref, nullptr);
            ASSERT_EQ(ref->src.kind, RC_SRC_CURSOR);
            const uint32_t width = TamBlockWidth(ref->sqlType);
            ASSERT_NE(width, 0u);
            const rcSrc block = rcSrcBlock(ref->src, nullptr, static_cast<uint16_t>(width));
            unsigned char want[8] = {}, have[8] = {};
            uint32_t wantLength = 0, haveLength = 0;
            ASSERT_EQ(rcSrcRead(ref->src, ref->sqlType, want, sizeof want, &wantLength), 0);
            EXPECT_EQ(rcSrcRead(block, ref->sqlType, have, sizeof have, &haveLength), 0);
            EXPECT_EQ(haveLength, wantLength);
            EXPECT_EQ(std::memcmp(have, want, wantLength), 0) << "row " << rows;
            uint32_t peekLength = 0;
            bool isNull = true;
            const unsigned char *held = rcSrcPeek(block, &peekLength, &isNull);
            if (held != nullptr) {
                EXPECT_FALSE(isNull);
                EXPECT_EQ(std::memcmp(held, want, wantLength), 0) << "row " << rows;
            }
            // With a row of its block: that row's bytes.
            const unsigned char row[8] = {7, 0, 0, 0, 0, 0, 0, 0};
            const rcSrc inBlock = rcSrcBlock(ref->src, row, static_cast<uint16_t>(width));
            EXPECT_EQ(rcSrcRead(inBlock, ref->sqlType, have, sizeof have, &haveLength), 0);
            EXPECT_EQ(haveLength, width);
            EXPECT_EQ(std::memcmp(have, row, width), 0);
        }
    }
    EXPECT_GE(rc, 0) << FirstMessage(q.Errors());
    EXPECT_EQ(rows, 6);
}

} // namespace
