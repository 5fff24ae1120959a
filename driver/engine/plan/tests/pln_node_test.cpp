// Plan-tree operations: links, insertion above a node, detaching, finding
// the bottom of a chain, walks.
#include "driver/core/rcerror.h"
#include "driver/core/tests/base_fixture.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplntree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each test gets a fresh statement tied to its own error queue and an empty plan; New allocates
// through the statement, and no test frees a node itself.
class PlnNode : public DriverEnvTest {
protected:
    void SetUp() override
    {
        DriverEnvTest::SetUp();
        rcPlnStmtInit(&stmt, &errors, nullptr);
        plan = QueryPlan{};
    }
    void TearDown() override
    {
        // The statement was set up with &errors, so it is freed before that queue is destroyed.
        rcPlnStmtFree(&stmt);
        rcErrQueueDestroy(&errors);
        DriverEnvTest::TearDown();
    }
    PlanNode *New(uint8_t kind) { return rcPlnNewNode(&stmt, kind); }

    rcErrorQueue errors{};
    rcPlnStmt stmt;
    QueryPlan plan{};
};

// Appends each visited node's kind in decimal plus a space; returning 1 lets the walk go on into
// children and later nodes.
std::string Kinds(PlanNode *tree)
{
    std::string out;
    rcPlnVisit(&out, tree, [](void *ctx, uint8_t kind, PlanNode *) {
        *static_cast<std::string *>(ctx) += std::to_string(kind) + " ";
        return 1;
    });
    return out;
}

TEST_F(PlnNode, ReplaceStacksAboveAndDetachSplicesBack)
{
    PlanNode *a = New(PLN_TABLE);
    PlanNode *b = New(PLN_TABLE);
    PlanNode *join = New(PLN_JOIN);
    rcPlnSetParent(join, rcPlnChildLink(join, 1), a);
    rcPlnSetParent(join, rcPlnChildLink(join, 0), b);
    plan.root = join;
    // A filter over the inner input.
    PlanNode *filter = New(PLN_RESTRICT);
    // Puts filter into the link that held b, so join's second input becomes filter and b hangs
    // from filter's first link.
    rcPlnReplace(join, filter, 1, rcPlnLinkTo(&plan, b));
    EXPECT_EQ(join->second, filter);
    EXPECT_EQ(filter->first, b);
    EXPECT_EQ(b->parent, filter);
    // One entry per node in pre-order: the join, its first input a, then filter and the b below
    // it.
    EXPECT_EQ(Kinds(plan.root), "1 3 2 3 ");
    // A temporary table over the root.
    PlanNode *temp = New(PLN_TEMPTABLE);
    // With no parent the link comes from the plan, so inserting above the join makes temp the
    // root.
    rcPlnReplace(nullptr, temp, 1, rcPlnLinkTo(&plan, join));
    EXPECT_EQ(plan.root, temp);
    EXPECT_EQ(join->parent, temp);
    // Detaching temp hands both root and orderBy to the node below it and clears that node's
    // parent.
    plan.orderBy = temp;
    rcPlnDetach(&plan, temp);
    EXPECT_EQ(plan.root, join);
    EXPECT_EQ(plan.orderBy, join);
    EXPECT_EQ(join->parent, nullptr);
    // A node inside the tree is removed by splicing its input back into the link it held.
    rcPlnDetach(&plan, filter);
    EXPECT_EQ(join->second, b);
    EXPECT_EQ(b->parent, join);
}

TEST_F(PlnNode, FindStopsAtTablesAndFollowsTheMask)
{
    PlanNode *agg = New(PLN_AGGREGATE);
    PlanNode *root = agg;
    // A set-function chain under the aggregate's first child.
    PlanNode *f1 = New(PLN_SETFUNC);
    PlanNode *f2 = New(PLN_SETFUNC);
    // Each call hangs the node at the bottom of the chain that mask 0x1 leads along from root, so
    // f1 goes under the aggregate and f2 under f1.
    rcPlnLink(&root, nullptr, f1, 0x1);
    rcPlnLink(&root, nullptr, f2, 0x1);
    EXPECT_EQ(agg->first, f1);
    EXPECT_EQ(f1->first, f2);
    EXPECT_EQ(f2->parent, f1);
    // The input at the bottom of the chain; then nothing is left to find.
    PlanNode *t = New(PLN_TABLE);
    rcPlnLink(&root, nullptr, t, 0x1);
    EXPECT_EQ(f2->first, t);
    PlanNode *parent = nullptr;
    // The search stops at the table at the bottom, so no place is left and it returns nullptr.
    EXPECT_EQ(rcPlnFind(&root, 0x1, &parent), nullptr);
    // Walks: the first set function, then the next one, then none.
    EXPECT_EQ(rcPlnFirstOfKind(root, PLN_SETFUNC), f1);
    EXPECT_EQ(rcPlnNextOfKind(root, f1, PLN_SETFUNC), f2);
    EXPECT_EQ(rcPlnNextOfKind(root, f2, PLN_SETFUNC), nullptr);
    // A null start begins at the root, giving the first table.
    EXPECT_EQ(rcPlnNextOfKind(root, nullptr, PLN_TABLE), t);
}

TEST_F(PlnNode, VisitorSkipsChildrenOnTwoAndStopsOnZero)
{
    PlanNode *top = New(PLN_JOIN);
    PlanNode *inner = New(PLN_JOIN);
    PlanNode *a = New(PLN_TABLE);
    PlanNode *b = New(PLN_TABLE);
    PlanNode *c = New(PLN_TABLE);
    rcPlnSetParent(top, &top->first, inner);
    rcPlnSetParent(top, &top->second, c);
    rcPlnSetParent(inner, &inner->first, a);
    rcPlnSetParent(inner, &inner->second, b);
    int seen = 0;
    struct Ctx {
        PlanNode *skip;
        int *seen;
    } ctx{inner, &seen};
    EXPECT_NE(rcPlnVisit(&ctx, top,
                         [](void *x, uint8_t, PlanNode *n) {
                             auto *k = static_cast<Ctx *>(x);
                             ++*k->seen;
                             // Returning 2 for inner skips a and b without ending the walk, so c
                             // is still reached and the result is nonzero.
                             return n == k->skip ? 2 : 1;
                         }),
              0);
    EXPECT_EQ(seen, 3); // top, inner (children skipped), c
    // Returning 0 at the first table ends the walk, and that 0 is what rcPlnVisit returns.
    EXPECT_EQ(
        rcPlnVisit(nullptr, top,
                   [](void *, uint8_t kind, PlanNode *) { return kind == PLN_TABLE ? 0 : 1; }),
        0);
    // Walking in pre-order from a leaf climbs to the other input.
    EXPECT_EQ(rcPlnWalkNext(top, b), c);
    EXPECT_EQ(rcPlnWalkNext(top, c), nullptr);
}

TEST_F(PlnNode, CountIsAnInteger)
{
    PlanNode *count = New(PLN_SETFUNC);
    count->function = PLN_FN_COUNT;
    EXPECT_EQ(rcPlnSetFuncType(count), SQL_INTEGER);
}

// Conditions as the grammar builds them: a SearchCond whose children are
// SearchCond AND SearchCond, or a BooleanPrimary of ( SearchCond ).
struct CondTree {
    std::vector<std::unique_ptr<rcParseNode>> nodes;
    // Chains the children as a first child plus a next-sibling list with parent links; unique_ptr
    // keeps each node's address fixed while the vector grows.
    rcParseNode *Node(uint16_t id, std::vector<rcParseNode *> children = {})
    {
        nodes.push_back(std::make_unique<rcParseNode>());
        rcParseNode *n = nodes.back().get();
        n->id = id;
        for (size_t i = 0; i < children.size(); ++i) {
            (i == 0 ? n->child : children[i - 1]->next) = children[i];
            children[i]->parent = n;
        }
        return n;
    }
    // A leaf condition is a SearchCond over one Expression, the unit the conjunct split returns.
    rcParseNode *Leaf() { return Node(RC_N_SearchCond, {Node(RC_N_Expression)}); }
    rcParseNode *And(rcParseNode *l, rcParseNode *r)
    {
        return Node(RC_N_SearchCond, {l, Node(RC_T_AND), r});
    }
    rcParseNode *Parens(rcParseNode *c)
    {
        return Node(RC_N_SearchCond, {Node(RC_N_BooleanPrimary, {Node('('), c, Node(')')})});
    }
};

TEST(PlnConjuncts, ParenthesesAreSplitOnlyWhenAsked)
{
    CondTree t;
    rcParseNode *a = t.Leaf(), *b = t.Leaf(), *c = t.Leaf();
    rcParseNode *inner = t.And(b, c);
    rcParseNode *grouped = t.Parens(inner);
    rcParseNode *cond = t.And(a, grouped);

    std::vector<const rcParseNode *> split;
    // With true the split goes through grouped's parentheses, so b and c come out in its place.
    rcPlnConjuncts(cond, &split, true);
    EXPECT_EQ(split, (std::vector<const rcParseNode *>{a, b, c}));

    std::vector<const rcParseNode *> kept;
    rcPlnConjuncts(cond, &kept, false);
    EXPECT_EQ(kept, (std::vector<const rcParseNode *>{a, grouped}));

    // A condition without AND is its own one conjunct either way.
    std::vector<const rcParseNode *> one;
    rcPlnConjuncts(a, &one, true);
    EXPECT_EQ(one, (std::vector<const rcParseNode *>{a}));
}

} // namespace
