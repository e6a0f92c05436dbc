#include "support/faulty-calls.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace testsupport {

void FaultyCalls::Arm(std::vector<Fault> next) {
    std::lock_guard lock(mu);
    faults.clear();
    for (const Fault& f : next) {
        faults.push_back({f});
    }
    for (int& c : counts) {
        c = 0;
    }
}

// With nothing armed this is true.
bool FaultyCalls::Struck() const {
    std::lock_guard lock(mu);
    for (const armed& a : faults) {
        if (a.struck < a.f.Times) {
            return false;
        }
    }
    return true;
}

// A fault with Nth 3 and Times 2 takes calls 3 and 4 of its kind. The first fault in the list that
// fits wins, so two faults with Nth 1 and Times 1 take calls 1 and 2 in turn.
const FaultyCalls::Fault* FaultyCalls::strike(Kind kind) {
    std::lock_guard lock(mu);
    const int n = ++counts[static_cast<int>(kind)];
    for (armed& a : faults) {
        if (a.f.On == kind && n >= a.f.Nth && a.struck < a.f.Times) {
            ++a.struck;
            return &a.f;
        }
    }
    return nullptr;
}

ssize_t FaultyCalls::Recv(int fd, void* buf, size_t n, int flags) {
    ssize_t got = -1;
    if (const Fault* f = strike(Kind::Recv)) {
        if (f->Err != 0) {
            errno = f->Err;
            return -1;
        }
        got = SystemCalls::Recv(fd, buf, n < 1 ? n : 1, flags);
    } else {
        got = SystemCalls::Recv(fd, buf, n, flags);
    }
    if (got > 0) {
        received += static_cast<size_t>(got);
    }
    return got;
}

ssize_t FaultyCalls::Send(int fd, const void* buf, size_t n, int flags) {
    if (const Fault* f = strike(Kind::Send)) {
        if (f->Err == 0) {
            return SystemCalls::Send(fd, buf, n < 1 ? n : 1, flags);
        }
        errno = f->Err;
        return -1;
    }
    return SystemCalls::Send(fd, buf, n, flags);
}

ssize_t FaultyCalls::Sendmsg(int fd, const msghdr* msg, int flags) {
    if (const Fault* f = strike(Kind::Send)) {
        if (f->Err == 0 && msg->msg_iovlen > 0) {
            // One byte of the first part: as short as a write can be.
            iovec first = msg->msg_iov[0];
            first.iov_len = first.iov_len < 1 ? first.iov_len : 1;
            msghdr shorter = *msg;
            shorter.msg_iov = &first;
            shorter.msg_iovlen = 1;
            return SystemCalls::Sendmsg(fd, &shorter, flags);
        }
        errno = f->Err;
        return -1;
    }
    return SystemCalls::Sendmsg(fd, msg, flags);
}

int FaultyCalls::Accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
    if (const Fault* f = strike(Kind::Accept4)) {
        errno = f->Err;
        return -1;
    }
    const int taken = SystemCalls::Accept4(fd, addr, len, flags);
    if (const int bytes = sendBuffer.load(); taken >= 0 && bytes > 0) {
        ::setsockopt(taken, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    if (taken >= 0) {
        ++accepted;
    }
    return taken;
}

int FaultyCalls::EpollCtl(int epfd, int op, int fd, epoll_event* event) {
    if (const Fault* f = strike(Kind::EpollCtl)) {
        errno = f->Err;
        return -1;
    }
    return SystemCalls::EpollCtl(epfd, op, fd, event);
}

}  // namespace testsupport
