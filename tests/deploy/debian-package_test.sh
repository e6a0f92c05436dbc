#!/usr/bin/env bash
# The Debian package, built from this tree by scripts/build-deb.sh (lintian
# included) and used on a fresh Debian 12 root made here with debootstrap:
# `apt install ./velmora_*.deb` with runtime dependencies only, the unit
# enabled without a running systemd, velmora-check on the installed
# configuration, the installed server started by hand on 127.0.0.1, a page
# fetched with curl, SIGTERM, a reinstall and an upgrade (over a changed
# example, with no input) that keep an edited /etc/velmora/config.yml, and
# a purge that leaves nothing behind.
#
# usage: debian-package_test.sh SOURCE-DIR
#
# Needs root (debootstrap, chroot) and Debian's package mirror, the one this
# machine's apt uses (VELMORA_DEBIAN_MIRROR overrides it). The pristine root
# is kept as a tar file under build/deb/ for a week and reused, so a second
# run skips debootstrap; VELMORA_DEB_FRESH_ROOT=1 makes a new one.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
src=$(realpath "$1")

[[ $(id -u) == 0 ]] || deploy_skip "needs root for debootstrap and chroot"
command -v chroot >/dev/null || deploy_skip "chroot is not installed"
chroot / /bin/true 2>/dev/null || deploy_skip "chroot is not permitted here"
command -v curl >/dev/null || deploy_skip "curl is not installed"
if ! command -v debootstrap >/dev/null; then
    timeout 300 "$src/scripts/setup.sh" debootstrap >/dev/null 2>&1
    command -v debootstrap >/dev/null || deploy_skip "debootstrap is not installed and cannot be"
fi
deploy_init

# expect NAME COMMAND...: deploy_expect that also returns COMMAND's status.
expect() {
    local name=$1
    shift
    if "$@"; then
        deploy_pass "$name"
        return 0
    fi
    deploy_fail "$name"
    return 1
}

out=$src/build/deb
arch=$(dpkg --print-architecture)

# --- the package --------------------------------------------------------------

started=$SECONDS
if timeout 480 "$src/scripts/build-deb.sh" >"$DEPLOY_TMP/build-deb.log" 2>&1; then
    deploy_pass "scripts/build-deb.sh builds the package in $((SECONDS - started))s; lintian: no error, no warning"
else
    deploy_die "scripts/build-deb.sh builds the package and lintian passes it" "$(tail -n 40 "$DEPLOY_TMP/build-deb.log")"
fi
grep -E '^[EWI]: ' "$out/lintian.log" | sed -e 's/^/# lintian: /'
# dpkg-parsechangelog comes with dpkg-dev, which build-deb.sh installs.
version=$(cd "$src" && dpkg-parsechangelog -S Version 2>/dev/null)
deb=$out/velmora_${version}_${arch}.deb
[[ -s $deb ]] || deploy_die "the package is $deb"

dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's#^\./#/#' >"$DEPLOY_TMP/contents"
missing=""
for path in /usr/bin/velmora /usr/bin/velmora-check /lib/systemd/system/velmora.service \
    /lib/systemd/system/velmora.socket /lib/systemd/system/velmora@.service /lib/systemd/system/velmora@.socket \
    /etc/velmora/.env /usr/share/velmora/nginx/velmora.conf \
    /usr/share/velmora/nginx/velmora-instances.conf /usr/share/velmora/examples/config.yml \
    /usr/share/velmora/examples/.env /usr/share/man/man8/velmora.8.gz /usr/share/man/man8/velmora-check.8.gz \
    /usr/share/doc/velmora/copyright /etc/logrotate.d/velmora; do
    grep -qx -- "$path" "$DEPLOY_TMP/contents" || missing+=" $path"
done
deploy_expect "the package holds the programs, the units, /etc/velmora, the sites, the example and the manual pages" \
    test -z "$missing"
[[ -z $missing ]] || printf '# missing:%s\n' "$missing"
depends=$(dpkg-deb -f "$deb" Depends)
# The C++ runtime and the SHA-1 code of libcrypto are linked in; sd-daemon
# comes from the libsystemd0 every systemd system has.
deploy_expect "it depends on the C library, libsystemd0 and libyaml, no -dev package ($depends)" bash -c \
    '[[ $0 == *libc6* && $0 == *libyaml-0-2* && $0 == *libsystemd0* && $0 != *libssl* && $0 != *libstdc++* &&
       $0 != *-dev* ]]' "$depends"
# config.yml is the administrator's from the first install on: the postinst
# makes it from the example, and no later example is ever weighed against it.
deploy_expect "/etc/velmora/.env and the logrotate snippet are conffiles; config.yml is not in the package" bash -c \
    '[[ $(dpkg-deb -I "$0" conffiles | sort | tr "\n" " ") == "/etc/logrotate.d/velmora /etc/velmora/.env " ]] &&
     ! grep -qx /etc/velmora/config.yml "$1"' "$deb" "$DEPLOY_TMP/contents"

# The packaged unit is the one `cmake --install` makes, run in /etc/velmora.
unit=$DEPLOY_TMP/velmora.service
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./lib/systemd/system/velmora.service >"$unit"
settings() {
    grep -v -e '^#' -e '^WorkingDirectory=' "$1"
}
sed -e 's#@VELMORA_BINDIR@#/usr/bin#' "$src/packaging/velmora.service.in" >"$DEPLOY_TMP/cmake.service"
deploy_expect "the packaged unit differs from the installed one only in its working directory and comments" \
    cmp -s <(settings "$unit") <(settings "$DEPLOY_TMP/cmake.service")
deploy_expect "the packaged unit runs in /etc/velmora under a dynamic user" bash -c \
    'grep -qx WorkingDirectory=/etc/velmora "$0" && grep -qx DynamicUser=yes "$0"' "$unit"

# --- a fresh Debian 12 root ---------------------------------------------------

mirror=$(deploy_debian_mirror)
deploy_apt_proxy

root=$DEPLOY_TMP/root
deploy_debian_root "$root" "$out/root-cache/bookworm-minbase.tar" "$mirror"
deploy_root_apt "$root"

# in_root COMMAND: a shell command inside the root, bounded in time.
in_root() {
    timeout 300 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy=$http_proxy} /bin/sh -c "$1" </dev/null
}

# --- apt install ----------------------------------------------------------------

cp "$deb" "$root/tmp/"
in_root "apt-get update -q" >"$DEPLOY_TMP/update.log" 2>&1 ||
    deploy_die "apt-get update in the root" "$DEPLOY_TMP/update.log"
in_root "cd /tmp && apt-get install -y -q ./$(basename "$deb")" >"$DEPLOY_TMP/install.log" 2>&1 ||
    deploy_die "apt install ./$(basename "$deb") on the fresh root" "$DEPLOY_TMP/install.log"
deploy_pass "apt install ./$(basename "$deb") on the fresh root"
deploy_expect "no -dev package came with it" bash -c '! grep -E "^Setting up [^ ]+-dev[: ]" "$0"' "$DEPLOY_TMP/install.log"
deploy_expect "the unit is enabled the Debian way, without a running systemd" \
    test -L "$root/etc/systemd/system/multi-user.target.wants/velmora.service"
deploy_expect "its socket is installed, not enabled: it moves the listen address out of config.yml" \
    bash -c '[[ -s $0/lib/systemd/system/velmora.socket && ! -e $0/etc/systemd/system/sockets.target.wants/velmora.socket ]]' \
    "$root"
deploy_expect "the first install makes /etc/velmora/config.yml from the example" \
    cmp -s "$root/etc/velmora/config.yml" "$root/usr/share/velmora/examples/config.yml"

# The packaged unit as systemd reads it. verify needs the server where
# ExecStart says, so it reads a copy naming the root's server.
if command -v systemd-analyze >/dev/null; then
    # Every shipped unit, the templates by an instance each.
    units=$DEPLOY_TMP/check-unit
    mkdir -p "$units"
    for f in velmora.service velmora@.service velmora.socket velmora@.socket; do
        sed -e "s#/usr/bin/velmora#$root/usr/bin/velmora#g" "$root/lib/systemd/system/$f" >"$units/$f"
    done
    ln -s velmora@.service "$units/velmora@8081.service"
    ln -s velmora@.socket "$units/velmora@8081.socket"
    (cd "$units" && SYSTEMD_UNIT_PATH=$units: timeout 60 systemd-analyze verify --man=no velmora.service velmora.socket \
        velmora@8081.service velmora@8081.socket) >"$DEPLOY_TMP/verify.log" 2>&1
    status=$?
    expect "systemd-analyze verify accepts every packaged unit without a word" \
        bash -c '[[ $0 == 0 && ! -s $1 ]]' "$status" "$DEPLOY_TMP/verify.log" || cat "$DEPLOY_TMP/verify.log"
    if systemd-analyze security --help 2>/dev/null | grep -q -- '--root'; then
        timeout 60 systemd-analyze security --offline=yes --root="$root" --threshold=20 velmora.service \
            >"$DEPLOY_TMP/security.log" 2>&1
        status=$?
        expect "the packaged unit's sandbox: $(grep -o 'Overall exposure level.*' "$DEPLOY_TMP/security.log")" \
            test "$status" = 0 || cat "$DEPLOY_TMP/security.log"
    fi
fi

# --- the manual pages -------------------------------------------------------------

if command -v man >/dev/null; then
    for page in velmora velmora-check; do
        file=$root/usr/share/man/man8/$page.8.gz
        MANWIDTH=80 timeout 30 man --warnings -E UTF-8 -l "$file" >"$DEPLOY_TMP/$page.txt" 2>"$DEPLOY_TMP/$page.warn"
        status=$?
        expect "man shows $page(8) without a warning" bash -c \
            '[[ $0 == 0 && ! -s $1 ]] && grep -q "^NAME" "$2"' "$status" "$DEPLOY_TMP/$page.warn" "$DEPLOY_TMP/$page.txt" ||
            cat "$DEPLOY_TMP/$page.warn"
    done
    deploy_expect "velmora(8) has the configuration, the environment, the signals, the exit statuses and the files" \
        bash -c 'for s in CONFIGURATION ENVIRONMENT SIGNALS "EXIT STATUS" FILES; do grep -qx "$s" "$0" || exit 1; done' \
        "$DEPLOY_TMP/velmora.txt"
fi

# --- velmora-check and the server, by hand --------------------------------------

in_root "cd /etc/velmora && velmora-check go.example.org/tools/cmd/x" >"$DEPLOY_TMP/check.out" 2>&1
status=$?
expect "velmora-check passes the installed configuration" bash -c \
    '[[ $0 == 0 ]] && grep -qx "configuration file: /etc/velmora/config.yml" "$1" &&
     [[ $(tail -n 1 "$1") == "OK: velmora would start with this configuration" ]]' "$status" "$DEPLOY_TMP/check.out" ||
    cat "$DEPLOY_TMP/check.out"

conf=$root/etc/velmora/config.yml
pristine=$DEPLOY_TMP/config.yml.pristine
cp "$conf" "$pristine"
server_pid=""
for ((attempt = 0; attempt < 5; attempt++)); do
    port=$(free_port) || break
    # The operator's edits: another port and another zone name.
    sed -e "s#^  web: 127.0.0.1:8080\$#  web: 127.0.0.1:$port#" -e 's#^  - name: Local Packages$#  - name: Edited Locally#' \
        "$pristine" >"$conf"
    timeout 120 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin /bin/sh -c 'cd /etc/velmora && exec velmora' \
        >"$DEPLOY_TMP/server.out" 2>"$DEPLOY_TMP/server.log" </dev/null &
    pid=$!
    DEPLOY_PIDS+=("$pid")
    if wait_port "$port" "$pid" 20; then
        server_pid=$pid
        break
    fi
    stop_pid "$pid"
done
[[ -n $server_pid ]] || deploy_die "the installed server starts by hand in /etc/velmora" "$DEPLOY_TMP/server.log"
deploy_pass "the installed server starts by hand in /etc/velmora on 127.0.0.1:$port"
grep -q "127.0.0.1:$port" "$conf" && grep -q 'Edited Locally' "$conf" || deploy_die "the configuration is edited"
cp "$conf" "$DEPLOY_TMP/config.yml.edited"

status=$(curl -sS --noproxy '*' --max-time 10 -H 'Host: localhost' -o "$DEPLOY_TMP/page.html" -w '%{http_code}' \
    "http://127.0.0.1:$port/repo/sub?go-get=1" 2>"$DEPLOY_TMP/curl.err")
deploy_expect "curl gets the page from the edited configuration" bash -c \
    '[[ $0 == 200 ]] && grep -qF "<meta name=\"go-import\" content=\"localhost/repo git https://git.example.net/local/repo\">" "$1" &&
     grep -qF "Go Package Set: Edited Locally" "$1"' "$status" "$DEPLOY_TMP/page.html"

# The PID is timeout's, which hands SIGTERM on to the server (the chroot
# became the server) and exits with the server's status.
kill -TERM "$server_pid"
for ((i = 0; i < 100; i++)); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$server_pid"
status=$?
expect "SIGTERM stops it in order (status $status, \"[Main] Goodbye\")" bash -c \
    '[[ $0 == 0 ]] && grep -q "\[Main\] Goodbye" "$1"' "$status" "$DEPLOY_TMP/server.log" ||
    cat "$DEPLOY_TMP/server.log"

# --- upgrades keep the edits ------------------------------------------------------

# kept NAME: the edited configuration and the packaged .env are unchanged,
# with no copy of the package's version left beside them.
kept() {
    deploy_expect "$1: the edited config.yml is kept" cmp -s "$conf" "$DEPLOY_TMP/config.yml.edited"
    deploy_expect "$1: .env as packaged, nothing beside the two files" bash -c \
        '[[ $(ls -A "$0" | tr "\n" " ") == ".env config.yml " ]] && cmp -s "$0/.env" "$1"' \
        "$root/etc/velmora" "$src/debian/etc/velmora.env"
}
in_root "cd /tmp && apt-get install -y -q --reinstall ./$(basename "$deb")" >"$DEPLOY_TMP/reinstall.log" 2>&1
status=$?
expect "the same package installs over itself" test "$status" = 0 || cat "$DEPLOY_TMP/reinstall.log"
kept "reinstall"
in_root "velmora --version; velmora-check --version" >"$DEPLOY_TMP/version.out" 2>&1
expect "--version of both programs names the package's version $version" bash -c \
    '[[ $(grep -c "^Velmora $1 (.*built .*)\$" "$0") == 1 && $(grep -c "^velmora-check $1 (.*built .*)\$" "$0") == 1 ]] && ! grep -q unknown "$0"' \
    "$DEPLOY_TMP/version.out" "$version" || cat "$DEPLOY_TMP/version.out"

# A later version: the same package with a higher version number.
next=${version}+rebuild1
rm -rf "$DEPLOY_TMP/next"
# Its example differs, as a release's may: nothing may ask about it.
dpkg-deb -R "$deb" "$DEPLOY_TMP/next" &&
    sed -i -e "s/^Version: .*/Version: $next/" "$DEPLOY_TMP/next/DEBIAN/control" &&
    printf '# A later release changed this example.\n' >>"$DEPLOY_TMP/next/usr/share/velmora/examples/config.yml" &&
    dpkg-deb -b "$DEPLOY_TMP/next" "$root/tmp/velmora_${next}_${arch}.deb" >/dev/null ||
    deploy_die "a later version of the package is made"
in_root "cd /tmp && apt-get install -y -q ./velmora_${next}_${arch}.deb" >"$DEPLOY_TMP/upgrade.log" 2>&1
status=$?
expect "it upgrades to $next, over a changed example, with no input and no prompt" bash -c \
    '[[ $0 == 0 ]] && grep -q "Unpacking velmora ($1) over ($2)" "$3" && ! grep -qi "conffile\|Configuration file" "$3"' \
    "$status" "$next" "$version" "$DEPLOY_TMP/upgrade.log" ||
    cat "$DEPLOY_TMP/upgrade.log"
deploy_expect "upgrade: the changed example is installed beside the edited configuration" \
    grep -qx '# A later release changed this example.' "$root/usr/share/velmora/examples/config.yml"
kept "upgrade"
in_root "cd /etc/velmora && velmora-check" >"$DEPLOY_TMP/check2.out" 2>&1
status=$?
expect "after the upgrade velmora-check reads the edited configuration" bash -c \
    '[[ $0 == 0 ]] && grep -qx "listen: 127.0.0.1:$1" "$2"' "$status" "$port" "$DEPLOY_TMP/check2.out" ||
    cat "$DEPLOY_TMP/check2.out"

# --- purge ------------------------------------------------------------------------------

# The data directory as systemd leaves it after the unit's first start: moved
# under /var/lib/private for the dynamic user, a link in its place.
if [[ -d $root/var/lib/velmora && ! -L $root/var/lib/velmora ]]; then
    mkdir -p "$root/var/lib/private"
    mv "$root/var/lib/velmora" "$root/var/lib/private/velmora"
    ln -s private/velmora "$root/var/lib/velmora"
fi
in_root "apt-get purge -y -q velmora" >"$DEPLOY_TMP/purge.log" 2>&1
status=$?
expect "apt purge velmora" test "$status" = 0 || cat "$DEPLOY_TMP/purge.log"
left=""
for path in /etc/velmora /var/lib/velmora /var/lib/private/velmora /usr/bin/velmora /usr/bin/velmora-check \
    /lib/systemd/system/velmora.service /lib/systemd/system/velmora.socket /lib/systemd/system/velmora@.service \
    /lib/systemd/system/velmora@.socket /etc/systemd/system/multi-user.target.wants/velmora.service \
    /etc/logrotate.d/velmora /usr/share/velmora /usr/share/doc/velmora /usr/share/man/man8/velmora.8.gz; do
    [[ -e $root$path || -L $root$path ]] && left+=" $path"
done
deploy_expect "purge leaves nothing of the package${left:+ (left:$left)}" test -z "$left"
deploy_expect "dpkg no longer knows the package" bash -c \
    '[[ $(chroot "$0" dpkg-query -W -f="\${db:Status-Status}" velmora 2>/dev/null) != installed ]]' "$root"

deploy_finish
