// rcPrsParse: the USE statement, the grammar run, the checks on the linked
// tree, and the record of the last parse error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "driver/frontend/rcprsctx.h"
#include "driver/frontend/rcprsfn.h"
#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/core/rcstrings.h"

namespace {

// Plain data only: thread-local state with a destructor would outlive the
// library on threads that end after the Driver Manager unloads it.
struct LastError {
    uint16_t id = 0;
    char text[512] = {};
    // -1 when no scanner position is known.
    long pos = -1;
    void SetText(const std::string &s)
    {
        // Truncates to 511 bytes so the text always ends in a NUL.
        size_t n = std::min(s.size(), sizeof text - 1);
        std::memcpy(text, s.data(), n);
        text[n] = '\0';
    }
};

// The parse that is running on this thread, and the last error recorded.
thread_local rcPrsContext *tCurrent = nullptr;
// tCurrent lets rcPrsRecordError take the scanner position without a context argument; rcPrsParse
// saves and restores it around each parse.
thread_local LastError tLastError;

// Both limits share one atomic word, so a parse always reads a matching pair. All ones means 65535
// for each limit; rcPrsSetLimits(100, 50) stores 0x00640032.
std::atomic<uint32_t> gLimits{0xFFFFFFFFu}; // create columns << 16 | select items

std::mutex gHooksLock;
rcPrsPassHooks gHooks;

// Each %s takes the next argument in turn, and a null or used-up argument becomes empty; all other
// bytes are copied. With the free-text pattern, Format(id, "a", "b") gives "ab".
std::string Format(uint16_t id, const char *arg, const char *arg2 = nullptr)
{
    const char *pattern = rcPrsMessageText(id);
    std::string out;
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += arg != nullptr ? arg : "";
            arg = arg2;
            arg2 = nullptr;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A USE statement: "USE", blanks, a path of 1-260 characters.
bool ParseUse(rcPrsContext *ctx, const char *text, int *result)
{
    const char *p = text;
    while (IsBlank(*p))
        ++p;
    // OR-ing with 0x20 folds ASCII capitals to lower case. The || chain stops at the first
    // mismatch, so text shorter than three bytes is never read past its NUL.
    if ((p[0] | 0x20) != 'u' || (p[1] | 0x20) != 's' || (p[2] | 0x20) != 'e')
        return false;
    const char *q = p + 3;
    bool blank = IsBlank(*q);
    while (IsBlank(*q))
        ++q;
    const char *end = q + std::strlen(q);
    while (end > q && IsBlank(end[-1]))
        --end;
    // From here on the text is a USE statement. Every path returns true, with result set to
    // success, syntax error or out of memory, so the grammar never sees the text.
    size_t len = size_t(end - q);
    *result = RC_PRS_SYNTAX;
    auto fail = [&]() {
        rcPrsRecordError(RC_PRS_MSG_SYNTAX);
        tLastError.pos = static_cast<long>(q - text);
        return true;
    };
    // USE must be followed by a blank. After trimming, a path of 1 to 260 bytes fits the 261-byte
    // buffer with its NUL, and the error position points at the path's start.
    if (!blank || len == 0 || len > 260)
        return fail();
    char path[261];
    std::memcpy(path, q, len);
    path[len] = '\0';
    if (!rcPrsCheckPathQuotes(path) || path[0] == '\0')
        return fail();
    rcParseNode *root = rcPrsNewNode(ctx->arena, RC_N_UseStmt, nullptr);
    rcParseNode *use = rcPrsNewNameNode(ctx->arena, RC_T_IDENTIFIER, "USE");
    rcParseNode *pathNode = rcPrsNewNameNode(ctx->arena, RC_T_PATH, path);
    if (root == nullptr || use == nullptr || pathNode == nullptr) {
        rcPrsRecordError(RC_PRS_MSG_NOMEM);
        *result = RC_PRS_NOMEM;
        return true;
    }
    root->child = use;
    use->next = pathNode;
    // The grammar does not run for USE, so the tree is linked here.
    rcPrsLinkTree(root);
    ctx->root = root;
    *result = RC_PRS_OK;
    return true;
}

// Checks every scalar-function call of the tree.
bool CheckScalarFunctions(rcParseNode *root)
{
    // Stops at the first call that fails; the check has already recorded its message.
    for (rcParseNode *fn = rcPrsFindFirst(root, RC_N_ScalarFn, nullptr); fn != nullptr;
         fn = rcPrsFindFirst(root, RC_N_ScalarFn, fn))
        if (rcPrsCheckScalarFnNode(fn) != 1)
            return false;
    return true;
}

int RunPasses(rcParseNode *root)
{
    // The hooks are copied under the lock and called without it, so a concurrent rcPrsSetPassHooks
    // neither changes them mid-parse nor waits on a long pass.
    rcPrsPassHooks hooks;
    {
        std::lock_guard<std::mutex> guard(gHooksLock);
        hooks = gHooks;
    }
    // The order is pass 1, the built-in scalar-function check, then passes 2 and 3; the first
    // failure decides the result.
    if (hooks.pass1 != nullptr && !hooks.pass1(root))
        return RC_PRS_PASS13;
    if (!CheckScalarFunctions(root))
        return RC_PRS_PASS2;
    if (hooks.pass2 != nullptr && !hooks.pass2(root))
        return RC_PRS_PASS2;
    if (hooks.pass3 != nullptr && !hooks.pass3(root))
        return RC_PRS_PASS13;
    return RC_PRS_OK;
}

} // namespace

const char *rcPrsMessageText(uint16_t id)
{
    // The free-text pattern joins its two arguments; an id without a resource falls back to the
    // generic syntax message.
    if (id == RC_PRS_MSG_FREE_TEXT)
        return "%s%s";
    const char *text = rcResFind(id);
    return text != nullptr ? text : rcResFind(RC_PARSE_SYNTAX_ERROR);
}

void rcPrsRecordError(uint16_t id, const char *arg)
{
    tLastError.id = id;
    tLastError.SetText(Format(id, arg));
    tLastError.pos = tCurrent != nullptr ? tCurrent->scan.lastRead : -1;
}

void rcPrsRecordFreeText(const char *first, const char *second)
{
    // This call sets the id and the position; the text is then rewritten with both parts.
    rcPrsRecordError(RC_PRS_MSG_FREE_TEXT, nullptr);
    tLastError.SetText(Format(RC_PRS_MSG_FREE_TEXT, first, second));
}

void rcPrsFail(rcPrsContext *ctx, uint16_t id, const char *arg, int result)
{
    if (ctx->failed)
        return; // the first failure of a parse is the one reported
    ctx->failed = true;
    ctx->result = result;
    rcPrsRecordError(id, arg);
}

void rcPrsFailDepth(rcPrsContext *ctx, bool stack)
{
    if (ctx->failed)
        return;
    ctx->failed = true;
    ctx->result = RC_PRS_PASS13;
    // The message's own text after its SQLSTATE, then the limit reached.
    const char *message = rcResFind(RC_PRS_MSG_DEPTH);
    // The first five bytes are skipped and a final period is dropped before the limit is appended.
    // The result reads, for example, "...: the statement's expressions and conditions nest more
    // than 4000 levels deep."
    std::string text = message != nullptr && std::strlen(message) > 5 ? message + 5 : "";
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    text += stack ? ": the statement nests parentheses, functions or subqueries deeper than the "
                    "parser's stack of " +
                        std::to_string(kRcPrsStackDepth) + " entries holds."
                  : ": the statement's expressions and conditions nest more than " +
                        std::to_string(RC_PRS_MAX_TREE_DEPTH) + " levels deep.";
    tLastError.id = RC_PRS_MSG_DEPTH;
    tLastError.SetText(text);
    tLastError.pos = tCurrent != nullptr ? tCurrent->scan.lastRead : -1;
}

int rcPrsPostLastError(rcErrorQueue *queue)
{
    // Depth errors are posted under their own id with the composed text. Every other error goes
    // out as a syntax error, with the recorded text, or with the default syntax message when none
    // was recorded.
    if (tLastError.id == RC_PRS_MSG_DEPTH) {
        rcErrPost(queue, RC_PRS_MSG_DEPTH, nullptr, 0, tLastError.text);
        return -1;
    }
    rcErrPost(queue, RC_MSG_SYNTAX_ERROR, nullptr, 0,
              tLastError.text[0] == '\0' ? rcPrsMessageText(RC_PRS_MSG_SYNTAX) : tLastError.text);
    return -1;
}

uint16_t rcPrsLastErrorId() { return tLastError.id; }

const char *rcPrsLastErrorText() { return tLastError.text; }

long rcPrsErrorPos() { return tLastError.pos; }

void rcPrsSetLimits(uint16_t maxCreateColumns, uint16_t maxSelectItems)
{
    gLimits.store((uint32_t(maxCreateColumns) << 16) | maxSelectItems);
}

void rcPrsSetPassHooks(const rcPrsPassHooks &hooks)
{
    std::lock_guard<std::mutex> guard(gHooksLock);
    gHooks = hooks;
}

rcMemPool rcPrsNewArena()
{
    rcMemPool pool = nullptr;
    return rcTreePoolCreate(&pool) == 0 ? pool : nullptr;
}

void rcPrsFreeArena(rcMemPool arena) { rcTreePoolDestroy(arena); }

int rcPrsParse(rcMemPool arena, const char *text, rcParseNode **root, bool escapes)
{
    *root = nullptr;
    // Each parse starts with a fresh error record, so the last error always belongs to the last
    // parse on this thread.
    tLastError = LastError{};
    if (arena == nullptr || text == nullptr) {
        rcPrsRecordError(RC_PRS_MSG_NOMEM);
        return RC_PRS_NOMEM;
    }
    rcPrsContext ctx;
    ctx.arena = arena;
    uint32_t limits = gLimits.load();
    ctx.maxCreateColumns = static_cast<uint16_t>(limits >> 16);
    ctx.maxSelectItems = static_cast<uint16_t>(limits & 0xFFFF);
    // The previous value is restored on exit, so nested parses on one thread each record positions
    // from their own scanner.
    rcPrsContext *outer = tCurrent;
    tCurrent = &ctx;

    int result = RC_PRS_OK;
    if (!ParseUse(&ctx, text, &result)) {
        rcPrsScanReset(&ctx.scan, text, escapes);
        int status = rcPrsRunGrammar(&ctx);
        // A nonzero grammar status, or a missing root with no recorded failure, is reported as a
        // generic syntax error.
        if (status == 0 && !ctx.failed && ctx.root != nullptr) {
            // The tree is linked here, and its returned depth is checked before any pass walks it.
            if (rcPrsLinkTreeDepth(ctx.root) > RC_PRS_MAX_TREE_DEPTH) {
                // Too deep to walk safely: fails as a parser stack overflow does.
                rcPrsFailDepth(&ctx, false);
                result = ctx.result;
            } else {
                result = RunPasses(ctx.root);
            }
        } else {
            if (!ctx.failed)
                rcPrsFail(&ctx, RC_PRS_MSG_SYNTAX, nullptr, RC_PRS_SYNTAX);
            result = ctx.result;
        }
    }
    *root = ctx.root;
    tCurrent = outer;
    return result;
}

int rcPrsParseLocked(rcMemPool arena, const char *text, rcParseNode **root, bool escapes)
{
    // The parser lock exists while an environment does; the parser keeps
    // its own state per parse, so it also runs safely without one.
    rcMutex *lock = *rcParserLockVar();
    // The lock is taken only when it exists, is initialized and locks successfully; the parse runs
    // either way.
    bool held = lock != nullptr && rcMutexIsInit(lock) && rcMutexLock(lock) == 0;
    // Release unlocks on every exit from this function, and only when the lock was taken.
    struct Release {
        rcMutex *lock;
        bool held;
        ~Release()
        {
            if (held)
                rcMutexUnlock(lock);
        }
    } release{lock, held};
    return rcPrsParse(arena, text, root, escapes);
}
