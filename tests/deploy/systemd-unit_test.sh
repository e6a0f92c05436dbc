#!/usr/bin/env bash
# The installed units, as systemd reads them: no unknown or misplaced
# setting in the service, its socket and the instance templates, a server
# that exists where ExecStart says, a check before every start and reload,
# and a sandbox that systemd's own assessment rates at most 2.0 of 10
# ("OK").
#
# usage: systemd-unit_test.sh STAGE-DIR (as left by install_test.sh)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
stage=$1
command -v systemd-analyze >/dev/null || deploy_skip "systemd-analyze is not installed"
deploy_init

unit=$stage/share/velmora/velmora.service
[[ -s $unit ]] || deploy_die "the installed unit is there ($unit)"

# verify exits 0 on warnings such as an unknown key; any output is a fault.
# The templates are verified through an instance each.
units=$DEPLOY_TMP/units
mkdir -p "$units"
cp "$stage/share/velmora/"velmora*.service "$stage/share/velmora/"velmora*.socket "$units/"
ln -s velmora@.service "$units/velmora@8081.service"
ln -s velmora@.socket "$units/velmora@8081.socket"
(cd "$units" && SYSTEMD_UNIT_PATH=$units: timeout 60 systemd-analyze verify --man=no velmora.service velmora.socket \
    velmora@8081.service velmora@8081.socket) >"$DEPLOY_TMP/verify.log" 2>&1
status=$?
if [[ $status == 0 && ! -s $DEPLOY_TMP/verify.log ]]; then
    deploy_pass "systemd-analyze verify accepts every unit without a word"
else
    deploy_fail "systemd-analyze verify accepts every unit without a word (status $status)" "$DEPLOY_TMP/verify.log"
fi

# unit_value KEY: the last value the unit gives KEY (later lines win, as in
# systemd). unit_ms KEY: that value, a time span ("2s", "500ms", a bare
# number of seconds), in milliseconds.
unit_value() {
    sed -n "s/^$1=//p" "$unit" | tail -n 1
}
unit_ms() {
    unit_value "$1" | sed -e 's/^\([0-9][0-9]*\)ms$/\1/;t' -e 's/^\([0-9][0-9]*\)s\{0,1\}$/\1000/'
}

# systemd counts SIGHUP, SIGINT, SIGTERM and exit status 0 as clean, and
# on-failure does not restart after them; only "always" brings the server
# back after every exit that systemctl did not ask for.
deploy_expect "the service comes back after any exit systemctl did not ask for (Restart=always)" \
    test "$(unit_value Restart)" = always
# Five starts must fit in the interval, or a configuration that cannot
# start would be retried for ever: each failing start costs RestartSec
# (and next to nothing besides, as the server stops at once).
burst=$(unit_value StartLimitBurst)
interval=$(unit_ms StartLimitIntervalSec)
pause=$(unit_ms RestartSec)
deploy_expect "a configuration that cannot start gives up after five tries (burst $burst in ${interval}ms, ${pause}ms apart)" \
    bash -c '[[ $0 == 5 && $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ ]] && (( $0 * $2 < $1 ))' "$burst" "$interval" "$pause"
# A start is refused on what the server would stop on, and nothing more
# (warnings never kept a working configuration from starting); a reload
# checks warnings too, forgets the starts counted so far (ten reloads a
# minute must not reach the start limit), and only then stops the server.
deploy_expect "a check before every start, with the server's own rules" \
    grep -qx "ExecStartPre=$stage/bin/velmora-check" "$unit"
deploy_expect "a reload: the strict check, then the start limit forgotten, then SIGTERM to the server" bash -c \
    '[[ $(grep "^ExecReload=" "$0" | tr "\n" "|") == "ExecReload=$1 --strict|ExecReload=+/bin/systemctl reset-failed %n|ExecReload=/bin/sh -c '"'"'kill -s TERM \"\$\$MAINPID\"'"'"'|" ]]' \
    "$unit" "$stage/bin/velmora-check"
instance=$stage/share/velmora/velmora@.service
deploy_expect "an instance needs its own socket and differs from the service in nothing else" bash -c \
    'grep -qx "Requires=velmora@%i.socket" "$0" &&
     diff <(grep -v -e "^#" -e "^Description=" -e "^After=" -e "^Requires=" "$0") \
          <(grep -v -e "^#" -e "^Description=" -e "^After=" "$1") >/dev/null' "$instance" "$unit"

# Offline assessment needs systemd 250 or later.
if systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    timeout 60 systemd-analyze security --offline=yes --threshold=20 "$unit" >"$DEPLOY_TMP/security.log" 2>&1
    status=$?
    if [[ $status == 0 ]]; then
        deploy_pass "sandbox: $(grep -o 'Overall exposure level.*' "$DEPLOY_TMP/security.log")"
    else
        deploy_fail "sandbox exposure at most 2.0" "$DEPLOY_TMP/security.log"
    fi
else
    printf '# systemd-analyze security --offline is not available; sandbox not rated\n'
fi
deploy_finish
