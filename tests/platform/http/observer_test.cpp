/*
 * Checks that a peer address made from a socket address is written back as the very text it was
 * parsed from, for IPv4 and IPv6, without its port.
 */
#include "platform/http/observer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string peerText(const char* address, uint16_t port) {
    sockaddr_storage ss{};
    if (std::strchr(address, ':') != nullptr) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET6, address, &in6.sin6_addr), 1);
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(ss);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET, address, &in.sin_addr), 1);
    }
    const http::PeerAddress peer = http::PeerFrom(ss);
    // The written host leaves the port out, so the port is compared here, in host byte order.
    EXPECT_EQ(peer.Port, port);
    std::string out;
    http::AppendPeerHost(out, peer);
    return out;
}

TEST(PeerAddress, WrittenAsTheAddressAlone) {
    for (const char* address : {"0.0.0.0", "127.0.0.1", "10.200.3.255", "255.255.255.255", "9.99.100.1", "::1",
                                "2001:db8::8:800:200c:417a", "::ffff:192.0.2.1"}) {
        EXPECT_EQ(peerText(address, 54321), address);
    }
    // A zeroed storage names neither family, and its host is written as a dash.
    std::string unknown;
    http::AppendPeerHost(unknown, http::PeerFrom(sockaddr_storage{}));
    EXPECT_EQ(unknown, "-");
}

}  // namespace
