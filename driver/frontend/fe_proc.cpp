// Procedure call statements (see fe_proc.h).
#include "driver/frontend/fe_proc.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexeproc.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tree/rcstmt.h"

namespace {

void Leaves(const rcParseNode *n, std::vector<const rcParseNode *> *out)
{
    for (; n != nullptr; n = n->next) {
        if (n->child != nullptr)
            Leaves(n->child, out);
        else
            out->push_back(n);
    }
}

bool IsNumber(uint16_t id)
{
    return id == RC_T_USINT_LIT || id == RC_T_DECNUM_LIT || id == RC_T_APPROX_NUM_LIT;
}

// An argument: a parameter, a literal (a number with its sign, or a text),
// or anything else.
rcPrcCallArg ReadArg(const rcParseNode *expr, uint32_t *params)
{
    std::vector<const rcParseNode *> leaves;
    Leaves(expr->child, &leaves);
    rcPrcCallArg a;
    if (leaves.size() == 1 && leaves[0]->id == '?') {
        a.kind = RC_PRC_ARG_PARAM;
        a.param = (*params)++;
    } else if (leaves.size() == 1 && leaves[0]->id == RC_T_CHAR_STR_LIT) {
        a.kind = RC_PRC_ARG_LITERAL;
        a.literal = leaves[0]->text != nullptr ? leaves[0]->text : "";
        a.literalIsText = true;
    } else if ((leaves.size() == 1 && IsNumber(leaves[0]->id)) ||
               (leaves.size() == 2 && (leaves[0]->id == '-' || leaves[0]->id == '+') &&
                IsNumber(leaves[1]->id))) {
        a.kind = RC_PRC_ARG_LITERAL;
        if (leaves.size() == 2 && leaves[0]->id == '-')
            a.literal = "-";
        a.literal += leaves.back()->text != nullptr ? leaves.back()->text : "";
    } else {
        // Parameters inside keep their numbers.
        for (const rcParseNode *leaf : leaves)
            if (leaf->id == '?')
                ++*params;
    }
    return a;
}

// The table entry describing the procedure's result columns: one column a
// result column, numbered from 1 in the procedure's order, read through the
// procedure's handle.
std::unique_ptr<rcTblEntry> ResultTable(const rcPrcCall &call, const char *qualifier)
{
    auto entry = std::make_unique<rcTblEntry>();
    entry->kind = RC_TBL_PROCEDURE;
    entry->name = call.name;
    entry->path = qualifier != nullptr ? qualifier : "";
    entry->handle = call.handle;
    for (const rcPrcColumnDesc &d : call.results) {
        rcTblColumn c;
        c.name = d.name;
        c.number = static_cast<uint32_t>(entry->columns.size() + 1);
        c.type.sqlType = d.sqlType;
        c.type.length = (d.sqlType == SQL_LONGVARCHAR || d.sqlType == SQL_LONGVARBINARY)
                            ? RC_SEM_LONG_LENGTH
                            : d.length;
        c.type.precision = static_cast<uint16_t>(d.length);
        c.type.scale = d.scale;
        entry->columns.push_back(std::move(c));
    }
    for (rcTblColumn &c : entry->columns)
        c.owner = entry.get();
    return entry;
}

// A call with result columns becomes a query over the procedure's rows: the
// tree is replaced by a select of every result column of a table that the
// table list takes from prep->procedureTable.
int RewriteAsQuery(rcPrepared *prep, const rcPrcCall &call, const char *qualifier,
                   rcErrorQueue *errors)
{
    for (const rcPrcColumnDesc &d : call.results)
        if (d.name[0] == '\0')
            return rcErrRaise(errors, RC_ENG_INVALID_DUPLICATE_DRM_COLTYP_SPECIFIED);
    std::string text = std::string("SELECT * FROM ") + call.name;
    rcParseNode *root = nullptr;
    if (rcPrsParseLocked(prep->arena, text.c_str(), &root, false) != RC_PRS_OK) {
        rcPrsPostLastError(errors);
        return -1;
    }
    prep->procedureTable = ResultTable(call, qualifier);
    prep->root = root;
    prep->kind = RC_KIND_QUERY;
    prep->selectRoot = 1;
    return 0;
}

} // namespace

bool rcFeReadCall(const rcParseNode *root, rcPrcCallText *out)
{
    if (root == nullptr || root->id != RC_N_Procedure)
        return false;
    uint32_t params = 0;
    for (const rcParseNode *k = root->child; k != nullptr; k = k->next) {
        switch (k->id) {
        case RC_N_ProcedureReturnValue:
            out->returnValue = true;
            out->returnParam = params++;
            break;
        case RC_N_ProcedureName:
            out->name = k->child != nullptr && k->child->text != nullptr ? k->child->text : "";
            break;
        case RC_N_SFParmList:
            for (const rcParseNode *e = k->child; e != nullptr; e = e->next)
                if (e->id == RC_N_Expression)
                    out->args.push_back(ReadArg(e, &params));
            break;
        default: break;
        }
    }
    return true;
}

int rcFePrepareCall(rcPrepared *prep, rcErrorQueue *errors)
{
    rcPrcCallText text;
    if (!rcFeReadCall(prep->root, &text))
        return rcErrRaise(errors, RC_MSG_SYNTAX_ERROR);
    rcStmtConn *conn = prep->stmt != nullptr ? prep->stmt->conn : nullptr;
    TamSession *session = conn != nullptr ? conn->session() : nullptr;
    if (session == nullptr)
        return rcErrRaise(errors, RC_MSG_DRIVER_NOT_CAPABLE);
    std::shared_ptr<rcPrcCall> call(new (std::nothrow) rcPrcCall, [](rcPrcCall *c) {
        rcPrcClose(c);
        delete c;
    });
    if (call == nullptr)
        return rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
    if (rcPrcPrepare(call.get(), rcPrcTamModule(session), conn->qualifier(), text, errors) != 0)
        return -1;
    // The call's markers, numbered in the order of the text.
    uint32_t markers = text.returnValue ? text.returnParam + 1 : 0;
    for (const rcPrcCallArg &a : text.args)
        if (a.kind == RC_PRC_ARG_PARAM && a.param + 1 > markers)
            markers = a.param + 1;
    // The call owns the procedure's handle from here on (the table entry of
    // its rows only borrows it).
    prep->call = call;
    if ((call->flags & RC_PRC_RESULTS) != 0 &&
        RewriteAsQuery(prep, *call, conn->qualifier(), errors) != 0)
        return -1;
    prep->params.resize(markers);
    return 0;
}
