// Parse-tree nodes: creation in the arena, linking, searching, copying,
// comparing and dumping.
#include "platform/strings.h"
#include <cstring>
#include <new>
#include <vector>

#include "driver/engine/tree/rcprsnode.h"

// Builds, links, searches, rewrites, copies, compares and prints parse trees whose nodes are
// placement-constructed in arena memory. Nodes start with only child and next links. rcPrsLinkTree
// must run before rcPrsParentOf, the Find functions or rcPrsFindInScope, because those walk back
// along prev links to a first child's parent field. Searches go depth-first and stop once they
// climb back to the root's parent. Copying rebuilds nodes from their id, text and attributes and
// then relinks them, and equality compares whole sibling chains recursively with special rules for
// resolved references.
rcParseNode *rcPrsNewNode(rcMemPool arena, uint16_t id, rcParseNode *child)
{
    void *block = rcMemPoolAlloc(arena, sizeof(rcParseNode));
    if (block == nullptr)
        return nullptr;
    auto *node = new (block) rcParseNode;
    node->id = id;
    node->child = child;
    return node;
}

rcParseNode *rcPrsNewNameNodeN(rcMemPool arena, uint16_t id, const char *text, size_t len)
{
    // A name node keeps its text directly after the node in the same block, so the text lives
    // exactly as long as the arena. The extra byte holds the terminator.
    void *block = rcMemPoolAlloc(arena, sizeof(rcParseNode) + len + 1);
    if (block == nullptr)
        return nullptr;
    auto *node = new (block) rcParseNode;
    char *copy = reinterpret_cast<char *>(node + 1);
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    node->id = id;
    node->text = copy;
    return node;
}

rcParseNode *rcPrsNewNameNode(rcMemPool arena, uint16_t id, const char *text)
{
    return rcPrsNewNameNodeN(arena, id, text, std::strlen(text));
}

// Uses an explicit work list instead of recursion, so the depth is not limited by the call stack.
// It links the root's whole sibling chain as well as every chain below it. For example, a root
// with a single leaf child gives depth 2.
size_t rcPrsLinkTreeDepth(rcParseNode *root)
{
    if (root == nullptr)
        return 0;
    // Each entry is the first node of a sibling chain, its parent, and the
    // level of the chain (the root's chain is level 1).
    struct Pending {
        rcParseNode *first;
        rcParseNode *parent;
        size_t level;
    };
    std::vector<Pending> work;
    work.push_back({root, nullptr, 1});
    size_t depth = 0;
    while (!work.empty()) {
        Pending item = work.back();
        work.pop_back();
        if (item.level > depth)
            depth = item.level;
        // The root chain's first node gets a null parent.
        item.first->parent = item.parent;
        rcParseNode *prev = nullptr;
        for (rcParseNode *n = item.first; n != nullptr; n = n->next) {
            n->prev = prev;
            // Only a first child keeps its parent pointer, and rcPrsParentOf depends on the other
            // siblings having none.
            if (n != item.first)
                n->parent = nullptr;
            if (n->child != nullptr)
                work.push_back({n->child, n, item.level + 1});
            prev = n;
        }
    }
    return depth;
}

void rcPrsLinkTree(rcParseNode *root) { rcPrsLinkTreeDepth(root); }

// Walks back to the first sibling and returns its parent, so the cost grows with the node's
// position in its chain.
rcParseNode *rcPrsParentOf(const rcParseNode *node)
{
    if (node == nullptr)
        return nullptr;
    while (node->prev != nullptr)
        node = node->prev;
    return node->parent;
}

rcParseNode *rcPrsChildOf(const rcParseNode *node, uint16_t id)
{
    for (rcParseNode *c = node != nullptr ? node->child : nullptr; c != nullptr; c = c->next)
        if (c->id == id)
            return c;
    return nullptr;
}

namespace {

bool StopsDescent(const rcParseNode *node, uint16_t stopId)
{
    // A stopId of 0 stops nothing. A stop node can still match; only its children are skipped.
    if (stopId == RC_PRS_STOP_SUBQUERY)
        return node->id == RC_N_SubQuery || node->id == RC_N_Union_Opt;
    return stopId != 0 && node->id == stopId;
}

// The node after n in depth-first order, not leaving the level of root.
rcParseNode *Successor(rcParseNode *n, const rcParseNode *top, bool descend, uint16_t stopId)
{
    // With descend false, n's children are skipped. The climb stops at top, but a next sibling of
    // root itself is still returned, so a search also covers root's later siblings and their
    // subtrees.
    if (descend && n->child != nullptr && !StopsDescent(n, stopId))
        return n->child;
    while (n != nullptr) {
        if (n->next != nullptr)
            return n->next;
        n = rcPrsParentOf(n);
        if (n == top)
            return nullptr;
    }
    return nullptr;
}

} // namespace

rcParseNode *rcPrsFindNextEx(rcParseNode *root, uint16_t id, rcParseNode *from, bool skipChildren,
                             uint16_t stopId)
{
    if (root == nullptr)
        return nullptr;
    // Climbing stops at root's parent, so nodes outside root's sibling chain are never reached.
    const rcParseNode *top = rcPrsParentOf(root);
    // A null from starts the search at root, which may itself match. Otherwise from is excluded
    // and the search resumes after it.
    rcParseNode *n = from == nullptr ? root : Successor(from, top, !skipChildren, stopId);
    while (n != nullptr) {
        if (n->id == id)
            return n;
        n = Successor(n, top, true, stopId);
    }
    return nullptr;
}

rcParseNode *rcPrsFindNext(rcParseNode *root, uint16_t id, rcParseNode *from, bool skipChildren)
{
    return rcPrsFindNextEx(root, id, from, skipChildren, 0);
}

rcParseNode *rcPrsFindFirst(rcParseNode *root, uint16_t id, rcParseNode *from)
{
    return rcPrsFindNext(root, id, from, false);
}

rcParseNode *rcPrsFindInScope(rcParseNode *node, uint16_t id)
{
    // The search starts at the parent, so the node itself never matches.
    for (rcParseNode *p = rcPrsParentOf(node); p != nullptr; p = rcPrsParentOf(p))
        if (p->id == id)
            return p;
    return nullptr;
}

rcParseNode *rcPrsChainedChild(rcParseNode *node)
{
    // Matches only the exact shape Expression → Primary → ColName, with no siblings at either
    // level. Any extra sibling gives null.
    if (node == nullptr || node->id != RC_N_Expression)
        return nullptr;
    rcParseNode *primary = node->child;
    if (primary == nullptr || primary->id != RC_N_Primary || primary->next != nullptr)
        return nullptr;
    rcParseNode *name = primary->child;
    if (name == nullptr || name->id != RC_N_ColName || name->next != nullptr)
        return nullptr;
    return name;
}

void rcPrsReplaceNode(rcParseNode *oldNode, rcParseNode *newNode)
{
    // newNode keeps its own children. If oldNode was a first child, the parent's child pointer is
    // moved to newNode, and oldNode ends up fully detached.
    newNode->prev = oldNode->prev;
    newNode->next = oldNode->next;
    newNode->parent = oldNode->parent;
    if (oldNode->prev != nullptr)
        oldNode->prev->next = newNode;
    else if (oldNode->parent != nullptr)
        oldNode->parent->child = newNode;
    if (oldNode->next != nullptr)
        oldNode->next->prev = newNode;
    oldNode->prev = oldNode->next = oldNode->parent = nullptr;
}

namespace {

// Copies id, text, attr and attr2 recursively. The sem, prev and parent fields are not copied, and
// rcPrsCopyTree relinks the copy afterwards. If the arena runs out, null is returned and the nodes
// already copied stay in the arena.
rcParseNode *CopyChain(rcMemPool arena, const rcParseNode *chain)
{
    rcParseNode *first = nullptr;
    rcParseNode *last = nullptr;
    for (const rcParseNode *n = chain; n != nullptr; n = n->next) {
        rcParseNode *copy = rcPrsNewNameNode(arena, n->id, n->text);
        if (copy == nullptr)
            return nullptr;
        copy->attr = n->attr;
        copy->attr2 = n->attr2;
        if (n->child != nullptr) {
            copy->child = CopyChain(arena, n->child);
            if (copy->child == nullptr)
                return nullptr;
        }
        if (last == nullptr)
            first = copy;
        else
            last->next = copy;
        last = copy;
    }
    return first;
}

// Identifiers, numeric literals and paths compare without regard to ASCII case.
bool IsCaseless(uint16_t id)
{
    switch (id) {
    case RC_T_IDENTIFIER:
    case RC_T_USINT_LIT:
    case RC_T_DECNUM_LIT:
    case RC_T_APPROX_NUM_LIT:
    case RC_T_PATH: return true;
    default: return false;
    }
}

} // namespace

int rcPrsCopyTree(rcMemPool arena, rcParseNode **out, const rcParseNode *chain)
{
    *out = nullptr;
    // A null chain succeeds with *out null, so 0 means only that the arena ran out.
    if (chain == nullptr)
        return 1;
    rcParseNode *copy = CopyChain(arena, chain);
    if (copy == nullptr)
        return 0;
    rcPrsLinkTree(copy);
    *out = copy;
    return 1;
}

bool rcPrsTreeEqual(const rcParseNode *a, const rcParseNode *b)
{
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->id != b->id)
            return false;
        switch (a->id) {
        case RC_N_ColName:
        case RC_N_SetFunctionRef:
            // Resolved references compare by what they resolved to.
            if (a->attr != 0 && b->attr != 0) {
                if (a->attr != b->attr)
                    return false;
                continue;
            }
            break;
        case RC_N_TempColumn:
            // Temporary columns compare by both attribute words only, never by text.
            if (a->attr != b->attr || a->attr2 != b->attr2)
                return false;
            continue;
        case RC_N_TypedLiteral:
        case RC_N_ConvertType:
            if (a->attr != b->attr)
                return false;
            break;
        default: break;
        }
        bool same = IsCaseless(a->id) ? PlatAsciiCaseCompare(a->text, b->text) == 0
                                      : std::strcmp(a->text, b->text) == 0;
        if (!same || !rcPrsTreeEqual(a->child, b->child))
            return false;
    }
    // Both chains must end together, so chains of different lengths are never equal.
    return a == nullptr && b == nullptr;
}

rcParseNode *rcPrsFindEqual(rcParseNode *tree, rcParseNode *from, const rcParseNode *pattern,
                            bool skipChildren)
{
    if (pattern == nullptr)
        return nullptr;
    // Compares the children of each Expression with the pattern's children and skips the pattern
    // itself. Later steps descend, so nested Expressions are tried as well.
    for (rcParseNode *n = rcPrsFindNext(tree, RC_N_Expression, from, skipChildren); n != nullptr;
         n = rcPrsFindNext(tree, RC_N_Expression, n, false)) {
        if (n != pattern && rcPrsTreeEqual(n->child, pattern->child))
            return n;
    }
    return nullptr;
}

// For example, "my dir"/ becomes my dir/ and "ab" becomes ab. A quote that does not start the
// text, a lone quote, or a quote inside the path gives false and leaves the text unchanged. Text
// without any quote is accepted as it is.
bool rcPrsCheckPathQuotes(char *path)
{
    size_t len = std::strlen(path);
    if (std::strchr(path, '"') == nullptr)
        return true;
    if (path[0] != '"')
        return false;
    // The closing quote ends the text or stands before a trailing
    // separator or ".".
    size_t close;
    if (len >= 2 && path[len - 1] == '"')
        close = len - 1;
    else if (len >= 3 && path[len - 2] == '"' &&
             (path[len - 1] == '\\' || path[len - 1] == '/' || path[len - 1] == '.'))
        close = len - 2;
    else
        return false;
    for (size_t i = 1; i < close; ++i)
        if (path[i] == '"')
            return false;
    std::memmove(path + close, path + close + 1, len - close); // drops the closing quote
    std::memmove(path, path + 1, len - 1);                     // and the opening one
    return true;
}

rcParseNode *rcPrsMakePathName(rcMemPool arena, const char *text)
{
    const char *cut = nullptr;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            cut = p;
    if (cut == nullptr)
        return rcPrsNewNameNode(arena, RC_T_IDENTIFIER, text);
    rcParseNode *path = rcPrsNewNameNodeN(arena, RC_T_PATH, text, size_t(cut - text) + 1);
    rcParseNode *name = rcPrsNewNameNode(arena, RC_T_IDENTIFIER, cut + 1);
    if (path == nullptr || name == nullptr)
        return nullptr;
    path->next = name;
    name->prev = path;
    return path;
}

// Splits at the first dot only, even one inside quotes, and removes one pair of surrounding quotes
// from each part. For example, "a"."b" gives a and b, and a.b.c gives a and b.c.
rcParseNode *rcPrsSplitQualified(rcMemPool arena, const char *text)
{
    auto part = [arena](const char *begin, size_t len) -> rcParseNode * {
        if (len >= 2 && begin[0] == '"' && begin[len - 1] == '"') {
            ++begin;
            len -= 2;
        }
        return rcPrsNewNameNodeN(arena, RC_T_IDENTIFIER, begin, len);
    };
    const char *dot = std::strchr(text, '.');
    if (dot == nullptr)
        return part(text, std::strlen(text));
    rcParseNode *first = part(text, size_t(dot - text));
    rcParseNode *second = part(dot + 1, std::strlen(dot + 1));
    if (first == nullptr || second == nullptr)
        return nullptr;
    first->next = second;
    second->prev = first;
    return first;
}

namespace {

// Prints #id when the symbol has no name. The token text is shown only when it differs from the
// symbol name, and attr2 is never printed.
void DumpChain(const rcParseNode *n, int depth, std::string &out)
{
    for (; n != nullptr; n = n->next) {
        out.append(size_t(depth) * 2, ' ');
        const char *name = rcPrsSymbolName(n->id);
        if (name != nullptr)
            out += name;
        else {
            out += '#';
            out += std::to_string(n->id);
        }
        if (n->text[0] != '\0' && (name == nullptr || std::strcmp(name, n->text) != 0)) {
            out += " \"";
            out += n->text;
            out += '"';
        }
        if (n->attr != 0) {
            out += " attr=";
            out += std::to_string(n->attr);
        }
        out += '\n';
        DumpChain(n->child, depth + 1, out);
    }
}

} // namespace

std::string rcPrsDumpTree(const rcParseNode *root)
{
    std::string out;
    DumpChain(root, 0, out);
    return out;
}
