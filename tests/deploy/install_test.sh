#!/usr/bin/env bash
# `cmake --install` into a staging prefix: both programs in bin/, the example
# configuration, the nginx sites, the manual pages and the service unit
# under share/, the unit naming the server where it was installed, and the
# installed check passing on the installed example.
#
# usage: install_test.sh CMAKE BUILD-DIR STAGE-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cmake=$1
build=$2
stage=$3
deploy_init

rm -rf "$stage"
timeout 60 "$cmake" --install "$build" --prefix "$stage" >"$DEPLOY_TMP/install.log" 2>&1 ||
    deploy_die "cmake --install succeeds" "$DEPLOY_TMP/install.log"
deploy_pass "cmake --install succeeds"

for program in velmora velmora-check; do
    deploy_expect "bin/$program is installed" test -x "$stage/bin/$program"
done
share=$stage/share/velmora
for file in examples/config.yml examples/.env nginx/velmora.conf nginx/velmora-instances.conf velmora.service \
    velmora.socket velmora@.service velmora@.socket; do
    deploy_expect "share/velmora/$file is installed" test -s "$share/$file"
done
for page in velmora velmora-check; do
    deploy_expect "share/man/man8/$page.8 is installed" test -s "$stage/share/man/man8/$page.8"
done
# Every key the example uses is described in velmora(8).
undocumented=""
for key in $(sed -n 's/^[ -]*\([A-Za-z]*\):.*/\1/p' "$share/examples/config.yml" | sort -u); do
    grep -qE "^\.BR? ([A-Za-z]+\.)*$key([. ]|\$)" "$stage/share/man/man8/velmora.8" || undocumented+=" $key"
done
deploy_expect "velmora(8) describes every key of the example${undocumented:+ (not:$undocumented)}" \
    test -z "$undocumented"
deploy_expect "the unit starts the installed server" \
    grep -qx "ExecStart=$stage/bin/velmora" "$share/velmora.service"
deploy_expect "the unit has no placeholder left" bash -c '! grep -q "@[A-Z_]*@" "$0"' "$share/velmora.service"

# The example as an operator would start from it: both files copied into a
# data directory of its own.
data=$DEPLOY_TMP/data
mkdir -p "$data"
cp "$share/examples/config.yml" "$share/examples/.env" "$data/"
(cd "$data" && timeout 20 env -u DIR_DATA -u CONFIG_FILE "$stage/bin/velmora-check") >"$DEPLOY_TMP/check.out" 2>&1
status=$?
deploy_expect "the installed check passes on the installed example" test "$status" = 0
deploy_expect "and finds nothing wrong in it" bash -c '! grep -q "^error: " "$0"' "$DEPLOY_TMP/check.out"
# Something else may hold the example's port on a shared machine.
deploy_expect "and warns of nothing in it" \
    bash -c '! grep "^warning: " "$0" | grep -qv "^warning: something already listens on "' "$DEPLOY_TMP/check.out"
if ((DEPLOY_FAILED > 0)); then
    cat "$DEPLOY_TMP/check.out"
fi
deploy_finish
