#!/usr/bin/env python3
"""Writes a configuration for the scale run (bench/scale.sh) on standard
output: the benchmark zone of bench/config.yml grown to N hosts or N
listed modules.

  bench/scale-config.py KIND N PORT

KIND is zones (N zones of one host each, h0 ... h(N-1).bench.example),
hosts (one zone of those N hosts) or modules (one zone, host
go.bench.example, with N listed modules m0/tool ... m(N-1)/tool). The
request the run sends is the last one of each: the host that a scan of the
routes in order reaches last, the module written last.
"""
import sys

kind, n, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

zone = """    cssURL: /static/site.css
    havePageContents: true
    basePath: go.bench.example
    username: bench
    basePrefixURL: https://code.example.net
    suffixDirectoryURL: src/branch/main{/dir}
    suffixFileURL: src/branch/main{/dir}/{file}#L{line}
    rangeSupported: true
    cacheSettings:
      maxAge: 3600
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
"""

out = sys.stdout
out.write(f"listen:\n  web: 127.0.0.1:{port}\n  readTimeout: 30s\n  writeTimeout: 30s\nzones:\n")
if kind == "zones":
    for i in range(n):
        out.write(f"  - domains: [h{i}.bench.example]\n" + zone)
elif kind == "hosts":
    out.write("  - domains:\n")
    for i in range(n):
        out.write(f"      - h{i}.bench.example\n")
    out.write(zone)
elif kind == "modules":
    out.write("  - domains: [go.bench.example]\n" + zone + "    modules:\n")
    for i in range(n):
        out.write(f"      - path: m{i}/tool\n        repository: https://code.example.net/team{i % 100}/m{i}-tool\n")
else:
    sys.exit(f"unknown kind {kind}")
