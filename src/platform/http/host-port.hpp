#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace http {

struct HostPort {
    std::string Host;  // without the brackets of an IPv6 literal
    std::string Port;
};

// SplitHostPort splits "host:port", "[v6-literal]:port" or ":port".
Result<HostPort> SplitHostPort(std::string_view addr);

}  // namespace http
