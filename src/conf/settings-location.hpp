#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

// Where start-up finds its settings. The server and velmora-check settle
// them through these same functions, so the check reports exactly the files
// the server would read.
namespace conf {

// EnvFileName is the environment file, looked up in the current directory.
inline constexpr const char* EnvFileName = ".env";

// The fatal messages of start-up, in the server's log and in the check's
// report alike.
inline constexpr std::string_view EnvFileFailure = "Error loading .env file";
inline constexpr std::string_view OpenFailure = "Failed to open config.yml";
inline constexpr std::string_view ParseFailure = "Failed to parse config.yml:";

// WorkingDirectory is the absolute current directory; the error reads
// "getwd: " and the system's reason.
Result<std::string> WorkingDirectory();

// DataDirectory is DIR_DATA when it is not empty, unchanged; otherwise
// workingDir joined with ".data", or ".data" itself when workingDir is empty.
std::string DataDirectory(const std::string& workingDir);

// ConfigFilePath is CONFIG_FILE as it stands when absolute, inside dataDir
// when relative, and "config.yml" in dataDir when unset or empty.
std::string ConfigFilePath(const std::string& dataDir);

}  // namespace conf
