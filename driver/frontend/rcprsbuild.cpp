/*
 * Builds and rewrites parse-tree nodes for the grammar actions, and allocates them from the parse
 * context's arena. Each builder first tests ctx->failed and returns null once any failure is
 * recorded. rcPrsFail keeps only the first error, so later actions in the same statement do no
 * work and leave that error in place. Sibling chains are joined through rcPrsCat2, which keeps a
 * tail pointer in the first node's prev link. The counters enforce per-statement limits on select
 * items, IN values and CREATE columns.
 */
#include "platform/strings.h"
#include "driver/frontend/rcprsbuild.h"

#include <cstdio>
#include <cstring>
#include <string>

// An allocation failure records the out-of-memory message and marks the parse failed; the null
// result then passes quietly through every later builder.
rcParseNode *rcPrsBuildNode(rcPrsContext *ctx, uint16_t id, rcParseNode *child)
{
    if (ctx->failed)
        return nullptr;
    rcParseNode *node = rcPrsNewNode(ctx->arena, id, child);
    if (node == nullptr)
        rcPrsFail(ctx, RC_PRS_MSG_NOMEM, nullptr, RC_PRS_NOMEM);
    return node;
}

namespace {

// Starts from the tail cached in the head's prev link when one is set, so for a chain a1 a2 a3
// built by rcPrsCat2 (a1->prev is a3) the loop ends at once. Only the head's prev is read, so the
// prev links of interior nodes do not matter here.
rcParseNode *ChainTail(rcParseNode *first)
{
    rcParseNode *tail = first->prev != nullptr ? first->prev : first;
    while (tail->next != nullptr)
        tail = tail->next;
    return tail;
}

} // namespace

// Either side may be null, so an optional grammar part can be joined without a test. Example:
// joining a1 a2 (a1->prev = a2) with b1 b2 (b1->prev = b2) sets a2->next = b1 and a1->prev = b2,
// so the next join again starts from the true tail.
rcParseNode *rcPrsCat2(rcParseNode *a, rcParseNode *b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    // b1 keeps its prev link after the join, but it is now an interior node, so ChainTail never
    // reads it.
    rcParseNode *bTail = ChainTail(b);
    ChainTail(a)->next = b;
    a->prev = bTail;
    return a;
}

// A null selects returns null without recording anything, which leaves the context's failure state
// as it was.
rcParseNode *rcPrsBuildQuery(rcPrsContext *ctx, rcParseNode *selects, rcParseNode *orderBy,
                             rcParseNode *paramTypes)
{
    if (ctx->failed || selects == nullptr)
        return nullptr;
    rcParseNode *root = selects;
    if (orderBy != nullptr) {
        root = rcPrsBuildNode(ctx, RC_N_FullSelectStmt, selects);
        if (root == nullptr)
            return nullptr;
        root->next = orderBy;
        orderBy->next = paramTypes;
    } else {
        root->next = paramTypes;
    }
    // The root becomes a chain head again, so a tail cached in prev by the select chain is cleared
    // rather than left pointing into it.
    root->prev = nullptr;
    return root;
}

// The quote check runs on an arena copy, and the node takes that copy only after the check passes.
// A failing identifier therefore keeps its text and id, and the message quotes the text as it was
// written.
rcParseNode *rcPrsToPath(rcPrsContext *ctx, rcParseNode *ident)
{
    if (ctx->failed || ident == nullptr)
        return nullptr;
    size_t len = std::strlen(ident->text);
    char *copy = rcTreePoolStrndup(ctx->arena, ident->text, len);
    if (copy == nullptr) {
        rcPrsFail(ctx, RC_PRS_MSG_NOMEM, nullptr, RC_PRS_NOMEM);
        return nullptr;
    }
    if (!rcPrsCheckPathQuotes(copy)) {
        rcPrsFail(ctx, RC_PRS_MSG_PATH_QUOTES, ident->text, RC_PRS_SYNTAX);
        return nullptr;
    }
    ident->text = copy;
    ident->id = RC_T_PATH;
    return ident;
}

// Null passes through unchanged, so a failed builder's result can be retagged without a test.
rcParseNode *rcPrsRetag(rcParseNode *node, uint16_t id)
{
    if (node != nullptr)
        node->id = id;
    return node;
}

rcParseNode *rcPrsBuildVoid(rcPrsContext *ctx)
{
    if (ctx->failed)
        return nullptr;
    rcParseNode *node = rcPrsNewNameNode(ctx->arena, RC_N_Void, "VOID");
    if (node == nullptr)
        rcPrsFail(ctx, RC_PRS_MSG_NOMEM, nullptr, RC_PRS_NOMEM);
    return node;
}

// open, star and close are chained after fn under one SetFunctionRef node; any function token
// other than COUNT before (*) is a syntax error.
rcParseNode *rcPrsBuildCountStar(rcPrsContext *ctx, rcParseNode *fn, rcParseNode *open,
                                 rcParseNode *star, rcParseNode *close)
{
    if (ctx->failed || fn == nullptr)
        return nullptr;
    if (fn->id != RC_T_COUNT) {
        rcPrsFail(ctx, RC_PRS_MSG_SYNTAX, nullptr, RC_PRS_SYNTAX);
        return nullptr;
    }
    return rcPrsBuildNode(ctx, RC_N_SetFunctionRef, rcPrsCat(fn, open, star, close));
}

// The id changes in place and the type code goes into attr, so the literal keeps its quoted text
// for later stages.
rcParseNode *rcPrsBuildTypedLiteral(rcPrsContext *ctx, uint32_t sqlType, rcParseNode *literal)
{
    if (ctx->failed || literal == nullptr)
        return nullptr;
    if (!rcPrsCheckDateLiteral(sqlType, literal->text)) {
        rcPrsFail(ctx, RC_PRS_MSG_DATETIME, nullptr, RC_PRS_SYNTAX);
        return nullptr;
    }
    literal->id = RC_N_TypedLiteral;
    literal->attr = sqlType;
    return literal;
}

// All four nodes are dereferenced, so the grammar must pass each one. The words are compared
// without regard to ASCII case, and any single mismatch is a syntax error.
void rcPrsCheckVendor(rcPrsContext *ctx, rcParseNode *vendor, rcParseNode *vendorName,
                      rcParseNode *product, rcParseNode *productName)
{
    if (ctx->failed)
        return;
    if (PlatAsciiCaseCompare(vendor->text, "Vendor") != 0 ||
        PlatAsciiCaseCompare(vendorName->text, "MicroSoft") != 0 ||
        PlatAsciiCaseCompare(product->text, "Product") != 0 ||
        PlatAsciiCaseCompare(productName->text, "ODBC") != 0)
        rcPrsFail(ctx, RC_PRS_MSG_SYNTAX, nullptr, RC_PRS_SYNTAX);
}

// A name of exactly eight bytes passes; nine bytes fail.
void rcPrsCheckUserName(rcPrsContext *ctx, rcParseNode *name)
{
    if (!ctx->failed && std::strlen(name->text) > 8)
        rcPrsFail(ctx, RC_PRS_MSG_USER_LONG, nullptr, RC_PRS_SYNTAX);
}

// The counter is incremented before the comparison, so with maxSelectItems 3 the fourth item
// fails. The count runs across every select list of the statement. The limit is formatted in
// decimal for the message, and 16 bytes hold any uint16_t value.
void rcPrsCountSelectItem(rcPrsContext *ctx)
{
    if (ctx->failed)
        return;
    if (++ctx->selectItems > ctx->maxSelectItems) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%u", static_cast<unsigned>(ctx->maxSelectItems));
        rcPrsFail(ctx, RC_PRS_MSG_SELECT_COLS, limit, RC_PRS_SYNTAX);
    }
}

// This bound is fixed rather than configured: the 301st value fails.
void rcPrsCountInValue(rcPrsContext *ctx)
{
    if (!ctx->failed && ++ctx->inValues > 300)
        rcPrsFail(ctx, RC_PRS_MSG_IN_VALUES, nullptr, RC_PRS_SYNTAX);
}

// Unlike the other counters, this one reports RC_PRS_PASS13 rather than RC_PRS_SYNTAX.
void rcPrsCountCreateColumn(rcPrsContext *ctx)
{
    if (!ctx->failed && ++ctx->createColumns > ctx->maxCreateColumns)
        rcPrsFail(ctx, RC_PRS_MSG_CREATE_COLS, nullptr, RC_PRS_PASS13);
}

rcParseNode *rcPrsLikeEscape(rcPrsContext *ctx, rcParseNode *pattern, rcParseNode *escape)
{
    if (ctx->failed || pattern == nullptr || escape == nullptr)
        return nullptr;
    // The escape literal keeps its quotes: one character between them.
    const char *e = escape->text;
    if (std::strlen(e) != 3) {
        rcPrsFail(ctx, RC_PRS_MSG_SYNTAX, nullptr, RC_PRS_SYNTAX);
        return nullptr;
    }
    const char esc = e[1];
    // The backslash is already LIKE's own escape, so the pattern needs no rewrite and may be any
    // expression.
    if (esc == '\\')
        return pattern;
    // Descends the first-child links to the leaf, which must be a character string literal for any
    // other escape character.
    rcParseNode *literal = pattern;
    while (literal->child != nullptr)
        literal = literal->child;
    if (literal->id != RC_T_CHAR_STR_LIT || esc == '%' || esc == '_') {
        rcPrsFail(ctx, RC_PRS_MSG_SYNTAX, nullptr, RC_PRS_SYNTAX);
        return nullptr;
    }
    const char *p = literal->text;
    const size_t len = std::strlen(p);
    std::string out;
    // Each input byte yields at most two output bytes, so doubling the length bounds the result.
    out.reserve(len * 2);
    out += p[0];
    // Only the bytes between the quotes are rewritten; both quotes are copied as they are. Example
    // with escape '!': 'a!%b' becomes 'a\%b', 'a!!b' becomes 'a!b', and 'a\b' becomes 'a\\b'.
    for (size_t i = 1; i + 1 < len; ++i) {
        if (p[i] == esc) {
            // When the escape character is the last byte before the closing quote, nothing follows
            // it, and '\0' makes the check below fail.
            char next = i + 2 < len ? p[i + 1] : '\0';
            if (next != '%' && next != '_' && next != esc) {
                rcPrsFail(ctx, RC_PRS_MSG_SYNTAX, nullptr, RC_PRS_SYNTAX);
                return nullptr;
            }
            // The escape character doubled stands for itself.
            if (next != esc)
                out += '\\';
            out += next;
            // Skips the escaped character, which has already been copied.
            ++i;
        } else if (p[i] == '\\') {
            out += "\\\\";
        } else {
            out += p[i];
        }
    }
    out += p[len - 1];
    // A name node is made only to get an arena-owned copy of the rewritten text. The literal takes
    // that text, and the new node is not linked into the tree.
    rcParseNode *copy = rcPrsNewNameNodeN(ctx->arena, literal->id, out.data(), out.size());
    if (copy == nullptr) {
        rcPrsFail(ctx, RC_PRS_MSG_NOMEM, nullptr, RC_PRS_NOMEM);
        return nullptr;
    }
    literal->text = copy->text;
    return pattern;
}
