#!/usr/bin/env bash
# Load benchmark: Velmora against nginx serving the same page bytes as a
# static file, both loaded in turn by wrk with identical settings.
#
#   bench/load.sh [--cpus N] [--rounds R] [--duration S] [--connections C] [--idle K]
#
# Servers share one CPU set and wrk gets the rest (when there are at least
# four CPUs). Only 127.0.0.1 is used. Prints a table of the median figures
# and their ratio Velmora/nginx.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=4 rounds=3 duration=10 connections=64 threads=4 idle=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/setup.sh --with-extras
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
ninja -C "$build" velmora >/dev/null

total=$(nproc)
if (( total >= 4 && cpus < total )); then
  serverCpus="0-$((cpus - 1))"
  clientCpus="$cpus-$((total - 1))"
else
  serverCpus="0-$((total - 1))"
  clientCpus="0-$((total - 1))"
  cpus=$total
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

mkdir -p "$work/velmora"
cp bench/config.yml "$work/velmora/config.yml"
printf 'DIR_DATA=.\n' > "$work/velmora/.env"
(cd "$work/velmora" && exec taskset -c "$serverCpus" "$OLDPWD/$build/velmora" 2>"$work/velmora.log") &
vpid=$!
pids+=("$vpid")

for _ in $(seq 100); do
  curl -fs -o "$work/page.html" -H "Host: $host" "http://127.0.0.1:$vport$path?go-get=1" && break
  sleep 0.1
done
[[ -s "$work/page.html" ]] || { echo "velmora did not answer" >&2; cat "$work/velmora.log" >&2; exit 1; }

mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<NGINX
worker_processes $cpus;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 20000; }
worker_rlimit_nofile 40000;
http {
  access_log off;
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
taskset -c "$serverCpus" nginx -c "$work/nginx/nginx.conf" &
npid=$!
pids+=("$npid")
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$nport$path" && break
  sleep 0.1
done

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
peakRss() {
  local sum=0
  for p in $(serverPids "$1"); do
    sum=$((sum + $(awk '/VmHWM/ {print $2}' "/proc/$p/status")))
  done
  echo "$sum"
}
rss() {
  local sum=0
  for p in $(serverPids "$1"); do
    sum=$((sum + $(awk '/VmRSS/ {print $2}' "/proc/$p/status")))
  done
  echo "$sum"
}
toMs() {  # wrk latency text (us, ms, s) to milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}

# oneRun SERVER PID PORT -> "rps p50ms p99ms cpu_s errors non2xx"
oneRun() {
  local pid=$2 port=$3 out t0 t1
  taskset -c "$clientCpus" wrk -t"$threads" -c"$connections" -d2s -H "Host: $host" \
    "http://127.0.0.1:$port$path?go-get=1" >/dev/null
  t0=$(cpuTicks "$pid")
  out=$(taskset -c "$clientCpus" wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
    -H "Host: $host" "http://127.0.0.1:$port$path?go-get=1")
  t1=$(cpuTicks "$pid")
  local rps p50 p99 errs non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(toMs "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(toMs "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  errs=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  echo "$rps $p50 $p99 $(awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}') ${errs:-0} ${non2xx:-0}"
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: > "$work/v.txt"; : > "$work/n.txt"
for r in $(seq "$rounds"); do
  oneRun velmora "$vpid" "$vport" >> "$work/v.txt"
  oneRun nginx "$npid" "$nport" >> "$work/n.txt"
  echo "round $r: velmora $(tail -1 "$work/v.txt") | nginx $(tail -1 "$work/n.txt")" >&2
done

col() { awk -v c="$2" '{print $c}' "$1" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }

echo
echo "machine: $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), servers on CPUs $serverCpus, wrk on $clientCpus"
echo "load: wrk -t$threads -c$connections -d${duration}s, GET $path?go-get=1, Host: $host, $rounds rounds, medians"
printf '%-16s %14s %14s %8s\n' figure velmora nginx ratio
names=("requests/s" "latency p50 ms" "latency p99 ms" "server CPU s" "socket errors" "non-2xx")
for i in 1 2 3 4 5 6; do
  v=$(col "$work/v.txt" "$i"); n=$(col "$work/n.txt" "$i")
  printf '%-16s %14s %14s %8s\n' "${names[$((i - 1))]}" "$v" "$n" "$(ratio "$v" "$n")"
done
vr=$(peakRss "$vpid"); nr=$(peakRss "$npid")
printf '%-16s %14s %14s %8s\n' "peak RSS KiB" "$vr" "$nr" "$(ratio "$vr" "$nr")"

if (( idle > 0 )); then
  bench/idle-connections.py "$vport" "$host" "$idle" "$work/v-idle" &
  ipid=$!; pids+=("$ipid")
  for _ in $(seq 300); do [[ -f "$work/v-idle" ]] && break; sleep 0.1; done
  vi=$(rss "$vpid"); kill "$ipid" 2>/dev/null || true; wait "$ipid" 2>/dev/null || true
  bench/idle-connections.py "$nport" "$host" "$idle" "$work/n-idle" &
  ipid=$!; pids+=("$ipid")
  for _ in $(seq 300); do [[ -f "$work/n-idle" ]] && break; sleep 0.1; done
  ni=$(rss "$npid"); kill "$ipid" 2>/dev/null || true; wait "$ipid" 2>/dev/null || true
  printf '%-16s %14s %14s %8s\n' "RSS KiB, $idle idle" "$vi" "$ni" "$(ratio "$vi" "$ni")"
fi
