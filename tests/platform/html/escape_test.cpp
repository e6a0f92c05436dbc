/*
 * Checks the exact bytes produced when text and URLs are written into HTML. The tests take each
 * step alone first, namely escaping text, filtering URLs by scheme and percent-encoding, and then
 * the attribute function that chains them.
 */
#include "platform/html/escape.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscape, EscapesTheSevenBytesOnly) {
    EXPECT_EQ(html::Escape("Tools & <Libs>"), "Tools &amp; &lt;Libs&gt;");
    EXPECT_EQ(html::Escape("a\"b'c+d"), "a&#34;b&#39;c&#43;d");
    // The explicit length keeps the zero byte in the input; it comes out as the three UTF-8 bytes
    // of U+FFFD.
    EXPECT_EQ(html::Escape(std::string("x\0y", 3)), "x\xEF\xBF\xBDy");
    // Other control bytes and invalid UTF-8 pass unchanged.
    EXPECT_EQ(html::Escape("\x01\xff\xc3\xa9{}#"), "\x01\xff\xc3\xa9{}#");
}

TEST(HtmlURL, FilterKeepsOnlySafeSchemes) {
    // A colon marks a scheme only when no slash precedes it, so /static/a:b.css passes as a path.
    const std::pair<std::string, std::string> cases[] = {
        {"https://code.example.net/a", "https://code.example.net/a"},
        {"HTTP://x", "HTTP://x"},
        {"MailTo:me@example.org", "MailTo:me@example.org"},
        {"ftp://x/site.css", "#ZgotmplZ"},
        {"data:text/css,body{}", "#ZgotmplZ"},
        {"ssh://git@example.org/repo", "#ZgotmplZ"},
        {"javascript:alert(1)", "#ZgotmplZ"},
        {"/static/site.css", "/static/site.css"},
        {"//cdn.example.net/site.css", "//cdn.example.net/site.css"},
        {"/static/a:b.css", "/static/a:b.css"},
        {"httpſ://x", "httpſ://x"},  // long s folds to "s"
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(html::FilterURL(in), want) << in;
    }
}

TEST(HtmlURL, NormalizeEncodesUnsafeBytesAndKeepsEscapes) {
    std::string out;
    // Existing escapes stay as they are, in either case, but %zz is not one, so its percent sign
    // becomes %25.
    html::AppendNormalizedURL(out, "/my repo/\"q'<>()\\^`{|}%zz%2F%2f\xc3\xa9?a=1&b=[x]!*@");
    EXPECT_EQ(out, "/my%20repo/%22q%27%3c%3e%28%29%5c%5e%60%7b%7c%7d%25zz%2F%2f%c3%a9?a=1&b=[x]!*@");
}

TEST(HtmlURL, AttributeFiltersNormalizesThenEscapes) {
    std::string out;
    // The space turns into %20 first, then & and + become HTML references.
    html::AppendURLAttribute(out, "https://x/a b?a=1&b=2+3");
    EXPECT_EQ(out, "https://x/a%20b?a=1&amp;b=2&#43;3");
    out.clear();
    html::AppendURLAttribute(out, "ssh://x");
    EXPECT_EQ(out, "#ZgotmplZ");
}

}  // namespace
