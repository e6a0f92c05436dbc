/*
 * Judges a browserURL value and decodes it from YAML. CheckBrowserURL runs two independent checks
 * over the text, one for faults that must be refused and one for a miswritten placeholder; an
 * empty string from either means it found nothing. decodeBrowserURL passes on only the refusal, so
 * a warning reaches just those who call CheckBrowserURL themselves.
 */
#include "conf/browser-url.hpp"

#include <algorithm>

#include "platform/base/ascii.hpp"

namespace conf {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeByte(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// schemeOf is the text before a URL's first ":", when that text is a
// scheme: a letter, then letters, digits, "+", "-" or ".". A value whose
// first ":" comes after a "/", "?" or "#" has none.
std::string_view schemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isLetter(url[0])) {
        return {};
    }
    const std::string_view scheme = url.substr(0, colon);
    return std::all_of(scheme.begin(), scheme.end(), isSchemeByte) ? scheme : std::string_view();
}

std::string quoted(std::string_view s) { return "\"" + yaml::Decoder::Shown(s) + "\""; }

// The tests run in order and the first that fails gives the only message, so each later one may
// rely on the earlier ones having passed.
std::string refusal(std::string_view url) {
    const std::string what = "browserURL " + quoted(url);
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and
    // would pass for a control character.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return what + " holds a control character";
    }
    if (url.find(' ') != std::string_view::npos) {
        return what + " holds a space";
    }
    const std::string_view scheme = schemeOf(url);
    if (scheme.empty()) {
        std::string fix;
        if (url.starts_with("//")) {
            fix = "\"https:" + std::string(url) + "\"";
        } else if (url.starts_with('/')) {
            fix = "an absolute URL such as \"https://docs.example" + std::string(url) + "\"";
        } else {
            fix = "\"https://" + std::string(url) + "\"";
        }
        return what + " has no scheme, so browsers would be sent to a path on this host: write " + fix;
    }
    // A host and port without a scheme ends up here: in "docs.example:8080/x" the text before the
    // colon is itself a well-formed scheme.
    if (!ascii::EqualFold(scheme, "http") && !ascii::EqualFold(scheme, "https")) {
        return what + " is not an http or https URL";
    }
    std::string_view rest = url.substr(scheme.size() + 1);
    const std::string shownScheme = ascii::ToLower(scheme);
    if (!rest.starts_with("//") || rest.size() == 2 ||
        std::string_view("/?#").find(rest[2]) != std::string_view::npos) {
        return what + " has no host after \"" + shownScheme + "://\"";
    }
    return {};
}

// warning finds a placeholder written in another letter case.
std::string warning(std::string_view url) {
    for (size_t at = url.find('{'); at != std::string_view::npos; at = url.find('{', at + 1)) {
        const std::string_view candidate = url.substr(at, ImportPathPlaceholder.size());
        if (candidate != ImportPathPlaceholder && ascii::EqualFold(candidate, ImportPathPlaceholder)) {
            return "\"" + std::string(candidate) + "\" is sent as it stands: the placeholder is written " +
                   std::string(ImportPathPlaceholder);
        }
    }
    return {};
}

}  // namespace

BrowserURLCheck CheckBrowserURL(std::string_view url) {
    if (url.empty()) {
        return {};
    }
    return {refusal(url), warning(url)};
}

std::string decodeBrowserURL(yaml::Decoder& d, const yaml::Node& n) {
    // A value that Text has already reported is not judged again, so it does not get a second
    // problem.
    const size_t before = d.ProblemCount();
    std::string url = d.Text(n);
    if (d.ProblemCount() == before) {
        if (std::string refused = CheckBrowserURL(url).Refusal; !refused.empty()) {
            d.Problem(n, refused);
        }
    }
    return url;
}

}  // namespace conf
