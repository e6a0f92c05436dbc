#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one request on
each, then holds them idle until killed. Touches READY_FILE once all are
open, so the caller can read the server's memory at that moment."""
import resource
import selectors
import socket
import sys
import time

port, host, count, ready = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 100)), hard))

request = f"GET /repo/sub?go-get=1 HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
socks = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    socks.append(s)

# Read every response head so each connection is idle, not mid-request.
sel = selectors.DefaultSelector()
for s in socks:
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
pending = len(socks)
deadline = time.time() + 60
while pending and time.time() < deadline:
    for key, _ in sel.select(timeout=1):
        try:
            data = key.fileobj.recv(65536)
        except BlockingIOError:
            continue
        if data:
            sel.unregister(key.fileobj)
            pending -= 1
open(ready, "w").close()
time.sleep(3600)
