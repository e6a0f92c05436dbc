#include "platform/linelog/escape.hpp"

#include <gtest/gtest.h>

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

}  // namespace
