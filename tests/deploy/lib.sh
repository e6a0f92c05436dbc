# Shared pieces of the deployment tests: a scratch directory, a tally of
# checks, free loopback ports and processes stopped by their PID. Source it
# from a test script.

source "$(dirname "${BASH_SOURCE[0]}")/../support/shell/loopback.sh"

DEPLOY_PASSED=0
DEPLOY_FAILED=0
DEPLOY_PIDS=()
DEPLOY_TMP=""

deploy_pass() {
    DEPLOY_PASSED=$((DEPLOY_PASSED + 1))
    printf 'ok   - %s\n' "$1"
}

# deploy_fail NAME [FILE|TEXT]: the optional second argument explains.
deploy_fail() {
    DEPLOY_FAILED=$((DEPLOY_FAILED + 1))
    printf 'FAIL - %s\n' "$1"
    if [[ -n ${2:-} ]]; then
        if [[ -f $2 ]]; then
            sed -e 's/^/       | /' "$2" | head -n 60
        else
            printf '%s\n' "$2" | sed -e 's/^/       | /' | head -n 60
        fi
    fi
}

# deploy_expect NAME COMMAND...: passes when COMMAND succeeds.
deploy_expect() {
    local name=$1
    shift
    if "$@"; then
        deploy_pass "$name"
    else
        deploy_fail "$name"
    fi
}

deploy_finish() {
    printf '%d passed, %d failed\n' "$DEPLOY_PASSED" "$DEPLOY_FAILED"
    ((DEPLOY_FAILED == 0)) || exit 1
    exit 0
}

# A test that cannot run here reports itself skipped (CTest's SKIP_RETURN_CODE).
deploy_skip() {
    printf 'skipped: %s\n' "$1"
    exit 77
}

deploy_die() {
    deploy_fail "$@"
    deploy_finish
}

deploy_cleanup() {
    local pid
    for pid in "${DEPLOY_PIDS[@]}"; do
        stop_pid "$pid"
    done
    DEPLOY_PIDS=()
    if [[ -n $DEPLOY_TMP && -d $DEPLOY_TMP && -z ${VELMORA_DEPLOY_KEEP:-} ]]; then
        rm -rf "$DEPLOY_TMP"
    fi
}

deploy_init() {
    DEPLOY_TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deploy.XXXXXX")
    trap deploy_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# deploy_messages FILE: the server's log without the date and time that
# begin its lines, and without its progress lines, leaving the message it
# stopped on (several lines when the error's text has line feeds).
deploy_messages() {
    sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##' "$1" | grep -v '^\[Main\] '
}

# deploy_start_velmora BINARY DIR CONFIG-WITHOUT-LISTEN: runs the server in
# DIR (which holds its .env) on a free loopback port, the listen section
# prepended to the given zones. Sets VELMORA_PORT and VELMORA_PID.
deploy_start_velmora() {
    local binary=$1 dir=$2 zones=$3 port pid attempt
    for ((attempt = 0; attempt < 5; attempt++)); do
        port=$(free_port) || return 1
        printf 'listen:\n  web: 127.0.0.1:%s\n  readTimeout: 30s\n  writeTimeout: 10s\n%s' "$port" "$zones" \
            >"$dir/config.yml"
        (cd "$dir" && exec "$binary") >"$dir/velmora.out" 2>"$dir/velmora.log" &
        pid=$!
        DEPLOY_PIDS+=("$pid")
        if wait_port "$port" "$pid" 20; then
            VELMORA_PORT=$port
            VELMORA_PID=$pid
            return 0
        fi
        stop_pid "$pid"
    done
    return 1
}

# deploy_nginx_conf DIR WORKER-CONNECTIONS LOG-FORMAT [HTTP-LINE]: the main
# nginx.conf in DIR, run in the foreground by this user and keeping all its
# files in DIR; the site itself comes from DIR/site.conf. A given HTTP-LINE
# (even an empty one) stands first in the http block.
deploy_nginx_conf() {
    local ndir=$1 connections=$2 format=$3 user_line="" http_line=""
    if [[ $(id -u) == 0 ]]; then
        user_line="user root;"
    fi
    if (($# >= 4)); then
        http_line="    $4"$'\n'
    fi
    cat >"$ndir/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $ndir/nginx.pid;
error_log $ndir/error.log info;
events {
    worker_connections $connections;
}
http {
${http_line}    log_format front '$format';
    access_log $ndir/access.log front;
    client_body_temp_path $ndir/temp/body;
    proxy_temp_path $ndir/temp/proxy;
    fastcgi_temp_path $ndir/temp/fastcgi;
    uwsgi_temp_path $ndir/temp/uwsgi;
    scgi_temp_path $ndir/temp/scgi;
    include $ndir/site.conf;
}
CONF
}

# deploy_start_nginx NGINX DIR SITE-ON [--pass-syntax] [--wait-http]: nginx
# with DIR/nginx.conf on two free loopback ports, which SITE-ON HTTPS-PORT
# HTTP-PORT writes into DIR/site.conf. --pass-syntax counts nginx's syntax
# check as a passed check; --wait-http waits for the http port to answer as
# well. Sets NGINX_HTTPS_PORT, NGINX_HTTP_PORT and NGINX_PID, or dies.
deploy_start_nginx() {
    local nginx=$1 ndir=$2 site_on=$3 pass_syntax="" wait_http="" attempt pid https_port http_port
    shift 3
    while (($# > 0)); do
        case $1 in
        --pass-syntax) pass_syntax=yes ;;
        --wait-http) wait_http=yes ;;
        *) deploy_die "deploy_start_nginx: unknown option $1" ;;
        esac
        shift
    done
    NGINX_PID=""
    # A port found free may be taken before nginx binds it: then try others.
    for ((attempt = 0; attempt < 5; attempt++)); do
        https_port=$(free_port) || deploy_die "a free port for https"
        http_port=$(free_port) || deploy_die "a free port for http"
        [[ $https_port != "$http_port" ]] || continue
        "$site_on" "$https_port" "$http_port"
        # The syntax check binds the ports too.
        if ! timeout 30 "$nginx" -t -p "$ndir" -c "$ndir/nginx.conf" -e "$ndir/error.log" >"$ndir/syntax.log" 2>&1; then
            grep -q 'Address already in use' "$ndir/syntax.log" && continue
            deploy_die "nginx accepts the site" "$ndir/syntax.log"
        fi
        if [[ -n $pass_syntax ]]; then
            deploy_pass "nginx accepts the site"
            pass_syntax=""
        fi
        "$nginx" -p "$ndir" -c "$ndir/nginx.conf" -e "$ndir/error.log" >"$ndir/nginx.out" 2>&1 &
        pid=$!
        DEPLOY_PIDS+=("$pid")
        if wait_port "$https_port" "$pid" 10 && { [[ -z $wait_http ]] || port_answers "$http_port"; }; then
            NGINX_HTTPS_PORT=$https_port
            NGINX_HTTP_PORT=$http_port
            NGINX_PID=$pid
            return 0
        fi
        stop_pid "$pid"
    done
    deploy_die "nginx starts" "$ndir/error.log"
}

# deploy_new_case NAME: the directory DEPLOY_TMP/NAME, whose .env makes it
# its own data directory, in the variable dir.
deploy_new_case() {
    dir=$DEPLOY_TMP/$1
    mkdir -p "$dir"
    printf 'DIR_DATA=%s\n' "$dir" >"$dir/.env"
}

# deploy_run_in DIR COMMAND...: COMMAND in DIR, seeing exactly the variables
# that the .env there gives it.
deploy_run_in() {
    local dir=$1
    shift
    (cd "$dir" && exec timeout -k 2 20 env -u DIR_DATA -u CONFIG_FILE "$@")
}

# deploy_contains [-x] FILE TEXT...: every TEXT is in FILE (with -x, as a
# whole line).
deploy_contains() {
    local whole="" file text
    if [[ $1 == -x ]]; then
        whole=yes
        shift
    fi
    file=$1
    shift
    for text in "$@"; do
        if [[ -n $whole ]]; then
            if ! grep -qxF -- "$text" "$file"; then
                printf '# missing line in %s: %s\n' "$file" "$text"
                return 1
            fi
        elif ! grep -qF -- "$text" "$file"; then
            printf '# missing from %s: %s\n' "$file" "$text"
            return 1
        fi
    done
}

# deploy_cached_zone is the zone the tests put behind nginx's cache: a
# one-second max-age, so a cached page expires soon, with conditional
# requests and ranges on.
deploy_cached_zone='  - name: Example Tools
    domains: [go.example.org]
    havePageContents: true
    basePath: go.example.org
    username: example
    basePrefixURL: https://github.com
    rangeSupported: true
    cacheSettings:
      maxAge: 1
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
'

# deploy_debian_mirror: the Debian mirror this machine's apt uses for
# bookworm (VELMORA_DEBIAN_MIRROR overrides it).
deploy_debian_mirror() {
    local f mirror
    mirror=$(
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [[ -f $f ]] || continue
            awk '$1 == "deb" {
                    i = 2
                    if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == "bookworm") { print $i; exit }
                }' "$f"
        done
        for f in /etc/apt/sources.list.d/*.sources; do
            [[ -f $f ]] || continue
            awk 'BEGIN { RS = "" }
                /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && /(^|\n)Suites:([^\n]*[ \t])?bookworm([ \t\n]|$)/ {
                    if (match($0, /URIs:[ \t]*[^ \t\n]+/)) {
                        s = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", s); print s; exit
                    }
                }' "$f"
        done | head -n 1
    )
    printf '%s\n' "${VELMORA_DEBIAN_MIRROR:-${mirror:-http://deb.debian.org/debian}}"
}

# deploy_apt_proxy: debootstrap fetches with wget, which knows apt's proxy
# only from the environment.
deploy_apt_proxy() {
    local apt_proxy
    if [[ -z ${http_proxy:-} ]]; then
        apt_proxy=$(apt-config shell p Acquire::http::Proxy 2>/dev/null | sed -n "s/^p='\(.*\)'\$/\1/p")
        [[ -n $apt_proxy && $apt_proxy != DIRECT ]] && export http_proxy=$apt_proxy
    fi
}

# deploy_root_apt ROOT: name resolution and any proxy for apt in ROOT, as
# on this machine.
deploy_root_apt() {
    local f
    cp -L /etc/resolv.conf "$1/etc/resolv.conf" 2>/dev/null
    for f in /etc/apt/apt.conf.d/*; do
        [[ -f $f ]] && grep -qi 'proxy' "$f" && cp "$f" "$1/etc/apt/apt.conf.d/"
    done
}

# deploy_debian_root ROOT CACHE MIRROR [PACKAGE,...]: a pristine bookworm
# minbase root (with the packages) in ROOT, from CACHE, a tar file kept for
# a week, or made with debootstrap and kept there; VELMORA_DEB_FRESH_ROOT=1
# makes a new one. Dies when debootstrap fails.
deploy_debian_root() {
    local root=$1 cache=$2 mirror=$3 include=${4:-} started=$SECONDS
    mkdir -p "$root" "$(dirname "$cache")"
    if [[ -z ${VELMORA_DEB_FRESH_ROOT:-} && -s $cache && -n $(find "$cache" -mtime -7) &&
        $(cat "$cache.mirror" 2>/dev/null) == "$mirror" ]] && tar -xpf "$cache" -C "$root"; then
        deploy_pass "a pristine bookworm minbase root${include:+ with $include}, kept from an earlier run ($((SECONDS - started))s)"
        return 0
    fi
    rm -rf "$root" "$cache" "$cache.mirror"
    mkdir -p "$root"
    if ! timeout 600 debootstrap --variant=minbase ${include:+--include=$include} bookworm "$root" "$mirror" \
        >"$DEPLOY_TMP/debootstrap.log" 2>&1; then
        deploy_die "debootstrap makes a bookworm minbase root from $mirror" "$(tail -n 30 "$DEPLOY_TMP/debootstrap.log")"
    fi
    chroot "$root" apt-get clean
    deploy_pass "debootstrap makes a bookworm minbase root${include:+ with $include} from $mirror ($((SECONDS - started))s)"
    tar -cpf "$cache.part" -C "$root" . && mv "$cache.part" "$cache" && printf '%s\n' "$mirror" >"$cache.mirror"
}
