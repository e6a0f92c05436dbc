// The reference the load benchmark holds Velmora against: the least work
// an HTTP/1.1 keep-alive server can do on this socket path. Every request
// gets one fixed, precomputed answer (bytes captured from Velmora at the
// start of the run); nothing of a request is parsed beyond finding the end
// of its head. One thread per CPU, each with its own SO_REUSEPORT socket and
// epoll loop; one recv and one send per request.
//
//   velmora-reference PORT THREADS ANSWER_FILE
//
// Benchmark tool only: 127.0.0.1, no timeouts, no limits beyond a client
// that pipelines more than fits one receive.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string answer;
int port = 0;

// conn is one connection: how far into a "\r\n\r\n" its bytes have got,
// and what of its answers the socket did not take yet.
struct conn {
    int fd = -1;
    int matched = 0;
    std::string pending;
};

// heads counts the request heads that end in data, carrying a partial
// "\r\n\r\n" over from one receive to the next.
int heads(conn& c, const char* data, size_t n) {
    static constexpr char end[] = "\r\n\r\n";
    int count = 0;
    int m = c.matched;
    for (size_t i = 0; i < n; ++i) {
        if (m == 0) {
            const void* cr = std::memchr(data + i, '\r', n - i);
            if (cr == nullptr) {
                break;
            }
            i = static_cast<size_t>(static_cast<const char*>(cr) - data);
        }
        if (data[i] == end[m]) {
            if (++m == 4) {
                ++count;
                m = 0;
            }
        } else {
            m = data[i] == '\r' ? 1 : 0;
        }
    }
    c.matched = m;
    return count;
}

void closeConn(int ep, conn* c) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
    delete c;
}

// flush sends what is pending; false when the connection is gone.
bool flush(int ep, conn* c) {
    while (!c->pending.empty()) {
        const ssize_t s = send(c->fd, c->pending.data(), c->pending.size(), MSG_NOSIGNAL);
        if (s < 0) {
            if (errno == EAGAIN) {
                epoll_event ev{EPOLLIN | EPOLLOUT, {.ptr = c}};
                epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        c->pending.erase(0, static_cast<size_t>(s));
    }
    epoll_event ev{EPOLLIN, {.ptr = c}};
    epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
    return true;
}

void serve() {
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(lfd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 4096) != 0) {
        std::perror("velmora-reference: listen");
        std::exit(1);
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event lev{EPOLLIN, {.ptr = nullptr}};
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &lev);

    static thread_local char in[16384];
    std::string out;
    epoll_event events[256];
    for (;;) {
        const int n = epoll_wait(ep, events, 256, -1);
        for (int e = 0; e < n; ++e) {
            auto* c = static_cast<conn*>(events[e].data.ptr);
            if (c == nullptr) {
                for (;;) {
                    const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) {
                        break;
                    }
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto* nc = new conn{fd, 0, {}};
                    epoll_event ev{EPOLLIN, {.ptr = nc}};
                    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                }
                continue;
            }
            if ((events[e].events & EPOLLOUT) && !flush(ep, c)) {
                closeConn(ep, c);
                continue;
            }
            if (!(events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                continue;
            }
            const ssize_t r = recv(c->fd, in, sizeof in, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                closeConn(ep, c);
                continue;
            }
            if (r < 0) {
                continue;
            }
            const int count = heads(*c, in, static_cast<size_t>(r));
            if (count == 0) {
                continue;
            }
            if (count == 1 && c->pending.empty()) {
                // The common case: one request, one send straight from the
                // fixed answer.
                const ssize_t s = send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (s == static_cast<ssize_t>(answer.size())) {
                    continue;
                }
                if (s < 0 && errno != EAGAIN && errno != EINTR) {
                    closeConn(ep, c);
                    continue;
                }
                c->pending.assign(answer, s < 0 ? 0 : static_cast<size_t>(s));
            } else {
                for (int i = 0; i < count; ++i) {
                    c->pending += answer;
                }
            }
            if (!flush(ep, c)) {
                closeConn(ep, c);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velmora-reference PORT THREADS ANSWER_FILE\n");
        return 2;
    }
    port = std::atoi(argv[1]);
    const int threads = std::atoi(argv[2]);
    std::ifstream file(argv[3], std::ios::binary);
    answer.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (port <= 0 || threads <= 0 || answer.empty()) {
        std::fprintf(stderr, "velmora-reference: bad port, thread count or answer file\n");
        return 2;
    }
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i) {
        workers.emplace_back(serve);
    }
    serve();
}
