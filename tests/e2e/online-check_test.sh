#!/usr/bin/env bash
# velmora-check --online against deployments made here, case by case, each
# also tried with the real go command: the two must agree on whether go get
# works, and the checker must name the cause.
#
# usage: online-check_test.sh VELMORA_BINARY VELMORA_CHECK_BINARY
#
# The deployment: an nginx TLS front (certificates from a test CA) before
# Velmora, serving git over HTTPS through git http-backend and, for the
# broken cases, pages of its own; a git daemon; hg serve. Host names such
# as go.vanity.test never resolve: the go command and the checker reach
# them through a forward proxy on loopback that knows only these names and
# carries each to 127.0.0.1 (and the checker once through --connect-to
# instead). Everything listens on 127.0.0.1 only.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
# shellcheck source=../deploy/lib.sh
source "$here/../deploy/lib.sh"

velmora=$(realpath "${1:?usage: online-check_test.sh VELMORA_BINARY VELMORA_CHECK_BINARY}")
checker=$(realpath "${2:?usage: online-check_test.sh VELMORA_BINARY VELMORA_CHECK_BINARY}")
e2e_enter_netns "$@"
e2e_init 280
e2e_require git go nginx openssl hg python3 timeout realpath
fcgiwrap=$(command -v fcgiwrap || echo /usr/sbin/fcgiwrap)
[[ -x $fcgiwrap ]] || e2e_die "required tool 'fcgiwrap' not found"
gitbackend="$(git --exec-path)/git-http-backend"
[[ -x $gitbackend ]] || e2e_die "git-http-backend not found at $gitbackend"
T=$E2E_TMP
DEPLOY_TMP=$T

online_cleanup() {
    local pid
    for pid in "${DEPLOY_PIDS[@]}"; do
        stop_pid "$pid"
    done
    DEPLOY_PIDS=()
    # fcgiwrap's preforked children outlive the parent that is tracked.
    pkill -f -- "-s unix:$T/fcgiwrap.sock" 2>/dev/null
    e2e_cleanup
}
trap online_cleanup EXIT

# --- certificates -------------------------------------------------------------

names=(go pages wrongprefix rootless differs afterbody twotags gitproto hg norepo redirect stale httponly untrusted
    subdir modproxy modmissing silent)
# make_ca NAME: a certificate authority of the test's own.
make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Velmora test $1" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$T/$1.key" -out "$T/$1.crt"
}
# make_cert NAME CA SAN: a server certificate signed by CA.
make_cert() {
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" >"$T/$1.ext"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" \
        -keyout "$T/$1.key" -out "$T/$1.csr" &&
        openssl x509 -req -in "$T/$1.csr" -CA "$T/$2.crt" -CAkey "$T/$2.key" -CAcreateserial -days 2 \
            -extfile "$T/$1.ext" -out "$T/$1.crt"
}
san="IP:127.0.0.1"
for n in "${names[@]}"; do
    [[ $n == untrusted ]] || san+=",DNS:$n.vanity.test"
done
{
    make_ca ca && make_cert server ca "$san" &&
        make_ca rogue-ca && make_cert rogue rogue-ca "DNS:untrusted.vanity.test"
} >"$T/openssl.log" 2>&1 || e2e_die "making the test certificates" "$T/openssl.log"

# --- repositories ---------------------------------------------------------------

repos=$T/repos
# git_module NAME MODULE-LINE: a bare repository NAME under repos, tagged
# v1.0.0, whose go.mod declares MODULE-LINE.
git_module() {
    e2e_write_module "$T/work/$1" "$2" v1.0.0 hello && e2e_make_repo "$T/work/$1" "$repos/$1"
}
{
    git_module hello go.vanity.test/hello &&
        git_module misnamed go.vanity.test/elsewhere &&
        git_module gitproto-hello gitproto.vanity.test/hello &&
        git_module redirect-ok redirect.vanity.test/ok &&
        git_module httponly-hello httponly.vanity.test/hello &&
        git_module untrusted-hello untrusted.vanity.test/hello &&
        e2e_write_module "$T/work/subdir/libs/hello" subdir.vanity.test/hello v1.0.0 hello &&
        git -C "$T/work/subdir" init -q -b main && git -C "$T/work/subdir" add -A &&
        git -C "$T/work/subdir" commit -q -m v1.0.0 &&
        git -C "$T/work/subdir" tag -a libs/hello/v1.0.0 -m v1.0.0 &&
        git clone -q --bare "$T/work/subdir" "$repos/subdir-hello" &&
        e2e_write_module "$T/work/hg" hg.vanity.test/hello v1.0.0 hello &&
        hg init "$T/work/hg" && hg -R "$T/work/hg" add -q "$T/work/hg" &&
        hg -R "$T/work/hg" commit -q -u e2e -m v1.0.0 && hg -R "$T/work/hg" tag -u e2e v1.0.0
} >"$T/repos.log" 2>&1 || e2e_die "making the repositories" "$T/repos.log"

e2e_start_git_daemon "$repos"

# A module served by the module proxy protocol from nginx's files: the
# version list, and the version's info, go.mod and zip.
mod=$T/proxy/modproxy.vanity.test/hello/@v
mkdir -p "$mod" "$T/work/modproxy"
e2e_write_module "$T/work/modproxy" modproxy.vanity.test/hello v1.0.0 hello
printf 'v1.0.0\n' >"$mod/list"
printf '{"Version":"v1.0.0","Time":"2026-12-01T00:00:00Z"}\n' >"$mod/v1.0.0.info"
cp "$T/work/modproxy/go.mod" "$mod/v1.0.0.mod"
python3 - "$T/work/modproxy" "$mod/v1.0.0.zip" modproxy.vanity.test/hello@v1.0.0 <<'PY' ||
import os, sys, zipfile
src, dst, prefix = sys.argv[1:]
with zipfile.ZipFile(dst, "w") as z:
    for root, _, files in os.walk(src):
        for f in sorted(files):
            path = os.path.join(root, f)
            z.write(path, prefix + "/" + os.path.relpath(path, src))
PY
    e2e_die "making the module proxy's zip"

hg_port=""
for ((attempt = 0; attempt < 5; attempt++)); do
    port=$(free_port) || e2e_die "no free port for hg serve"
    hg serve -R "$T/work/hg" -a 127.0.0.1 -p "$port" >"$T/hg.log" 2>&1 &
    pid=$!
    e2e_track_pid "$pid"
    if wait_port "$port" "$pid" 10; then
        hg_port=$port
        break
    fi
    stop_pid "$pid"
    e2e_forget_pid "$pid"
done
[[ -n $hg_port ]] || e2e_die "hg serve starts" "$T/hg.log"

sock=$T/fcgiwrap.sock
"$fcgiwrap" -c 2 -s "unix:$sock" >"$T/fcgiwrap.log" 2>&1 &
e2e_track_pid $!
for ((i = 0; i < 100; i++)); do
    [[ -S $sock ]] && break
    sleep 0.1
done
[[ -S $sock ]] || e2e_die "fcgiwrap starts" "$T/fcgiwrap.log"

dead_port=$(free_port) || e2e_die "no free port for the repository that does not answer"

# --- the front and the server -------------------------------------------------------

ndir=$T/nginx
mkdir -p "$ndir/temp"

# page HOST PATH GO-IMPORT...: an nginx location answering one discovery
# page with the go-import tags given.
page() {
    local path=$1 tags="" t
    shift
    for t in "$@"; do
        tags+="<meta name=\"go-import\" content=\"$t\">"
    done
    printf '        location = %s { default_type text/html; return 200 '"'"'<!DOCTYPE html><html><head>%s</head><body>ok</body></html>'"'"'; }\n' \
        "$path" "$tags"
}

# static_server HOST LOCATIONS: an https server of nginx's own for HOST;
# every path not listed is 404 in plain text.
static_server() {
    printf '    server {\n        listen 127.0.0.1:%s ssl;\n        server_name %s;\n' "$tls_port" "$1"
    printf '        ssl_certificate %s;\n        ssl_certificate_key %s;\n' "${3:-$T/server.crt}" "${4:-$T/server.key}"
    printf '%s\n        location / { default_type text/plain; return 404 "not here\\n"; }\n    }\n' "$2"
}

git_https() {
    printf 'https://127.0.0.1:%s/git/%s' "$tls_port" "$1"
}

write_site() {
    local r
    r=$(git_https hello)
    {
        cat <<CONF
    server {
        listen 127.0.0.1:$tls_port ssl default_server;
        server_name go.vanity.test 127.0.0.1;
        ssl_certificate $T/server.crt;
        ssl_certificate_key $T/server.key;
        location ~ ^/git(/.*)\$ {
            fastcgi_param SCRIPT_FILENAME $gitbackend;
            fastcgi_param GIT_PROJECT_ROOT $repos;
            fastcgi_param GIT_HTTP_EXPORT_ALL "";
            fastcgi_param PATH_INFO \$1;
            fastcgi_param QUERY_STRING \$query_string;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param CONTENT_TYPE \$content_type;
            fastcgi_param CONTENT_LENGTH \$content_length;
            fastcgi_param REMOTE_ADDR \$remote_addr;
            fastcgi_param SERVER_PROTOCOL \$server_protocol;
            fastcgi_pass unix:$sock;
        }
        location / {
            proxy_pass http://127.0.0.1:$E2E_VELMORA_PORT;
            proxy_set_header Host \$host;
        }
    }
    server {
        listen 127.0.0.1:$http_port;
        server_name httponly.vanity.test;
$(page /hello "httponly.vanity.test/hello git $(git_https httponly-hello)")
    }
CONF
        static_server wrongprefix.vanity.test "$(page /hello "elsewhere.vanity.test/hello git $r")"
        static_server rootless.vanity.test "$(page /mod/sub "rootless.vanity.test/mod git $r")"
        static_server differs.vanity.test "$(page /mod/sub "differs.vanity.test/mod git $r")
$(page /mod "differs.vanity.test/mod git $(git_https other)")"
        # No </head>: the scan stops at <body>.
        static_server afterbody.vanity.test \
            "        location = /hello { default_type text/html; return 200 '<html><head><title>x</title><body><meta name=\"go-import\" content=\"afterbody.vanity.test/hello git $r\"></body></html>'; }"
        static_server twotags.vanity.test \
            "$(page /hello "twotags.vanity.test/hello git $r" "twotags.vanity.test git $r")"
        static_server gitproto.vanity.test \
            "$(page /hello "gitproto.vanity.test/hello git git://127.0.0.1:$E2E_GIT_PORT/gitproto-hello")"
        static_server hg.vanity.test "$(page /hello "hg.vanity.test/hello hg http://127.0.0.1:$hg_port/")"
        static_server norepo.vanity.test \
            "$(page /hello "norepo.vanity.test/hello git https://127.0.0.1:$dead_port/git/hello")"
        static_server redirect.vanity.test "        location = /hello { return 302 https://go.vanity.test/hello?go-get=1; }
        location = /ok { return 302 https://pages.vanity.test/ok?go-get=1; }
        location = /plain { return 302 http://httponly.vanity.test/hello?go-get=1; }"
        static_server pages.vanity.test "$(page /ok "redirect.vanity.test/ok git $(git_https redirect-ok)")
        location /proxy/ { alias $T/proxy/; default_type text/plain; }"
        static_server subdir.vanity.test "$(page /hello "subdir.vanity.test/hello git $(git_https subdir-hello) libs/hello")"
        static_server modproxy.vanity.test "$(page /hello "modproxy.vanity.test/hello mod https://pages.vanity.test/proxy")"
        static_server modmissing.vanity.test \
            "$(page /hello "modmissing.vanity.test/hello mod https://pages.vanity.test/proxy")"
        static_server stale.vanity.test "$(page /hello "stale.vanity.test/hello git $(git_https old-hello)")"
        static_server untrusted.vanity.test "$(page /hello "untrusted.vanity.test/hello git $(git_https untrusted-hello)")" \
            "$T/rogue.crt" "$T/rogue.key"
    } >"$ndir/site.conf"
}

# Velmora names the front's port in its repository URLs, and the front
# names Velmora's: the front's ports are chosen first, and both start again
# on other ports should one be taken meanwhile.
started=""
for ((attempt = 0; attempt < 3; attempt++)); do
    tls_port=$(free_port) && http_port=$(free_port) || e2e_die "free ports for the front"
    [[ $tls_port != "$http_port" ]] || continue
    cat >"$T/zones.yml" <<EOF2
zones:
  - name: Vanity
    domains: [go.vanity.test]
    basePath: go.vanity.test
    basePrefixURL: https://127.0.0.1:$tls_port/git
  - name: Stale
    domains: [stale.vanity.test]
    basePath: stale.vanity.test
    basePrefixURL: https://127.0.0.1:$tls_port/git
EOF2
    e2e_start_velmora "$velmora" "$T/zones.yml"
    write_site
    deploy_nginx_conf "$ndir" 256 '$host "$request" $status'
    nginx=$(command -v nginx)
    "$nginx" -p "$ndir" -c "$ndir/nginx.conf" -e "$ndir/error.log" >"$ndir/nginx.out" 2>&1 &
    pid=$!
    e2e_track_pid "$pid"
    if wait_port "$tls_port" "$pid" 10 && port_answers "$http_port"; then
        started=yes
        break
    fi
    stop_pid "$pid"
    e2e_forget_pid "$pid"
    stop_pid "$E2E_VELMORA_PID"
    e2e_forget_pid "$E2E_VELMORA_PID"
done
[[ -n $started ]] || e2e_die "nginx starts before Velmora" "$ndir/error.log"
e2e_note "front on 127.0.0.1:$tls_port (https) and :$http_port (http), velmora on :$E2E_VELMORA_PORT"

# A front that takes connections and never answers: a listening socket
# that accepts nothing.
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1] + ".tmp", "w").write("%d\n" % s.getsockname()[1])
__import__("os").rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(600)' "$T/silent.port" >"$T/silent.log" 2>&1 &
e2e_track_pid $!
for ((i = 0; i < 100; i++)); do
    [[ -s $T/silent.port ]] && break
    sleep 0.1
done
[[ -s $T/silent.port ]] || e2e_die "the silent front starts" "$T/silent.log"

rules=("silent.vanity.test:443=127.0.0.1:$(cat "$T/silent.port")")
for n in "${names[@]}"; do
    [[ $n == httponly || $n == silent ]] || rules+=("$n.vanity.test:443=127.0.0.1:$tls_port")
done
rules+=("httponly.vanity.test:80=127.0.0.1:$http_port")
python3 "$here/connect-proxy.py" "$T/proxy.port" "${rules[@]}" >"$T/proxy.log" 2>&1 &
proxy_pid=$!
e2e_track_pid "$proxy_pid"
for ((i = 0; i < 100; i++)); do
    [[ -s $T/proxy.port ]] && break
    sleep 0.1
done
[[ -s $T/proxy.port ]] || e2e_die "the forward proxy starts" "$T/proxy.log"
proxy="http://127.0.0.1:$(cat "$T/proxy.port")"

# --- the cases ------------------------------------------------------------------

# client_env CASE: the environment the go command and the checker share,
# the go command e2e_use_go chose first on PATH (the checker reads its
# version from there), with a module cache of the case's own.
client_env() {
    local go_dir=$T/${E2E_GO_VERSION:-go}
    printf '%s\n' PATH="$(dirname "${E2E_GO:-$(realpath "$(command -v go)")}"):/usr/bin:/bin" HOME="$T/home" \
        GOPATH="$go_dir/go-$1" GOMODCACHE="$go_dir/go-$1/pkg/mod" GOCACHE="$go_dir/gocache" GOENV=off \
        GOTOOLCHAIN=local \
        GOPROXY=direct GOSUMDB=off GONOSUMDB= GONOSUMCHECK=1 GOPRIVATE= GOFLAGS=-mod=mod \
        HTTPS_PROXY="$proxy" HTTP_PROXY="$proxy" https_proxy="$proxy" http_proxy="$proxy" \
        NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 SSL_CERT_FILE="$T/ca.crt" GIT_SSL_CAINFO="$T/ca.crt" \
        GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0
}

# A case: name | import path | what go get does (ok, fail, or ok-from-1.25
# for a page only Go 1.25 and later can use) | a text the checker's report
# must hold (an extended regular expression) | more environment for both.
cases=(
    "working|go.vanity.test/hello|ok|verdict: go get would work|"
    "a package below the module, whose root page agrees|go.vanity.test/hello/sub|ok|prefix go.vanity.test/hello: its own page|"
    "wrong prefix|wrongprefix.vanity.test/hello|fail|meta tag elsewhere.vanity.test/hello did not match import path wrongprefix.vanity.test/hello|"
    "root page missing|rootless.vanity.test/mod/sub|fail|reading https://rootless.vanity.test/mod\\?go-get=1: 404 Not Found|"
    "root page different|differs.vanity.test/mod/sub|fail|disagree about go-import for differs.vanity.test/mod|"
    "http only|httponly.vanity.test/hello|fail|falls back to http only for the paths GOINSECURE names|"
    "http only, GOINSECURE names it|httponly.vanity.test/hello|ok|security: GOINSECURE|GOINSECURE=httponly.vanity.test"
    "untrusted certificate|untrusted.vanity.test/hello|fail|certificate: not trusted|"
    "untrusted certificate, GOINSECURE names it|untrusted.vanity.test/hello|ok|security: GOINSECURE: http is tried when https fails, and certificates are not verified|GOINSECURE=*.vanity.test"
    "repository not answering|norepo.vanity.test/hello|fail|repository: git ls-remote -q -- https://127.0.0.1:$dead_port/git/hello: no answer|"
    "git:// repository|gitproto.vanity.test/hello|ok|git:// is not a secure scheme|"
    "git:// repository, GIT_ALLOW_PROTOCOL without git|gitproto.vanity.test/hello|fail|transport 'git' not allowed|GIT_ALLOW_PROTOCOL=https"
    "tag after <body>|afterbody.vanity.test/hello|fail|comes after <body>, where the go command stops reading|"
    "two matching go-import tags|twotags.vanity.test/hello|fail|multiple meta tags match import path \"twotags.vanity.test/hello\"|"
    "redirect to another host, which names itself|redirect.vanity.test/hello|fail|redirected to https://go.vanity.test/hello.*|"
    "redirect to another host, which names the path|redirect.vanity.test/ok|ok|redirected to https://pages.vanity.test/ok|"
    "redirect from https to http|redirect.vanity.test/plain|fail|redirected from secure URL https://redirect.vanity.test/plain\\?go-get=1 to insecure URL|"
    "go.mod declaring another path|go.vanity.test/misnamed|fail|module declares its path as: go.vanity.test/elsewhere|"
    "hg repository|hg.vanity.test/hello|ok|hg identify -- http://127.0.0.1:$hg_port/: answered|"
    "a module proxy (mod)|modproxy.vanity.test/hello|ok|GET https://pages.vanity.test/proxy/modproxy.vanity.test/hello/@v/list: 1 version|"
    "a module proxy without the module|modmissing.vanity.test/hello|fail|reading https://pages.vanity.test/proxy/modmissing.vanity.test/hello/@v/list: 404 Not Found|"
    "only a go-import of four fields|subdir.vanity.test/hello|ok-from-1.25|has a fourth field \\(a subdirectory\\): Go 1.25 and later read it|"
)

# run_cases: the table with the go command e2e_use_go chose.
run_cases() {
    local index=0 entry name path want cause extra app go_status check_status go_said check_said
    local dir=$T/$E2E_GO_VERSION
    for entry in "${cases[@]}"; do
        IFS='|' read -r name path want cause extra <<<"$entry"
        index=$((index + 1))
        if [[ $want == ok-from-1.25 ]]; then
            want=fail
            [[ $E2E_GO_VERSION =~ ^go1\.(2[5-9]|[3-9][0-9]) ]] && want=ok
        fi
        run_case
    done
}

# run_case: one case of run_cases, in the variables it set.
run_case() {
    mapfile -t env_list < <(client_env "$index")
    [[ -n $extra ]] && env_list+=("$extra")
    app=$dir/app-$index
    mkdir -p "$app" "$dir/check-$index"
    printf 'module example.net/app\n\ngo 1.19\n' >"$app/go.mod"
    e2e_run 100 env -i -C "$app" "${env_list[@]}" go get "$path@latest" >"$dir/go-$index.txt" 2>&1
    go_status=$?
    e2e_run 100 env -i -C "$dir/check-$index" "${env_list[@]}" "$checker" --online --deep "$path" \
        >"$dir/check-$index.txt" 2>&1
    check_status=$?
    go_said=ok
    ((go_status == 0)) || go_said=fail
    check_said=ok
    ((check_status == 0)) || check_said=fail
    { echo "--- go get $path@latest (status $go_status)"; cat "$dir/go-$index.txt";
      echo "--- velmora-check --online --deep $path (status $check_status)"; cat "$dir/check-$index.txt"; } \
        >"$dir/case-$index.txt"
    if [[ $go_said == "$want" && $check_said == "$want" ]]; then
        e2e_pass "$name: go get and the checker agree ($want)"
    else
        e2e_fail "$name: go get and the checker agree (want $want; go $go_said, checker $check_said)" \
            "$dir/case-$index.txt"
    fi
    if grep -qE -- "$cause" "$dir/check-$index.txt"; then
        e2e_pass "$name: the checker names the cause"
    else
        e2e_fail "$name: the checker names the cause (/$cause/)" "$dir/case-$index.txt"
    fi
}

go_commands=$(e2e_go_commands) || { printf "%s\n" "$go_commands"; e2e_die "the go commands to test with"; }
for go in $go_commands; do
    e2e_use_go "$go"
    run_cases
done
E2E_PREFIX=""

# A front that never answers: the go command gives up on the TLS handshake
# (or is stopped here); the checker ends within its --timeout.
mapfile -t env_list < <(client_env silent)
mkdir -p "$T/app-silent"
printf 'module example.net/app\n\ngo 1.19\n' >"$T/app-silent/go.mod"
e2e_run 40 env -i -C "$T/app-silent" "${env_list[@]}" go get silent.vanity.test/hello@latest >"$T/go-silent.txt" 2>&1
go_status=$?
start=$SECONDS
e2e_run 40 env -i -C "$T" "${env_list[@]}" "$checker" --online --timeout 2s silent.vanity.test/hello \
    >"$T/check-silent.txt" 2>&1
check_status=$?
e2e_check "a front that never answers: go get and the checker agree (fail), the checker within its bound" \
    bash -c '(($0 != 0 && $1 != 0 && $2 < 20)) && grep -q "timed out after" "$3"' \
    "$go_status" "$check_status" "$((SECONDS - start))" "$T/check-silent.txt"

# --insecure does for every path what GOINSECURE does for those it names.
mapfile -t env_list < <(client_env insecure)
out=$T/insecure.txt
e2e_run 100 env -i -C "$T" "${env_list[@]}" "$checker" --online --insecure httponly.vanity.test/hello \
    >"$out" 2>&1
status=$?
e2e_check "--insecure: the http only host works over http" \
    bash -c '(($0 == 0)) && grep -qF "get http://httponly.vanity.test/hello?go-get=1: 200 OK" "$1"' "$status" "$out"

# --connect-to instead of the proxy: the name is still the one sent and
# checked in the certificate.
mapfile -t env_list < <(client_env connect-to | grep -viE '^(https?_proxy)=')
out=$T/connect-to.txt
e2e_run 100 env -i -C "$T" "${env_list[@]}" "$checker" --online \
    --connect-to "go.vanity.test:443:127.0.0.1:$tls_port" go.vanity.test/hello >"$out" 2>&1
status=$?
e2e_check "--connect-to: go.vanity.test/hello works without a proxy" \
    bash -c '(($0 == 0)) && grep -qF "get https://go.vanity.test/hello?go-get=1: 200 OK" "$1"' "$status" "$out"

# With the server's own configuration: the live answer of a zone beside
# what the zone would serve.
mapfile -t env_list < <(client_env config)
out=$T/config.txt
e2e_run 100 env -i -C "$T/velmora" "${env_list[@]}" "$checker" --online go.vanity.test/hello \
    stale.vanity.test/hello >"$out" 2>&1
e2e_check "with a configuration: the front answers as the zone would" \
    grep -qF "configuration: the same go-import and go-source as this configuration serves" "$out"
e2e_check "with a configuration: the stale page is told apart, with both go-imports" \
    grep -qF "go-import: live stale.vanity.test/hello git $(git_https old-hello); configured stale.vanity.test/hello git $(git_https hello)" "$out"
e2e_check "with a configuration: the configuration's own report comes first" \
    grep -qF "OK: velmora would start with this configuration" "$out"

e2e_finish
