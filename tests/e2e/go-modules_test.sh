#!/usr/bin/env bash
# The real go command against a zone that lists its modules: repositories
# named differently from their import paths, modules at depths 1 and 2 on
# one host, and an unknown path refused before any git command runs.
#
# usage: go-modules_test.sh VELMORA_BINARY
#
# As in go-get_test.sh, HTTP_PROXY carries the go command's requests to
# Velmora in absolute form, and the repositories are on a git daemon on
# loopback.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

velmora=${1:?usage: go-modules_test.sh VELMORA_BINARY}
velmora=$(realpath "$velmora")
e2e_enter_netns "$@"
e2e_init 260
e2e_require git go timeout realpath tar diff curl
[[ -x $velmora ]] || e2e_die "velmora binary not found: $velmora"
started=$SECONDS

T=$E2E_TMP

# --- the repositories -------------------------------------------------------

# publish WORKDIR BAREDIR MODULE: v1.0.0 and a later untagged commit.
publish() {
    local work=$1 bare=$2 module=$3
    e2e_write_module "$work" "$module" v1.0.0 root &&
        e2e_make_repo "$work" "$bare" &&
        e2e_write_module "$work" "$module" untagged root &&
        e2e_commit_and_publish "$work" "$bare" "after v1.0.0"
}

# None of the repositories is named or placed like its import path.
repos=$T/repos
publish "$T/work/retry" "$repos/alice/go-retry" example.org/retry >"$T/git.log" 2>&1 ||
    e2e_die "creating the example.org/retry repository" "$T/git.log"
publish "$T/work/auth" "$repos/group/auth-service" example.org/auth >"$T/git.log" 2>&1 ||
    e2e_die "creating the example.org/auth repository" "$T/git.log"
publish "$T/work/parser" "$repos/acme/go/parser" example.org/libs/parser >"$T/git.log" 2>&1 ||
    e2e_die "creating the example.org/libs/parser repository" "$T/git.log"

e2e_start_git_daemon "$repos"
git_url=git://127.0.0.1:$E2E_GIT_PORT

# --- the server ---------------------------------------------------------------

# The zone's own pattern points where no repository is, so only the
# modules' entries can make a download succeed.
cat >"$T/zones.yml" <<EOF_ZONES
zones:
  - name: Modules
    domains: [example.org]
    havePageContents: true
    basePath: example.org
    basePrefixURL: $git_url/nowhere
    modules:
      - path: retry
        repository: $git_url/alice/go-retry
      - path: auth
        repository: $git_url/group/auth-service
      - path: libs/parser
        repository: $git_url/acme/go/parser
    modulesOnly: true
    browserURL: https://pkg.go.dev/{importPath}
EOF_ZONES
e2e_start_velmora "$velmora" "$T/zones.yml"
vurl=http://127.0.0.1:$E2E_VELMORA_PORT
E2E_DEAD_PORT=$(free_port) || e2e_die "no free port for the unreachable https proxy"

# --- the go command -----------------------------------------------------------

# Every check below runs once with each go command, in a directory of its
# own (the function's body is left unindented for its here-documents).
go_checks() {
P=$E2E_TMP/checks-$E2E_GO_VERSION

mkdir -p "$P/outside"

gocmd() {
    e2e_go "$1" "$2" 'example.org' "${@:3}"
}

# The repository named differently from its import path, byte for byte.
out=$P/download-retry.json
if gocmd "$P/outside" direct mod download -json example.org/retry@v1.0.0 >"$out" 2>&1; then
    e2e_pass "go mod download example.org/retry@v1.0.0 (repository alice/go-retry) succeeds"
    mkdir -p "$P/want-retry"
    git -C "$T/work/retry" archive v1.0.0 | tar -x -C "$P/want-retry"
    e2e_check "module cache for example.org/retry holds the files of tag v1.0.0" \
        diff -r "$P/want-retry" "$(e2e_json_field Dir "$out")"
else
    e2e_fail "go mod download example.org/retry@v1.0.0 (repository alice/go-retry) succeeds" "$out"
fi

# A program importing the three modules, found through subpackages: the
# depth-2 module beside the depth-1 ones on the same host.
app=$P/app
mkdir -p "$app"
printf 'module example.net/app\n\ngo 1.19\n' >"$app/go.mod"
cat >"$app/main.go" <<'EOF_MAIN'
package main

import (
	"os"

	auth "example.org/auth/sub"
	parser "example.org/libs/parser/sub"
	retry "example.org/retry/sub"
)

func main() {
	os.Stdout.WriteString(retry.Name() + "\n" + auth.Name() + "\n" + parser.Name() + "\n")
}
EOF_MAIN

for module in example.org/retry example.org/auth example.org/libs/parser; do
    pkg=$module/sub
    out=$P/get-${module//\//_}.txt
    if gocmd "$app" direct get -x "$pkg" >"$out" 2>&1; then
        e2e_pass "go get $pkg succeeds"
    else
        e2e_fail "go get $pkg succeeds" "$out"
    fi
    e2e_check "go get $pkg asked Velmora for the package's own path" \
        grep -qF "# get http://$pkg?go-get=1: 200 OK" "$out"
    e2e_check "go get $pkg asked Velmora for the module root" \
        grep -qF "# get http://$module?go-get=1: 200 OK" "$out"
    gocmd "$app" off list -m "$module" >"$out.list" 2>&1
    e2e_check "go get $pkg resolves to module $module v1.0.0" grep -qx "$module v1.0.0" "$out.list"
done

out=$P/build.txt
if gocmd "$app" off build -o "$P/app.bin" . >"$out" 2>&1; then
    e2e_pass "the program builds with GOPROXY=off from the module cache"
    e2e_run 10 "$P/app.bin" >"$out" 2>&1
    printf '%s\n' "example.org/retry/sub v1.0.0" "example.org/auth/sub v1.0.0" \
        "example.org/libs/parser/sub v1.0.0" >"$P/app.want"
    e2e_check "the program runs with the code of tag v1.0.0 of each module" diff "$P/app.want" "$out"
else
    e2e_fail "the program builds with GOPROXY=off from the module cache" "$out"
fi

# A typo under modulesOnly: the go command says the path is unknown and no
# git command runs (the daemon sees no connection).
daemon_lines_before=$(wc -l <"$T/git-daemon.log")
for path in example.org/tolls example.org/libs/other; do
    out=$P/unknown-${path//\//_}.txt
    if gocmd "$app" direct get -x "$path" >"$out" 2>&1; then
        e2e_fail "go get $path fails" "$out"
        continue
    fi
    e2e_check "go get $path reports an unrecognized import path" \
        grep -qF "unrecognized import path \"$path\"" "$out"
    e2e_check "go get $path shows Velmora's message" grep -qF "server response: Module Not Found" "$out"
    e2e_check "go get $path read the 404 from Velmora" \
        grep -qF "# get http://$path?go-get=1: 404 Not Found" "$out"
    e2e_check "go get $path runs no git command" \
        bash -c '! grep -qE "(^|[;&|] *)git |git://" "$1"' _ "$out"
done
e2e_check "the git daemon saw no connection for the unknown paths" \
    test "$(wc -l <"$T/git-daemon.log")" -eq "$daemon_lines_before"

# A person's browser goes to the documentation; the go command's query
# still gets the page.
out=$P/browser.txt
curl -s -o /dev/null -w '%{http_code} %{redirect_url}\n' --max-time 10 --proxy "$vurl" \
    'http://example.org/libs/parser/sub' >"$out" 2>&1
e2e_check "a browser asking for example.org/libs/parser/sub is sent to pkg.go.dev" \
    grep -qx '302 https://pkg.go.dev/example.org/libs/parser/sub' "$out"
}

e2e_go_checks_then_finish "go modules test"
