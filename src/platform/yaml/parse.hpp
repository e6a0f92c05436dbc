#pragma once

#include <expected>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/yaml/node.hpp"
#include "platform/yaml/problem.hpp"

namespace yaml {

// Parse reads the first document of a YAML stream into a node tree. Later
// documents are not read at all, so their syntax does not matter. A stream
// without any document fails with the text "EOF".
Result<Document> Parse(std::string_view text);

// ReadDocument is Parse with its failure as a record: Syntax, with the
// line where the reader has one, or NoDocument.
std::expected<Document, Problem> ReadDocument(std::string_view text);

}  // namespace yaml
