#!/usr/bin/env python3
"""Sends COUNT keep-alive GETs of the load's request to 127.0.0.1:PORT over
CONNECTIONS connections, one request outstanding on each, and checks that
every answer is a whole 200: a bounded, repeatable load for a server run
under a profiler, where wrk's timed runs would count a varying number.

  bench/keep-alive-client.py PORT HOST TARGET COUNT CONNECTIONS [FIRST]

With FIRST, every "{n}" in TARGET is replaced by a number counted up from
FIRST, one per request, so each request asks for a path not asked for
before."""
import selectors
import socket
import sys

port, host, target, count, connections = (int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                          int(sys.argv[5]))
numbered = len(sys.argv) > 6
serial = int(sys.argv[6]) if numbered else 0


def nextRequest():
    global serial
    serial += 1
    path = target.replace("{n}", str(serial)) if numbered else target
    return f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()


def answerLength(data):
    """The length of the whole answer at the start of data, or 0 while it is incomplete."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return 0
    head = data[:end]
    if not head.startswith(b"HTTP/1.1 200 "):
        sys.exit("keep-alive-client: not a 200: " + head.decode(errors="replace"))
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    if length is None:
        sys.exit("keep-alive-client: an answer without Content-Length")
    return end + 4 + length if len(data) >= end + 4 + length else 0


selector = selectors.DefaultSelector()
received = {}
sent = 0
for _ in range(min(connections, count)):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(nextRequest())
    sent += 1
    received[s] = b""
    selector.register(s, selectors.EVENT_READ)
done = 0
while done < count:
    events = selector.select(timeout=30)
    if not events:
        sys.exit("keep-alive-client: no answer for 30 s")
    for key, _ in events:
        s = key.fileobj
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("keep-alive-client: the server closed a connection")
        received[s] += chunk
        length = answerLength(received[s])
        if length == 0:
            continue
        if length != len(received[s]):
            sys.exit("keep-alive-client: bytes after an answer")
        received[s] = b""
        done += 1
        if sent < count:
            s.sendall(nextRequest())
            sent += 1
        else:
            selector.unregister(s)
            s.close()
print(f"{done} answers")
