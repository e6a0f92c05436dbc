#include "cmd/velmora-check/bind-rights.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

namespace check {

namespace {

constexpr unsigned capNetBindService = 10;

}  // namespace

BindRights ReadBindRights() {
    BindRights rights;
    // The setting belongs to the network namespace, which the shipped unit
    // shares with the host, as this check does.
    if (std::ifstream sysctl("/proc/sys/net/ipv4/ip_unprivileged_port_start"); sysctl) {
        unsigned start = 0;
        if (sysctl >> start) {
            rights.UnprivilegedPortStart = start;
        }
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) {
            const size_t digits = line.find_first_not_of(" \t", 7);
            uint64_t effective = 0;
            if (digits != std::string::npos) {
                std::from_chars(line.data() + digits, line.data() + line.size(), effective, 16);
            }
            rights.CheckMayBindAny = (effective >> capNetBindService & 1) != 0;
        }
    }
    return rights;
}

}  // namespace check
