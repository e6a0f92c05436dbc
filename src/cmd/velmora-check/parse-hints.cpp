/*
 * Turns the text of a failed parse into likely causes. ExplainParseFailure takes the message line
 * by line and picks the route by its prefix: "yaml: line N" is a syntax failure, explained by
 * looking at the configuration text, while "line N" is a decode failure, explained from its own
 * wording. A helper that finds no match returns an empty string, which adds nothing to the result.
 */
#include "cmd/velmora-check/parse-hints.hpp"

#include <charconv>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/base/ascii.hpp"

namespace check {

namespace {

// The views point into text, which must outlive them. A final newline adds no empty line, but
// blank lines in between are kept so that numbers stay right: "a\n\nb\n" gives three lines.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// lineNumber reads the number after prefix at the start of s.
std::optional<size_t> lineNumber(std::string_view s, std::string_view prefix) {
    if (!s.starts_with(prefix)) {
        return std::nullopt;
    }
    size_t n = 0;
    const char* first = s.data() + prefix.size();
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), n);
    if (ec != std::errc() || end == first) {
        return std::nullopt;
    }
    return n;
}

// valueOf is the value a decode problem quotes: "... `V` into ...".
std::string_view valueOf(std::string_view problem) {
    // Searching for the first backtick and the last closing mark keeps a value whole when it holds
    // backticks itself.
    const size_t open = problem.find('`');
    const size_t close = problem.rfind("` into ");
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
        return {};
    }
    return problem.substr(open + 1, close - open - 1);
}

// Accepts 30, 1.5 and .5, but not a sign, a second point, a lone point or an empty value. Only
// such a value makes sense with a unit simply put behind it.
bool isPlainNumber(std::string_view v) {
    bool digit = false;
    bool point = false;
    for (char c : v) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// Looks through the whole file instead of the reported line, and names the first line with a tab
// in its indentation. Lines of nothing but blanks are passed over.
std::string tabHint(const std::vector<std::string_view>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t indent = lines[i].find_first_not_of(" \t");
        const std::string_view lead = lines[i].substr(0, indent);
        if (lead.find('\t') != std::string_view::npos && indent != std::string_view::npos) {
            return "line " + std::to_string(i + 1) + " is indented with a tab; YAML indents with spaces only";
        }
    }
    return {};
}

// reservedStartHint: a plain value may not begin with @ or `, which the
// YAML reader reports as a character that cannot start any token.
std::string reservedStartHint(const std::vector<std::string_view>& lines, size_t line) {
    // The number comes from the message, so it is checked before it is used as an index.
    if (line == 0 || line > lines.size()) {
        return {};
    }
    const std::string_view l = lines[line - 1];
    const size_t colon = l.find(": ");
    // After "key: " the value starts at the next character that is not a space. Without a colon
    // the line may be a list item, so for "  - @x" the dash and the spaces are skipped and the @
    // is found.
    const size_t value =
        colon == std::string_view::npos ? l.find_first_not_of(" -") : l.find_first_not_of(' ', colon + 2);
    if (value != std::string_view::npos && (l[value] == '@' || l[value] == '`')) {
        return "line " + std::to_string(line) + ": a value that begins with " + std::string(1, l[value]) +
               " must be quoted";
    }
    return {};
}

// Works from the endings of the message alone. A problem that ends in "`30` into a duration" gets
// the advice to write 30s, while a value such as 30x is no plain number and gets no hint.
std::string decodeHint(std::string_view problem) {
    const std::optional<size_t> line = lineNumber(problem, "line ");
    if (!line) {
        return {};
    }
    const std::string at = "line " + std::to_string(*line) + ": ";
    const std::string_view v = valueOf(problem);
    if (problem.ends_with("into a duration") && isPlainNumber(v)) {
        return at + "a duration needs a unit: " + std::string(v) + "s for " + std::string(v) + " seconds (or ms, m, h)";
    }
    if (problem.ends_with("into a boolean")) {
        const std::string lower = ascii::ToLower(v);
        // The !!str tag shows that the value was read as text. The comparison ignores case, so a
        // quoted True leads to the advice to write true.
        if (problem.find("!!str `") != std::string_view::npos && (lower == "true" || lower == "false")) {
            return at + "\"" + std::string(v) + "\" in quotes is text, not a boolean: write " + lower +
                   " without quotes";
        }
        if (problem.find("!!int `") != std::string_view::npos) {
            return at + "a boolean is true or false, not a number";
        }
    }
    return {};
}

}  // namespace

std::string ExplainParseFailure(std::string_view text, std::string_view message) {
    const std::vector<std::string_view> lines = linesOf(text);
    std::string hints;
    auto add = [&hints](const std::string& hint) {
        // Several problems can lead to the same cause, above all the tab hint, so a hint already
        // in the result is not added again.
        if (!hint.empty() && hints.find(hint) == std::string::npos) {
            hints += hints.empty() ? hint : "\n" + hint;
        }
    };
    for (std::string_view problem : linesOf(message)) {
        if (const std::optional<size_t> line = lineNumber(problem, "yaml: line ")) {
            if (problem.find("cannot start any token") != std::string_view::npos) {
                add(reservedStartHint(lines, *line));
            }
            add(tabHint(lines));
            continue;
        }
        add(decodeHint(problem));
    }
    return hints;
}

}  // namespace check
