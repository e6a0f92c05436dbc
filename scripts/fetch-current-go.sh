#!/usr/bin/env bash
# Fetches the current go command from Debian's development suite into DEST
# (by default build/go-current) without touching the system: a private apt
# configuration with its own lists and cache under DEST downloads
# golang-1.27-go and golang-1.27-src, checked by apt against the Debian
# archive keyring, and dpkg -x unpacks them under DEST/root. The system's
# go stays what it is. Prints the go binary's path. Quick when it is there.
#
#   scripts/fetch-current-go.sh [DEST]
set -euo pipefail
cd "$(dirname "$0")/.."

dest=$(realpath -m "${1:-build/go-current}")
version=1.27
gobin=$dest/root/usr/lib/go-$version/bin/go
if [[ -x $gobin ]] && "$gobin" version >/dev/null 2>&1; then
  echo "$gobin"
  exit 0
fi

# The Debian mirror this machine's own sources name (deb822 or one-line
# form), so no other host is reached; deb.debian.org when none is found.
mirror=$(
  { cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}$/\1/p' \
      -e 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' |
    head -n 1
)
mirror=${mirror:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -r $keyring ]] || { echo "fetch-current-go: $keyring missing (debian-archive-keyring)" >&2; exit 1; }

apt=$dest/apt
rm -rf "$dest/root" "$apt/debs"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$dest/root"
printf 'deb [signed-by=%s] %s sid main\n' "$keyring" "$mirror" >"$apt/sources.list"
options=(
  -o "Dir::Etc::SourceList=$apt/sources.list"
  -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$apt/lists"
  -o "Dir::Cache=$apt/cache"
  -o "APT::Sandbox::User=root"
)
apt-get "${options[@]}" -q update >&2
(cd "$apt/debs" && apt-get "${options[@]}" -q download "golang-$version-go" "golang-$version-src" >&2)
for deb in "$apt/debs"/*.deb; do
  dpkg -x "$deb" "$dest/root"
done
"$gobin" version >&2
echo "$gobin"
