#pragma once

#include <string>
#include <vector>

#include "cmd/velmora-check/report.hpp"
#include "conf/config.hpp"
#include "web/web.hpp"

namespace check {

// Queries are the check's arguments. A request path ("/repo/sub") is shown
// for every zone instead of the sample path; an import path
// ("go.example.org/repo/sub") only for the zone that claims its host.
struct Queries {
    std::vector<std::string> Paths;
    std::vector<std::string> ImportPaths;
};

// ImportPathTarget is where the go command's request for an import path
// goes: its host as written, the request path, and the page handler of the
// zone the router gives the host to (none when no zone claims it).
struct ImportPathTarget {
    std::string Host;
    std::string Path;
    const web::PageHandler* Handler = nullptr;
};

ImportPathTarget TargetOf(const web::Assembly& b, const std::string& importPath);

// DescribeZones builds the zones, their host claims and their outputters
// with the server's own code, reports each zone with the hosts it really
// answers and the meta contents for the queried paths, and warns of the
// settings the server accepts without a word although they cannot be meant.
void DescribeZones(const conf::ConfigYaml& config, const Queries& queries, Report& report);

}  // namespace check
