#pragma once

#include <vector>

#include "platform/base/error.hpp"

namespace systemd {

// ListenFds takes the listening sockets a service manager passed by socket
// activation (LISTEN_FDS, LISTEN_PID): none when the process was not
// given any. The variables are removed from the environment, and the
// sockets are made close-on-exec; each must be a listening stream socket.
Result<std::vector<int>> ListenFds();

}  // namespace systemd
