#pragma once

#include <string>
#include <string_view>

namespace html {

// UnescapeXML replaces the character references an XML reader knows: the
// five named ones (&lt; &gt; &amp; &apos; &quot;) and numeric ones
// (&#38; &#x26;). Any other "&" is kept as written, as a lenient reader
// keeps it.
std::string UnescapeXML(std::string_view s);

}  // namespace html
