/*
 * Runs the go command once for its version string and derives from it whether go-import tags of
 * four fields are read. A missing command, a failing one or output of several lines gives the same
 * empty result, with Found false.
 */
#include "cmd/velmora-check/go-command.hpp"

#include <chrono>

#include "platform/base/ascii.hpp"
#include "platform/process/run.hpp"

namespace check {

namespace {

// leadingNumber reads the digits at the start of s and moves past them.
int leadingNumber(std::string_view& s) {
    int n = 0;
    size_t i = 0;
    // The bound keeps n at 999999 or less, so a long run of digits cannot overflow int.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000) {
        n = n * 10 + (s[i] - '0');
        ++i;
    }
    s.remove_prefix(i);
    return n;
}

}  // namespace

bool ReadsSubdirectories(std::string_view version) {
    if (version.starts_with("devel")) {
        return true;
    }
    if (!version.starts_with("go")) {
        return false;
    }
    version.remove_prefix(2);
    const int major = leadingNumber(version);
    if (!version.starts_with('.')) {
        return major > 1;
    }
    version.remove_prefix(1);
    // For "go1.25rc1" this reads 25 and leaves "rc1"; "go1.9" gives 9, which is below 25 as a
    // number.
    const int minor = leadingNumber(version);
    return major > 1 || (major == 1 && minor >= 25);
}

GoCommand FindGoCommand() {
    process::RunOptions o;
    o.Timeout = std::chrono::seconds(20);
    o.Env = {"GOTOOLCHAIN=local"};
    o.OutputLimit = 4096;
    auto r = process::Run({"go", "env", "GOVERSION"}, o);
    GoCommand g;
    if (!r || r->ExitStatus != 0) {
        return g;
    }
    std::string_view v = r->Output;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) {
        v.remove_suffix(1);
    }
    v = ascii::TrimBlanks(v);
    if (v.empty() || v.find('\n') != std::string_view::npos) {
        return g;
    }
    g.Found = true;
    g.Version = std::string(v);
    g.ReadsSubdirectories = ReadsSubdirectories(v);
    return g;
}

}  // namespace check
