#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace http {

// ListenSockets are listening TCP sockets bound to one address and port.
// They share the port with SO_REUSEPORT, so the kernel spreads incoming
// connections over them and each serving thread can own one.
class ListenSockets {
  public:
    ListenSockets() = default;
    ~ListenSockets();
    ListenSockets(ListenSockets&& other) noexcept;
    ListenSockets& operator=(ListenSockets&& other) noexcept;
    ListenSockets(const ListenSockets&) = delete;
    ListenSockets& operator=(const ListenSockets&) = delete;

    uint16_t Port() const { return port; }
    // Release gives up ownership: the caller now closes the descriptors.
    std::vector<int> Release();

  private:
    friend Result<ListenSockets> OpenListenSockets(std::string_view addr, size_t count);
    friend Result<ListenSockets> ShareListenSockets(std::vector<int> listening, size_t count);
    void closeAll();

    std::vector<int> fds;
    uint16_t port = 0;
};

// OpenListenSockets opens count sockets listening on addr ("host:port"; an
// empty host means every local address, port 0 a free port). Errors read
// like "listen tcp 127.0.0.1:80: bind: address already in use".
Result<ListenSockets> OpenListenSockets(std::string_view addr, size_t count);

// ShareListenSockets takes sockets that listen already (handed over by a
// service manager, which keeps them open across restarts) and makes count
// descriptors of them, at least one for each: the serving threads share
// the sockets, so connections waiting in their queues are never bound to
// one process's copy. The port is the first socket's.
Result<ListenSockets> ShareListenSockets(std::vector<int> listening, size_t count);

// TemporaryAcceptError tells the accept failures that pass by themselves
// (out of descriptors or memory, a connection gone before it was taken).
bool TemporaryAcceptError(int err);

}  // namespace http
