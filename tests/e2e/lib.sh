# shellcheck shell=bash disable=SC2034 # the ports are read by the scripts
# Shared pieces of the end-to-end tests: a scratch directory, bounded waits,
# free loopback ports, processes that are always stopped by PID, and a tally
# of checks. Source it from a test script; never run it on its own.

# shellcheck source=../support/shell/loopback.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell/loopback.sh"

E2E_PASSED=0
E2E_FAILED=0
E2E_PIDS=()
E2E_TMP=""
E2E_VELMORA_PID=""
E2E_VELMORA_PORT=""
E2E_VELMORA_LOG=""
E2E_WATCHDOG_PID=""
E2E_GIT_PORT=""
E2E_DEAD_PORT=""
E2E_GO=""
E2E_GO_VERSION=""
E2E_PREFIX=""

e2e_note() {
    printf '# %s\n' "$*"
}

e2e_pass() {
    E2E_PASSED=$((E2E_PASSED + 1))
    printf 'ok   - %s%s\n' "$E2E_PREFIX" "$1"
}

# The optional second argument is a file whose text explains the failure.
e2e_fail() {
    E2E_FAILED=$((E2E_FAILED + 1))
    printf 'FAIL - %s%s\n' "$E2E_PREFIX" "$1"
    if [[ -n ${2:-} && -s ${2:-} ]]; then
        sed -e 's/^/       | /' -e '$a\' "$2" | head -n 60
    fi
}

# e2e_check NAME COMMAND...: the check passes when COMMAND succeeds; what
# it printed is shown only when it fails.
e2e_check() {
    local name=$1 out
    shift
    out=$(mktemp "$E2E_TMP/check.XXXXXX")
    if "$@" >"$out" 2>&1; then
        e2e_pass "$name"
    else
        e2e_fail "$name" "$out"
    fi
    rm -f "$out"
}

e2e_finish() {
    printf '%d passed, %d failed\n' "$E2E_PASSED" "$E2E_FAILED"
    if ((E2E_FAILED > 0)); then
        exit 1
    fi
    exit 0
}

# Aborts the whole script: for set-up steps without which no check means
# anything.
e2e_die() {
    printf 'FAIL - %s\n' "$1"
    if [[ -n ${2:-} && -s ${2:-} ]]; then
        sed -e 's/^/       | /' -e '$a\' "$2" | head -n 60
    fi
    E2E_FAILED=$((E2E_FAILED + 1))
    e2e_finish
}

# Re-runs the calling script in a network namespace of its own with only
# loopback up, so nothing the test starts can reach another host even by
# mistake. Where namespaces are unavailable the test still only ever names
# 127.0.0.1.
e2e_enter_netns() {
    if [[ -n ${VELMORA_E2E_NETNS:-} ]]; then
        return 0
    fi
    local how
    if command -v unshare >/dev/null && command -v ip >/dev/null; then
        # Without root a user namespace may still grant a network namespace.
        for how in -n -rn; do
            if unshare "$how" sh -c 'ip link set lo up' 2>/dev/null; then
                export VELMORA_E2E_NETNS=new
                exec unshare "$how" bash -c 'ip link set lo up || exit 1; exec bash "$@"' \
                    bash "$0" "$@"
            fi
        done
    fi
    export VELMORA_E2E_NETNS=shared
}

e2e_cleanup() {
    local pid
    trap - TERM INT
    for pid in "${E2E_PIDS[@]}"; do
        stop_pid "$pid"
    done
    E2E_PIDS=()
    if [[ -n $E2E_WATCHDOG_PID ]]; then
        kill -TERM "$E2E_WATCHDOG_PID" 2>/dev/null
        wait "$E2E_WATCHDOG_PID" 2>/dev/null
    fi
    if [[ -n $E2E_TMP && -d $E2E_TMP && -z ${VELMORA_E2E_KEEP:-} ]]; then
        # The module cache is read-only by design.
        chmod -R u+w "$E2E_TMP" 2>/dev/null
        rm -rf "$E2E_TMP"
    fi
}

# Every process the test starts is also listed in a file, so that the
# watchdog can stop it should this shell be killed outright.
e2e_track_pid() {
    E2E_PIDS+=("$1")
    printf '%s\n' "${E2E_PIDS[@]}" >"$E2E_TMP/pids"
}

e2e_forget_pid() {
    local pid=$1 kept=() p
    for p in "${E2E_PIDS[@]}"; do
        [[ $p == "$pid" ]] || kept+=("$p")
    done
    E2E_PIDS=("${kept[@]}")
    printf '%s\n' "${E2E_PIDS[@]}" >"$E2E_TMP/pids"
}

# Ends the test with SIGTERM (and so with its cleanup) once SECONDS have
# passed, and stops the listed processes itself if this shell vanished
# without cleaning up.
e2e_start_watchdog() {
    local seconds=$1 main=$$ tmp=$E2E_TMP
    (
        trap 'exit 0' TERM
        for ((i = 0; i < seconds * 10; i++)); do
            if ! kill -0 "$main" 2>/dev/null; then
                while read -r pid; do
                    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
                done <"$tmp/pids"
                chmod -R u+w "$tmp" 2>/dev/null
                rm -rf "$tmp"
                exit 0
            fi
            sleep 0.1
        done
        echo "FAIL - the test ran out of its ${seconds} s" >&2
        kill -TERM "$main"
    ) &
    E2E_WATCHDOG_PID=$!
}

# e2e_run SECONDS COMMAND...: runs COMMAND with a time bound, in the
# background so that a SIGTERM to the test is acted on at once.
e2e_run() {
    local seconds=$1 pid status
    shift
    # Background jobs read /dev/null unless told otherwise; keep the
    # caller's standard input.
    timeout -k 5 "$seconds" "$@" <&0 &
    pid=$!
    e2e_track_pid "$pid"
    wait "$pid"
    status=$?
    e2e_forget_pid "$pid"
    return "$status"
}

# e2e_init SECONDS: the scratch directory, the traps and the watchdog.
e2e_init() {
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e.XXXXXX")
    : >"$E2E_TMP/pids"
    trap e2e_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    e2e_start_watchdog "${1:-200}"
    # Git must not read the machine's or the user's configuration.
    export HOME="$E2E_TMP/home"
    export GIT_CONFIG_NOSYSTEM=1
    export GIT_AUTHOR_NAME=Velmora GIT_AUTHOR_EMAIL=e2e@example.invalid
    export GIT_COMMITTER_NAME=Velmora GIT_COMMITTER_EMAIL=e2e@example.invalid
    mkdir -p "$HOME"
    e2e_note "scratch directory $E2E_TMP, network namespace: ${VELMORA_E2E_NETNS:-shared}"
}

e2e_require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || e2e_die "required tool '$tool' not found"
    done
}

# e2e_start_git_daemon BASEDIR: serves every repository under BASEDIR over
# git:// on a free loopback port, printed into E2E_GIT_PORT.
e2e_start_git_daemon() {
    local base=$1 port pid attempt log="$E2E_TMP/git-daemon.log"
    local daemon
    daemon="$(git --exec-path)/git-daemon"
    [[ -x $daemon ]] || e2e_die "git-daemon not found at $daemon"
    for ((attempt = 0; attempt < 5; attempt++)); do
        port=$(free_port) || e2e_die "no free port for git daemon"
        # The daemon itself, not the git wrapper, so that its PID is the one
        # we stop.
        "$daemon" --listen=127.0.0.1 --port="$port" --export-all \
            --base-path="$base" --reuseaddr --informative-errors \
            --verbose "$base" >"$log" 2>&1 &
        pid=$!
        e2e_track_pid "$pid"
        if wait_port "$port" "$pid" 10; then
            E2E_GIT_PORT=$port
            e2e_note "git daemon pid $pid on 127.0.0.1:$port"
            return 0
        fi
        stop_pid "$pid"
        e2e_forget_pid "$pid"
    done
    e2e_die "git daemon did not start" "$log"
}

# e2e_make_repo WORKDIR BAREDIR: turns the files already in WORKDIR into a
# repository with one commit tagged v1.0.0 and publishes it as a bare
# repository at BAREDIR. Later commits go through e2e_commit_and_publish.
e2e_make_repo() {
    local work=$1 bare=$2
    git -C "$work" init -q -b main &&
        git -C "$work" add -A &&
        git -C "$work" commit -q -m "v1.0.0" &&
        git -C "$work" tag -a v1.0.0 -m "v1.0.0" &&
        mkdir -p "$(dirname "$bare")" &&
        git clone -q --bare "$work" "$bare"
}

e2e_commit_and_publish() {
    local work=$1 bare=$2 message=$3
    git -C "$work" add -A &&
        git -C "$work" commit -q -m "$message" &&
        git -C "$work" push -q "$bare" main
}

# e2e_start_velmora BINARY ZONES_FILE: runs the server in a directory of its
# own with a .env naming its data directory and a configuration made of a
# listen section on a free loopback port and the zones in ZONES_FILE. Sets
# E2E_VELMORA_PORT, E2E_VELMORA_PID and E2E_VELMORA_LOG.
e2e_start_velmora() {
    local binary=$1 zones=$2 dir="$E2E_TMP/velmora" port pid attempt
    mkdir -p "$dir/data"
    printf 'DIR_DATA=%s/data\n' "$dir" >"$dir/.env"
    E2E_VELMORA_LOG="$dir/velmora.log"
    for ((attempt = 0; attempt < 5; attempt++)); do
        port=$(free_port) || e2e_die "no free port for velmora"
        {
            printf 'listen:\n  web: 127.0.0.1:%s\n  readTimeout: 10s\n  writeTimeout: 10s\n' "$port"
            cat "$zones"
        } >"$dir/data/config.yml"
        (cd "$dir" && exec "$binary") >"$dir/velmora.out" 2>"$E2E_VELMORA_LOG" &
        pid=$!
        e2e_track_pid "$pid"
        if wait_port "$port" "$pid" 20; then
            E2E_VELMORA_PORT=$port
            E2E_VELMORA_PID=$pid
            e2e_note "velmora pid $pid on 127.0.0.1:$port"
            return 0
        fi
        stop_pid "$pid"
        e2e_forget_pid "$pid"
        # Only a lost race for the port is worth another try.
        grep -q '\[Http\] Error trying to host' "$E2E_VELMORA_LOG" || break
    done
    e2e_die "velmora did not start" "$E2E_VELMORA_LOG"
}

# Stops the server with SIGTERM and passes when it goes in order: exit
# status 0 and its goodbye line (under the sanitizers a leak report would
# change the status).
e2e_stop_velmora_check() {
    local pid=$E2E_VELMORA_PID status i out="$E2E_TMP/stop.txt"
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        stop_pid "$pid"
        e2e_forget_pid "$pid"
        e2e_fail "velmora stops within 10 s of SIGTERM" "$E2E_VELMORA_LOG"
        return
    fi
    wait "$pid"
    status=$?
    e2e_forget_pid "$pid"
    if [[ $status -eq 0 ]] && grep -q '\[Main\] Goodbye' "$E2E_VELMORA_LOG"; then
        e2e_pass "velmora stops in order on SIGTERM (status 0, goodbye logged)"
    else
        { echo "exit status $status"; tail -n 40 "$E2E_VELMORA_LOG"; } >"$out"
        e2e_fail "velmora stops in order on SIGTERM (status 0, goodbye logged)" "$out"
    fi
}

# e2e_write_module DIR MODULE WORD PACKAGE: a module with a root package
# PACKAGE (in PACKAGE.go) and a subpackage whose texts carry the module path
# and WORD, so each revision is recognisable.
e2e_write_module() {
    local dir=$1 module=$2 word=$3 package=$4
    mkdir -p "$dir/sub"
    printf 'module %s\n\ngo 1.19\n' "$module" >"$dir/go.mod"
    printf 'package %s\n\nfunc Greeting() string { return "%s %s" }\n' \
        "$package" "$module" "$word" >"$dir/$package.go"
    printf 'package sub\n\nfunc Name() string { return "%s/sub %s" }\n' \
        "$module" "$word" >"$dir/sub/sub.go"
}

# e2e_go_commands: the go commands the tests run with, one a line: the
# system's (Debian 12's go 1.19) and the current one that
# scripts/fetch-current-go.sh put into the build tree, named by
# VELMORA_CURRENT_GO. Without the current one the test cannot say what it
# must, so it stops.
e2e_go_commands() {
    local current=${VELMORA_CURRENT_GO:-}
    realpath "$(command -v go)" || e2e_die "no go command on PATH"
    if [[ -z $current || ! -x $current ]]; then
        e2e_die "the current go command is missing (${current:-VELMORA_CURRENT_GO unset}): run scripts/fetch-current-go.sh"
    fi
    realpath "$current"
}

# e2e_use_go GO: the go command the following checks run with, with caches
# of its own, so each one fetches everything itself. Every check's name
# then starts with its version.
e2e_use_go() {
    E2E_GO=$1
    E2E_GO_VERSION=$(env -i HOME="$E2E_TMP" GOTOOLCHAIN=local "$E2E_GO" env GOVERSION 2>/dev/null)
    [[ -n $E2E_GO_VERSION ]] || e2e_die "$E2E_GO does not run"
    E2E_PREFIX="[$E2E_GO_VERSION] "
    mkdir -p "$E2E_TMP/$E2E_GO_VERSION/gohome" "$E2E_TMP/$E2E_GO_VERSION/gopath" "$E2E_TMP/$E2E_GO_VERSION/gocache"
    e2e_note "go command: $("$E2E_GO" version) ($E2E_GO)"
}

# e2e_go_checks_then_finish NAME: the test's go_checks once with each go
# command, then its end: Velmora stopped and its log checked, the time the
# test NAME took since $started, the verdict.
e2e_go_checks_then_finish() {
    local go
    for go in $(e2e_go_commands); do
        e2e_use_go "$go"
        go_checks
    done
    E2E_PREFIX=""
    e2e_stop_velmora_check
    e2e_note "$1 took $((SECONDS - started)) s"
    e2e_finish
}

# e2e_go DIR GOPROXY GOINSECURE ARGS...: the go command in DIR (the one
# e2e_use_go chose, else the system's) with a clean environment and its
# caches in the scratch directory. HTTP_PROXY carries
# its requests to Velmora; HTTPS_PROXY names E2E_DEAD_PORT, where nothing
# listens, so an https attempt fails at once.
e2e_go() {
    local dir=$1 proxy=$2 insecure=$3 gobin gitbin
    shift 3
    local gohome=$E2E_TMP/${E2E_GO_VERSION:-.}
    gobin=$(dirname "${E2E_GO:-$(realpath "$(command -v go)")}")
    gitbin=$(dirname "$(command -v git)")
    e2e_run 90 env -i -C "$dir" \
        PATH="$gobin:$gitbin:/usr/bin:/bin" \
        HOME="$gohome/gohome" GOPATH="$gohome/gopath" GOMODCACHE="$gohome/gopath/pkg/mod" \
        GOCACHE="$gohome/gocache" GOENV=off GOTOOLCHAIN=local \
        GOPROXY="$proxy" GOSUMDB=off GONOSUMDB= GOPRIVATE= GOFLAGS=-mod=mod \
        GOINSECURE="$insecure" \
        HTTP_PROXY="http://127.0.0.1:$E2E_VELMORA_PORT" HTTPS_PROXY="http://127.0.0.1:$E2E_DEAD_PORT" \
        GIT_ALLOW_PROTOCOL=git GIT_TERMINAL_PROMPT=0 GIT_CONFIG_NOSYSTEM=1 \
        go "$@"
}

# e2e_json_field FIELD FILE: the string value of FIELD in the go command's
# -json output.
e2e_json_field() {
    sed -n "s/^[[:space:]]*\"$1\": \"\\(.*\\)\",\\{0,1\\}\$/\\1/p" "$2" | head -n 1
}
