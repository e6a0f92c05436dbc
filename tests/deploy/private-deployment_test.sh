#!/usr/bin/env bash
# The client side of a private deployment, as docs/private-deployment.md
# tells it: a CA of the test's own signs the certificate of every host;
# go.example.org is Velmora behind the shipped nginx site, git.example.org
# is git http-backend behind nginx, hg.example.org is hg serve behind
# nginx. The real go command builds a program from a git module and a
# Mercurial module served there, with the CA given to each tool and the
# modules kept from the public proxy and checksum database; then each
# setting is left out in turn and the failure it causes is checked.
#
# It runs as root in a network and mount namespace of its own: only
# loopback is up, /etc/hosts names the three hosts 127.0.0.1 there and
# nginx takes port 443, as a client's machine sees the deployment; no
# name server is reachable, so the public proxy fails at once.
#
# usage: private-deployment_test.sh VELMORA NGINX-SITE-CONF
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
velmora=$(realpath "$1")
site=$(realpath "$2")

[[ $(id -u) == 0 ]] || deploy_skip "port 443 and /etc/hosts in a namespace of its own need root (CI runs as root)"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || deploy_skip "nginx is not installed"
fcgiwrap=$(command -v fcgiwrap || echo /usr/sbin/fcgiwrap)
[[ -x $fcgiwrap ]] || deploy_skip "fcgiwrap is not installed"
for tool in openssl git hg go curl unshare mount ip; do
    command -v "$tool" >/dev/null || deploy_skip "$tool is not installed"
done
http_backend="$(git --exec-path)/git-http-backend"
[[ -x $http_backend ]] || deploy_skip "git-http-backend is not installed"

if [[ -z ${VELMORA_PRIVATE_NAMESPACE:-} ]]; then
    unshare -n -m true 2>/dev/null || deploy_skip "no network and mount namespace here"
    export VELMORA_PRIVATE_NAMESPACE=1
    exec unshare -n -m bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
deploy_init

# --- the namespace: three host names on loopback, no name server ---------

printf '127.0.0.1 localhost go.example.org git.example.org hg.example.org\n' >"$DEPLOY_TMP/hosts"
: >"$DEPLOY_TMP/resolv.conf"
mount --bind "$DEPLOY_TMP/hosts" /etc/hosts && mount --bind "$DEPLOY_TMP/resolv.conf" /etc/resolv.conf ||
    deploy_die "the namespace's own /etc/hosts and /etc/resolv.conf"
deploy_expect "go.example.org is 127.0.0.1 here" bash -c '[[ $(getent hosts go.example.org) == 127.0.0.1* ]]'

# --- the test CA and the hosts' certificate --------------------------------

pki=$DEPLOY_TMP/pki
mkdir -p "$pki"
{
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora Test CA" \
        -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$pki/ca.key" -out "$pki/ca.pem" &&
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Another CA" \
            -keyout "$pki/other.key" -out "$pki/other.pem" &&
        openssl req -newkey rsa:2048 -nodes -subj /CN=go.example.org \
            -keyout "$pki/host.key" -out "$pki/host.csr" &&
        printf 'subjectAltName=DNS:go.example.org,DNS:git.example.org,DNS:hg.example.org\nextendedKeyUsage=serverAuth\n' \
            >"$pki/host.ext" &&
        openssl x509 -req -in "$pki/host.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
            -days 2 -extfile "$pki/host.ext" -out "$pki/host.pem"
} >"$pki/openssl.log" 2>&1 || deploy_die "the test CA signs the hosts' certificate" "$pki/openssl.log"

# --- the modules: one in git, one in Mercurial, each tagged v1.0.0 --------

export GIT_CONFIG_NOSYSTEM=1 HOME=$DEPLOY_TMP/home
export GIT_AUTHOR_NAME=Velmora GIT_AUTHOR_EMAIL=deploy@example.invalid
export GIT_COMMITTER_NAME=Velmora GIT_COMMITTER_EMAIL=deploy@example.invalid
mkdir -p "$HOME"
hgrc_empty=$DEPLOY_TMP/hgrc-empty
: >"$hgrc_empty"

src=$DEPLOY_TMP/src
mkdir -p "$src/mod" "$src/hgmod" "$DEPLOY_TMP/git" "$DEPLOY_TMP/hg"
printf 'module go.example.org/mod\n\ngo 1.19\n' >"$src/mod/go.mod"
printf 'package mod\n\nfunc Word() string { return "git" }\n' >"$src/mod/mod.go"
printf 'module go.example.org/hgmod\n\ngo 1.19\n' >"$src/hgmod/go.mod"
printf 'package hgmod\n\nfunc Word() string { return "mercurial" }\n' >"$src/hgmod/hgmod.go"
{
    git -C "$src/mod" init -q -b main && git -C "$src/mod" add -A && git -C "$src/mod" commit -q -m v1.0.0 &&
        git -C "$src/mod" tag v1.0.0 && git clone -q --bare "$src/mod" "$DEPLOY_TMP/git/mod" &&
        HGRCPATH=$hgrc_empty hg init "$DEPLOY_TMP/hg/hgmod" &&
        cp "$src/hgmod/go.mod" "$src/hgmod/hgmod.go" "$DEPLOY_TMP/hg/hgmod/" &&
        HGRCPATH=$hgrc_empty hg -R "$DEPLOY_TMP/hg/hgmod" --config ui.username=Velmora commit -q -A -m v1.0.0 &&
        HGRCPATH=$hgrc_empty hg -R "$DEPLOY_TMP/hg/hgmod" --config ui.username=Velmora tag -r 0 v1.0.0
} >"$DEPLOY_TMP/repos.log" 2>&1 || deploy_die "the git and Mercurial modules are made" "$DEPLOY_TMP/repos.log"

# --- the servers: Velmora, hg serve, git http-backend through fcgiwrap ----

vdir=$DEPLOY_TMP/velmora
mkdir -p "$vdir"
printf 'DIR_DATA=%s\n' "$vdir" >"$vdir/.env"
zones='zones:
  - name: Private
    domains: [go.example.org]
    basePath: go.example.org
    basePrefixURL: https://git.example.org
    modules:
      - path: hgmod
        repository: https://hg.example.org/hgmod
        vcs: hg
'
deploy_start_velmora "$velmora" "$vdir" "$zones" || deploy_die "Velmora starts" "$vdir/velmora.log"

printf '[paths]\nhgmod = %s\n' "$DEPLOY_TMP/hg/hgmod" >"$DEPLOY_TMP/hg/web.conf"
hg_port=""
for ((attempt = 0; attempt < 5; attempt++)); do
    port=$(free_port) || deploy_die "a free port for hg serve"
    HGRCPATH=$hgrc_empty hg serve --web-conf "$DEPLOY_TMP/hg/web.conf" -a 127.0.0.1 -p "$port" \
        >"$DEPLOY_TMP/hg/serve.log" 2>&1 &
    pid=$!
    DEPLOY_PIDS+=("$pid")
    if wait_port "$port" "$pid" 20; then
        hg_port=$port
        break
    fi
    stop_pid "$pid"
done
[[ -n $hg_port ]] || deploy_die "hg serve starts" "$DEPLOY_TMP/hg/serve.log"

ndir=$DEPLOY_TMP/nginx
mkdir -p "$ndir/temp"
"$fcgiwrap" -s "unix:$ndir/fcgiwrap.sock" >"$ndir/fcgiwrap.log" 2>&1 &
DEPLOY_PIDS+=("$!")

# The shipped site, moved onto 127.0.0.1 and the scratch directory, and
# beside it the two forges' servers.
sed -e "s#/var/cache/nginx-velmora#$ndir/cache#" \
    -e "s#server 127.0.0.1:8080;#server 127.0.0.1:$VELMORA_PORT;#" \
    -e "s#listen 443 ssl http2;#listen 127.0.0.1:443 ssl http2;#" \
    -e "s#listen 80;#listen 127.0.0.1:80;#" \
    -e '/listen \[::\]:/d' \
    -e "s#/etc/letsencrypt/live/go.example.org/fullchain.pem#$pki/host.pem#" \
    -e "s#/etc/letsencrypt/live/go.example.org/privkey.pem#$pki/host.key#" \
    -e "s#alias /var/www/velmora/;#alias $ndir/static/;#" \
    "$site" >"$ndir/site.conf"
for want in "$ndir/cache " "127.0.0.1:$VELMORA_PORT;" "127.0.0.1:443 ssl" "ssl_certificate $pki/host.pem;"; do
    grep -qF -- "$want" "$ndir/site.conf" || deploy_die "the site is moved to the scratch set-up ($want)"
done
cat >>"$ndir/site.conf" <<CONF

server {
    listen 127.0.0.1:443 ssl http2;
    server_name git.example.org;
    ssl_certificate $pki/host.pem;
    ssl_certificate_key $pki/host.key;
    location / {
        include /etc/nginx/fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $http_backend;
        fastcgi_param GIT_PROJECT_ROOT $DEPLOY_TMP/git;
        fastcgi_param GIT_HTTP_EXPORT_ALL "";
        fastcgi_param PATH_INFO \$uri;
        fastcgi_pass unix:$ndir/fcgiwrap.sock;
    }
}

server {
    listen 127.0.0.1:443 ssl http2;
    server_name hg.example.org;
    ssl_certificate $pki/host.pem;
    ssl_certificate_key $pki/host.key;
    location / {
        proxy_pass http://127.0.0.1:$hg_port;
        proxy_set_header Host \$host;
    }
}
CONF
deploy_nginx_conf "$ndir" 64 '$host "$request" $status'
timeout 30 "$nginx" -t -p "$ndir" -c "$ndir/nginx.conf" -e "$ndir/error.log" >"$ndir/syntax.log" 2>&1 ||
    deploy_die "nginx accepts the site" "$ndir/syntax.log"
"$nginx" -p "$ndir" -c "$ndir/nginx.conf" -e "$ndir/error.log" >"$ndir/nginx.out" 2>&1 &
nginx_pid=$!
DEPLOY_PIDS+=("$nginx_pid")
wait_port 443 "$nginx_pid" 10 || deploy_die "nginx starts on 127.0.0.1:443" "$ndir/error.log"
deploy_pass "Velmora, hg serve and git http-backend behind nginx on 127.0.0.1:443"

# --- the tools one by one: the CA each one needs --------------------------

# expect_run NAME STATUS TEXT COMMAND...: COMMAND, bounded in time, exits
# with STATUS (0, or "fail" for any other) and its output holds TEXT.
expect_run() {
    local name=$1 want=$2 text=$3 out status
    shift 3
    out=$DEPLOY_TMP/out/${name//[^A-Za-z0-9]/-}.txt
    mkdir -p "$DEPLOY_TMP/out"
    (cd "$DEPLOY_TMP" && timeout -k 5 90 "$@") >"$out" 2>&1
    status=$?
    if [[ $want == 0 && $status != 0 ]] || [[ $want == fail && ($status == 0 || $status == 124) ]]; then
        deploy_fail "$name (exit status $status)" "$out"
    elif [[ -n $text ]] && ! grep -qF -- "$text" "$out"; then
        deploy_fail "$name: the output holds \"$text\"" "$out"
    else
        deploy_pass "$name"
    fi
}

clones=$DEPLOY_TMP/clones
# Each tool sees only what a case gives it: this machine's own CA settings
# (GIT_SSL_CAINFO, SSL_CERT_FILE, ~/.hgrc) would decide the outcome.
bare=(env -i PATH=/usr/bin:/bin HOME="$HOME" GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 HGRCPATH="$hgrc_empty")
expect_run "curl with the CA reaches Velmora through the front" 0 \
    '<meta name="go-import" content="go.example.org/hgmod hg https://hg.example.org/hgmod">' \
    curl -sS --noproxy '*' --max-time 10 --cacert "$pki/ca.pem" 'https://go.example.org/hgmod/sub?go-get=1'
expect_run "git with GIT_SSL_CAINFO clones over https" 0 "" \
    "${bare[@]}" GIT_SSL_CAINFO="$pki/ca.pem" git clone -q https://git.example.org/mod "$clones/git-cainfo"
expect_run "git with http.sslCAInfo clones over https" 0 "" \
    "${bare[@]}" git -c http.sslCAInfo="$pki/ca.pem" clone -q https://git.example.org/mod "$clones/git-config"
expect_run "git with http.<url>.sslCAInfo clones over https" 0 "" \
    "${bare[@]}" git -c http.https://git.example.org/.sslCAInfo="$pki/ca.pem" clone -q https://git.example.org/mod "$clones/git-url"
expect_run "git without the CA refuses the certificate" fail "server certificate verification failed" \
    "${bare[@]}" git clone -q https://git.example.org/mod "$clones/git-none"
expect_run "hg with web.cacerts clones over https" 0 "" \
    "${bare[@]}" hg clone -q --config web.cacerts="$pki/ca.pem" https://hg.example.org/hgmod "$clones/hg-cacerts"
expect_run "hg with hostsecurity.<host>:verifycertsfile clones over https" 0 "" \
    "${bare[@]}" hg clone -q --config hostsecurity.hg.example.org:verifycertsfile="$pki/ca.pem" \
    https://hg.example.org/hgmod "$clones/hg-host"
expect_run "hg without the CA refuses the certificate" fail "certificate verify failed" \
    "${bare[@]}" hg clone -q https://hg.example.org/hgmod "$clones/hg-none"
# Mercurial's TLS is OpenSSL's, which reads SSL_CERT_FILE as well; git's
# (GnuTLS) does not, and GIT_SSL_CAINFO outranks http.sslCAInfo.
expect_run "hg honours SSL_CERT_FILE too" 0 "" \
    "${bare[@]}" SSL_CERT_FILE="$pki/ca.pem" hg clone -q https://hg.example.org/hgmod "$clones/hg-ssl-cert-file"
expect_run "git does not honour SSL_CERT_FILE" fail "server certificate verification failed" \
    "${bare[@]}" SSL_CERT_FILE="$pki/ca.pem" git clone -q https://git.example.org/mod "$clones/git-ssl-cert-file"
expect_run "GIT_SSL_CAINFO outranks http.sslCAInfo" fail "server certificate verification failed" \
    "${bare[@]}" GIT_SSL_CAINFO="$pki/other.pem" git -c http.sslCAInfo="$pki/ca.pem" clone -q \
    https://git.example.org/mod "$clones/git-both"

# --- the go command, from a program that imports both modules ------------

app=$DEPLOY_TMP/app
mkdir -p "$app"
printf 'module example.com/app\n\ngo 1.19\n' >"$app/go.mod"
cat >"$app/main.go" <<'GO'
package main

import (
	"fmt"

	"go.example.org/hgmod"
	"go.example.org/mod"
)

func main() { fmt.Println(mod.Word(), hgmod.Word()) }
GO
printf '[web]\ncacerts = %s\n' "$pki/ca.pem" >"$DEPLOY_TMP/hgrc"
cp -r "$app" "$DEPLOY_TMP/app-pristine"
gobin=$(dirname "$(realpath "$(command -v go)")")
gitbin=$(dirname "$(command -v git)")
hgbin=$(dirname "$(command -v hg)")

# go_case NAME STATUS TEXT VARIABLE=VALUE...: `go get` of both modules and
# `go build` in a copy of the program, with an empty module cache and the
# go command's defaults for every variable not given.
go_case() {
    local name=$1 want=$2 text=$3 dir
    shift 3
    dir=$DEPLOY_TMP/go/${name//[^A-Za-z0-9]/-}
    mkdir -p "$dir"
    cp -r "$DEPLOY_TMP/app-pristine" "$dir/app"
    expect_run "go: $name" "$want" "$text" env -i -C "$dir/app" \
        PATH="$gobin:$gitbin:$hgbin:/usr/bin:/bin" HOME="$dir/home" GOPATH="$dir/gopath" \
        GOCACHE="$dir/cache" GOENV=off GOTOOLCHAIN=local GOFLAGS=-mod=mod \
        GIT_TERMINAL_PROMPT=0 GIT_CONFIG_NOSYSTEM=1 "$@" \
        sh -c 'go get go.example.org/mod@v1.0.0 go.example.org/hgmod@v1.0.0 && go build -o app . && ./app'
    chmod -R u+w "$dir" 2>/dev/null
}

ca_for_all=(SSL_CERT_FILE="$pki/ca.pem" GIT_SSL_CAINFO="$pki/ca.pem" HGRCPATH="$DEPLOY_TMP/hgrc")
go_case "GOPRIVATE and the CA for the go command, git and hg" 0 "git mercurial" \
    "${ca_for_all[@]}" GOPRIVATE=go.example.org
go_case "GOPROXY=direct with GONOSUMDB" 0 "git mercurial" \
    "${ca_for_all[@]}" GOPROXY=direct GONOSUMDB=go.example.org
go_case "without GOPRIVATE the public proxy is asked" fail "proxy.golang.org" \
    "${ca_for_all[@]}"
go_case "GOPROXY=direct without GONOSUMDB asks the checksum database" fail "sum.golang.org" \
    "${ca_for_all[@]}" GOPROXY=direct
go_case "without SSL_CERT_FILE the go command refuses the certificate" fail "x509: certificate signed by unknown authority" \
    GIT_SSL_CAINFO="$pki/ca.pem" HGRCPATH="$DEPLOY_TMP/hgrc" GOPRIVATE=go.example.org
go_case "without GIT_SSL_CAINFO git refuses the certificate" fail "server certificate verification failed" \
    SSL_CERT_FILE="$pki/ca.pem" HGRCPATH="$DEPLOY_TMP/hgrc" GOPRIVATE=go.example.org
go_case "without web.cacerts (or SSL_CERT_FILE) hg refuses the certificate" fail "certificate verify failed" \
    GIT_SSL_CAINFO="$pki/ca.pem" HGRCPATH="$hgrc_empty" GOPRIVATE=go.example.org GOINSECURE=go.example.org
go_case "GOINSECURE stands in for SSL_CERT_FILE, for the go command alone" 0 "git mercurial" \
    GIT_SSL_CAINFO="$pki/ca.pem" HGRCPATH="$DEPLOY_TMP/hgrc" GOPRIVATE=go.example.org GOINSECURE=go.example.org

deploy_expect "the front passed the go command's requests on to Velmora" \
    grep -q 'go.example.org "GET /mod?go-get=1 HTTP/1.1" 200' "$ndir/access.log"
deploy_finish
