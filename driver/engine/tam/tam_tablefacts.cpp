// The tables' catalog facts of a table-access session (see tam_tablefacts.h).
#include "driver/engine/tam/tam_tablefacts.h"

#include <map>
#include <utility>

#include "driver/engine/tam/tam.h"

// Entries are keyed by the exact (path, table) strings, so two spellings of one table are two
// entries. std::map never moves its nodes on insert, so a pointer handed out stays valid until the
// map is cleared.
struct TamTableFactsCache {
    std::map<std::pair<std::string, std::string>, TamTableFacts> tables;
};

TamTableFacts *TamFindTableFacts(TamSession *session, const std::string &path,
                                 const std::string &table)
{
    if (session == nullptr || session->tableFacts == nullptr)
        return nullptr;
    // Find never creates the cache or an entry. With no cache yet, or no entry for the key, it
    // returns null.
    auto at = session->tableFacts->tables.find({path, table});
    return at == session->tableFacts->tables.end() ? nullptr : &at->second;
}

TamTableFacts *TamKeepTableFacts(TamSession *session, const std::string &path,
                                 const std::string &table)
{
    if (session == nullptr)
        return nullptr;
    // The cache is allocated at the first keep and stays until TamFreeTableFacts.
    if (session->tableFacts == nullptr)
        session->tableFacts = new TamTableFactsCache;
    // operator[] makes a new entry with both read flags false and empty vectors. A second keep of
    // the same key returns that same entry.
    return &session->tableFacts->tables[{path, table}];
}

void TamForgetTableFacts(TamSession *session)
{
    if (session != nullptr && session->tableFacts != nullptr)
        session->tableFacts->tables.clear();
}

void TamFreeTableFacts(TamSession *session)
{
    if (session == nullptr)
        return;
    // Deleting null does nothing, so freeing twice or freeing an unused session is harmless.
    delete session->tableFacts;
    session->tableFacts = nullptr;
}
