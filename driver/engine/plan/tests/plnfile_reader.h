// A reader of query-plan files for the tests, built to the file's layout
// and nothing else: it checks the header, every record's lengths and
// terminators, and follows each plan tree through the words the layout
// defines for each record class, checking every offset before it follows
// it. A word the layout does not define for a class must be 0, except the
// further texts of table, temporary-table and subquery records (valid text
// offsets); an unknown class fails the file. Each tree comes back as its
// classes in pre-order ("9 2 3") and as a dump of its records, one line per
// record indented by depth: the class (and subtype), then its texts in word
// order, quoted, with CR, LF and TAB written as \r, \n and \t.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine/plan/rcplnfile.h"

struct PlnFileRecord {
    std::string sql;
    uint16_t sqlLengthField = 0;
    uint32_t blockLength = 0;
    // Per tree: the classes of its nodes in pre-order, e.g. "9 2 3".
    std::vector<std::string> trees;
    // Per tree: the dump of its records.
    std::vector<std::string> dumps;
    std::vector<std::string> tables; // names in table records, in tree order
    std::vector<std::string> joins;  // the subtype of each join record, in tree order
    // The method texts of temporary tables (w6) and the further texts of
    // table records (w17..), in tree order.
    std::vector<std::string> methods;
    std::vector<std::string> notes;
};

class PlnFileReader {
public:
    // False with the fault in error.
    bool Read(const std::vector<uint8_t> &file, std::vector<PlnFileRecord> *records)
    {
        records->clear();
        if (file.size() < kRcPlnFileHeaderSize || std::memcmp(file.data(), "SPY", 4) != 0 ||
            U16(file.data() + 4) != kRcPlnFileVersion || U16(file.data() + 6) != 1)
            return Fail("bad file header");
        size_t at = kRcPlnFileHeaderSize;
        while (at < file.size()) {
            if (file.size() - at < kRcPlnRecordHeaderSize || std::memcmp(&file[at], "QRY", 4) != 0)
                return Fail("bad record header at " + std::to_string(at));
            PlnFileRecord r;
            r.blockLength = U16(&file[at + 4]);
            r.sqlLengthField = U16(&file[at + 6]);
            size_t sqlAt = at + kRcPlnRecordHeaderSize;
            if (r.sqlLengthField == 0 || file.size() - sqlAt < r.sqlLengthField + r.blockLength)
                return Fail("record runs past the end of the file");
            if (file[sqlAt + r.sqlLengthField - 1] != 0 ||
                std::memchr(&file[sqlAt], 0, r.sqlLengthField) !=
                    &file[sqlAt + r.sqlLengthField - 1])
                return Fail("SQL text does not end where its length says");
            r.sql.assign(reinterpret_cast<const char *>(&file[sqlAt]), r.sqlLengthField - 1);
            block_ = &file[sqlAt + r.sqlLengthField];
            blockLength_ = r.blockLength;
            if (blockLength_ < kRcPlnTreesStart)
                return Fail("plan block shorter than its offset table");
            record_ = &r;
            for (uint32_t i = 0; i < kRcPlnMaxTrees; ++i) {
                uint32_t off = U32(block_ + 4 + 4 * i);
                if (off == 0)
                    continue;
                std::string classes, dump;
                if (!Walk(off, &classes, &dump, 0))
                    return false;
                r.trees.push_back(classes);
                r.dumps.push_back(dump);
            }
            records->push_back(r);
            at = sqlAt + r.sqlLengthField + r.blockLength;
        }
        return true;
    }

    std::string error;

private:
    static uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
    static uint32_t U32(const uint8_t *p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
               (uint32_t(p[3]) << 24);
    }
    bool Fail(const std::string &why)
    {
        error = why;
        return false;
    }
    static std::string Quoted(const std::string &text)
    {
        std::string out = "\"";
        for (char c : text)
            out += c == '\r'   ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                   : c == '\t' ? std::string("\\t")
                               : std::string(1, c);
        return out + "\"";
    }
    // A text: inside the block, 4-aligned, terminated within 256 bytes.
    bool Text(uint32_t off, std::string *out)
    {
        out->clear();
        if (off == 0)
            return true;
        if (off % 4 != 0 || off < kRcPlnTreesStart || off >= blockLength_)
            return Fail("text offset " + std::to_string(off) + " outside the block");
        const void *nul = std::memchr(block_ + off, 0, blockLength_ - off);
        if (nul == nullptr || static_cast<const uint8_t *>(nul) - (block_ + off) > 255)
            return Fail("text at " + std::to_string(off) + " is not terminated in time");
        out->assign(reinterpret_cast<const char *>(block_ + off));
        return true;
    }
    // The words from..34 of a record that the layout leaves unused: all 0.
    bool Unused(const uint8_t *rec, int from, uint32_t cls)
    {
        for (int i = from; i < static_cast<int>(kRcPlnNodeRecordSize / 4); ++i)
            if (U32(rec + 4 * i) != 0)
                return Fail("class " + std::to_string(cls) + " record uses word " +
                            std::to_string(i) + ", which the layout does not define");
        return true;
    }
    // Texts in the words from..34 (further texts of a class that has them).
    bool Texts(const uint8_t *rec, int from, std::string *line, std::vector<std::string> *into)
    {
        for (int i = from; i < static_cast<int>(kRcPlnNodeRecordSize / 4); ++i) {
            std::string t;
            if (!Text(U32(rec + 4 * i), &t))
                return false;
            if (U32(rec + 4 * i) != 0) {
                *line += " w" + std::to_string(i) + "=" + Quoted(t);
                if (into != nullptr)
                    into->push_back(t);
            }
        }
        return true;
    }
    bool Walk(uint32_t off, std::string *classes, std::string *dump, int depth)
    {
        if (depth > 600)
            return Fail("tree too deep");
        if (off % 4 != 0 || off < kRcPlnTreesStart || off + kRcPlnNodeRecordSize > blockLength_)
            return Fail("node offset " + std::to_string(off) + " outside the block");
        const uint8_t *rec = block_ + off;
        auto w = [&](int i) { return U32(rec + 4 * i); };
        uint32_t cls = w(0);
        if (!classes->empty())
            *classes += ' ';
        *classes += std::to_string(cls);
        std::string line(2 * static_cast<size_t>(depth), ' ');
        line += std::to_string(cls);
        std::vector<uint32_t> children;
        std::string text;
        switch (cls) {
        case RC_PLNF_JOIN:
            if (w(1) < 5 || w(1) > 8)
                return Fail("join subtype " + std::to_string(w(1)));
            line += "/" + std::to_string(w(1));
            record_->joins.push_back(std::to_string(w(1)));
            children = {w(2), w(3)};
            if (!Unused(rec, 4, cls))
                return false;
            break;
        case RC_PLNF_RESTRICT:
            if (w(1) != 3 && w(1) != 4)
                return Fail("restriction subtype " + std::to_string(w(1)));
            line += "/" + std::to_string(w(1));
            if (!Text(w(2), &text))
                return false;
            line += " " + Quoted(text);
            if (w(1) == 4) {
                if (!Text(w(3), &text))
                    return false;
                line += " " + Quoted(text);
            } else if (w(3) != 0) {
                return Fail("filter record with a range text");
            }
            children = {w(4)};
            if (!Unused(rec, 5, cls))
                return false;
            break;
        case RC_PLNF_TABLE: {
            if (std::memchr(rec + 8, 0, kRcPlnTableTextMax) == nullptr)
                return Fail("table record without terminator");
            std::string name(reinterpret_cast<const char *>(rec + 8));
            record_->tables.push_back(name);
            line += " " + name;
            if (w(1) != 0)
                return Fail("table record uses word 1");
            if (!Texts(rec, 17, &line, &record_->notes))
                return false;
            break;
        }
        case RC_PLNF_DISTINCT:
        case RC_PLNF_GROUPRESULT:
        case RC_PLNF_GROUP:
        case RC_PLNF_UNION:
            children = {w(1)};
            if (!Unused(rec, 2, cls))
                return false;
            break;
        case RC_PLNF_SETFUNC:
            if (w(1) < 9 || w(1) > 13)
                return Fail("set-function subtype " + std::to_string(w(1)));
            line += "/" + std::to_string(w(1));
            if (!Text(w(3), &text))
                return false;
            if (w(3) != 0) {
                if (text.rfind("Range:", 0) != 0)
                    return Fail("set-function range text without \"Range:\"");
                line += " " + Quoted(text);
            }
            children = {w(2)};
            if (!Unused(rec, 4, cls))
                return false;
            break;
        case RC_PLNF_AGGREGATE:
            children = {w(1), w(2)};
            if (!Unused(rec, 3, cls))
                return false;
            break;
        case RC_PLNF_TEMPTABLE: {
            uint32_t count = w(2), array = w(3);
            if (w(1) != 0)
                return Fail("temporary-table record uses word 1");
            if (count > 0 &&
                (array % 4 != 0 || array < kRcPlnTreesStart || array + 8 * count > blockLength_))
                return Fail("column array outside the block");
            line += " [";
            for (uint32_t i = 0; i < count; ++i) {
                if (!Text(U32(block_ + array + 8 * i + 4), &text))
                    return false;
                line +=
                    (i > 0 ? ", " : "") + std::to_string(U32(block_ + array + 8 * i)) + ":" + text;
            }
            line += "]";
            if (!Texts(rec, 5, &line, nullptr) || !Text(w(6), &text))
                return false;
            if (w(6) != 0)
                record_->methods.push_back(text);
            children = {w(4)};
            break;
        }
        case RC_PLNF_SUBQUERY:
            if (w(1) < 14 || w(1) > 17)
                return Fail("subquery subtype " + std::to_string(w(1)));
            line += "/" + std::to_string(w(1));
            if (!Texts(rec, 2, &line, nullptr))
                return false;
            break;
        default: return Fail("unknown node class " + std::to_string(cls));
        }
        *dump += line + "\n";
        for (uint32_t child : children)
            if (child != 0 && !Walk(child, classes, dump, depth + 1))
                return false;
        return true;
    }

    const uint8_t *block_ = nullptr;
    uint32_t blockLength_ = 0;
    PlnFileRecord *record_ = nullptr;
};
