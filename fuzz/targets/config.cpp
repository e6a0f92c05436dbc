// The configuration file decoder, and the duration text it reads.
//
// An input starting with "D" is a duration text (the rest of it); any other
// input is a configuration file.
//
// Properties of DecodeConfig, for any bytes (hangs and memory blow-ups, such
// as alias bombs, are caught by libFuzzer's time and memory limits):
// - it is deterministic, and fails with a non-empty text; an empty file
//   fails with "EOF";
// - what a later document holds never matters, even a syntax error;
// - a decoded configuration, written back as YAML, decodes to the same
//   records;
// - the derived settings follow their rules: timeouts of at least one
//   second, an outputter whose path length limit is never 0 and which
//   carries no user name when the request path does.
// Properties of ParseDuration: it equals an exact reading of the text rules
// (sign, "0", groups of a decimal and a unit, sub-nanosecond fractions
// dropped, a total that fits 64 bits).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conf/config.hpp"
#include "fuzz-support.hpp"
#include "platform/duration/parse-duration.hpp"

namespace {

using std::chrono::nanoseconds;

std::optional<int64_t> refDuration(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s == "0") {
        return 0;
    }
    if (s.empty()) {
        return std::nullopt;
    }
    const __int128 limit = negative ? (static_cast<__int128>(1) << 63) : (static_cast<__int128>(1) << 63) - 1;
    __int128 total = 0;
    while (!s.empty()) {
        size_t i = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
        }
        const std::string_view whole = s.substr(0, i);
        std::string_view frac;
        if (i < s.size() && s[i] == '.') {
            size_t j = i + 1;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                ++j;
            }
            frac = s.substr(i + 1, j - i - 1);
            i = j;
        }
        if (whole.empty() && frac.empty()) {
            return std::nullopt;
        }
        s.remove_prefix(i);
        // "ms" is tried before "m", so the first unit the text starts with
        // is the one written.
        int64_t unit = 0;
        for (const auto& [name, nanos] : {std::pair<std::string_view, int64_t>{"ns", 1},
                                          {"us", 1000},
                                          {"\xC2\xB5s", 1000},
                                          {"\xCE\xBCs", 1000},
                                          {"ms", 1000000},
                                          {"s", 1000000000},
                                          {"m", 60000000000},
                                          {"h", 3600000000000}}) {
            if (s.starts_with(name)) {
                unit = nanos;
                s.remove_prefix(name.size());
                break;
            }
        }
        if (unit == 0) {
            return std::nullopt;
        }
        __int128 value = 0;
        for (char c : whole) {
            value = value * 10 + (c - '0');
            if (value > limit) {
                return std::nullopt;
            }
        }
        value *= unit;
        // floor(0.frac * unit), one digit at a time from the last.
        __int128 part = 0;
        for (size_t k = frac.size(); k > 0; --k) {
            part = ((frac[k - 1] - '0') * static_cast<__int128>(unit) + part) / 10;
        }
        total += value + part;
        if (total > limit) {
            return std::nullopt;
        }
    }
    return static_cast<int64_t>(negative ? -total : total);
}

void checkDuration(std::string_view text) {
    const Result<nanoseconds> got = duration::ParseDuration(text);
    const std::optional<int64_t> want = refDuration(text);
    FUZZ_CHECK(got.has_value() == want.has_value() && (!want || got->count() == *want),
               fuzz::Quoted(text) + ": got " + (got ? std::to_string(got->count()) : got.error().Message) + ", want " +
                   (want ? std::to_string(*want) : "failure"));
}

// nextCodePoint decodes the UTF-8 sequence at s[i], strictly (no overlong
// forms, surrogates or values past U+10FFFF), and moves i past it.
std::optional<uint32_t> nextCodePoint(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const size_t n = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) {
        return std::nullopt;
    }
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    i += n;
    return cp;
}

// yamlPrintable tells whether every character of s may stand in a YAML
// stream at all.
bool yamlPrintable(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const std::optional<uint32_t> cp = nextCodePoint(s, i);
        if (!cp) {
            return false;
        }
        const uint32_t c = *cp;
        const bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
                        (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!ok || c == 0xFEFF) {
            return false;
        }
    }
    return true;
}

// quoted writes text as a double-quoted YAML scalar that reads back as the
// same bytes; nullopt when the text is not UTF-8 (the reader only ever gives
// UTF-8, so that would be a finding of its own).
std::optional<std::string> quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const std::optional<uint32_t> cp = nextCodePoint(s, i);
        if (!cp) {
            return std::nullopt;
        }
        if (*cp == '"' || *cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(*cp));
        } else if (*cp >= 0x20 && *cp < 0x7f) {
            out.push_back(static_cast<char>(*cp));
        } else {
            out.append("\\U");
            for (int shift = 28; shift >= 0; shift -= 4) {
                out.push_back(hex[(*cp >> shift) & 15]);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::string> writeBack(const conf::ConfigYaml& c) {
    std::string y;
    bool ok = true;
    auto text = [&](std::string_view s) {
        const std::optional<std::string> q = quoted(s);
        ok = ok && q.has_value();
        return q.value_or("");
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    y += "listen:\n";
    y += "  web: " + text(c.Listen.Web) + "\n";
    y += "  readTimeout: \"" + std::to_string(c.Listen.ReadTimeout.count()) + "ns\"\n";
    y += "  writeTimeout: \"" + std::to_string(c.Listen.WriteTimeout.count()) + "ns\"\n";
    y += "  identify: " + flag(c.Listen.Identify) + "\n";
    y += "zones:" + std::string(c.Zones.empty() ? " []" : "") + "\n";
    for (const conf::ZoneYaml& z : c.Zones) {
        y += "  - name: " + text(z.Name) + "\n";
        y += "    domains: [";
        for (size_t i = 0; i < z.Domains.size(); ++i) {
            y += (i == 0 ? "" : ", ") + text(z.Domains[i]);
        }
        y += "]\n";
        y += "    cssURL: " + text(z.CssURL) + "\n";
        y += "    havePageContents: " + flag(z.HavePageContents) + "\n";
        y += "    basePath: " + text(z.BasePath) + "\n";
        y += "    usernameProvided: " + flag(z.UsernameProvided) + "\n";
        y += "    username: " + text(z.Username) + "\n";
        y += "    basePrefixURL: " + text(z.BasePrefixURL) + "\n";
        y += "    suffixDirectoryURL: " + text(z.SuffixDirectoryURL) + "\n";
        y += "    suffixFileURL: " + text(z.SuffixFileURL) + "\n";
        y += "    rangeSupported: " + flag(z.RangeSupported) + "\n";
        y += "    pathLengthLimit: " + std::to_string(z.PathLengthLimit) + "\n";
        y += "    cacheSettings:\n";
        y += "      maxAge: " + std::to_string(z.CacheSettings.MaxAge) + "\n";
        y += "      notModifiedUsingLastModified: " + flag(z.CacheSettings.NotModifiedResponseUsingLastModified) + "\n";
        y += "      notModifiedUsingETags: " + flag(z.CacheSettings.NotModifiedResponseUsingETags) + "\n";
        y += "    modules:" + std::string(z.Modules.empty() ? " []" : "") + "\n";
        for (const conf::ModuleYaml& m : z.Modules) {
            y += "      - path: " + text(m.Path) + "\n";
            y += "        repository: " + text(m.Repository) + "\n";
            y += "        vcs: " + text(m.Vcs) + "\n";
            y += "        suffixDirectoryURL: " + text(m.SuffixDirectoryURL) + "\n";
            y += "        suffixFileURL: " + text(m.SuffixFileURL) + "\n";
        }
        y += "    modulesOnly: " + flag(z.ModulesOnly) + "\n";
        y += "    browserURL: " + text(z.BrowserURL) + "\n";
    }
    if (!ok) {
        return std::nullopt;
    }
    return y;
}

bool sameModules(const std::vector<conf::ModuleYaml>& a, const std::vector<conf::ModuleYaml>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Path != b[i].Path || a[i].Repository != b[i].Repository || a[i].Vcs != b[i].Vcs ||
            a[i].SuffixDirectoryURL != b[i].SuffixDirectoryURL || a[i].SuffixFileURL != b[i].SuffixFileURL) {
            return false;
        }
    }
    return true;
}

bool sameZone(const conf::ZoneYaml& a, const conf::ZoneYaml& b) {
    return a.Name == b.Name && a.Domains == b.Domains && a.CssURL == b.CssURL &&
           a.HavePageContents == b.HavePageContents && a.BasePath == b.BasePath &&
           a.UsernameProvided == b.UsernameProvided && a.Username == b.Username && a.BasePrefixURL == b.BasePrefixURL &&
           a.SuffixDirectoryURL == b.SuffixDirectoryURL && a.SuffixFileURL == b.SuffixFileURL &&
           a.RangeSupported == b.RangeSupported && a.PathLengthLimit == b.PathLengthLimit &&
           a.CacheSettings.MaxAge == b.CacheSettings.MaxAge &&
           a.CacheSettings.NotModifiedResponseUsingLastModified ==
               b.CacheSettings.NotModifiedResponseUsingLastModified &&
           a.CacheSettings.NotModifiedResponseUsingETags == b.CacheSettings.NotModifiedResponseUsingETags &&
           sameModules(a.Modules, b.Modules) && a.ModulesOnly == b.ModulesOnly && a.BrowserURL == b.BrowserURL;
}

bool sameConfig(const conf::ConfigYaml& a, const conf::ConfigYaml& b) {
    if (a.Listen.Web != b.Listen.Web || a.Listen.ReadTimeout != b.Listen.ReadTimeout ||
        a.Listen.WriteTimeout != b.Listen.WriteTimeout || a.Listen.Identify != b.Listen.Identify ||
        a.Zones.size() != b.Zones.size()) {
        return false;
    }
    for (size_t i = 0; i < a.Zones.size(); ++i) {
        if (!sameZone(a.Zones[i], b.Zones[i])) {
            return false;
        }
    }
    return true;
}

bool sameResult(const Result<conf::ConfigYaml>& a, const Result<conf::ConfigYaml>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return a ? sameConfig(*a, *b) : a.error().Message == b.error().Message;
}

std::string describe(const Result<conf::ConfigYaml>& r) {
    if (!r) {
        return "error " + fuzz::Quoted(r.error().Message);
    }
    return "config " + fuzz::Quoted(writeBack(*r).value_or("(not UTF-8)"));
}

void checkDerived(const conf::ConfigYaml& c) {
    const nanoseconds second = std::chrono::seconds(1);
    for (const auto& [configured, effective] : {std::pair{c.Listen.ReadTimeout, c.Listen.GetReadTimeout()},
                                                std::pair{c.Listen.WriteTimeout, c.Listen.GetWriteTimeout()}}) {
        FUZZ_CHECK(effective == (configured < second ? second : configured),
                   std::to_string(configured.count()) + "ns gives " + std::to_string(effective.count()) + "ns");
    }
    for (const conf::ZoneYaml& z : c.Zones) {
        const outputMeta::PackageMetaTagOutputter o = z.GetPackageMetaTagOutputter();
        const uint64_t limit = z.PathLengthLimit != 0 ? z.PathLengthLimit : z.UsernameProvided ? 2 : 1;
        FUZZ_CHECK(o.PathLengthLimit == limit, "path length limit " + std::to_string(o.PathLengthLimit));
        FUZZ_CHECK(o.Username == (z.UsernameProvided ? "" : z.Username), "user name " + fuzz::Quoted(o.Username));
        FUZZ_CHECK(o.BasePath == z.BasePath && o.SuffixDirectoryURL == z.SuffixDirectoryURL &&
                       o.SuffixFileURL == z.SuffixFileURL,
                   "outputter fields differ from the zone");
        const std::string base =
            z.BasePrefixURL.empty() && !z.BasePath.empty() ? "http://" + z.BasePath : z.BasePrefixURL;
        FUZZ_CHECK(o.BasePrefixURL == base, "base prefix URL " + fuzz::Quoted(o.BasePrefixURL));
    }
}

void checkConfig(std::string_view file) {
    const Result<conf::ConfigYaml> first = conf::DecodeConfig(file);
    const Result<conf::ConfigYaml> again = conf::DecodeConfig(file);
    FUZZ_CHECK(sameResult(first, again), describe(first) + "\nthen " + describe(again));
    if (file.empty()) {
        FUZZ_CHECK(!first && first.error().Message == "EOF", describe(first));
    }
    if (!first) {
        FUZZ_CHECK(!first.error().Message.empty(), "an empty error text");
        return;
    }
    checkDerived(*first);

    // A document end, then documents that do not parse at all. The reader
    // checks the encoding of everything it has buffered, later documents
    // included, so this holds for UTF-8 input only.
    for (std::string_view tail : {"\n...\n--- [unclosed\n", "\n...\n@reserved: x\n", "\n---\n\t- : {\n"}) {
        if (!yamlPrintable(file)) {
            break;
        }
        const Result<conf::ConfigYaml> more = conf::DecodeConfig(std::string(file) + std::string(tail));
        FUZZ_CHECK(sameResult(first, more),
                   describe(first) + "\nfollowed by " + fuzz::Quoted(tail) + ": " + describe(more));
    }

    const std::optional<std::string> written = writeBack(*first);
    FUZZ_CHECK(written.has_value(), "a decoded text is not UTF-8: " + describe(first));
    const Result<conf::ConfigYaml> reread = conf::DecodeConfig(*written);
    FUZZ_CHECK(reread && sameConfig(*first, *reread),
               "written back as " + fuzz::Quoted(*written) + "\nit reads as " + describe(reread));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with("D")) {
        checkDuration(bytes.substr(1));
        return 0;
    }
    // An empty view may carry a null pointer, which must read as no text.
    checkConfig(size == 0 ? std::string_view() : bytes);
    return 0;
}
