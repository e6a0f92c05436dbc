/*
 * Splits a request target into scheme, host, path and query, and converts paths between escaped
 * and decoded form. Parsing works on a view that shrinks from both ends, copying each part into
 * the URL as it is cut off. Which bytes may stand in a host or stay bare in a path is looked up in
 * tables built at compile time.
 */
#include "platform/http/url.hpp"

#include <array>

#include "platform/base/ascii.hpp"
#include "platform/base/hex.hpp"

namespace http {

namespace {

constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool isAlnum(char c) { return isLetter(c) || (c >= '0' && c <= '9'); }

constexpr std::array<bool, 256> makeTable(std::string_view extra) {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[static_cast<size_t>(c)] = isAlnum(static_cast<char>(c));
    }
    for (char ch : extra) {
        // Indexed as unsigned char, since a plain char may be negative; lookups convert in the
        // same way.
        t[static_cast<unsigned char>(ch)] = true;
    }
    return t;
}

// Left bare in a path: the unreserved marks and the sub-delimiters that keep
// a path readable and unambiguous.
constexpr std::array<bool, 256> pathKeep = makeTable("-_.~$&+,/:;=@");

// Unreserved, sub-delimiters, ":" for the port, brackets for IP literals and
// "%" for escaped zones.
constexpr std::array<bool, 256> hostByte = makeTable("-._~!$&'()*+,;=:[]%");

bool validScheme(std::string_view s) {
    if (s.empty() || !isLetter(s[0])) {
        return false;
    }
    for (char c : s) {
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::string> UnescapePath(std::string_view path) {
    if (path.find('%') == std::string_view::npos) {
        return std::string(path);  // the usual path, with nothing to decode
    }
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out.push_back(path[i]);
            continue;
        }
        // Digits past the end count as missing, so "%4" at the end of a path is an error and not a
        // read beyond it.
        const int hi = i + 1 < path.size() ? hex::DigitValue(path[i + 1]) : -1;
        const int lo = i + 2 < path.size() ? hex::DigitValue(path[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            return Fail("invalid URL escape \"" + std::string(path.substr(i, 3)) + "\"");
        }
        // "%2F" gives 2 * 16 + 15 = 47, a "/". Output is not scanned again, so "%2541" becomes
        // "%41" and stays so.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string EscapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const auto b = static_cast<unsigned char>(c);
        // "%" and "?" are not kept, so a decoded "%" goes out as "%25", and "?" as "%3F", which
        // can't start a query.
        if (pathKeep[b]) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        hex::AppendByte(out, b, hex::UpperDigits);
    }
    return out;
}

bool ValidHostHeader(std::string_view host) {
    for (char c : host) {
        if (!hostByte[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

// The URL's buffers are reused, so that a connection's requests, one after
// another in the same place, parse their targets without allocating.
Result<void> ParseRequestTargetInto(std::string_view target, URL& u) {
    // These are cleared before target is read, so target must not view the URL's own strings. Path
    // and RawPath are assigned at the end instead.
    u.Scheme.clear();
    u.Host.clear();
    u.RawQuery.clear();
    u.ForceQuery = false;
    std::string_view rest = target;
    // A target starting with "/" never gets a scheme, so "//h/p" is all path and its "h" is not
    // taken for a host.
    if (rest.empty() || rest.front() != '/') {
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos || !validScheme(rest.substr(0, colon))) {
            return Fail("invalid URI for request");
        }
        u.Scheme = ascii::ToLower(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    const size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        u.ForceQuery = true;
        u.RawQuery.assign(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (!u.Scheme.empty()) {
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            const size_t slash = rest.find('/');
            std::string_view authority = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
            // Drops user information up to the last "@": "u:p@h:80" leaves "h:80".
            const size_t at = authority.rfind('@');
            if (at != std::string_view::npos) {
                authority.remove_prefix(at + 1);
            }
            if (!ValidHostHeader(authority)) {
                return Fail("invalid host in request URI");
            }
            u.Host.assign(authority);
        } else if (!rest.starts_with('/')) {
            return Fail("invalid URI for request");
        }
    }
    // Without escapes the path is assigned into the kept buffer; only a "%" costs a new string.
    if (rest.find('%') == std::string_view::npos) {
        u.Path.assign(rest);
    } else {
        auto decoded = UnescapePath(rest);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        u.Path = std::move(*decoded);
    }
    u.RawPath.assign(rest);
    return {};
}

Result<URL> ParseRequestTarget(std::string_view target) {
    URL u;
    if (auto parsed = ParseRequestTargetInto(target, u); !parsed) {
        return std::unexpected(parsed.error());
    }
    return u;
}

}  // namespace http
