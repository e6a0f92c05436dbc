#!/usr/bin/env bash
# One listening socket per worker (SO_REUSEPORT, the server binding its
# own) against one socket shared by every worker (as systemd's socket
# activation passes it: systemd-socket-activate holds it here), loaded in
# turn by wrk with the same settings, R rounds in alternating order; prints
# each run and the median of each.
#
#   bench/socket-sharing.sh [--binary PATH] [--cpus N] [--rounds R]
#                           [--duration S] [--connections C]
#
# The server gets CPUs 0..N-1 (so N workers), wrk the next N. Only
# 127.0.0.1 is used. Build the release server first (cmake -B build/rel
# -DCMAKE_BUILD_TYPE=Release && ninja -C build/rel velmora).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=build/rel/velmora cpus=4 rounds=3 duration=4 connections=128
while (($#)); do
    case $1 in
        --binary) binary=$2 ;;
        --cpus) cpus=$2 ;;
        --rounds) rounds=$2 ;;
        --duration) duration=$2 ;;
        --connections) connections=$2 ;;
        *) echo "usage: $0 [--binary PATH] [--cpus N] [--rounds R] [--duration S] [--connections C]" >&2; exit 2 ;;
    esac
    shift 2
done
for tool in wrk systemd-socket-activate taskset curl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
binary=$(realpath "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'DIR_DATA=%s\n' "$work" >"$work/.env"

# run MODE: one wrk run against a fresh server; prints requests/s.
run() {
    local port pid rate
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    printf 'listen:\n  web: 127.0.0.1:%s\nzones:\n  - name: T\n    domains: [localhost]\n    havePageContents: true\n    basePath: localhost\n    basePrefixURL: https://git.example.net\n' \
        "$port" >"$work/config.yml"
    if [[ $1 == own ]]; then
        (cd "$work" && exec taskset -c "0-$((cpus - 1))" "$binary") >/dev/null 2>&1 &
    else
        (cd "$work" && exec taskset -c "0-$((cpus - 1))" systemd-socket-activate -l "127.0.0.1:$port" "$binary") >/dev/null 2>&1 &
    fi
    pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null -H 'Host: localhost' "http://127.0.0.1:$port/repo" && break
        sleep 0.05
    done
    rate=$(taskset -c "$cpus-$((2 * cpus - 1))" wrk -t"$cpus" -c"$connections" -d"${duration}s" -H 'Host: localhost' \
        "http://127.0.0.1:$port/repo" | awk '/Requests\/sec/ {print $2}')
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    printf '%s\n' "$rate"
}

own=() shared=()
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then order="own shared"; else order="shared own"; fi
    for mode in $order; do
        rate=$(run "$mode")
        printf 'round %d, %s sockets: %s requests/s\n' "$((r + 1))" "$mode" "$rate"
        if [[ $mode == own ]]; then own+=("$rate"); else shared+=("$rate"); fi
    done
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
printf 'median: a socket per worker %s, one shared socket %s requests/s\n' "$(median "${own[@]}")" "$(median "${shared[@]}")"
