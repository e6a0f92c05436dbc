#!/usr/bin/env bash
# velmora-check on zones that list modules: it shows each module and what a
# path resolves to, as the running server answers, warns of a repository
# the go command cannot read, and stops where the server stops.
#
# usage: velmora-check-modules_test.sh VELMORA VELMORA-CHECK
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
velmora=$(realpath "$1")
check=$(realpath "$2")
deploy_init

zones='zones:
  - name: Modules
    domains: [go.example.com]
    basePath: go.example.com
    username: example
    basePrefixURL: https://github.com
    suffixDirectoryURL: tree/main{/dir}
    suffixFileURL: blob/main{/dir}/{file}#L{line}
    modules:
      - path: retry
        repository: https://github.com/alice/go-retry
      - path: libs/parser
        repository: gitlab.com/acme/go/parser
        suffixDirectoryURL: -/tree/main{/dir}
        suffixFileURL: -/blob/main{/dir}/{file}#L{line}
      - path: proxied
        repository: https://proxy.example.net/mod
        vcs: mod
    modulesOnly: true
    browserURL: https://pkg.go.dev/{importPath}
  - name: Mixed
    domains: [mixed.example.com]
    basePath: mixed.example.com
    basePrefixURL: https://git.example.net
    modules:
      - path: auth
        repository: https://git.example.net/group/auth-service
'

deploy_new_case modules
if deploy_start_velmora "$velmora" "$dir" "$zones"; then
    deploy_run_in "$dir" "$check" go.example.com/libs/parser/ast go.example.com/tolls mixed.example.com/auth/x \
        mixed.example.com/other/x >"$dir/check.out" 2>&1
    status=$?
    deploy_expect "modules: the check passes (status $status)" test "$status" = 0
    deploy_expect "modules: it lists each zone's modules with their meta contents" deploy_contains -x "$dir/check.out" \
        '  modules: 3; paths under none of them: 404 "Module Not Found"' \
        '    retry' \
        '      go-import: go.example.com/retry git https://github.com/alice/go-retry' \
        '      go-import: go.example.com/proxied mod https://proxy.example.net/mod' \
        '      go-source: go.example.com/proxied _ _ _' \
        '  browsers (no go-get=1 in the query): 302 Found to https://pkg.go.dev/{importPath}' \
        "  modules: 1; paths under none of them: the zone's pattern"
    deploy_expect "modules: it tells what each import path resolves to" deploy_contains -x "$dir/check.out" \
        'go.example.com/libs/parser/ast: zone 1 "Modules", request path /libs/parser/ast' \
        '  resolves to: module libs/parser' \
        '  browser: 302 Found, Location https://pkg.go.dev/go.example.com/libs/parser/ast' \
        '  go-import: go.example.com/libs/parser git gitlab.com/acme/go/parser' \
        '  resolves to: no listed module' \
        '  answer: 404 Module Not Found' \
        '  resolves to: module auth' \
        "  resolves to: the zone's pattern" \
        '  go-import: mixed.example.com/other git https://git.example.net/other'
    deploy_expect "modules: it warns of the repository without a scheme" deploy_contains -x "$dir/check.out" \
        'warning: zone 1 "Modules", module "libs/parser", line 17: repository "gitlab.com/acme/go/parser" has no scheme'
    deploy_expect "modules: the module keys are known keys" bash -c '! grep -q "unknown key" "$0"' "$dir/check.out"
    for target in go.example.com/libs/parser/ast mixed.example.com/auth/x mixed.example.com/other/x; do
        host=${target%%/*}
        served=$(curl -sS --noproxy '*' --max-time 5 -H "Host: $host" \
            "http://127.0.0.1:$VELMORA_PORT/${target#*/}?go-get=1" |
            sed -n 's/.*<meta name="go-import" content="\([^"]*\)">.*/\1/p')
        deploy_expect "modules: the check shows what the server answers for $target ($served)" \
            grep -qxF "  go-import: $served" "$dir/check.out"
    done
    code=$(curl -sS --noproxy '*' --max-time 5 -o /dev/null -w '%{http_code}' -H 'Host: go.example.com' \
        "http://127.0.0.1:$VELMORA_PORT/tolls?go-get=1")
    deploy_expect "modules: the server answers the unknown path 404 as the check says ($code)" test "$code" = 404
    stop_pid "$VELMORA_PID"
else
    deploy_fail "modules: the server starts" "$dir/velmora.log"
fi

# A configuration that uses none of the module keys reports nothing new.
deploy_new_case plain
printf 'listen:\n  web: 127.0.0.1:0\nzones:\n  - name: Plain\n    domains: [p.example.com]\n    basePath: p.example.com\n' \
    >"$dir/config.yml"
deploy_run_in "$dir" "$check" p.example.com/repo/x >"$dir/check.out" 2>&1
deploy_expect "plain: no module lines" bash -c '! grep -qE "modules:|resolves to:|browser" "$0"' "$dir/check.out"

# Module problems stop the server at start-up; the check names them.
deploy_new_case broken
cat >"$dir/config.yml" <<'YAML'
listen:
  web: 127.0.0.1:0
zones:
  - basePath: go.example.com
    modules:
      - path: retry
      - path: retry
        repository: https://h/r
        vcs: cvs
YAML
deploy_run_in "$dir" "$velmora" >"$dir/server.out" 2>"$dir/server.log"
server_status=$?
deploy_run_in "$dir" "$check" >"$dir/check.out" 2>&1
check_status=$?
message=$(deploy_messages "$dir/server.log")
want='Failed to parse config.yml: line 6: module "retry" has no repository
line 7: module path "retry" is listed twice in the zone (first at line 6)
line 9: module "retry" has the unknown vcs "cvs" (known: git, hg, svn, bzr, fossil, mod)'
deploy_expect "broken: the server stops with status 1 ($server_status)" test "$server_status" = 1
deploy_expect "broken: the server names every module problem with its line" test "$message" = "$want"
deploy_expect "broken: the check fails ($check_status) naming the same problems" \
    bash -c '[[ $1 == 1 && $(<"$0") == *"error: $2"* ]]' "$dir/check.out" "$check_status" "$want"

deploy_finish
