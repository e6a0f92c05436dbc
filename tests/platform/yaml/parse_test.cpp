/*
 * Checks the node tree that yaml::Parse builds, along with the text of its failures. A mapping
 * keeps keys and values in turn in one Children list, which is why the tests pick values by odd
 * indexes. Style, tag and line are read straight from the nodes, and an alias stays a node of its
 * own that points to its target.
 */
#include "platform/yaml/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using yaml::NodeKind;

TEST(YamlParse, NoDocumentIsEof) {
    // Blank lines and comments do not start a document, so this is an error that callers can tell
    // from an empty document.
    for (const std::string text : {"", "\n\n", "# only a comment\n  # and another\n"}) {
        Result<yaml::Document> doc = yaml::Parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_EQ(doc.error().Message, "EOF");
    }
}

TEST(YamlParse, EmptyDocumentIsAnEmptyPlainScalar) {
    // The marker alone starts a document; its missing content becomes a scalar node, so Root is
    // not null.
    Result<yaml::Document> doc = yaml::Parse("---\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    ASSERT_NE(doc->Root, nullptr);
    EXPECT_EQ(doc->Root->Kind, NodeKind::Scalar);
    EXPECT_TRUE(doc->Root->Plain);
    EXPECT_EQ(doc->Root->Value, "");
}

TEST(YamlParse, TreeKeepsStyleTagsAndLines) {
    Result<yaml::Document> doc = yaml::Parse("a: 1\nb: 'x'\nc: !!str 2\nd:\n  - [p, q]\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    const yaml::Node& root = *doc->Root;
    ASSERT_EQ(root.Kind, NodeKind::Mapping);
    // Four pairs make eight children.
    ASSERT_EQ(root.Children.size(), 8U);
    EXPECT_EQ(root.Children[1]->Value, "1");
    EXPECT_TRUE(root.Children[1]->Plain);
    EXPECT_FALSE(root.Children[3]->Plain);
    EXPECT_EQ(root.Children[3]->Line, 2U);
    EXPECT_EQ(root.Children[5]->Tag, "tag:yaml.org,2002:str");
    const yaml::Node& list = *root.Children[7];
    ASSERT_EQ(list.Kind, NodeKind::Sequence);
    EXPECT_EQ(list.Line, 5U);
    ASSERT_EQ(list.Children.size(), 1U);
    EXPECT_EQ(list.Children[0]->Children.size(), 2U);
}

TEST(YamlParse, OnlyTheFirstDocumentIsRead) {
    // The second document is not even valid YAML; it must not matter.
    Result<yaml::Document> doc = yaml::Parse("a: 1\n---\nb: [unclosed\n  : : :\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    EXPECT_EQ(doc->Root->Children.size(), 2U);

    doc = yaml::Parse("--- first\n...\n--- second\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    EXPECT_EQ(doc->Root->Value, "first");
}

TEST(YamlParse, SyntaxErrorsNameTheLine) {
    // Each wanted text is only searched for within the message. A bare "line " asks that some line
    // be named without fixing which, as for the list left open at the end of the input.
    const std::pair<std::string, std::string> cases[] = {
        {"a: 1\nb: [x, y\n", "line "},
        {"a: 1\n b: 2\n", "line 2"},
        {"a: \"unterminated\n", "line "},
        {"a: *nowhere\n", "line 1: unknown anchor 'nowhere' referenced"},
        {"a: \x01\n", "control characters are not allowed"},
        {"a: \xff\xfe\xfd\n", "invalid"},
    };
    for (const auto& [text, want] : cases) {
        Result<yaml::Document> doc = yaml::Parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_NE(doc.error().Message.find(want), std::string::npos) << doc.error().Message;
    }
}

TEST(YamlParse, AliasesShareTheAnchoredNode) {
    Result<yaml::Document> doc = yaml::Parse("a: &x {k: v}\nb: *x\nc: &x 2\nd: *x\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    const auto& c = doc->Root->Children;
    ASSERT_EQ(c[3]->Kind, NodeKind::Alias);
    EXPECT_EQ(c[3]->Target, c[1]);
    // Deref gives the anchored node itself, not a copy, so addresses can be compared.
    EXPECT_EQ(&yaml::Deref(*c[3]), c[1]);
    // A later anchor of the same name takes over from there on.
    EXPECT_EQ(c[7]->Target, c[5]);
}

TEST(YamlParse, NestingIsBounded) {
    auto nested = [](int depth) { return "a: " + std::string(depth, '[') + std::string(depth, ']') + "\n"; };
    // The root mapping is one level, so 9999 lists still fit.
    Result<yaml::Document> doc = yaml::Parse(nested(9999));
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    // One node for each of the 9999 lists, plus the root mapping and its key a. Counting the
    // mapping as a level, this is a depth of exactly 10000; one more list below goes over.
    EXPECT_EQ(doc->Nodes.size(), 9999U + 2);

    doc = yaml::Parse(nested(10000));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().Message, "yaml: line 1: exceeded max depth of 10000");
}

}  // namespace
