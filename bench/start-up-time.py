#!/usr/bin/env python3
"""Starts Velmora in DIR and prints how long it took to accept a
connection on PORT (the port its config.yml listens on) and to log that
start-up is over, with the CPU time that took, then its resident memory
once it has, and has answered
one request for HOST and PATH; it leaves the server running and prints its
PID last.

  bench/start-up-time.py BINARY DIR PORT HOST PATH [CPUS]

A connection is tried every millisecond, so the figure is start-up's own
time to within about a millisecond. Only 127.0.0.1 is used.
"""
import os
import socket
import subprocess
import sys
import time

binary, directory, port, host, path = sys.argv[1:6]
cpus = sys.argv[6] if len(sys.argv) > 6 else None
cmd = [binary] if cpus is None else ["taskset", "-c", cpus, binary]
log = open(os.path.join(directory, "velmora.log"), "w")
start = time.monotonic()
proc = subprocess.Popen(cmd, cwd=directory, stdout=subprocess.DEVNULL, stderr=log)
while True:
    if proc.poll() is not None:
        sys.exit(f"velmora ended with status {proc.returncode}; see {directory}/velmora.log")
    try:
        with socket.create_connection(("127.0.0.1", int(port)), timeout=1):
            break
    except OSError:
        time.sleep(0.001)
    if time.monotonic() - start > 60:
        proc.kill()
        sys.exit("velmora did not listen within 60 s")
elapsed = time.monotonic() - start
logPath = os.path.join(directory, "velmora.log")
while "to fully initialize" not in open(logPath).read():
    if time.monotonic() - start > 60:
        proc.kill()
        sys.exit("velmora did not finish starting within 60 s")
    time.sleep(0.001)
finished = time.monotonic() - start
# The CPU time all its threads have run so far, from the scheduler's own
# nanosecond account: on a busy machine it is the steadier figure.
cpu = 0
for task in os.listdir(f"/proc/{proc.pid}/task"):
    with open(f"/proc/{proc.pid}/task/{task}/schedstat") as f:
        cpu += int(f.read().split()[0])
with socket.create_connection(("127.0.0.1", int(port)), timeout=10) as s:
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
rss = 0
with open(f"/proc/{proc.pid}/status") as f:
    for line in f:
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
print(f"listening after {elapsed:.3f} s, started after {finished:.3f} s, CPU {cpu / 1e9:.3f} s, RSS {rss} KiB, "
      f"answer {status!r}, pid {proc.pid}")
