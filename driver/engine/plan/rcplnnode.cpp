// Plan nodes: allocation, links and walks (see rcpln.h).
#include "driver/engine/plan/rcpln.h"

#include <cstring>
#include <sql.h>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

bool TwoChildren(uint8_t kind) { return kind == PLN_JOIN || kind == PLN_AGGREGATE; }
bool Leaf(uint8_t kind)
{
    return kind == PLN_TABLE || kind == PLN_SUBQUERY || kind == PLN_TEMPSCAN;
}

} // namespace

bool rcPlnKeepsLongValues(const PlanNode *temp)
{
    return temp != nullptr && temp->kind == PLN_TEMPTABLE &&
           std::strncmp(temp->name, "ORD_TT", sizeof temp->name) == 0;
}

int16_t rcPlnPostDrm(rcPlnStmt *stmt, int32_t code)
{
    rcErrPost(stmt->errors, rcErrMapDrm(code), nullptr, code, nullptr);
    return PLN_ERROR;
}

bool rcPlnSharesCursor(const rcPlnStmt *stmt, const PlanNode *table)
{
    for (const PlanNode *o : stmt->tables)
        if (o != table && o->table != nullptr && o->table->handle == table->table->handle)
            return true;
    return false;
}

// Allocates from the statement's pool, creating the pool on the first node. A failed pool creation
// or a failed allocation raises the memory error and returns null. Placement new value-initializes
// the node, so every field except kind starts zero or null. Nodes belong to the pool and are never
// freed one by one.
PlanNode *rcPlnNewNode(rcPlnStmt *stmt, uint8_t kind)
{
    if (stmt->pool == nullptr)
        stmt->pool = rcMemPoolCreate(2000);
    void *p = stmt->pool != nullptr ? rcMemPoolAlloc(stmt->pool, sizeof(PlanNode)) : nullptr;
    if (p == nullptr) {
        rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return nullptr;
    }
    auto *node = new (p) PlanNode{};
    node->kind = kind;
    return node;
}

// rcPlnNewNode already raised the error when the node itself fails, so only a failed record
// allocation raises here. In both cases *record ends up null and the caller gets null; on a record
// failure the node stays in the pool unused.
PlanNode *rcPlnNewNodeRecord(rcPlnStmt *stmt, uint8_t kind, size_t size, void **record)
{
    PlanNode *node = rcPlnNewNode(stmt, kind);
    *record = node != nullptr ? rcMemPoolAlloc(stmt->pool, size) : nullptr;
    if (*record == nullptr) {
        if (node != nullptr)
            rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return nullptr;
    }
    return node;
}

// first must be non-null because its parent is set. second is optional, so one-child kinds pass
// null.
PlanNode *rcPlnNewParent(rcPlnStmt *stmt, uint8_t kind, PlanNode *first, PlanNode *second)
{
    PlanNode *node = rcPlnNewNode(stmt, kind);
    if (node == nullptr)
        return nullptr;
    node->first = first;
    first->parent = node;
    if (second != nullptr) {
        node->second = second;
        second->parent = node;
    }
    return node;
}

// Exactly 7 bytes of name are copied, so the caller must supply at least that many: for example 6
// characters plus the terminator. tempNumber counts up per statement, so the statement's first
// temp table gets 1.
PlanNode *rcPlnNewTemp(rcPlnStmt *stmt, const char *name)
{
    PlanNode *t = rcPlnNewNode(stmt, PLN_TEMPTABLE);
    if (t == nullptr)
        return nullptr;
    t->subtype = 2;
    std::memcpy(t->name, name, 7);
    t->tempNumber = ++stmt->tempCounter;
    return t;
}

// The callback always returns 1, so the walk reaches every node of the subtree and stamps value on
// each table node.
void rcPlnMarkNullRows(PlanNode *node, uint32_t value)
{
    rcPlnVisit(&value, node, [](void *ctx, uint8_t kind, PlanNode *n) {
        if (kind == PLN_TABLE)
            n->nullRow = *static_cast<uint32_t *>(ctx);
        return 1;
    });
}

// Gives the child slot under which rcPlnReplace hangs the displaced subtree. For a join or
// aggregate, which == 0 picks second and any other value picks first. One-child kinds always give
// first. A leaf or a null node gives null.
PlanNode **rcPlnChildLink(PlanNode *node, int which)
{
    if (node == nullptr || Leaf(node->kind))
        return nullptr;
    if (TwoChildren(node->kind) && which == 0)
        return &node->second;
    return &node->first;
}

// If node is not its parent's first child, it is taken to be the parent's second.
PlanNode **rcPlnLinkTo(QueryPlan *plan, PlanNode *node)
{
    PlanNode *parent = node->parent;
    if (parent == nullptr)
        return &plan->root;
    if (parent->first == node)
        return &parent->first;
    return &parent->second;
}

// The link is written even for a null child. The parent pointer is set only when both parent and
// child exist.
void rcPlnSetParent(PlanNode *parent, PlanNode **link, PlanNode *child)
{
    *link = child;
    if (parent != nullptr && child != nullptr)
        child->parent = parent;
}

// Puts newNode where *link pointed and moves the old subtree beneath it, on the slot
// rcPlnChildLink picks. For example, which 0 with a join as newNode makes the old subtree the
// join's second child.
void rcPlnReplace(PlanNode *parent, PlanNode *newNode, int which, PlanNode **link)
{
    PlanNode *old = *link;
    *link = newNode;
    newNode->parent = parent;
    PlanNode **down = rcPlnChildLink(newNode, which);
    if (down != nullptr)
        *down = old;
    if (old != nullptr)
        old->parent = newNode;
}

// The node's first child takes its place. A parentless node is cleared from each top-level plan
// slot that holds it. The node's temp storage is freed, and its first and parent links are reset.
void rcPlnDetach(QueryPlan *plan, PlanNode *node)
{
    PlanNode *child = Leaf(node->kind) ? nullptr : node->first;
    PlanNode *parent = node->parent;
    if (parent != nullptr) {
        if (parent->first == node)
            parent->first = child;
        else
            parent->second = child;
    } else {
        // One node can sit in several of these plan slots at once, so every slot is checked, not
        // just the first match.
        PlanNode **fields[] = {&plan->aggregate, &plan->distinct, &plan->orderBy, &plan->groupBy,
                               &plan->root};
        for (PlanNode **f : fields)
            if (*f == node)
                *f = child;
    }
    if (child != nullptr)
        child->parent = parent;
    if (plan->firstTemp == node)
        plan->firstTemp = nullptr;
    if (node->temp != nullptr) {
        rcTmpFree(node->temp);
        node->temp = nullptr;
    }
    node->first = nullptr;
    node->parent = nullptr;
}

// Walks down from link along the path mask selects, until it reaches an empty slot (returned) or a
// table or subquery (null). *parent receives the last node passed. For example, mask 0x4 on a join
// whose first child is table A goes to first, meets A, returns null and sets *parent to A.
PlanNode **rcPlnFind(PlanNode **link, uint32_t mask, PlanNode **parent)
{
    PlanNode *last = nullptr;
    while (*link != nullptr) {
        PlanNode *n = *link;
        last = n;
        switch (n->kind) {
        case PLN_TABLE:
        case PLN_SUBQUERY:
            if (parent != nullptr)
                *parent = last;
            return nullptr;
        // A join is descended on its first side when bit 0x4 or 0x10 is set, otherwise on its
        // second side.
        case PLN_JOIN: link = (mask & (0x4 | 0x10)) != 0 ? &n->first : &n->second; break;
        case PLN_AGGREGATE:
            if ((mask & 0x1) != 0) {
                PlanNode *p = nullptr;
                // With bit 0x1, the aggregate's first subtree is searched with that bit cleared. A
                // slot found there wins, and its parent is the deeper node or else the aggregate
                // itself.
                PlanNode **found = rcPlnFind(&n->first, mask & ~0x1u, &p);
                if (found != nullptr) {
                    if (parent != nullptr)
                        *parent = p != nullptr ? p : n;
                    return found;
                }
            }
            // Without bit 0x2 the search stops at the aggregate. With it, the search continues
            // down the aggregate's second side.
            if ((mask & 0x2) == 0) {
                if (parent != nullptr)
                    *parent = last;
                return nullptr;
            }
            link = &n->second;
            break;
        default: link = &n->first; break;
        }
    }
    if (parent != nullptr)
        *parent = last;
    return link;
}

// rcPlnFind overwrites bottom on every path, so node's parent becomes the last node passed, or
// null for an empty root. Nothing is linked when the search ends at a table or subquery.
void rcPlnLink(PlanNode **rootLink, PlanNode *parent, PlanNode *node, uint32_t mask)
{
    PlanNode *bottom = parent;
    PlanNode **link = rcPlnFind(rootLink, mask, &bottom);
    if (link == nullptr)
        return;
    *link = node;
    node->parent = bottom;
}

// Pre-order walk. A callback result of 0 stops the whole walk, and the 0 propagates up. A result
// of 2 skips this node's children. Any other nonzero value goes on. A null node counts as done and
// returns 1.
int rcPlnVisit(void *ctx, PlanNode *node, rcPlnVisitFn callback)
{
    if (node == nullptr)
        return 1;
    int r = callback(ctx, node->kind, node);
    if (r == 0)
        return 0;
    if (r == 2 || Leaf(node->kind))
        return 1;
    if (rcPlnVisit(ctx, node->first, callback) == 0)
        return 0;
    if (TwoChildren(node->kind) && rcPlnVisit(ctx, node->second, callback) == 0)
        return 0;
    return 1;
}

// Returns the first node of the kind in pre-order, or null when none matches. Returning 0 from the
// callback ends the walk at the first match.
PlanNode *rcPlnFirstOfKind(PlanNode *tree, uint8_t kind)
{
    struct Ctx {
        uint8_t kind;
        PlanNode *found;
    } ctx{kind, nullptr};
    rcPlnVisit(&ctx, tree, [](void *c, uint8_t k, PlanNode *n) {
        auto *x = static_cast<Ctx *>(c);
        if (k != x->kind)
            return 1;
        x->found = n;
        return 0;
    });
    return ctx.found;
}

// Next node in pre-order. It tries the first child, then the second child of a two-child node, and
// otherwise climbs to the nearest ancestor whose unvisited second child exists. The climb never
// passes tree, and null means node was the last one.
PlanNode *rcPlnWalkNext(PlanNode *tree, PlanNode *node)
{
    if (!Leaf(node->kind)) {
        if (node->first != nullptr)
            return node->first;
        if (TwoChildren(node->kind) && node->second != nullptr)
            return node->second;
    }
    while (node != tree && node->parent != nullptr) {
        PlanNode *p = node->parent;
        if (TwoChildren(p->kind) && p->first == node && p->second != nullptr)
            return p->second;
        node = p;
    }
    return nullptr;
}

// A null node starts the search at tree itself, so tree can be the result.
PlanNode *rcPlnNextOfKind(PlanNode *tree, PlanNode *node, uint8_t kind)
{
    PlanNode *n = node == nullptr ? tree : rcPlnWalkNext(tree, node);
    while (n != nullptr && n->kind != kind)
        n = rcPlnWalkNext(tree, n);
    return n;
}

// COUNT is always SQL_INTEGER. Other functions take their accumulator's result type, and 0 means
// neither applies.
int16_t rcPlnSetFuncType(const PlanNode *node)
{
    if (node->function == PLN_FN_COUNT)
        return SQL_INTEGER;
    if (node->acc != nullptr)
        return node->acc->resultType;
    return 0;
}
