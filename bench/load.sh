#!/usr/bin/env bash
# Load benchmark: Velmora against nginx serving the same page bytes as a
# static file, both loaded in turn by wrk with identical settings.
#
#   bench/load.sh [--cpus N] [--rounds R] [--duration S] [--connections C]
#                 [--threads T] [--idle K] [--nginx-debian] [--binary PATH]
#                 [--nice N]
#
# Servers share one CPU set and wrk gets the rest (when there are at least
# four CPUs); nginx runs as many workers as Velmora gets CPUs. Only
# 127.0.0.1 is used. The pair is run R times, A B B A ..., and the table shows
# the median figures and the median of the rounds' ratios Velmora/nginx:
# on a shared machine the ratio within a round is the figure that means
# something. --rounds 0 skips the load, for a run of the idle test alone.
#
# --idle K opens K keep-alive connections to each server in turn, one
# request on each, and reads the server's memory while all are held idle.
# nginx is sized for the test (worker_connections), as it would be in
# production; its figure is the sum over its master and workers. PSS
# counts pages shared between processes once, RSS once per process.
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
# --nice N runs both servers and wrk at that niceness (negative needs
# root), so other work on a shared machine takes less of their CPUs.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=4 rounds=3 duration=10 connections=64 threads=0 idle=0 debian=0 binary="" niceness=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --nginx-debian) debian=1; shift ;;
    --binary) binary=$(realpath "$2"); shift 2 ;;
    --nice) niceness=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/setup.sh --with-extras
if [[ -z $binary ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  ninja -C "$build" velmora >/dev/null
  binary=$PWD/$build/velmora
fi

# pinned CPUS CMD... runs CMD on those CPUs at the chosen niceness.
pinned() { local c=$1; shift; exec nice -n "$niceness" taskset -c "$c" "$@"; }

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
# wrk must not be the bottleneck: two of its threads per server CPU, as its
# CPUs allow.
if (( threads == 0 )); then
  threads=$((2 * cpus))
  (( threads > clientCount )) && threads=$clientCount
  (( threads > connections )) && threads=$connections
fi

work=$(mktemp -d /tmp/velmora-bench-XXXXXX)
chmod 755 "$work"  # nginx workers read the page as an unprivileged user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

host=go.bench.example
path=/repo/sub
vport=18080 nport=18081

# Enough open files for the idle test, in this shell and what it starts.
want=$((idle + connections + 1024))
(( $(ulimit -n) < want )) && ulimit -n "$(( $(ulimit -Hn) < want ? $(ulimit -Hn) : want ))"

mkdir -p "$work/velmora"
cp bench/config.yml "$work/velmora/config.yml"
printf 'DIR_DATA=.\n' > "$work/velmora/.env"
(cd "$work/velmora" && pinned "$serverCpus" "$binary" 2>"$work/velmora.log") &
vpid=$!
pids+=("$vpid")

for _ in $(seq 100); do
  curl -fs -o "$work/page.html" -H "Host: $host" "http://127.0.0.1:$vport$path?go-get=1" && break
  sleep 0.1
done
[[ -s "$work/page.html" ]] || { echo "velmora did not answer" >&2; cat "$work/velmora.log" >&2; exit 1; }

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
for _ in $(seq 100); do
  curl -fs -o "$work/nginx-page.html" "http://127.0.0.1:$nport$path?go-get=1" && break
  sleep 0.1
done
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

# oneRun PID PORT -> "rps p50ms p99ms cpu_s errors non2xx cpu_us_per_request"
oneRun() {
  local pid=$1 port=$2 out t0 t1
  (pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d2s -H "Host: $host" \
    "http://127.0.0.1:$port$path?go-get=1") >/dev/null
  t0=$(cpuTicks "$pid")
  out=$(pinned "$clientCpus" wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
    -H "Host: $host" "http://127.0.0.1:$port$path?go-get=1")
  t1=$(cpuTicks "$pid")
  local rps p50 p99 errs non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(toMs "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(toMs "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  errs=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  awk -v rps="$rps" -v p50="$p50" -v p99="$p99" -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v d="$duration" \
    -v e="${errs:-0}" -v x="${non2xx:-0}" \
    'BEGIN { s = t / hz; printf "%s %s %s %.2f %d %d %.2f\n", rps, p50, p99, s, e, x, (rps > 0 ? s * 1e6 / (rps * d) : 0) }'
}

median() { sort -g | awk '{a[NR] = $1} END {if (NR == 0) print "-"; else print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
row() { printf '%-24s %14s %14s %8s\n' "$@"; }

echo "machine: $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(uname -r)"
echo "servers on CPUs $serverCpus, wrk on CPUs $clientCpus, niceness $niceness"
echo "nginx $(nginx -v 2>&1 | cut -d/ -f2): $cpus workers, $staticFiles"

if (( rounds > 0 )); then
  : > "$work/v.txt"; : > "$work/n.txt"
  # Every other round runs nginx first (A B, B A, ...), so a drift in the
  # machine's load does not always favour the same server.
  for r in $(seq "$rounds"); do
    if (( r % 2 )); then
      oneRun "$vpid" "$vport" >> "$work/v.txt"
      oneRun "$npid" "$nport" >> "$work/n.txt"
    else
      oneRun "$npid" "$nport" >> "$work/n.txt"
      oneRun "$vpid" "$vport" >> "$work/v.txt"
    fi
    echo "round $r: velmora $(tail -1 "$work/v.txt") | nginx $(tail -1 "$work/n.txt")" >&2
  done
  col() { awk -v c="$2" '{print $c}' "$1" | median; }
  # The median over the rounds of each round's own ratio.
  roundRatio() {
    paste -d' ' "$work/v.txt" "$work/n.txt" |
      awk -v c="$1" '{ v = $c; n = $(c + 7); if (n != 0) print v / n }' | median |
      awk '{ if ($1 == "-") print "-"; else printf "%.2f", $1 }'
  }
  echo "load: wrk -t$threads -c$connections -d${duration}s --latency, GET $path?go-get=1, Host: $host, $rounds rounds"
  row figure velmora nginx ratio
  names=("requests/s" "latency p50 ms" "latency p99 ms" "server CPU s" "socket errors" "non-2xx answers"
    "server CPU us/request")
  for i in 1 2 3 4 5 6 7; do
    row "${names[$((i - 1))]}" "$(col "$work/v.txt" "$i")" "$(col "$work/n.txt" "$i")" "$(roundRatio "$i")"
  done
  vr=$(memory "$vpid" VmHWM); nr=$(memory "$npid" VmHWM)
  row "peak RSS KiB" "$vr" "$nr" "$(ratio "$vr" "$nr")"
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
  row figure velmora nginx ratio
  row "connections held" "$vh" "$nh" "-"
  row "RSS KiB before" "${vBase% *}" "${nBase% *}" "$(ratio "${vBase% *}" "${nBase% *}")"
  row "RSS KiB, held" "$vi" "$ni" "$(ratio "$vi" "$ni")"
  row "PSS KiB, held" "$vp" "$np" "$(ratio "$vp" "$np")"
fi
