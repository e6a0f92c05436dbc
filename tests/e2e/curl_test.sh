#!/usr/bin/env bash
# Wire checks with curl as the client against a running Velmora: the page,
# conditional requests, byte ranges and HEAD.
#
# usage: curl_test.sh VELMORA_BINARY
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

velmora=${1:?usage: curl_test.sh VELMORA_BINARY}
velmora=$(realpath "$velmora")
e2e_enter_netns "$@"
e2e_init 120
e2e_require curl timeout realpath sha1sum cmp
[[ -x $velmora ]] || e2e_die "velmora binary not found: $velmora"

T=$E2E_TMP
cat >"$T/zones.yml" <<'EOF'
zones:
  - name: Example Tools
    domains: [example.org]
    havePageContents: true
    cssURL: /static/site.css
    basePath: example.org
    username: example
    basePrefixURL: https://git.example.net
    suffixDirectoryURL: tree/main{/dir}
    suffixFileURL: blob/main{/dir}/{file}#L{line}
    rangeSupported: true
    cacheSettings:
      maxAge: 3600
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
EOF
e2e_start_velmora "$velmora" "$T/zones.yml"
base=http://127.0.0.1:$E2E_VELMORA_PORT

# fetch NAME CURL_ARGS...: one request for /repo/sub?go-get=1 on host
# example.org; leaves NAME.status, NAME.headers and NAME.body in $T.
fetch() {
    local name=$1
    shift
    e2e_run 15 curl -sS --max-time 10 -H 'Host: example.org' \
        -D "$T/$name.headers" -o "$T/$name.body" -w '%{http_code}' \
        "$@" "$base/repo/sub?go-get=1" >"$T/$name.status" 2>"$T/$name.err"
    [[ -f $T/$name.body ]] || : >"$T/$name.body"
}

# header NAME FIELD: the first value of FIELD in NAME's response.
header() {
    sed -n "s/^$2: *//Ip" "$T/$1.headers" | head -n 1 | tr -d '\r'
}

status_is() {
    local got
    got=$(cat "$T/$1.status")
    [[ $got == "$2" ]] || {
        echo "status $got, want $2"
        cat "$T/$1.err" "$T/$1.headers"
        return 1
    }
}

header_is() {
    local got
    got=$(header "$1" "$2")
    [[ $got == "$3" ]] || {
        echo "$2: '$got', want '$3'"
        cat "$T/$1.headers"
        return 1
    }
}

body_is_empty() {
    [[ ! -s $T/$1.body ]] || {
        echo "body of $(wc -c <"$T/$1.body") bytes, want none"
        return 1
    }
}

fetch page
e2e_check "GET gives 200" status_is page 200
e2e_check "the page carries the go-import tag of the package root" \
    grep -qF '    <meta name="go-import" content="example.org/repo git https://git.example.net/example/repo">' \
    "$T/page.body"
length=$(wc -c <"$T/page.body")
e2e_check "Content-Length is the page's length" header_is page Content-Length "$length"
e2e_check "Content-Type is HTML" header_is page Content-Type "text/html; charset=utf-8"
etag=$(header page Etag)
e2e_check "Etag is the SHA-1 of the page" \
    test "$etag" = "\"$(sha1sum "$T/page.body" | cut -d' ' -f1)\""
last_modified=$(header page Last-Modified)
e2e_check "Last-Modified is an HTTP date" \
    grep -qE '^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT$' \
    <<<"$last_modified"
e2e_check "Accept-Ranges announces bytes" header_is page Accept-Ranges bytes

# An absolute-form request through the server as a proxy is routed by the
# host it names, as the go command's requests are.
e2e_run 15 curl -sS --max-time 10 -x "$base" -o "$T/proxied.body" \
    "http://example.org/repo/sub?go-get=1" 2>"$T/proxied.err"
e2e_check "an absolute-form request gets the same page" cmp "$T/page.body" "$T/proxied.body"

e2e_run 15 curl -sS --max-time 10 -H 'Host: unknown.example.org' -o "$T/unknown.body" \
    -w '%{http_code}' "$base/repo" >"$T/unknown.status" 2>"$T/unknown.err"
e2e_check "a host outside every zone gets 404 Domain Not Allowed" \
    test "$(cat "$T/unknown.status"):$(cat "$T/unknown.body")" = $'404:Domain Not Allowed\r'

fetch inm -H "If-None-Match: $etag"
e2e_check "If-None-Match with the Etag gives 304" status_is inm 304
e2e_check "the 304 has no body" body_is_empty inm
fetch weak -H "If-None-Match: W/$etag"
e2e_check "If-None-Match with the weak form of the Etag gives 304" status_is weak 304
fetch other -H 'If-None-Match: "0000000000000000000000000000000000000000"'
e2e_check "If-None-Match with another tag gives 200" status_is other 200

fetch ims -z "$last_modified"
e2e_check "-z with Last-Modified gives 304" status_is ims 304
e2e_check "the 304 has no body" body_is_empty ims

fetch one -r 0-9
e2e_check "-r 0-9 gives 206" status_is one 206
e2e_check "-r 0-9 gives the first ten bytes" cmp "$T/one.body" <(head -c 10 "$T/page.body")
e2e_check "-r 0-9 names its range" header_is one Content-Range "bytes 0-9/$length"

fetch two -r 0-9,20-29
e2e_check "a two-range request gives 206" status_is two 206
type=$(header two Content-Type)
boundary=${type#multipart/byteranges; boundary=}
e2e_check "a two-range request gives multipart/byteranges with a 60-digit boundary" \
    grep -qE '^[0-9a-f]{60}$' <<<"$boundary"
e2e_check "the multipart body has the announced length" \
    header_is two Content-Length "$(wc -c <"$T/two.body")"
{
    printf -- '--%s\r\nContent-Range: bytes 0-9/%s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' \
        "$boundary" "$length"
    head -c 10 "$T/page.body"
    printf -- '\r\n--%s\r\nContent-Range: bytes 20-29/%s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' \
        "$boundary" "$length"
    tail -c +21 "$T/page.body" | head -c 10
    printf -- '\r\n--%s--\r\n' "$boundary"
} >"$T/two.want"
e2e_check "the two parts hold bytes 0-9 and 20-29 of the page" cmp "$T/two.want" "$T/two.body"

fetch head -I
e2e_check "-I gives 200" status_is head 200
for field in Content-Length Content-Type Etag Last-Modified Cache-Control Accept-Ranges; do
    e2e_check "-I gives the $field of GET" header_is head "$field" "$(header page "$field")"
done

# curl -I never reads a body, so whether one follows the headers is seen on
# a raw connection that the server closes after the response.
head_no_body() {
    local raw=$T/head.raw
    exec 3<>"/dev/tcp/127.0.0.1/$E2E_VELMORA_PORT" || return 1
    printf 'HEAD /repo/sub?go-get=1 HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\n\r\n' >&3
    e2e_run 5 cat <&3 >"$raw"
    exec 3<&-
    # Everything received must be the header block, ending in its empty line.
    [[ $(grep -c $'^\r$' "$raw") == 1 && $(tail -c 4 "$raw" | od -An -tx1 | tr -d ' ') == 0d0a0d0a ]] || {
        echo "received:"
        cat -A "$raw"
        return 1
    }
}
e2e_check "HEAD gives the headers and no body" head_no_body

e2e_stop_velmora_check
e2e_finish
