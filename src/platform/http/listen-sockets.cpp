/*
 * Turns a "host:port" text into a group of TCP descriptors bound to one port, or takes over
 * descriptors that listen already and duplicates them. Opening runs in a fixed order: split the
 * text, parse the port, gather candidate addresses, then probe the port and open the sockets on
 * the first candidate whose family works. The port read back from the first socket becomes the
 * group's port. The group owns its descriptors, so an early return closes what it holds.
 */
#include "platform/http/listen-sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/base/system-error.hpp"
#include "platform/http/host-port.hpp"

namespace http {

namespace {

// length is the size of the real address inside storage; it differs between IPv4 and IPv6 and is
// what bind is given. wildcardV6 marks the IPv6 any-address, for which openSocket turns
// IPV6_V6ONLY off.
struct address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool wildcardV6 = false;

    int family() const { return storage.ss_family; }
};

void setPort(address& a, uint16_t port) {
    if (a.family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(port);
    }
}

// A number is tried first, and the whole text must be used up: "8080" gives 8080, while "80x"
// stops early and "70000" is over 65535. Both hold digits, so they skip the service lookup and end
// as an invalid port, as does an empty text.
Result<uint16_t> parsePort(const std::string& text) {
    unsigned v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (!text.empty() && ec == std::errc() && p == end && v <= 65535) {
        return static_cast<uint16_t>(v);
    }
    const bool named = !text.empty() && text.find_first_of("0123456789-+") == std::string::npos;
    if (named) {
        servent entry{};
        servent* found = nullptr;
        std::array<char, 1024> buf{};
        if (getservbyname_r(text.c_str(), "tcp", &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
            // The services entry keeps its port in network byte order, while setPort expects host
            // order.
            return ntohs(static_cast<uint16_t>(found->s_port));
        }
        return Fail("lookup tcp/" + text + ": unknown port");
    }
    return Fail("address " + text + ": invalid port");
}

address fromAddrinfo(const addrinfo* ai) {
    address a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = static_cast<socklen_t>(ai->ai_addrlen);
    return a;
}

// candidates lists the addresses to try, best first; the first whose
// address family this host supports is used.
Result<std::vector<address>> candidates(const std::string& host) {
    // The IPv6 wildcard comes first because with IPV6_V6ONLY off it takes IPv4 connections too;
    // the IPv4 one serves a host without IPv6.
    if (host.empty()) {
        address v6;
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&v6.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        v6.length = sizeof(sockaddr_in6);
        v6.wildcardV6 = true;
        address v4;
        auto* in4 = reinterpret_cast<sockaddr_in*>(&v4.storage);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4.length = sizeof(sockaddr_in);
        return std::vector<address>{v6, v4};
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // A literal address is tried first, which needs no name lookup; only when that fails is the
    // host resolved as a name.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        hints.ai_flags = 0;
        rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    }
    if (rc != 0 || list == nullptr) {
        return Fail("lookup " + host + ": " + (rc == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(rc)));
    }
    // An IPv4 address first, as clients given a name commonly try it first.
    const addrinfo* pick = list;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            pick = ai;
            break;
        }
    }
    // fromAddrinfo copies the address out, so it must run before the list that pick points into is
    // freed.
    address a = fromAddrinfo(pick);
    freeaddrinfo(list);
    if (a.family() == AF_INET6) {
        a.wildcardV6 = IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_addr);
    }
    return std::vector<address>{a};
}

// openSocket gives a descriptor bound to at, listening when shared.
Result<int> openSocket(const address& at, bool share) {
    const int fd = ::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return FailSystem("socket: ", errno);
    }
    const int one = 1;
    const int zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (share) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    // Set explicitly because the system's default may be IPv6 only.
    if (at.wildcardV6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.length) != 0) {
        // close may overwrite errno, so the bind error is saved first.
        const int err = errno;
        ::close(fd);
        return FailSystem("bind: ", err);
    }
    if (share && ::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        return FailSystem("listen: ", err);
    }
    return fd;
}

// noSuchFamily tells a host without the candidate's address family (IPv6
// turned off, say), where the next candidate may still do.
bool noSuchFamily(const Error& e) { return e.Code == EAFNOSUPPORT; }

Result<uint16_t> boundPort(int fd) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) {
        return FailSystem("getsockname: ", errno);
    }
    if (s.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

}  // namespace

ListenSockets::~ListenSockets() { closeAll(); }

ListenSockets::ListenSockets(ListenSockets&& other) noexcept : fds(std::move(other.fds)), port(other.port) {
    // Emptied so that the other's destructor closes nothing this object now owns.
    other.fds.clear();
}

ListenSockets& ListenSockets::operator=(ListenSockets&& other) noexcept {
    if (this != &other) {
        closeAll();
        fds = std::move(other.fds);
        other.fds.clear();
        port = other.port;
    }
    return *this;
}

std::vector<int> ListenSockets::Release() {
    std::vector<int> out;
    // The swap leaves fds empty, so the destructor has nothing to close; Port still answers.
    out.swap(fds);
    return out;
}

void ListenSockets::closeAll() {
    for (int fd : fds) {
        ::close(fd);
    }
    fds.clear();
}

Result<ListenSockets> OpenListenSockets(std::string_view addr, size_t count) {
    const std::string prefix = "listen tcp " + std::string(addr) + ": ";
    auto hostPort = SplitHostPort(addr);
    if (!hostPort) {
        return Fail(hostPort.error().Within(prefix));
    }
    auto port = parsePort(hostPort->Port);
    if (!port) {
        return Fail(port.error().Within(prefix));
    }
    auto list = candidates(hostPort->Host);
    if (!list) {
        return Fail(list.error().Within(prefix));
    }
    Error lastError{"no address to listen on"};
    for (address at : *list) {
        setPort(at, *port);
        // A socket sharing its port would quietly join another server's
        // group instead of failing, so a taken port is found first with a
        // socket that shares nothing.
        if (*port != 0) {
            // With share false the probe is bound but does not listen, so no client can connect to
            // it before it is closed.
            auto probe = openSocket(at, false);
            if (!probe) {
                lastError = probe.error();
                if (noSuchFamily(lastError)) {
                    continue;  // try the next
                }
                return Fail(lastError.Within(prefix));
            }
            ::close(*probe);
        }
        ListenSockets group;
        // Starts out as success: !failed below means that an error was stored.
        Result<void> failed;
        // A count of 0 still opens one socket.
        for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
            auto fd = openSocket(at, true);
            if (!fd) {
                failed = std::unexpected(fd.error());
                break;
            }
            group.fds.push_back(*fd);
            if (i == 0) {
                auto bound = boundPort(*fd);
                if (!bound) {
                    failed = std::unexpected(bound.error());
                    break;
                }
                group.port = *bound;
                // With port 0 the kernel picks one at the first bind, say 40001; the remaining
                // sockets must then bind 40001 rather than get a free port each.
                setPort(at, *bound);
            }
        }
        if (!failed) {
            lastError = failed.error();
            // The next candidate is tried only while no socket is open; a failure at a later
            // socket ends the call, and the group's destructor closes the earlier ones.
            if (group.fds.empty() && noSuchFamily(lastError)) {
                continue;
            }
            return Fail(lastError.Within(prefix));
        }
        return group;
    }
    // Reached when each candidate failed for its address family; the last such error is reported.
    return Fail(lastError.Within(prefix));
}

Result<ListenSockets> ShareListenSockets(std::vector<int> listening, size_t count) {
    ListenSockets group;
    // Taking ownership first means that the error returns further down close the descriptors
    // handed in.
    group.fds = std::move(listening);
    if (group.fds.empty()) {
        return Fail("no socket to listen on");
    }
    auto bound = boundPort(group.fds[0]);
    if (!bound) {
        return std::unexpected(bound.error());
    }
    group.port = *bound;
    for (size_t i = group.fds.size(); i < count; ++i) {
        const int fd = ::fcntl(group.fds[i % group.fds.size()], F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            return FailSystem("dup: ", errno);
        }
        group.fds.push_back(fd);
    }
    return group;
}

// On Linux accept also reports network errors already pending on the new connection, such as
// EHOSTUNREACH; they concern that connection, not the listening socket. Errors outside the list,
// such as EBADF, count as lasting.
bool TemporaryAcceptError(int err) {
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case ECONNRESET:
        case EINTR:
        case EAGAIN:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace http
