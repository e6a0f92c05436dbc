/*
 * Reads the go command's settings from the environment into one struct, and tells which paths a
 * glob list covers and which proxy a URL needs. The matching works on plain text, with no name
 * lookups. MatchPrefixPatterns cuts a path to as many elements as the glob has and hands both to
 * the recursive globFrom; NO_PROXY entries follow simpler rules of their own.
 */
#include "cmd/velmora-check/go-environment.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/base/ascii.hpp"
#include "platform/base/comma-list.hpp"

namespace check {

namespace {

// An unset variable and an empty one both give ""; a caller that must tell them apart asks getenv
// itself.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// firstSet reads the upper-case name, then the lower-case one, as the go
// command's proxy settings are read.
std::string firstSet(const char* upper, const char* lower) {
    std::string v = env(upper);
    return v.empty() ? env(lower) : v;
}

// classMatch matches c against the class starting after '[' at p[i] and
// moves i past its ']'.
bool classMatch(std::string_view p, size_t& i, char c, bool& bad) {
    bool negate = false;
    if (i < p.size() && p[i] == '^') {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < p.size() && (first || p[i] != ']')) {
        first = false;
        char lo = p[i];
        if (lo == '\\' && i + 1 < p.size()) {
            lo = p[++i];
        }
        char hi = lo;
        ++i;
        // In "[a-c]" i stands on the dash here, so hi becomes 'c' and i moves on to the ']'. A
        // dash right before ']' makes no range and is read as itself on the next round.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            hi = p[i + 1];
            if (hi == '\\' && i + 2 < p.size()) {
                hi = p[i + 2];
                ++i;
            }
            i += 2;
        }
        matched = matched || (lo <= c && c <= hi);
    }
    // Without a closing bracket the pattern is bad, and the caller takes that as no match.
    if (i >= p.size()) {
        bad = true;
        return false;
    }
    ++i;
    return matched != negate;
}

bool globFrom(std::string_view p, std::string_view n) {
    size_t i = 0;
    size_t j = 0;
    while (i < p.size()) {
        const char pc = p[i];
        if (pc == '*') {
            ++i;
            // Tries the rest of the pattern at each position up to the next slash or the end of n,
            // both included: "*.corp" on "git.corp" succeeds at k = 3. At k = j the star takes
            // nothing.
            for (size_t k = j;; ++k) {
                if (globFrom(p.substr(i), n.substr(k))) {
                    return true;
                }
                if (k >= n.size() || n[k] == '/') {
                    return false;
                }
            }
        }
        if (j >= n.size()) {
            return false;
        }
        if (pc == '?') {
            if (n[j] == '/') {
                return false;
            }
            ++i;
        } else if (pc == '[') {
            ++i;
            bool bad = false;
            if (n[j] == '/' || !classMatch(p, i, n[j], bad) || bad) {
                return false;
            }
        } else {
            char want = pc;
            if (pc == '\\' && i + 1 < p.size()) {
                want = p[++i];
            }
            if (n[j] != want) {
                return false;
            }
            ++i;
        }
        ++j;
    }
    // The pattern is used up, so a name with characters left over does not match.
    return j == n.size();
}

// Gives the host in lower case without port or brackets: "Git.Example.org:8443/x" gives
// "git.example.org", "[::1]:80" gives "::1".
std::string hostOf(std::string_view url) {
    const size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.starts_with('[')) {
        return ascii::ToLower(rest.substr(1, rest.find(']') - 1));
    }
    return ascii::ToLower(rest.substr(0, rest.find(':')));
}

bool loopback(std::string_view host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1" || host.ends_with(".localhost");
}

bool namedByNoProxy(std::string_view noProxy, std::string_view host) {
    bool named = false;
    commalist::ForEachItem(noProxy, [&](std::string_view entry) {
        entry = ascii::TrimBlanks(entry);
        // The callback returns nothing that could end the walk, so named makes it pass over
        // entries after the first hit.
        if (entry.empty() || named) {
            return;
        }
        if (entry == "*") {
            named = true;
            return;
        }
        std::string e = ascii::ToLower(
            entry.substr(0, entry.rfind(':') == std::string_view::npos || entry.find(']') != std::string_view::npos
                                ? entry.size()
                                : entry.rfind(':')));
        if (e.starts_with("*.")) {
            e.erase(0, 1);
        }
        // Entry "corp.example" names that host and those below it; ".corp.example" and
        // "*.corp.example" name only those below.
        named = host == e || (e.starts_with('.') && host.ends_with(e)) || host.ends_with("." + e);
    });
    return named;
}

}  // namespace

GoEnvironment ReadGoEnvironment() {
    GoEnvironment g;
    g.GoProxy = env("GOPROXY");
    if (g.GoProxy.empty()) {
        g.GoProxy = "https://proxy.golang.org,direct";
    }
    g.GoPrivate = env("GOPRIVATE");
    // Presence counts here, not content: GONOPROXY set to nothing overrides GOPRIVATE with an
    // empty list, while an empty GOPROXY takes the default.
    g.GoNoProxy = std::getenv("GONOPROXY") != nullptr ? env("GONOPROXY") : g.GoPrivate;
    g.GoNoSumDB = std::getenv("GONOSUMDB") != nullptr ? env("GONOSUMDB") : g.GoPrivate;
    g.GoSumDB = env("GOSUMDB");
    if (g.GoSumDB.empty()) {
        g.GoSumDB = "sum.golang.org";
    }
    g.GoInsecure = env("GOINSECURE");
    g.GoFlags = env("GOFLAGS");
    g.GoVCS = env("GOVCS");
    g.HttpProxy = firstSet("HTTP_PROXY", "http_proxy");
    g.HttpsProxy = firstSet("HTTPS_PROXY", "https_proxy");
    g.NoProxy = firstSet("NO_PROXY", "no_proxy");
    g.GitAllowProtocol = env("GIT_ALLOW_PROTOCOL");
    g.CertFile = env("SSL_CERT_FILE");
    g.CertDir = env("SSL_CERT_DIR");
    return g;
}

bool GlobMatch(std::string_view pattern, std::string_view name) { return globFrom(pattern, name); }

bool MatchPrefixPatterns(std::string_view globs, std::string_view path) {
    bool matched = false;
    commalist::ForEachItem(globs, [&](std::string_view glob) {
        glob = ascii::TrimBlanks(glob);
        while (glob.ends_with('/')) {
            glob.remove_suffix(1);
        }
        if (glob.empty() || matched) {
            return;
        }
        const size_t elements = static_cast<size_t>(std::count(glob.begin(), glob.end(), '/')) + 1;
        size_t cut = 0;
        size_t seen = 0;
        // Moves cut just past the slash that ends each element. For "*.corp.example/team", two
        // elements, and path "git.corp.example/team/tool", cut goes to 17 and then 22, so the
        // first 21 characters, "git.corp.example/team", are matched. A path with fewer elements
        // leaves seen short and cannot match.
        while (seen < elements && cut <= path.size()) {
            const size_t slash = path.find('/', cut);
            cut = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
            ++seen;
        }
        matched = seen == elements && GlobMatch(glob, path.substr(0, std::min(cut - 1, path.size())));
    });
    return matched;
}

std::string ProxyFor(const GoEnvironment& env, std::string_view url) {
    const bool https = ascii::EqualFold(url.substr(0, 6), "https:");
    std::string proxy = https ? env.HttpsProxy : env.HttpProxy;
    const std::string host = hostOf(url);
    if (proxy.empty() || loopback(host) || namedByNoProxy(env.NoProxy, host)) {
        return "";
    }
    // A bare "proxy.corp:3128" is taken as an http proxy.
    if (proxy.find("://") == std::string::npos) {
        proxy = "http://" + proxy;
    }
    return proxy;
}

}  // namespace check
