#!/usr/bin/env bash
# Builds Velmora with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit, wire, process, end-to-end and deployment tests
# through CTest; then a check that the C++ sources are as .clang-format
# writes them, a concurrency check under ThreadSanitizer, a short
# soak of the release build, and a bounded fuzz run of every fuzz target. Installs
# what the build needs first.
set -uo pipefail
cd "$(dirname "$0")"
scripts/setup.sh || exit 1
# The end-to-end tests run the current go command besides the system's.
scripts/fetch-current-go.sh build/go-current >/dev/null || exit 1

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON >/dev/null || exit 1
ninja -C "$build" || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

passed=0 failed=0
log=$(mktemp)
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 2>&1 | tee "$log"
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
rm -f "$log"
if [[ -n "$summary" ]]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((total - bad)) failed=$bad
else
  failed=$((failed + 1))
fi

# extra NAME COMMAND...: a suite outside CTest counts as one check.
extra() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "=== $name FAILED"
    failed=$((failed + 1))
  fi
}
extra format scripts/format-check.sh
extra threadsanitizer tests/tsan/run.sh
extra soak scripts/soak.sh "${SOAK_SECONDS:-10}"
extra fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-30}" fuzz/run.sh

echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
