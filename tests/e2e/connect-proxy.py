#!/usr/bin/env python3
"""A forward proxy for the end-to-end tests that reaches loopback only.

usage: connect-proxy.py PORT-FILE NAME:PORT=127.0.0.1:PORT...

It listens on a free loopback port, written to PORT-FILE once it listens.
A CONNECT request (an https client) and an absolute-form request (an http
client) for NAME:PORT are carried to the loopback address the rules give;
any other target is answered 502, so no name is ever resolved and nothing
but 127.0.0.1 is ever contacted.
"""
import os
import socket
import sys
import threading


def parse_rules(args):
    rules = {}
    for arg in args:
        name, _, target = arg.partition("=")
        host, _, port = target.rpartition(":")
        if host != "127.0.0.1":
            sys.exit("connect-proxy: only 127.0.0.1 may be a target: " + arg)
        rules[name.lower()] = (host, int(port))
    return rules


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (dst,):
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data


def close_after(head):
    lines = head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    kept = [l for l in lines if not l.lower().startswith((b"connection:", b"proxy-connection:"))]
    return b"\r\n".join(kept + [b"Connection: close"]) + b"\r\n\r\n"


def target_of(head):
    request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = request_line.split(" ")
    if len(parts) != 3:
        return None, None
    method, target, _ = parts
    if method == "CONNECT":
        return "CONNECT", target.lower()
    if target.startswith("http://"):
        hostport = target[len("http://"):].split("/", 1)[0].lower()
        if ":" not in hostport:
            hostport += ":80"
        return method, hostport
    return None, None


def serve(conn, rules):
    with conn:
        conn.settimeout(30)
        head = read_head(conn)
        if head is None:
            return
        method, hostport = target_of(head)
        address = rules.get(hostport) if hostport else None
        if address is None:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(address, timeout=30)
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with upstream:
            if method == "CONNECT":
                rest = head.split(b"\r\n\r\n", 1)[1]
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                # One request per connection: a client reuses a proxy
                # connection for any host.
                upstream.sendall(close_after(head))
                pipe(upstream, conn)
                return
            conn.settimeout(None)
            upstream.settimeout(None)
            back = threading.Thread(target=pipe, args=(upstream, conn), daemon=True)
            back.start()
            pipe(conn, upstream)
            back.join(60)


def main():
    port_file = sys.argv[1]
    rules = parse_rules(sys.argv[2:])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, rules), daemon=True).start()


if __name__ == "__main__":
    main()
