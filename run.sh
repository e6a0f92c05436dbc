#!/usr/bin/env bash
# Builds an optimised Velmora and runs it on the bundled example
# configuration (examples/), listening on 127.0.0.1:8080.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
ninja -C "$build" velmora
cd examples
exec ../"$build"/velmora
