#!/usr/bin/env bash
# What watching costs: the request rate of Velmora with an access log to a
# file and the metrics listener on (scraped every second, as Prometheus
# would), against the same server with both off, loaded in turn by wrk.
#
#   bench/observability.sh [--cpus N[,N...]] [--first F] [--rounds R] [--duration S]
#                          [--connections C] [--binary PATH] [--against PATH]
#
# Both servers run on CPUs F..F+N-1 (F is 0 unless told) at once (only the
# one under load works) and wrk on the others; the two take turns, in alternating order, R
# times, and the table shows the medians and the median of the rounds'
# own ratios. A run in which wrk used over 90% of its CPUs is marked
# client-bound. On a busy machine the request rate also measures the
# others' load; the server's CPU time per request (from /proc, all its
# threads: workers, the log's writer, the metrics listener) does much
# less, and its ratio is what a saturated server's rate ratio would be.
# With --against OLD, a third server, OLD's build watched the same way,
# takes its turn in the same rounds (the three in turning orders), and the
# last line gives the median of the rounds' ratios of this build's watched
# rate to OLD's: two builds compared without the rounds' own swings, which
# move both alike. Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."

cpuList=4 first=0 rounds=5 duration=10 connections=64 binary="" against=""
source bench/lib.sh
ownOption() {
  taken=2
  case "$1" in
    --first) first=$2 ;;
    --against) against=$(realpath "$2") ;;
    *) taken=0 ;;
  esac
}
loadOptions ownOption "$@"

[[ -n $binary ]] || binary=$(releaseBinary)

workDirectory velmora-obs-bench

host=go.bench.example
path=/repo/sub

# start NAME EXTRA_LISTEN_KEYS EXTRA_TOP_LEVEL [BINARY]: a server from
# bench/config.yml on a free port, which it leaves in $port.
start() {
  local name=$1 server=${4:-$binary}
  port=$(freePort)
  mkdir -p "$work/$name"
  printf 'DIR_DATA=.\n' > "$work/$name/.env"
  sed -e "s/127.0.0.1:18080/127.0.0.1:$port/" -e "/writeTimeout/a\\$2" bench/config.yml > "$work/$name/config.yml"
  printf '%s' "$3" >> "$work/$name/config.yml"
  (cd "$work/$name" && pinned "$serverCpus" "$server" >/dev/null 2>"$work/$name.log") &
  pids+=("$!")
  for _ in $(seq 100); do
    curl -fs -o /dev/null -H "Host: $host" "http://127.0.0.1:$port$path?go-get=1" && return
    sleep 0.1
  done
  echo "$name did not start" >&2; cat "$work/$name.log" >&2; exit 1
}

for cpus in ${cpuList//,/ }; do
  total=$(nproc)
  serverCpus="$first-$((first + cpus - 1))" threads=$((total - cpus))
  clientCpus=$(seq 0 $((total - 1)) | awk -v a="$first" -v b=$((first + cpus - 1)) '$1 < a || $1 > b' | paste -sd,)
  (( threads > connections )) && threads=$connections
  metricsPort=$(freePort)
  start plain "" ""
  plain=$port plainPid=${pids[-1]}
  start watched "  accessLog: $work/access.log" "metrics:
  listen: 127.0.0.1:$metricsPort
"
  watched=$port watchedPid=${pids[-1]}
  scraped=("http://127.0.0.1:$metricsPort/metrics")
  if [[ -n $against ]]; then
    oldMetricsPort=$(freePort)
    start old "  accessLog: $work/old-access.log" "metrics:
  listen: 127.0.0.1:$oldMetricsPort
" "$against"
    old=$port oldPid=${pids[-1]}
    scraped+=("http://127.0.0.1:$oldMetricsPort/metrics")
  fi
  # A scrape each second during the runs, as a Prometheus server would.
  (while sleep 1; do for u in "${scraped[@]}"; do curl -fs -o /dev/null "$u" || true; done; done) >/dev/null 2>&1 &
  pids+=("$!")

  ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
  run() {  # PORT PID -> "requests/s client% server-CPU-us/request"
    local out cpu t0 t1
    (pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d2s -H "Host: $host" "http://127.0.0.1:$1$path?go-get=1") >/dev/null
    t0=$(ticks "$2")
    out=$( (pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d"${duration}s" -H "Host: $host" \
      "http://127.0.0.1:$1$path?go-get=1"); times)
    t1=$(ticks "$2")
    cpu=$(tail -1 <<<"$out" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
    awk -v c="$cpu" -v d="$duration" -v t="$threads" -v st=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" \
      '/Requests\/sec/ { printf "%s %.0f %.3f\n", $2, 100 * c / (d * t), 1e6 * st / hz / ($2 * d) }' <<<"$out"
  }
  : > "$work/p.txt"; : > "$work/w.txt"; : > "$work/o.txt"
  for r in $(seq "$rounds"); do
    if [[ -n $against ]]; then
      for t in $(threeWayOrder "$r" p w o); do
        case $t in
          p) run "$plain" "$plainPid" >> "$work/p.txt" ;;
          w) run "$watched" "$watchedPid" >> "$work/w.txt" ;;
          o) run "$old" "$oldPid" >> "$work/o.txt" ;;
        esac
      done
      echo "cpus $cpus round $r: off $(tail -1 "$work/p.txt") | on $(tail -1 "$work/w.txt") | against $(tail -1 "$work/o.txt")" >&2
    elif (( r % 2 )); then run "$plain" "$plainPid" >> "$work/p.txt"; run "$watched" "$watchedPid" >> "$work/w.txt"
    else run "$watched" "$watchedPid" >> "$work/w.txt"; run "$plain" "$plainPid" >> "$work/p.txt"; fi
    [[ -n $against ]] || echo "cpus $cpus round $r: off $(tail -1 "$work/p.txt") | on $(tail -1 "$work/w.txt")" >&2
  done
  dropped=$(curl -fs "http://127.0.0.1:$metricsPort/metrics" | awk '$1 == "velmora_access_log_dropped_lines_total" {print $2}')
  lines=$(wc -l < "$work/access.log" || echo "?")
  p=$(awk '{print $1}' "$work/p.txt" | median) w=$(awk '{print $1}' "$work/w.txt" | median)
  ratio=$(paste -d' ' "$work/w.txt" "$work/p.txt" | awk '{print $1 / $4}' | median)
  pc=$(awk '{print $3}' "$work/p.txt" | median) wc=$(awk '{print $3}' "$work/w.txt" | median)
  cpuRatio=$(paste -d' ' "$work/w.txt" "$work/p.txt" | awk '{print $6 / $3}' | median)
  bound=$(cat "$work/p.txt" "$work/w.txt" | awk '$2 > 90' | wc -l)
  printf 'server CPUs %s: off %s requests/s, on %s requests/s, on/off %.3f; server CPU per request off %s us, on %s us, off/on %.3f (medians of %s rounds); %s lines logged, %s dropped; client-bound runs: %s\n' \
    "$cpus" "$p" "$w" "$ratio" "$pc" "$wc" "$cpuRatio" "$rounds" "$lines" "${dropped:-?}" "$bound"
  if [[ -n $against ]]; then
    o=$(awk '{print $1}' "$work/o.txt" | median)
    oldRatio=$(paste -d' ' "$work/o.txt" "$work/p.txt" | awk '{print $1 / $4}' | median)
    versus=$(paste -d' ' "$work/w.txt" "$work/o.txt" | awk '{print $1 / $4}' | median)
    printf 'against %s: on %s requests/s, on/off %.3f; this build against it, both on: %.3f (median of the rounds)\n' \
      "$against" "$o" "$oldRatio" "$versus"
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  rm -f "$work/access.log" "$work/old-access.log"
done
