// Pushed-down filters: a DrmFilterTree turned into one flat server search.
//
// The server reads search lines strictly left to right, each line joined to
// the result so far by its conjunction (AND, OR). A tree fits when at most
// one chain of nested groups changes the operator: the check finds the
// deepest comparison of that chain (the start node), and the lines are
// written from there towards the root, each level adding its other operand.
// So a AND (b OR c) becomes b, OR c, AND a.
//
// An OR of groups fits otherwise (OrSearch): a union of ranges of one
// number or date field (ORed BETWEENs, comparisons and equalities with
// literals) is written in the order of the ranges' upper bounds, each "OR f
// >= lo AND f <= hi", so that each AND cuts the result so far only above
// its range, where no range before it lies; an OR of ANDs whose operands
// each hold a searchable comparison (or a range of one field) gives the OR
// of those as a part, which finds every row the whole OR finds.
//
// A tree that does not fit whole but whose root is an AND gives a part: its
// operands (through nested ANDs) that fit alone are kept, at most one of
// them a group, written first, and the comparisons after it with AND; the
// answer is then -2004 and the engine tests the whole condition itself.
//
// A server before 0x554 takes at most 30 search lines (DrmMaxSearchLines):
// a whole search longer than that is not sent, the part is tried instead,
// keeping a group only when it fits and as many comparisons as fit after it.
//
// Refused (-2003, the engine evaluates the filter itself): NOT, every other
// operator, comparisons of two columns or two values, values of a kind the
// field cannot be searched with (text against numbers, long text, a text too
// long for a search value), comparisons other than = on texts and <> on
// dates (see Searchable), and malformed trees. A comparison written value
// first (5 < col) is sent as col > 5. A null filter takes the cursor's
// filter away.
//
// The server holds the empty date 0/0/0 (NULL to the engine) below every
// date, so a date line < or <= would find it: such a line is followed by
// the guard line "AND field > 0/0/0". A guard can follow only a line that
// is first or joined by AND (after an OR it would cut the lines before it
// too): a tree that needs one elsewhere is not taken whole. A guard is left
// out of a search of ANDs alone that bounds the field from below with a
// literal already (BETWEEN: "d >= a AND d <= b" is two lines).
//
// LIKE 'text%' (the engine offers only a fixed ASCII text and "%", see
// AddLikeLines) is searched as the range of the server's order that holds
// every text starting with it: "field >= text AND field < successor". The
// server folds case, so the range finds more than the LIKE: it is taken
// only as a part (joined by AND), and the engine tests the LIKE itself.
//
// IS NULL of a text column is searched as "field = ''": the server holds
// the empty text where the engine reads NULL, and finds with it the texts
// of blanks alone (trailing blanks do not count). It too is taken only as a
// part, and the engine tests the IS NULL.
#include "driver/Sources/drm_table_selection.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_values.h"

namespace {

enum : uint32_t {
    kRootCode = 1000,
    kAnd = 1001,
    kOr = 1002,
    kNot = 1003,
    kEq = 1004,
    kLe = 1005,
    kGe = 1006,
    kLt = 1007,
    kGt = 1008,
    kNe = 1009,
    kLike = 1018,
    kIsNull = 1021,
    kColumnNode = 500,
    kLastValueType = 104,
};

constexpr int kMaxDepth = 64;

// Search operators of the server.
constexpr uint8_t kOpEqual = 1, kOpGreater = 3, kOpGreaterEqual = 4, kOpLess = 5, kOpLessEqual = 6;
constexpr uint8_t kConjOr = 2;

uint8_t OperatorOf(uint32_t code)
{
    switch (code) {
    case kEq: return 1;
    case kLe: return 6;
    case kGe: return 4;
    case kLt: return 5;
    case kGt: return 3;
    case kNe: return 2;
    default: return 0;
    }
}

// The comparison seen from the other side: 5 < col is col > 5.
uint32_t Mirrored(uint32_t code)
{
    switch (code) {
    case kLe: return kGe;
    case kGe: return kLe;
    case kLt: return kGt;
    case kGt: return kLt;
    default: return code;
    }
}

uint8_t ConjunctionOf(uint32_t parentCode)
{
    switch (parentCode) {
    case kAnd: return 1;
    case kOr: return 2;
    default: return 0;
    }
}

// Which values the server compares with each other: 1 texts, 2 numbers,
// 3 dates, 0 not searchable.
int KindOf(int32_t serverType)
{
    switch (serverType) {
    case QX_TYPE_ALPHA:
    case QX_TYPE_TEXT: return 1;
    case QX_TYPE_REAL:
    case QX_TYPE_BOOLEAN:
    case QX_TYPE_INTEGER:
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: return 2;
    case QX_TYPE_DATE: return 3;
    default: return 0;
    }
}

struct FilterWork {
    const uint32_t *tree = nullptr;
    uint32_t words = 0;
    const uint8_t *data = nullptr;
    uint32_t dataSize = 0;
    uint32_t root = 1; // the node the lines are written for
    uint32_t start = 0;
    uint32_t startFlag = 0;
    int startDepth = 0;
    std::vector<uint32_t> parent;
    DrmSearch *search = nullptr;
    const VDRMFieldDefArray *fields = nullptr;
    uint32_t codePage = 0;
    size_t maxLines = SIZE_MAX; // the most lines the server takes in one search
    std::vector<size_t> guards; // the guard lines of the search (AddLines)
};

bool Has(const FilterWork &w, uint32_t node, uint32_t n)
{
    return node >= 1 && node < w.words && w.words - node >= n;
}

bool IsColumn(const FilterWork &w, uint32_t node)
{
    return Has(w, node, 3) && w.tree[node] == kColumnNode;
}

bool IsValue(const FilterWork &w, uint32_t node)
{
    return Has(w, node, 4) && w.tree[node] <= kLastValueType;
}

uint8_t FieldTypeOf(const FilterWork &w, uint32_t column)
{
    if (!w.fields || column < 1 || column > static_cast<uint32_t>(w.fields->oCount()))
        return 0xFF;
    return DrmFieldType(w.fields->oGet(static_cast<int32_t>(column - 1)).row);
}

// Whether the server's search can compare the column with the value node
// (column on the left, comparison code `code`) and find the rows the engine
// would. The engine reads an empty text and the date 0/0/0 as NULL, which
// no comparison holds for, while the server takes them as the least values:
// <, <= and <> would find them. On dates < and <= are pushed with a guard
// line (AddLines), <> stays with the engine. Texts are ordered differently
// too (the server by upper-cased character codes, the engine by its
// collation, with punctuation before digits and accented letters beside
// their base letter): only = is pushed.
bool Searchable(const FilterWork &w, uint32_t column, uint32_t value, uint32_t code)
{
    const uint32_t typeId = w.tree[value];
    const uint32_t length = w.tree[value + 1];
    const uint32_t isParam = w.tree[value + 2];
    if (typeId == kDrmTypeDateTime)
        return false; // the time of day would be dropped
    int32_t serverType = DrmDefaultServerType(typeId);
    if (serverType < 0 || serverType == QX_TYPE_TEXT || serverType == QX_TYPE_PICTURE)
        return false;
    int kind = KindOf(serverType);
    if (kind == 0 || kind != KindOf(FieldTypeOf(w, column)))
        return false;
    if (kind == 1 && code != kEq)
        return false;
    if (kind == 3 && code == kNe)
        return false;
    if (isParam == 1) // a text field holds values longer than any search value
        return FieldTypeOf(w, column) != QX_TYPE_TEXT;
    if (isParam != 0)
        return false;
    uint32_t offset = w.tree[value + 3];
    if (!w.data || offset > w.dataSize || length > w.dataSize - offset)
        return false;
    return serverType != QX_TYPE_ALPHA || length <= kDrmAlphaMaxWrite;
}

// 0 refused, 1 accepted, 2 accepted with a change of operator inside.
int CheckNode(FilterWork &w, uint32_t node, uint32_t parentCode, uint32_t flag, int depth)
{
    if (depth > kMaxDepth || !Has(w, node, 2))
        return 0;
    if (w.start == 0 || (flag == 1 && w.startFlag == 0) ||
        (flag == w.startFlag && depth > w.startDepth)) {
        w.start = node;
        w.startFlag = flag;
        w.startDepth = depth;
    }
    const uint32_t code = w.tree[node];
    if (code == kAnd || code == kOr) {
        if (w.tree[node + 1] != 2 || !Has(w, node, 4))
            return 0; // a group of other than two operands is left to the engine
        uint32_t operandFlag = (parentCode == kRootCode || parentCode == code) ? 0 : 1;
        int result = static_cast<int>(operandFlag) + 1;
        uint32_t first = w.tree[node + 2], second = w.tree[node + 3];
        if (first >= w.words || second >= w.words)
            return 0;
        w.parent[first] = node;
        w.parent[second] = node;
        int r1 = CheckNode(w, first, code, operandFlag, depth + 1);
        if (r1 == 0)
            return 0;
        int r2 = CheckNode(w, second, code, operandFlag, depth + 1);
        if (r2 == 0 || (r1 == 2 && r2 == 2))
            return 0;
        return (r1 == 2 || r2 == 2) ? 2 : result;
    }
    if (code >= kEq && code <= kNe) {
        if (w.tree[node + 1] != 2 || !Has(w, node, 4))
            return 0;
        uint32_t a = w.tree[node + 2], b = w.tree[node + 3];
        if (a >= w.words || b >= w.words)
            return 0;
        w.parent[a] = node;
        w.parent[b] = node;
        if (IsColumn(w, a) && IsValue(w, b))
            return Searchable(w, w.tree[a + 2], b, code) ? 1 : 0;
        if (IsValue(w, a) && IsColumn(w, b))
            return Searchable(w, w.tree[b + 2], a, Mirrored(code)) ? 1 : 0;
        return 0;
    }
    return 0; // NOT and every other operator
}

// The fixed text of a LIKE node's pattern ("text%", ASCII without
// wildcards or escapes), or 0 when the node is not one the server can
// search for: a column of a text field and such a literal pattern.
uint32_t LikeText(const FilterWork &w, uint32_t node, const uint8_t **text)
{
    if (!Has(w, node, 4) || w.tree[node] != kLike || w.tree[node + 1] != 2)
        return 0;
    uint32_t column = w.tree[node + 2], value = w.tree[node + 3];
    if (column >= w.words || value >= w.words || !IsColumn(w, column) || !IsValue(w, value) ||
        KindOf(FieldTypeOf(w, w.tree[column + 2])) != 1 || w.tree[value + 2] != 0 ||
        DrmDefaultServerType(w.tree[value]) != QX_TYPE_ALPHA)
        return 0;
    const uint32_t length = w.tree[value + 1], offset = w.tree[value + 3];
    if (!w.data || offset > w.dataSize || length > w.dataSize - offset || length < 2)
        return 0;
    const uint8_t *p = w.data + offset;
    if (p[length - 1] != '%' || p[0] == ' ')
        return 0;
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (p[i] == '%' || p[i] == '_' || p[i] == '\\' || p[i] == 0 || p[i] >= 0x80)
            return 0;
    *text = p;
    return std::min<uint32_t>(length - 1, kDrmAlphaMaxWrite);
}

// The field of an IS NULL node that the server can search for (a column of
// a text field), or 0.
int16_t NullTestField(const FilterWork &w, uint32_t node)
{
    if (!Has(w, node, 3) || w.tree[node] != kIsNull || w.tree[node + 1] != 1)
        return 0;
    const uint32_t column = w.tree[node + 2];
    if (column >= w.words || !IsColumn(w, column) ||
        KindOf(FieldTypeOf(w, w.tree[column + 2])) != 1)
        return 0;
    return static_cast<int16_t>(w.tree[column + 2]);
}

// The line of an IS NULL node: the empty text, joined by AND.
int32_t AddNullLine(FilterWork &w, uint32_t node)
{
    const int16_t field = NullTestField(w, node);
    if (field == 0)
        return kDrmErrNotPushed;
    QXSearchLine line{};
    line.field = field;
    line.table = w.search->defaultTable;
    line.conjunction = 1;
    line.op = kOpEqual;
    line.value.type = QX_TYPE_ALPHA; // of length 0
    w.search->lines.push_back(line);
    w.search->paramIds.push_back(0);
    w.search->operators.push_back(line.op);
    return 0;
}

// The server's order key of an ASCII character: its upper case.
uint8_t ServerKey(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// The range of the server's order holding every text that starts with
// `text`, as AND lines: >= text, and < the shortest text above all of
// them (a character of the text replaced by the least ASCII character that
// sorts after it, the characters behind it dropped) when there is one.
int32_t AddLikeLines(FilterWork &w, uint32_t node)
{
    const uint8_t *text = nullptr;
    uint32_t n = LikeText(w, node, &text);
    if (n == 0)
        return kDrmErrNotPushed;
    const uint32_t column = w.tree[node + 2];
    QXSearchLine line{};
    line.field = static_cast<int16_t>(w.tree[column + 2]);
    line.table = w.search->defaultTable;
    line.conjunction = 1;
    line.op = kOpGreaterEqual;
    line.value.type = QX_TYPE_ALPHA;
    line.value.alpha[0] = static_cast<uint8_t>(n);
    std::memcpy(line.value.alpha + 1, text, n);
    QXSearchLine upper = line;
    upper.op = kOpLess;
    bool bounded = false;
    for (uint32_t k = n; k-- > 0 && !bounded;) {
        for (int g = ServerKey(text[k]) + 1; g < 0x80; ++g) {
            if (g >= 'a' && g <= 'z')
                continue; // sorts as its upper case
            upper.value.alpha[0] = static_cast<uint8_t>(k + 1);
            upper.value.alpha[k + 1] = static_cast<uint8_t>(g);
            bounded = true;
            break;
        }
    }
    w.search->lines.push_back(line);
    w.search->paramIds.push_back(0);
    w.search->operators.push_back(line.op);
    if (bounded) {
        w.search->lines.push_back(upper);
        w.search->paramIds.push_back(0);
        w.search->operators.push_back(upper.op);
    }
    return 0;
}

// The search line of comparison `node` (its column and its value in either
// order), joined by `conjunction`; its parameter's id (0: a literal), and
// whether it bounds a date from above (a guard line must follow it). 0, or
// kDrmErrNotPushed for a literal that does not convert.
int32_t ComparisonLine(const FilterWork &w, uint32_t node, uint8_t conjunction,
                       QXSearchLine *line, uint32_t *paramId, bool *guarded)
{
    const uint32_t code = w.tree[node];
    uint32_t a = w.tree[node + 2], b = w.tree[node + 3];
    bool columnFirst = IsColumn(w, a);
    uint32_t column = columnFirst ? a : b;
    uint32_t value = columnFirst ? b : a;
    *line = QXSearchLine{};
    line->field = static_cast<int16_t>(w.tree[column + 2]);
    line->table = w.search->defaultTable;
    line->op = OperatorOf(columnFirst ? code : Mirrored(code));
    line->conjunction = conjunction;
    uint32_t typeId = w.tree[value];
    *paramId = 0;
    if (w.tree[value + 2] == 1) {
        *paramId = w.tree[value + 3];
        line->value.type = static_cast<uint8_t>(DrmDefaultServerType(typeId));
    } else {
        line->value.type = 0xFF;
        uint32_t offset = w.tree[value + 3];
        int32_t status =
            DrmValueFromC(w.codePage, typeId, w.data + offset, w.tree[value + 1], &line->value);
        if (status != 0) {
            DrmFreeValue(&line->value);
            return kDrmErrNotPushed;
        }
        line->op = DrmSearchOperatorFor(line->op, line->value);
    }
    const uint8_t op = columnFirst ? OperatorOf(code) : OperatorOf(Mirrored(code));
    *guarded = (op == kOpLess || op == kOpLessEqual) &&
               FieldTypeOf(w, w.tree[column + 2]) == QX_TYPE_DATE;
    return 0;
}

int32_t AddLines(FilterWork &w, uint32_t parentCode, uint32_t node)
{
    if (w.tree[node] == kLike)
        return AddLikeLines(w, node);
    if (w.tree[node] == kIsNull)
        return AddNullLine(w, node);
    const uint32_t code = w.tree[node];
    int32_t result = 0;
    if (code == kAnd || code == kOr) {
        for (uint32_t operand : {w.tree[node + 2], w.tree[node + 3]}) {
            if (operand == w.start)
                continue;
            result = AddLines(w, code, operand);
            if (result != 0)
                return result;
        }
    } else {
        QXSearchLine line{};
        uint32_t paramId = 0;
        bool guarded = false;
        if (ComparisonLine(w, node, ConjunctionOf(parentCode), &line, &paramId, &guarded) != 0)
            return kDrmErrNotPushed;
        if (guarded && parentCode == kOr) {
            DrmFreeValue(&line.value);
            return kDrmErrNotPushed;
        }
        w.search->lines.push_back(line);
        w.search->paramIds.push_back(paramId);
        w.search->operators.push_back(line.op);
        if (guarded) {
            // Not the empty date, which the engine reads as NULL.
            QXSearchLine guard{};
            guard.field = line.field;
            guard.table = line.table;
            guard.op = kOpGreater;
            guard.conjunction = 1;
            guard.value.type = QX_TYPE_DATE;
            w.search->lines.push_back(guard);
            w.search->paramIds.push_back(0);
            w.search->operators.push_back(guard.op);
            w.guards.push_back(w.search->lines.size() - 1);
        }
    }
    if (parentCode == kRootCode && node != w.root) {
        w.start = node;
        return AddLines(w, kRootCode, w.parent[node]);
    }
    return 0;
}

} // namespace

uint8_t DrmSearchOperatorFor(uint8_t op, const QXValue &value)
{
    bool empty = false;
    if (value.type == QX_TYPE_ALPHA)
        empty = std::all_of(value.alpha + 1, value.alpha + 1 + value.alpha[0],
                            [](uint8_t c) { return c == ' '; });
    else if (value.type == QX_TYPE_DATE)
        empty = value.date[0] == 0 && value.date[1] == 0 && value.date[2] == 0;
    if (!empty)
        return op;
    // Only NULL records hold the empty value: = finds nothing (nothing is
    // below the empty value), >= finds what > does.
    if (op == 1)
        return 5;
    if (op == 4)
        return 3;
    return op;
}

namespace {

// The operands of the AND (or OR: `code`) at `node`, through nested groups
// of that operator of two operands.
void Operands(const FilterWork &w, uint32_t code, uint32_t node, int depth,
              std::vector<uint32_t> *out)
{
    if (depth <= kMaxDepth && Has(w, node, 4) && w.tree[node] == code && w.tree[node + 1] == 2 &&
        w.tree[node + 2] < w.words && w.tree[node + 3] < w.words) {
        Operands(w, code, w.tree[node + 2], depth + 1, out);
        Operands(w, code, w.tree[node + 3], depth + 1, out);
        return;
    }
    out->push_back(node);
}

// Keeps the first `count` lines of the search.
void KeepLines(FilterWork &w, size_t count)
{
    DrmSearch *search = w.search;
    for (size_t i = count; i < search->lines.size(); ++i)
        DrmFreeValue(&search->lines[i].value);
    search->lines.resize(std::min(count, search->lines.size()));
    search->paramIds.resize(search->lines.size());
    search->operators.resize(search->lines.size());
    w.guards.erase(std::remove_if(w.guards.begin(), w.guards.end(),
                                  [&](size_t g) { return g >= search->lines.size(); }),
                   w.guards.end());
}

void FreeLines(FilterWork &w) { KeepLines(w, 0); }

// Leaves out the guard lines that a search of ANDs alone does not need: a
// line with a literal finds no empty date by =, > or >= (an empty literal
// was made a search that finds no record, or what > finds).
void DropNeedlessGuards(FilterWork &w)
{
    DrmSearch *search = w.search;
    if (w.guards.empty())
        return;
    for (size_t i = 1; i < search->lines.size(); ++i)
        if (search->lines[i].conjunction == kConjOr)
            return;
    auto boundedBelow = [&](int16_t field) {
        for (size_t i = 0; i < search->lines.size(); ++i) {
            const QXSearchLine &l = search->lines[i];
            if (l.field == field && search->paramIds[i] == 0 &&
                std::find(w.guards.begin(), w.guards.end(), i) == w.guards.end() &&
                (l.op == kOpEqual || l.op == kOpGreater || l.op == kOpGreaterEqual))
                return true;
        }
        return false;
    };
    std::vector<bool> drop(search->lines.size(), false);
    for (size_t g : w.guards)
        drop[g] = boundedBelow(search->lines[g].field);
    size_t kept = 0;
    for (size_t i = 0; i < search->lines.size(); ++i) {
        if (drop[i])
            continue;
        search->lines[kept] = search->lines[i];
        search->paramIds[kept] = search->paramIds[i];
        search->operators[kept] = search->operators[i];
        ++kept;
    }
    search->lines.resize(kept); // guard lines hold no value to free
    search->paramIds.resize(kept);
    search->operators.resize(kept);
    w.guards.clear();
}

// The lines of the whole tree: 0, kDrmErrNotPushed (also when the server
// takes fewer lines than it needs), or a conversion code.
int32_t WholeSearch(FilterWork &w)
{
    if (CheckNode(w, 1, kRootCode, 0, 1) == 0)
        return kDrmErrNotPushed;
    int32_t result = AddLines(w, kRootCode, w.start);
    if (result == 0)
        DropNeedlessGuards(w);
    if (result == 0 && w.search->lines.size() > w.maxLines)
        return kDrmErrNotPushed;
    return result;
}

// The lines of the operands of a root AND that fit alone, within the lines
// the server takes: the first group whose lines fit, then the comparisons
// while they fit. 0 (some kept), kDrmErrNotPushed, or a conversion code.
int32_t PartSearch(FilterWork &w)
{
    std::vector<uint32_t> operands;
    Operands(w, kAnd, 1, 1, &operands);
    if (operands.size() < 2 &&
        !(operands.size() == 1 && (w.tree[operands[0]] == kLike || w.tree[operands[0]] == kIsNull)))
        return kDrmErrNotPushed;
    std::vector<uint32_t> groups;
    std::vector<uint32_t> comparisons;
    for (uint32_t node : operands) {
        if (!Has(w, node, 2))
            continue;
        w.start = 0;
        w.startFlag = 0;
        w.startDepth = 0;
        w.root = node;
        const uint8_t *likeText = nullptr;
        if (w.tree[node] == kLike) {
            if (LikeText(w, node, &likeText) != 0)
                comparisons.push_back(node);
            continue;
        }
        if (w.tree[node] == kIsNull) {
            if (NullTestField(w, node) != 0)
                comparisons.push_back(node);
            continue;
        }
        if (CheckNode(w, node, kRootCode, 0, 1) == 0)
            continue;
        if (w.tree[node] == kAnd || w.tree[node] == kOr)
            groups.push_back(node);
        else
            comparisons.push_back(node);
    }
    for (uint32_t group : groups) {
        w.start = 0;
        w.startFlag = 0;
        w.startDepth = 0;
        w.root = group;
        CheckNode(w, group, kRootCode, 0, 1);
        int32_t result = AddLines(w, kRootCode, w.start);
        if (result != 0 && result != kDrmErrNotPushed)
            return result;
        if (result == 0 && w.search->lines.size() <= w.maxLines)
            break;
        FreeLines(w); // a guard it cannot have, or more lines than the server takes
    }
    for (uint32_t node : comparisons) {
        const size_t before = w.search->lines.size();
        if (before >= w.maxLines)
            break;
        int32_t result = AddLines(w, kAnd, node);
        if (result != 0)
            return result;
        if (w.search->lines.size() > w.maxLines)
            KeepLines(w, before); // its guard line does not fit
    }
    DropNeedlessGuards(w);
    return w.search->lines.empty() ? kDrmErrNotPushed : 0;
}

// One range of a union: its lower and upper bound lines (op 0: none); an
// equality is its lower line alone.
struct Range {
    QXSearchLine lower{}, upper{};
};

// a < b for two values of one number or date type.
bool ValueBelow(const QXValue &a, const QXValue &b)
{
    switch (a.type) {
    case QX_TYPE_REAL: return a.real < b.real;
    case QX_TYPE_BOOLEAN:
    case QX_TYPE_INTEGER: return a.shortValue < b.shortValue;
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: return a.longValue < b.longValue;
    case QX_TYPE_DATE:
        return std::make_tuple(a.date[2], a.date[1], a.date[0]) <
               std::make_tuple(b.date[2], b.date[1], b.date[0]);
    default: return false;
    }
}

// Where a range ends, for the order the union is written in: the ranges
// without an upper bound last, and of equal ends a strict one (< v) before
// one that holds v.
bool EndsBefore(const Range &a, const Range &b)
{
    auto end = [](const Range &r) -> const QXSearchLine * {
        if (r.upper.op != 0)
            return &r.upper;
        return r.lower.op == kOpEqual ? &r.lower : nullptr;
    };
    const QXSearchLine *x = end(a), *y = end(b);
    if (!x || !y)
        return x && !y;
    if (ValueBelow(x->value, y->value) || ValueBelow(y->value, x->value))
        return ValueBelow(x->value, y->value);
    return x->op == kOpLess && y->op != kOpLess;
}

// A searchable comparison of a column with a value (CheckNode's rules),
// as its line, joined by nothing yet; its parameter's id (0: a literal);
// whether it bounds a date from above. False for any other node.
bool SearchableLine(FilterWork &w, uint32_t node, QXSearchLine *line, uint32_t *paramId,
                    bool *guarded)
{
    if (!Has(w, node, 4) || w.tree[node] < kEq || w.tree[node] > kGt)
        return false;
    w.start = 0;
    const bool searchable = CheckNode(w, node, kOr, 0, 1) == 1;
    w.start = 0;
    return searchable && ComparisonLine(w, node, 0, line, paramId, guarded) == 0;
}

// A bound of a range of `field` (0: any) from a comparison with a literal
// number or date (not <>, not the empty value).
bool RangeBound(FilterWork &w, uint32_t node, int16_t field, QXSearchLine *line)
{
    uint32_t paramId = 0;
    bool guarded = false;
    if (!SearchableLine(w, node, line, &paramId, &guarded))
        return false;
    const bool ok = paramId == 0 && KindOf(line->value.type) >= 2 && line->op != 2 &&
                    !DrmIsNullValue(&line->value) && (field == 0 || line->field == field);
    DrmFreeValue(&line->value); // numbers and dates hold no handle
    return ok;
}

// The range of `field` that the conjuncts bound, each bound from one of
// them (an equality before any other); false when none bounds the field.
// *all: the range is exactly the conjuncts (each went into it as it is).
bool RangeOf(FilterWork &w, const std::vector<uint32_t> &conjuncts, int16_t field, Range *r,
             bool *all)
{
    *r = Range{};
    bool exact = true;
    for (uint32_t c : conjuncts) {
        QXSearchLine line{};
        if (!RangeBound(w, c, field, &line) || r->lower.op == kOpEqual) {
            exact = false; // another field's, or a bound the equality holds within
            continue;
        }
        if (line.op == kOpEqual) {
            exact = exact && r->lower.op == 0 && r->upper.op == 0;
            r->upper = QXSearchLine{};
            r->lower = line;
            continue;
        }
        QXSearchLine &slot =
            line.op == kOpLess || line.op == kOpLessEqual ? r->upper : r->lower;
        if (slot.op != 0) {
            exact = false; // a second bound on that side: the range is wider
            continue;
        }
        slot = line;
    }
    *all = exact;
    return r->lower.op != 0 || r->upper.op != 0;
}

// Writes the ranges in the order of their upper bounds, each "OR lo AND hi"
// (see OrSearch): false when a date range without a lower bound would need
// its guard line there.
bool WriteRanges(FilterWork &w, std::vector<Range> &ranges)
{
    for (const Range &r : ranges)
        if (r.lower.op == 0 && KindOf(r.upper.value.type) == 3)
            return false; // its guard line would cut the ranges before it
    std::stable_sort(ranges.begin(), ranges.end(), EndsBefore);
    for (Range &r : ranges) {
        for (QXSearchLine *line : {&r.lower, &r.upper}) {
            if (line->op == 0)
                continue;
            const bool first = w.search->lines.empty();
            const bool opensRange = line == &r.lower || r.lower.op == 0;
            line->conjunction = first ? 0 : opensRange ? kConjOr : 1;
            w.search->lines.push_back(*line);
            w.search->paramIds.push_back(0);
            w.search->operators.push_back(line->op);
        }
    }
    return true;
}

// An OR (through nested ORs) whose operands do not fit one flat search
// whole, such as "f BETWEEN 10 AND 20 OR f BETWEEN 500 AND 510" or "(a = 1
// AND b > 2) OR (a = 3 AND b > 4)". The server reads the lines left to
// right, each joined to all before it, so:
// - a union of ranges of one number or date field is written in the order
//   of the ranges' upper bounds, each "OR f >= lo AND f <= hi": its AND cuts
//   the result so far only above hi, where no range before it reaches. Each
//   operand gives its range of that field (an AND its bounds of it, an
//   equality first); the search is whole when the ranges are the operands.
// - otherwise each operand gives one comparison (of an AND, an equality
//   first; never a date bounded from above, whose guard line would cut what
//   comes before it), and the search is their OR: it finds every row the
//   operands find, and more (a part).
// The union is taken when it is whole or each of its ranges is closed; else
// the comparisons when each is an equality; else whichever there is.
// 0 (*part set), kDrmErrNotPushed, or a conversion code.
int32_t OrSearch(FilterWork &w, bool *part)
{
    *part = false;
    std::vector<uint32_t> operands;
    if (!Has(w, 1, 4) || w.tree[1] != kOr)
        return kDrmErrNotPushed;
    Operands(w, kOr, 1, 1, &operands);
    if (operands.size() < 2)
        return kDrmErrNotPushed;
    std::vector<std::vector<uint32_t>> conjuncts(operands.size());
    for (size_t i = 0; i < operands.size(); ++i)
        Operands(w, kAnd, operands[i], 1, &conjuncts[i]);
    // The union of ranges of the first field the first operand bounds that
    // every operand bounds.
    std::vector<Range> ranges;
    bool whole = true, closed = true;
    for (uint32_t c : conjuncts[0]) {
        QXSearchLine line{};
        if (!RangeBound(w, c, 0, &line))
            continue;
        ranges.assign(operands.size(), Range{});
        whole = closed = true;
        bool every = true;
        for (size_t i = 0; i < operands.size() && every; ++i) {
            bool all = false;
            every = RangeOf(w, conjuncts[i], line.field, &ranges[i], &all);
            whole = whole && all;
            closed = closed && (ranges[i].lower.op == kOpEqual ||
                                (ranges[i].lower.op != 0 && ranges[i].upper.op != 0));
        }
        if (every)
            break;
        ranges.clear();
    }
    // One comparison of each operand.
    std::vector<QXSearchLine> picks(operands.size());
    std::vector<uint32_t> pickParams(operands.size(), 0);
    bool picked = true, equalities = true;
    for (size_t i = 0; i < operands.size() && picked; ++i) {
        for (uint32_t c : conjuncts[i]) {
            QXSearchLine line{};
            uint32_t paramId = 0;
            bool guarded = false;
            if (!SearchableLine(w, c, &line, &paramId, &guarded) || guarded ||
                (picks[i].op != 0 && (line.op != kOpEqual || picks[i].op == kOpEqual))) {
                DrmFreeValue(&line.value);
                continue;
            }
            DrmFreeValue(&picks[i].value);
            picks[i] = line;
            pickParams[i] = paramId;
        }
        picked = picks[i].op != 0;
        equalities = equalities && picks[i].op == kOpEqual;
    }
    const bool useRanges =
        !ranges.empty() && (whole || closed || !picked || !equalities) && WriteRanges(w, ranges);
    if (useRanges) {
        *part = !whole;
    } else if (picked) {
        for (size_t i = 0; i < picks.size(); ++i) {
            picks[i].conjunction = i == 0 ? 0 : kConjOr;
            w.search->lines.push_back(picks[i]);
            w.search->paramIds.push_back(pickParams[i]);
            w.search->operators.push_back(picks[i].op);
            picks[i] = QXSearchLine{}; // the search's now
        }
        *part = true;
    }
    for (QXSearchLine &line : picks)
        DrmFreeValue(&line.value);
    if (!useRanges && !picked)
        return kDrmErrNotPushed;
    return w.search->lines.size() > w.maxLines ? kDrmErrNotPushed : 0;
}

} // namespace

namespace {

// The words of a filter tree or data tree: its first word is its size in bytes.
size_t WordsOf(const uint32_t *tree) { return tree ? std::max<size_t>(1, tree[0] / 4) : 0; }

} // namespace

bool VDRMTableSelection::SameFilterGiven(const uint32_t *filter, const uint32_t *data) const
{
    const size_t f = WordsOf(filter), d = WordsOf(data);
    return search_ && givenFilter_.size() == f + d + 1 && givenFilter_[0] == f &&
           std::equal(filter, filter + f, givenFilter_.begin() + 1) &&
           (d == 0 || std::equal(data, data + d, givenFilter_.begin() + 1 + long(f)));
}

int32_t VDRMTableSelection::oSetFilter(const uint32_t *filter, const uint32_t *data)
{
    oSetDistinct(0);
    if (filter && filter[0] >= 8 && SameFilterGiven(filter, data)) {
        // Given again (a new execution): the search stands, the parameters
        // are filled in at the build, which must search afresh.
        paramGenerationSeen_ = 0;
        built_ = false;
        return searchWhole_ ? 0 : kDrmErrFilterPartial;
    }
    searchWhole_ = false;
    givenFilter_.clear();
    if (!filter) {
        search_.reset();
        paramGenerationSeen_ = 0;
        built_ = false;
        return 0;
    }
    if (filter[0] < 8)
        return kDrmErrNotPushed;
    FilterWork w;
    w.tree = filter;
    w.words = filter[0] / 4;
    if (data) {
        w.data = reinterpret_cast<const uint8_t *>(data);
        w.dataSize = data[0];
    }
    w.fields = ctx_.Fields();
    w.codePage = ctx_.CodePage();
    w.maxLines = DrmMaxSearchLines(ctx_.database->serverInfo);
    auto made = std::make_unique<DrmSearch>();
    made->defaultTable = ctx_.tableNumber;
    w.search = made.get();
    w.parent.assign(w.words, 0);
    int32_t result = WholeSearch(w);
    bool part = false;
    if (result == kDrmErrNotPushed) {
        FreeLines(w);
        w.parent.assign(w.words, 0);
        result = OrSearch(w, &part);
    }
    if (result == kDrmErrNotPushed) {
        FreeLines(w);
        w.parent.assign(w.words, 0);
        result = PartSearch(w);
        part = true;
    }
    if (result == 0 && !made->lines.empty())
        made->lines.front().conjunction = 0;
    if (result != 0) {
        FreeLines(w);
        return result;
    }
    search_ = std::move(made);
    searchWhole_ = !part;
    paramGenerationSeen_ = 0;
    built_ = false; // a filter given after a build must still apply
    const size_t f = WordsOf(filter), d = WordsOf(data);
    givenFilter_.reserve(f + d + 1);
    givenFilter_.push_back(static_cast<uint32_t>(f));
    givenFilter_.insert(givenFilter_.end(), filter, filter + f);
    if (data)
        givenFilter_.insert(givenFilter_.end(), data, data + d);
    return part ? kDrmErrFilterPartial : 0;
}
