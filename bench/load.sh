#!/usr/bin/env bash
# Load benchmark: Velmora against nginx serving the same page bytes as a
# static file and against the reference server (bench/reference-server.cpp:
# one fixed answer, the same bytes, the least work this socket path allows),
# all three loaded in turn by wrk with identical settings.
#
#   bench/load.sh [--cpus N[,N...]] [--rounds R] [--duration S]
#                 [--connections C] [--threads T] [--idle K] [--flood P]
#                 [--nginx-debian] [--binary PATH] [--nice N] [--cold]
#
# The servers share one CPU set (CPUs 0..N-1) and wrk gets all the others
# (when there are at least four CPUs); nginx runs as many workers, and the
# reference as many threads, as Velmora gets CPUs. A list of CPU counts runs
# the whole benchmark once per count. Only 127.0.0.1 is used. The three run
# R times in a different order each round, and the table shows the median
# figures and the medians of the rounds' own ratios: on a shared machine the
# ratio within a round is the figure that means something.
#
# wrk gets one thread per client CPU (at most one per connection) unless
# --threads says otherwise. Its CPU time is read for every run (the rusage
# of the finished wrk); a run in which the client used more than 90% of the
# CPUs its threads could use is marked "client-bound": its ratio says how
# fast wrk is, not the server. Each run also reports how much of the server
# CPUs other processes took ("other") and the hypervisor stole ("steal"),
# from /proc/stat: the noise of a shared machine. The table is made of the
# quiet rounds, where each of the two stayed at or below 10%.
#
# --rounds 0 skips the load, for a run of the idle or flood test alone.
#
# --idle K opens K keep-alive connections to each server in turn, one
# request on each, and reads the server's memory while all are held idle.
# nginx is sized for the test (worker_connections), as it would be in
# production; its figure is the sum over its master and workers. PSS
# counts pages shared between processes once, RSS once per process.
#
# --flood P sends Velmora P requests for P distinct paths (bench/flood.lua)
# and shows its resident memory and the repeated-path rate before and after.
#
# nginx gets the settings that serve this small page fastest: no access
# log (Velmora logs no requests), open_file_cache (no open and stat per
# request) and sendfile off (on loopback, sending a file this small costs
# more than copying it: about half the requests per second here).
# --nginx-debian uses Debian's nginx.conf settings instead: sendfile and
# tcp_nopush on, no file cache.
#
# --binary runs the given Velmora instead of building this tree's, to
# compare two versions under the same load.
#
# --nice N runs the servers and wrk at that niceness (negative needs root),
# so other work on a shared machine takes less of their CPUs.
#
# --cold sends Velmora a path not asked for before with every request
# (bench/flood.lua with a share no run reaches), so no answer comes from its
# page memo: the cold-path rate, against nginx and the reference serving
# their one file.
set -euo pipefail
cd "$(dirname "$0")/.."

cpuList=4 rounds=3 duration=10 connections=64 threadsWanted=0 idle=0 flood=0 debian=0 binary="" niceness=0 cold=0
args=("$@")
source bench/lib.sh
ownOption() {
  taken=2
  case "$1" in
    --threads) threadsWanted=$2 ;;
    --idle) idle=$2 ;;
    --flood) flood=$2 ;;
    --nginx-debian) debian=1 taken=1 ;;
    --nice) niceness=$2 ;;
    --cold) cold=1 taken=1 ;;
    *) taken=0 ;;
  esac
}
loadOptions ownOption "$@"

scripts/setup.sh --with-extras
build=build/release
[[ -n $binary ]] || binary=$(releaseBinary)
mkdir -p "$build"
reference=$PWD/$build/velmora-reference
c++ -std=c++20 -O2 -Wall -Wextra -pthread bench/reference-server.cpp -o "$reference"

eachCpuCount "$cpuList" "$binary" "$0" "${args[@]}"
cpus=$cpuList

total=$(nproc)
if (( total >= 4 && cpus < total )); then
  serverCpus="0-$((cpus - 1))"
  clientCpus="$cpus-$((total - 1))"
  clientCount=$((total - cpus))
else
  serverCpus="0-$((total - 1))"
  clientCpus="0-$((total - 1))"
  cpus=$total
  clientCount=$total
fi
threads=$threadsWanted
if (( threads == 0 )); then
  threads=$clientCount
  (( threads > connections )) && threads=$connections
fi
# The most CPU time per second wrk's threads can use on their CPUs.
clientCap=$(( threads < clientCount ? threads : clientCount ))

workDirectory velmora-bench
chmod 755 "$work"  # nginx workers read the page as an unprivileged user

host=go.bench.example
path=/repo/sub
vport=18080 nport=18081 rport=18082

# Enough open files for the idle test, in this shell and what it starts.
want=$((idle + connections + 1024))
(( $(ulimit -n) < want )) && ulimit -n "$(( $(ulimit -Hn) < want ? $(ulimit -Hn) : want ))"

mkdir -p "$work/velmora"
cp bench/config.yml "$work/velmora/config.yml"
printf 'DIR_DATA=.\n' > "$work/velmora/.env"
(cd "$work/velmora" && pinned "$serverCpus" "$binary" 2>"$work/velmora.log") &
vpid=$!
pids+=("$vpid")

# fetchPage PORT FILE: the benchmark page from the server on PORT, once it
# answers (within about 10 s).
fetchPage() {
  for _ in $(seq 100); do
    curl -fs -o "$2" -H "Host: $host" "http://127.0.0.1:$1$path?go-get=1" && return 0
    sleep 0.1
  done
  return 1
}

fetchPage "$vport" "$work/page.html" || true
[[ -s "$work/page.html" ]] || { echo "velmora did not answer" >&2; cat "$work/velmora.log" >&2; exit 1; }

# The reference replays Velmora's whole answer to the load's request, as
# sent once now: its Date and Age stay those of this moment.
python3 bench/capture-answer.py "$vport" "$host" "$path?go-get=1" "$work/answer"
(pinned "$serverCpus" "$reference" "$rport" "$cpus" "$work/answer") &
rpid=$!
pids+=("$rpid")
fetchPage "$rport" "$work/reference-page.html" || true
cmp -s "$work/page.html" "$work/reference-page.html" || { echo "the reference does not serve Velmora's page" >&2; exit 1; }

# Each worker must hold its share of the idle connections; SO_REUSEPORT
# spreads them evenly within a few percent.
need=$(( idle > connections ? idle : connections ))
workerConnections=$(( need * 5 / 4 / cpus + 512 ))
staticFiles="sendfile off; open_file_cache max=64 inactive=60s; open_file_cache_valid 60s;"
(( debian )) && staticFiles="sendfile on; tcp_nopush on;"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<NGINX
worker_processes $cpus;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections $workerConnections; }
worker_rlimit_nofile $((2 * workerConnections));
http {
  access_log off;
  $staticFiles
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$nport reuseport;
    location = $path {
      types { }
      default_type "text/html; charset=utf-8";
      alias $work/page.html;
    }
  }
}
NGINX
(pinned "$serverCpus" nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf") &
npid=$!
pids+=("$npid")
fetchPage "$nport" "$work/nginx-page.html" || true
cmp -s "$work/page.html" "$work/nginx-page.html" || { echo "nginx does not serve Velmora's page" >&2; exit 1; }

# serverPids lists a server's processes: nginx's master and its workers.
serverPids() { echo "$1" $(pgrep -P "$1" || true); }
cpuTicks() {
  local sum=0
  for p in $(serverPids "$1"); do
    read -r -a f < "/proc/$p/stat"
    sum=$((sum + f[13] + f[14]))
  done
  echo "$sum"
}
# cpuSet FIRST LAST -> "busy steal all" ticks summed over those CPUs.
cpuSet() {
  awk -v a="$1" -v b="$2" '$1 ~ /^cpu[0-9]+$/ { n = substr($1, 4) + 0; if (n >= a && n <= b) {
      busy += $2 + $3 + $4 + $7 + $8; steal += $9; all += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 } }
    END { print busy, steal, all }' /proc/stat
}
# memory PID FIELD sums a /proc status (VmRSS, VmHWM) or smaps_rollup (Pss)
# field over the server's processes, in KiB.
memory() {
  local sum=0 file=status
  [[ $2 == Pss ]] && file=smaps_rollup
  for p in $(serverPids "$1"); do
    sum=$((sum + $(awk -v f="$2:" '$1 == f {print $2}' "/proc/$p/$file")))
  done
  echo "$sum"
}
toMs() {  # wrk latency text (us, ms, s) to milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}
# wrkCpu CMD... runs wrk and gives its output, then a last line with the
# CPU seconds it used (its rusage, from the shell's `times`).
wrkCpu() {
  local out
  out=$( ("$@") ; times )
  head -n -2 <<<"$out"
  tail -1 <<<"$out" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "cpu %.3f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}

serverFirst=${serverCpus%-*} serverLast=${serverCpus#*-} coldRuns=0
# oneRun PID PORT -> "rps p50ms p99ms cpu_s errors non2xx cpu_us_per_request client% other% steal%"
oneRun() {
  local pid=$1 port=$2 out t0 t1 s0 s1 script=() scriptArgs=()
  if (( cold )) && [[ $pid == "$vpid" ]]; then
    coldRuns=$((coldRuns + 1))
    script=(-s bench/flood.lua) scriptArgs=(-- "cold$coldRuns" 1000000000000)
  fi
  (pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d2s -H "Host: $host" "${script[@]}" \
    "http://127.0.0.1:$port$path?go-get=1" "${scriptArgs[@]}") >/dev/null
  t0=$(cpuTicks "$pid"); s0=$(cpuSet "$serverFirst" "$serverLast")
  out=$(wrkCpu pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
    -H "Host: $host" "${script[@]}" "http://127.0.0.1:$port$path?go-get=1" "${scriptArgs[@]}")
  t1=$(cpuTicks "$pid"); s1=$(cpuSet "$serverFirst" "$serverLast")
  local rps p50 p99 errs non2xx wcpu
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(toMs "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(toMs "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  errs=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  wcpu=$(awk '$1 == "cpu" {print $2}' <<<"$out")
  awk -v rps="$rps" -v p50="$p50" -v p99="$p99" -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v d="$duration" \
    -v e="${errs:-0}" -v x="${non2xx:-0}" -v w="$wcpu" -v cap="$clientCap" -v s0="$s0" -v s1="$s1" \
    'BEGIN { s = t / hz; split(s0, a, " "); split(s1, b, " "); all = b[3] - a[3]
      other = all > 0 ? 100 * (b[1] - a[1] - t) / all : 0; if (other < 0) other = 0
      steal = all > 0 ? 100 * (b[2] - a[2]) / all : 0
      printf "%s %s %s %.2f %d %d %.2f %.0f %.0f %.0f\n", rps, p50, p99, s, e, x,
        (rps > 0 ? s * 1e6 / (rps * d) : 0), 100 * w / (d * cap), other, steal }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
row() { printf '%-24s %12s %12s %12s %9s %9s\n' "$@"; }

echo "machine: $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "servers on CPUs $serverCpus, wrk on CPUs $clientCpus, niceness $niceness"
echo "nginx $(nginx -v 2>&1 | cut -d/ -f2): $cpus workers, $staticFiles"
echo "reference: $cpus threads, $(wc -c < "$work/answer") bytes per answer"

if (( rounds > 0 )); then
  : > "$work/v.txt"; : > "$work/n.txt"; : > "$work/r.txt"
  for r in $(seq "$rounds"); do
    for s in $(threeWayOrder "$r" v n r); do
      case $s in
        v) oneRun "$vpid" "$vport" >> "$work/v.txt" ;;
        n) oneRun "$npid" "$nport" >> "$work/n.txt" ;;
        r) oneRun "$rpid" "$rport" >> "$work/r.txt" ;;
      esac
    done
    echo "round $r: velmora $(tail -1 "$work/v.txt") | nginx $(tail -1 "$work/n.txt") | reference $(tail -1 "$work/r.txt")" >&2
  done
  # A round in which other processes took, or the hypervisor stole, more
  # than 10% of the server CPUs during any of its three runs is noisy: it
  # compares the machine's load, not the servers. The figures are taken
  # over the quiet rounds when there are any.
  paste -d' ' "$work/v.txt" "$work/n.txt" "$work/r.txt" |
    awk '{ print ($9 > 10 || $19 > 10 || $29 > 10 || $10 > 10 || $20 > 10 || $30 > 10) ? 0 : 1 }' > "$work/quiet"
  quiet=$(grep -c 1 "$work/quiet" || true)
  if (( quiet > 0 )); then
    for s in v n r; do
      paste -d' ' "$work/quiet" "$work/$s.txt" | awk '$1 == 1 { $1 = ""; sub(/^ /, ""); print }' > "$work/$s.use"
    done
    used="the $quiet quiet rounds of $rounds"
  else
    for s in v n r; do cp "$work/$s.txt" "$work/$s.use"; done
    used="all $rounds rounds, none of them quiet"
  fi
  col() { awk -v c="$2" '{print $c}' "${1%.txt}.use" | median; }
  # The median over the rounds used of each round's own ratio a/b.
  roundRatio() {
    paste -d' ' "${1%.txt}.use" "${2%.txt}.use" | awk -v c="$3" '{ a = $c; b = $(c + 10); if (b != 0) print a / b }' | median |
      awk '{ if ($1 == "-") print "-"; else printf "%.2f", $1 }'
  }
  echo "load: wrk -t$threads -c$connections -d${duration}s --latency, GET $path?go-get=1, Host: $host, $rounds rounds"
  (( cold )) && echo "velmora's load: a path not asked for before with every request (bench/flood.lua), none from the memo"
  echo "figures over $used (in a quiet round other processes took, and the hypervisor stole, at most 10% of the server CPUs)"
  row figure velmora nginx reference "v/nginx" "v/ref"
  names=("requests/s" "latency p50 ms" "latency p99 ms" "server CPU s" "socket errors" "non-2xx answers"
    "server CPU us/request" "client CPU %" "other on server CPUs %" "steal on server CPUs %")
  for i in 1 2 3 4 5 6 7 8 9 10; do
    rv="-" rr="-"
    (( i <= 3 || i == 7 )) && rv=$(roundRatio "$work/v.txt" "$work/n.txt" "$i") && rr=$(roundRatio "$work/v.txt" "$work/r.txt" "$i")
    row "${names[$((i - 1))]}" "$(col "$work/v.txt" "$i")" "$(col "$work/n.txt" "$i")" "$(col "$work/r.txt" "$i")" "$rv" "$rr"
  done
  echo "reference/nginx requests/s: $(roundRatio "$work/r.txt" "$work/n.txt" 1)"
  vr=$(memory "$vpid" VmHWM); nr=$(memory "$npid" VmHWM); rr=$(memory "$rpid" VmHWM)
  row "peak RSS KiB" "$vr" "$nr" "$rr" "$(ratio "$vr" "$nr")" "$(ratio "$vr" "$rr")"
  bound=$(cat "$work/v.txt" "$work/n.txt" "$work/r.txt" | awk '$8 > 90' | wc -l)
  if (( bound > 0 )); then
    echo "WARNING: in $bound of $((3 * rounds)) runs wrk used over 90% of the CPU its $clientCap threads could use: client-bound"
  else
    echo "client: wrk stayed below 90% of its CPUs in every run"
  fi
fi

# idleRun PORT PID NAME -> "held rss pss", with K connections held idle
idleRun() {
  local port=$1 pid=$2 ready="$work/$3-idle" ipid held
  python3 bench/idle-connections.py "$port" "$host" "$idle" "$ready" &
  ipid=$!; pids+=("$ipid")
  for _ in $(seq 1200); do [[ -f "$ready" ]] && break; sleep 0.1; done
  sleep 2  # let each server settle with every connection idle
  held=$(ss -Htn state established "( sport = :$port )" | wc -l)
  echo "$held $(memory "$pid" VmRSS) $(memory "$pid" Pss)"
  kill "$ipid" 2>/dev/null || true; wait "$ipid" 2>/dev/null || true
  sleep 1
}

if (( idle > 0 )); then
  vBase="$(memory "$vpid" VmRSS) $(memory "$vpid" Pss)"; nBase="$(memory "$npid" VmRSS) $(memory "$npid" Pss)"
  read -r vh vi vp <<<"$(idleRun "$vport" "$vpid" velmora)"
  read -r nh ni np <<<"$(idleRun "$nport" "$npid" nginx)"
  echo "idle: $idle keep-alive connections, one request each, then held (nginx worker_connections $workerConnections)"
  printf '%-24s %14s %14s %8s\n' figure velmora nginx ratio
  printf '%-24s %14s %14s %8s\n' "connections held" "$vh" "$nh" "-"
  printf '%-24s %14s %14s %8s\n' "RSS KiB before" "${vBase% *}" "${nBase% *}" "$(ratio "${vBase% *}" "${nBase% *}")"
  printf '%-24s %14s %14s %8s\n' "RSS KiB, held" "$vi" "$ni" "$(ratio "$vi" "$ni")"
  printf '%-24s %14s %14s %8s\n' "PSS KiB, held" "$vp" "$np" "$(ratio "$vp" "$np")"
fi

# The flood: P distinct paths in runs of 10 s, each run's paths its own,
# with the repeated-path rate measured three times before and three times
# after (the medians are compared: single runs on a shared machine vary).
if (( flood > 0 )); then
  : > "$work/before.txt"; : > "$work/after.txt"
  for _ in 1 2 3; do oneRun "$vpid" "$vport" >> "$work/before.txt"; done
  rssBefore=$(memory "$vpid" VmRSS)
  sent=0 run=0
  while (( sent < flood )); do
    run=$((run + 1))
    share=$(( (flood - sent) / threads ))
    (( share > 0 )) || share=1
    out=$( (pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d10s -H "Host: $host" \
      -s bench/flood.lua "http://127.0.0.1:$vport/" -- "$run" "$share") )
    got=$(awk '/^flood:/ {print $4}' <<<"$out")
    non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    echo "flood run $run: $(grep '^flood:' <<<"$out"), non-2xx ${non2xx:-0}, RSS KiB $(memory "$vpid" VmRSS)" >&2
    (( got > 0 )) || { echo "flood: wrk sent nothing" >&2; break; }
    sent=$((sent + got))
  done
  rssFlood=$(memory "$vpid" VmRSS)
  for _ in 1 2 3; do oneRun "$vpid" "$vport" >> "$work/after.txt"; done
  rssAfter=$(memory "$vpid" VmRSS)
  b=$(awk '{print $1}' "$work/before.txt" | median) a=$(awk '{print $1}' "$work/after.txt" | median)
  echo "flood: $sent distinct paths in $run runs of wrk -t$threads -c$connections -s bench/flood.lua"
  printf '%-34s %14s %14s %8s\n' figure before after ratio
  printf '%-34s %14s %14s %8s\n' "repeated path requests/s, median" "$b" "$a" "$(ratio "$a" "$b")"
  printf '%-34s %14s %14s\n' "  the three runs" "$(awk '{printf "%d ", $1}' "$work/before.txt")" "$(awk '{printf "%d ", $1}' "$work/after.txt")"
  printf '%-34s %14s %14s %8s\n' "RSS KiB (after: flood, load)" "$rssBefore" "$rssFlood, $rssAfter" "$(ratio "$rssAfter" "$rssBefore")"
  printf '%-34s %14s\n' "peak RSS KiB" "$(memory "$vpid" VmHWM)"
fi
