#pragma once

#include <string>
#include <vector>

#include "cmd/velmora-check/discovery.hpp"
#include "conf/config.hpp"

namespace check {

// CompareWithConfiguration sets the live page of importPath beside what
// this configuration would serve for it (the zone that claims its host,
// the module or pattern, the meta contents the server forms) and says
// where they differ: a front with a stale cache, or another server
// answering.
std::vector<std::string> CompareWithConfiguration(const conf::ConfigYaml& config, const std::string& importPath,
                                                  const PageFetch& page, const ScannedPage& scanned);

}  // namespace check
