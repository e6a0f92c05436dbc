#pragma once

#include <optional>
#include <string>

#include "cmd/velmora-check/report.hpp"
#include "conf/config.hpp"

namespace check {

// LoadSettings takes the server's start-up steps in the server's order, up
// to the decoded configuration, and reports each path it settles. The first
// step the server would stop on ends it as a problem: what follows such a
// step would not be read by the server either. Unlike the server it creates
// no data directory; it only tells whether one could be made. configText,
// when given, receives the configuration file's text.
std::optional<conf::ConfigYaml> LoadSettings(Report& report, std::string* configText = nullptr);

// LoadConfigFile checks file alone, as velmora-check -c does: no .env, no
// DIR_DATA or CONFIG_FILE, only opening and decoding the file.
std::optional<conf::ConfigYaml> LoadConfigFile(const std::string& file, Report& report,
                                               std::string* configText = nullptr);

// PackageConfigDir is where the Debian package keeps .env and config.yml.
inline constexpr const char* PackageConfigDir = "/etc/velmora";

}  // namespace check
