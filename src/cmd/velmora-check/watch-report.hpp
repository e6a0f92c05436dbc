#pragma once

#include "cmd/velmora-check/report.hpp"
#include "conf/config.hpp"

namespace check {

// DescribeWatching reports the access log and the metrics listener when
// they are configured, and nothing otherwise: a problem when the server
// could not open the log file (judged from its directory's and its own
// rights, so nothing is created) or not listen for metrics.
void DescribeWatching(const conf::ConfigYaml& config, Report& report);

}  // namespace check
