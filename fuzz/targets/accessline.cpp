// Access log lines from bytes a client chose.
//
// Input fields (separated by 0x1f): host, method, target, User-Agent,
// Referer, status, bytes sent, peer port.
//
// Properties:
// - each escape, written into a buffer of exactly its bound, stays inside
//   it (AddressSanitizer sees the end), and the appending form writes the
//   same bytes between quotes;
// - a quoted text is printable ASCII only, and reading its \xHH escapes
//   back gives the input;
// - a JSON string holds no control byte, no raw quote or backslash but in
//   an escape, only well-formed UTF-8 without U+2028 or U+2029; read back,
//   it gives the input wherever the input was well-formed, and one U+FFFD
//   for each byte where it was not;
// - a whole line, in either format, ends with its one line feed and holds
//   no other control byte; a JSON line reads back as one object whose
//   string fields give the request's fields.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz-support.hpp"
#include "platform/base/hex.hpp"
#include "platform/http/observer.hpp"
#include "platform/linelog/escape.hpp"
#include "support/flat-json.hpp"
#include "web/access-line.hpp"

namespace {

// lowerHexValue is the value of a lower-case hexadecimal digit, -1 for any
// other byte: the escapes write lower case only.
int lowerHexValue(char c) {
    const int v = hex::DigitValue(c);
    return v >= 0 && hex::LowerDigits[v] == c ? v : -1;
}

// wellFormedAt gives the length of the well-formed UTF-8 sequence at i, by
// the table of the Unicode standard (D92), or 0.
size_t wellFormedAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : 0x100; };
    const auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    const unsigned b0 = b(0);
    if (b0 < 0x80) {
        return 1;
    }
    if (in(b0, 0xC2, 0xDF)) {
        return in(b(1), 0x80, 0xBF) ? 2 : 0;
    }
    const unsigned lo1 = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi1 = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
    if (in(b0, 0xE0, 0xEF)) {
        return in(b(1), lo1, hi1) && in(b(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        return in(b(1), lo1, hi1) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// expectedJSON is what reading a JSON string back must give for bytes:
// each well-formed sequence as it stands, each other byte as U+FFFD.
std::string expectedJSON(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = wellFormedAt(bytes, i);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// checkJSONString checks the JSON string s, quotes included, for the form
// the escape promises; reading it is left to the flat JSON reader.
void checkJSONString(std::string_view s) {
    FUZZ_CHECK(s.size() >= 2 && s.front() == '"' && s.back() == '"', fuzz::Quoted(s));
    for (size_t i = 1; i + 1 < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '"', "raw control byte or quote: " + fuzz::Quoted(s));
        if (c == '\\') {
            FUZZ_CHECK(i + 2 < s.size(), fuzz::Quoted(s));
            const char e = s[i + 1];
            if (e == '"' || e == '\\') {
                i += 2;
                continue;
            }
            FUZZ_CHECK(e == 'u' && i + 7 <= s.size(), "bad escape: " + fuzz::Quoted(s.substr(i)));
            uint32_t code = 0;
            for (size_t k = 2; k < 6; ++k) {
                const int v = lowerHexValue(s[i + k]);
                FUZZ_CHECK(v >= 0, "bad \\u escape: " + fuzz::Quoted(s.substr(i)));
                code = code << 4 | static_cast<uint32_t>(v);
            }
            FUZZ_CHECK(code < 0x20 || code == 0x7F || code == 0xFFFD || code == 0x2028 || code == 0x2029,
                       "escaped without need: " + fuzz::Quoted(s.substr(i)));
            i += 6;
            continue;
        }
        const size_t n = wellFormedAt(s, i);
        FUZZ_CHECK(n != 0, "not UTF-8: " + fuzz::Quoted(s.substr(i)));
        const std::string_view seq = s.substr(i, n);
        FUZZ_CHECK(seq != "\xE2\x80\xA8" && seq != "\xE2\x80\xA9", "raw U+2028 or U+2029: " + fuzz::Quoted(s));
        i += n;
    }
}

// readJSON reads a flat JSON object, or stops the run.
std::map<std::string, std::string> readJSON(std::string_view text) {
    std::string why;
    std::optional<std::map<std::string, std::string>> fields = testsupport::ParseFlatJSON(text, why);
    FUZZ_CHECK(fields.has_value(), why + ": " + fuzz::Quoted(text));
    return *std::move(fields);
}

std::string readQuoted(std::string_view s) {
    FUZZ_CHECK(s.size() >= 2 && s.front() == '"' && s.back() == '"', fuzz::Quoted(s));
    std::string out;
    for (size_t i = 1; i + 1 < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        FUZZ_CHECK(c >= 0x20 && c < 0x7F && c != '"', "not printable ASCII: " + fuzz::Quoted(s));
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        FUZZ_CHECK(i + 4 < s.size() && s[i + 1] == 'x', "bad escape: " + fuzz::Quoted(s.substr(i)));
        const int hi = lowerHexValue(s[i + 2]), lo = lowerHexValue(s[i + 3]);
        FUZZ_CHECK(hi >= 0 && lo >= 0, fuzz::Quoted(s.substr(i)));
        const auto v = static_cast<uint8_t>(hi << 4 | lo);
        FUZZ_CHECK(v < 0x20 || v >= 0x7F || v == '"' || v == '\\', "escaped without need: " + fuzz::Quoted(s));
        out.push_back(static_cast<char>(v));
        i += 4;
    }
    return out;
}

void checkEscapes(std::string_view field) {
    // Exactly the bound, on the heap, so that one byte past it is seen.
    const size_t jsonBound = linelog::JSONEscapedBound(field.size());
    const auto json = std::make_unique<char[]>(jsonBound);
    const std::string_view escaped(json.get(),
                                   static_cast<size_t>(linelog::EscapeJSON(json.get(), field) - json.get()));
    const size_t quotedBound = linelog::QuotedEscapedBound(field.size());
    const auto quoted = std::make_unique<char[]>(quotedBound);
    const std::string_view quotedEscape(quoted.get(),
                                        static_cast<size_t>(linelog::EscapeQuoted(quoted.get(), field) - quoted.get()));

    std::string appended = "x";
    linelog::AppendJSONString(appended, field);
    FUZZ_CHECK(appended == "x\"" + std::string(escaped) + "\"", fuzz::Quoted(appended));
    const std::string_view string = std::string_view(appended).substr(1);
    checkJSONString(string);
    FUZZ_CHECK(readJSON("{\"v\":" + std::string(string) + "}")["v"] == expectedJSON(field), fuzz::Quoted(field));

    std::string quotedText;
    linelog::AppendQuotedText(quotedText, field);
    FUZZ_CHECK(quotedText == "\"" + std::string(quotedEscape) + "\"", fuzz::Quoted(quotedText));
    FUZZ_CHECK(readQuoted(quotedText) == field, fuzz::Quoted(field));
}

void checkOneLine(std::string_view line) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n', fuzz::Quoted(line));
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const auto c = static_cast<uint8_t>(line[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F, "control byte inside the line: " + fuzz::Quoted(line));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields f(data, size);
    http::Request r;
    r.Host = std::string(f.Next());
    r.Method = std::string(f.Next());
    r.RequestURI = std::string(f.Next());
    const std::string_view userAgent = f.Next(), referer = f.Next();
    if (!userAgent.empty()) {
        r.Header.Add("User-Agent", std::string(userAgent));
    }
    if (!referer.empty()) {
        r.Header.Add("Referer", std::string(referer));
    }
    r.ProtoMajor = 1;
    r.ProtoMinor = 1;
    http::PeerAddress peer;
    peer.Family = AF_INET6;
    for (size_t i = 0; i < peer.Bytes.size(); ++i) {
        peer.Bytes[i] = static_cast<uint8_t>(0xFF - i);
    }
    const uint64_t status = f.Number();
    const uint64_t bytes = f.Number();
    peer.Port = static_cast<uint16_t>(f.Number());

    for (std::string_view field :
         {std::string_view(r.Host), std::string_view(r.Method), std::string_view(r.RequestURI), userAgent, referer}) {
        checkEscapes(field);
    }

    const http::Answered a{.Request = r,
                           .Peer = peer,
                           .Status = static_cast<int>(status % 1000),
                           .Bytes = bytes,
                           .Took = std::chrono::nanoseconds(static_cast<int64_t>(bytes % 1'000'000'000'000)),
                           .At = {},
                           .Note = {}};
    const web::AccessEntry e{a, std::chrono::system_clock::time_point(std::chrono::seconds(1798761600)), r.Method,
                             r.Host};
    std::string json = "kept";
    web::AppendAccessLine(json, conf::AccessLogFormat::Json, e);
    FUZZ_CHECK(json.starts_with("kept"), fuzz::Quoted(json));
    const std::string_view jsonLine = std::string_view(json).substr(4);
    checkOneLine(jsonLine);
    FUZZ_CHECK(jsonLine.starts_with("{") && jsonLine.ends_with("}\n"), fuzz::Quoted(jsonLine));
    const std::map<std::string, std::string> got = readJSON(jsonLine.substr(0, jsonLine.size() - 1));
    const std::pair<const char*, std::string_view> want[] = {
        {"host", r.Host},         {"method", r.Method}, {"target", r.RequestURI},
        {"userAgent", userAgent}, {"zone", r.Method},   {"module", r.Host},
    };
    for (const auto& [key, value] : want) {
        const auto at = got.find(key);
        FUZZ_CHECK(at != got.end(), std::string(key) + " missing: " + fuzz::Quoted(jsonLine));
        FUZZ_CHECK(at->second == expectedJSON(value), std::string(key) + ": " + fuzz::Quoted(jsonLine));
    }

    std::string combined;
    web::AppendAccessLine(combined, conf::AccessLogFormat::Combined, e);
    checkOneLine(combined);
    for (char c : combined.substr(0, combined.size() - 1)) {
        FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7F, fuzz::Quoted(combined));
    }
    return 0;
}
