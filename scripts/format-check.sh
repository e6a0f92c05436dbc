#!/usr/bin/env bash
# Checks that the C++ sources are as clang-format 14 would write them with
# the tree's .clang-format; prints each file that is not, with the number of
# lines that would change, and fails when there is any.
#
#   scripts/format-check.sh            # check
#   scripts/format-check.sh --diff     # and show what would change
#
# clang-format itself: clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

showDiff=0
if [[ "${1:-}" == "--diff" ]]; then
  showDiff=1
elif [[ $# -gt 0 ]]; then
  echo "usage: scripts/format-check.sh [--diff]" >&2
  exit 2
fi

scripts/setup.sh clang-format-14
format=clang-format-14

# fuzz/compat stands in for a standard header and keeps that header's layout.
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.cpp.in' | grep -v '^fuzz/compat/')

bad=0 lines=0
for f in "${files[@]}"; do
  if ! changed=$("$format" --style=file --assume-filename="${f%.in}" <"$f" | diff "$f" -); then
    n=$(grep -c '^<' <<<"$changed" || true)
    echo "format: $f: $n lines differ"
    (( showDiff )) && printf '%s\n' "$changed"
    bad=$((bad + 1)) lines=$((lines + n))
  fi
done
if (( bad )); then
  echo "format: $bad of ${#files[@]} files, $lines lines, differ from .clang-format (clang-format-14 -i to fix)" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format writes them"
