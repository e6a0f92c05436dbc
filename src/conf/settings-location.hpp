#pragma once

#include <string>

#include "platform/base/error.hpp"

// Where start-up finds its settings; conf::StartUp takes them in order.
namespace conf {

// EnvFileName is the environment file, looked up in the current directory.
inline constexpr const char* EnvFileName = ".env";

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
