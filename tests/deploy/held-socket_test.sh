#!/usr/bin/env bash
# Replacing the server on a socket held the way systemd's velmora.socket
# holds it, without systemd: held-socket/main.go listens, starts velmora
# with LISTEN_FDS, and applies 50 changes of the configuration as the
# unit's reload does (velmora-check --strict, SIGTERM with
# listen.shutdownGrace set, a new server on the same socket), then one bad
# change, under a paced load of new-connection, kept-alive retrying (Go's
# HTTP client) and kept-alive never-retrying clients. No connection may be
# refused and no retrying or new-connection client may see a failed
# answer; the bad change must leave the running server serving with no
# failure at all. What the never-retrying clients saw is printed.
#
# usage: held-socket_test.sh VELMORA VELMORA-CHECK
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
velmora=$(realpath "$1")
check=$(realpath "$2")
command -v go >/dev/null || deploy_skip "the go command is not installed"
deploy_init

bin=$DEPLOY_TMP/held-socket
(cd "$here/held-socket" && GOCACHE=$DEPLOY_TMP/gocache GOENV=off GOFLAGS= GOTOOLCHAIN=local CGO_ENABLED=0 \
    timeout 180 go build -o "$bin" main.go) >"$DEPLOY_TMP/build.log" 2>&1 ||
    deploy_die "the load and replacement driver builds" "$DEPLOY_TMP/build.log"

dir=$DEPLOY_TMP/data
mkdir -p "$dir"
printf 'DIR_DATA=%s\n' "$dir" >"$dir/.env"
timeout 240 "$bin" -velmora "$velmora" -check "$check" -dir "$dir" -good 50 >"$DEPLOY_TMP/run.out" 2>&1
status=$?
sed -e 's/^/# /' "$DEPLOY_TMP/run.out"
if [[ $status == 0 ]]; then
    deploy_pass "50 replacements on the held socket: nothing refused, no failed answer for clients that retry; a bad configuration leaves the server serving"
else
    deploy_fail "50 replacements on the held socket (status $status)" "$dir/velmora.log"
fi
deploy_expect "the server said it serves on the socket it was given" \
    grep -q '\[Main\] Starting up HTTP server on 1 socket(s) from systemd, not on 127.0.0.1:' "$dir/velmora.log"
deploy_expect "each replacement let the requests in progress finish" \
    bash -c '(( $(grep -c "\[Main\] Letting the requests in progress finish, for at most 5s" "$0") >= 50 ))' "$dir/velmora.log"

# What systemd passes must be listening stream sockets; a descriptor that
# is not one stops start-up with the server's hosting failure, and
# variables meant for another process (LISTEN_PID) are ignored.
printf 'listen:\n  web: 127.0.0.1:0\n' >"$dir/config.yml"
(cd "$dir" && timeout 20 env ASAN_OPTIONS=detect_leaks=0 /bin/sh -c 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" 3</dev/null' \
    "$velmora") >"$DEPLOY_TMP/not-a-socket.out" 2>&1
status=$?
deploy_expect "a passed descriptor that is not a listening socket stops start-up (status $status)" bash -c \
    '[[ $0 == 1 ]] && grep -q "\[Http\] Error trying to host the http server: socket activation: descriptor 3 is not a listening stream socket" "$1"' \
    "$status" "$DEPLOY_TMP/not-a-socket.out"
(cd "$dir" && exec timeout -s INT -k 5 3 env ASAN_OPTIONS=detect_leaks=0 LISTEN_PID=1 LISTEN_FDS=1 "$velmora") \
    >"$DEPLOY_TMP/other-pid.out" 2>&1
deploy_expect "sockets passed to another process are not taken: it binds listen.web" \
    grep -q '\[Main\] Starting up HTTP server on 127.0.0.1:0\.\.\.' "$DEPLOY_TMP/other-pid.out"
deploy_finish
