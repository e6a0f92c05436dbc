#!/usr/bin/env bash
# Builds the server's sources and the concurrency check with
# ThreadSanitizer, runs the check, and fails on any report.
#
#   tests/tsan/run.sh [build directory]      (default: build/tsan)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/tsan}

cmake -S tests/tsan -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" velmora_tsan_check

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
log=$(mktemp /tmp/velmora-tsan-XXXXXX)
trap 'rm -f "$log"' EXIT
run() { "$@" "$build/velmora_tsan_check" 2>&1 | tee "$log"; return "${PIPESTATUS[0]}"; }

status=0
run || status=$?
# Older ThreadSanitizer runtimes cannot map their shadow memory with the
# kernel's address space randomisation at full strength; without it they can.
if grep -q "unexpected memory mapping" "$log"; then
  status=0
  run setarch "$(uname -m)" -R || status=$?
fi
if grep -q "WARNING: ThreadSanitizer" "$log"; then
  echo "tsan: ThreadSanitizer reported a problem" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  echo "tsan: the concurrency check failed (status $status)" >&2
  exit "$status"
fi
echo "tsan: no reports"
