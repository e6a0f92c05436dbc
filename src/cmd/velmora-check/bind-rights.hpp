#pragma once

namespace check {

// BindRights tells which TCP ports may be bound, here and by the service.
// Ports below UnprivilegedPortStart (net.ipv4.ip_unprivileged_port_start,
// 1024 unless lowered) need CAP_NET_BIND_SERVICE; the shipped service unit
// runs the server as a dynamic user with no capability at all.
struct BindRights {
    unsigned UnprivilegedPortStart = 1024;
    bool CheckMayBindAny = false;  // this process holds CAP_NET_BIND_SERVICE (root does)
};

// ReadBindRights reads both from /proc; what cannot be read counts as the
// kernel's default and as no capability.
BindRights ReadBindRights();

}  // namespace check
