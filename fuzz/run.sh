#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang, ASan, UBSan) and runs each
# for a bounded time, all at once, starting from a copy of its seed corpus in
# fuzz/corpus/<target>. Prints per target the executions, coverage and speed
# of the run, and exits non-zero when any target finds a fault or does not
# build. Inputs that broke a property are kept in build-fuzz/findings/, the
# runs' logs in build-fuzz/logs/.
#
#   fuzz/run.sh                      # every target, 30 s each
#   FUZZ_SECONDS=60 fuzz/run.sh      # longer runs
#   FUZZ_TARGETS="ranges page" fuzz/run.sh
#   fuzz/run.sh --campaign           # 15 min each, then merge into the corpus
#
# With FUZZ_MERGE=1 (which --campaign sets, along with FUZZ_SECONDS=900
# unless given), each target that found nothing has the inputs of its run
# that add coverage merged into fuzz/corpus/<target>/ (libFuzzer's
# -merge=1: only inputs with features the corpus lacks are added, named by
# their SHA-1), so later short runs start where the long one ended.
#
# A finding is reproduced with build-fuzz/fuzz_<target> <input>; once the
# fault is fixed, the input goes into fuzz/corpus/<target>/ as a regression
# seed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

merge=${FUZZ_MERGE:-0}
for arg in "$@"; do
  case "$arg" in
    --campaign)
      merge=1
      FUZZ_SECONDS=${FUZZ_SECONDS:-900}
      ;;
    *)
      echo "usage: fuzz/run.sh [--campaign]" >&2
      exit 2
      ;;
  esac
done
seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

# The libraries the modules need come from the project's own setup; the fuzz
# build adds clang and its runtime (libFuzzer, sanitizers).
scripts/setup.sh clang libclang-rt-14-dev

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null

if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  while read -r t; do
    [[ -n "$t" ]] && targets+=("${t#fuzz_}")
  done <"$build/fuzz-targets.txt"
fi

failed=()
built=()
for t in "${targets[@]}"; do
  if ninja -C "$build" "fuzz_$t" >"$build/build-$t.log" 2>&1; then
    built+=("$t")
  else
    echo "fuzz: fuzz_$t does not build:" >&2
    grep -E 'error|FAILED' "$build/build-$t.log" | head -20 >&2 || true
    failed+=("$t (build)")
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# mergeCorpus adds to fuzz/corpus/<target> what the run found that the corpus
# does not cover yet, and says how many inputs that was.
mergeCorpus() {
  local t=$1 dir=$root/fuzz/corpus/$1 before after
  mkdir -p "$dir"
  before=$(find "$dir" -type f | wc -l)
  if ! (cd "$work/$t" && "$build/fuzz_$t" -merge=1 -timeout=15 -rss_limit_mb=2560 "$dir" corpus \
          >"$build/logs/$t-merge.log" 2>&1); then
    echo "merge failed, see $build/logs/$t-merge.log"
    return
  fi
  after=$(find "$dir" -type f | wc -l)
  echo "merged: +$((after - before)) (now $after files)"
}

pids=()
for t in "${built[@]}"; do
  rm -rf "$build/findings/$t"
  mkdir -p "$work/$t/corpus" "$build/findings/$t" "$build/logs"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/" 2>/dev/null || true
  (
    cd "$work/$t"
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=15 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$t/" corpus >"$build/logs/$t.log" 2>&1
  ) &
  pids+=($!)
done

for i in "${!built[@]}"; do
  t=${built[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log=$build/logs/$t.log
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  execs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
  speed=$(sed -nE 's/.* exec\/s: ([0-9]+).*/\1/p' <<<"$done_line")
  corp=$(sed -nE 's/.* corp: ([^ ]+).*/\1/p' <<<"$done_line")
  if [[ $rc -eq 0 && -n "$done_line" ]]; then
    merged=
    if [[ $merge == 1 ]]; then
      merged="  $(mergeCorpus "$t")"
    fi
    printf 'fuzz_%-8s ok    %10s execs  cov: %-5s ft: %-6s exec/s: %-6s corpus: %s%s\n' \
      "$t" "${execs:-?}" "$cov" "$ft" "$speed" "$corp" "$merged"
  else
    printf 'fuzz_%-8s FAULT (exit %s)\n' "$t" "$rc"
    grep -E 'property broken|ERROR: |runtime error|SUMMARY' -A4 "$log" | cut -c1-600 | head -30 || tail -n 30 "$log"
    echo "  log: $log"
    ls "$build/findings/$t" | sed "s|^|  input: $build/findings/$t/|"
    failed+=("$t")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no faults in ${#built[@]} targets, ${seconds}s each"
