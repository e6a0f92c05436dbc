#pragma once

#include <string>
#include <string_view>
#include "cmd/velmora-check/report.hpp"

#include "conf/listen.hpp"

namespace check {

// DescribeListen reports the address and the effective timeouts, and tries
// the address the way the server opens it: a problem when the server could
// not listen there, a warning when something listens there already (which
// may be the server itself).
void DescribeListen(const conf::ListenYaml& listen, Report& report);

// ProbeListener tries addr as the server opens a listener, reporting a
// failure to listen with the server's failure text.
void ProbeListener(const std::string& addr, std::string_view failure, Report& report);

}  // namespace check
