#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace yaml {

enum class NodeKind { Scalar, Sequence, Mapping, Alias };

// Node is one node of a parsed document. Nodes point at each other and are
// owned by their Document, so an alias costs one pointer however large the
// anchored node is, and freeing a deeply nested tree needs no recursion.
struct Node {
    NodeKind Kind = NodeKind::Scalar;
    bool Plain = false;                 // a scalar written without quotes or block indicator
    std::string Tag;                    // explicit tag in full form ("tag:yaml.org,2002:str"), or empty
    std::string Value;                  // scalar text after quoting and folding
    std::string Anchor;                 // the anchor set on this node, or the name an alias refers to
    size_t Line = 0;                    // 1-based line where the node starts
    std::vector<const Node*> Children;  // sequence items; mapping keys and values alternating
    const Node* Target = nullptr;       // the anchored node an alias stands for
};

// Document is the first document of a YAML stream.
struct Document {
    const Node* Root = nullptr;
    size_t SourceBytes = 0;  // length of the text it was parsed from
    std::vector<std::unique_ptr<Node>> Nodes;
};

// Deref follows an alias to the node it stands for.
inline const Node& Deref(const Node& n) { return n.Kind == NodeKind::Alias ? *n.Target : n; }

}  // namespace yaml
