// The data module's parse-tree hook (see rcparsehook.h).
#include "driver/engine/tree/rcparsehook.h"

#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tree/rcprsnode.h"
#include "driver/engine/tree/rcprssym.h"

namespace {

// Offers a prepared statement's parse tree and SQL text to the data-module hook held in gHook,
// together with a record whose nine callback slots point at the tree helpers below. rcDrmParseHook
// fills the record, calls the hook, copies any text handed back into newText and releases it with
// rcMemFree, and turns kDrmErrNoMemory into a posted error. The helpers walk the tree through
// rcPrsParentOf, so the tree must already be linked by rcPrsLinkTree. Cursor and column lookups
// read the sem records left by the semantic checks.
int32_t CallDataModule(rcStmt *stmt, const char *text, const rcParseNode *root,
                       rcParseHookRecord *record, char **newText)
{
    // A statement without a connection passes a null session to TamParseHook.
    TamSession *session = stmt->conn != nullptr ? stmt->conn->session() : nullptr;
    return TamParseHook(session, text, root, record->callbacks, newText, record);
}

// rcDrmSetParseHookFn replaces this pointer, and passing null puts the default back.
rcParseHookFn gHook = &CallDataModule;

// The column of a ColName, or of an Expression that is one.
const rcTblColumn *ColumnOf(const rcParseNode *node)
{
    if (node == nullptr)
        return nullptr;
    // An Expression resolves to the first ColName found depth-first anywhere under it, not just a
    // direct child, so an expression such as a + b gives the column of a.
    if (node->id == RC_N_Expression) {
        const rcParseNode *col =
            rcPrsFindFirst(const_cast<rcParseNode *>(node), RC_N_ColName, nullptr);
        node = col;
    }
    if (node == nullptr || node->id != RC_N_ColName)
        return nullptr;
    return static_cast<const rcTblColumn *>(node->sem);
}

const rcParseNode *FindNode(const rcParseNode *root, const rcParseNode *start, uint32_t symbol,
                            uint32_t skipChildren)
{
    // The symbol is narrowed to 16 bits. A nonzero skipChildren skips the subtree of start on the
    // first step only.
    return rcPrsFindNext(const_cast<rcParseNode *>(root), static_cast<uint16_t>(symbol),
                         const_cast<rcParseNode *>(start), skipChildren != 0);
}

uint32_t SetFunctionValue(const rcParseNode *node)
{
    return node != nullptr && node->id == RC_N_SetFunctionRef ? node->attr2 : 0;
}

// Joins the texts of the subtree's leaves, separated by single blanks. The cut flag is 1 when the
// joined text needs size or more bytes: with size 4, "a b" fits with cut 0, while "a bc" is stored
// as "a b" with cut 1.
void SubtreeText(const rcParseNode *node, char *buffer, size_t size, uint32_t *cut)
{
    std::string text;
    for (const rcParseNode *n = node; n != nullptr; n = rcHookNextNode(node, n)) {
        if (n->child == nullptr && n->text != nullptr && n->text[0] != '\0') {
            if (!text.empty())
                text += ' ';
            text += n->text;
        }
        if (n == node && n->child == nullptr)
            break;
    }
    if (cut != nullptr)
        *cut = size > 0 && text.size() >= size ? 1 : 0;
    if (buffer != nullptr && size > 0) {
        size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
}

// The context argument is ignored. The memory comes from rcMemAlloc and is zero-filled.
void *Allocate(void *, size_t size)
{
    void *p = rcMemAlloc(size);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

uintptr_t ParameterOffset(uintptr_t base, const rcParseNode *node)
{
    // Any node that is not a DynamicParm gives 0, not base.
    return node != nullptr && node->id == RC_N_DynamicParm ? base + node->attr : 0;
}

} // namespace

void rcDrmSetParseHookFn(rcParseHookFn fn) { gHook = fn != nullptr ? fn : &CallDataModule; }

// Depth-first step within root: first the child, then the next sibling of node or of its nearest
// ancestor below root, and null once the climb reaches root. Because the climb stops at root,
// root's own siblings are never visited, and a childless root yields only itself.
const rcParseNode *rcHookNextNode(const rcParseNode *root, const rcParseNode *node)
{
    if (node == nullptr)
        return root;
    if (node->child != nullptr)
        return node->child;
    for (const rcParseNode *n = node; n != nullptr && n != root; n = rcPrsParentOf(n))
        if (n->next != nullptr)
            return n->next;
    return nullptr;
}

const char *rcHookNumericLiteral(const rcParseNode *node)
{
    if (node == nullptr || (node->id != RC_N_Literal && node->id != RC_N_NumericLiteral))
        return nullptr;
    // Returns the first leaf whose text starts with a digit or a '.', so a leaf holding a sign is
    // passed over.
    for (const rcParseNode *n = node->child; n != nullptr; n = rcHookNextNode(node, n)) {
        char c = n->text != nullptr ? n->text[0] : '\0';
        if (n->child == nullptr && ((c >= '0' && c <= '9') || c == '.'))
            return n->text;
    }
    return nullptr;
}

uint32_t rcHookCursorOf(const rcParseNode *node)
{
    const rcTblEntry *table = nullptr;
    // A TableName carries its table entry directly, and a ColName or Expression reaches it through
    // the column's owner. The result is 0 when the reference is unresolved or the table has no
    // handle.
    if (node != nullptr && node->id == RC_N_TableName)
        table = static_cast<const rcTblEntry *>(node->sem);
    else if (const rcTblColumn *col = ColumnOf(node))
        table = col->owner;
    return table != nullptr && table->handle != nullptr ? table->handle->cursor : 0;
}

uint32_t rcHookColumnOf(const rcParseNode *node)
{
    const rcTblColumn *col = ColumnOf(node);
    return col != nullptr ? col->number : 0;
}

int16_t rcDrmParseHook(rcStmt *stmt, const rcParseNode *root, const char *text,
                       std::string *newText)
{
    // Cleared first, so newText stays empty when the data module hands nothing back.
    newText->clear();
    rcParseHookRecord record;
    record.stmt = stmt;
    // The data module calls the callbacks by slot position, so this order must match the list in
    // rcparsehook.h.
    record.callbacks[0] = reinterpret_cast<const void *>(&rcHookNextNode);
    record.callbacks[1] = reinterpret_cast<const void *>(&FindNode);
    record.callbacks[2] = reinterpret_cast<const void *>(&rcHookNumericLiteral);
    record.callbacks[3] = reinterpret_cast<const void *>(&rcHookCursorOf);
    record.callbacks[4] = reinterpret_cast<const void *>(&rcHookColumnOf);
    record.callbacks[5] = reinterpret_cast<const void *>(&SetFunctionValue);
    record.callbacks[6] = reinterpret_cast<const void *>(&SubtreeText);
    record.callbacks[7] = reinterpret_cast<const void *>(&Allocate);
    record.callbacks[8] = reinterpret_cast<const void *>(&ParameterOffset);
    char *handedBack = nullptr;
    int32_t rc = gHook(stmt, text, root, &record, &handedBack);
    // Handed-back text is freed whatever the code is, but it is kept only when memory did not run
    // out.
    if (handedBack != nullptr) {
        if (rc != kDrmErrNoMemory)
            newText->assign(handedBack);
        rcMemFree(handedBack);
    }
    // Every other return code from the data module counts as success and yields 0.
    if (rc == kDrmErrNoMemory)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_DRM_OUT_MEMORY));
    return 0;
}
