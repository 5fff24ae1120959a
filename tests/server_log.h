// Reading qxserver's request log in tests: the requests logged since the
// last look, so a test sees what one statement sent to the server.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The lines of `text` (the whole log) after the first *seen bytes that hold
// both "request" and `what`, each cut to start at "request"; *seen becomes the
// size of text, so the next call sees only what was logged in between.
inline std::vector<std::string> QxLogRequestsSince(const std::string &text, size_t *seen,
                                                   const std::string &what)
{
    std::vector<std::string> out;
    size_t pos = *seen;
    *seen = text.size();
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t at = line.find("request");
        if (at != std::string::npos && line.find(what) != std::string::npos)
            out.push_back(line.substr(at));
        pos = end + 1;
    }
    return out;
}

// The requests logged after the first *seen bytes of `text`, counted by
// code; *seen moves on as above. `reads` gets the count of the server's
// reads they came in: each request line starts "link L channel C read=N
// request", and a run of lines with the same start are the requests of one
// read (those a client sends together without awaiting a reply).
inline std::map<int, int> QxLogRequestCounts(const std::string &text, size_t *seen,
                                             size_t *reads = nullptr)
{
    std::map<int, int> codes;
    const size_t from = *seen;
    for (const std::string &line : QxLogRequestsSince(text, seen, "code=")) {
        size_t at = line.find("code=");
        codes[std::stoi(line.substr(at + 5))] += 1;
    }
    size_t runs = 0;
    std::string last;
    for (size_t at = text.find("read=", from); at != std::string::npos;
         at = text.find("read=", at + 1)) {
        size_t start = text.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string read = text.substr(start, text.find(' ', at) - start);
        runs += read != last ? 1 : 0;
        last = read;
    }
    if (reads)
        *reads = runs;
    return codes;
}
