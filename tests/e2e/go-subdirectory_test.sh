#!/usr/bin/env bash
# A module kept in a subdirectory of its repository, served under its own
# short import path through the fourth field of go-import. The current go
# command fetches it (tags "libs/lib/vX.Y.Z"), builds and runs it; go 1.19
# reads only three fields, finds no tag it can use and fails, as users of
# older go commands see it; velmora-check shows the tag and warns of that.
#
# usage: go-subdirectory_test.sh VELMORA_BINARY
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

velmora=${1:?usage: go-subdirectory_test.sh VELMORA_BINARY}
velmora=$(realpath "$velmora")
check=$(dirname "$velmora")/velmora-check
e2e_enter_netns "$@"
e2e_init 260
e2e_require git go timeout realpath curl
[[ -x $velmora ]] || e2e_die "velmora binary not found: $velmora"
[[ -x $check ]] || e2e_die "velmora-check binary not found: $check"
started=$SECONDS

T=$E2E_TMP

# --- the repository: a module in libs/lib, beside other files -----------------

work=$T/work/mono
mkdir -p "$work/libs/lib" "$work/tools"
printf '# mono\n' >"$work/README.md"
printf 'module example.org/tools\n\ngo 1.19\n' >"$work/tools/go.mod"
printf 'module example.org/lib\n\ngo 1.19\n' >"$work/libs/lib/go.mod"
printf 'package lib\n\nfunc Greeting() string { return "example.org/lib from libs/lib v1.2.0" }\n' \
    >"$work/libs/lib/lib.go"
{
    git -C "$work" init -q -b main &&
        git -C "$work" add -A &&
        git -C "$work" commit -q -m "libs/lib v1.2.0" &&
        git -C "$work" tag -a libs/lib/v1.2.0 -m "libs/lib v1.2.0" &&
        mkdir -p "$T/repos/org" &&
        git clone -q --bare "$work" "$T/repos/org/mono"
} >"$T/git.log" 2>&1 || e2e_die "creating the repository" "$T/git.log"
e2e_start_git_daemon "$T/repos"
repo=git://127.0.0.1:$E2E_GIT_PORT/org/mono

# --- the server -----------------------------------------------------------------

cat >"$T/zones.yml" <<EOF_ZONES
zones:
  - name: Monorepo
    domains: [example.org]
    havePageContents: true
    basePath: example.org
    basePrefixURL: $repo-nowhere
    modules:
      - path: lib
        repository: $repo
        subdirectory: libs/lib
        suffixDirectoryURL: tree/main{/dir}
        suffixFileURL: blob/main{/dir}/{file}#L{line}
    modulesOnly: true
EOF_ZONES
e2e_start_velmora "$velmora" "$T/zones.yml"
E2E_DEAD_PORT=$(free_port) || e2e_die "no free port for the unreachable https proxy"

page=$T/page.html
curl -s --max-time 10 --proxy "http://127.0.0.1:$E2E_VELMORA_PORT" 'http://example.org/lib?go-get=1' >"$page" 2>&1
e2e_check "the page's go-import names the repository and its subdirectory" \
    grep -qF "<meta name=\"go-import\" content=\"example.org/lib git $repo libs/lib\">" "$page"
e2e_check "the page's go-source points into the subdirectory" \
    grep -qF "<meta name=\"go-source\" content=\"example.org/lib $repo $repo/tree/main/libs/lib{/dir} $repo/blob/main/libs/lib{/dir}/{file}#L{line}\">" "$page"
e2e_check "the page links to the subdirectory" grep -qF ">$repo/tree/main/libs/lib</a>" "$page"

# --- velmora-check ----------------------------------------------------------------

out=$T/check.txt
(cd "$T/velmora" && e2e_run 30 "$check") >"$out" 2>&1
e2e_check "velmora-check shows the four-field go-import" \
    grep -qF "go-import: example.org/lib git $repo libs/lib" "$out"
e2e_check "velmora-check warns that go 1.24 and older cannot use it" \
    grep -qF "which go 1.24 and older cannot use" "$out"

# --- the go commands ----------------------------------------------------------------

gocmd() {
    e2e_go "$1" "$2" 'example.org' "${@:3}"
}

go_checks() {
    local app=$T/app-$E2E_GO_VERSION out
    mkdir -p "$app"
    printf 'module example.net/app\n\ngo 1.19\n' >"$app/go.mod"
    printf 'package main\n\nimport (\n\t"os"\n\n\t"example.org/lib"\n)\n\nfunc main() { os.Stdout.WriteString(lib.Greeting() + "\\n") }\n' \
        >"$app/main.go"
    out=$T/get-$E2E_GO_VERSION.txt
    case $E2E_GO_VERSION in
    go1.19 | go1.19.*)
        if gocmd "$app" direct get -x example.org/lib@v1.2.0 >"$out" 2>&1; then
            e2e_fail "go get example.org/lib fails: go 1.19 cannot use a go-import with a subdirectory" "$out"
            return
        fi
        e2e_check "go get example.org/lib fails: go 1.19 finds no go-import tag it can use" \
            grep -qF 'no go-import meta tags' "$out"
        e2e_note "what go 1.19 users see: $(grep -m1 -F 'no go-import meta tags' "$out")"
        return
        ;;
    esac
    if gocmd "$app" direct get -x example.org/lib@v1.2.0 >"$out" 2>&1; then
        e2e_pass "go get example.org/lib@v1.2.0 succeeds (tag libs/lib/v1.2.0)"
    else
        e2e_fail "go get example.org/lib@v1.2.0 succeeds (tag libs/lib/v1.2.0)" "$out"
        return
    fi
    e2e_check "go get asked Velmora for the module's page" \
        grep -qF "# get http://example.org/lib?go-get=1: 200 OK" "$out"
    gocmd "$app" off list -m example.org/lib >"$out.list" 2>&1
    e2e_check "example.org/lib resolves to v1.2.0" grep -qx "example.org/lib v1.2.0" "$out.list"
    out=$T/build-$E2E_GO_VERSION.txt
    if gocmd "$app" off build -o "$app/app.bin" . >"$out" 2>&1; then
        e2e_pass "the program builds from the module cache"
        e2e_run 10 "$app/app.bin" >"$out" 2>&1
        e2e_check "the program runs with the code of libs/lib at v1.2.0" \
            grep -qx "example.org/lib from libs/lib v1.2.0" "$out"
    else
        e2e_fail "the program builds from the module cache" "$out"
    fi
}

e2e_go_checks_then_finish "go subdirectory test"
