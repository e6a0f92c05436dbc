#!/usr/bin/env bash
# velmora-check beside the server itself: for every broken set-up both run
# in the same directory with the same environment, and the check has to
# name the very message the server stopped on. On good configurations the
# check has to pass, summarise, and show the meta contents the running
# server answers; on suspicious ones it has to warn and still pass.
#
# usage: velmora-check_test.sh VELMORA VELMORA-CHECK
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
velmora=$(realpath "$1")
check=$(realpath "$2")
deploy_init

# expect_strict CASE STATUS LAST [ARGS...]: velmora-check --strict in the
# case's directory exits with STATUS and ends with the line LAST.
expect_strict() {
    local name=$1 want=$2 last=$3 dir=$DEPLOY_TMP/$1 status
    shift 3
    deploy_run_in "$dir" "$check" --strict "$@" >"$dir/strict.out" 2>&1
    status=$?
    if [[ $status == "$want" && $(tail -n 1 "$dir/strict.out") == "$last" ]]; then
        deploy_pass "$name: --strict exits $want with \"$last\""
    else
        deploy_fail "$name: --strict exits $want with \"$last\" (status $status)" "$dir/strict.out"
    fi
}
strict_ok="OK: velmora would start with this configuration"
strict_warned="FAILED: velmora would start, but --strict fails on the warnings above"

# expect_same_stop CASE EXPECTED: the server stops with a message beginning
# with EXPECTED, and the check fails naming that whole message.
expect_same_stop() {
    local name=$1 expected=$2 dir=$DEPLOY_TMP/$1 message server_status check_status
    deploy_run_in "$dir" "$velmora" >"$dir/server.out" 2>"$dir/server.log"
    server_status=$?
    deploy_run_in "$dir" "$check" >"$dir/check.out" 2>&1
    check_status=$?
    message=$(deploy_messages "$dir/server.log")
    if [[ $server_status != 1 && $server_status != 2 ]]; then
        deploy_fail "$name: the server stops (status $server_status)" "$dir/server.log"
    elif [[ $message != "$expected"* ]]; then
        deploy_fail "$name: the server says \"$expected...\"" "$dir/server.log"
    elif [[ $check_status != 1 ]]; then
        deploy_fail "$name: the check fails (status $check_status)" "$dir/check.out"
    elif [[ $(<"$dir/check.out") != *"error: $message"* ]]; then
        deploy_fail "$name: the check names \"$message\"" "$dir/check.out"
    else
        deploy_pass "$name: both stop on \"${message%%$'\n'*}\""
    fi
}

zones='zones:
  - name: Example Tools
    domains: [go.example.org]
    havePageContents: true
    basePath: go.example.org
    username: example
    basePrefixURL: https://github.com
    suffixDirectoryURL: tree/main{/dir}
    suffixFileURL: blob/main{/dir}/{file}#L{line}
'

# --- what the server stops on -------------------------------------------

dir=$DEPLOY_TMP/no-env
mkdir -p "$dir"
printf 'listen:\n  web: 127.0.0.1:0\n' >"$dir/config.yml"
expect_same_stop no-env "Error loading .env file"

deploy_new_case bad-env
printf 'this line is neither a pair nor a comment\n' >>"$dir/.env"
expect_same_stop bad-env "Error loading .env file"

deploy_new_case no-config
expect_same_stop no-config "Failed to open config.yml"
# A configuration that would not start fails with 1 under --strict too.
expect_strict no-config 1 "FAILED: velmora would stop at start-up"

deploy_new_case config-elsewhere
printf 'CONFIG_FILE=conf/velmora.yml\n' >>"$dir/.env"
printf 'listen:\n  web: 127.0.0.1:0\n' >"$dir/config.yml"
expect_same_stop config-elsewhere "Failed to open config.yml"

deploy_new_case config-is-directory
mkdir -p "$dir/config.yml"
expect_same_stop config-is-directory "Failed to parse config.yml: "

deploy_new_case empty-config
: >"$dir/config.yml"
expect_same_stop empty-config "Failed to parse config.yml: EOF"

deploy_new_case wrong-values
printf 'listen:\n  web: 127.0.0.1:0\n  readTimeout: 30\n  identify: "true"\nzones:\n  - domains: example.org\n' \
    >"$dir/config.yml"
expect_same_stop wrong-values "Failed to parse config.yml: "

deploy_new_case duplicate-key
printf 'listen:\n  web: 127.0.0.1:0\n  web: 127.0.0.1:1\n' >"$dir/config.yml"
expect_same_stop duplicate-key "Failed to parse config.yml: "

deploy_new_case document-marker-only
printf -- '---\n' >"$dir/config.yml"
expect_same_stop document-marker-only "[Http] Invalid Listening Address"

deploy_new_case no-listen-address
printf '%s' "$zones" >"$dir/config.yml"
expect_same_stop no-listen-address "[Http] Invalid Listening Address"

deploy_new_case data-directory-under-a-file
: >"$dir/file"
printf 'DIR_DATA=%s/file/data\n' "$dir" >"$dir/.env"
expect_same_stop data-directory-under-a-file "mkdir $dir/file: not a directory"

deploy_new_case address-without-port
printf 'listen:\n  web: nonsense\n%s' "$zones" >"$dir/config.yml"
expect_same_stop address-without-port "[Http] Error trying to host the http server: "

deploy_new_case port-out-of-range
printf 'listen:\n  web: 127.0.0.1:99999\n' >"$dir/config.yml"
expect_same_stop port-out-of-range "[Http] Error trying to host the http server: "

# --- a good configuration, checked and then served ----------------------

deploy_new_case good
printf 'listen:\n  web: 127.0.0.1:0\n  readTimeout: 30s\n  writeTimeout: 1m30s\n%s' "$zones" >"$dir/config.yml"
deploy_run_in "$dir" "$check" >"$dir/check.out" 2>&1
status=$?
deploy_expect "good: the check passes" test "$status" = 0
deploy_expect "good: it summarises listen address, timeouts, zone and hosts" deploy_contains "$dir/check.out" \
    "configuration file: $dir/config.yml" \
    "listen: 127.0.0.1:0" \
    "read timeout: 30s" \
    "write timeout: 1m30s" \
    'zone 1 "Example Tools"' \
    "hosts: go.example.org" \
    "go-import: go.example.org/repo git https://github.com/example/repo" \
    "go-source: go.example.org/repo https://github.com/example/repo https://github.com/example/repo/tree/main{/dir} https://github.com/example/repo/blob/main{/dir}/{file}#L{line}" \
    "OK: velmora would start"
deploy_expect "good: no warning, no error" bash -c '! grep -qE "^(warning|error): " "$0"' "$dir/check.out"

if deploy_start_velmora "$velmora" "$dir" "$zones"; then
    deploy_run_in "$dir" "$check" go.example.org/tools/cmd/x >"$dir/lookup.out" 2>&1
    status=$?
    served=$(curl -sS --noproxy '*' --max-time 5 -H 'Host: go.example.org' \
        "http://127.0.0.1:$VELMORA_PORT/tools/cmd/x?go-get=1" |
        sed -n 's/.*<meta name="go-import" content="\([^"]*\)">.*/\1/p')
    deploy_expect "good: the server answers go-import \"$served\"" test -n "$served"
    deploy_expect "good: the check shows the same go-import for the import path" \
        deploy_contains "$dir/lookup.out" "go.example.org/tools/cmd/x: zone 1" "go-import: $served"
    deploy_expect "good: with the server running the check warns of the taken address and passes" \
        bash -c '[[ $1 == 0 ]] && grep -q "^warning: something already listens on 127.0.0.1:$2" "$0"' \
        "$dir/lookup.out" "$status" "$VELMORA_PORT"
    # The check before a reload runs beside the server it is to replace, and
    # a lookup's own warnings say nothing of the configuration.
    expect_strict good 0 "$strict_ok" go.example.org/tools/cmd/x '/tools?go-get=1' nowhere.example.com/x
    stop_pid "$VELMORA_PID"
else
    deploy_fail "good: the server starts" "$dir/velmora.log"
fi

# --- what the server accepts silently ----------------------------------

deploy_new_case suspicious
cat >"$dir/config.yml" <<'YAML'
listen:
  web: 127.0.0.1:0
zones:
  - name: First
    domains: [go.example.org]
    havePageContents: true
    basePath: go.example.org
    basePrefixURL: ssh://git@git.example.org
  - name: Second
    domains: [GO.Example.ORG, other.example.org]
    basePath: other.example.org
  - name: Hostless
    basePath: hostless.example.org
  - name: Shadowed
    domains: [other.example.org]
    basePath: shadowed.example.org
  - name: Blank
    domains: [blank.example.org]
YAML
deploy_run_in "$dir" "$check" >"$dir/check.out" 2>&1
status=$?
deploy_expect "suspicious: the check still passes" test "$status" = 0
expect_strict suspicious 3 "$strict_warned"
deploy_expect "suspicious: it warns of each silent setting" deploy_contains "$dir/check.out" \
    'warning: zone 2 "Second": host "GO.Example.ORG" is already claimed by zone 1 "First"' \
    'warning: zone 4 "Shadowed": host "other.example.org" is already claimed by zone 2 "Second"' \
    'warning: zone 3 "Hostless": no hosts' \
    'warning: zone 4 "Shadowed": no hosts of its own' \
    'warning: zone 1 "First": basePrefixURL "ssh://git@git.example.org" has a scheme other than http, https or mailto' \
    'warning: zone 5 "Blank": basePath and basePrefixURL are both empty'
deploy_expect "suspicious: the hosts shown are those the server routes" deploy_contains "$dir/check.out" \
    "hosts: other.example.org" "hosts: none"
deploy_expect "suspicious: the page's link shows the fail-safe marker" deploy_contains "$dir/check.out" "link: #ZgotmplZ"

# --- mistakes the go command would pay for -----------------------------

deploy_new_case mistakes
cat >"$dir/config.yml" <<'YAML'
listen:
  web: 127.0.0.1:0
  readTimeout: 500ms
zones:
  - name: Tools
    domain: [go.example.org]
    domains: [Go.Example.org, go.example.net]
    basePath: go.example.org
    basePrefixURL: https://github.com/
    username: example
YAML
deploy_run_in "$dir" "$check" '/tools/cmd/x?go-get=1' 'go.example.org/tools@v1.2.3' >"$dir/check.out" 2>&1
status=$?
deploy_expect "mistakes: the check still passes" test "$status" = 0
expect_strict mistakes 3 "$strict_warned"
deploy_expect "mistakes: the timeout is raised, the host lower-cased" deploy_contains "$dir/check.out" \
    "read timeout: 1s (configured 500ms" "hosts: go.example.org go.example.net"
deploy_expect "mistakes: each is named with its zone, key and line" deploy_contains "$dir/check.out" \
    'warning: zone 1 "Tools", line 6: unknown key "domain", did you mean domains?' \
    'warning: zone 1 "Tools", line 7: domain "Go.Example.org" holds upper case' \
    'warning: zone 1 "Tools", line 8: basePath "go.example.org" is only one of the zone'"'"'s 2 hosts; go.example.net gets the wrong go-import prefix' \
    'warning: zone 1 "Tools", line 9: basePrefixURL "https://github.com/" ends in a slash' \
    'warning: listen, line 3: readTimeout 500ms is below one second: the server uses 1s' \
    'warning: listen: writeTimeout is not set: the server uses 1s'
deploy_expect "mistakes: arguments are looked up bare" deploy_contains "$dir/check.out" \
    'warning: argument "/tools/cmd/x?go-get=1" is looked up as "/tools/cmd/x"' \
    'go.example.org/tools: zone 1 "Tools", request path /tools' \
    "go-import: go.example.org/tools git https://github.com//example/tools"

# As root the check may bind a port below 1024, while the shipped unit's
# dynamic user may not: the check passes and says so.
start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [[ $(id -u) == 0 && $start -gt 1 ]]; then
    deploy_new_case privileged-port
    printf 'listen:\n  web: 127.0.0.1:1\n  readTimeout: 30s\n  writeTimeout: 30s\n' >"$dir/config.yml"
    deploy_run_in "$dir" "$check" >"$dir/check.out" 2>&1
    status=$?
    deploy_expect "privileged-port: as root the check passes and warns for the service's user" bash -c \
        '[[ $1 == 0 ]] && grep -q "^warning: listen, line 2: web \"127.0.0.1:1\": port 1 is below $2" "$0" &&
         grep -q "but the shipped service unit runs the server as a dynamic user without capabilities" "$0"' \
        "$dir/check.out" "$status" "$start"
else
    printf '# privileged-port: not run (needs root and ports below 1024 kept for privilege)\n'
fi

deploy_new_case tab-indented
printf 'listen:\n\tweb: 127.0.0.1:0\n' >"$dir/config.yml"
expect_same_stop tab-indented "Failed to parse config.yml: "
deploy_expect "tab-indented: the check names the tab after the server's text" \
    grep -qx '       line 2 is indented with a tab; YAML indents with spaces only' "$dir/check.out"

# --- the forge settings the cookbook recommends --------------------------

deploy_new_case forges
cat >"$dir/config.yml" <<'YAML'
listen:
  web: 127.0.0.1:0
zones:
  - domains: [github.example.org]
    basePath: github.example.org
    basePrefixURL: https://github.com
    username: example
    suffixDirectoryURL: tree/main{/dir}
    suffixFileURL: blob/main{/dir}/{file}#L{line}
  - domains: [gitlab.example.org]
    basePath: gitlab.example.org
    basePrefixURL: https://gitlab.com
    username: example/go
    suffixDirectoryURL: -/tree/main{/dir}
    suffixFileURL: -/blob/main{/dir}/{file}#L{line}
  - domains: [codeberg.example.org]
    basePath: codeberg.example.org
    basePrefixURL: https://codeberg.org
    username: example
    suffixDirectoryURL: src/branch/main{/dir}
    suffixFileURL: src/branch/main{/dir}/{file}#L{line}
  - domains: [bitbucket.example.org]
    basePath: bitbucket.example.org
    basePrefixURL: https://bitbucket.org
    username: example
    suffixDirectoryURL: src/main{/dir}
    suffixFileURL: src/main{/dir}/{file}#lines-{line}
  - domains: [srht.example.org]
    basePath: srht.example.org
    basePrefixURL: https://git.sr.ht
    username: "~example"
    suffixDirectoryURL: tree/main/item{/dir}
    suffixFileURL: tree/main/item{/dir}/{file}#L{line}
YAML
deploy_run_in "$dir" "$check" github.example.org/tools/cmd/x gitlab.example.org/tools/cmd/x codeberg.example.org/tools/cmd/x \
    bitbucket.example.org/tools/cmd/x srht.example.org/tools/cmd/x >"$dir/check.out" 2>&1
deploy_expect "forges: each zone gives the forge's repository and source links" deploy_contains "$dir/check.out" \
    "go-source: github.example.org/tools https://github.com/example/tools https://github.com/example/tools/tree/main{/dir} https://github.com/example/tools/blob/main{/dir}/{file}#L{line}" \
    "go-source: gitlab.example.org/tools https://gitlab.com/example/go/tools https://gitlab.com/example/go/tools/-/tree/main{/dir} https://gitlab.com/example/go/tools/-/blob/main{/dir}/{file}#L{line}" \
    "go-source: codeberg.example.org/tools https://codeberg.org/example/tools https://codeberg.org/example/tools/src/branch/main{/dir} https://codeberg.org/example/tools/src/branch/main{/dir}/{file}#L{line}" \
    "go-source: bitbucket.example.org/tools https://bitbucket.org/example/tools https://bitbucket.org/example/tools/src/main{/dir} https://bitbucket.org/example/tools/src/main{/dir}/{file}#lines-{line}" \
    "go-source: srht.example.org/tools https://git.sr.ht/~example/tools https://git.sr.ht/~example/tools/tree/main/item{/dir} https://git.sr.ht/~example/tools/tree/main/item{/dir}/{file}#L{line}"

# --- the first run: no .env here, the file named on the command line ----

# Run where no .env exists, the check says where it looked and where the
# package keeps its files, after the server's own words.
deploy_expect "no-env: the check says where it looked and where the package keeps its files" \
    deploy_contains -x "$DEPLOY_TMP/no-env/check.out" \
    "error: Error loading .env file" \
    "       open .env: No such file or directory" \
    "       looked for .env in $DEPLOY_TMP/no-env, where the server started here would look for it" \
    "       the Debian package keeps its files in /etc/velmora: cd /etc/velmora && velmora-check"

dir=$DEPLOY_TMP/first-run
mkdir -p "$dir/conf"
printf 'listen:\n  web: 127.0.0.1:0\n  readTimeout: 30s\n  writeTimeout: 30s\n%s' "$zones" >"$dir/conf/velmora.yml"
printf 'listen:\n\tweb: 127.0.0.1:0\n' >"$dir/tab.yaml"
: >"$dir/empty.yml"
# name|arguments (split at spaces)|exit status|lines the output holds (split at "^")
first_run_cases=(
    "-c, no .env|-c conf/velmora.yml go.example.org/tools|0|configuration file: conf/velmora.yml (given with -c: .env, DIR_DATA and CONFIG_FILE are not read)^go.example.org/tools: zone 1 \"Example Tools\", request path /tools^OK: velmora would start with this configuration"
    "--config, absolute path|--config $dir/conf/velmora.yml|0|configuration file: $dir/conf/velmora.yml (given with -c: .env, DIR_DATA and CONFIG_FILE are not read)^OK: velmora would start with this configuration"
    "-c, the server's words for a broken file|-c tab.yaml|1|error: Failed to parse config.yml: yaml: line 2: found character that cannot start any token (while scanning for the next token at line 2)^       line 2 is indented with a tab; YAML indents with spaces only"
    "-c, an empty file|-c empty.yml|1|error: Failed to parse config.yml: EOF"
    "-c, no such file|-c missing.yml|1|error: Failed to open config.yml^       open missing.yml: No such file or directory"
    "a .yml file as a bare argument|conf/velmora.yml|2|velmora-check: conf/velmora.yml is a configuration file, not a path to look up; to check it:^  velmora-check -c conf/velmora.yml"
    "a .yaml file as a bare argument|go.example.org/tools tab.yaml|2|  velmora-check -c tab.yaml"
    "an import path ending in .yml that names no file|-c conf/velmora.yml go.example.org/tools/x.yml|0|go.example.org/tools/x.yml: zone 1 \"Example Tools\", request path /tools/x.yml"
    "-c without a file|-c|2|usage: velmora-check [--strict] [-c FILE] [PATH | IMPORT-PATH]..."
    "-c twice|-c empty.yml -c tab.yaml|2|usage: velmora-check [--strict] [-c FILE] [PATH | IMPORT-PATH]..."
)
for entry in "${first_run_cases[@]}"; do
    IFS='|' read -r name arguments expected_status lines <<<"$entry"
    read -ra argv <<<"$arguments"
    deploy_run_in "$dir" "$check" "${argv[@]}" >"$dir/out" 2>&1
    status=$?
    IFS='^' read -ra wanted <<<"$lines"
    if [[ $status != "$expected_status" ]]; then
        deploy_fail "first run, $name: exit status $expected_status (not $status)" "$dir/out"
    elif ! deploy_contains -x "$dir/out" "${wanted[@]}"; then
        deploy_fail "first run, $name: the output holds ${wanted[0]}" "$dir/out"
    else
        deploy_pass "first run, $name"
    fi
done

# --- names lower-cased beyond ASCII ------------------------------------

# U+212A KELVIN SIGN lowers to "k" and U+0130 to "i": the hosts shown are
# the names requests are compared with.
deploy_new_case unicode-names
cat >"$dir/config.yml" <<'YAML'
listen:
  web: 127.0.0.1:0
zones:
  - domains: ["\u212AELVIN.Example.org", "\u0130stanbul.example"]
    basePath: example.org
YAML
deploy_run_in "$dir" "$check" >"$dir/check.out" 2>&1
deploy_expect "unicode-names: the hosts shown are the lowered names" deploy_contains "$dir/check.out" \
    "hosts: kelvin.example.org istanbul.example"
deploy_expect "unicode-names: the warning names the lowered name" deploy_contains "$dir/check.out" \
    'ELVIN.Example.org" holds upper case' 'answers requests whose host is "kelvin.example.org"'

# --- the exit statuses of the command line ---------------------------------

deploy_new_case usage
for args in "--stricter" "--strict -x" "--strict ''"; do
    eval "deploy_run_in \"\$dir\" \"\$check\" $args" >"$dir/usage.out" 2>&1
    status=$?
    deploy_expect "usage: velmora-check $args exits 2 with the usage" bash -c \
        '[[ $0 == 2 ]] && grep -q "^usage: velmora-check \[--strict\]" "$1"' "$status" "$dir/usage.out"
done

deploy_finish
