#include "platform/http/observer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace http {

PeerAddress PeerFrom(const sockaddr_storage& address) {
    PeerAddress peer;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(peer.Bytes.data(), &in.sin_addr, sizeof in.sin_addr);
        peer.Port = ntohs(in.sin_port);
        peer.Family = AF_INET;
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(peer.Bytes.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
        peer.Port = ntohs(in6.sin6_port);
        peer.Family = AF_INET6;
    }
    return peer;
}

void AppendPeerHost(std::string& out, const PeerAddress& peer) {
    if (peer.Family == 0) {
        out.push_back('-');
        return;
    }
    // Written for every line of an access log: IPv4 without inet_ntop.
    if (peer.Family == AF_INET) {
        for (size_t i = 0; i < 4; ++i) {
            const uint8_t v = peer.Bytes[i];
            if (i > 0) {
                out.push_back('.');
            }
            if (v >= 100) {
                out.push_back(static_cast<char>('0' + v / 100));
            }
            if (v >= 10) {
                out.push_back(static_cast<char>('0' + v / 10 % 10));
            }
            out.push_back(static_cast<char>('0' + v % 10));
        }
        return;
    }
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(peer.Family, peer.Bytes.data(), text, sizeof text) == nullptr) {
        out.push_back('-');
        return;
    }
    out.append(text);
}

}  // namespace http
