#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conf/config-file.hpp"
#include "conf/listen.hpp"
#include "conf/metrics.hpp"
#include "conf/zone.hpp"
#include "platform/base/error.hpp"
#include "platform/yaml/problem.hpp"

namespace conf {

// ConfigYaml is the configuration file's root mapping.
struct ConfigYaml {
    ListenYaml Listen;            // `listen`
    std::vector<ZoneYaml> Zones;  // `zones`, in file order
    MetricsYaml Metrics;          // `metrics`
};

// DecodeConfig decodes the first YAML document of fileBytes. Keys outside
// the schema are skipped; every wrong-kind value or duplicate key is listed
// in the error, one per line. A text without any document fails with "EOF".
Result<ConfigYaml> DecodeConfig(std::string_view fileBytes);

// ConfigProblems gives what DecodeConfig fails on as the YAML reader's
// records, in the same order: the syntax problem, or every problem of
// decoding. Nothing when fileBytes decodes.
std::vector<yaml::Problem> ConfigProblems(std::string_view fileBytes);

// DecodeConfigFile reads an opened configuration file and decodes it; a
// read error fails the same way a decode error does.
Result<ConfigYaml> DecodeConfigFile(ConfigFile& file);

// DecodeConfigFile opens, reads and decodes; use OpenConfigFile first to
// tell a file that cannot be opened from one that does not decode.
Result<ConfigYaml> DecodeConfigFile(const std::string& path);

}  // namespace conf
