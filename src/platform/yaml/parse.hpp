#pragma once

#include <string_view>

#include "platform/base/error.hpp"
#include "platform/yaml/node.hpp"

namespace yaml {

// Parse reads the first document of a YAML stream into a node tree. Later
// documents are not read at all, so their syntax does not matter. A stream
// without any document fails with the text "EOF".
Result<Document> Parse(std::string_view text);

}  // namespace yaml
