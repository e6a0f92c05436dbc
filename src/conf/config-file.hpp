#pragma once

#include <string>
#include <utility>

#include "platform/base/error.hpp"

namespace conf {

// ConfigFile is the configuration file, opened for reading only. Opening and
// reading are apart because start-up reports the two failures differently.
class ConfigFile {
  public:
    ConfigFile(ConfigFile&& other) noexcept;
    ConfigFile& operator=(ConfigFile&& other) noexcept;
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    ~ConfigFile();

    // ReadAll reads the file from where it stands to its end; reading a
    // directory, for one, fails here rather than when opening.
    Result<std::string> ReadAll();

  private:
    friend Result<ConfigFile> OpenConfigFile(const std::string& path);
    ConfigFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
};

// OpenConfigFile fails with the path and the system's reason.
Result<ConfigFile> OpenConfigFile(const std::string& path);

}  // namespace conf
