// The engine's SET statements: what each changes, and which texts they take.
#include <gtest/gtest.h>

#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"
#include "driver/odbc/rcopt_engine.h"
#include "driver/odbc/rcset.h"

namespace {

// rcDrsSpecialStatement returns 1 when it consumed the text and wrote status, and 0 when it left
// the text to the parser.
TEST(RcSet, StatementsChangeTheMaskAndAreConsumed)
{
    // drmTrace starts at 1 so that OFF visibly clears it.
    uint32_t mask = 0, qryPlan = 0, drmTrace = 1;
    uint16_t debug = 0;
    ASSERT_EQ(rcInitDriverGlobals(), 0);
    rcErrorQueue errors{};
    int models = -1;
    rcSetTarget t;
    t.mask = &mask;
    t.debugLevel = &debug;
    t.qryPlan = &qryPlan;
    t.drmTrace = &drmTrace;
    t.errors = &errors;
    t.context = &models;
    // A capture-free lambda converts to the plain function pointer; the model reaches the test
    // through the context pointer.
    t.setTxnModel = [](void *ctx, int model) {
        *static_cast<int *>(ctx) = model;
        return 0;
    };
    // 5 is a sentinel that only a write can change.
    int16_t status = 5;
    EXPECT_EQ(rcDrsSpecialStatement(t, "set noindexes on", &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mask, uint32_t{RC_OPT_NOINDEXES});
    // The trailing blank makes the value something other than exactly ON, so the option is
    // switched off and the mask returns to 0.
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET NoIndexes ON ", &status), 1);
    EXPECT_EQ(mask, 0u) << "only exactly ON switches on";
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET QryPlan ON", &status), 1);
    EXPECT_EQ(qryPlan, 1u);
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET DrmSpy OFF", &status), 1);
    EXPECT_EQ(drmTrace, 0u);
    // DebugLevel sets the level and leaves the text to the parser.
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET DebugLevel 3", &status), 0);
    EXPECT_EQ(debug, 3);
    // A non-numeric level changes nothing and queues no error.
    EXPECT_EQ(rcDrsSpecialStatement(t, "set debuglevel x", &status), 0);
    EXPECT_EQ(debug, 3);
    EXPECT_FALSE(rcErrQueueAny(&errors));
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET TxnModel 2", &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(models, 2);
    // Model 9 is refused: status -1, the callback is not called, and an error is queued.
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET TxnModel 9", &status), 1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(models, 2);
    EXPECT_TRUE(rcErrQueueAny(&errors));
    // Non-SET text and unknown options both go to the parser.
    EXPECT_EQ(rcDrsSpecialStatement(t, "SELECT 1", &status), 0);
    EXPECT_EQ(rcDrsSpecialStatement(t, "SET X ON", &status), 0);
    rcErrQueueDestroy(&errors);
}

} // namespace
