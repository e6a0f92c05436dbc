#!/usr/bin/env bash
# The package under a real systemd: a bookworm minbase root with systemd,
# booted with systemd-nspawn on a private network that has loopback only,
# the package installed there with dpkg (its scripts start the service),
# and the units used as an operator would, under a paced load of
# new-connection, kept-alive retrying (Go's HTTP client) and kept-alive
# never-retrying clients run in the container's network namespace:
# socket activation, `systemctl reload` with a good and with a bad
# configuration, ten changes within a minute, a stray SIGHUP and an
# upgrade; then a configuration that cannot start, which systemd must give
# up on, and two instances of velmora@.service on one configuration.
#
# usage: systemd-boot_test.sh SOURCE-DIR (the package from
# scripts/build-deb.sh in SOURCE-DIR/build/deb, as deploy.debian-package
# leaves it)
#
# Needs root, systemd-nspawn, nsenter, debootstrap and the go command. The
# root is kept as a tar file under build/deb/root-cache for a week.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
src=$(realpath "$1")

[[ $(id -u) == 0 ]] || deploy_skip "needs root for debootstrap and systemd-nspawn"
if ! command -v systemd-nspawn >/dev/null || ! command -v debootstrap >/dev/null; then
    timeout 300 "$src/scripts/setup.sh" debootstrap systemd-container >/dev/null 2>&1
fi
for tool in systemd-nspawn nsenter debootstrap go curl; do
    command -v "$tool" >/dev/null || deploy_skip "$tool is not installed"
done
deploy_init

arch=$(dpkg --print-architecture)
version=$(cd "$src" && dpkg-parsechangelog -S Version 2>/dev/null)
deb=$src/build/deb/velmora_${version}_${arch}.deb
[[ -s $deb ]] || deploy_die "the package is built ($deb, by scripts/build-deb.sh)"

load=$DEPLOY_TMP/held-socket
(cd "$here/held-socket" && GOCACHE=$DEPLOY_TMP/gocache GOENV=off GOFLAGS= GOTOOLCHAIN=local CGO_ENABLED=0 \
    timeout 180 go build -o "$load" main.go) >"$DEPLOY_TMP/build.log" 2>&1 ||
    deploy_die "the load driver builds" "$DEPLOY_TMP/build.log"

mirror=$(deploy_debian_mirror)
deploy_apt_proxy
root=$DEPLOY_TMP/root
deploy_debian_root "$root" "$src/build/deb/root-cache/bookworm-systemd.tar" "$mirror" systemd,systemd-sysv,libyaml-0-2

# The package's dependencies, installed before the boot: the container has
# no network but loopback. Debian's own mirror is the only one asked.
depends=$(dpkg-deb -f "$deb" Depends)
deploy_root_apt "$root"
in_root() {
    timeout 300 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy=$http_proxy} "$@" </dev/null
}
if ! in_root apt-get satisfy -y -q --no-install-recommends "$depends" >"$DEPLOY_TMP/depends.log" 2>&1; then
    in_root apt-get update -q >>"$DEPLOY_TMP/depends.log" 2>&1
    in_root apt-get satisfy -y -q --no-install-recommends "$depends" >>"$DEPLOY_TMP/depends.log" 2>&1 ||
        deploy_die "the package's dependencies install in the root ($depends)" "$DEPLOY_TMP/depends.log"
fi

# --- boot -----------------------------------------------------------------------

# --keep-unit: the host need not run systemd; --register=no: nor machined.
timeout -k 5 900 systemd-nspawn -q -D "$root" -b --register=no --keep-unit --private-network --console=passive \
    >"$DEPLOY_TMP/boot.log" 2>&1 &
nspawn=$!
DEPLOY_PIDS+=("$nspawn")
ct=""
for ((i = 0; i < 300; i++)); do
    [[ -z $ct ]] && kill -0 "$nspawn" 2>/dev/null || break
    for p in $(pgrep -P "$(pgrep -P "$nspawn" -x systemd-nspawn || echo "$nspawn")" 2>/dev/null); do
        [[ $(cat "/proc/$p/comm" 2>/dev/null) == systemd ]] && ct=$p
    done
    [[ -n $ct ]] || sleep 0.1
done
[[ -n $ct ]] || deploy_die "systemd-nspawn boots the root" "$DEPLOY_TMP/boot.log"

# in_ct COMMAND...: COMMAND in the container, bounded in time.
in_ct() {
    timeout 120 nsenter -t "$ct" -a /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@" </dev/null
}
# on_ct COMMAND...: a program of this machine in the container's network.
on_ct() {
    nsenter -t "$ct" -n "$@"
}
state=$(in_ct systemctl is-system-running --wait)
deploy_expect "systemd boots in the container ($state), with loopback its only network" bash -c \
    '[[ $0 == running || $0 == degraded ]] && [[ $(nsenter -t "$1" -a ls /sys/class/net) == lo ]]' "$state" "$ct"

# page [HOST-PORT]: the status of /repo for localhost, "000" when none.
page() {
    on_ct curl -s -o "$DEPLOY_TMP/page.html" -w '%{http_code}' --max-time 10 -H 'Host: localhost' \
        "http://${1:-127.0.0.1:8080}/repo" 2>/dev/null
}
# serves NAME [HOST-PORT]: within 20s, the page shows the zone name NAME.
serves() {
    local i
    for ((i = 0; i < 200; i++)); do
        [[ $(page "${2:-}") == 200 ]] && grep -qF "Go Package Set: $1" "$DEPLOY_TMP/page.html" && return 0
        sleep 0.1
    done
    return 1
}
main_pid() { in_ct systemctl show -P MainPID "${1:-velmora}"; }
journal() { in_ct journalctl -q -o cat --no-pager -u "${1:-velmora}"; }

# --- the package ----------------------------------------------------------------

cp "$deb" "$root/srv/velmora.deb"
in_ct dpkg -i /srv/velmora.deb >"$DEPLOY_TMP/install.log" 2>&1 ||
    deploy_die "dpkg -i velmora.deb in the booted container" "$DEPLOY_TMP/install.log"
deploy_expect "the package's scripts start the service, which binds listen.web itself" bash -c \
    '[[ $(nsenter -t "$0" -a systemctl is-active velmora) == active ]]' "$ct"
deploy_expect "it serves the example's page on 127.0.0.1:8080" serves "Local Packages"

# start_load NAME: the paced clients on 127.0.0.1:8080, their counts in
# NAME.out; step LABEL ends a step, finish_load the run.
start_load() {
    load_out=$DEPLOY_TMP/$1.out
    exec 3> >(on_ct "$load" -load 127.0.0.1:8080 >"$load_out" 2>&1)
    loader=$!
}
step() { printf '%s\n' "$1" >&3; }
finish_load() {
    exec 3>&-
    wait "$loader"
    sed -e 's/^/# /' "$load_out"
}

# For comparison: a restart while the server binds its port itself, as
# before velmora.socket, refuses what arrives meanwhile.
start_load without-socket
sleep 1
step "steady, the server binding listen.web"
in_ct systemctl restart velmora
serves "Local Packages" || deploy_fail "the service comes back after systemctl restart"
sleep 1
step "systemctl restart without velmora.socket"
finish_load

conf=$root/etc/velmora/config.yml
# edit NAME: the operator's configuration, the example with the zone
# renamed (the example lets requests in progress finish on SIGTERM).
edit() {
    sed -e "s#^  - name: Local Packages\$#  - name: $1#" "$root/usr/share/velmora/examples/config.yml" >"$conf.new" &&
        mv "$conf.new" "$conf"
}
edit "Edited 0"

# --- socket activation -----------------------------------------------------------

in_ct systemctl stop velmora
in_ct systemctl enable --now velmora.socket >"$DEPLOY_TMP/enable.log" 2>&1
deploy_expect "with velmora.socket enabled and the service stopped, the socket listens" bash -c \
    '[[ $(nsenter -t "$0" -a systemctl is-active velmora.socket) == active &&
        $(nsenter -t "$0" -a systemctl is-active velmora.service) == inactive ]]' "$ct"
deploy_expect "a connection starts the service, which answers it from the edited configuration" serves "Edited 0"
deploy_expect "the server serves on the socket systemd passed" bash -c \
    'grep -q "\[Main\] Starting up HTTP server on 1 socket(s) from systemd, not on 127.0.0.1:8080" <<<"$0"' "$(journal)"

# --- under load ------------------------------------------------------------------

start_load with-socket
sleep 2
step "steady"

before=$(main_pid)
edit "Edited 1"
in_ct systemctl reload velmora >"$DEPLOY_TMP/reload.log" 2>&1
status=$?
deploy_expect "reload with a good configuration succeeds and the new one is served" \
    eval '[[ $status == 0 ]] && serves "Edited 1"'
deploy_expect "by a new server process" test "$(main_pid)" != "$before"
step "reload, good configuration"

cp "$conf" "$DEPLOY_TMP/good.yml"
printf '    modules:\n      - path: twice\n      - path: twice\n' >>"$conf"
before=$(main_pid)
in_ct systemctl reload velmora >"$DEPLOY_TMP/reload-bad.log" 2>&1
status=$?
sleep 1
deploy_expect "reload with a bad configuration fails" test "$status" != 0
deploy_expect "the old server goes on serving the old configuration" \
    eval '[[ $(main_pid) == "$before" ]] && serves "Edited 1"'
deploy_expect "the checker's message is in the journal" \
    bash -c 'grep -q "module path \"twice\" is listed twice in the zone" <<<"$0"' "$(journal)"
step "reload, bad configuration"
cp "$DEPLOY_TMP/good.yml" "$conf"

started=$SECONDS
failed=0
for n in 2 3 4 5 6 7 8 9 10 11; do
    edit "Edited $n"
    in_ct systemctl reload velmora >>"$DEPLOY_TMP/reloads.log" 2>&1 || failed=$((failed + 1))
    serves "Edited $n" || failed=$((failed + 1))
done
took=$((SECONDS - started))
deploy_expect "ten changes, each applied with systemctl reload, in ${took}s: all served, no start limit hit" bash -c \
    '[[ $0 == 0 && $1 -lt 60 && $(nsenter -t "$2" -a systemctl is-active velmora) == active ]]' "$failed" "$took" "$ct"
step "ten reloads in ${took}s"

before=$(main_pid)
in_ct systemctl kill -s HUP --kill-whom=main velmora
for ((i = 0; i < 100; i++)); do
    now=$(main_pid)
    [[ $now != "$before" && $now != 0 ]] && break
    sleep 0.1
done
deploy_expect "after a stray SIGHUP systemd brings the server back" \
    eval '[[ $now != "$before" && $now != 0 ]] && serves "Edited 11"'
step "stray SIGHUP"

next=${version}+rebuild1
rm -rf "$DEPLOY_TMP/next"
dpkg-deb -R "$deb" "$DEPLOY_TMP/next" &&
    sed -i -e "s/^Version: .*/Version: $next/" "$DEPLOY_TMP/next/DEBIAN/control" &&
    printf '# A later release changed this example.\n' >>"$DEPLOY_TMP/next/usr/share/velmora/examples/config.yml" &&
    dpkg-deb -b "$DEPLOY_TMP/next" "$root/srv/velmora-next.deb" >/dev/null ||
    deploy_die "a later version of the package is made"
cp "$conf" "$DEPLOY_TMP/edited.yml"
in_ct dpkg -i /srv/velmora-next.deb >"$DEPLOY_TMP/upgrade.log" 2>&1
status=$?
deploy_expect "the upgrade to $next runs without input, keeps the edited configuration and serves it" \
    eval '[[ $status == 0 ]] && cmp -s "$conf" "$DEPLOY_TMP/edited.yml" && serves "Edited 11"'
step "upgrade"
sleep 1
step "after"
finish_load

# counts STEP KIND: "refused failed" for the step's clients of the kind.
counts() {
    grep -F "$1: $2: " "$DEPLOY_TMP/with-socket.out" | sed -n 's/.* answered, \([0-9]*\) refused, \([0-9]*\) failed.*/\1 \2/p'
}
for s in "steady" "reload, good configuration" "reload, bad configuration" "ten reloads in ${took}s" \
    "stray SIGHUP" "upgrade"; do
    for kind in "new connection each request" "kept alive, retrying (Go's client)" "kept alive, never retrying"; do
        read -r refused failed <<<"$(counts "$s" "$kind")"
        [[ -n ${refused:-} ]] || { deploy_fail "$s: $kind: counted"; continue; }
        deploy_expect "$s: $kind: no connection refused" test "$refused" = 0
        # A server killed by a signal cuts what it had in progress, and
        # clients that never retry lose what a replacement closed idle.
        if [[ $s != "stray SIGHUP" && ($kind != "kept alive, never retrying" || $s == "reload, bad configuration" ||
            $s == steady) ]]; then
            deploy_expect "$s: $kind: no failed answer" test "$failed" = 0
        fi
    done
done

# --- start limits ------------------------------------------------------------------

printf '    modules:\n      - path: twice\n      - path: twice\n' >>"$conf"
in_ct systemctl restart velmora >/dev/null 2>&1
gave_up() { journal | grep -q "velmora.service: Start request repeated too quickly"; }
for ((i = 0; i < 300; i++)); do
    gave_up && break
    sleep 0.1
done
tries=$(in_ct systemctl show -P NRestarts velmora)
sleep 2
deploy_expect "a configuration that cannot start: the check before each start stops it, and systemd gives up after $((tries + 1)) starts" \
    eval 'gave_up && [[ $(in_ct systemctl is-active velmora) == failed && $(in_ct systemctl show -P NRestarts velmora) == "$tries" ]]'
cp "$DEPLOY_TMP/edited.yml" "$conf"
in_ct systemctl reset-failed velmora
in_ct systemctl start velmora
deploy_expect "reset-failed and start bring it back" serves "Edited 11"

# --- instances -----------------------------------------------------------------------

in_ct systemctl enable --now velmora@8081.socket velmora@8082.socket >"$DEPLOY_TMP/instances.log" 2>&1
deploy_expect "velmora@8081 and velmora@8082 serve the one configuration, each on its socket" \
    eval 'serves "Edited 11" 127.0.0.1:8081 && serves "Edited 11" 127.0.0.1:8082'
edit "Edited 12"
in_ct systemctl reload velmora@8081 velmora@8082 >>"$DEPLOY_TMP/instances.log" 2>&1
status=$?
deploy_expect "a reload of both applies a change to both" \
    eval '[[ $status == 0 ]] && serves "Edited 12" 127.0.0.1:8081 && serves "Edited 12" 127.0.0.1:8082'
deploy_expect "they run as the one dynamic user of the package" bash -c \
    '[[ $(nsenter -t "$0" -a systemctl show -P User velmora@8081) == velmora ]]' "$ct"

if ((DEPLOY_FAILED > 0)); then
    in_ct journalctl -q --no-pager -o short-monotonic -u velmora -u velmora.socket | tail -n 150 | sed -e 's/^/# journal: /'
fi
in_ct systemctl poweroff --no-block >/dev/null 2>&1
for ((i = 0; i < 300; i++)); do
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
done
deploy_finish
