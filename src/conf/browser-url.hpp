#pragma once

#include <string>
#include <string_view>

#include "platform/yaml/decoder.hpp"

namespace conf {

// ImportPathPlaceholder is what a browserURL writes where the requested
// import path goes.
inline constexpr std::string_view ImportPathPlaceholder = "{importPath}";

// BrowserURLCheck is what is wrong with a browserURL value. Refusal, when
// not empty, is why start-up refuses it: a value the server would send
// broken, or to somewhere other than a documentation site (control
// characters or spaces, no http or https scheme, no host). Warning, when
// not empty, is of a value the server takes but that cannot be meant (a
// placeholder in another letter case, which is sent as it stands).
struct BrowserURLCheck {
    std::string Refusal;
    std::string Warning;
};

// CheckBrowserURL judges a browserURL value; an empty one is no fault. The
// server's decoding and velmora-check both judge through it, the zone's
// value and each module's.
BrowserURLCheck CheckBrowserURL(std::string_view url);

// decodeBrowserURL reads a browserURL value and notes its refusal, if any,
// as a problem at its line.
std::string decodeBrowserURL(yaml::Decoder& d, const yaml::Node& n);

}  // namespace conf
