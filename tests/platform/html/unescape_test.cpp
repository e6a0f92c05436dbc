/*
 * Checks that UnescapeXML decodes the references XML defines and leaves other text as it stands.
 */
#include "platform/html/unescape.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HtmlUnescape, ReferencesAnXMLReaderKnows) {
    // 1114112 is 0x110000, one past the last Unicode code point, and D800 is a surrogate, so both
    // stay undecoded.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
        {"&#38;&#x26;&#X26;", "&&&#X26;"},
        {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&nbsp; &unknown; & alone &#; &#xD800; &#1114112;", "&nbsp; &unknown; & alone &#; &#xD800; &#1114112;"},
        {"no references", "no references"},
        {"&amp", "&amp"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(html::UnescapeXML(in), want) << in;
    }
}

}  // namespace
