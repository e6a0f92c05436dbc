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
