/*
 * Turns a Problem record into the one-line text a user reads. Format picks the wording by kind and
 * fills it from the record's fields, with found and expected wording the two halves of a kind
 * mismatch. Values taken from the document pass through Shown, while Detail is inserted as it
 * stands.
 */
#include "platform/yaml/problem.hpp"

#include "platform/base/hex.hpp"

namespace yaml {

namespace {

// Long values are shortened in problem texts so that each stays one line.
constexpr size_t maxShownValue = 40;

std::string_view expected(Expectation e) {
    switch (e) {
        case Expectation::Text:
            return "text";
        case Expectation::Boolean:
            return "a boolean";
        case Expectation::Unsigned:
            return "an unsigned whole number";
        case Expectation::Duration:
            return "a duration";
        case Expectation::List:
            return "a list";
        case Expectation::Mapping:
            return "a mapping";
        case Expectation::None:
            break;
    }
    return "a value";
}

// Collections show their tag alone; any other node also shows its text, so an Int scalar 42 reads
// "!!int `42`".
std::string found(const Problem& p) {
    switch (p.Found) {
        case NodeKind::Sequence:
            return "!!seq";
        case NodeKind::Mapping:
            return "!!map";
        default:
            return std::string(KindTag(p.FoundScalar)) + " `" + Shown(p.Value) + "`";
    }
}

}  // namespace

std::string Shown(std::string_view v) {
    std::string out;
    size_t end = v.size();
    bool cut = false;
    if (end > maxShownValue) {
        end = maxShownValue;
        // v[end] is the first byte dropped, in range because v is longer than the limit. While it
        // is a UTF-8 continuation byte the cut moves back, so no character is split: with a
        // two-byte character at offsets 39 and 40, end goes from 40 to 39.
        while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) {
            --end;
        }
        cut = true;
    }
    for (char c : v.substr(0, end)) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be escaped as
        // control bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            hex::AppendByte(out, u);
        } else {
            out += c;
        }
    }
    if (cut) {
        out += "...";
    }
    return out;
}

std::string Format(const Problem& p) {
    const std::string line = "line " + std::to_string(p.Line) + ": ";
    switch (p.Kind) {
        case ProblemKind::NoDocument:
            return "EOF";
        case ProblemKind::Syntax:
            return p.Line == 0 ? "yaml: " + p.Detail : "yaml: " + line + p.Detail;
        case ProblemKind::WrongKind:
            return line + "cannot decode " + found(p) + " into " + std::string(expected(p.Expected));
        case ProblemKind::DuplicateKey:
            return line + "mapping key \"" + Shown(p.Value) + "\" already defined at line " +
                   std::to_string(p.FirstLine);
        case ProblemKind::BadMergeValue:
            return line + "a merge key takes a mapping or a list of mappings";
        case ProblemKind::MergesItself:
            return line + "a mapping merges itself";
        case ProblemKind::ExcessiveAliasing:
            return "document contains excessive aliasing";
        case ProblemKind::Meaning:
            break;
    }
    return line + p.Detail;
}

}  // namespace yaml
