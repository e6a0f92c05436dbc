#!/usr/bin/env bash
# The shipped nginx configuration, run on 127.0.0.1 in front of Velmora with
# a certificate made here: the host name reaches Velmora, pages are cached
# per host and revalidated (Velmora answers nginx's conditional request with
# 304, nginx serves its cached page with 200), and Range requests work.
#
# usage: nginx-front_test.sh VELMORA NGINX-SITE-CONF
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

# --- Velmora, with a one-second max-age so the cached page expires soon --

vdir=$DEPLOY_TMP/velmora
mkdir -p "$vdir"
printf 'DIR_DATA=%s\n' "$vdir" >"$vdir/.env"
zones="zones:
$deploy_cached_zone"'  - name: Other
    domains: [other.example.org]
    basePath: other.example.org
    basePrefixURL: https://git.example.net
    cacheSettings:
      maxAge: 60
      notModifiedUsingETags: true
'
deploy_start_velmora "$velmora" "$vdir" "$zones" || deploy_die "Velmora starts" "$vdir/velmora.log"

# --- nginx with the shipped site, moved onto loopback ports and a scratch
# directory; nothing else of the site is changed -------------------------

ndir=$DEPLOY_TMP/nginx
# The cache directory is left for nginx to make, as on a fresh system.
mkdir -p "$ndir/temp" "$ndir/static"
printf 'body { font-family: sans-serif; }\n' >"$ndir/static/site.css"
timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=go.example.org \
    -addext 'subjectAltName=DNS:go.example.org,DNS:other.example.org,DNS:unknown.example.org' \
    -keyout "$ndir/key.pem" -out "$ndir/cert.pem" >"$ndir/openssl.log" 2>&1 ||
    deploy_die "a self-signed certificate is made" "$ndir/openssl.log"

# site_on HTTPS-PORT HTTP-PORT: the shipped site on those loopback ports.
site_on() {
    sed -e "s#/var/cache/nginx-velmora#$ndir/cache#" \
        -e "s#server 127.0.0.1:8080;#server 127.0.0.1:$VELMORA_PORT;#" \
        -e "s#listen 443 ssl http2;#listen 127.0.0.1:$1 ssl http2;#" \
        -e "s#listen 80;#listen 127.0.0.1:$2;#" \
        -e '/listen \[::\]:/d' \
        -e "s#server_name go.example.org;#server_name go.example.org other.example.org;#" \
        -e "s#/etc/letsencrypt/live/go.example.org/fullchain.pem#$ndir/cert.pem#" \
        -e "s#/etc/letsencrypt/live/go.example.org/privkey.pem#$ndir/key.pem#" \
        -e "s#alias /var/www/velmora/;#alias $ndir/static/;#" \
        "$site" >"$ndir/site.conf"
    # Each replacement must have hit, or the test would run something else.
    local want
    for want in "$ndir/cache " "127.0.0.1:$VELMORA_PORT;" "127.0.0.1:$1 ssl" "127.0.0.1:$2;" \
        "ssl_certificate $ndir/cert.pem;" "ssl_certificate_key $ndir/key.pem;" "alias $ndir/static/;"; do
        grep -qF -- "$want" "$ndir/site.conf" || deploy_die "the site is moved to the scratch set-up ($want)"
    done
    ! grep -q 'listen \[' "$ndir/site.conf" || deploy_die "no listening on ::"
}

# As in Debian's own nginx.conf, which the site is written for.
mime_types=""
if [[ -f /etc/nginx/mime.types ]]; then
    mime_types="include /etc/nginx/mime.types;"
fi
deploy_nginx_conf "$ndir" 64 '$host "$request" $status upstream=$upstream_status cache=$upstream_cache_status' "$mime_types"

deploy_start_nginx "$nginx" "$ndir" site_on --pass-syntax --wait-http
https_port=$NGINX_HTTPS_PORT
http_port=$NGINX_HTTP_PORT
nginx_pid=$NGINX_PID

# fetch NAME HOST PATH [CURL-ARGS...]: one request over TLS, verified against
# the made certificate; headers in NAME.head, body in NAME.body.
fetch() {
    local name=$1 host=$2 path=$3
    shift 3
    curl -sS --noproxy '*' --max-time 10 --http1.1 --cacert "$ndir/cert.pem" \
        --resolve "$host:$https_port:127.0.0.1" -D "$ndir/$name.head" -o "$ndir/$name.body" "$@" \
        "https://$host:$https_port$path" 2>"$ndir/$name.err"
}

# header NAME FIELD: the field's value in NAME.head, without the CR.
header() {
    sed -n "s/^$2: *//Ip" "$ndir/$1.head" | tr -d '\r' | head -n 1
}

status_of() {
    sed -n '1s/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' "$ndir/$1.head"
}

# The access log line of the last request nginx has finished.
last_logged() {
    tail -n 1 "$ndir/access.log"
}

page=/tools/cmd/x?go-get=1

# --- first request: through nginx to Velmora ------------------------------

fetch first go.example.org "$page" || deploy_die "the first request goes through" "$ndir/first.err"
deploy_expect "first: 200 from Velmora, a cache miss" \
    test "$(status_of first) $(header first X-Cache-Status)" = "200 MISS"
deploy_expect "first: the host reached its zone" \
    grep -qF '<meta name="go-import" content="go.example.org/tools git https://github.com/example/tools">' \
    "$ndir/first.body"
curl -sS --noproxy '*' --max-time 5 -H 'Host: go.example.org' -o "$ndir/direct.body" \
    "http://127.0.0.1:$VELMORA_PORT$page"
deploy_expect "first: the page is Velmora's, byte for byte" cmp -s "$ndir/first.body" "$ndir/direct.body"
etag=$(header first ETag)
deploy_expect "first: Velmora's ETag and Last-Modified come through" \
    test -n "$etag" -a -n "$(header first Last-Modified)"

# --- after max-age: nginx revalidates -------------------------------------

revalidated=""
for ((i = 0; i < 40; i++)); do
    sleep 0.25
    fetch second go.example.org "$page" || break
    if [[ $(header second X-Cache-Status) == REVALIDATED ]]; then
        revalidated=yes
        break
    fi
done
deploy_expect "second: once the page expires nginx revalidates it" test -n "$revalidated"
deploy_expect "second: Velmora answered nginx's conditional request with 304" \
    bash -c '[[ $0 == *" 200 upstream=304 cache=REVALIDATED" ]]' "$(last_logged)"
deploy_expect "second: nginx served its cached page with 200" \
    test "$(status_of second)" = 200
deploy_expect "second: the same page and entity tag" \
    bash -c 'cmp -s "$0" "$1" && [[ $2 == "$3" ]]' "$ndir/second.body" "$ndir/first.body" "$(header second ETag)" "$etag"

# --- caching is per host ---------------------------------------------------

fetch other other.example.org "$page"
deploy_expect "other host, same path: its own zone's page, not the cached one" \
    grep -qF 'content="other.example.org/tools git https://git.example.net/tools"' "$ndir/other.body"
deploy_expect "other host: a miss of its own" test "$(header other X-Cache-Status)" = MISS

# --- byte ranges through nginx ----------------------------------------------

length=$(stat -c %s "$ndir/first.body")
fetch range go.example.org "$page" -H 'Range: bytes=0-14'
deploy_expect "range on a cached page: 206 with the first 15 bytes" bash -c \
    '[[ $0 == 206 && $(cat "$1") == "<!DOCTYPE html>" && $2 == "bytes 0-14/$3" ]]' \
    "$(status_of range)" "$ndir/range.body" "$(header range Content-Range)" "$length"

fetch fresh-range go.example.org "/fresh?go-get=1" -H 'Range: bytes=-8'
printf '\n</html>' >"$ndir/last8.want"
deploy_expect "range on a page not cached yet: 206 with the last 8 bytes" bash -c \
    '[[ $0 == 206 ]] && cmp -s "$1" "$2"' "$(status_of fresh-range)" "$ndir/fresh-range.body" "$ndir/last8.want"
fetch if-range go.example.org "$page" -H 'Range: bytes=0-14' -H "If-Range: $etag"
deploy_expect "range with If-Range and the current ETag: 206" test "$(status_of if-range)" = 206
fetch stale-if-range go.example.org "$page" -H 'Range: bytes=0-14' -H 'If-Range: "0000"'
deploy_expect "range with If-Range and an old ETag: the whole page, 200" \
    bash -c '[[ $0 == 200 ]] && cmp -s "$1" "$2"' "$(status_of stale-if-range)" "$ndir/stale-if-range.body" \
    "$ndir/first.body"

# --- what else the front does -----------------------------------------------

fetch css go.example.org /.static/site.css
deploy_expect "the style sheet under /.static/ comes from nginx's directory, not Velmora" bash -c \
    '[[ $0 == 200 ]] && cmp -s "$1" "$2"' "$(status_of css)" "$ndir/css.body" "$ndir/static/site.css"
if [[ -n $mime_types ]]; then
    deploy_expect "and as text/css" bash -c '[[ $0 == text/css* ]]' "$(header css Content-Type)"
fi
fetch static-page go.example.org /static/site.css
deploy_expect "any other path, /static/site.css too, is Velmora's package page" \
    grep -qF 'content="go.example.org/static git https://github.com/example/static"' "$ndir/static-page.body"
fetch upper-host go.example.org "/upper-case?go-get=1" -H 'Host: GO.Example.ORG'
deploy_expect "a host in upper case reaches its zone: nginx passes it on lower-cased" \
    grep -qF 'content="go.example.org/upper-case git' "$ndir/upper-host.body"
upper_direct=$(curl -sS --noproxy '*' --max-time 5 -o /dev/null -w '%{http_code}' -H 'Host: GO.Example.ORG' \
    "http://127.0.0.1:$VELMORA_PORT/upper-case?go-get=1")
deploy_expect "while Velmora alone compares the host as sent: 404" test "$upper_direct" = 404

fetch unknown unknown.example.org /x
deploy_expect "a host outside every zone: Velmora's 404 comes through" bash -c \
    '[[ $0 == 404 ]] && grep -q "Domain Not Allowed" "$1"' "$(status_of unknown)" "$ndir/unknown.body"
curl -sS --noproxy '*' --max-time 5 -o /dev/null -D "$ndir/plain.head" -H 'Host: go.example.org' \
    "http://127.0.0.1:$http_port$page"
deploy_expect "plain http: redirected to https" bash -c \
    '[[ $0 == 301 && $1 == "https://go.example.org$2" ]]' "$(status_of plain)" "$(header plain Location)" "$page"

stop_pid "$VELMORA_PID"
fetch down go.example.org "$page"
deploy_expect "Velmora down: nginx still answers the cached page" bash -c \
    '[[ $0 == 200 && ($1 == STALE || $1 == HIT) ]] && cmp -s "$2" "$3"' \
    "$(status_of down)" "$(header down X-Cache-Status)" "$ndir/down.body" "$ndir/first.body"

stop_pid "$nginx_pid"
deploy_finish
