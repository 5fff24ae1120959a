/*
 * Tests the statement record: allocation copying the connection's options and password list, table
 * password lookup, option setting and reading, numeric precision taken from the connection's type
 * answers, and the order in which reset and drop release a statement's held states. FakeConn
 * supplies everything a statement reads from its connection, and the fixture initialises driver
 * globals before each test and frees queues and pools after it. Release callbacks append part
 * names to gReleased, so release order can be compared as a list. Cancel scoping, the live
 * statement count, allocation without globals and root kind classification are checked too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/frontend/tests/frontend_test_util.h"

namespace {

// The connection, as far as a statement sees it.
struct FakeConn : rcStmtConn {
    // Handed out by errors(); the no-environment test reads its overflow count to see that a
    // message could not be stored.
    rcErrorQueue errorQueue{};
    // Allocation reads this block; its tablePasswords list is freed in TearDown even when a test
    // fails.
    rcStmtOptionBlock optionBlock;
    rcStmtSourceInfo info;
    bool hasDecimal = false;
    bool hasNumeric = false;

    rcErrorQueue *errors() override { return &errorQueue; }
    const rcStmtOptionBlock *options() override { return &optionBlock; }
    void sourceInfo(rcStmtSourceInfo *out) override { *out = info; }
    // Type 3 answers with hasDecimal alone and writes nothing; type 2 with hasNumeric writes size
    // 15 and scale 4, which the precision test expects to see as precision 15 and scale 4.
    bool typeInfo(int16_t type, uint32_t *size, int16_t *scale) override
    {
        if (type == 3)
            return hasDecimal;
        if (type == 2 && hasNumeric) {
            *size = 15;
            *scale = 4;
            return true;
        }
        return false;
    }
    TamSession *session() override { return nullptr; }
    rcTraceChannel *engineTrace() override { return nullptr; }
};

// Shared by every release callback, in call order; SetUp clears it so each test starts empty.
std::vector<std::string> gReleased;

// A stand-in for a part's state: the record only holds the pointer and hands
// it to the part's release, which here notes the part's name.
template <class T>
T *Token()
{
    // One static per instantiation, so each T gets its own fixed address and later calls return
    // the same pointer, letting a test compare a slot's content against Token<T>().
    static char token;
    return reinterpret_cast<T *>(&token);
}

// Hangs a stand-in on every slot of the record.
void HangEveryPart(rcStmt *stmt)
{
    stmt->catResult.hang(Token<rcCatResult>(),
                         [](rcCatResult *) { gReleased.push_back("catalog"); });
    stmt->planner.hang(Token<rcPlnStmt>(), [](rcPlnStmt *) { gReleased.push_back("planner"); });
    stmt->dataChange.hang(Token<rcExeDml>(), [](rcExeDml *) { gReleased.push_back("change"); });
    stmt->views.hang(Token<rcViewCatalog>(), [](rcViewCatalog *) { gReleased.push_back("views"); });
    stmt->params.hang(Token<rcPrmStore>(), [](rcPrmStore *) { gReleased.push_back("params"); });
}

// One environment for the test's lifetime, with a connection.
class StmtTest : public ::testing::Test {
protected:
    FakeConn conn;
    rcErrorQueue stmtErrors{}; // the statement handle's queue

    void SetUp() override
    {
        // An assertion in SetUp stops the test before its body runs.
        ASSERT_EQ(rcInitDriverGlobals(), 0);
        gReleased.clear();
    }
    void TearDown() override
    {
        rcListFreeRef(&conn.optionBlock.tablePasswords);
        rcErrQueueDestroy(&conn.errorQueue);
        rcErrQueueDestroy(&stmtErrors);
        rcPoolFreeAll();
    }

    // Copies entries as C strings in list order, so two lists compare by content rather than by
    // pointer.
    static std::vector<std::string> Entries(const rcList *list)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < rcListCount(list); ++i)
            out.emplace_back(static_cast<const char *>(rcListAt(list, i)));
        return out;
    }
};

TEST_F(StmtTest, PasswordListIsCopiedPerStatement)
{
    for (const char *entry : {"EMP,one", "DEPT,two", "JOBS,three"})
        ASSERT_EQ(rcDrsAddTablePassword(&conn.optionBlock.tablePasswords, entry), 0);
    // The mask is only checked to arrive unchanged in the statement's options.
    conn.optionBlock.engineOptionMask = 0x24;
    rcStmt *stmt = nullptr;
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), 0);
    EXPECT_EQ(stmt->conn, &conn);
    EXPECT_EQ(stmt->options.engineOptionMask, 0x24u);
    // The statement holds its own list: adding a fourth entry through option 1151 grows it to 4
    // while the connection's stays at 3.
    ASSERT_NE(stmt->options.tablePasswords, conn.optionBlock.tablePasswords);
    EXPECT_EQ(Entries(stmt->options.tablePasswords), Entries(conn.optionBlock.tablePasswords));
    const char *fourth = "SALES,four";
    EXPECT_EQ(rcDrsSetStmtOption(stmt, 1151, reinterpret_cast<uintptr_t>(fourth)), 0);
    EXPECT_EQ(rcListCount(stmt->options.tablePasswords), 4u);
    EXPECT_EQ(rcListCount(conn.optionBlock.tablePasswords), 3u);
    EXPECT_EQ(rcDrsDropStmt(stmt), 0);
}

TEST_F(StmtTest, TablePasswordsReplaceByNameWithoutRegardToCase)
{
    rcList *list = nullptr;
    ASSERT_EQ(rcDrsAddTablePassword(&list, "EMP,first"), 0);
    ASSERT_EQ(rcDrsAddTablePassword(&list, "emp,second"), 0);
    ASSERT_EQ(rcDrsAddTablePassword(&list, "EMPLOYEE,third"), 0);
    // Names compare whole and without regard to case: "emp,second" replaces "EMP,first", while
    // "EMPLOYEE" is a different name and is appended.
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"emp,second", "EMPLOYEE,third"}));

    rcStmt *stmt = nullptr;
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), 0);
    stmt->options.tablePasswords = list;
    char password[31];
    // Only a data source with table passwords is asked.
    EXPECT_EQ(rcDrsFindTablePassword(stmt, "Emp", password, sizeof password), 0);
    stmt->sourceInfo.capabilities = RC_SRC_CAP_TABLE_PASSWORDS;
    // A hit returns 1 and copies the text after the comma; "EM" is only a prefix of a stored name
    // and finds nothing.
    ASSERT_EQ(rcDrsFindTablePassword(stmt, "Emp", password, sizeof password), 1);
    EXPECT_STREQ(password, "second");
    EXPECT_EQ(rcDrsFindTablePassword(stmt, "EM", password, sizeof password), 0);
    EXPECT_EQ(rcDrsDropStmt(stmt), 0);
}

TEST_F(StmtTest, StatementOptions)
{
    rcStmt *stmt = nullptr;
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), 0);
    struct Case {
        uint16_t option;
        uintptr_t value;
        int16_t result;
    };
    // Each case gives option, value and expected result; every -1 case must leave exactly one
    // S1C00 message, while unknown option 9999 returns 0 and posts nothing.
    const Case cases[] = {
        {2, 0, 0},   {2, 5, -1},  {5, 0, 0},   {5, 1, -1},    {0, 10, -1},  {8, 1, -1},
        {10, 0, -1}, {11, 0, -1}, {12, 0, -1}, {1151, 0, -1}, {9999, 7, 0},
    };
    for (const Case &c : cases) {
        // Cleared per case so the queue check sees only this case's message.
        rcErrClearQueue(stmt->errors);
        EXPECT_EQ(rcDrsSetStmtOption(stmt, c.option, c.value), c.result) << c.option;
        EXPECT_EQ(rcErrQueueAny(stmt->errors), c.result != 0) << c.option;
        if (c.result != 0) {
            // Five state characters plus the terminator.
            SQLCHAR state[6];
            SQLCHAR text[256];
            SQLINTEGER native;
            SQLSMALLINT length;
            ASSERT_EQ(rcErrPopMessage(state, &native, text, sizeof text, &length, stmt->errors), 0);
            EXPECT_STREQ(reinterpret_cast<char *>(state), "S1C00");
            EXPECT_NE(std::string(reinterpret_cast<char *>(text)).find("Driver not capable."),
                      std::string::npos);
        }
    }
    uint32_t flag = 99;
    // Only value 1 sets the flag: after setting 2 the option reads back as 0.
    EXPECT_EQ(rcDrsSetStmtOption(stmt, 1153, 1), 0);
    EXPECT_EQ(rcDrsGetStmtOption(stmt, 1153, &flag), 0);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(rcDrsSetStmtOption(stmt, 1153, 2), 0);
    rcDrsGetStmtOption(stmt, 1153, &flag);
    EXPECT_EQ(flag, 0u);
    // Setting 1172 sets option1171 as well, and clearing 1172 clears both.
    rcDrsSetStmtOption(stmt, 1172, 1);
    EXPECT_EQ(stmt->options.option1171, 1u);
    EXPECT_EQ(stmt->options.option1172, 1u);
    rcDrsSetStmtOption(stmt, 1172, 0);
    EXPECT_EQ(stmt->options.option1171 | stmt->options.option1172, 0u);
    rcDrsSetStmtOption(stmt, 1173, 42);
    EXPECT_EQ(stmt->options.option1173, 42u);
    EXPECT_EQ(rcDrsDropStmt(stmt), 0);
}

TEST_F(StmtTest, NumericPrecisionFollowsTheTypeCatalog)
{
    struct Case {
        bool decimal, numeric;
        uint16_t precision, scale;
    };
    // Decimal present gives 74 and 37 whatever numeric says; numeric alone gives the 15 and 4
    // written by typeInfo; neither gives 0 and 0.
    for (const Case &c :
         {Case{true, true, 74, 37}, Case{false, true, 15, 4}, Case{false, false, 0, 0}}) {
        conn.hasDecimal = c.decimal;
        conn.hasNumeric = c.numeric;
        rcStmt *stmt = nullptr;
        ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), 0);
        EXPECT_EQ(stmt->numericPrecision, c.precision);
        EXPECT_EQ(stmt->numericScale, c.scale);
        rcDrsDropStmt(stmt);
    }
}

TEST_F(StmtTest, ResetFreesPrepareStateAndKeepsTheRecord)
{
    rcStmt *stmt = nullptr;
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), 0);
    int32_t stmtPool = stmt->stmtPool;
    // The plan comes from a pool of the test's own, so the test can destroy that pool after the
    // statement drops the pointer.
    int32_t planPool = rcPoolCreate();
    stmt->plan = static_cast<QueryPlan *>(rcPoolAlloc(planPool, 64));
    stmt->engineState = RC_ENGINE_PREPARED;
    HangEveryPart(stmt);

    // Releases the catalog, planner, change and views slots and clears plan, leaving params,
    // engineState and stmtPool as they were.
    ASSERT_EQ(rcDrsResetStmt(stmt), 0);
    // The parts' states in their fixed order; the parameters stay.
    EXPECT_EQ(gReleased, (std::vector<std::string>{"catalog", "planner", "change", "views"}));
    EXPECT_EQ(stmt->catResult.get(), nullptr);
    EXPECT_EQ(stmt->planner.get(), nullptr);
    EXPECT_EQ(stmt->dataChange.get(), nullptr);
    EXPECT_EQ(stmt->views.get(), nullptr);
    EXPECT_EQ(stmt->params.get(), Token<rcPrmStore>());
    EXPECT_EQ(stmt->plan, nullptr);
    EXPECT_EQ(stmt->engineState, RC_ENGINE_PREPARED); // reset never changes it
    EXPECT_EQ(stmt->stmtPool, stmtPool);              // lives with the record
    // After the reset the state still reads PREPARED; setting need-data moves it to DONE.
    EXPECT_EQ(rcDrsSetNeedData(stmt), 0);
    EXPECT_EQ(stmt->engineState, RC_ENGINE_DONE);
    EXPECT_EQ(rcDrsCancel(stmt), 0);

    // A second reset finds nothing to free.
    gReleased.clear();
    // All four prepare slots are empty now, so no callback runs.
    ASSERT_EQ(rcDrsResetStmt(stmt), 0);
    EXPECT_TRUE(gReleased.empty());

    // The drop frees what a prepare left and then the parameters.
    HangEveryPart(stmt);
    gReleased.clear();
    EXPECT_EQ(rcDrsDropStmt(stmt), 0);
    EXPECT_EQ(gReleased,
              (std::vector<std::string>{"catalog", "planner", "change", "views", "params"}));
    rcPoolDestroy(planPool);
}

// A slot holds one state: hanging another frees the one held, and a record
// that goes frees what its slots still hold.
TEST_F(StmtTest, SlotFreesTheStateItReplaces)
{
    // Static so the captureless release lambdas can reach it, and reset because a static keeps its
    // value across repeated runs.
    static int frees = 0;
    frees = 0;
    rcStmtSlot<rcPrmStore> slot;
    EXPECT_FALSE(slot);
    slot.release(); // nothing held: nothing freed
    slot.hang(Token<rcPrmStore>(), [](rcPrmStore *) { ++frees; });
    EXPECT_TRUE(slot);
    EXPECT_EQ(frees, 0);
    // Hanging over a held state first runs the old callback: frees becomes 1, not 10.
    slot.hang(Token<rcPrmStore>(), [](rcPrmStore *) { frees += 10; });
    EXPECT_EQ(frees, 1);
    {
        rcStmtSlot<rcPrmStore> dying;
        dying.hang(Token<rcPrmStore>(), [](rcPrmStore *) { frees += 100; });
    }
    // The scope's end destroys dying, whose callback adds 100: 1 + 100 = 101; the release below
    // then runs the +10 callback for 111.
    EXPECT_EQ(frees, 101);
    slot.release();
    EXPECT_EQ(frees, 111);
    EXPECT_EQ(slot.get(), nullptr);
}

// SQLCancel from another thread flags only a statement that a call runs; an
// execution forgets the flag of an earlier run, a fetch keeps it.
TEST_F(StmtTest, CancelFlagsOnlyARunningStatement)
{
    rcStmt *stmt = nullptr;
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), 0);
    // With no scope open the statement is not running, so the call returns false and leaves the
    // flag at 0.
    EXPECT_FALSE(rcDrsCancelRunning(stmt));
    EXPECT_EQ(stmt->cancel.load(), 0u);
    {
        // A scope opened with true counts as an execution; inside it a cancel sets the flag to 1
        // and returns true.
        rcDrsRunScope run(stmt, true);
        EXPECT_TRUE(rcDrsCancelRunning(stmt));
        EXPECT_EQ(stmt->cancel.load(), 1u);
    }
    EXPECT_FALSE(rcDrsCancelRunning(stmt));
    {
        // A scope opened with false keeps the earlier flag, while the next true scope clears it
        // back to 0.
        rcDrsRunScope fetch(stmt, false);
        EXPECT_EQ(stmt->cancel.load(), 1u); // the cancelled cursor stays cancelled
    }
    {
        rcDrsRunScope run(stmt, true);
        EXPECT_EQ(stmt->cancel.load(), 0u);
    }
    // Every scope has closed, so the running count is back to 0.
    EXPECT_EQ(stmt->running.load(), 0u);
    EXPECT_EQ(rcDrsDropStmt(stmt), 0);
}

TEST_F(StmtTest, LiveCountFollowsAllocationAndDrop)
{
    // The counter is process-wide, so changes are measured against the starting value instead of
    // zero.
    long before = rcDrsLiveStatements();
    rcStmt *a = nullptr;
    rcStmt *b = nullptr;
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &a), 0);
    ASSERT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &b), 0);
    EXPECT_EQ(rcDrsLiveStatements(), before + 2);
    EXPECT_EQ(rcDrsDropStmt(a), 0); // never prepared
    EXPECT_EQ(rcDrsLiveStatements(), before + 1);
    EXPECT_EQ(rcDrsDropStmt(b), 0);
    EXPECT_EQ(rcDrsLiveStatements(), before);
}

TEST(StmtNoEnvironment, FailedInitialisationStillHandsOutTheRecord)
{
    // Without an environment there are no pools: initialisation fails and
    // posts 5136 on the connection (which, without pools, can only record
    // the loss), and the record is handed out and counted.
    FakeConn conn;
    rcErrorQueue stmtErrors{};
    long before = rcDrsLiveStatements();
    rcStmt *stmt = nullptr;
    // Allocation returns -1 yet hands out a non-null record and counts it; the drop still returns
    // 0 and takes the count back down.
    EXPECT_EQ(rcDrsAllocStmt(&conn, &stmtErrors, &stmt), -1);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(rcDrsLiveStatements(), before + 1);
    EXPECT_NE(conn.errorQueue.overflow, 0u);
    EXPECT_EQ(rcDrsDropStmt(stmt), 0);
    EXPECT_EQ(rcDrsLiveStatements(), before);
    // No fixture here, so the queues are destroyed by hand.
    rcErrQueueDestroy(&conn.errorQueue);
    rcErrQueueDestroy(&stmtErrors);
}

TEST(StmtKind, KindOfEveryRoot)
{
    struct Case {
        const char *text;
        uint16_t kind;
    };
    // Each text is parsed first; an ORDER BY still yields a query, and GRANT and ALTER fall into
    // RC_KIND_OTHER.
    const Case cases[] = {
        {"SELECT a FROM t", RC_KIND_QUERY},
        {"SELECT a FROM t ORDER BY a", RC_KIND_QUERY},
        {"INSERT INTO t VALUES (1)", RC_KIND_INSERT},
        {"UPDATE t SET a = 1", RC_KIND_UPDATE},
        {"DELETE FROM t", RC_KIND_DELETE},
        {"CREATE INDEX i ON t (a)", RC_KIND_CREATE_INDEX},
        {"CREATE TABLE t (a INTEGER)", RC_KIND_CREATE_TABLE},
        {"DROP INDEX t.i", RC_KIND_DROP_INDEX},
        {"DROP TABLE t", RC_KIND_DROP_TABLE},
        {"CREATE VIEW v AS SELECT a FROM t", RC_KIND_CREATE_VIEW},
        {"DROP VIEW v", RC_KIND_DROP_VIEW},
        {"{call p}", RC_KIND_PROCEDURE},
        {"USE c:\\x", RC_KIND_USE},
        {"GRANT ALL ON t TO PUBLIC", RC_KIND_OTHER},
        {"ALTER TABLE t ADD a INTEGER", RC_KIND_OTHER},
    };
    for (const Case &c : cases) {
        ParsedTree tree(c.text);
        ASSERT_EQ(tree.result, RC_PRS_OK) << c.text;
        EXPECT_EQ(rcFeKindOfRoot(tree.root), c.kind) << c.text;
    }
    // A null root yields RC_KIND_NONE rather than a parse kind.
    EXPECT_EQ(rcFeKindOfRoot(nullptr), RC_KIND_NONE);
}

} // namespace
