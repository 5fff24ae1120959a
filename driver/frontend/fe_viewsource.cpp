// Views kept by the data module (see fe_view.h): when the data source
// reports that it keeps views (RC_SRC_CAP_VIEWS), CREATE VIEW, DROP VIEW and
// the lookups of statement preparation and the catalog functions go to the
// table-access layer instead of the view files.
#include "driver/frontend/fe_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/tam/tam.h"
#include "platform/strings.h"

namespace {

// The definition text a view may have, its NUL included.
constexpr uint32_t kSourceTextSize = 20000;
// Column records asked for when the connection gives no column limit.
constexpr uint16_t kSourceColumnsDefault = 255;
// The one TamOpenView result that is reported as a missing or invalid password; every other
// nonzero result counts as the view not being found.
constexpr int32_t kDrmPasswordRequired = -1905;

// Strips one pair of double quotes only when both ends carry one, so "\"Sales\"" gives "Sales"
// while a lone "\"" stays as it is; a null text gives "".
std::string Unquote(const char *text)
{
    std::string s = text != nullptr ? text : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// Posts msg with the string-table text textId filled with arg.
int PostText(rcStmt *stmt, uint32_t msg, uint32_t textId, const std::string &arg,
             int32_t native = 0)
{
    // snprintf cuts a formatted text longer than the buffer, so the message stays bounded whatever
    // arg holds.
    char text[600];
    std::snprintf(text, sizeof text, rcUtlLoadString(textId), arg.c_str());
    rcErrPost(rcVwErrors(stmt), msg, nullptr, native, text);
    return -1;
}

// Posts the message mapped from the data module's code, with that code as the native error and no
// text of its own.
int PostDrm(rcStmt *stmt, int32_t code)
{
    rcErrPost(rcVwErrors(stmt), rcErrMapDrm(code), nullptr, code, nullptr);
    return -1;
}

// Null when the statement has no connection; only rcVwLoadFromSource checks for that, the others
// pass it straight to the table-access layer.
TamSession *Session(rcStmt *stmt)
{
    return stmt->conn != nullptr ? stmt->conn->session() : nullptr;
}

} // namespace

bool rcVwFromSource(const rcStmt *stmt)
{
    return (stmt->sourceInfo.capabilities & RC_SRC_CAP_VIEWS) != 0;
}

// The qualifier starts as the connection's and a RC_T_PATH child overrides it; when several
// IDENTIFIER children occur the last one wins; both lose their surrounding quotes.
void rcVwNodeName(const rcStmt *stmt, const rcParseNode *nameNode, std::string *qualifier,
                  std::string *name)
{
    const char *conn = stmt->conn != nullptr ? stmt->conn->qualifier() : nullptr;
    *qualifier = conn != nullptr ? conn : "";
    name->clear();
    for (const rcParseNode *c = nameNode != nullptr ? nameNode->child : nullptr; c != nullptr;
         c = c->next) {
        if (c->id == RC_T_PATH)
            *qualifier = Unquote(c->text);
        else if (c->id == RC_T_IDENTIFIER)
            *name = Unquote(c->text);
    }
}

// Returns 1000 when the view cannot be had unposted (no session, empty or over-long name, any open
// failure but the password one), -1 once a message is posted, 0 when the catalogue holds the view.
int rcVwLoadFromSource(rcStmt *stmt, const char *qualifier, const char *name, uint16_t *columnCount,
                       rcViewEntry *entry)
{
    TamSession *session = Session(stmt);
    if (session == nullptr || name == nullptr || name[0] == '\0' ||
        std::strlen(name) > kRcVwNameMax)
        return 1000;
    rcViewCatalog *cat = rcVwCatalogSlot(stmt);
    if (cat == nullptr)
        return -1;
    // With no connection limit, 255 records of kRcVwColumnSize bytes each are offered to the
    // source.
    uint16_t limit =
        stmt->sourceInfo.maxColumns != 0 ? stmt->sourceInfo.maxColumns : kSourceColumnsDefault;
    std::vector<char> text(kSourceTextSize, '\0');
    std::vector<uint8_t> records(size_t(limit) * kRcVwColumnSize, 0);
    uint32_t got = 0;
    // conn is non-null here because a null connection already gave a null session and returned
    // 1000.
    const char *database = qualifier != nullptr ? qualifier : stmt->conn->qualifier();
    int32_t rc = TamOpenView(session, database, name, text.data(), kSourceTextSize, records.data(),
                             static_cast<uint32_t>(records.size()), &got);
    if (rc == kDrmPasswordRequired)
        return PostText(stmt, RC_ENG_GENERAL_NO_TEXT, RC_TXT_MISSING_INVALID_PASSWORD_TABLE, name,
                        rc);
    if (rc != 0)
        return 1000;
    // Forces a terminator so strlen below stays inside the buffer even if the source filled all of
    // it.
    text.back() = '\0';
    // Only whole records count, capped at the limit: a got of two and a half records gives 2.
    size_t count = std::min<size_t>(got / kRcVwColumnSize, limit);
    std::vector<rcViewColumn> columns(count);
    std::string why;
    for (size_t i = 0; i < count; ++i)
        if (!rcVwDecodeColumn(records.data() + i * kRcVwColumnSize, &columns[i], &why))
            return PostText(stmt, RC_MSG_GENERAL_ERROR, RC_TXT_UNABLE_OPEN_TABLE, name);
    size_t length = std::strlen(text.data());
    if (count == 0 || length == 0)
        return PostText(stmt, RC_MSG_GENERAL_ERROR, RC_TXT_UNABLE_OPEN_TABLE, name);
    // The catalogue holds this view as its one entry, its record loaded.
    cat->current = rcViewEntry{};
    // The name's length was bounded by kRcVwNameMax on entry, and the entry was just zeroed.
    std::memcpy(cat->current.name, name, std::strlen(name));
    cat->current.columnCount = static_cast<uint16_t>(count);
    // Counts the NUL, clamped so a long text cannot wrap the 16-bit field.
    cat->current.textLength = static_cast<uint16_t>(std::min<size_t>(length + 1, UINT16_MAX));
    cat->columns = std::move(columns);
    cat->text.assign(text.data(), length);
    if (columnCount != nullptr)
        *columnCount = cat->current.columnCount;
    if (entry != nullptr)
        *entry = cat->current;
    return 0;
}

int rcVwSourceCreate(rcStmt *stmt, const rcParseNode *createRoot,
                     std::vector<rcViewColumn> *records, const std::string &text)
{
    std::string qualifier, name;
    rcVwNodeName(stmt, rcPrsChildOf(createRoot, RC_N_ViewedTableName), &qualifier, &name);
    uint32_t caps = stmt->sourceInfo.capabilities;
    // Names are upper-cased only when the source asks for it and table names are not compared with
    // case.
    bool upper = (caps & RC_SRC_CAP_UPPER_NAMES) != 0 && (caps & RC_VW_CAP_TABLE_CASE) == 0;
    std::vector<uint8_t> buffer(records->size() * kRcVwColumnSize, 0);
    for (size_t i = 0; i < records->size(); ++i) {
        rcViewColumn &r = (*records)[i];
        // Changes the caller's records in place, so they keep the upper-cased names after the
        // call.
        if (upper)
            for (char *p = r.name; *p != '\0'; ++p)
                *p = PlatAsciiUpper(*p);
        rcVwEncodeColumn(r, buffer.data() + i * kRcVwColumnSize);
    }
    int32_t rc = TamCreateView(Session(stmt), qualifier.c_str(), name.c_str(), buffer.data(),
                               static_cast<uint32_t>(buffer.size()), text.c_str());
    if (rc != 0) {
        // Two messages end up posted: the data module's own, then the general create failure
        // naming the view.
        PostDrm(stmt, rc);
        return PostText(stmt, RC_MSG_GENERAL_ERROR, RC_TXT_UNABLE_CREATE_TABLE, name);
    }
    return 0;
}

int rcVwSourceDrop(rcStmt *stmt, const rcParseNode *dropRoot)
{
    std::string qualifier, name;
    rcVwNodeName(stmt, rcPrsChildOf(dropRoot, RC_N_ViewedTableName), &qualifier, &name);
    int32_t rc = TamDeleteView(Session(stmt), qualifier.c_str(), name.c_str());
    return rc != 0 ? PostDrm(stmt, rc) : 0;
}

int rcVwSourceCheckDrop(rcStmt *stmt, const rcParseNode *dropRoot)
{
    std::string qualifier, name;
    rcVwNodeName(stmt, rcPrsChildOf(dropRoot, RC_N_ViewedTableName), &qualifier, &name);
    int r = rcVwLoadFromSource(stmt, qualifier.c_str(), name.c_str(), nullptr, nullptr);
    // Loading a view that exists also replaces the catalogue's current entry; a not-found answer
    // becomes the invalid-view-name error.
    if (r == 1000) {
        rcErrPost(rcVwErrors(stmt), RC_ENG_INVALID_VIEW_TABLE_NAME, nullptr, 0, nullptr);
        return -1;
    }
    return r;
}
