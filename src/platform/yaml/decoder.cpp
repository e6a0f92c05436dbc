#include "platform/yaml/decoder.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/duration/parse-duration.hpp"
#include "platform/yaml/resolve.hpp"

namespace yaml {

namespace {

// A fixed allowance plus a multiple of the document's size: a document
// without aliases never comes near it, since each of its nodes and bytes is
// read at most once.
constexpr size_t fixedBudget = size_t{1} << 20;
constexpr size_t budgetPerSourceByte = 4;
constexpr std::string_view mergeTag = "tag:yaml.org,2002:merge";

bool isNull(const Node& n) { return n.Kind == NodeKind::Scalar && ResolveScalar(n) == ScalarKind::Null; }

// Looks at the key as written, without following an alias; a quoted "<<" is an ordinary key.
bool isMergeKey(const Node& key) {
    return key.Kind == NodeKind::Scalar && key.Plain && key.Value == "<<" && (key.Tag.empty() || key.Tag == mergeTag);
}

// The result views the node's own Value, so it stays valid as long as the node does.
std::string_view keyText(const Node& key) {
    const Node& k = Deref(key);
    return k.Kind == NodeKind::Scalar ? std::string_view(k.Value) : std::string_view();
}

// seenKeys finds a mapping's duplicate keys: by comparing each key with
// those before it while the mapping is small, as nearly every one is, and
// through a table once it is not.
class seenKeys {
  public:
    struct key {
        std::string_view Key;
        size_t Line = 0;
    };

    // Add gives the key seen first under this text, and whether it is this
    // one.
    std::pair<const key*, bool> Add(std::string_view text, size_t line) {
        if (table_.empty()) {
            for (size_t i = 0; i < fewCount_; ++i) {
                if (few_[i].Key == text) {
                    return {&few_[i], false};
                }
            }
            if (fewCount_ < few_.size()) {
                few_[fewCount_] = {text, line};
                return {&few_[fewCount_++], true};
            }
            for (const key& k : few_) {
                table_.emplace(k.Key, k);
            }
        }
        const auto [at, fresh] = table_.emplace(text, key{text, line});
        return {&at->second, fresh};
    }

  private:
    std::array<key, 16> few_;
    size_t fewCount_ = 0;
    std::unordered_map<std::string_view, key> table_;
};

}  // namespace

// mergeState keeps the pairs of every mapping once worked out, so a mapping
// merged from many places costs its pairs once, not once per path.
struct Decoder::mergeState {
    enum class state { Visiting, Done };
    struct entry {
        state State = state::Visiting;
        std::vector<Pair> Pairs;
        std::vector<const Node*> Sources;
        // Index of the next source to look at, so that the walk resumes here after it has worked
        // out a source.
        size_t Next = 0;
    };
    // An entry is found by its node's place in the document, so looking
    // one up costs no hashing; a slot holds 1 + the entry's position, or 0.
    std::vector<uint32_t> Slots;
    std::deque<entry> Entries;

    entry* Find(const Node& n) {
        const uint32_t slot = Slots[n.Index];
        return slot == 0 ? nullptr : &Entries[slot - 1];
    }
    entry& Get(const Node& n) {
        uint32_t& slot = Slots[n.Index];
        if (slot == 0) {
            Entries.emplace_back();
            slot = static_cast<uint32_t>(Entries.size());
        }
        return Entries[slot - 1];
    }
};

Decoder::Decoder(const Document& doc)
    : budget_(fixedBudget + budgetPerSourceByte * doc.SourceBytes), merges_(std::make_unique<mergeState>()) {
    merges_->Slots.resize(doc.Nodes.size());
}

// Defined here because destroying the unique_ptr needs the complete mergeState, which the header
// only declares.
Decoder::~Decoder() = default;

bool Decoder::spend(size_t units) {
    if (exhausted_) {
        return false;
    }
    if (units > budget_) {
        exhausted_ = true;
        problems_.push_back(yaml::Problem{.Kind = ProblemKind::ExcessiveAliasing});
        return false;
    }
    budget_ -= units;
    return true;
}

void Decoder::wrongKind(const Node& n, Expectation want) {
    yaml::Problem p{.Kind = ProblemKind::WrongKind, .Line = n.Line, .Expected = want, .Found = n.Kind};
    if (n.Kind == NodeKind::Scalar) {
        p.FoundScalar = ResolveScalar(n);
        p.Value = n.Value;
    }
    problems_.push_back(std::move(p));
}

std::string Decoder::Text(const Node& node) {
    const Node& n = Deref(node);
    if (!spend(1 + n.Value.size()) || isNull(n)) {
        return {};
    }
    if (n.Kind != NodeKind::Scalar) {
        wrongKind(n, Expectation::Text);
        return {};
    }
    return std::string(n.Value);
}

bool Decoder::Bool(const Node& node) {
    const Node& n = Deref(node);
    if (!spend(1) || isNull(n)) {
        return false;
    }
    const std::optional<bool> v = n.Kind == NodeKind::Scalar ? BoolOf(n) : std::nullopt;
    if (!v) {
        wrongKind(n, Expectation::Boolean);
        return false;
    }
    return *v;
}

uint64_t Decoder::Unsigned(const Node& node) {
    const Node& n = Deref(node);
    if (!spend(1) || isNull(n)) {
        return 0;
    }
    const std::optional<uint64_t> v = n.Kind == NodeKind::Scalar ? UnsignedOf(n) : std::nullopt;
    if (!v) {
        wrongKind(n, Expectation::Unsigned);
        return 0;
    }
    return *v;
}

std::chrono::nanoseconds Decoder::Duration(const Node& node) {
    const Node& n = Deref(node);
    if (!spend(1) || isNull(n)) {
        return {};
    }
    // Only text is a duration: a bare number has no unit to go by.
    if (n.Kind == NodeKind::Scalar && ResolveScalar(n) == ScalarKind::Str) {
        if (Result<std::chrono::nanoseconds> d = duration::ParseDuration(n.Value)) {
            return *d;
        }
    }
    wrongKind(n, Expectation::Duration);
    return {};
}

std::span<const Node* const> Decoder::Sequence(const Node& node) {
    const Node& n = Deref(node);
    if (!spend(1) || isNull(n)) {
        return {};
    }
    if (n.Kind != NodeKind::Sequence) {
        wrongKind(n, Expectation::List);
        return {};
    }
    if (!spend(n.Children.size())) {
        return {};
    }
    return n.Children;
}

std::span<const Pair> Decoder::Mapping(const Node& node) {
    const Node& root = Deref(node);
    if (!spend(1) || isNull(root)) {
        return {};
    }
    if (root.Kind != NodeKind::Mapping) {
        wrongKind(root, Expectation::Mapping);
        return {};
    }
    mergeState& entries = *merges_;
    if (const mergeState::entry* e = entries.Find(root); e != nullptr && e->State == mergeState::state::Done) {
        return e->Pairs;
    }

    // start takes a mapping's own pairs and lists the mappings its merge
    // keys name; false when the mapping is settled already (duplicates).
    auto start = [&](const Node& m) {
        mergeState::entry& e = entries.Get(m);
        e.Pairs.reserve(m.Children.size() / 2);
        seenKeys seen;
        if (!spend(m.Children.size())) {
            e.State = mergeState::state::Done;
            return false;
        }
        bool duplicates = false;
        for (size_t i = 0; i + 1 < m.Children.size(); i += 2) {
            const Node& key = *m.Children[i];
            if (Deref(key).Kind == NodeKind::Scalar) {
                const auto [it, fresh] = seen.Add(keyText(key), Deref(key).Line);
                if (!fresh) {
                    problems_.push_back(yaml::Problem{.Kind = ProblemKind::DuplicateKey,
                                                      .Line = key.Line,
                                                      .Value = std::string(it->Key),
                                                      .FirstLine = it->Line});
                    duplicates = true;
                }
            }
        }
        if (duplicates) {
            e.State = mergeState::state::Done;
            return false;
        }
        for (size_t i = 0; i + 1 < m.Children.size(); i += 2) {
            const Node& key = *m.Children[i];
            const Node& value = *m.Children[i + 1];
            if (!isMergeKey(key)) {
                e.Pairs.push_back(Pair{keyText(key), &value, &key});
                continue;
            }
            const Node& v = Deref(value);
            if (v.Kind == NodeKind::Mapping) {
                e.Sources.push_back(&v);
                continue;
            }
            if (v.Kind == NodeKind::Sequence) {
                for (const Node* item : v.Children) {
                    if (Deref(*item).Kind == NodeKind::Mapping) {
                        e.Sources.push_back(&Deref(*item));
                    } else {
                        problems_.push_back(
                            yaml::Problem{.Kind = ProblemKind::BadMergeValue, .Line = Deref(*item).Line});
                    }
                }
                continue;
            }
            problems_.push_back(yaml::Problem{.Kind = ProblemKind::BadMergeValue, .Line = v.Line});
        }
        return true;
    };

    // finish appends what the merged mappings bring in; a key already
    // present (its own, or from an earlier merged mapping) wins.
    auto finish = [&](const Node& m) {
        mergeState::entry& e = entries.Get(m);
        e.State = mergeState::state::Done;
        if (e.Sources.empty()) {
            return;
        }
        std::unordered_set<std::string_view> present;
        for (const Pair& p : e.Pairs) {
            present.insert(p.Key);
        }
        for (const Node* source : e.Sources) {
            const mergeState::entry& s = entries.Get(*source);
            if (s.State != mergeState::state::Done || !spend(s.Pairs.size())) {
                continue;
            }
            for (const Pair& p : s.Pairs) {
                if (present.insert(p.Key).second) {
                    e.Pairs.push_back(p);
                }
            }
        }
    };

    // Merged mappings are worked out depth first with an explicit path, so a
    // long chain of merges cannot exhaust the call stack; a mapping met
    // again while still on the path merges itself, which is a problem.
    std::vector<const Node*> path;
    if (start(root)) {
        path.push_back(&root);
    }
    while (!path.empty()) {
        mergeState::entry& e = entries.Get(*path.back());
        if (e.Next < e.Sources.size()) {
            const Node* source = e.Sources[e.Next++];
            const mergeState::entry* seen = entries.Find(*source);
            if (seen == nullptr) {
                if (start(*source)) {
                    path.push_back(source);
                }
            } else if (seen->State == mergeState::state::Visiting) {
                problems_.push_back(yaml::Problem{.Kind = ProblemKind::MergesItself, .Line = source->Line});
            }
            continue;
        }
        finish(*path.back());
        path.pop_back();
    }
    return entries.Get(root).Pairs;
}

void Decoder::Problem(const Node& n, std::string_view text) {
    if (exhausted_) {
        return;
    }
    problems_.push_back(
        yaml::Problem{.Kind = ProblemKind::Meaning, .Line = Deref(n).Line, .Detail = std::string(text)});
}

Result<void> Decoder::Finish() const {
    if (problems_.empty()) {
        return {};
    }
    std::string text;
    for (const yaml::Problem& p : problems_) {
        if (!text.empty()) {
            text += '\n';
        }
        text += Format(p);
    }
    return Fail(std::move(text));
}

}  // namespace yaml
