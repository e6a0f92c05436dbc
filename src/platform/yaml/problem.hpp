#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/yaml/node.hpp"
#include "platform/yaml/resolve.hpp"

namespace yaml {

enum class ProblemKind {
    NoDocument,         // the stream holds no document at all
    Syntax,             // the text is not YAML; Detail is the reader's account
    WrongKind,          // a value of another kind than the reader wanted
    DuplicateKey,       // Value is the key, FirstLine where it came first
    BadMergeValue,      // a merge key's value is no mapping or list of mappings
    MergesItself,       // a mapping is among the mappings it merges
    ExcessiveAliasing,  // the walk ran out of its budget; Line is 0
    Meaning,            // a well-formed value the caller cannot take; Detail says why
};

// Expectation is what a reader wanted of a value.
enum class Expectation { None, Text, Boolean, Unsigned, Duration, List, Mapping };

// Problem is one problem found in a document, kept as fields, so that a
// caller that explains problems reads what happened rather than a text.
struct Problem {
    ProblemKind Kind = ProblemKind::Meaning;
    size_t Line = 0;  // 1-based; 0 where the problem has no line
    Expectation Expected = Expectation::None;
    // The value found, for WrongKind: its node kind, a scalar's resolved
    // kind and its text as written.
    NodeKind Found = NodeKind::Scalar;
    ScalarKind FoundScalar = ScalarKind::Str;
    std::string Value{};
    size_t FirstLine = 0;
    std::string Detail{};
};

// Format gives a problem's one-line text, the one place the texts are made.
std::string Format(const Problem& p);

// Shown gives a value as problem texts show it: shortened, with control
// bytes escaped, so that every problem stays on one line.
std::string Shown(std::string_view value);

}  // namespace yaml
