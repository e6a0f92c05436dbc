#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yaml {

enum class NodeKind { Scalar, Sequence, Mapping, Alias };

// Node is one node of a parsed document. Nodes point at each other and are
// owned by their Document, so an alias costs one pointer however large the
// anchored node is, and freeing a deeply nested tree needs no recursion.
// What a node views (its text, tag, anchor and children) is held by the
// Document too.
struct Node {
    NodeKind Kind = NodeKind::Scalar;
    bool Plain = false;                     // a scalar written without quotes or block indicator
    std::string_view Tag;                   // explicit tag in full form ("tag:yaml.org,2002:str"), or empty
    std::string_view Value;                 // scalar text after quoting and folding
    std::string_view Anchor;                // the anchor set on this node, or the name an alias refers to
    size_t Line = 0;                        // 1-based line where the node starts
    std::span<const Node* const> Children;  // sequence items; mapping keys and values alternating
    const Node* Target = nullptr;           // the anchored node an alias stands for
    size_t Index = 0;                       // its place among the document's nodes, for tables beside them
};

// NodeStore holds a document's nodes, their lists of children and their
// names, in blocks: a configuration of many modules has hundreds of
// thousands of nodes, and an allocation for each would cost start-up time
// and leave the freed heap in pieces. Nothing moves once added, not even
// when the store itself is moved.
class NodeStore {
  public:
    Node& Add() {
        if (count_ % blockNodes == 0) {
            nodes_.push_back(std::make_unique<Node[]>(blockNodes));
        }
        Node& n = nodes_.back()[count_ % blockNodes];
        n.Index = count_++;
        return n;
    }
    size_t size() const { return count_; }

    // Children keeps a copy of a collection's children.
    std::span<const Node* const> Children(std::span<const Node* const> children) {
        if (children.empty()) {
            return {};
        }
        if (children.size() > pointersLeft_) {
            const size_t size = std::max(children.size(), blockPointers);
            pointers_.push_back(std::make_unique<const Node*[]>(size));
            nextPointer_ = pointers_.back().get();
            pointersLeft_ = size;
        }
        const Node** at = nextPointer_;
        std::copy(children.begin(), children.end(), at);
        nextPointer_ += children.size();
        pointersLeft_ -= children.size();
        return {at, children.size()};
    }

    // Name keeps a tag's or an anchor's text.
    std::string_view Name(std::string_view text) { return names_.emplace_back(text); }

    // Text keeps a scalar's text. The texts of all scalars share blocks, so
    // a document of many short scalars leaves no small allocation of its
    // own for each: those, once freed, would be the holes that the strings
    // decoded from it were allocated between, and would then keep their
    // pages in use.
    std::string_view Text(std::string_view text) {
        if (text.empty()) {
            return {};
        }
        if (text.size() > charsLeft_) {
            const size_t size = std::max(text.size(), blockChars);
            chars_.push_back(std::make_unique_for_overwrite<char[]>(size));
            nextChar_ = chars_.back().get();
            charsLeft_ = size;
        }
        char* at = nextChar_;
        std::copy(text.begin(), text.end(), at);
        nextChar_ += text.size();
        charsLeft_ -= text.size();
        return {at, text.size()};
    }

  private:
    static constexpr size_t blockNodes = 256;
    static constexpr size_t blockPointers = 4096;
    static constexpr size_t blockChars = 64 * 1024;

    std::vector<std::unique_ptr<Node[]>> nodes_;
    size_t count_ = 0;
    std::vector<std::unique_ptr<const Node*[]>> pointers_;
    const Node** nextPointer_ = nullptr;
    size_t pointersLeft_ = 0;
    std::deque<std::string> names_;
    std::vector<std::unique_ptr<char[]>> chars_;
    char* nextChar_ = nullptr;
    size_t charsLeft_ = 0;
};

// Document is the first document of a YAML stream.
struct Document {
    const Node* Root = nullptr;
    size_t SourceBytes = 0;  // length of the text it was parsed from
    NodeStore Nodes;
};

// Deref follows an alias to the node it stands for.
inline const Node& Deref(const Node& n) { return n.Kind == NodeKind::Alias ? *n.Target : n; }

}  // namespace yaml
