#!/usr/bin/env bash
# The documentation's "Configure and check" commands and its other check
# commands (README.md and docs/*.md),
# run as written by an administrator who is not root but may use sudo: a
# throwaway user with a sudoers drop-in, both removed at the end. The
# commands run against the installed tree and a scratch copy of /var/lib,
# once as the directory is before the service's first start and once as
# systemd leaves it afterwards (moved under private/, 0700, with a link).
# The systemctl commands need systemd as PID 1 and are not run.
#
# usage: readme-commands_test.sh STAGE-DIR SOURCE-DIR (the stage as left by
# install_test.sh)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
stage=$(realpath "$1")
source_dir=$(realpath "$2")
docs=("$source_dir/README.md" "$source_dir"/docs/*.md)

[[ $(id -u) == 0 ]] || deploy_skip "making a throwaway user with sudo needs root (CI runs as root)"
for tool in sudo useradd userdel runuser visudo; do
    command -v "$tool" >/dev/null || deploy_skip "$tool is not installed"
done
[[ -x $stage/bin/velmora-check ]] || deploy_skip "no installed tree at $stage"
deploy_init

user=vmreadme$$
dropin=/etc/sudoers.d/velmora-readme-test-$$
readme_cleanup() {
    rm -f "$dropin"
    if id "$user" >/dev/null 2>&1; then
        userdel "$user" >/dev/null 2>&1
    fi
    deploy_cleanup
}
trap readme_cleanup EXIT

useradd -M -d / -s /bin/bash "$user" >"$DEPLOY_TMP/useradd.log" 2>&1 ||
    deploy_skip "useradd failed: $(cat "$DEPLOY_TMP/useradd.log")"
printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$user" >"$dropin.new"
chmod 0440 "$dropin.new"
visudo -cqf "$dropin.new" || deploy_die "the sudoers drop-in is valid"
mv "$dropin.new" "$dropin"
runuser -u "$user" -- sudo -n true 2>/dev/null ||
    deploy_skip "sudo does not read /etc/sudoers.d here"
deploy_pass "a throwaway user $user who may use sudo"

# The scratch tree stands in for /; the user may walk down to var/lib.
chmod 0755 "$DEPLOY_TMP"
root=$DEPLOY_TMP/root
mkdir -p "$root/var/lib"
chmod -R 0755 "$root"

# sudoedit starts this as the user on a copy, as an administrator's editor.
editor=$DEPLOY_TMP/editor
printf '#!/bin/sh\nprintf "# edited through sudoedit\\n" >>"$1"\n' >"$editor"
chmod 0755 "$editor"

# localise COMMANDS: the README's paths moved into the scratch tree and the
# installed tree; a command that still names another absolute path would
# act on this machine itself, so it stops the test.
localise() {
    local text
    text=$(sed -e "s#/usr/local/share/velmora#$stage/share/velmora#g" \
        -e "s#/var/lib/velmora#$root/var/lib/velmora#g" \
        -e "s#\\(^\\|[ ;&|']\\)velmora-check\\b#\\1$stage/bin/velmora-check#g" <<<"$1")
    local rest
    rest=$(sed -e "s#$root[^ ;&|'\"]*##g" -e "s#$stage[^ ;&|'\"]*##g" <<<"$text")
    if grep -qE "(^|[ ='\"])/[a-z]" <<<"$rest"; then
        deploy_die "the README's commands name only paths this test moves" "$text"
    fi
    printf '%s\n' "$text"
}

# as_admin NAME COMMANDS: the commands in a login-free shell of the user,
# from /, with the editor sudoedit uses; output in NAME.out.
as_admin() {
    (cd / && timeout -k 2 60 runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ \
        SUDO_EDITOR="$editor" bash -ec "$2") >"$DEPLOY_TMP/$1.out" 2>&1
}

configure=$(awk '/^#+ Configure and check/ { on = 1; next }
    on && /^```sh/ { block = 1; next }
    block && /^```/ { exit }
    block' "${docs[@]}")
[[ -n $configure ]] || deploy_die "the documentation has a \"Configure and check\" block"
checks=$(grep -ohE "sudo sh -c '[^']*velmora-check[^']*'" "${docs[@]}" | sort -u)
[[ -n $checks ]] || deploy_die "the documentation names check commands"

# expect_check NAME: the check passed and showed the example's zone.
expect_check() {
    local out=$DEPLOY_TMP/$1.out
    if grep -qx "OK: velmora would start with this configuration" "$out" &&
        grep -qF "go-import: go.example.org/tools git https://github.com/example/tools" "$out"; then
        deploy_pass "$1: the check runs and passes"
    else
        deploy_fail "$1: the check runs and passes" "$out"
    fi
}

# The old advice, cd as the user and sudo afterwards, stops at the cd.
expect_cd_fails() {
    as_admin "$1" "cd $root/var/lib/velmora && sudo $stage/bin/velmora-check"
    local status=$?
    if [[ $status != 0 ]] && grep -q "Permission denied" "$DEPLOY_TMP/$1.out"; then
        deploy_pass "$1: cd into the directory, then sudo, fails at the cd"
    else
        deploy_fail "$1: cd into the directory, then sudo, fails at the cd (status $status)" "$DEPLOY_TMP/$1.out"
    fi
}

# --- before the first start ---------------------------------------------

block=$(localise "$configure") || exit 1
as_admin configure "$block"
status=$?
deploy_expect "configure: the README's block runs as written (status $status)" test "$status" = 0
expect_check configure
deploy_expect "configure: the edit went through sudoedit" \
    grep -qx "# edited through sudoedit" "$root/var/lib/velmora/config.yml"
deploy_expect "configure: the directory is root's alone" \
    bash -c '[[ $(stat -c "%U %a" "$0") == "root 750" ]]' "$root/var/lib/velmora"
expect_cd_fails before-start

# --- after the first start, as systemd leaves the directory -------------

install -d -m 0700 "$root/var/lib/private"
mv "$root/var/lib/velmora" "$root/var/lib/private/velmora"
ln -s private/velmora "$root/var/lib/velmora"
expect_cd_fails after-start
n=0
while IFS= read -r command; do
    n=$((n + 1))
    line=$(localise "$command") || exit 1
    as_admin "after-start-$n" "$line"
    deploy_expect "after-start: \"$command\" exits with 0" test $? = 0
    expect_check "after-start-$n"
done <<<"$checks"
edit=$(grep -E '^sudoedit ' <<<"$configure")
as_admin after-start-edit "$(localise "$edit")"
deploy_expect "after-start: sudoedit edits through the link" \
    bash -c '[[ $(grep -c "^# edited through sudoedit$" "$0") == 2 ]]' "$root/var/lib/private/velmora/config.yml"

printf '# not run here: the systemctl commands (they need systemd as PID 1)\n'
deploy_finish
