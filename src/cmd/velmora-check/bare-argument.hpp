#pragma once

#include <string>
#include <string_view>

#include "cmd/velmora-check/report.hpp"

namespace check {

// BareArgument is a path argument as the go command would ask for it: a
// query ("?go-get=1"), a version ("@v1.2.3") and, for an import path, a
// scheme are left out, each with a warning saying so.
std::string BareArgument(std::string_view arg, Report& report);

}  // namespace check
