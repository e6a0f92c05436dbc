#include "platform/yaml/parse.hpp"

#include <yaml.h>

#include <string>
#include <unordered_map>
#include <utility>

namespace yaml {

namespace {

// libyaml rescans every open flow level for each token, so nesting costs
// time quadratic in its depth; past this depth a document is refused before
// that cost grows beyond a moment. No configuration comes anywhere near it.
constexpr size_t maxDepth = 10000;

// libyaml's parser and event own C allocations; these holders free them on
// every path out.
struct parserHolder {
    yaml_parser_t Parser;
    bool Ready = false;
    parserHolder() { Ready = yaml_parser_initialize(&Parser) != 0; }
    ~parserHolder() {
        if (Ready) {
            yaml_parser_delete(&Parser);
        }
    }
    parserHolder(const parserHolder&) = delete;
    parserHolder& operator=(const parserHolder&) = delete;
};

struct eventHolder {
    yaml_event_t Event;
    ~eventHolder() { yaml_event_delete(&Event); }
};

std::string text(const yaml_char_t* s) {
    return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

Problem syntax(size_t line, std::string detail) {
    return Problem{.Kind = ProblemKind::Syntax, .Line = line, .Detail = std::move(detail)};
}

Problem syntaxError(const yaml_parser_t& p) {
    if (p.error == YAML_MEMORY_ERROR) {
        return syntax(0, "out of memory");
    }
    const std::string problem = p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
    if (p.error == YAML_READER_ERROR) {
        return syntax(0, problem + " at byte " + std::to_string(p.problem_offset));
    }
    std::string detail = problem;
    if (p.context != nullptr) {
        detail += " (" + std::string(p.context) + " at line " + std::to_string(p.context_mark.line + 1) + ")";
    }
    return syntax(p.problem_mark.line + 1, std::move(detail));
}

// treeBuilder turns the event stream into nodes with an explicit stack of
// open collections, so nesting depth costs heap, not call stack.
class treeBuilder {
  public:
    explicit treeBuilder(Document& doc) : doc_(doc) {}

    std::expected<void, Problem> Add(const yaml_event_t& e) {
        const size_t line = e.start_mark.line + 1;
        switch (e.type) {
            case YAML_SCALAR_EVENT: {
                Node& n = make(NodeKind::Scalar, line, e.data.scalar.anchor, e.data.scalar.tag);
                n.Plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                n.Value = doc_.Nodes.Text(
                    std::string_view(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length));
                attach(n);
                return {};
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
                Node& n = seq ? make(NodeKind::Sequence, line, e.data.sequence_start.anchor, e.data.sequence_start.tag)
                              : make(NodeKind::Mapping, line, e.data.mapping_start.anchor, e.data.mapping_start.tag);
                attach(n);
                if (open_.size() == maxDepth) {
                    return std::unexpected(syntax(line, "exceeded max depth of " + std::to_string(maxDepth)));
                }
                open_.push_back({&n, pending_.size()});
                return {};
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                // The children wait on one shared stack until their
                // collection ends, which then takes them with one
                // allocation of the size it needs.
                const openCollection c = open_.back();
                open_.pop_back();
                c.Collection->Children = doc_.Nodes.Children(std::span(pending_).subspan(c.FirstChild));
                pending_.resize(c.FirstChild);
                return {};
            }
            case YAML_ALIAS_EVENT: {
                const std::string name = text(e.data.alias.anchor);
                const auto it = anchors_.find(name);
                if (it == anchors_.end()) {
                    return std::unexpected(syntax(line, "unknown anchor '" + name + "' referenced"));
                }
                Node& n = make(NodeKind::Alias, line, nullptr, nullptr);
                n.Anchor = it->second->Anchor;
                n.Target = it->second;
                attach(n);
                return {};
            }
            default:
                return {};
        }
    }

  private:
    Node& make(NodeKind kind, size_t line, const yaml_char_t* anchor, const yaml_char_t* tag) {
        Node& n = doc_.Nodes.Add();
        n.Kind = kind;
        n.Line = line;
        if (tag != nullptr) {
            n.Tag = doc_.Nodes.Name(text(tag));
        }
        if (anchor != nullptr) {
            // Registered as soon as the node starts, as YAML has it, so an
            // alias inside the node refers to the node itself.
            n.Anchor = doc_.Nodes.Name(text(anchor));
            anchors_[n.Anchor] = &n;
        }
        return n;
    }

    void attach(const Node& n) {
        if (open_.empty()) {
            doc_.Root = &n;
        } else {
            pending_.push_back(&n);
        }
    }

    struct openCollection {
        Node* Collection;
        size_t FirstChild;  // where its children begin in pending_
    };

    Document& doc_;
    std::vector<openCollection> open_;
    std::vector<const Node*> pending_;
    std::unordered_map<std::string_view, const Node*> anchors_;
};

}  // namespace

std::expected<Document, Problem> ReadDocument(std::string_view input) {
    parserHolder holder;
    if (!holder.Ready) {
        return std::unexpected(syntax(0, "out of memory"));
    }
    // libyaml asserts on a null pointer, which an empty string_view may hold.
    const char* bytes = input.empty() ? "" : input.data();
    yaml_parser_set_input_string(&holder.Parser, reinterpret_cast<const unsigned char*>(bytes), input.size());

    Document doc;
    doc.SourceBytes = input.size();
    treeBuilder builder(doc);
    for (;;) {
        eventHolder ev;
        if (yaml_parser_parse(&holder.Parser, &ev.Event) == 0) {
            return std::unexpected(syntaxError(holder.Parser));
        }
        switch (ev.Event.type) {
            case YAML_STREAM_END_EVENT:
                return std::unexpected(Problem{.Kind = ProblemKind::NoDocument});
            case YAML_DOCUMENT_END_EVENT:
                // Stop here: whatever follows belongs to later documents.
                return doc;
            default:
                if (std::expected<void, Problem> added = builder.Add(ev.Event); !added) {
                    return std::unexpected(std::move(added.error()));
                }
                break;
        }
    }
}

Result<Document> Parse(std::string_view input) {
    std::expected<Document, Problem> doc = ReadDocument(input);
    if (!doc) {
        return Fail(Format(doc.error()));
    }
    return std::move(*doc);
}

}  // namespace yaml
