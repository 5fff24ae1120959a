// Subquery predicates at run time: the answer of a subquery node for the
// current outer row, under standard three-valued logic.
//
// Interface and legal order (per subquery node of the statement):
//   rcCurResetNode(stmt, node)   at every open and close of the query: the
//                                rows kept by the last execution go
//   rcCurFetchNode(stmt, node)   any number of times while the query is open
//   rcCurFreeNode(stmt, node)    when the plan is freed
//
// A correlated subquery runs its plan for every answer, except where a
// query keeps its answers by the outer values it reads (rcSubMemo): then
// once per set of those values in an execution. An uncorrelated EXISTS is
// answered once per execution. An uncorrelated subquery compared
// with values is read once per execution, at its first answer, and kept as
// the comparison needs it (rcSubRun): the smallest or largest value for
// ANY and ALL with <, <=, >, >=, both for <> ANY and = ALL, the values
// sorted without duplicates for = ANY (IN) and <> ALL (NOT IN), the one
// value of a single-row subquery, and always the row count and whether a
// NULL was among the rows. The index strategies of the planner
// (rcplnsub.h) take the smallest or largest value from the first or last
// key of an index instead, or answer = ANY by one equality seek per outer
// row (within the seek budget of an execution, then the rows are read
// once). Values are kept reduced only where the comparison of the outer
// value with each row orders like the rows among themselves (both text,
// both numbers, both dates or timestamps, both times, both binary);
// otherwise every value is kept and compared in turn.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/engine/plan/rcpln.h"

// 0 TRUE, 100 FALSE, RC_EXP_SUBQUERY_UNKNOWN UNKNOWN, -1 error posted.
int16_t rcCurFetchNode(rcPlnStmt *stmt, PlanNode *node);
void rcCurResetNode(rcPlnStmt *stmt, PlanNode *node);
void rcCurFreeNode(rcPlnStmt *stmt, PlanNode *node);
// The expression programs' subquery test (rcExpRuntimeHooks::subquery, ctx
// the planner context): rcCurFetchNode of the subquery node.
int16_t rcExeSubqueryHook(void *ctx, void *subqueryNode);

// A value kept with its own copy of a text or binary value: a value buffer
// of the statement (rcvalpool.h), reused by the next value held and given
// back when the holder goes.
struct rcSubHeld {
    rcExpValue value;
    rcStmt *owner = nullptr; // whose value pool the copy is in
    char *bytes = nullptr;
    size_t size = 0; // bytes the buffer holds
    bool set = false;

    rcSubHeld() = default;
    rcSubHeld(const rcSubHeld &) = delete;
    rcSubHeld &operator=(const rcSubHeld &) = delete;
    rcSubHeld(rcSubHeld &&other) noexcept { *this = std::move(other); }
    rcSubHeld &operator=(rcSubHeld &&other) noexcept;
    ~rcSubHeld();
};

// What a correlated subquery found for one set of outer values, kept for
// the rest of an execution: its truth value (IN, ANY, ALL, EXISTS), or the
// value of the one row of a single-row subquery (unset: no row, or NULL),
// which every outer value is then compared with.
struct rcSubMemoEntry {
    int16_t truth = 0;
    rcSubHeld value;
};

// The answers of a correlated subquery kept for one execution, by the exact
// bytes of the outer values they were found for (the planner's memoKeys,
// and for IN, ANY and ALL the compared outer value): a NULL, a text with
// trailing blanks and a real's bits are each their own key. At most
// kMemoAnswers; when full, the kept answers go and keeping starts over.
// Keys and kept values longer than kMemoBytes are not kept (long texts).
struct rcSubMemo {
    static constexpr size_t kMemoAnswers = 4096;
    static constexpr size_t kMemoBytes = 1024;
    std::unordered_map<std::string, rcSubMemoEntry> answers;
    std::string key; // the key being made, its buffer reused
};

// Values of one type, packed: fixed types in their own width, texts and
// binary data as (offset, length) into one text store.
struct rcSubStore {
    int16_t type = 0;
    uint32_t width = 0;
    uint32_t length = 0; // the byte length of a fixed-type value
    std::vector<unsigned char> fixed;
    std::vector<char> text;
    size_t Count() const { return width != 0 ? fixed.size() / width : 0; }
};

// What one execution keeps of an uncorrelated subquery.
struct rcSubRun {
    bool built = false;            // read (or sought) in this execution
    bool keepAll = false;          // every value kept, compared one by one
    uint64_t rows = 0;             // rows read (1 when a seek found some)
    bool nulls = false;            // a NULL among them
    int16_t type = 0;              // the type of the non-NULL values
    rcSubHeld low, high;           // the smallest and largest non-NULL value
    rcSubStore values;             // keepAll, or sorted without duplicates
    std::vector<rcSubHeld> others; // keepAll: values not of the store's type
    // Equality seeks.
    bool opened = false;     // the subquery's plan is open
    bool firstKnown = false; // rows and nulls learned from the first key
    uint32_t seeks = 0;
    bool seekOff = false; // this execution reads the rows instead
};

// Forgets what the run kept for a new execution; the buffers of its
// smallest and largest value stay for the values of the next one.
void rcSubRunClear(rcSubRun *run);

// The kept answer of an uncorrelated subquery compared with values
// (rcexesubkeep.cpp); the result codes of rcCurFetchNode.
int16_t rcSubKeptAnswer(rcPlnStmt *stmt, PlanNode *node);
// Whether a comparison op (RC_T_EQ ... RC_T_NE) holds for the order of
// its left value to its right (<0, 0, >0).
bool rcSubHolds(uint16_t op, int order);
// Index seeks (rcexesubseek.cpp): the smallest or largest value and the
// NULL and row facts from the first and last keys; 0 or -1.
int16_t rcSubSeekExtreme(rcPlnStmt *stmt, PlanNode *node, rcSubRun *run);
// The row count (0 or 1) and NULL facts from the first key; 0 or -1.
int16_t rcSubSeekFirstKey(rcPlnStmt *stmt, PlanNode *node, rcSubRun *run);
// One equality seek with the outer value x: *found when a row equals it;
// 0 or -1.
int16_t rcSubSeekEqual(rcPlnStmt *stmt, PlanNode *node, rcSubRun *run, bool *found);
// Opens the subquery's plan for the current outer row (its columns read
// their home rows) and reads its first row into *rc; *next reads on. False
// when the plan did not open.
bool rcSubOpenFirst(rcPlnStmt *stmt, PlanNode *node, rcPlnNextFn *next, int16_t *rc);
// Makes the next read of the subquery's table after seeks read it whole.
// 0 or -1.
int16_t rcSubForgetSeeks(rcPlnStmt *stmt, PlanNode *node);
// The kept rows of an uncorrelated IN subquery, read now unless this
// execution read them already (rcexesubkeep.cpp). 0 or -1.
int16_t rcSubKeepRows(rcPlnStmt *stmt, PlanNode *node, rcSubRun **out);
// Value k of a store.
rcExpValue rcSubStoreValue(const rcSubStore &store, size_t k);
// Keeps a copy of v in held (its text in a value buffer of owner);
// rcSubHeldValue gives it back. 0, or -1 with 5136 posted on errors.
int16_t rcSubHold(rcStmt *owner, rcErrorQueue *errors, rcSubHeld *held, const rcExpValue &v);
rcExpValue rcSubHeldValue(const rcSubHeld &held);

// A table node whose reads a subquery's values drive (rcexesubkeys.cpp):
// the next row, and the reader of the value its key is made from (the
// planner's subKeyReader).
int16_t rcSubNextKeyedTable(rcPlnStmt *stmt, PlanNode *node, int flag);
int32_t rcSubKeyValueReader(void *source, uint32_t column, void *buffer, uint32_t length,
                            uint32_t *outLength, DRM_RETINFO *partial, int16_t sqlType);
