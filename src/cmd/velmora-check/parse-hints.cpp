/*
 * Looks for likely causes of a configuration that fails to decode, by matching the problems from
 * conf::ConfigProblems against a few known mistakes. A syntax problem sends it back to the raw
 * text, split into lines, to look for a tab or a reserved first character. A value of the wrong
 * kind is explained from the problem's own fields. ExplainParseFailure joins what they find into
 * one string.
 */
#include "cmd/velmora-check/parse-hints.hpp"

#include <cstddef>
#include <vector>

#include "conf/config.hpp"
#include "platform/base/ascii.hpp"
#include "platform/yaml/problem.hpp"

namespace check {

namespace {

// The views point into text, so they are good only as long as it is. A final newline adds no empty
// line: "a\n" gives one line, "a\n\n" gives two.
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

// Digits with at most one point: "30", "1.5" and "5." pass, while "", ".", "-5" and "1.2.3" do
// not.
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

// Names the first such line only. A line of nothing but blanks has no indent position and is
// passed over.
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
    // Problem lines count from 1, so 0 or a number past the end has no text to look at.
    if (line == 0 || line > lines.size()) {
        return {};
    }
    const std::string_view l = lines[line - 1];
    const size_t colon = l.find(": ");
    // In "key: @x" the colon is at 3 and the search starts at 5, on the "@". Without ": " the
    // value may be a list item, so "  - @x" is searched past its spaces and dashes.
    const size_t value =
        colon == std::string_view::npos ? l.find_first_not_of(" -") : l.find_first_not_of(' ', colon + 2);
    if (value != std::string_view::npos && (l[value] == '@' || l[value] == '`')) {
        return "line " + std::to_string(line) + ": a value that begins with " + std::string(1, l[value]) +
               " must be quoted";
    }
    return {};
}

std::string decodeHint(const yaml::Problem& p) {
    if (p.Kind != yaml::ProblemKind::WrongKind || p.Found != yaml::NodeKind::Scalar) {
        return {};
    }
    const std::string at = "line " + std::to_string(p.Line) + ": ";
    const std::string& v = p.Value;
    if (p.Expected == yaml::Expectation::Duration && isPlainNumber(v)) {
        return at + "a duration needs a unit: " + v + "s for " + v + " seconds (or ms, m, h)";
    }
    if (p.Expected == yaml::Expectation::Boolean) {
        const std::string lower = ascii::ToLower(v);
        if (p.FoundScalar == yaml::ScalarKind::Str && (lower == "true" || lower == "false")) {
            return at + "\"" + v + "\" in quotes is text, not a boolean: write " + lower + " without quotes";
        }
        if (p.FoundScalar == yaml::ScalarKind::Int) {
            return at + "a boolean is true or false, not a number";
        }
    }
    return {};
}

}  // namespace

std::string ExplainParseFailure(std::string_view text) {
    const std::vector<std::string_view> lines = linesOf(text);
    std::string hints;
    auto add = [&hints](const std::string& hint) {
        // Several syntax problems can lead to the same tab hint, which is kept once.
        if (!hint.empty() && hints.find(hint) == std::string::npos) {
            hints += hints.empty() ? hint : "\n" + hint;
        }
    };
    for (const yaml::Problem& p : conf::ConfigProblems(text)) {
        if (p.Kind == yaml::ProblemKind::Syntax) {
            // libyaml says no more than this of a character that no token
            // may begin with.
            if (p.Detail.find("cannot start any token") != std::string::npos) {
                add(reservedStartHint(lines, p.Line));
            }
            add(tabHint(lines));
            continue;
        }
        add(decodeHint(p));
    }
    return hints;
}

}  // namespace check
