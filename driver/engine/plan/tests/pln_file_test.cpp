// The query-plan file: one readable record per planned query, every record
// bounded (block limit, eleven trees, SQL length field), appended after one
// file header.
#include "driver/core/rcerror.h"
#include "driver/core/rclist.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/tests/base_fixture.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplngroup.h"
#include "driver/engine/plan/rcplnfile.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/tests/plnfile_reader.h"
#include "driver/engine/tam/rcsem.h"
#include "tests/support/temp_dir.h"

#include <deque>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

// Fixture for the query-plan file tests. It holds a planning statement with its error queue, two
// table entries and a file path in a temporary directory. Each test builds a plan tree by hand and
// writes it through rcSpyQueryPlan.
class PlnFile : public DriverEnvTest {
protected:
    void SetUp() override
    {
        DriverEnvTest::SetUp();
        // The statement posts to the fixture's own queue, so the tests can count errors with
        // rcErrQueueCount and read the first one with FirstText.
        rcPlnStmtInit(&stmt, &errors, nullptr);
        emp.name = "EMP";
        emp.alias = "e";
        dept.name = "DEPT";
        // Nothing creates the file here; the first rcSpyQueryPlan call does, which is why a test
        // that writes twice still expects exactly one header.
        path = dir.Path().string() + "/plan.qry";
    }
    void TearDown() override
    {
        // The statement is freed before the error queue it was initialised with is destroyed.
        rcPlnStmtFree(&stmt);
        rcErrQueueDestroy(&errors);
        DriverEnvTest::TearDown();
    }
    PlanNode *New(uint8_t kind, PlanNode *first = nullptr, PlanNode *second = nullptr)
    {
        // Nodes come from rcPlnNewNode for this statement. Children are linked only through first
        // and second; their parent fields are not set here.
        PlanNode *n = rcPlnNewNode(&stmt, kind);
        n->first = first;
        n->second = second;
        return n;
    }
    PlanNode *Table(rcTblEntry *t)
    {
        PlanNode *n = New(PLN_TABLE);
        n->table = t;
        // A plain scan, which the dump shows as "No active Index Code." for each table.
        n->access = PLN_ACCESS_SCAN;
        return n;
    }
    // ORD_TT over a filter over a join of two tables.
    void PlanJoin()
    {
        PlanNode *join = New(PLN_JOIN, Table(&emp), Table(&dept));
        join->subtype = PLN_JOIN_INNER;
        // The tree is an ORD_TT temporary table over a restriction over an inner join of EMP and
        // DEPT. The copy of seven bytes includes the name's terminating zero.
        PlanNode *temp = New(PLN_TEMPTABLE, New(PLN_RESTRICT, join));
        std::memcpy(temp->name, "ORD_TT", 7);
        plan.root = temp;
        // stmt.plan must point at the fixture's plan before any rcSpyQueryPlan or
        // rcPlnFileBuildBlock call.
        stmt.plan = &plan;
    }
    // n subqueries, each a filter over a table.
    void AddSubqueries(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Each subquery (form 1) has its own plan and adds one tree to the record. PlanJoin
            // plus n subqueries therefore gives 1 + n trees: two give three, ten give eleven.
            subPlans.emplace_back();
            subPlans.back().root = New(PLN_RESTRICT, Table(&dept));
            PlanNode *sub = New(PLN_SUBQUERY);
            sub->form = 1;
            sub->subPlan = &subPlans.back();
            stmt.subqueries.push_back(sub);
        }
    }
    std::vector<uint8_t> File()
    {
        // The whole file is read as bytes; a file that was never created gives an empty vector.
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string FirstText()
    {
        // Returns the first posted record's text, or an empty string when the queue holds none or
        // the record has no text.
        auto *r = static_cast<rcErrorRecord *>(rcListAt(errors.list, 0));
        return r != nullptr && r->text != nullptr ? r->text : "";
    }
    std::vector<PlnFileRecord> Records()
    {
        std::vector<PlnFileRecord> records;
        PlnFileReader reader;
        // A failed parse fails the test with the reader's reason but still returns the records
        // read so far.
        EXPECT_TRUE(reader.Read(File(), &records)) << reader.error;
        return records;
    }

    qxtest::TempDir dir;
    std::string path;
    rcErrorQueue errors{};
    rcPlnStmt stmt;
    QueryPlan plan{};
    std::deque<QueryPlan> subPlans; // stays put as it grows
    rcTblEntry emp, dept;
};

TEST_F(PlnFile, RecordsAreAppendedAfterOneHeader)
{
    PlanJoin();
    const char *sql = "SELECT * FROM EMP e1"; // 20 characters
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), sql, &stmt, &errors), 0);
    AddSubqueries(2);
    // The second call appends to the existing file and carries two subqueries.
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), "SELECT 2", &stmt, &errors), 0);
    std::vector<uint8_t> file = File();
    ASSERT_GE(file.size(), 8u);
    // The header is checked byte for byte once, at the start; a second header would break the
    // record count below.
    EXPECT_EQ(std::memcmp(file.data(), "SPY\0\x1d\x0c\x01\x00", 8), 0);
    std::vector<PlnFileRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sql, sql);
    // The length field is 21, one more than the 20 characters of the text.
    EXPECT_EQ(records[0].sqlLengthField, 21);
    ASSERT_EQ(records[0].trees.size(), 1u);
    EXPECT_EQ(records[0].trees[0], "9 2 1 3 3");
    EXPECT_EQ(records[0].tables, (std::vector<std::string>{"EMP e", "DEPT"}));
    // The three trees are the main plan and the two subqueries; tree 1 is a subquery's filter over
    // DEPT.
    ASSERT_EQ(records[1].trees.size(), 3u);
    EXPECT_EQ(records[1].trees[1], "2 3");
    EXPECT_EQ(rcErrQueueCount(&errors), 0u);
}

// A hash join is written as the nested loop it replaces, its method a text
// of the first table it reads into its hash table.
TEST_F(PlnFile, HashJoinsAreTheNestedLoopWithTheirMethodInATableText)
{
    PlanJoin();
    PlanNode *join = plan.root->first->first;
    // Without a hash join this subtype shows as join method "7" in the first record.
    join->subtype = PLN_JOIN_INNER_INDEX;
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), "SELECT 1", &stmt, &errors), 0);
    // A hash join reads its inner side once: the subtype loses "by index".
    rcPlnHashJoin hash;
    hash.keys.resize(2);
    hash.build = join->second;
    // The hash join must be attached to the node and also listed in stmt.hashJoins for the second
    // record to show method "5" and the "Hash join on 2 keys" text.
    join->hashJoin = &hash;
    stmt.hashJoins.push_back(join);
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), "SELECT 2", &stmt, &errors), 0);
    // Both links are cleared so the statement no longer refers to the local hash when the test
    // ends.
    join->hashJoin = nullptr;
    stmt.hashJoins.clear();
    std::vector<PlnFileRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].joins, (std::vector<std::string>{"7"}));
    EXPECT_EQ(records[1].joins, (std::vector<std::string>{"5"}));
    EXPECT_EQ(records[1].dumps[0], "9 [] w5=\"ORD_TT\"\n"
                                   "  2/3 \"(FCalc) \"\n"
                                   "    1/5\n"
                                   "      3 EMP e w17=\"No active Index Code.\"\n"
                                   "      3 DEPT w17=\"No active Index Code.\" "
                                   "w19=\"Hash join on 2 keys\"\n");
    EXPECT_EQ(rcErrQueueCount(&errors), 0u);
}

// Every node that groups or removes duplicates names its method; one that
// needs no sort is written as the records of the sorted one.
TEST_F(PlnFile, GroupingsNameTheirMethod)
{
    PlanNode *hash = New(PLN_HASHGROUP, Table(&emp));
    ASSERT_TRUE(rcGrpSetup(&stmt, hash, RC_GRP_HASH, false, {}));
    // Both groupings are listed in stmt.temps like the temporaries a plan builds.
    stmt.temps.push_back(hash); // freed with the statement
    PlanNode *stream = New(PLN_HASHGROUP, hash);
    ASSERT_TRUE(rcGrpSetup(&stmt, stream, RC_GRP_STREAM, true, {}));
    stmt.temps.push_back(stream);
    PlanNode *sorted = New(PLN_TEMPTABLE, stream);
    std::memcpy(sorted->name, "DST_TT", 7);
    PlanNode *order = New(PLN_TEMPTABLE, New(PLN_DISTINCT, sorted));
    std::memcpy(order->name, "ORD_TT", 7);
    plan.root = order;
    stmt.plan = &plan;
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), "SELECT", &stmt, &errors), 0);
    std::vector<PlnFileRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trees[0], "9 4 9 4 9 7 8 9 3");
    EXPECT_EQ(records[0].methods,
              (std::vector<std::string>{"SORT DISTINCT", "STREAM DISTINCT", "HASH GROUP BY"}));
}

TEST_F(PlnFile, MoreTreesThanTheTableHoldsAreRefusedWhole)
{
    PlanJoin();
    // Ten subqueries plus the main tree make eleven trees, the most one record takes.
    AddSubqueries(10); // eleven trees: written
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), "SELECT 11", &stmt, &errors), 0);
    AddSubqueries(1); // twelve: refused, nothing written
    // Twelve trees make the call return 1 and post an error naming the count. No part of that
    // record is written, so only the first record remains.
    EXPECT_EQ(rcSpyQueryPlan(path.c_str(), "SELECT 12", &stmt, &errors), 1);
    std::vector<PlnFileRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trees.size(), 11u);
    ASSERT_EQ(rcErrQueueCount(&errors), 1u);
    std::string text = FirstText();
    EXPECT_NE(text.find("12 plan trees"), std::string::npos) << text;
}

TEST_F(PlnFile, BlocksStayWithinTheirLimit)
{
    // A chain deeper than the block has room for: the records that do not fit
    // are left out and the block stays readable.
    PlanNode *top = Table(&emp);
    // The chain is 200 PLN_DISTINCT nodes deep over one table, far more than one block holds.
    for (int i = 0; i < 200; ++i)
        top = New(PLN_DISTINCT, top);
    plan.root = top;
    stmt.plan = &plan;
    // Two limits are tried: room for exactly three node records past the tree start, and a full
    // block. The built block never exceeds either limit.
    for (uint32_t limit : {kRcPlnTreesStart + 3 * kRcPlnNodeRecordSize, kRcPlnBlockSize}) {
        std::vector<uint8_t> block;
        std::string why;
        ASSERT_EQ(rcPlnFileBuildBlock(&stmt, limit, &block, &why), 0);
        EXPECT_LE(block.size(), limit);
    }
    // With a 500-byte cap only three records of the chain fit. The record still parses and its
    // block length stays within the cap.
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), "x", &stmt, &errors, 500), 0);
    std::vector<PlnFileRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trees[0], "4 4 4");
    EXPECT_LE(records[0].blockLength, 500u);
}

TEST_F(PlnFile, LongSqlTextIsCutToItsLengthField)
{
    PlanJoin();
    // Seventy thousand characters overflow the 16-bit length field. The field saturates at 65535
    // and the stored text is cut to kRcPlnSqlMax, while the tree is still written.
    std::string sql(70000, 'x');
    ASSERT_EQ(rcSpyQueryPlan(path.c_str(), sql.c_str(), &stmt, &errors), 0);
    std::vector<PlnFileRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sqlLengthField, 65535);
    EXPECT_EQ(records[0].sql.size(), kRcPlnSqlMax);
    EXPECT_EQ(records[0].trees[0], "9 2 1 3 3");
}

TEST_F(PlnFile, NoPathWritesNothingAndUnwritableFilesWarn)
{
    PlanJoin();
    // An empty path writes nothing and posts nothing.
    EXPECT_EQ(rcSpyQueryPlan("", "SELECT 1", &stmt, &errors), 0);
    EXPECT_EQ(rcErrQueueCount(&errors), 0u);
    std::string bad = dir.Path().string() + "/missing/plan.qry";
    // An unwritable path (a missing directory) returns 1 and posts one error whose text says the
    // file could not be opened.
    EXPECT_EQ(rcSpyQueryPlan(bad.c_str(), "SELECT 1", &stmt, &errors), 1);
    ASSERT_EQ(rcErrQueueCount(&errors), 1u);
    std::string text = FirstText();
    EXPECT_NE(text.find("unable to open"), std::string::npos) << text;
}

} // namespace
