#!/usr/bin/env bash
# The installed service unit, as systemd reads it: no unknown or misplaced
# setting, a server that exists where ExecStart says, and a sandbox that
# systemd's own assessment rates at most 2.0 of 10 ("OK").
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
timeout 60 systemd-analyze verify --man=no "$unit" >"$DEPLOY_TMP/verify.log" 2>&1
status=$?
if [[ $status == 0 && ! -s $DEPLOY_TMP/verify.log ]]; then
    deploy_pass "systemd-analyze verify accepts the unit without a word"
else
    deploy_fail "systemd-analyze verify accepts the unit without a word (status $status)" "$DEPLOY_TMP/verify.log"
fi

# unit_value KEY: the last value the unit gives KEY (later lines win, as in
# systemd), a number of seconds without its "s".
unit_value() {
    sed -n "s/^$1=//p" "$unit" | tail -n 1 | sed 's/^\([0-9][0-9]*\)s$/\1/'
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
interval=$(unit_value StartLimitIntervalSec)
pause=$(unit_value RestartSec)
deploy_expect "a configuration that cannot start gives up after five tries (burst $burst in ${interval}s, ${pause}s apart)" \
    bash -c '[[ $0 == 5 && $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ ]] && (( $0 * $2 < $1 ))' "$burst" "$interval" "$pause"
deploy_expect "no reload command: the documented way after an edit is systemctl restart" \
    bash -c '! grep -q "^ExecReload=" "$0" && grep -q "systemctl restart velmora" "$0"' "$unit"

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
