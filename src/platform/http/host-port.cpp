/*
 * Splits an address at the colon before its port by punctuation alone, so host or port may come
 * back empty and neither is otherwise checked.
 */
#include "platform/http/host-port.hpp"

namespace http {

Result<HostPort> SplitHostPort(std::string_view addr) {
    const std::string quoted = "address " + std::string(addr) + ": ";
    if (addr.starts_with('[')) {
        const size_t close = addr.find(']');
        if (close == std::string_view::npos) {
            return Fail(quoted + "missing ']' in address");
        }
        if (close + 1 >= addr.size() || addr[close + 1] != ':') {
            return Fail(quoted + "missing port in address");
        }
        // For "[::1]:80" close is 4, giving host "::1" and port "80".
        return HostPort{std::string(addr.substr(1, close - 1)), std::string(addr.substr(close + 2))};
    }
    const size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) {
        return Fail(quoted + "missing port in address");
    }
    const std::string_view host = addr.substr(0, colon);
    // A bare "::1" leaves the host ":", so it is refused.
    if (host.find(':') != std::string_view::npos) {
        return Fail(quoted + "too many colons in address");
    }
    return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

}  // namespace http
