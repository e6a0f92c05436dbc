/*
 * Keeps an accepted client's address in compact form and writes it out as text. PeerFrom copies
 * the address bytes in network order and the port in host order; a family other than IPv4 or IPv6
 * leaves Family 0, which is written as "-". AppendPeerHost runs WritePeerHost on the string's own
 * storage.
 */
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

char* WritePeerHost(char* at, const PeerAddress& peer) {
    if (peer.Family == 0) {
        *at++ = '-';
        return at;
    }
    // Written for every line of an access log: IPv4 without inet_ntop.
    if (peer.Family == AF_INET) {
        for (size_t i = 0; i < 4; ++i) {
            const uint8_t v = peer.Bytes[i];
            if (i > 0) {
                *at++ = '.';
            }
            // Leading zeros are left out: 7 gives "7", while 205 passes both tests and gives
            // "205".
            if (v >= 100) {
                *at++ = static_cast<char>('0' + v / 100);
            }
            if (v >= 10) {
                *at++ = static_cast<char>('0' + v / 10 % 10);
            }
            *at++ = static_cast<char>('0' + v % 10);
        }
        return at;
    }
    static_assert(PeerHostBound >= INET6_ADDRSTRLEN);
    if (inet_ntop(peer.Family, peer.Bytes.data(), at, PeerHostBound) == nullptr) {
        *at++ = '-';
        return at;
    }
    // inet_ntop ends its text with a null byte, which the returned end leaves out.
    return at + std::strlen(at);
}

void AppendPeerHost(std::string& out, const PeerAddress& peer) {
    const size_t start = out.size();
    out.resize_and_overwrite(start + PeerHostBound, [&](char* buf, size_t) {
        return static_cast<size_t>(WritePeerHost(buf + start, peer) - buf);
    });
}

}  // namespace http
