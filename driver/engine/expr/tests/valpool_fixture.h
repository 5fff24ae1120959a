// A statement made and dropped around each test, for the tests of the value
// buffers it hands out; ASan reports a buffer its drop leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"
#include "driver/engine/expr/rcvalpool.h"
#include "driver/engine/tree/rcstmt.h"

// The origin byte of a value buffer: byte 0 of the header in front of it.
inline uint8_t OriginOf(const void *value)
{
    return static_cast<const uint8_t *>(value)[-static_cast<std::ptrdiff_t>(RC_VAL_HEADER)];
}

class ValueBufferTest : public ::testing::Test {
protected:
    rcStmt *stmt = nullptr;
    rcErrorQueue errors{}; // the statement handle's queue

    void SetUp() override
    {
        ASSERT_EQ(rcInitDriverGlobals(), 0);
        ASSERT_EQ(rcDrsAllocStmt(nullptr, &errors, &stmt), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(rcDrsDropStmt(stmt), 0);
        rcErrQueueDestroy(&errors);
        rcPoolFreeAll();
    }
};
