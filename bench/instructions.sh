#!/usr/bin/env bash
# User-space instructions per request of the benchmark page, counted by
# callgrind: Velmora runs with one worker under valgrind and answers two
# bounded keep-alive loads (bench/keep-alive-client.py) of different sizes;
# the difference of the two totals over the difference of the counts leaves
# start-up and shutdown out. Wall-clock timings on a shared machine vary
# from run to run; instruction counts do not.
#
#   bench/instructions.sh [--binary PATH] [--requests N] [--connections C]
#                         [--scale KIND:SIZE] [--cold]
#
# --scale runs the configuration bench/scale-config.py writes for KIND
# (zones, hosts or modules) and SIZE, and asks for its last host or module,
# as bench/scale.sh does. --cold asks for a new path with every request
# (/c<n>/sub), so that none is answered from the page memo.
#
# Each run leaves its callgrind output in a temporary folder, named at the
# end, for callgrind_annotate. Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."

binary="" requests=10000 connections=8 scale="" cold=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    --binary) binary=$(realpath "$2"); shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/setup.sh valgrind
if [[ -z $binary ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  ninja -C "$build" velmora >/dev/null
  binary=$PWD/$build/velmora
fi

work=$(mktemp -d /tmp/velmora-instructions-XXXXXX)
# A port free now, so that no other server on the machine answers in its
# place.
host=go.bench.example target='/repo/sub?go-get=1'
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if [[ -n $scale ]]; then
  kind=${scale%%:*} size=${scale#*:}
  if [[ $kind == modules ]]; then
    target="/m$((size - 1))/tool/sub?go-get=1"
  else
    host=h$((size - 1)).bench.example
  fi
fi
(( cold )) && target='/c{n}/sub?go-get=1'

# total N: callgrind's instruction total of a server run that answered N
# requests besides the one that saw it up.
total() {
  local n=$1 dir=$work/run-$1
  mkdir -p "$dir"
  if [[ -n $scale ]]; then
    python3 bench/scale-config.py "$kind" "$size" "$port" >"$dir/config.yml"
  else
    sed "s/127\.0\.0\.1:18080/127.0.0.1:$port/" bench/config.yml >"$dir/config.yml"
  fi
  printf 'DIR_DATA=.\n' >"$dir/.env"
  (cd "$dir" && exec taskset -c 0 valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "$binary" 2>"$dir/valgrind.log") &
  local pid=$!
  local up=0
  for _ in $(seq 1200); do
    if curl -fs -o /dev/null -H "Host: $host" "http://127.0.0.1:$port${target//\{n\}/0}"; then up=1; break; fi
    sleep 0.1
  done
  if (( ! up )); then
    kill "$pid" 2>/dev/null || true
    echo "velmora did not answer under valgrind" >&2; cat "$dir/valgrind.log" >&2; exit 1
  fi
  local first=()
  (( cold )) && first=("$n")
  python3 bench/keep-alive-client.py "$port" "$host" "$target" "$n" "$connections" "${first[@]}" >/dev/null
  kill -INT "$pid"
  wait "$pid" || true
  sed -n 's/^summary: //p' "$dir/callgrind.out"
}

small=$((requests / 5))
a=$(total "$small")
b=$(total "$((small + requests))")
echo "user-space instructions per request: $(( (b - a) / requests ))" \
  "($connections keep-alive connections, one worker; callgrind output in $work)"
