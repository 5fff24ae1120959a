// The connection options: one row per keyword, every fact about it in that row.
//
// Connection-string parsing, the odbc.ini lookups, browse answers, the output
// connection string, trace masking, the engine options read at connect and
// the SET statements all read this table. The rows that have an attribute
// entry (kind not 0) come first, in the order of the connection's attribute
// table, so a row's position is its attribute index (RC_ATTR_*). The data
// module's own settings are not rows here: the data module names them at
// connection allocation and they land in the attribute entries after these,
// handed to the session by name.
#pragma once

#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcopt_engine.h"

#include <cstddef>
#include <cstdint>

// Where a keyword's value lands.
enum rcKeywordLand : uint8_t {
    RC_LAND_SOURCE,  // connection attribute naming the data source or driver
    RC_LAND_LOGIN,   // connection attribute: user or password of the session
    RC_LAND_CONNECT, // connection attribute: database path, code page
    RC_LAND_ENGINE,  // engine option: optBit of the connection's option mask
};

// How a connection-string value of the keyword is checked.
enum rcKeywordCheck : uint8_t {
    RC_CHECK_NAME, // names a thing: only ";" and "=" refused, a braced name holds anything
    RC_CHECK_TEXT, // an unbraced value holds none of "[]{}(),;?*=!@"
};

// How an engine option's value is read.
enum rcKeywordValue : uint8_t {
    RC_VALUE_TEXT,   // kept as text (not an engine option)
    RC_VALUE_SWITCH, // "F..." or "0..." off, anything else on; SET takes ON or not
    RC_VALUE_NUMBER, // a number, set by its SET statement only
    RC_VALUE_COUNT,  // a number at connect (at least its default); a switch in SET
};

struct rcKeywordDef {
    const char *keyword;      // connection-string key, odbc.ini key, SET name
    const char *defaultValue; // used when neither string nor data source gives one; null none
    uint32_t labelId;         // string id shown in browse strings; 0 none
    uint16_t kind;            // RC_ATTR_KIND_* of its attribute entry; 0 no entry
    rcKeywordLand land;
    uint32_t optBit; // RC_OPT_* bit, RC_LAND_ENGINE only
    rcKeywordValue value;
    rcKeywordCheck check;
    bool secret;    // masked in trace lines
    bool atConnect; // a connect reads it; a connection string naming one
                    // that is not read is told so (5175)
};

// clang-format off
inline constexpr rcKeywordDef rcKeywordTable[] = {
    // keyword         default labelId kind                 land             optBit                value            check          secret connect
    {"DSN",            nullptr, 0, RC_ATTR_KIND_SOURCE, RC_LAND_SOURCE,  0,                    RC_VALUE_TEXT,   RC_CHECK_NAME, false, true},
    {"DRIVER",         nullptr, 0, RC_ATTR_KIND_SOURCE, RC_LAND_SOURCE,  0,                    RC_VALUE_TEXT,   RC_CHECK_NAME, false, true},
    {"UID",            nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_LOGIN,   0,                    RC_VALUE_TEXT,   RC_CHECK_TEXT, false, true},
    {"PWD",            nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_LOGIN,   0,                    RC_VALUE_TEXT,   RC_CHECK_TEXT, true,  true},
    {"DBQ",            nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_CONNECT, 0,                    RC_VALUE_TEXT,   RC_CHECK_TEXT, false, true},
    {"CODEPAGE",       nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_CONNECT, 0,                    RC_VALUE_TEXT,   RC_CHECK_TEXT, false, true},
    {"QryPlan",        nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_QRYPLAN,       RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"DrmSpy",         nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_DRMSPY,        RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"ValidateIndex",  nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_VALIDATEINDEX, RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"Statistics",     nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_STATISTICS,    RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"SafeOpt",        nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_SAFEOPT,       RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"TxnModel",       nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_TXNMODEL,      RC_VALUE_NUMBER, RC_CHECK_TEXT, false, false},
    {"PrsSpy",         nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_PRSSPY,        RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoJoinOpt",      nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_NOJOINOPT,     RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"FiltSpy",        nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_FILTSPY,       RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoFiltOpt",      nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_NOFILTOPT,     RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoStackCheck",   nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_NOSTACKCHECK,  RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoIndexes",      nullptr, 0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_NOINDEXES,     RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"MaxColSupport",  "256",   0, RC_ATTR_KIND_VALUE,  RC_LAND_ENGINE,  RC_OPT_MAXCOLSUPPORT, RC_VALUE_COUNT,  RC_CHECK_TEXT, false, true},
    // Engine options without an attribute entry: a connection string naming
    // one is told so (5175); the data source's settings and SET give them.
    {"DebugLevel",     nullptr, 0, 0,                   RC_LAND_ENGINE,  RC_OPT_DEBUGLEVEL,    RC_VALUE_NUMBER, RC_CHECK_TEXT, false, false},
    {"TraceExact",     nullptr, 0, 0,                   RC_LAND_ENGINE,  RC_OPT_TRACEEXACT,    RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoGetDataOpt",   nullptr, 0, 0,                   RC_LAND_ENGINE,  RC_OPT_NOGETDATAOPT,  RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoOptSort",      nullptr, 0, 0,                   RC_LAND_ENGINE,  RC_OPT_NOOPTSORT,     RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
    {"NoHashOpt",      nullptr, 0, 0,                   RC_LAND_ENGINE,  RC_OPT_NOHASHOPT,     RC_VALUE_SWITCH, RC_CHECK_TEXT, false, true},
};
// clang-format on

inline constexpr size_t kRcKeywordCount = sizeof rcKeywordTable / sizeof rcKeywordTable[0];

namespace rc_keywords_detail {

constexpr uint32_t CountEntries()
{
    uint32_t n = 0;
    while (n < kRcKeywordCount && rcKeywordTable[n].kind != 0)
        ++n;
    return n;
}

constexpr bool EntriesComeFirst()
{
    for (size_t i = CountEntries(); i < kRcKeywordCount; ++i)
        if (rcKeywordTable[i].kind != 0)
            return false;
    return true;
}

constexpr bool Is(uint32_t index, const char *keyword)
{
    const char *a = rcKeywordTable[index].keyword;
    while (*a && *a == *keyword)
        ++a, ++keyword;
    return *a == *keyword;
}

constexpr uint32_t ReadDecimal(const char *text)
{
    uint32_t n = 0;
    while (*text >= '0' && *text <= '9')
        n = n * 10 + static_cast<uint32_t>(*text++ - '0');
    return n;
}

constexpr const rcKeywordDef &Find(const char *keyword)
{
    for (uint32_t i = 0; i < kRcKeywordCount; ++i)
        if (Is(i, keyword))
            return rcKeywordTable[i];
    return rcKeywordTable[0];
}

} // namespace rc_keywords_detail

// The rows with an attribute entry: entries 0 to kRcStaticKeywords - 1 of a
// connection's attribute table.
inline constexpr uint32_t kRcStaticKeywords = rc_keywords_detail::CountEntries();

static_assert(rc_keywords_detail::EntriesComeFirst(), "attribute rows come first");
static_assert(kRcStaticKeywords < kRcAttrTableSize, "room for the data module's keywords");
static_assert(rc_keywords_detail::Is(RC_ATTR_DSN, "DSN") &&
                  rc_keywords_detail::Is(RC_ATTR_DRIVER, "DRIVER") &&
                  rc_keywords_detail::Is(RC_ATTR_UID, "UID") &&
                  rc_keywords_detail::Is(RC_ATTR_PWD, "PWD") &&
                  rc_keywords_detail::Is(RC_ATTR_DBQ, "DBQ") &&
                  rc_keywords_detail::Is(RC_ATTR_CODEPAGE, "CODEPAGE"),
              "attribute indexes name their rows");
static_assert(rc_keywords_detail::ReadDecimal(
                  rc_keywords_detail::Find("MaxColSupport").defaultValue) == kRcMinMaxColSupport,
              "the column count's default is its least value");

// The row of keyword (compared without regard to case, over length
// characters), or null.
const rcKeywordDef *rcKeywordFind(const char *keyword, size_t length);
