#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace fsutil {

// ReadAll reads fd from where it stands to its end. A failure reads
// "read PATH: " and the system's reason as strerror words it, with the
// errno value as its code; path only names the file in that text.
Result<std::string> ReadAll(int fd, const std::string& path);

// ReadFile opens path for reading and reads all of it; opening fails with
// "open PATH: " and the reason, reading as ReadAll does.
Result<std::string> ReadFile(const std::string& path);

}  // namespace fsutil
