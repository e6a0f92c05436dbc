#!/usr/bin/env bash
# The real go command resolves vanity import paths through a running Velmora
# and downloads modules from a git daemon on loopback.
#
# usage: go-get_test.sh VELMORA_BINARY
#
# The go command reaches Velmora without DNS: HTTP_PROXY makes it send
# absolute-form requests (GET http://example.org/hello?go-get=1), which the
# server routes by the host they name. HTTPS_PROXY names a loopback port
# where nothing listens, so the https attempt fails at once, and GOINSECURE
# lets the go command fall back to http and accept the git:// repositories.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

velmora=${1:?usage: go-get_test.sh VELMORA_BINARY}
velmora=$(realpath "$velmora")
e2e_enter_netns "$@"
e2e_init 260
e2e_require git go timeout realpath tar diff
[[ -x $velmora ]] || e2e_die "velmora binary not found: $velmora"
started=$SECONDS

T=$E2E_TMP

# --- the repositories -------------------------------------------------------

# make_published_module WORKDIR BAREDIR MODULE: v1.0.0 plus a later
# untagged commit that changes every file and adds one, so a download of
# the wrong revision shows in the files.
make_published_module() {
    local work=$1 bare=$2 module=$3
    e2e_write_module "$work" "$module" v1.0.0 hello &&
        e2e_make_repo "$work" "$bare" &&
        e2e_write_module "$work" "$module" untagged hello &&
        printf 'package hello\n\nconst Later = true\n' >"$work/later.go" &&
        e2e_commit_and_publish "$work" "$bare" "after v1.0.0"
}

repos=$T/repos
make_published_module "$T/work/hello" "$repos/hello" example.org/hello >"$T/git.log" 2>&1 ||
    e2e_die "creating the example.org/hello repository" "$T/git.log"
make_published_module "$T/work/alice" "$repos/alice/hello" people.example.org/alice/hello >"$T/git.log" 2>&1 ||
    e2e_die "creating the people.example.org/alice/hello repository" "$T/git.log"

e2e_start_git_daemon "$repos"
git_url=git://127.0.0.1:$E2E_GIT_PORT

# --- the server ---------------------------------------------------------------

# The third zone names an import prefix that is not the host it answers, so
# the go command must refuse what it says: the negative control.
cat >"$T/zones.yml" <<EOF
zones:
  - name: Hello
    domains: [example.org]
    havePageContents: true
    basePath: example.org
    basePrefixURL: $git_url
    rangeSupported: true
  - name: People
    domains: [people.example.org]
    basePath: people.example.org
    usernameProvided: true
    username: not-used-when-the-path-names-the-owner
    basePrefixURL: $git_url
  - name: Elsewhere
    domains: [wrong.example.org]
    basePath: elsewhere.example.org
    basePrefixURL: $git_url
EOF
e2e_start_velmora "$velmora" "$T/zones.yml"
E2E_DEAD_PORT=$(free_port) || e2e_die "no free port for the unreachable https proxy"

# --- the go command -----------------------------------------------------------

# Every check below runs once with each go command, in a directory of its
# own (the function's body is left unindented for its here-documents).
go_checks() {
P=$E2E_TMP/checks-$E2E_GO_VERSION

mkdir -p "$P/outside"

# gocmd DIR GOPROXY ARGS...: the go command in DIR with a clean environment.
gocmd() {
    e2e_go "$1" "$2" 'example.org,*.example.org' "${@:3}"
}

# check_download NAME MODULE VERSION WORKDIR: go mod download -json gives
# the version, and the module cache holds exactly the tag's files.
check_download() {
    local name=$1 module=$2 version=$3 work=$4
    local out="$P/download-$name.json" dir want="$P/want-$name"
    if ! gocmd "$P/outside" direct mod download -json "$module@$version" >"$out" 2>&1; then
        e2e_fail "go mod download $module@$version succeeds" "$out"
        return
    fi
    e2e_pass "go mod download $module@$version succeeds"
    e2e_check "go mod download $module@$version reports version v1.0.0" \
        grep -q '"Version": "v1.0.0"' "$out"
    dir=$(e2e_json_field Dir "$out")
    mkdir -p "$want"
    git -C "$work" archive v1.0.0 | tar -x -C "$want"
    e2e_check "module cache for $module@$version holds the files of tag v1.0.0" \
        diff -r "$want" "$dir"
}

check_download hello example.org/hello v1.0.0 "$T/work/hello"
check_download alice people.example.org/alice/hello v1.0.0 "$T/work/alice"

out=$P/latest.json
gocmd "$P/outside" direct mod download -json example.org/hello@latest >"$out" 2>&1
e2e_check "example.org/hello@latest is the tag, not the later commit" \
    grep -q '"Version": "v1.0.0"' "$out"

# A program that imports both packages of both modules, its requirements
# found through the subpackages' import paths.
app=$P/app
mkdir -p "$app"
printf 'module example.net/app\n\ngo 1.19\n' >"$app/go.mod"
cat >"$app/main.go" <<'EOF'
package main

import (
	"os"

	"example.org/hello"
	"example.org/hello/sub"
	alice "people.example.org/alice/hello"
	alicesub "people.example.org/alice/hello/sub"
)

func main() {
	os.Stdout.WriteString(hello.Greeting() + "\n" + sub.Name() + "\n" +
		alice.Greeting() + "\n" + alicesub.Name() + "\n")
}
EOF

# With -x the go command logs each page it fetched: the subpackage's own
# path, and then the module root, whose page must agree with it.
for pkg in example.org/hello/sub people.example.org/alice/hello/sub; do
    module=${pkg%/sub}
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
    e2e_check "go get $pkg resolves to module $module v1.0.0" \
        grep -qx "$module v1.0.0" "$out.list"
done

out=$P/build.txt
if gocmd "$app" off build -o "$P/app.bin" . >"$out" 2>&1; then
    e2e_pass "the program builds with GOPROXY=off from the module cache"
    e2e_run 10 "$P/app.bin" >"$out" 2>&1
    printf '%s\n' "example.org/hello v1.0.0" "example.org/hello/sub v1.0.0" \
        "people.example.org/alice/hello v1.0.0" \
        "people.example.org/alice/hello/sub v1.0.0" >"$P/app.want"
    e2e_check "the program runs with the code of tag v1.0.0" diff "$P/app.want" "$out"
else
    e2e_fail "the program builds with GOPROXY=off from the module cache" "$out"
fi

# The negative control: the repository exists at /hello on the git daemon,
# so only the import prefix in the page can make this fail.
out=$P/wrong.txt
if gocmd "$P/outside" direct mod download -json wrong.example.org/hello@v1.0.0 >"$out" 2>&1; then
    e2e_fail "go refuses wrong.example.org/hello, whose page names another prefix" "$out"
else
    e2e_check "go refuses wrong.example.org/hello, whose page names another prefix" \
        grep -q 'elsewhere.example.org/hello' "$out"
fi
}

e2e_go_checks_then_finish "go test"
