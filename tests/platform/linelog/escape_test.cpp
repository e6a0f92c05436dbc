#include "platform/linelog/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LineEscape, JSONStringsStayValidWhateverTheBytes) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"plain /repo?go-get=1", R"("plain /repo?go-get=1")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("cr\rlf\nnul\0tab\tdel\x7f", 18), R"("cr\u000dlf\u000anul\u0000tab\u0009del\u007f")"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},  // é € 😀
        {"\xff", R"("\ufffd")"},
        {"\xc3", R"("\ufffd")"},                                // cut short
        {"\xc3\x28", R"("\ufffd(")"},                           // a lead byte without its continuation
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
    };
    for (const Case& c : cases) {
        std::string out;
        linelog::AppendJSONString(out, c.in);
        EXPECT_EQ(out, c.want) << c.want;
    }
}

TEST(LineEscape, QuotedTextHoldsOnlyPrintableASCII) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"Go-http-client/1.1", R"("Go-http-client/1.1")"},
        {"a\"b\\c", R"("a\x22b\x5cc")"},
        {std::string("\r\n\0\t\x7f\xff", 6), R"("\x0d\x0a\x00\x09\x7f\xff")"},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        std::string out;
        linelog::AppendQuotedText(out, c.in);
        EXPECT_EQ(out, c.want) << c.want;
    }
}

// Plain bytes are judged many at a time, and the last few of a long value
// again as the end of its last block: a byte that needs escaping must be
// found wherever it stands in a run, and nothing after it passed over.
TEST(LineEscape, ABytePlacedAnywhereInAPlainRunIsEscaped) {
    struct Special {
        std::string in, json, quoted;
    };
    const Special specials[] = {
        {"\"", R"(\")", R"(\x22)"},
        {"\\", R"(\\)", R"(\x5c)"},
        {"\n", R"(\u000a)", R"(\x0a)"},
        {std::string(1, '\0'), R"(\u0000)", R"(\x00)"},
        {"\x1f", R"(\u001f)", R"(\x1f)"},
        {"\x7f", R"(\u007f)", R"(\x7f)"},
        {"\x80", R"(\ufffd)", R"(\x80)"},
        {"\xc3\xa9", "\xc3\xa9", R"(\xc3\xa9)"},
        {"\xe2\x80\xa8", R"(\u2028)", R"(\xe2\x80\xa8)"},
    };
    for (const size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{33}, size_t{47}}) {
        for (size_t at = 0; at < size; ++at) {
            for (const Special& sp : specials) {
                // Spaces and tildes: the edges of the plain range.
                std::string run;
                for (size_t i = 0; i < size; ++i) {
                    run.push_back(i % 2 == 0 ? ' ' : '~');
                }
                const std::string before = run.substr(0, at), after = run.substr(at);
                const std::string in = before + sp.in + after;
                std::string json, quoted;
                linelog::AppendJSONString(json, in);
                linelog::AppendQuotedText(quoted, in);
                EXPECT_EQ(json, '"' + before + sp.json + after + '"') << size << " " << at;
                EXPECT_EQ(quoted, '"' + before + sp.quoted + after + '"') << size << " " << at;
            }
        }
    }
}

// A line is formed in room reserved from the escapes' bounds, so the
// bounds must hold for the worst bytes: every one escaped at its longest.
TEST(LineEscape, TheWorstBytesFillTheBoundAndNoMore) {
    const std::string prefix = "kept:";
    const std::string worst[] = {std::string(1000, '\xff'), std::string(1000, '\x01'),
                                 std::string(1000, '\xe2').replace(0, 3, "\xe2\x80\xa8")};
    for (const std::string& in : worst) {
        std::string json = prefix;
        linelog::AppendJSONString(json, in);
        EXPECT_LE(json.size(), prefix.size() + linelog::JSONEscapedBound(in.size()) + 2);
        EXPECT_EQ(json.substr(0, prefix.size()), prefix);
        std::string quoted = prefix;
        linelog::AppendQuotedText(quoted, in);
        EXPECT_EQ(quoted.size(), prefix.size() + linelog::QuotedEscapedBound(in.size()) + 2);
    }
    std::string json;
    linelog::AppendJSONString(json, worst[0]);
    EXPECT_EQ(json.size(), linelog::JSONEscapedBound(worst[0].size()) + 2);
}

}  // namespace
