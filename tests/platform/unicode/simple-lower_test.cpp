#include "platform/unicode/simple-lower.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LowerCase {
    const char* name;
    std::string in, want;
};

TEST(UnicodeSimpleLower, Text) {
    const LowerCase cases[] = {
        {"ascii", "Pkg.Example.ORG:8080/[x]", "pkg.example.org:8080/[x]"},
        {"empty", "", ""},
        {"kelvin sign to ascii k", "\xE2\x84\xAANOT.Org", "knot.org"},
        {"ohm sign to omega", "\xE2\x84\xA6", "\xCF\x89"},
        // The simple mapping knows no final form: every capital sigma gives σ.
        {"sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},
        {"final sigma stays", "\xCF\x82", "\xCF\x82"},
        // U+0130's simple lowercase is plain i, not i and a combining dot.
        {"capital i with dot", "\xC4\xB0stanbul", "istanbul"},
        {"dotless i stays", "\xC4\xB1", "\xC4\xB1"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"titlecase dz", "\xC7\x85", "\xC7\x86"},
        {"lower case stays", "\xC3\xA9t\xC3\xA9 gro\xC3\x9F", "\xC3\xA9t\xC3\xA9 gro\xC3\x9F"},
        // U+023A lowers to U+2C65: the text grows by a byte.
        {"two bytes to three", "\xC8\xBA", "\xE2\xB1\xA5"},
        {"four-byte deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"last block adlam", "\xF0\x9E\xA4\xA1", "\xF0\x9E\xA5\x83"},
        {"no case cjk", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const LowerCase& c : cases) {
        EXPECT_EQ(unicode::SimpleLower(c.in), c.want) << c.name;
    }
}

// Bytes outside well-formed UTF-8 are copied; what follows them is lowered.
TEST(UnicodeSimpleLower, IllFormedBytesStay) {
    const LowerCase cases[] = {
        {"stray continuation", "\x80Z\xBF", "\x80z\xBF"},
        {"overlong K", "\xC1\x8BZ", "\xC1\x8Bz"},
        {"overlong three bytes", "\xE0\x81\x8B", "\xE0\x81\x8B"},
        {"surrogate", "\xED\xA0\x80Z", "\xED\xA0\x80z"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
        {"never a lead byte", "\xFF\xFE\xC0\xF5Z", "\xFF\xFE\xC0\xF5z"},
        {"cut at the end", "A\xE2\x84", "a\xE2\x84"},
        {"cut before a letter", "\xE2\x84Z", "\xE2\x84z"},
        {"cut before a kelvin sign", "\xE2\xE2\x84\xAA", "\xE2k"},
        {"cut four-byte", "\xF0\x90\x90Z", "\xF0\x90\x90z"},
    };
    for (const LowerCase& c : cases) {
        EXPECT_EQ(unicode::SimpleLower(c.in), c.want) << c.name;
    }
}

TEST(UnicodeSimpleLower, CodePoints) {
    EXPECT_EQ(unicode::SimpleLower(U'A'), U'a');
    EXPECT_EQ(unicode::SimpleLower(U'\u212A'), U'k');
    EXPECT_EQ(unicode::SimpleLower(U'\u0130'), U'i');
    EXPECT_EQ(unicode::SimpleLower(U'\U0001E921'), U'\U0001E943');
    EXPECT_EQ(unicode::SimpleLower(U'\U0010FFFF'), U'\U0010FFFF');
    // A lowercase form has no lowercase form of its own, and as many code
    // points map as the table of this Unicode version holds.
    size_t mapped = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const char32_t lower = unicode::SimpleLower(c);
        mapped += lower != c ? 1 : 0;
        ASSERT_EQ(unicode::SimpleLower(lower), lower) << std::hex << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(mapped, 1433u);
}

}  // namespace
