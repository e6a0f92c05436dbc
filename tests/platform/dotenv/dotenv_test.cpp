/*
 * Checks how environment files are parsed and then applied to the process. Tables of file texts go
 * through Parse, which must return the expected entries in order or fail; further tests probe the
 * limits on line length and on expansion. The Load tests write a real file to a temporary
 * directory and look at the process environment afterwards. They share three variable names, which
 * the fixture clears after each test so that none sees values left by another.
 */
#include "platform/dotenv/dotenv.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using dotenv::Entries;

struct ParseCase {
    std::string name;
    std::string file;
    Entries want;
};

class DotenvParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParseTest, GivesEntries) {
    const ParseCase& c = GetParam();
    const auto got = dotenv::Parse(c.file);
    ASSERT_TRUE(got.has_value()) << got.error().Message;
    EXPECT_EQ(*got, c.want);
}

// gtest puts this text into the test's name, so case names must be unique within a suite and hold
// only letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; }

// Entries compare in order, so a repeated key shows both its new value and its old place: A=1,
// B=2, A=3 gives A=3 before B=2. Whichever of '=' and ':' comes first splits the line, so "A: b=c"
// has the value "b=c" while a URL after '=' keeps its colons. The word export is dropped only when
// a blank follows it; exportC and export itself remain ordinary keys.
INSTANTIATE_TEST_SUITE_P(
    Lines, DotenvParseTest,
    ::testing::Values(
        ParseCase{"EmptyFile", "", {}},
        ParseCase{"OnlyBlankAndComments", "\n   \n\t\r\n# note\n   # indented note\n", {}},
        ParseCase{"CrLfAndLastLineWithoutLf", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"LaterLineReplacesKeepingFirstPosition", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
        ParseCase{"KeyTrimmedAndExportDropped",
                  " export\tA = 1\n  B\t=2\nexportC=3\nexport=4\n",
                  {{"A", "1"}, {"B", "2"}, {"exportC", "3"}, {"export", "4"}}},
        ParseCase{"ColonBeforeEqualsSplitsAtColon", "A: b=c\nB: 1\n", {{"A", "b=c"}, {"B", "1"}}},
        ParseCase{"EqualsBeforeColonSplitsAtEquals", "URL=http://host:80/x\n", {{"URL", "http://host:80/x"}}},
        ParseCase{"EmptyValue", "A=\nB:   \n", {{"A", ""}, {"B", ""}}},
        ParseCase{"ValueLosesSpacesButNotTabs", "A=  x y  \nB=\tx\t\n", {{"A", "x y"}, {"B", "\tx\t"}}},
        ParseCase{"OneCharacterValueUnchanged", "A=\"\nB='\nC=$\n", {{"A", "\""}, {"B", "'"}, {"C", "$"}}}),
    caseName);

// A '#' starts a comment unless a quote is open at that point, and it needs no space before it:
// x#y becomes x. In "a#b#c" # note, the quote opened before the first '#' closes only after the
// second, so just the third one cuts.
INSTANTIATE_TEST_SUITE_P(
    Comments, DotenvParseTest,
    ::testing::Values(ParseCase{"AfterUnquotedValue", "A=value # note\n", {{"A", "value"}}},
                      ParseCase{"UnquotedHashCuts", "A=x#y\n", {{"A", "x"}}},
                      ParseCase{"InsideDoubleQuotes", "A=\"x # y\"\n", {{"A", "x # y"}}},
                      ParseCase{"SeveralInsideQuotes", "A=\"a#b#c\" # note\n", {{"A", "a#b#c"}}},
                      ParseCase{"InsideSingleQuotesThenComment", "A='x#y' # note\n", {{"A", "x#y"}}},
                      // A lone quote in the comment opens a quote again, so the comment stays.
                      ParseCase{"LoneQuoteInCommentKeepsIt", "A='x#y' # it's\n", {{"A", "'x#y' # it's"}}},
                      // The key part is the first piece, so a "#" before the separator cuts it off.
                      ParseCase{"AfterKeyOnColonLine", "A: 1 #: 2\n", {{"A", "1"}}}),
    caseName);

// The C++ literals double each backslash, so read them unescaped. Single quotes keep everything as
// written. Double quotes turn \n and \r into line ends, and drop the backslash before other
// characters, so \q gives q; a backslash right before the closing quote stays. Quotes count only
// as a matching pair around the whole value: "$H without its closing quote is unquoted text, so
// the quote stays and $H still expands, giving "1.
INSTANTIATE_TEST_SUITE_P(
    Quoting, DotenvParseTest,
    ::testing::Values(
        ParseCase{"SingleQuotedIsLiteral", "H=1\nA='$H \\n ${H} \\\\'\n", {{"H", "1"}, {"A", "$H \\n ${H} \\\\"}}},
        ParseCase{"DoubleQuotedLineEnds", "A=\"a\\nb\\rc\"\n", {{"A", "a\nb\rc"}}},
        ParseCase{"DoubleQuotedBackslashes", "A=\"say \\\"hi\\\" \\\\ \\q\"\n", {{"A", "say \"hi\" \\ q"}}},
        ParseCase{"DoubleQuotedEscapedDollar", "H=1\nA=\"\\$H $H\"\n", {{"H", "1"}, {"A", "$H 1"}}},
        ParseCase{"DoubleQuotedTrailingBackslash", "A=\"x\\\"\n", {{"A", "x\\"}}},
        ParseCase{"UnquotedKeepsBackslashes", "A=a\\nb\\\\c\n", {{"A", "a\\nb\\\\c"}}},
        ParseCase{"UnbalancedQuotesAreUnquoted", "H=1\nA=\"$H\nB=$H'\n", {{"H", "1"}, {"A", "\"1"}, {"B", "1'"}}},
        ParseCase{"QuotesAfterTrimming", "A=   \"  x  \"   \n", {{"A", "  x  "}}},
        ParseCase{"EmptyQuotes", "A=\"\"\nB=''\n", {{"A", ""}, {"B", ""}}}),
    caseName);

// References see only entries from earlier lines of the same file, and an unknown name becomes
// empty text. Names take as many capitals, digits and underscores as follow, so $A_2 is looked up
// whole and does not fall back to A. Unescaped, the value in EscapedDollarUnquoted is \$A\\$A: the
// first backslash goes and leaves $A, then of the next two one stays and the other protects the
// dollar, giving $A\$A.
INSTANTIATE_TEST_SUITE_P(
    Expansion, DotenvParseTest,
    ::testing::Values(
        ParseCase{"BracedAndBare",
                  "BASE=/srv\nA=${BASE}/data\nB=$BASE/data\n",
                  {{"BASE", "/srv"}, {"A", "/srv/data"}, {"B", "/srv/data"}}},
        // PATH is always set in the process environment; it must not leak in.
        ParseCase{"UnknownNameIsEmpty", "A=$PATH/data\nB=${HOME}x\n", {{"A", "/data"}, {"B", "x"}}},
        ParseCase{"OnlyEarlierLines", "A=$B\nB=1\n", {{"A", ""}, {"B", "1"}}},
        ParseCase{"ReferenceToOwnEarlierValue", "A=1\nA=${A}2\n", {{"A", "12"}}},
        ParseCase{"ExportedKeyIsKnown", "export A=1\nB=$A\n", {{"A", "1"}, {"B", "1"}}},
        ParseCase{"NameIsGreedyOverUpperDigitsUnderscore",
                  "A_1=x\nA=y\nB=$A_1-$A_2.\n",
                  {{"A_1", "x"}, {"A", "y"}, {"B", "x-."}}},
        ParseCase{"EscapedDollarUnquoted", "A=1\nB=\\$A\\\\$A\n", {{"A", "1"}, {"B", "$A\\$A"}}},
        ParseCase{"DollarWithoutNameStays",
                  "A=1\nB=$ $a $(cmd) ${A ${} ${a} $\n",
                  {{"A", "1"}, {"B", "$ $a $(cmd) ${A ${} ${a} $"}}},
        ParseCase{"ExpandedValueIsNotExpandedAgain", "A=\\$B\nB=x\nC=$A\n", {{"A", "$B"}, {"B", "x"}, {"C", "$B"}}}),
    caseName);

// A hex escape in C++ runs on for as long as hex digits follow. K and L are not hex digits, so
// they end it; a key beginning with A to F directly after the mark would be swallowed into the
// escape.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMark, DotenvParseTest,
    ::testing::Values(ParseCase{"SkippedAtStart", "\xEF\xBB\xBFK=1\nL=2\n", {{"K", "1"}, {"L", "2"}}},
                      ParseCase{"BeforeCommentLine", "\xEF\xBB\xBF# note\r\nK=1\r\n", {{"K", "1"}}},
                      ParseCase{"OnlyTheFirstIsSkipped", "\xEF\xBB\xBF\xEF\xBB\xBFK=1\n", {{"\xEF\xBB\xBFK", "1"}}},
                      // Anywhere else the bytes are ordinary key or value bytes.
                      ParseCase{"KeptElsewhere",
                                "K=\xEF\xBB\xBF\n\xEF\xBB\xBFL=2\n",
                                {{"K", "\xEF\xBB\xBF"}, {"\xEF\xBB\xBFL", "2"}}}),
    caseName);

struct FailCase {
    std::string name;
    std::string file;
};

// A fixture of its own is needed because these cases carry no expected entries. Only the failure
// is checked, not its message.
class DotenvParseFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(DotenvParseFailTest, Fails) { EXPECT_FALSE(dotenv::Parse(GetParam().file).has_value()); }

// The limit is 65535 bytes for a line without its line feed. "A=" plus 65534 characters makes
// 65536, as does "A=" plus 65533 and a carriage return. The comment case is also 65536 bytes long,
// so a line is measured even when its content would be ignored.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DotenvParseFailTest,
    ::testing::Values(FailCase{"NoSeparator", "A=1\nJUSTTEXT\n"}, FailCase{"SeparatorOnlyInComment", "A # =1\n"},
                      FailCase{"LastLineWithoutSeparator", "A=1\nB"},
                      FailCase{"LineOfMaximumPlusOne", "A=" + std::string(65534, 'x') + "\n"},
                      // The carriage return counts towards the limit.
                      FailCase{"MaximumPlusCarriageReturn", "A=" + std::string(65533, 'x') + "\r\n"},
                      FailCase{"LongCommentLine", "#" + std::string(65535, 'x')}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

// The longest value a line can hold, and references that copy it.
const std::string longest = std::string(65533, 'x');

std::string repeated(std::string_view line, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += line;
    }
    return out;
}

// doubling is the file whose every line doubles the one before: without a
// bound on expansion it asks for 2^40 bytes.
std::string doubling(int lines) {
    // The first line holds one byte, so line Ai holds 2^i bytes and the last of n lines holds
    // 2^(n-1).
    std::string file = "A0=x\n";
    for (int i = 1; i < lines; ++i) {
        file += "A" + std::to_string(i) + "=${A" + std::to_string(i - 1) + "}${A" + std::to_string(i - 1) + "}\n";
    }
    return file;
}

TEST(DotenvParseLimitTest, ExpansionIsBounded) {
    // 128 KiB for one value: two longest values and six more bytes.
    const std::string twoLongest = "L=" + longest + "\nV=${L}$L";
    // 2 MiB that references copy in all: 32 copies of the longest value
    // (2097056 bytes) and 96 more.
    const std::string copies = "L=" + longest + "\n" + repeated("C=${L}\n", 32);
    // With 18 lines, doubling ends at 2^17 = 131072 bytes, exactly the limit for one value; a 19th
    // line needs twice that. The padding after $L is lowercase, which cannot belong to a name, so
    // the reference still ends at L. In the FileAtLimit case the same key C is replaced again and
    // again, yet each copy counts towards the total: 32 * 65533 + 96 = 2097152.
    struct Case {
        const char* name;
        std::string file;
        bool ok;
    } cases[] = {
        {"ValueAtLimit", twoLongest + "xxxxxx\n", true},
        {"ValueOneByteOver", twoLongest + "xxxxxxx\n", false},
        {"ValueOverInDoubleQuotes", "L=" + longest + "\nV=\"${L}$L${L}\"\n", false},
        {"ValueOverBeforeLastReference", "L=" + longest + "\nV=${L}${L}${L}x\n", false},
        {"DoublingUpToTheLimit", doubling(18), true},
        {"DoublingPastTheLimit", doubling(19), false},
        {"DoublingFortyLines", doubling(40), false},
        {"FileAtLimit", copies + "S=" + std::string(96, 's') + "\nC=$S\n", true},
        {"FileOneByteOver", copies + "S=" + std::string(97, 's') + "\nC=$S\n", false},
        // Single quotes expand nothing, so they copy nothing.
        {"SingleQuotedCopiesNothing", "L=" + longest + "\n" + repeated("C='${L}${L}${L}'\n", 100), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = dotenv::Parse(c.file);
        // The message may be read only when parsing failed, so a case that wrongly succeeds prints
        // an empty text instead.
        EXPECT_EQ(got.has_value(), c.ok) << (got ? std::string() : got.error().Message);
        if (c.ok && got) {
            for (const auto& [key, value] : *got) {
                EXPECT_LE(value.size(), 128u * 1024) << key;
            }
        }
    }
    // Reaching the limit must give the value in full; a parser that silently cut it short would
    // pass the upper bound above but not this.
    EXPECT_EQ(dotenv::Parse(twoLongest + "xxxxxx\n")->back().second.size(), 128u * 1024);
}

TEST(DotenvParseLimitTest, LineOfMaximumLengthIsAccepted) {
    const std::string value(65533, 'x');
    // All three lines are 65535 bytes long: "A=" and 65533 characters with or without a final line
    // feed, or one character fewer to make room for the carriage return.
    for (const std::string& file : {"A=" + value + "\n", "A=" + value.substr(1) + "\r\n", "A=" + value}) {
        const auto got = dotenv::Parse(file);
        ASSERT_TRUE(got.has_value()) << got.error().Message;
        ASSERT_EQ(got->size(), 1u);
        // The carriage return counts towards the line's length but is not part of the value, hence
        // one byte less.
        EXPECT_EQ((*got)[0].second.size(), file.ends_with("\r\n") ? 65532u : 65533u);
    }
}

// Each test works on variables of its own prefix and removes them afterwards,
// so the process environment is left as it was found.
class DotenvLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-dotenv-XXXXXX";
        // The directory name is filled in within pattern itself, so it is copied to dir only after
        // the call has succeeded.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/.env";
    }

    // rmdir removes only an empty directory, so the file has to go first. A test that wrote no
    // file just makes unlink fail, which is ignored.
    void TearDown() override {
        for (const char* name : names) {
            ::unsetenv(name);
        }
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }

    // Binary mode and operator<< on a string write every byte as given, including a zero byte.
    // Opening truncates what an earlier call left, and the stream closes on return, so Load reads
    // the complete text.
    void writeFile(const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    // A null pointer means the variable is not set, while an empty string means it is set to
    // nothing; the tests below depend on that difference.
    static const char* get(const char* name) { return std::getenv(name); }

    static constexpr const char* names[] = {"VELMORA_DOTENV_A", "VELMORA_DOTENV_B", "VELMORA_DOTENV_C"};
    std::string dir;
    std::string path;
};

TEST_F(DotenvLoadTest, SetsOnlyKeysTheEnvironmentLacks) {
    ASSERT_EQ(::setenv("VELMORA_DOTENV_B", "from process", 1), 0);
    // Set but empty still counts as present, so the file's value must not replace it.
    ASSERT_EQ(::setenv("VELMORA_DOTENV_C", "", 1), 0);
    writeFile("VELMORA_DOTENV_A=\"file a\"\nVELMORA_DOTENV_B=file b\nVELMORA_DOTENV_C=file c\n");

    const auto loaded = dotenv::Load(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message;
    ASSERT_NE(get("VELMORA_DOTENV_A"), nullptr);
    EXPECT_STREQ(get("VELMORA_DOTENV_A"), "file a");
    EXPECT_STREQ(get("VELMORA_DOTENV_B"), "from process");
    EXPECT_STREQ(get("VELMORA_DOTENV_C"), "");
}

// The two sources stay apart: A keeps /process in the environment, yet B is built from the file's
// own A and becomes /file/data.
TEST_F(DotenvLoadTest, ExpansionSeesFileValueNotProcessValue) {
    ASSERT_EQ(::setenv("VELMORA_DOTENV_A", "/process", 1), 0);
    writeFile("VELMORA_DOTENV_A=/file\nVELMORA_DOTENV_B=${VELMORA_DOTENV_A}/data\n");

    ASSERT_TRUE(dotenv::Load(path).has_value());
    EXPECT_STREQ(get("VELMORA_DOTENV_A"), "/process");
    EXPECT_STREQ(get("VELMORA_DOTENV_B"), "/file/data");
}

// Each text starts with a valid line for A. Finding A unset after the failure shows that nothing
// is applied until the whole file has been accepted.
TEST_F(DotenvLoadTest, FailureSetsNothing) {
    // The third text needs its length, 19 + 21 = 40 bytes, because construction from a plain
    // literal would stop at the zero byte and leave two valid lines.
    const std::string files[] = {
        "VELMORA_DOTENV_A=1\nmalformed\n",
        "VELMORA_DOTENV_A=1\n=empty name\n",
        std::string("VELMORA_DOTENV_A=1\nVELMORA_DOTENV_B=a\0b\n", 40),
        "VELMORA_DOTENV_A=1\n" + doubling(40),
    };
    for (const std::string& file : files) {
        writeFile(file);
        EXPECT_FALSE(dotenv::Load(path).has_value()) << file;
        EXPECT_EQ(get("VELMORA_DOTENV_A"), nullptr) << file;
        EXPECT_EQ(get("VELMORA_DOTENV_B"), nullptr) << file;
    }
}

TEST_F(DotenvLoadTest, UnreadableFileFails) {
    EXPECT_FALSE(dotenv::Load(path).has_value());  // not created
    EXPECT_FALSE(dotenv::Load(dir).has_value());   // a directory opens but does not read
}

}  // namespace
