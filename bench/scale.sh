#!/usr/bin/env bash
# Scale run: Velmora's request rate, start-up time and memory as the
# configuration grows, against the same server with one host and one
# module, and the rate for paths that each miss the page memo.
#
#   bench/scale.sh [--cpus N[,N...]] [--sizes S[,S...]] [--rounds R] [--duration S]
#                  [--connections C] [--kinds K[,K...]] [--binary PATH]
#
# For each kind and size (bench/scale-config.py writes the files) one server
# runs, all on the same CPUs 0..N-1, wrk on all the others:
#   zones    S zones of one host each; the request names the last host
#   hosts    one zone of S hosts; the request names the last host
#   modules  one zone listing S modules; the request falls under the last
#   cold     the one-host server again, every request for a path not asked
#            for before (bench/flood.lua), so none is answered from the memo
# Each round runs every case once, in an order turned by one each round,
# so drift in the machine's load does not always favour the same case; the
# table shows the median rate and the median of the rounds' own ratios to
# the one-host (zones and hosts), one-module (modules) or memoised (cold)
# case of the same round. Start-up time, its CPU time and the resident
# memory after start-up come from bench/start-up-time.py. A run in which
# wrk used more than 90% of its CPUs is marked client-bound. The machine's
# load average is shown before and after. Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."

cpuList=4 sizeList=1,1000,10000,100000 kindList=zones,hosts,modules,cold rounds=3 duration=5 connections=64
binary=""
args=("$@")
source bench/lib.sh
ownOption() {
  taken=2
  case "$1" in
    --sizes) sizeList=$2 ;;
    --kinds) kindList=$2 ;;
    *) taken=0 ;;
  esac
}
loadOptions ownOption "$@"

scripts/setup.sh --with-extras >/dev/null
[[ -n $binary ]] || binary=$(releaseBinary)
eachCpuCount "$cpuList" "$binary" "$0" "${args[@]}"
cpus=$cpuList
total=$(nproc)
(( total >= cpus + 2 )) || { echo "need at least $((cpus + 2)) CPUs: wrk must not share the server's" >&2; exit 1; }
serverCpus="0-$((cpus - 1))" clientCpus="$cpus-$((total - 1))" clientCount=$((total - cpus))
threads=$(( clientCount < connections ? clientCount : connections ))

workDirectory velmora-scale

IFS=, read -r -a kinds <<<"$kindList"
IFS=, read -r -a sizes <<<"$sizeList"
echo "machine: $total CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load average $(cut -d' ' -f1-3 /proc/loadavg) before"
echo "servers on CPUs $serverCpus, wrk -t$threads -c$connections -d${duration}s on CPUs $clientCpus, $rounds rounds"

# Each case: name, server directory, Host, path, wrk script (or none) and
# the case its ratio is taken against.
cases=()
declare -A dirOf hostOf pathOf scriptOf baseOf
startServer() {  # startServer NAME KIND SIZE HOST PATH
  local name=$1 kind=$2 size=$3 dir=$work/$1 port out
  mkdir -p "$dir"
  port=$(freePort)
  python3 bench/scale-config.py "$kind" "$size" "$port" >"$dir/config.yml"
  printf 'DIR_DATA=.\n' >"$dir/.env"
  out=$(python3 bench/start-up-time.py "$binary" "$dir" "$port" "$4" "$5" "$serverCpus")
  pids+=("${out##* }")
  echo "$port" >"$dir/port"
  printf '%-16s %s\n' "$name" "${out%, pid *}"
}
echo "start-up (listening, start-up logged as done, CPU time of all threads, resident memory after one answer):"
for kind in "${kinds[@]}"; do
  [[ $kind == cold ]] && continue
  for size in "${sizes[@]}"; do
    name=$kind-$size
    if [[ $kind == modules ]]; then
      host=go.bench.example path="/m$((size - 1))/tool/sub"
    else
      host=h$((size - 1)).bench.example path=/repo/sub
    fi
    startServer "$name" "$kind" "$size" "$host" "$path?go-get=1"
    cases+=("$name") dirOf[$name]=$work/$name hostOf[$name]=$host pathOf[$name]=$path scriptOf[$name]=""
    baseOf[$name]=$kind-${sizes[0]}
  done
done
if [[ " ${kinds[*]} " == *" cold "* ]]; then
  startServer memoised zones 1 h0.bench.example "/repo/sub?go-get=1"
  for name in memoised cold; do
    cases+=("$name") dirOf[$name]=$work/memoised hostOf[$name]=h0.bench.example pathOf[$name]=/repo/sub
    baseOf[$name]=memoised
  done
  scriptOf[memoised]="" scriptOf[cold]=bench/flood.lua
fi

# oneRun NAME ROUND -> "requests/s client-CPU% non-2xx"
clientCap=$(( threads < clientCount ? threads : clientCount ))
oneRun() {
  local name=$1 port out rps bad cpu script=()
  port=$(<"${dirOf[$name]}/port")
  # The flood script with a share no run reaches: every request a new path.
  [[ -n ${scriptOf[$name]} ]] && script=(-s "${scriptOf[$name]}")
  local url="http://127.0.0.1:$port${pathOf[$name]}?go-get=1"
  out=$( (taskset -c "$clientCpus" wrk -t"$threads" -c"$connections" -d"${duration}s" "${script[@]}" \
    -H "Host: ${hostOf[$name]}" "$url" ${script:+-- "s$2" 1000000000000}); times)
  rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  bad=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
  cpu=$(tail -1 <<<"$out" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  awk -v r="$rps" -v b="${bad:-0}" -v c="$cpu" -v d="$duration" -v cap="$clientCap" \
    'BEGIN { printf "%s %.0f %d\n", r, 100 * c / (d * cap), b }'
}

for r in $(seq "$rounds"); do
  n=${#cases[@]} line="round $r:"
  for ((i = 0; i < n; i++)); do
    name=${cases[$(( (i + r - 1) % n ))]}
    oneRun "$name" "$r" >>"$work/$name.runs"
    line+=" $name $(tail -1 "$work/$name.runs" | cut -d' ' -f1)"
  done
  echo "$line" >&2
done

printf '%-16s %12s %10s %10s %12s\n' case "requests/s" "ratio" "client %" "non-2xx"
for name in "${cases[@]}"; do
  base=${baseOf[$name]}
  ratio=$(paste -d' ' "$work/$name.runs" "$work/$base.runs" | awk '$4 > 0 { print $1 / $4 }' | median)
  printf '%-16s %12.0f %10.3f %10s %12s\n' "$name" "$(cut -d' ' -f1 "$work/$name.runs" | median)" "$ratio" \
    "$(cut -d' ' -f2 "$work/$name.runs" | median)" "$(cut -d' ' -f3 "$work/$name.runs" | median)"
done
bound=$(cat "$work"/*.runs | awk '$2 > 90' | wc -l)
(( bound > 0 )) && echo "WARNING: in $bound runs wrk used over 90% of its CPUs: client-bound"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after"
