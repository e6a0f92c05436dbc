#!/usr/bin/env bash
# Soak: the release server under steady mixed load, every answer checked.
#
#   scripts/soak.sh [seconds]          (default 60; CI runs scripts/soak.sh 10)
#
# Builds the release server and the load generator (tests/soak/soak.cpp), runs
# the server on 127.0.0.1 with a configuration of its own, and loads it
# from several connections (SOAK_CONNECTIONS, default 8) with GET, HEAD,
# conditional and range requests, pipelined at random depths on
# connections of random lifetimes. It prints the requests served, the
# errors, and the server's resident memory at start, after the warm-up, at
# its peak and at the end. It fails on any error, on growth of resident
# memory after the warm-up beyond max(16 MiB, a quarter), and when the
# server does not stop in order on SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
connections=${SOAK_CONNECTIONS:-8}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (( seconds < 5 )); then
  echo "usage: scripts/soak.sh [seconds, at least 5]" >&2
  exit 2
fi

scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
ninja -C "$build" velmora velmora-soak >/dev/null

work=$(mktemp -d /tmp/velmora-soak-XXXXXX)
server="" sampler=""
cleanup() {
  [[ -n "$sampler" ]] && kill "$sampler" 2>/dev/null || true
  [[ -n "$server" ]] && kill -KILL "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$("$build/velmora-soak" --free-port)
host=soak.example
cat > "$work/config.yml" <<YAML
listen:
  web: 127.0.0.1:$port
  readTimeout: 10s
  writeTimeout: 10s
zones:
  - name: Soak & <Test>
    domains: [$host]
    havePageContents: true
    cssURL: /static/site.css
    basePath: $host
    basePrefixURL: https://git.example.net/soak
    rangeSupported: true
    cacheSettings:
      maxAge: 60
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
YAML
printf 'DIR_DATA=.\n' > "$work/.env"
(cd "$work" && exec "$OLDPWD/$build/velmora" 2>"$work/server.log") &
server=$!
if ! "$build/velmora-soak" --wait "$port" "$host"; then
  echo "soak: the server did not answer" >&2
  cat "$work/server.log" >&2
  exit 1
fi

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$server/status"; }
rssStart=$(rss)
warmup=$(( seconds / 10 > 2 ? seconds / 10 : 2 ))
(
  sleep "$warmup"
  rss > "$work/rss-warm"
  while :; do rss >> "$work/rss-samples"; sleep 1; done
) &
sampler=$!

status=0
"$build/velmora-soak" --port "$port" --host "$host" --seconds "$seconds" --connections "$connections" \
  > "$work/result" || status=$?
rssEnd=$(rss)
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=""
rssWarm=$(cat "$work/rss-warm" 2>/dev/null || echo "$rssEnd")
rssPeak=$( (cat "$work/rss-samples" 2>/dev/null; echo "$rssEnd") | sort -n | tail -1)

kill -TERM "$server"
stopped=0
for _ in $(seq 100); do
  if ! kill -0 "$server" 2>/dev/null; then stopped=1; break; fi
  sleep 0.1
done
exitStatus=0
if (( stopped )); then
  wait "$server" || exitStatus=$?
else
  exitStatus=timeout
fi
server=""

field() { awk -v k="$1" '$1 == k {print $2}' "$work/result"; }
requests=$(field requests) errors=$(field errors)
echo "soak: ${seconds}s, $connections connections, $(field connections) connections opened in all"
echo "soak: requests served $requests ($(awk '$1 == "requests/s" {print $2}' "$work/result")/s), errors $errors"
echo "soak: mix: $(sed -n 's/^kinds //p' "$work/result")"
echo "soak: server RSS KiB: start $rssStart, after ${warmup}s warm-up $rssWarm, peak $rssPeak, end $rssEnd"

failed=0
if (( status != 0 )) || [[ -z "$errors" ]] || (( errors != 0 )); then
  echo "soak: FAILED: answers were wrong or missing" >&2
  grep -h . "$work/result" >&2 || true
  failed=1
fi
bound=$(( rssWarm / 4 > 16384 ? rssWarm / 4 : 16384 ))
if (( rssEnd > rssWarm + bound )); then
  echo "soak: FAILED: resident memory grew by $(( rssEnd - rssWarm )) KiB after the warm-up (bound $bound KiB)" >&2
  failed=1
fi
if [[ "$exitStatus" != 0 ]] || ! grep -q "\[Main\] Goodbye" "$work/server.log"; then
  echo "soak: FAILED: the server did not stop in order on SIGTERM (exit $exitStatus)" >&2
  tail -5 "$work/server.log" >&2
  failed=1
fi
if (( failed )); then
  exit 1
fi
echo "soak: passed"
