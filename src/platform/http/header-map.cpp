/*
 * Builds and searches the two header collections: a response's HeaderMap, where a write replaces
 * the name's value, and a request's RequestHeaders, where repeated lines stay separate. Both treat
 * the first `used` elements of a vector as their content and leave the rest as spare slots whose
 * strings keep their buffers. Lookups are linear scans that ignore case. As a response header is
 * set, its name's role and its value's line-break flag are stored beside it, so they must change
 * together with the text they describe.
 */
#include "platform/http/header-map.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/base/ascii.hpp"
#include "platform/base/comma-list.hpp"

namespace http {

namespace {

// A hyphen makes the next character upper case, so "x-REQUEST-id" becomes "X-Request-Id".
void canonicalize(std::string& s) {
    bool upper = true;
    for (char& c : s) {
        c = upper ? ascii::ToUpper(c) : ascii::ToLower(c);
        upper = (c == '-');
    }
}

constexpr std::array<bool, 256> makeTokenBytes() {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) {
        t[static_cast<size_t>(c)] = true;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        t[static_cast<size_t>(c)] = true;
    }
    for (int c = '0'; c <= '9'; ++c) {
        t[static_cast<size_t>(c)] = true;
    }
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}
constexpr std::array<bool, 256> tokenBytes = makeTokenBytes();

bool validHeaderName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        // Where char is signed, a byte of 0x80 or more would be a negative index without the cast.
        if (!tokenBytes[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

// roleOf takes a name in canonical form.
HeaderRole roleOf(std::string_view name) {
    // These comparisons are exact, so a name not yet canonicalized, such as "content-length",
    // would end up Ordinary.
    if (name == "Content-Length") {
        return HeaderRole::ContentLength;
    }
    if (name == "Transfer-Encoding") {
        return HeaderRole::TransferEncoding;
    }
    if (name == "Connection") {
        return HeaderRole::Connection;
    }
    if (name == "Content-Type") {
        return HeaderRole::ContentType;
    }
    if (!validHeaderName(name)) {
        return HeaderRole::Invalid;
    }
    return name == "Date" ? HeaderRole::Date : HeaderRole::Ordinary;
}

}  // namespace

// HasLineBreak looks at eight bytes at a time: values almost never hold
// one, and a byte-by-byte scan of every value is a cost of every response.
bool HasLineBreak(std::string_view value) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= value.size(); i += 8) {
        uint64_t word;
        // Copying the bytes avoids an unaligned read; byte order doesn't matter, as only a yes or
        // no is wanted.
        std::memcpy(&word, value.data() + i, sizeof word);
        // XOR turns each matching byte into zero, and the test below finds a zero byte: 0x00 -
        // 0x01 borrows to 0xFF, whose high bit survives the mask, while 0x01 gives 0x00 and
        // doesn't. A borrow can mark a neighbouring byte wrongly, but only when a real zero lies
        // below it, so the answer stays exact.
        const uint64_t cr = word ^ (ones * '\r');
        const uint64_t lf = word ^ (ones * '\n');
        if ((((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & highs) {
            return true;
        }
    }
    // Up to seven bytes remain: a 20-byte value takes two words and then four single bytes.
    for (; i < value.size(); ++i) {
        if (value[i] == '\r' || value[i] == '\n') {
            return true;
        }
    }
    return false;
}

bool HasToken(std::string_view value, std::string_view token) {
    bool found = false;
    commalist::ForEachItem(
        value, [&](std::string_view item) { found = found || ascii::EqualFold(ascii::TrimBlanks(item), token); });
    return found;
}

std::string CanonicalHeaderName(std::string_view name) {
    std::string out(name);
    canonicalize(out);
    return out;
}

HeaderMap::HeaderMap(const HeaderMap& other)
    : entries(other.entries.begin(), other.entries.begin() + static_cast<std::ptrdiff_t>(other.used)),
      used(other.used) {}

// Slots past the copied ones survive with their storage, so the vector never shrinks here.
HeaderMap& HeaderMap::operator=(const HeaderMap& other) {
    if (this != &other) {
        if (entries.size() < other.used) {
            entries.resize(other.used);
        }
        std::copy(other.entries.begin(), other.entries.begin() + static_cast<std::ptrdiff_t>(other.used),
                  entries.begin());
        used = other.used;
    }
    return *this;
}

size_t HeaderMap::indexOf(std::string_view name) const {
    for (size_t i = 0; i < used; ++i) {
        if (ascii::EqualFold(entries[i].Name, name)) {
            return i;
        }
    }
    // `used` doubles as "not found", which is why callers test i < used.
    return used;
}

void HeaderMap::Set(std::string_view name, std::string_view value) {
    if (const size_t i = indexOf(name); i < used) {
        setValue(entries[i], value);
        return;
    }
    if (used == entries.size()) {
        entries.emplace_back();
    }
    // The slot may still hold a name, role and value from before the last Clear or Del; each is
    // replaced only if it differs.
    Entry& e = entries[used++];
    // A map reused for the same kind of response meets the same names in
    // the same places, mostly in canonical form already.
    if (e.Name != name && !ascii::EqualFold(e.Name, name)) {
        e.Name.assign(name);
        canonicalize(e.Name);
        e.Role = roleOf(e.Name);
    }
    setValue(e, value);
}

// A reused entry is mostly given the value it held before, which then
// needs neither copying nor looking at again.
void HeaderMap::setValue(Entry& e, std::string_view value) {
    // Skipping is sound because LineBreak already matches Value, even in a new entry: empty text,
    // false.
    if (e.Value != value) {
        e.Value.assign(value);
        e.LineBreak = HasLineBreak(value);
    }
}

std::string_view HeaderMap::Get(std::string_view name) const {
    const size_t i = indexOf(name);
    return i < used ? std::string_view(entries[i].Value) : std::string_view{};
}

bool HeaderMap::Has(std::string_view name) const { return indexOf(name) < used; }

void HeaderMap::Del(std::string_view name) {
    // The removed entries move behind the used ones, keeping their storage,
    // and the others keep their order.
    size_t kept = 0;
    for (size_t i = 0; i < used; ++i) {
        if (!ascii::EqualFold(entries[i].Name, name)) {
            if (kept != i) {
                // Deleting B from A, B, C swaps slots 1 and 2, giving A, C, B with `used` 2; B's
                // slot is the next one Set fills.
                std::swap(entries[kept], entries[i]);
            }
            ++kept;
        }
    }
    used = kept;
}

void RequestHeaders::Add(std::string_view name, std::string_view value) {
    if (used == lines.size()) {
        lines.emplace_back(std::string(name), std::string(value));
    } else {
        lines[used].first.assign(name);
        lines[used].second.assign(value);
    }
    ++used;
}

// Only a few small lines are kept: enough for ordinary requests, while one
// request with a flood of headers leaves no lasting footprint.
void RequestHeaders::Clear() {
    constexpr size_t keptLines = 16;
    constexpr size_t keptCapacity = 256;
    if (lines.size() > keptLines) {
        lines.resize(keptLines);
        lines.shrink_to_fit();
    }
    // Slots past `used` went unwritten since the previous Clear, so only this request's lines can
    // have grown.
    for (size_t i = 0; i < used && i < lines.size(); ++i) {
        Line& line = lines[i];
        if (line.first.capacity() > keptCapacity) {
            // Swapping with a temporary releases the buffer, which clear() would normally keep.
            std::string().swap(line.first);
        }
        if (line.second.capacity() > keptCapacity) {
            std::string().swap(line.second);
        }
    }
    used = 0;
}

std::string_view RequestHeaders::Get(std::string_view name) const {
    for (const Line& l : Lines()) {
        if (ascii::EqualFold(l.first, name)) {
            return l.second;
        }
    }
    return {};
}

// A result above one reveals repeats that Get hides, and zero tells an absent header from an empty
// one.
size_t RequestHeaders::Count(std::string_view name) const {
    const std::span<const Line> all = Lines();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return ascii::EqualFold(l.first, name); }));
}

}  // namespace http
