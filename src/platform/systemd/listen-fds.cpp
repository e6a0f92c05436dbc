/*
 * Collects the descriptors systemd passed, numbered consecutively from SD_LISTEN_FDS_START, and
 * checks each before handing it on.
 */
#include "platform/systemd/listen-fds.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <string>

#include "platform/base/system-error.hpp"

namespace systemd {

Result<std::vector<int>> ListenFds() {
    // The argument 1 unsets the variables, so a later call finds no sockets.
    const int n = sd_listen_fds(1);
    if (n < 0) {
        return FailSystem("socket activation: ", -n);
    }
    std::vector<int> fds;
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd) {
        // Negative means the check itself failed, 0 that the descriptor is something else, such as
        // a datagram or non-listening socket.
        const int kind = sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1);
        if (kind < 0) {
            return FailSystem("socket activation: descriptor " + std::to_string(fd) + ": ", -kind);
        }
        if (kind == 0) {
            return Fail("socket activation: descriptor " + std::to_string(fd) +
                        " is not a listening stream socket (the socket unit needs ListenStream= and Accept=no)");
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        fds.push_back(fd);
    }
    return fds;
}

}  // namespace systemd
