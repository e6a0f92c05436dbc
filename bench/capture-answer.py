#!/usr/bin/env python3
"""Sends the load's request once to 127.0.0.1:PORT and writes the answer,
head and body, byte for byte to OUT_FILE: what the reference server then
replays for every request."""
import socket
import sys

port, host, target, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(f"GET {target} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
data = b""
while b"\r\n\r\n" not in data:
    chunk = s.recv(65536)
    if not chunk:
        sys.exit("capture-answer: connection closed inside the head")
    data += chunk
head, _, body = data.partition(b"\r\n\r\n")
length = None
for line in head.split(b"\r\n")[1:]:
    name, _, value = line.partition(b":")
    if name.strip().lower() == b"content-length":
        length = int(value.strip())
if length is None:
    sys.exit("capture-answer: the answer has no Content-Length")
while len(body) < length:
    chunk = s.recv(65536)
    if not chunk:
        sys.exit("capture-answer: connection closed inside the body")
    body += chunk
if len(body) != length:
    sys.exit("capture-answer: more bytes than the answer announced")
with open(out, "wb") as f:
    f.write(head + b"\r\n\r\n" + body)
