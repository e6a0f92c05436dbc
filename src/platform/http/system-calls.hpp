#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>

// The kernel calls on which a connection's life turns, behind one seam, so
// a test can make the n-th of them fail or fall short and watch what the
// server does about it.
namespace http {

// SystemCalls makes each call as the kernel does; a test derives from it
// and changes the calls it means to fail. A server uses one from several
// threads at once.
class SystemCalls {
  public:
    virtual ~SystemCalls() = default;
    virtual ssize_t Recv(int fd, void* buf, size_t n, int flags);
    virtual ssize_t Send(int fd, const void* buf, size_t n, int flags);
    virtual ssize_t Sendmsg(int fd, const msghdr* msg, int flags);
    virtual int Accept4(int fd, sockaddr* addr, socklen_t* len, int flags);
    virtual int EpollCtl(int epfd, int op, int fd, epoll_event* event);
};

// KernelCalls is the SystemCalls that changes nothing.
SystemCalls& KernelCalls();

}  // namespace http
