#pragma once

#include <sys/types.h>
#include <string>

#include "platform/base/error.hpp"

namespace fsutil {

// MkdirAll creates path and every missing parent with mode (before the
// umask). An existing directory is no error; the error text names the path
// and the system's reason, as in "mkdir /a/b: not a directory".
Result<void> MkdirAll(const std::string& path, mode_t mode);

}  // namespace fsutil
