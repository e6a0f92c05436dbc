#include "platform/dotenv/dotenv.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/dotenv/limits.hpp"
#include "platform/fsutil/read-file.hpp"

namespace dotenv {

namespace {

using limits::MaxExpandedBytes;
using limits::MaxLineBytes;
using limits::MaxValueBytes;

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view trimWhiteSpace(std::string_view s) {
    while (!s.empty() && isWhiteSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isWhiteSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view trimSpaces(std::string_view s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

size_t countOf(std::string_view s, char c) {
    size_t n = 0;
    for (char x : s) {
        n += x == c ? 1 : 0;
    }
    return n;
}

// stripComment keeps a "#" that sits inside a quoted value. A piece holding a
// lone quote opens or closes the quote; the piece that closes it is kept, as
// is every piece while a quote is open and always the first piece.
std::string stripComment(std::string_view line) {
    std::string kept;
    bool quoteOpen = false;
    bool anyRetained = false;
    size_t start = 0;
    while (true) {
        const size_t hash = line.find('#', start);
        const std::string_view piece =
            line.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start);
        bool retained = false;
        if (countOf(piece, '"') == 1 || countOf(piece, '\'') == 1) {
            quoteOpen = !quoteOpen;
            retained = !quoteOpen;
        }
        if (!retained) {
            retained = !anyRetained || quoteOpen;
        }
        if (retained) {
            if (anyRetained) {
                kept.push_back('#');
            }
            kept.append(piece);
            anyRetained = true;
        }
        if (hash == std::string_view::npos) {
            break;
        }
        start = hash + 1;
    }
    return kept;
}

std::string_view stripExport(std::string_view key) {
    constexpr std::string_view prefix = "export";
    if (key.size() > prefix.size() && key.starts_with(prefix) && isWhiteSpace(key[prefix.size()])) {
        return trimWhiteSpace(key.substr(prefix.size()));
    }
    return key;
}

using Known = std::unordered_map<std::string, std::string>;

// expansionBudget is what references may still copy into the file's values.
// It and the value's own limit are checked before each copy, so a file that
// would outgrow them fails without allocating what it asks for.
struct expansionBudget {
    size_t fileLeft = MaxExpandedBytes;
};

std::unexpected<Error> valueTooLong() { return Fail("value expands past " + std::to_string(MaxValueBytes) + " bytes"); }

// expand replaces $NAME and ${NAME} with what earlier lines gave NAME; a
// backslash before "$" keeps the "$" literal and is itself dropped. It fails
// when the value would pass its own limit or the file's.
Result<std::string> expand(std::string_view s, const Known& known, expansionBudget& budget) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
            out.push_back('$');
            i += 2;
            continue;
        }
        if (c != '$') {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t nameStart = i + 1;
        const bool braced = nameStart < s.size() && s[nameStart] == '{';
        if (braced) {
            ++nameStart;
        }
        size_t nameEnd = nameStart;
        while (nameEnd < s.size() && isNameChar(s[nameEnd])) {
            ++nameEnd;
        }
        const bool closed = !braced || (nameEnd < s.size() && s[nameEnd] == '}');
        if (nameEnd == nameStart || !closed) {
            out.push_back('$');
            ++i;
            continue;
        }
        const auto found = known.find(std::string(s.substr(nameStart, nameEnd - nameStart)));
        if (found != known.end()) {
            const size_t n = found->second.size();
            if (out.size() + n > MaxValueBytes) {
                return valueTooLong();
            }
            if (n > budget.fileLeft) {
                return Fail("references expand past " + std::to_string(MaxExpandedBytes) + " bytes in all");
            }
            budget.fileLeft -= n;
            out.append(found->second);
        }
        i = braced ? nameEnd + 1 : nameEnd;
    }
    if (out.size() > MaxValueBytes) {
        return valueTooLong();
    }
    return out;
}

// unescapeDoubleQuoted turns \n and \r into line ends first, then lets a
// backslash stand for the character after it, except before "$", which the
// expansion step treats on its own.
std::string unescapeDoubleQuoted(std::string_view s) {
    std::string lineEnds;
    lineEnds.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
            lineEnds.push_back(s[i + 1] == 'n' ? '\n' : '\r');
            ++i;
        } else {
            lineEnds.push_back(s[i]);
        }
    }
    std::string out;
    out.reserve(lineEnds.size());
    for (size_t i = 0; i < lineEnds.size(); ++i) {
        if (lineEnds[i] == '\\' && i + 1 < lineEnds.size() && lineEnds[i + 1] != '$') {
            out.push_back(lineEnds[i + 1]);
            ++i;
        } else {
            out.push_back(lineEnds[i]);
        }
    }
    return out;
}

Result<std::string> parseValue(std::string_view raw, const Known& known, expansionBudget& budget) {
    const std::string_view value = trimSpaces(raw);
    if (value.size() < 2) {
        return std::string(value);
    }
    const std::string_view inner = value.substr(1, value.size() - 2);
    if (value.front() == '\'' && value.back() == '\'') {
        return std::string(inner);
    }
    if (value.front() == '"' && value.back() == '"') {
        return expand(unescapeDoubleQuoted(inner), known, budget);
    }
    return expand(value, known, budget);
}

bool isSkipped(std::string_view line) {
    const std::string_view trimmed = trimWhiteSpace(line);
    return trimmed.empty() || trimmed.front() == '#';
}

std::string lineError(size_t number, std::string_view what) {
    return "line " + std::to_string(number) + ": " + std::string(what);
}

}  // namespace

Result<Entries> Parse(std::string_view fileBytes) {
    // Editors on some systems begin a UTF-8 file with a byte order mark; it
    // is no part of the first key.
    if (fileBytes.starts_with("\xEF\xBB\xBF")) {
        fileBytes.remove_prefix(3);
    }
    Entries entries;
    std::unordered_map<std::string, size_t> position;
    Known known;
    expansionBudget budget;
    size_t number = 0;
    size_t start = 0;
    while (start < fileBytes.size()) {
        ++number;
        const size_t lf = fileBytes.find('\n', start);
        const size_t end = lf == std::string_view::npos ? fileBytes.size() : lf;
        std::string_view line = fileBytes.substr(start, end - start);
        start = end + 1;
        if (line.size() > MaxLineBytes) {
            return Fail(lineError(number, "longer than 65535 bytes"));
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (isSkipped(line)) {
            continue;
        }
        const std::string content = line.find('#') == std::string_view::npos ? std::string(line) : stripComment(line);
        const size_t colon = content.find(':');
        const size_t equals = content.find('=');
        const size_t split =
            colon != std::string::npos && (equals == std::string::npos || colon < equals) ? colon : equals;
        if (split == std::string::npos) {
            return Fail(lineError(number, "neither \"=\" nor \":\""));
        }
        std::string key(stripExport(trimWhiteSpace(std::string_view(content).substr(0, split))));
        Result<std::string> parsed = parseValue(std::string_view(content).substr(split + 1), known, budget);
        if (!parsed) {
            return Fail(lineError(number, parsed.error().Message));
        }
        std::string value = std::move(*parsed);
        known[key] = value;
        const auto [at, inserted] = position.try_emplace(key, entries.size());
        if (inserted) {
            entries.emplace_back(std::move(key), std::move(value));
        } else {
            entries[at->second].second = std::move(value);
        }
    }
    return entries;
}

Result<void> Load(const std::string& path) {
    const Result<std::string> bytes = fsutil::ReadFile(path);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const Result<Entries> entries = Parse(*bytes);
    if (!entries) {
        return Fail(entries.error().Within(path + ": "));
    }
    // setenv cannot hold an empty name or a NUL byte; such a file is refused
    // before anything is set rather than applied halfway or truncated.
    for (const auto& [key, value] : *entries) {
        if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            return Fail(path + ": cannot set \"" + key + "\" in the environment");
        }
    }
    for (const auto& [key, value] : *entries) {
        if (std::getenv(key.c_str()) != nullptr) {
            continue;
        }
        if (::setenv(key.c_str(), value.c_str(), 1) != 0) {
            const int err = errno;
            return Fail("setenv " + key + ": " + std::strerror(err), err);
        }
    }
    return {};
}

}  // namespace dotenv
