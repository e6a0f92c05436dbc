#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// CanonicalHeaderName upper-cases the first letter and every letter after a
// hyphen and lower-cases the rest, so "ETag" goes out as "Etag".
std::string CanonicalHeaderName(std::string_view name);

// HasLineBreak tells whether a value holds a CR or an LF, which a header
// line cannot carry.
bool HasLineBreak(std::string_view value);

// HasToken tells whether a comma-separated header value lists token,
// compared without regard to case.
bool HasToken(std::string_view value, std::string_view token);

// HeaderRole is what the server makes of a header name when it sends a
// response's head. An entry works it out when it takes a name, so a map
// reused from response to response does not look at its names again.
enum class HeaderRole : uint8_t {
    Ordinary,
    ContentLength,
    TransferEncoding,
    Connection,
    ContentType,
    Date,
    Invalid,  // not a token: never sent
};

// HeaderMap is a response's headers. Names match case-insensitively and are
// kept in canonical form; a name holds one value, since every write is a set.
// A cleared map keeps its entries' storage, so a map reused from response to
// response sets the usual headers without allocating.
class HeaderMap {
  public:
    struct Entry {
        std::string Name;
        std::string Value;
        HeaderRole Role = HeaderRole::Invalid;  // that of Name
        bool LineBreak = false;                 // whether Value holds a CR or LF
    };

    HeaderMap() = default;
    HeaderMap(const HeaderMap& other);
    HeaderMap& operator=(const HeaderMap& other);
    HeaderMap(HeaderMap&&) noexcept = default;
    HeaderMap& operator=(HeaderMap&&) noexcept = default;

    void Set(std::string_view name, std::string_view value);
    // Get gives the value, or the empty text when the name is absent.
    std::string_view Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    void Del(std::string_view name);
    void Clear() { used = 0; }

    std::span<const Entry> Entries() const { return {entries.data(), used}; }

  private:
    size_t indexOf(std::string_view name) const;
    static void setValue(Entry& e, std::string_view value);

    std::vector<Entry> entries;  // the first used ones are the map
    size_t used = 0;
};

// RequestHeaders are a request's header lines as received. Lookups read the
// first occurrence only, matching names regardless of case. Cleared lines
// leave their storage behind for the next request's lines.
class RequestHeaders {
  public:
    void Add(std::string_view name, std::string_view value);
    // Get gives the first occurrence's value; an absent header gives "".
    std::string_view Get(std::string_view name) const;
    // Count tells how many lines carried the name.
    size_t Count(std::string_view name) const;
    void Clear();

    using Line = std::pair<std::string, std::string>;
    std::span<const Line> Lines() const { return {lines.data(), used}; }

  private:
    // The first used lines are the request's; the rest keep their storage
    // for the next request on the connection.
    std::vector<Line> lines;
    size_t used = 0;
};

}  // namespace http
