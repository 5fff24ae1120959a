// Join push-down accepted: the virtual tables the data module names for the
// joined tables are opened ("_PA_VJT" and the id) as tables of the
// statement, their columns linked to the joined tables' columns, and a copy
// of the statement's tree is rewritten to read them (see rcplnjoinpd.h).
//
// A virtual table's columns are those of its joined tables, the tables in
// the order of the tables array and each table's columns in its own order,
// named as in their table: the columns of a table are found, by name, in
// its part of the virtual table. The copy keeps the semantic records of the
// tree; its column references of joined tables name the linked columns,
// the first of a group's tables in the FROM list reads the virtual table
// and the others go, the pushed equalities leave the WHERE clause, and a
// pushed LEFT OUTER JOIN becomes the virtual table with what else its ON
// condition held joining the WHERE clause.
#include "driver/engine/plan/rcplnjoinpd.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <set>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstr.h"
#include "driver/engine/tam/tam.h"

namespace {

constexpr uint32_t kColumnNameWord = 4;       // of the engine's column-catalog record
constexpr uint32_t kVirtualTableIds = 0x8000; // table ids of virtual tables

bool IsEnd(int32_t rc) { return rc == kDrmErrNoCurrentRecord || rc == kDrmErrKeyNotFound; }

// The column names of a table, in its catalog's order; false when the
// catalog cannot be read.
bool ColumnNames(TamSession *s, TamTableHandle *h, std::vector<std::string> *out)
{
    TamInfoRecord rec{};
    if (TamGetTableColumnInfo(s, h, nullptr, &rec) != 0 || rec.handle == nullptr)
        return false;
    int32_t rc = 0;
    for (rc = TamMove(s, rec.handle, kDrmMoveFirst); rc == 0;
         rc = TamMove(s, rec.handle, kDrmMoveNext)) {
        char name[kTamNameMax + 2] = {};
        uint32_t got = 0;
        rc = TamGetColumn(s, rec.handle, rec.word[kColumnNameWord], name, kTamNameMax + 1, &got,
                          nullptr, SQL_CHAR);
        if (rc != 0 && rc != kDrmWarnTruncated)
            break;
        out->push_back(name);
    }
    TamCloseTable(s, rec.handle);
    return IsEnd(rc);
}

// Takes the predicates in gone out of a search condition; true when nothing
// is left of it.
bool Prune(rcParseNode *cond, const std::set<const rcParseNode *> &gone)
{
    rcParseNode *first = cond->child;
    if (first == nullptr)
        return true;
    if (first->id == RC_N_SearchCond && first->next != nullptr && first->next->id == RC_T_AND &&
        first->next->next != nullptr) {
        rcParseNode *second = first->next->next;
        bool a = Prune(first, gone), b = Prune(second, gone);
        if (a && b)
            return true;
        if (a || b) {
            rcParseNode *kept = a ? second : first;
            cond->child = kept->child; // the condition is what is left
        }
        return false;
    }
    if (first->id == RC_N_BooleanPrimary && first->next == nullptr) {
        rcParseNode *inner = first->child;
        if (inner != nullptr && inner->id == '(' && inner->next != nullptr &&
            inner->next->id == RC_N_SearchCond)
            return Prune(inner->next, gone);
        if (inner != nullptr && inner->id == RC_N_Predicate && inner->child != nullptr)
            return gone.count(inner->child) != 0;
    }
    return false;
}

// Unlinks item from the sibling chain under parent together with a comma
// beside it.
void RemoveItem(rcParseNode *parent, rcParseNode *item)
{
    rcParseNode **link = &parent->child;
    rcParseNode *before = nullptr;
    while (*link != nullptr && *link != item) {
        before = *link;
        link = &(*link)->next;
    }
    if (*link == nullptr)
        return;
    if (item->next != nullptr && item->next->id == ',') {
        *link = item->next->next;
    } else if (before != nullptr && before->id == ',') {
        // Unlink the comma before it: find the link to that comma.
        rcParseNode **c = &parent->child;
        while (*c != before)
            c = &(*c)->next;
        *c = item->next;
    } else {
        *link = item->next;
    }
}

// The entry of a TableRef's TableName.
rcTblEntry *EntryOf(const rcParseNode *tableRef)
{
    const rcParseNode *name = rcPlnChild(tableRef, RC_N_TableName);
    return name != nullptr ? static_cast<rcTblEntry *>(name->sem) : nullptr;
}

void SetEntry(rcParseNode *tableRef, rcTblEntry *entry)
{
    if (rcParseNode *name = const_cast<rcParseNode *>(rcPlnChild(tableRef, RC_N_TableName)))
        name->sem = entry;
}

// cond AND more, as a search condition: a new node over both.
bool AndInto(rcMemPool pool, rcParseNode *cond, rcParseNode *more)
{
    rcParseNode *left = rcPrsNewNode(pool, RC_N_SearchCond, cond->child);
    rcParseNode *op = rcPrsNewNameNode(pool, RC_T_AND, "AND");
    if (left == nullptr || op == nullptr)
        return false;
    left->next = op;
    op->next = more;
    more->next = nullptr;
    cond->child = left;
    return true;
}

struct Rewrite {
    rcPlnStmt *stmt;
    const rcJpdOffer &offer;
    std::map<const rcTblEntry *, uint32_t> vidOf;        // joined table -> virtual id
    std::map<uint32_t, rcTblEntry *> virtuals;           // virtual id -> its entry
    std::map<const rcTblColumn *, rcTblColumn *> linked; // joined column -> virtual column
    std::vector<rcTblEntry *> opened;

    ~Rewrite()
    {
        for (rcTblEntry *e : opened)
            rcJpdCloseVirtualTable(stmt, e);
    }

    // Opens the virtual table of id and links its columns; false when it
    // cannot be had or its columns do not answer the joined tables'.
    bool Open(uint32_t id, const std::set<const rcTblEntry *> &nullable)
    {
        std::vector<const rcTblEntry *> joined;
        for (size_t i = 0; i < offer.tables.size(); ++i)
            if (offer.virtualIds[i] == id)
                joined.push_back(offer.tables[i]);
        char name[32];
        std::snprintf(name, sizeof name, "%s%ld", "_PA_VJT", static_cast<long>(id));
        auto *e = new (std::nothrow) rcTblEntry;
        if (e == nullptr)
            return false;
        opened.push_back(e);
        e->path = joined.front()->path;
        e->name = name;
        e->id = kVirtualTableIds + static_cast<uint32_t>(opened.size());
        if (TamOpenTable(stmt->session, nullptr, e->path.c_str(), name, 0, &e->handle) != 0) {
            e->handle = nullptr;
            return false;
        }
        std::vector<std::string> names;
        if (!ColumnNames(stmt->session, e->handle, &names))
            return false;
        e->columns.resize(names.size());
        size_t part = 0;
        for (const rcTblEntry *t : joined) {
            if (part + t->columns.size() > names.size())
                return false;
            for (const rcTblColumn &c : t->columns) {
                size_t at = part;
                while (at < part + t->columns.size() &&
                       rcUtlStrCompare(names[at].c_str(), c.name.c_str(), 0) != 0)
                    ++at;
                if (at == part + t->columns.size())
                    return false;
                rcTblColumn &v = e->columns[at];
                v = c;
                v.name = names[at];
                v.number = static_cast<uint32_t>(at + 1);
                v.owner = e;
                if (nullable.count(t) != 0)
                    v.type.flags |= RC_SEM_NULLABLE;
                linked[&c] = &v;
            }
            part += t->columns.size();
        }
        for (size_t i = 0; i < e->columns.size(); ++i)
            if (e->columns[i].owner == nullptr) { // a column no joined table has
                e->columns[i].name = names[i];
                e->columns[i].number = static_cast<uint32_t>(i + 1);
                e->columns[i].owner = e;
            }
        virtuals[id] = e;
        return true;
    }

    // The rewritten copy of root, or none when the rewrite cannot be made.
    const rcParseNode *Apply(const rcParseNode *root)
    {
        std::map<const rcParseNode *, rcParseNode *> map;
        rcParseNode *copy = rcPlnCopyTree(stmt->pool, root, true, &map);
        if (copy == nullptr)
            return nullptr;
        rcParseNode *block = copy->id == RC_N_FullSelectStmt ? copy->child : copy;
        rcParseNode *from = const_cast<rcParseNode *>(rcPlnChild(block, RC_N_TableRefList));
        if (from == nullptr)
            return nullptr;
        auto copyOf = [&](const rcParseNode *n) -> rcParseNode * {
            auto it = map.find(n);
            return it != map.end() ? it->second : nullptr;
        };
        std::set<const rcParseNode *> gone;
        for (const rcJpdCond &c : offer.conds)
            gone.insert(copyOf(c.predicate));
        // FROM: the first table of each group reads its virtual table.
        std::set<uint32_t> placed;
        std::vector<rcParseNode *> remainders;
        std::vector<rcParseNode *> items;
        for (rcParseNode *k = from->child; k != nullptr; k = k->next)
            if (k->id != ',')
                items.push_back(k);
        for (rcParseNode *item : items) {
            rcParseNode *ref = item;
            if (item->id == RC_N_LeftOuterJoin) {
                rcParseNode *left = item->child;
                rcParseNode *right = nullptr, *on = nullptr;
                for (rcParseNode *k = left; k != nullptr; k = k->next) {
                    if (k != left && k->id == RC_N_TableRef)
                        right = k;
                    else if (k->id == RC_N_SearchCond)
                        on = k;
                }
                auto l = vidOf.find(EntryOf(left)), r = vidOf.find(EntryOf(right));
                bool joinedL = l != vidOf.end(), joinedR = r != vidOf.end();
                if (!joinedL && !joinedR)
                    continue;
                bool pushed = false;
                for (const rcJpdCond &c : offer.conds)
                    pushed = pushed || (c.outerJoin != nullptr && copyOf(c.outerJoin) == item);
                if (!pushed || !joinedL || !joinedR || l->second != r->second ||
                    left->id != RC_N_TableRef || on == nullptr)
                    return nullptr; // an outer join the virtual table does not make
                if (!Prune(on, gone))
                    remainders.push_back(on);
                // The outer join is now the virtual table.
                left->next = item->next;
                rcParseNode **link = &from->child;
                while (*link != item)
                    link = &(*link)->next;
                *link = left;
                ref = left;
            }
            if (ref->id != RC_N_TableRef)
                continue;
            auto v = vidOf.find(EntryOf(ref));
            if (v == vidOf.end())
                continue;
            if (placed.insert(v->second).second)
                SetEntry(ref, virtuals[v->second]);
            else
                RemoveItem(from, ref);
        }
        // WHERE: the pushed equalities go, the rest of pushed ON clauses come.
        rcParseNode *where = const_cast<rcParseNode *>(rcPlnChild(block, RC_N_WhereSearchCond_Opt));
        rcParseNode *cond = where != nullptr
                                ? const_cast<rcParseNode *>(rcPlnChild(where, RC_N_SearchCond))
                                : nullptr;
        if (cond != nullptr && Prune(cond, gone)) {
            cond->child = nullptr;
        }
        for (rcParseNode *more : remainders) {
            rcParseNode *wrapped = rcPrsNewNode(stmt->pool, RC_N_SearchCond, more->child);
            if (wrapped == nullptr)
                return nullptr;
            if (cond == nullptr) {
                rcParseNode *word = rcPrsNewNameNode(stmt->pool, RC_T_WHERE, "WHERE");
                cond = wrapped;
                if (word == nullptr)
                    return nullptr;
                word->next = cond;
                where = rcPrsNewNode(stmt->pool, RC_N_WhereSearchCond_Opt, word);
                if (where == nullptr)
                    return nullptr;
                where->next = from->next;
                from->next = where;
            } else if (cond->child == nullptr) {
                cond->child = wrapped->child;
            } else if (!AndInto(stmt->pool, cond, wrapped)) {
                return nullptr;
            }
        }
        if (where != nullptr && cond != nullptr && cond->child == nullptr)
            RemoveItem(block, where);
        // Column references of joined tables read the virtual tables.
        for (auto &[original, node] : map) {
            (void)original;
            if (node->id != RC_N_ColName || node->sem == nullptr)
                continue;
            auto l = linked.find(static_cast<const rcTblColumn *>(node->sem));
            if (l != linked.end())
                node->sem = l->second;
        }
        rcPrsLinkTree(copy);
        return copy;
    }
};

} // namespace

void rcJpdCloseVirtualTable(rcPlnStmt *stmt, rcTblEntry *entry)
{
    if (entry->handle != nullptr && stmt->session != nullptr)
        TamCloseTable(stmt->session, entry->handle);
    delete entry;
}

int16_t rcJpdUseVirtualTables(rcPlnStmt *stmt, const rcJpdOffer &offer, const rcParseNode *root,
                              const rcParseNode **planRoot, std::vector<rcTblEntry *> *opened)
{
    *planRoot = root;
    try {
        Rewrite w{stmt, offer, {}, {}, {}, {}};
        for (size_t i = 0; i < offer.tables.size(); ++i)
            if (offer.virtualIds[i] != 0)
                w.vidOf[offer.tables[i]] = offer.virtualIds[i];
        // Every condition's two tables must stand in one virtual table.
        std::set<const rcTblEntry *> nullable;
        std::vector<uint32_t> ids;
        for (const rcJpdCond &c : offer.conds) {
            auto l = w.vidOf.find(c.left->owner), r = w.vidOf.find(c.right->owner);
            if (l == w.vidOf.end() || r == w.vidOf.end() || l->second != r->second)
                return 0;
            if (c.outerJoin != nullptr)
                nullable.insert(c.right->owner);
            if (std::find(ids.begin(), ids.end(), l->second) == ids.end())
                ids.push_back(l->second);
        }
        for (uint32_t id : ids)
            if (!w.Open(id, nullable))
                return 0; // the engine joins the tables itself
        const rcParseNode *copy = w.Apply(root);
        if (copy == nullptr)
            return 0;
        opened->reserve(opened->size() + w.opened.size()); // the insert cannot throw then
        opened->insert(opened->end(), w.opened.begin(), w.opened.end());
        w.opened.clear();
        *planRoot = copy;
        return 0;
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
}
