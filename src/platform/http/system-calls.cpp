/*
 * Passes each call straight to the kernel function of the same kind, with result and errno
 * unchanged.
 */
#include "platform/http/system-calls.hpp"

namespace http {

ssize_t SystemCalls::Recv(int fd, void* buf, size_t n, int flags) { return ::recv(fd, buf, n, flags); }

ssize_t SystemCalls::Send(int fd, const void* buf, size_t n, int flags) { return ::send(fd, buf, n, flags); }

ssize_t SystemCalls::Sendmsg(int fd, const msghdr* msg, int flags) { return ::sendmsg(fd, msg, flags); }

int SystemCalls::Accept4(int fd, sockaddr* addr, socklen_t* len, int flags) { return ::accept4(fd, addr, len, flags); }

int SystemCalls::EpollCtl(int epfd, int op, int fd, epoll_event* event) { return ::epoll_ctl(epfd, op, fd, event); }

SystemCalls& KernelCalls() {
    // Made on first use, which C++ keeps safe across threads; it holds no state, so all servers
    // can share it.
    static SystemCalls calls;
    return calls;
}

}  // namespace http
