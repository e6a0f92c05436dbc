#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/yaml/node.hpp"
#include "platform/yaml/problem.hpp"

namespace yaml {

// Pair is one key and value of a mapping after merge keys are applied. Key
// is the key's text, or empty for a key that is not a scalar; KeyNode is
// the key as written, for its line and kind.
struct Pair {
    std::string_view Key;
    const Node* Value = nullptr;
    const Node* KeyNode = nullptr;
};

// Decoder reads values of a Document into records. Every reader accepts an
// alias, gives the zero value for an explicit null, and for a value of the
// wrong kind notes a problem, gives the zero value and lets the walk go on;
// Finish reports all problems at once.
//
// Aliases let a small document name the same node many times, so the work
// is bounded: past a budget proportional to the document's size the walk
// stops with one problem instead of expanding an alias bomb.
class Decoder {
  public:
    explicit Decoder(const Document& doc);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::string Text(const Node& n);
    bool Bool(const Node& n);
    uint64_t Unsigned(const Node& n);
    std::chrono::nanoseconds Duration(const Node& n);
    // Sequence gives the items of a list (null: none).
    std::span<const Node* const> Sequence(const Node& n);
    // Mapping gives the pairs of a mapping, its own keys first, then those
    // its merge keys bring in that it lacks (null: none). Duplicate keys
    // are a problem, and then the mapping gives no pairs at all.
    std::span<const Pair> Mapping(const Node& n);

    // Problem notes a problem with what a well-formed value means, such as
    // a setting that contradicts another, as "line N: " and text, N being
    // the line of n. Nothing is noted once the walk has run out of budget.
    void Problem(const Node& n, std::string_view text);
    // ProblemCount tells how many problems are noted so far, so a caller
    // can tell whether reading a value just noted one.
    size_t ProblemCount() const { return problems_.size(); }
    // Shown is yaml::Shown, for callers that write problem texts.
    static std::string Shown(std::string_view value) { return yaml::Shown(value); }

    // Problems gives every problem noted so far, in order, as records.
    std::span<const yaml::Problem> Problems() const { return problems_; }
    // Finish fails with every problem noted, formatted one per line, in
    // order.
    Result<void> Finish() const;

  private:
    struct mergeState;

    bool spend(size_t units);
    void wrongKind(const Node& n, Expectation want);

    std::vector<yaml::Problem> problems_;
    size_t budget_;
    bool exhausted_ = false;
    std::unique_ptr<mergeState> merges_;
};

}  // namespace yaml
