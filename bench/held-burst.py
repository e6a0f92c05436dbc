#!/usr/bin/env python3
"""A burst of held many-part Range requests, and the server's memory after it.

    bench/held-burst.py [--connections N] [--rounds R] [--cpus C] [--binary PATH]
                        [--unfinished]

Builds the release server (as bench/load.sh does) unless --binary names
one, starts it on CPUs 0..C-1 with bench/config.yml on a free port of
127.0.0.1, and R times opens N connections, each sending one GET with a
60 KB head (`Range: bytes=0-,0-,...`, 20,000 parts) and reading nothing,
then closes them all. It prints the server's resident memory (VmRSS) before
the first burst, while each burst's connections are held, and 2 s after
they are closed. --unfinished leaves out each head's last byte, so the
server holds every head whole until the connections close.
"""
import argparse
import os
import pathlib
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

root = pathlib.Path(__file__).resolve().parent.parent
host = "go.bench.example"
head = ("GET /repo/sub?go-get=1 HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=0-" + ",0-" * 19999 +
        "\r\n\r\n").encode()


def status(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def freePort():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def waitAnswering(port, proc):
    request = f"GET /repo/sub?go-get=1 HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode()
    for _ in range(100):
        if proc.poll() is not None:
            raise SystemExit("the server ended at start-up")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.sendall(request)
                if s.recv(12).startswith(b"HTTP/1.1 200"):
                    return
        except OSError:
            pass
        time.sleep(0.1)
    sys.exit("the server did not answer")


def serverHasReadAll(port, count):
    """Whether the server's side of count connections holds no unread input."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"], check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return len(out) >= count and all(line.split()[0] == "0" for line in out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--connections", type=int, default=500)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpus", type=int, default=1)
    ap.add_argument("--binary")
    ap.add_argument("--unfinished", action="store_true")
    args = ap.parse_args()

    binary = args.binary and os.path.abspath(args.binary)
    if binary is None:
        build = root / "build/release"
        subprocess.run(["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELMORA_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", build, "velmora"], check=True, stdout=subprocess.DEVNULL)
        binary = build / "velmora"

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.connections + 256)), hard))

    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-held-"))
    try:
        port = freePort()
        config = (root / "bench/config.yml").read_text().replace("127.0.0.1:18080", f"127.0.0.1:{port}")
        (work / "config.yml").write_text(config)
        (work / ".env").write_text("DIR_DATA=.\n")
        cpus = f"0-{args.cpus - 1}"
        with open(work / "velmora.log", "wb") as log:
            proc = subprocess.Popen(["taskset", "-c", cpus, str(binary)], cwd=work, stderr=log)
        try:
            waitAnswering(port, proc)
            time.sleep(0.5)
            print(f"velmora {binary} on CPUs {cpus}; load average {os.getloadavg()[0]:.1f}")
            print(f"{args.connections} connections, each one GET with a {len(head)}-byte head, not read")
            print(f"RSS KiB before: {status(proc.pid, 'VmRSS')}")
            for r in range(1, args.rounds + 1):
                socks = []
                for _ in range(args.connections):
                    s = socket.create_connection(("127.0.0.1", port))
                    s.sendall(head[:-1] if args.unfinished else head)
                    socks.append(s)
                for _ in range(300):
                    if serverHasReadAll(port, args.connections):
                        break
                    time.sleep(0.1)
                time.sleep(0.5)
                held = status(proc.pid, "VmRSS")
                for s in socks:
                    s.close()
                time.sleep(2)
                print(f"round {r}: RSS KiB held {held}, 2 s after the close {status(proc.pid, 'VmRSS')}")
        except SystemExit:
            sys.stderr.write((work / "velmora.log").read_text())
            raise
        finally:
            proc.terminate()
            proc.wait(timeout=10)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
