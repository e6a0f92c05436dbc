/*
 * Checks how a parsed YAML tree is turned into typed values and how failures are reported. A test
 * parses text into a Document, puts a Decoder over it and reads nodes through calls such as Bool,
 * Text or Mapping. Those calls return plain values even when a node does not fit; the failure is
 * recorded in the decoder and comes out of Finish, so a value counts only once Finish has
 * succeeded. The small helpers below bundle these steps into one Result, while tests about the
 * records or the order of problems drive the Decoder directly.
 */
#include "platform/yaml/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "platform/yaml/parse.hpp"

namespace {

// decodeValue parses "v: <value>" and hands the value to read; it gives
// the decoder's verdict so a case can check the value and the failure.
template <typename T>
Result<T> decodeValue(const std::string& value, const std::function<T(yaml::Decoder&, const yaml::Node&)>& read) {
    // The value is pasted in unquoted, so a case controls its own quotes, tags and block style.
    // The newline added here also ends a block scalar's last line.
    Result<yaml::Document> doc = yaml::Parse("v: " + value + "\n");
    if (!doc) {
        return std::unexpected(doc.error());
    }
    yaml::Decoder d(*doc);
    // A mapping's Children alternate key and value, so index 1 is the value of "v". The read has
    // to come before Finish, which reports what it recorded.
    T out = read(d, *doc->Root->Children[1]);
    if (Result<void> done = d.Finish(); !done) {
        return std::unexpected(done.error());
    }
    return out;
}

Result<bool> boolOf(const std::string& v) {
    // The type is spelled out because T cannot be deduced from a lambda through a std::function
    // parameter.
    return decodeValue<bool>(v, [](yaml::Decoder& d, const yaml::Node& n) { return d.Bool(n); });
}
Result<uint64_t> unsignedOf(const std::string& v) {
    return decodeValue<uint64_t>(v, [](yaml::Decoder& d, const yaml::Node& n) { return d.Unsigned(n); });
}
Result<std::string> textOf(const std::string& v) {
    return decodeValue<std::string>(v, [](yaml::Decoder& d, const yaml::Node& n) { return d.Text(n); });
}
Result<int64_t> durationOf(const std::string& v) {
    // The count is in nanoseconds, so 1m30s is expected as 90'000'000'000.
    return decodeValue<int64_t>(v, [](yaml::Decoder& d, const yaml::Node& n) { return d.Duration(n).count(); });
}

// pairsOf decodes the root mapping into key -> value text.
Result<std::map<std::string, std::string>> pairsOf(const std::string& text, std::string_view under = {}) {
    Result<yaml::Document> doc = yaml::Parse(text);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    yaml::Decoder d(*doc);
    // Stays at the root when no key is asked for, and also when the key is not found.
    const yaml::Node* node = doc->Root;
    if (!under.empty()) {
        // The lookup uses the same decoder as the read below, so a problem in the root mapping
        // fails the result too.
        for (const yaml::Pair& p : d.Mapping(*doc->Root)) {
            if (p.Key == under) {
                node = p.Value;
            }
        }
    }
    std::map<std::string, std::string> out;
    // Mapping already hands out merged pairs beside the mapping's own, so this loop needs no
    // handling of merge keys.
    for (const yaml::Pair& p : d.Mapping(*node)) {
        out[std::string(p.Key)] = d.Text(*p.Value);
    }
    if (Result<void> done = d.Finish(); !done) {
        return std::unexpected(done.error());
    }
    return out;
}

TEST(YamlDecoder, Booleans) {
    // Words such as yes and off count even when quoted or tagged as strings, while true and false
    // count only when plain. A null or missing value reads as false.
    const std::pair<std::string, bool> accepted[] = {
        {"true", true}, {"True", true}, {"TRUE", true},  {"false", false},   {"False", false}, {"FALSE", false},
        {"y", true},    {"Y", true},    {"yes", true},   {"Yes", true},      {"YES", true},    {"on", true},
        {"On", true},   {"ON", true},   {"n", false},    {"N", false},       {"no", false},    {"No", false},
        {"NO", false},  {"off", false}, {"Off", false},  {"OFF", false},     {"'yes'", true},  {"\"off\"", false},
        {"~", false},   {"", false},    {"null", false}, {"!!str on", true},
    };
    for (const auto& [text, want] : accepted) {
        Result<bool> got = boolOf(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message;
        EXPECT_EQ(*got, want) << text;
    }
    // An empty quoted string is text, not null, so it fails where a missing value gives false.
    // Mixed case such as tRue is no spelling of true.
    for (const std::string text : {"1", "0", "'true'", "\"\"", "tRue", "yess", "[true]", "{a: b}", "1.0"}) {
        EXPECT_FALSE(boolOf(text).has_value()) << text;
    }
}

TEST(YamlDecoder, UnsignedNumbers) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    // A leading zero means octal, so 010 is 8, but 09 has a digit octal lacks and reads as 9.
    // Fractions are cut, not rounded: 2.9 gives 2.
    const std::pair<std::string, uint64_t> accepted[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-0", 0},
        {"0x10", 16},
        {"0xfF", 255},
        {"0o17", 15},
        {"0b101", 5},
        {"010", 8},
        {"09", 9},
        {"1_000", 1000},
        {"0x_ff", 255},
        {"18446744073709551615", max},
        {"+18446744073709551615", max},
        {"0xffffffffffffffff", max},
        {"2.9", 2},
        {"0.5", 0},
        {".5", 0},
        {"1e3", 1000},
        {"1.5E2", 150},
        {"~", 0},
        {"", 0},
    };
    for (const auto& [text, want] : accepted) {
        Result<uint64_t> got = unsignedOf(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message;
        EXPECT_EQ(*got, want) << text;
    }
    // 18446744073709551616 is one past the largest value, and 1.8446744073709552e19 is that same
    // 2^64 as a double, so both must fail rather than wrap or clamp. Quotes or a !!str tag turn a
    // number into text, which is refused.
    for (const std::string text :
         {"-1", "-0x1", "-2.5", "18446744073709551616", "0x10000000000000000", "2e19", "1.8446744073709552e19", ".inf",
          "-.inf", ".nan", "'5'", "\"5\"", "five", "0x", "0X10", "_5", "true", "[1]", "!!str 5"}) {
        EXPECT_FALSE(unsignedOf(text).has_value()) << text;
    }
}

TEST(YamlDecoder, TextIsTheScalarAsWritten) {
    // Text keeps the spelling of a plain scalar: 0x10 is not rewritten as 16, nor yes as true.
    // Only a plain null becomes empty; a quoted 'null' stays the word.
    const std::pair<std::string, std::string> cases[] = {
        {"8080", "8080"},
        {"yes", "yes"},
        {"0x10", "0x10"},
        {"1e3", "1e3"},
        {"'it''s'", "it's"},
        {"\"a\\tb\"", "a\tb"},
        {"\"\"", ""},
        {"~", ""},
        {"null", ""},
        {"'null'", "null"},
        {"|\n  line one\n  line two", "line one\nline two\n"},
        {">\n  folded\n  text", "folded text\n"},
    };
    for (const auto& [text, want] : cases) {
        Result<std::string> got = textOf(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message;
        EXPECT_EQ(*got, want) << text;
    }
    for (const std::string text : {"[a]", "{a: b}"}) {
        EXPECT_FALSE(textOf(text).has_value()) << text;
    }
}

TEST(YamlDecoder, DurationsAreTextOnly) {
    // A bare 0 is an integer and is refused, while a quoted '0' is text and gives zero. Any other
    // number needs a unit, so '30' fails even in quotes.
    EXPECT_EQ(durationOf("1m30s").value(), 90'000'000'000);
    EXPECT_EQ(durationOf("'0'").value(), 0);
    EXPECT_EQ(durationOf("-5s").value(), -5'000'000'000);
    EXPECT_EQ(durationOf("~").value(), 0);
    for (const std::string text : {"0", "30", "'30'", "\"\"", "1.5", "true", "[1s]"}) {
        EXPECT_FALSE(durationOf(text).has_value()) << text;
    }
}

TEST(YamlDecoder, WrongKindNamesLineAndValueInOrder) {
    Result<yaml::Document> doc = yaml::Parse("a: maybe\nb: [1]\nc: \"two\\nlines\"\n");
    ASSERT_TRUE(doc.has_value());
    yaml::Decoder d(*doc);
    // Keys sit at the even indexes and values at the odd ones: 1, 3 and 5 are the values of a, b
    // and c.
    const auto& c = doc->Root->Children;
    // Reading goes on after a failure, so one Finish reports all three problems, a line for each.
    // The newline inside the third value is shown as \x0a so that it cannot break that layout.
    d.Bool(*c[1]);
    d.Text(*c[3]);
    d.Unsigned(*c[5]);
    Result<void> done = d.Finish();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().Message,
              "line 1: cannot decode !!str `maybe` into a boolean\n"
              "line 2: cannot decode !!seq into text\n"
              "line 3: cannot decode !!str `two\\x0alines` into an unsigned whole number");
}

TEST(YamlDecoder, MergeKeys) {
    using kv = std::map<std::string, std::string>;
    // Own keys win over merged ones, wherever the merge key stands.
    EXPECT_EQ(pairsOf("base: &b {x: 1, y: 2}\nm: {x: 9, <<: *b}\n", "m").value(), (kv{{"x", "9"}, {"y", "2"}}));
    // In a list of mappings, the earlier one wins.
    EXPECT_EQ(pairsOf("a: &a {x: 1}\nb: &b {x: 2, y: 2}\nm: {<<: [*a, *b]}\n", "m").value(),
              (kv{{"x", "1"}, {"y", "2"}}));
    // Merges chain: a merged mapping brings its own merged keys.
    EXPECT_EQ(pairsOf("a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nm: {<<: *b, z: 3}\n", "m").value(),
              (kv{{"x", "1"}, {"y", "2"}, {"z", "3"}}));
    // A quoted "<<" is an ordinary key.
    EXPECT_EQ(pairsOf("m: {'<<': v}\n", "m").value(), (kv{{"<<", "v"}}));

    // A merge takes a mapping or a list of mappings, so a number fails both alone and inside a
    // list. Two merge keys in one mapping fail as well, although both name the same anchor;
    // several sources belong in one list.
    for (const std::string bad : {"m: {<<: 1}\n", "m: {<<: [1]}\n", "a: &a {x: 1}\nm: {<<: *a, <<: *a}\n"}) {
        EXPECT_FALSE(pairsOf(bad, "m").has_value()) << bad;
    }
}

TEST(YamlDecoder, MergeCycleIsAProblemNotAHang) {
    // The alias points back at the mapping that contains it, so following merges without noticing
    // the repeat would never end.
    Result<std::map<std::string, std::string>> got = pairsOf("m: &m {x: 1, <<: *m}\n", "m");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().Message.find("merges itself"), std::string::npos) << got.error().Message;
}

TEST(YamlDecoder, DuplicateKeysDropTheWholeMapping) {
    // The second web is quoted and the first is not: keys are compared by their text, not their
    // style. The unrelated key other is dropped too, so a caller sees no half of an ambiguous
    // mapping.
    Result<yaml::Document> doc = yaml::Parse("web: a\nother: b\n'web': c\n");
    ASSERT_TRUE(doc.has_value());
    yaml::Decoder d(*doc);
    EXPECT_TRUE(d.Mapping(*doc->Root).empty());
    Result<void> done = d.Finish();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().Message, "line 3: mapping key \"web\" already defined at line 1");
}

TEST(YamlDecoder, AliasBombsStayCheap) {
    // Ten levels of ten-fold merges or lists would be 10^10 values if
    // expanded; the walk must finish at once either way.
    std::string merges = "l0: &l0 {x: 1}\n";
    std::string lists = "l0: &l0 [" + std::string(1000, 'x') + "]\n";
    // Each level names the one before it ten times, so the text grows by one short line per level
    // while the expanded size grows tenfold.
    for (int i = 1; i <= 10; ++i) {
        const std::string prev = "*l" + std::to_string(i - 1);
        std::string refs;
        for (int j = 0; j < 10; ++j) {
            refs += (j == 0 ? "" : ", ") + prev;
        }
        merges += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [" + refs + "]}\n";
        lists += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + refs + "]\n";
    }
    // All references lead to the same single pair, so the merge succeeds with just x. The lists
    // below have the same shape but end in an error, since there every repeat would be a separate
    // item.
    EXPECT_EQ(pairsOf(merges, "l10").value(), (std::map<std::string, std::string>{{"x", "1"}}));

    Result<yaml::Document> doc = yaml::Parse(lists);
    ASSERT_TRUE(doc.has_value());
    yaml::Decoder d(*doc);
    // Walk the nested lists as a schema of lists of lists would.
    std::function<void(const yaml::Node&, int)> walk = [&](const yaml::Node& n, int level) {
        // The walk has no stop of its own, so Sequence must stop handing out items once aliasing
        // is excessive; otherwise the loop would run through all the repeats.
        for (const yaml::Node* item : d.Sequence(n)) {
            if (level == 0) {
                d.Text(*item);
            } else {
                walk(*item, level - 1);
            }
        }
    };
    // The last child of the root is the value of l10. Level 10 counts down to 0 at l0, whose one
    // item is a scalar and is read as text.
    walk(*doc->Root->Children.back(), 10);
    Result<void> done = d.Finish();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().Message, "document contains excessive aliasing");
}

}  // namespace

// Every problem is kept as fields (what the reader wanted, what it found,
// the value as written, not shortened) and given its text only once, in
// Finish; a failure to parse is such a record too.
TEST(YamlDecoder, ProblemsAreRecords) {
    using yaml::Expectation;
    using yaml::NodeKind;
    using yaml::ProblemKind;
    using yaml::ScalarKind;
    // Longer than the 40 characters the message shows, so the case can tell the full value in the
    // record from the shortened one in the text.
    const std::string longValue(60, 'x');
    struct Case {
        std::string text;
        std::function<void(yaml::Decoder&, const yaml::Node&)> read;  // given the root
        yaml::Problem want;
        std::string wantText;
    };
    auto value = [](const yaml::Node& root) -> const yaml::Node& { return *root.Children[1]; };
    // Fields left out of want keep their defaults and are compared as well. A quoted value needs
    // no Found or FoundScalar, for instance, while the plain 1 has to name ScalarKind::Int.
    const Case cases[] = {
        {"v: \"30\"\n",
         [&](yaml::Decoder& d, const yaml::Node& r) { d.Duration(value(r)); },
         {.Kind = ProblemKind::WrongKind, .Line = 1, .Expected = Expectation::Duration, .Value = "30"},
         "line 1: cannot decode !!str `30` into a duration"},
        {"\nv: 1\n",
         [&](yaml::Decoder& d, const yaml::Node& r) { d.Bool(value(r)); },
         {.Kind = ProblemKind::WrongKind,
          .Line = 2,
          .Expected = Expectation::Boolean,
          .FoundScalar = ScalarKind::Int,
          .Value = "1"},
         "line 2: cannot decode !!int `1` into a boolean"},
        {"v: " + longValue + "\n",
         [&](yaml::Decoder& d, const yaml::Node& r) { d.Sequence(value(r)); },
         {.Kind = ProblemKind::WrongKind, .Line = 1, .Expected = Expectation::List, .Value = longValue},
         "line 1: cannot decode !!str `" + longValue.substr(0, 40) + "...` into a list"},
        {"v: {a: 1}\n",
         [&](yaml::Decoder& d, const yaml::Node& r) { d.Text(value(r)); },
         {.Kind = ProblemKind::WrongKind, .Line = 1, .Expected = Expectation::Text, .Found = NodeKind::Mapping},
         "line 1: cannot decode !!map into text"},
        {"a: 1\nb: 2\na: 3\n",
         [](yaml::Decoder& d, const yaml::Node& r) { d.Mapping(r); },
         {.Kind = ProblemKind::DuplicateKey, .Line = 3, .Value = "a", .FirstLine = 1},
         "line 3: mapping key \"a\" already defined at line 1"},
        {"m:\n  <<: 1\n",
         [&](yaml::Decoder& d, const yaml::Node& r) { d.Mapping(value(r)); },
         {.Kind = ProblemKind::BadMergeValue, .Line = 2},
         "line 2: a merge key takes a mapping or a list of mappings"},
        {"v: x\n",
         [&](yaml::Decoder& d, const yaml::Node& r) { d.Problem(value(r), "x is not allowed"); },
         {.Kind = ProblemKind::Meaning, .Line = 1, .Detail = "x is not allowed"},
         "line 1: x is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<yaml::Document> doc = yaml::Parse(c.text);
        ASSERT_TRUE(doc.has_value());
        yaml::Decoder d(*doc);
        c.read(d, *doc->Root);
        // Records can be read before Finish. Exactly one is required, which also keeps the index
        // below in range.
        ASSERT_EQ(d.Problems().size(), 1u);
        const yaml::Problem& got = d.Problems()[0];
        EXPECT_EQ(got.Kind, c.want.Kind);
        EXPECT_EQ(got.Line, c.want.Line);
        EXPECT_EQ(got.Expected, c.want.Expected);
        EXPECT_EQ(got.Found, c.want.Found);
        EXPECT_EQ(got.FoundScalar, c.want.FoundScalar);
        EXPECT_EQ(got.Value, c.want.Value);
        EXPECT_EQ(got.FirstLine, c.want.FirstLine);
        EXPECT_EQ(got.Detail, c.want.Detail);
        const Result<void> done = d.Finish();
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().Message, c.wantText);
    }

    const struct {
        std::string text;
        ProblemKind kind;
        size_t line;
        std::string message;
    } unparsed[] = {
        {"", ProblemKind::NoDocument, 0, "EOF"},
        {"a: 1\nb: *nowhere\n", ProblemKind::Syntax, 2, "yaml: line 2: unknown anchor 'nowhere' referenced"},
        {"a: [1\n", ProblemKind::Syntax, 2,
         "yaml: line 2: did not find expected ',' or ']' (while parsing a flow sequence at line 1)"},
    };
    for (const auto& u : unparsed) {
        SCOPED_TRACE(u.text);
        const auto doc = yaml::ReadDocument(u.text);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().Kind, u.kind);
        EXPECT_EQ(doc.error().Line, u.line);
        EXPECT_EQ(yaml::Format(doc.error()), u.message);
        // Parse has to fail with the very text that Format gives for the record from ReadDocument,
        // so the two entry points cannot drift apart.
        const Result<yaml::Document> parsed = yaml::Parse(u.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().Message, u.message);
    }
}
