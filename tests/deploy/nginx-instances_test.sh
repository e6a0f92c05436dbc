#!/usr/bin/env bash
# Two Velmora instances behind the shipped multi-instance nginx site on
# 127.0.0.1: a steady load through nginx while one instance is stopped with
# SIGTERM and started again gets no failed answer (nginx sends what met the
# stopped instance on to the other, and the restarted one takes requests
# again), and a page cached from one instance is revalidated with 304 by
# either, the later-started one by its ETag alone.
#
# usage: nginx-instances_test.sh VELMORA NGINX-SITE-CONF
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
velmora=$(realpath "$1")
site=$(realpath "$2")

nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || deploy_skip "nginx is not installed"
command -v openssl >/dev/null || deploy_skip "openssl is not installed"
command -v curl >/dev/null || deploy_skip "curl is not installed"
deploy_init

# --- two instances with the same zones, on ports of their own ----------------

zones="zones:
$deploy_cached_zone"
declare -A port pid dir
for name in a b; do
    dir[$name]=$DEPLOY_TMP/velmora-$name
    mkdir -p "${dir[$name]}"
    printf 'DIR_DATA=%s\n' "${dir[$name]}" >"${dir[$name]}/.env"
    deploy_start_velmora "$velmora" "${dir[$name]}" "$zones" || deploy_die "instance $name starts" "${dir[$name]}/velmora.log"
    port[$name]=$VELMORA_PORT
    pid[$name]=$VELMORA_PID
done
[[ ${port[a]} != "${port[b]}" ]] || deploy_die "the instances have ports of their own"

# restart NAME: the instance again, on its port, with its configuration.
restart() {
    local name=$1 attempt p
    for ((attempt = 0; attempt < 5; attempt++)); do
        (cd "${dir[$name]}" && exec "$velmora") >"${dir[$name]}/velmora.out" 2>>"${dir[$name]}/velmora.log" &
        p=$!
        DEPLOY_PIDS+=("$p")
        if wait_port "${port[$name]}" "$p" 20; then
            pid[$name]=$p
            return 0
        fi
        stop_pid "$p"
        sleep 0.5
    done
    return 1
}

# --- nginx with the shipped site, moved onto loopback ports -----------------

ndir=$DEPLOY_TMP/nginx
mkdir -p "$ndir/temp"
timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=go.example.org \
    -addext 'subjectAltName=DNS:go.example.org' \
    -keyout "$ndir/key.pem" -out "$ndir/cert.pem" >"$ndir/openssl.log" 2>&1 ||
    deploy_die "a self-signed certificate is made" "$ndir/openssl.log"

site_on() {
    sed -e "s#/var/cache/nginx-velmora#$ndir/cache#" \
        -e "s#server 127.0.0.1:8080 #server 127.0.0.1:${port[a]} #" \
        -e "s#server 127.0.0.1:8081 #server 127.0.0.1:${port[b]} #" \
        -e "s#listen 443 ssl http2;#listen 127.0.0.1:$1 ssl http2;#" \
        -e "s#listen 80;#listen 127.0.0.1:$2;#" \
        -e '/listen \[::\]:/d' \
        -e "s#/etc/letsencrypt/live/go.example.org/fullchain.pem#$ndir/cert.pem#" \
        -e "s#/etc/letsencrypt/live/go.example.org/privkey.pem#$ndir/key.pem#" \
        "$site" >"$ndir/site.conf"
    local want
    for want in "$ndir/cache " "server 127.0.0.1:${port[a]} max_fails=" "server 127.0.0.1:${port[b]} max_fails=" \
        "127.0.0.1:$1 ssl" "127.0.0.1:$2;" "ssl_certificate $ndir/cert.pem;" "ssl_certificate_key $ndir/key.pem;"; do
        grep -qF -- "$want" "$ndir/site.conf" || deploy_die "the site is moved to the scratch set-up ($want)"
    done
}

deploy_nginx_conf "$ndir" 256 '$request_uri $status upstream=[$upstream_addr] status=[$upstream_status] cache=$upstream_cache_status'

deploy_start_nginx "$nginx" "$ndir" site_on
https_port=$NGINX_HTTPS_PORT
http_port=$NGINX_HTTP_PORT
nginx_pid=$NGINX_PID
deploy_pass "nginx runs the site with instances on ports ${port[a]} and ${port[b]}"

curl_front=(curl -sS --no-progress-meter --noproxy '*' --max-time 10 --http1.1 --cacert "$ndir/cert.pem"
    --resolve "go.example.org:$https_port:127.0.0.1")
base=https://go.example.org:$https_port

# fetch NAME PATH [CURL-ARGS...]: one request through nginx.
fetch() {
    local name=$1 path=$2
    shift 2
    "${curl_front[@]}" -D "$ndir/$name.head" -o "$ndir/$name.body" "$@" "$base$path" 2>"$ndir/$name.err"
}

# direct NAME INSTANCE [CURL-ARGS...]: the revalidated page from one instance.
direct() {
    local name=$1 instance=$2
    shift 2
    curl -sS --noproxy '*' --max-time 10 -H 'Host: go.example.org' -D "$ndir/$name.head" -o /dev/null "$@" \
        "http://127.0.0.1:${port[$instance]}$page" 2>"$ndir/$name.err"
}

header() {
    sed -n "s/^$2: *//Ip" "$ndir/$1.head" | tr -d '\r' | head -n 1
}

status_of() {
    sed -n '1s/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' "$ndir/$1.head"
}

lines() {
    local n
    n=$(wc -l <"$1" 2>/dev/null) || n=0
    printf '%s\n' "${n:-0}"
}

# --- a steady load, one instance stopped and started again -------------------

# Batches of 20 requests, 4 at a time, each for a page of its own (so each
# goes to an instance), until told to stop: at most 8000 requests, and
# about 200 a second at most.
codes=$ndir/load.codes
: >"$codes"
load() {
    local batch i args
    for ((batch = 0; batch < 400; batch++)); do
        [[ -e $ndir/stop ]] && return 0
        args=()
        for ((i = 0; i < 20; i++)); do
            args+=(-o /dev/null "$base/load/$batch/$i?go-get=1")
        done
        "${curl_front[@]}" -Z --parallel-max 4 -w '%{http_code} %{exitcode} %{url}\n' "${args[@]}" \
            >>"$codes" 2>>"$ndir/load.err"
        sleep 0.1
    done
}
load &
load_pid=$!
DEPLOY_PIDS+=("$load_pid")

# until_lines FILE N: waits (at most 60 s) until FILE has N lines.
until_lines() {
    local i
    for ((i = 0; i < 600; i++)); do
        (($(lines "$1") >= $2)) && return 0
        kill -0 "$load_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

page='/tools/cmd/x?go-get=1'
until_lines "$codes" 100 || deploy_die "the load runs" "$ndir/load.err"
stop_pid "${pid[b]}"
stopped_at=$(lines "$codes")
deploy_pass "instance b stopped with SIGTERM after $stopped_at answers"
until_lines "$codes" $((stopped_at + 100)) || deploy_die "the load goes on while b is down" "$ndir/load.err"

# Cached now, while only instance a can answer it: its validators are a's.
fetch cached "$page" || deploy_die "the page is fetched while b is down" "$ndir/cached.err"
deploy_expect "while b is down the page comes from a and is cached" bash -c \
    '[[ $0 == 200 && ($1 == MISS || $1 == EXPIRED) ]]' "$(status_of cached)" "$(header cached X-Cache-Status)"
etag=$(header cached ETag)
a_modified=$(header cached Last-Modified)

# b's new start, its pages' Last-Modified, is then in a later second than a's.
for ((i = 0; i < 30 && $(date +%s) <= $(date -d "$a_modified" +%s); i++)); do
    sleep 0.1
done
restart b || deploy_die "instance b starts again" "${dir[b]}/velmora.log"
restarted_at=$(lines "$ndir/access.log")
deploy_pass "instance b started again after $(lines "$codes") answers"

# nginx tries b again once its fail_timeout has passed.
back=""
for ((i = 0; i < 300; i++)); do
    if tail -n +"$((restarted_at + 1))" "$ndir/access.log" |
        grep -q "^/load/.* 200 upstream=\[127.0.0.1:${port[b]}\] status=\[200\]"; then
        back=yes
        break
    fi
    kill -0 "$load_pid" 2>/dev/null || break
    sleep 0.1
done
touch "$ndir/stop"
for ((i = 0; i < 300; i++)); do
    kill -0 "$load_pid" 2>/dev/null || break
    sleep 0.1
done
stop_pid "$load_pid"

total=$(lines "$codes")
bad=$(grep -cv '^200 0 ' "$codes")
deploy_expect "no failed answer in $total requests through nginx" bash -c \
    '[[ $0 -ge 300 && $1 == 0 && ! -s $2 ]]' "$total" "$bad" "$ndir/load.err"
if ((bad > 0)); then
    grep -v '^200 0 ' "$codes" | head -n 10
    head -n 10 "$ndir/load.err"
fi
retried=$(grep -c "^/load/.* 200 upstream=\[127.0.0.1:${port[b]}, 127.0.0.1:${port[a]}\]" "$ndir/access.log")
deploy_expect "requests that met the stopped instance went on to the other ($retried)" test "$retried" -gt 0
deploy_expect "the restarted instance takes requests again" test -n "$back"

# --- revalidation on either instance ---------------------------------------

direct b-tag b
direct a-tag a
b_modified=$(header b-tag Last-Modified)
deploy_expect "both instances give the page the same ETag" \
    bash -c '[[ -n $0 && $0 == "$1" && $0 == "$2" ]]' "$etag" "$(header a-tag ETag)" "$(header b-tag ETag)"
deploy_expect "each gives its own start as Last-Modified, b's the later" bash -c \
    '[[ $0 == "$1" && $(date -d "$2" +%s) -gt $(date -d "$0" +%s) ]]' \
    "$a_modified" "$(header a-tag Last-Modified)" "$b_modified"
direct b-since b -H "If-Modified-Since: $a_modified"
deploy_expect "b answers If-Modified-Since with a's date alone with the page (200)" test "$(status_of b-since)" = 200
direct b-both b -H "If-None-Match: $etag" -H "If-Modified-Since: $a_modified"
deploy_expect "b answers a's ETag with 304, whatever the date says" test "$(status_of b-both)" = 304

# After max-age nginx revalidates with the stored ETag and Last-Modified (a's)
# on the instance its round robin picks; go on until both have answered.
declare -A revalidated_by=()
for ((i = 0; i < 20 && ${#revalidated_by[@]} < 2; i++)); do
    sleep 1.1
    fetch again "$page" || continue
    line=$(tail -n 1 "$ndir/access.log")
    for name in a b; do
        if [[ $line == "$page 200 upstream=[127.0.0.1:${port[$name]}] status=[304] cache=REVALIDATED" ]] &&
            [[ $(status_of again) == 200 ]] && cmp -s "$ndir/again.body" "$ndir/cached.body"; then
            revalidated_by[$name]=yes
        fi
    done
done
for name in a b; do
    deploy_expect "nginx's revalidation answered 304 by instance $name, the cached page served on" \
        test -n "${revalidated_by[$name]:-}"
done
if ((${#revalidated_by[@]} < 2)); then
    grep -F "$page" "$ndir/access.log" | tail -n 20
fi

stop_pid "$nginx_pid"
deploy_finish
