#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Escaping for log lines built from bytes a client chose: whatever the
// bytes, the text written stays on one line and within its quotes.
namespace linelog {

// AppendJSONString writes bytes as a JSON string, quotes included. Control
// characters, quotes and backslashes are escaped; bytes that are not UTF-8
// become U+FFFD, one for each, so the line is always valid JSON; U+2028
// and U+2029 are escaped too, for readers that take JSON for JavaScript.
void AppendJSONString(std::string& out, std::string_view bytes);

// AppendQuotedText writes bytes between double quotes as the combined log
// format's readers expect: every byte outside printable ASCII, the double
// quote and the backslash as \xHH.
void AppendQuotedText(std::string& out, std::string_view bytes);

// The same escapes, without the quotes, for a line formed in place: each
// writes at `at`, which has room for the bound of its input's size, and
// gives the end of what it wrote. Escaping goes byte by byte (a sequence
// is judged whole), so pieces escaped one after another read as the
// escape of the whole.
constexpr size_t JSONEscapedBound(size_t n) { return 6 * n; }
char* EscapeJSON(char* at, std::string_view bytes);
constexpr size_t QuotedEscapedBound(size_t n) { return 4 * n; }
char* EscapeQuoted(char* at, std::string_view bytes);

}  // namespace linelog
