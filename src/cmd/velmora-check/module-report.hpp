#pragma once

#include <string>
#include <string_view>

#include "cmd/velmora-check/report.hpp"
#include "cmd/velmora-check/warnings.hpp"
#include "conf/zone.hpp"
#include "web/page-handler.hpp"

namespace check {

// DescribeModules reports the modules a zone lists apart from its pattern,
// with the meta contents of each, and how the zone answers paths under none
// of them and browsers. A zone that uses none of this adds nothing to the
// report.
void DescribeModules(const conf::ZoneYaml& zone, const web::PageHandler& handler, Report& report);

// WarnModules warns of module settings the server takes although the go
// command cannot use them: each module's repository as a repository URL,
// and modulesOnly without a module, which answers every path 404.
void WarnModules(const conf::ZoneYaml& zone, const Place& place, Report& report);

// DescribeResolution reports, for a zone that lists modules or sends
// browsers elsewhere, which module a request path falls under (or the
// pattern) and what a browser gets. It tells whether the go command's
// request gets something other than the page, which it then reports in
// place of the meta contents.
bool DescribeResolution(const web::PageHandler& handler, const std::string& path, std::string_view indent,
                        Report& report);

}  // namespace check
