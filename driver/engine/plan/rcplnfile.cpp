// The query-plan file (see rcplnfile.h).
//
// Node records by class (words of 4 bytes; offsets are block offsets, 0 when
// absent or left out), as the file's layout defines them:
//   1 join         w1 subtype (7 inner by index, 8 outer by index, 6 outer,
//                  5 inner), w2 first child, w3 second child
//   2 restriction  w1 subtype 3 (a filter): w2 the text "(FCalc) " and the
//                  name of the table below (without "(FCalc) " where the
//                  data module's search already applies the condition: it
//                  took the table's whole filter), w4 child;
//                  subtype 4 (the index range a table node reads): w2 the
//                  table's name, w3 "Filter Range %d:" and the range's text
//                  for each range (a list of keys has one per key), w4 the
//                  table's record
//   3 table        bytes 8..67 the table's name and alias (60 characters at
//                  most, NUL-terminated); further texts: w17 "No active
//                  Index Code." for a full scan, w18 how a subquery reading
//                  the table is answered ("Opt: Seek Min(N) [N]" ... " *" for
//                  a correlated one), w19 the join method when the table's
//                  rows are read into a hash table ("Hash join on 2 keys",
//                  and for a subquery's first table "Hash semi-join on 1
//                  key" or, for NOT EXISTS, NOT IN and ALL, "Hash anti-join
//                  on 1 key"), followed by ", or index probes sent
//                  together" where an execution may seek the table instead
//   4, 7, 8, 10    distinct, group result, group, union: w1 child (a union's
//                  first input; its other inputs are trees of their own)
//   5 set function w1 subtype 8 + the function (9 MIN .. 13 AVG), w2 child,
//                  w3 "Range:" and the range's text of MIN or MAX answered
//                  by an index seek
//   6 aggregate    w1 first child, w2 second child
//   9 temp table   w2 column count, w3 an array of 8-byte entries (column
//                  kind, offset of its text) followed by the texts, w4
//                  child; further texts: w5 the table's name, w6 the method
//                  of a grouping or duplicate removal ("SORT GROUP BY",
//                  "HASH GROUP BY", "STREAM DISTINCT" ...)
// A grouping or duplicate removal without a sort of its rows is written as
// the records of the sorted one (group result, set functions, group and a
// "GRP_TT"; distinct and a "DST_TT") with its method as the table's text,
// and a hash join as the nested loop it replaces (subtype 5 or 6) with its
// method as a text of the first table of its inner side: a reader of the
// layout reads every record.
//
// The text of one range: "Index Col: %s" CR LF, "Seek Key %s" with the low
// key (a literal as written, "?" for a parameter, "[%s->%s]" for a column of
// another table) and the low operator (" None ", " GT ", " GE ", " EQ ",
// " MIN ", " MAX ", " LIKE ") CR LF, "End code Range %d.", then " None " or
// TAB "HiValue: %s" with the high key and the high operator (" GT " for an
// end at a value, " GE " below a value, " LIKE ") CR LF. An equality is the
// range from the key (" GE ") to the key (" GT "); on a not-orderable index
// " EQ " both.
#include "driver/engine/plan/rcplnfile.h"

#include <cstring>
#include <map>

#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplngroup.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/plan/rcplnsubjoin.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/plan/rcplnunion.h"
#include "driver/engine/tam/rcsem.h"
#include "platform/byteorder.h"
#include "platform/file.h"
#include "platform/filelock.h"

namespace {

uint32_t Align4(uint32_t v) { return (v + 3u) & ~3u; }

constexpr size_t kKeyTextMax = 128;   // characters of a key value
constexpr size_t kRangeTextMax = 255; // a range's text stays below 256 characters

// Words of the further texts of a table record.
enum : int { kTableScanText = 17, kTableSubqueryText = 18, kTableHashText = 19 };

// The text of a value: its leaves from left to right, each after a blank
// but the first; a column of another table as "[table->column]"; a
// parameter "?".
std::string ValueText(const rcParseNode *value)
{
    if (value == nullptr)
        return "";
    if (const rcTblColumn *c = rcPlnPlainColumn(value); c != nullptr && c->owner != nullptr)
        return "[" + c->owner->name + "->" + c->name + "]";
    std::string text;
    rcPlnWalkTree(value, [&](const rcParseNode *n) {
        if (n->id == RC_N_DynamicParm) {
            text += text.empty() ? "?" : " ?";
            return false;
        }
        if (n->child == nullptr && n->text != nullptr && n->text[0] != '\0')
            text += (text.empty() ? "" : " ") + std::string(n->text);
        return text.size() < kKeyTextMax;
    });
    if (text.size() > kKeyTextMax)
        text.resize(kKeyTextMax);
    return text;
}

// Appends a piece unless the text would reach 256 characters.
void AddPiece(std::string *text, const std::string &piece)
{
    if (text->size() + piece.size() <= kRangeTextMax)
        *text += piece;
}

// The text of range `number` of an index read: its low and high ends.
std::string RangeText(const rcPlnIndex *index, int number, const std::string &lowKey,
                      const char *lowOp, bool hasHigh, const std::string &highKey,
                      const char *highOp)
{
    std::string text;
    if (index != nullptr && !index->keys.empty() && index->keys[0].column != nullptr)
        AddPiece(&text, "Index Col: " + index->keys[0].column->name + "\r\n");
    AddPiece(&text, "Seek Key " + lowKey + lowOp + "\r\n");
    AddPiece(&text, "End code Range " + std::to_string(number) + ".");
    AddPiece(&text,
             hasHigh ? "\tHiValue: " + highKey + highOp + "\r\n" : std::string(" None \r\n"));
    return text;
}

// A composite key's parts after the first key column, each after a comma;
// *lowOp becomes " GE " when a part is a lower bound.
std::string KeyPartsText(const rcPlnKeyPart *parts, uint16_t count, const char **lowOp)
{
    std::string text;
    for (uint16_t p = 0; parts != nullptr && p < count; ++p) {
        text += ", " + ValueText(parts[p].value);
        if (parts[p].kind != PLN_KEY_EQ)
            *lowOp = " GE ";
    }
    return text;
}

// The range a table node reads through its index, entry `number` of a key
// list or the one range.
std::string TableRangeText(const PlanNode *node, int number)
{
    bool orderable = node->index->orderKind != 4;
    const char *eqLow = orderable ? " GE " : " EQ ";
    const char *eqHigh = orderable ? " GT " : " EQ ";
    if (node->keyListCount > 0) {
        std::string key =
            ValueText(node->keyListValues != nullptr ? node->keyListValues[number] : nullptr);
        if (node->keyListParts != nullptr)
            key +=
                KeyPartsText(node->keyListParts[number], node->keyListPartCounts[number], &eqLow);
        return RangeText(node->index, number, key, eqLow, true, key, eqHigh);
    }
    std::string low;
    const char *lowOp = " None ";
    switch (node->keyKind) {
    case PLN_KEY_GT: lowOp = " GT "; break;
    case PLN_KEY_GE: lowOp = " GE "; break;
    case PLN_KEY_EQ: lowOp = eqLow; break;
    case PLN_KEY_NOTNULL: lowOp = " MIN "; break;
    case PLN_KEY_LIKE: lowOp = " LIKE "; break;
    default: break;
    }
    if (node->keyKind == PLN_KEY_LIKE && node->keyBuffer != nullptr)
        low = node->keyBuffer;
    else if (node->keyKind != 0 && node->keyKind != PLN_KEY_NOTNULL)
        low = ValueText(node->keyValue);
    if (node->keyKind == PLN_KEY_EQ && node->keyPartCount > 0)
        low += KeyPartsText(node->keyParts, node->keyPartCount, &lowOp);
    switch (node->endKind) {
    case PLN_END_EQ: return RangeText(node->index, number, low, lowOp, true, low, eqHigh);
    case PLN_END_LE:
        return RangeText(node->index, number, low, lowOp, true, ValueText(node->endValue), " GT ");
    case PLN_END_LT:
        return RangeText(node->index, number, low, lowOp, true, ValueText(node->endValue), " GE ");
    case PLN_END_LIKE: return RangeText(node->index, number, low, lowOp, true, low, " LIKE ");
    case PLN_END_NULL: return RangeText(node->index, number, low, lowOp, true, "NULL", " GT ");
    default: return RangeText(node->index, number, low, lowOp, false, "", "");
    }
}

// The first table node of a subtree down its first children.
const PlanNode *FirstTable(const PlanNode *node)
{
    while (node != nullptr && node->kind != PLN_TABLE)
        node = node->first;
    return node;
}

// Writes the trees of one plan block, never past its limit.
class BlockWriter {
public:
    BlockWriter(std::vector<uint8_t> *out, uint32_t limit, const rcPlnStmt *stmt)
        : out_(out), limit_(limit), stmt_(stmt)
    {
        out_->assign(kRcPlnTreesStart, 0);
        Notes();
    }

    // A text at the current offset; its offset, or 0 when it does not fit.
    uint32_t Text(const std::string &raw)
    {
        std::string text;
        for (char c : raw) {
            if (text.size() >= kRcPlnTextMax)
                break;
            text += c;
            if (c == '%' && text.size() < kRcPlnTextMax)
                text += '%';
        }
        uint32_t at = Offset();
        uint32_t end = Align4(at + static_cast<uint32_t>(text.size()) + 1);
        if (end > limit_)
            return 0;
        out_->resize(end, 0);
        std::memcpy(out_->data() + at, text.data(), text.size());
        return at;
    }

    // Writes node and its subtree; the offset of its record, or 0 when the
    // record does not fit.
    uint32_t Node(const PlanNode *node, int depth)
    {
        if (node == nullptr || depth > kMaxDepth)
            return 0;
        if (node->kind == PLN_TABLE && node->access == PLN_ACCESS_INDEX && node->index != nullptr)
            return RangeRecord(node, depth);
        if (node->kind == PLN_HASHGROUP)
            return Grouping(node, depth);
        // A node of a kind the layout does not know has no record: its
        // child stands in its place.
        if (node->kind < PLN_JOIN || node->kind > PLN_UNION)
            return node->kind == PLN_TEMPSCAN ? 0 : Node(node->first, depth + 1);
        uint32_t at = 0;
        if (!Record(&at))
            return 0;
        auto word = [&](int i, uint32_t v) { PlatPutLE32(out_->data() + at + 4 * i, v); };
        // The two children's records, the first's made before the second's,
        // into words i and i + 1.
        auto children = [&](int i) {
            uint32_t first = Node(node->first, depth + 1);
            uint32_t second = Node(node->second, depth + 1);
            word(i, first);
            word(i + 1, second);
        };
        switch (node->kind) {
        case PLN_JOIN: {
            uint32_t subtype = node->subtype == PLN_JOIN_INNER_INDEX   ? 7
                               : node->subtype == PLN_JOIN_OUTER_INDEX ? 8
                               : node->subtype == PLN_JOIN_OUTER       ? 6
                                                                       : 5;
            // A hash join reads its inner side once: no index per outer row.
            if (node->hashJoin != nullptr)
                subtype = subtype == 8 || subtype == 6 ? 6 : 5;
            word(0, RC_PLNF_JOIN);
            word(1, subtype);
            children(2);
            break;
        }
        case PLN_RESTRICT: {
            word(0, RC_PLNF_RESTRICT);
            word(1, 3);
            const PlanNode *below = node->first;
            while (below != nullptr && below->kind == PLN_RESTRICT)
                below = below->first;
            bool table = below != nullptr && below->kind == PLN_TABLE && below->table != nullptr;
            bool searched = table && below->pushedFilter == 2;
            word(2, Text((searched ? "" : "(FCalc) ") + (table ? below->table->name : "")));
            word(4, Node(node->first, depth + 1));
            break;
        }
        case PLN_TABLE: TableRecord(node, at); break;
        case PLN_DISTINCT:
        case PLN_GROUPRESULT:
        case PLN_GROUP:
            word(0, node->kind == PLN_DISTINCT      ? RC_PLNF_DISTINCT
                    : node->kind == PLN_GROUPRESULT ? RC_PLNF_GROUPRESULT
                                                    : RC_PLNF_GROUP);
            word(1, Node(node->first, depth + 1));
            break;
        case PLN_UNION:
            // Its first input is its child; the others are trees of their
            // own in the offset table.
            word(0, RC_PLNF_UNION);
            word(1, Node(node->unionState != nullptr && node->unionState->inputCount > 0
                             ? node->unionState->inputs[0].root
                             : node->first,
                         depth + 1));
            break;
        case PLN_SETFUNC: SetFunction(node, at, node->first, depth); break;
        case PLN_AGGREGATE: {
            word(0, RC_PLNF_AGGREGATE);
            children(1);
            break;
        }
        case PLN_TEMPTABLE:
            TempTable(node, at, std::string(node->name, strnlen(node->name, sizeof node->name)),
                      std::strncmp(node->name, "GRP_TT", 7) == 0 ||
                              std::strncmp(node->name, "DST_TT", 7) == 0
                          ? rcGrpMethodName(node)
                          : "",
                      depth);
            break;
        case PLN_SUBQUERY:
            word(0, RC_PLNF_SUBQUERY);
            word(1, 13u + node->form);
            break;
        default: break;
        }
        return at;
    }

    uint32_t Offset() const { return static_cast<uint32_t>(out_->size()); }
    void SetTree(uint32_t index, uint32_t offset)
    {
        PlatPutLE32(out_->data() + 4 + 4 * index, offset);
    }

private:
    static constexpr int kMaxDepth = 512;

    // Room for one node record at the current offset: *at, or false.
    bool Record(uint32_t *at)
    {
        *at = Offset();
        if (*at + kRcPlnNodeRecordSize > limit_)
            return false;
        out_->resize(*at + kRcPlnNodeRecordSize, 0);
        return true;
    }
    void Word(uint32_t at, int i, uint32_t v) { PlatPutLE32(out_->data() + at + 4 * i, v); }

    // The texts of table records that tell how a subquery reading the table
    // is answered, and of the first table read into a hash join's table.
    void Notes()
    {
        if (stmt_ == nullptr)
            return;
        for (const PlanNode *sub : stmt_->subqueries) {
            if (sub == nullptr || sub->subPlan == nullptr)
                continue;
            const rcSubPlanInfo *info = sub->subInfo;
            std::string text;
            if (info != nullptr && info->index != nullptr && info->strategy != RC_SUB_NONE) {
                const char *fn = info->strategy == RC_SUB_SMALLEST  ? "Min("
                                 : info->strategy == RC_SUB_LARGEST ? "Max("
                                                                    : "Eq(";
                const rcTblColumn *c =
                    info->index->keys.empty() ? nullptr : info->index->keys[0].column;
                text = std::string("Opt: Seek ") + fn + (c != nullptr ? c->name : "") + ") [" +
                       info->index->name + "]";
            } else if (info != nullptr && sub->form != 4 &&
                       (info->op == RC_T_LT || info->op == RC_T_LE || info->op == RC_T_GT ||
                        info->op == RC_T_GE)) {
                // ANY and ALL with <, <=, >, >= keep one extreme value.
                bool any = sub->form == 1;
                bool above = info->op == RC_T_GT || info->op == RC_T_GE;
                text = any == above ? "Min(" : "Max(";
                const rcParseNode *item = SelectItem(sub);
                const rcTblColumn *c = rcPlnPlainColumn(item);
                text += (c != nullptr ? c->name : ValueText(item)) + ")";
            }
            if (sub->correlated)
                text += " *";
            if (const PlanNode *t = FirstTable(sub->subPlan->root); t != nullptr && !text.empty())
                notes_[t].subquery = text;
        }
        for (const PlanNode *sub : stmt_->subqueries) {
            if (sub == nullptr || sub->subJoin == nullptr || sub->subPlan == nullptr)
                continue;
            size_t n = sub->subJoin->keys.size();
            if (const PlanNode *t = FirstTable(sub->subPlan->root); t != nullptr)
                notes_[t].hash =
                    std::string(Anti(sub) ? "Hash anti-join on " : "Hash semi-join on ") +
                    std::to_string(n) + (n == 1 ? " key" : " keys");
        }
        for (const PlanNode *join : stmt_->hashJoins) {
            if (join == nullptr || join->hashJoin == nullptr)
                continue;
            size_t n = join->hashJoin->keys.size();
            if (const PlanNode *t = FirstTable(join->hashJoin->build); t != nullptr)
                notes_[t].hash = "Hash join on " + std::to_string(n) + (n == 1 ? " key" : " keys");
        }
        // (A hash join that an execution may turn to probes names both.)
        for (const PlanNode *join : stmt_->probeJoins)
            if (const PlanNode *t = join->kind == PLN_JOIN ? FirstTable(join->second) : nullptr;
                t != nullptr)
                notes_[t].hash = join->hashJoin != nullptr
                                     ? notes_[t].hash + ", or index probes sent together"
                                     : "Index probes sent together";
    }

    // A subquery answered as a join keeps the outer rows it finds no row
    // for: NOT IN, ALL, NOT EXISTS.
    static bool Anti(const PlanNode *sub)
    {
        if (sub->negated || sub->form == 2)
            return true;
        const rcParseNode *n = sub->cond;
        for (int up = 0; n != nullptr && up < 2; ++up) { // predicate, Predicate
            while (n->prev != nullptr)
                n = n->prev;
            n = n->parent;
        }
        return n != nullptr && n->id == RC_N_BooleanPrimary && n->prev != nullptr &&
               n->prev->id == RC_T_NOT;
    }

    // The select-list expression of a subquery: the value its kept rows hold.
    static const rcParseNode *SelectItem(const PlanNode *sub)
    {
        const rcParseNode *p = sub->cond;
        for (const rcParseNode *k = p != nullptr ? p->child : nullptr; k != nullptr; k = k->next) {
            const rcParseNode *q = k->id == RC_N_SubQuery ? k : rcPlnChild(k, RC_N_SubQuery);
            const rcParseNode *spec = q != nullptr ? rcPlnChild(q, RC_N_QuerySpec) : nullptr;
            const rcParseNode *list =
                rcPlnChild(rcPlnChild(spec, RC_N_SelectList), RC_N_SelSubList);
            const rcParseNode *item =
                list != nullptr ? rcPlnChild(list, RC_N_SelSubListItem) : nullptr;
            if (item != nullptr)
                return rcPlnChild(item, RC_N_Expression);
        }
        return nullptr;
    }

    void TableRecord(const PlanNode *node, uint32_t at)
    {
        Word(at, 0, RC_PLNF_TABLE);
        if (node->table != nullptr) {
            std::string name = node->table->name;
            if (!node->table->alias.empty())
                name += " " + node->table->alias;
            name.resize(std::min(name.size(), kRcPlnTableTextMax - 1));
            std::memcpy(out_->data() + at + 8, name.data(), name.size());
        }
        if (node->access != PLN_ACCESS_INDEX || node->index == nullptr)
            Word(at, kTableScanText, Text("No active Index Code."));
        auto it = notes_.find(node);
        if (it != notes_.end()) {
            if (!it->second.subquery.empty())
                Word(at, kTableSubqueryText, Text(it->second.subquery));
            if (!it->second.hash.empty())
                Word(at, kTableHashText, Text(it->second.hash));
        }
    }

    // A table node read through an index: the range record over its record.
    uint32_t RangeRecord(const PlanNode *node, int depth)
    {
        uint32_t at = 0;
        if (!Record(&at))
            return 0;
        Word(at, 0, RC_PLNF_RESTRICT);
        Word(at, 1, 4);
        if (node->table != nullptr)
            Word(at, 2, Text(node->table->name));
        std::string ranges;
        int count = node->keyListCount > 0 ? node->keyListCount : 1;
        for (int i = 0; i < count; ++i)
            ranges += "Filter Range " + std::to_string(i) + ":" + TableRangeText(node, i);
        Word(at, 3, Text(ranges));
        uint32_t table = 0;
        if (Record(&table))
            TableRecord(node, table);
        (void)depth;
        Word(at, 4, table);
        return at;
    }

    void SetFunction(const PlanNode *node, uint32_t at, const PlanNode *child, int depth)
    {
        Word(at, 0, RC_PLNF_SETFUNC);
        Word(at, 1, 8u + node->function);
        // MIN and MAX answered by a seek to the index's first or last key.
        if (node->index != nullptr)
            Word(at, 3,
                 Text("Range:" + RangeText(node->index, 0, "",
                                           node->function == PLN_FN_MAX ? " MAX " : " MIN ", false,
                                           "", "")));
        Word(at, 2, child != nullptr ? Node(child, depth + 1) : 0);
    }

    // A grouping or duplicate removal without a sort: the records of the
    // sorted one, its method as the temporary table's text.
    uint32_t Grouping(const PlanNode *node, int depth)
    {
        const char *method = rcGrpMethodName(node);
        bool distinct = std::strstr(method, "DISTINCT") != nullptr;
        uint32_t top = 0;
        if (!Record(&top))
            return 0;
        Word(top, 0, distinct ? RC_PLNF_DISTINCT : RC_PLNF_GROUPRESULT);
        uint32_t last = top;
        int link = 1; // the word of `last` that takes the next record
        // A new record linked from `last`, whose word next then takes the
        // one after it; false when there is no room.
        auto append = [&](uint32_t *at, int next) {
            if (!Record(at))
                return false;
            Word(last, link, *at);
            last = *at;
            link = next;
            return true;
        };
        if (!distinct) {
            for (const PlanNode *sf : stmt_->setFunctions) {
                if (sf->block != node->block)
                    continue;
                uint32_t at = 0;
                if (!append(&at, 2))
                    return top;
                SetFunction(sf, at, nullptr, depth);
            }
            uint32_t group = 0;
            if (!append(&group, 1))
                return top;
            Word(group, 0, RC_PLNF_GROUP);
        }
        uint32_t temp = 0;
        if (!append(&temp, 1))
            return top;
        TempTable(node, temp, distinct ? "DST_TT" : "GRP_TT", method, depth);
        return top;
    }

    void TempTable(const PlanNode *node, uint32_t at, const std::string &name,
                   const std::string &method, int depth)
    {
        Word(at, 0, RC_PLNF_TEMPTABLE);
        Word(at, 5, Text(name));
        if (!method.empty())
            Word(at, 6, Text(method));
        uint32_t count = node->columnCount;
        uint32_t array = Offset();
        if (count > 0 && array + 8 * count <= limit_) {
            out_->resize(array + 8 * count, 0);
            Word(at, 2, count);
            Word(at, 3, array);
            for (uint32_t i = 0; i < count; ++i) {
                const rcPlnTempColumn &c = node->columns[i];
                std::string text;
                switch (c.kind) {
                case PLN_TTCOL_KEY:
                    text = "KEY" + std::to_string(i + 1) + (c.descending ? " DESC" : "");
                    break;
                case PLN_TTCOL_COLUMN:
                    text = c.column != nullptr && c.column->column != nullptr
                               ? c.column->column->name
                               : "COLUMN";
                    break;
                case PLN_TTCOL_SETFN: text = "SETFN"; break;
                case PLN_TTCOL_LONG: text = "LONG"; break;
                default: text = "BOOKMARK"; break;
                }
                uint32_t t = Text(text);
                PlatPutLE32(out_->data() + array + 8 * i, c.kind);
                PlatPutLE32(out_->data() + array + 8 * i + 4, t);
            }
        }
        Word(at, 4, Node(node->first, depth + 1));
    }

    struct Note {
        std::string subquery;
        std::string hash;
    };

    std::vector<uint8_t> *out_;
    uint32_t limit_;
    const rcPlnStmt *stmt_;
    std::map<const PlanNode *, Note> notes_;
};

// The inputs of the unions in a tree written whole, the first input of
// each being part of the tree: the other inputs, in order, into *trees.
void UnionBranches(const PlanNode *node, std::vector<const PlanNode *> *trees, int depth)
{
    if (node == nullptr || depth > 512 || trees->size() > 4 * kRcPlnMaxTrees)
        return;
    if (node->kind == PLN_UNION && node->unionState != nullptr) {
        const rcPlnUnion *u = node->unionState;
        if (u->inputCount > 0)
            UnionBranches(u->inputs[0].root, trees, depth + 1);
        for (uint16_t i = 1; i < u->inputCount; ++i)
            if (u->inputs[i].root != nullptr)
                trees->push_back(u->inputs[i].root);
        return;
    }
    if (node->kind == PLN_TABLE || node->kind == PLN_SUBQUERY || node->kind == PLN_TEMPSCAN)
        return;
    UnionBranches(node->first, trees, depth + 1);
    if (node->kind == PLN_JOIN || node->kind == PLN_AGGREGATE)
        UnionBranches(node->second, trees, depth + 1);
}

} // namespace

int rcPlnFileBuildBlock(const rcPlnStmt *planner, uint32_t limit, std::vector<uint8_t> *block,
                        std::string *why)
{
    std::vector<const PlanNode *> trees;
    if (planner->plan != nullptr)
        trees.push_back(planner->plan->root);
    for (const PlanNode *sub : planner->subqueries)
        if (sub != nullptr && sub->subPlan != nullptr)
            trees.push_back(sub->subPlan->root);
    // Then the branches of every UNION but its first (written as the union's
    // child), found in the trees so far and in the branches themselves.
    for (size_t t = 0; t < trees.size() && trees.size() <= 4 * kRcPlnMaxTrees; ++t)
        UnionBranches(trees[t], &trees, 0);
    if (trees.size() > kRcPlnMaxTrees) {
        *why = "Query plan not written: the statement has " + std::to_string(trees.size()) +
               " plan trees, a plan record holds " + std::to_string(kRcPlnMaxTrees) + ".";
        return -1;
    }
    if (limit < kRcPlnTreesStart)
        limit = kRcPlnTreesStart;
    if (limit > UINT16_MAX)
        limit = UINT16_MAX & ~3u; // the record's length field
    BlockWriter writer(block, limit, planner);
    for (size_t i = 0; i < trees.size(); ++i)
        writer.SetTree(static_cast<uint32_t>(i), writer.Node(trees[i], 0));
    return 0;
}

int rcPlnFileAppend(const std::string &path, const char *sqlText, const std::vector<uint8_t> &block,
                    std::string *why)
{
    size_t sqlLength = sqlText != nullptr ? strnlen(sqlText, kRcPlnSqlMax) : 0;
    std::vector<uint8_t> record(kRcPlnRecordHeaderSize + sqlLength + 1 + block.size(), 0);
    std::memcpy(record.data(), kRcPlnRecordMagic, 4);
    PlatPutLE16(record.data() + 4, static_cast<uint16_t>(block.size()));
    PlatPutLE16(record.data() + 6, static_cast<uint16_t>(sqlLength + 1));
    if (sqlLength > 0)
        std::memcpy(record.data() + kRcPlnRecordHeaderSize, sqlText, sqlLength);
    if (!block.empty())
        std::memcpy(record.data() + kRcPlnRecordHeaderSize + sqlLength + 1, block.data(),
                    block.size());

    // Private to its owner, and never written through a symbolic link.
    int fd = PlatFileOpen(path.c_str(), PLAT_OPEN_READWRITE | PLAT_OPEN_PRIVATE);
    if (fd < 0 && !PlatFileExists(path.c_str()))
        fd = PlatFileOpen(path.c_str(), PLAT_OPEN_READWRITE | PLAT_OPEN_CREATE |
                                            PLAT_OPEN_EXCLUSIVE | PLAT_OPEN_PRIVATE);
    auto fail = [&](const char *what) {
        *why = std::string("Query plan not written: unable to ") + what + " " + path + " (" +
               std::strerror(PlatLastError()) + ").";
        if (fd >= 0)
            PlatFileClose(fd);
        return -1;
    };
    if (fd < 0)
        return fail("open");
    if (!PlatFileLockExclusive(fd))
        return fail("lock");
    int64_t end = PlatFileSeek(fd, 0, 2);
    if (end < 0)
        return fail("seek in");
    if (end == 0) {
        uint8_t header[kRcPlnFileHeaderSize];
        std::memcpy(header, kRcPlnFileMagic, 4);
        PlatPutLE16(header + 4, kRcPlnFileVersion);
        PlatPutLE16(header + 6, kRcPlnFileRevision);
        if (PlatFileWrite(fd, header, sizeof header) != static_cast<int64_t>(sizeof header))
            return fail("write");
    }
    if (PlatFileWrite(fd, record.data(), record.size()) != static_cast<int64_t>(record.size()))
        return fail("write");
    PlatFileUnlock(fd);
    if (!PlatFileClose(fd)) {
        fd = -1;
        return fail("close");
    }
    return 0;
}

int rcSpyQueryPlan(const char *path, const char *sqlText, const rcPlnStmt *planner,
                   rcErrorQueue *errors, uint32_t limit)
{
    if (path == nullptr || path[0] == '\0' || planner == nullptr)
        return 0;
    rcDriverLockHold hold;
    std::vector<uint8_t> block;
    std::string why;
    if (rcPlnFileBuildBlock(planner, limit, &block, &why) == 0 &&
        rcPlnFileAppend(path, sqlText, block, &why) == 0)
        return 0;
    if (errors != nullptr)
        rcErrPost5171(errors, why.c_str());
    return 1;
}
