#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Velmora
# need. Quick when everything is already there.
#
#   scripts/setup.sh                 # what the build and the tests need
#   scripts/setup.sh --with-extras   # and the fuzz and load tools
#   scripts/setup.sh PACKAGE...      # and these packages
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libyaml-dev libssl-dev libsystemd-dev
  googletest libgtest-dev libbenchmark-dev
  git curl golang-go procps debian-archive-keyring
  nginx-light openssl systemd iproute2 sudo
  libcurl4-openssl-dev
  python3 mercurial fcgiwrap
  chromium python3-html5lib
  prometheus
)
for arg in "$@"; do
  if [[ "$arg" == "--with-extras" ]]; then
    packages+=(clang libclang-rt-14-dev wrk)
  else
    packages+=("$arg")
  fi
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
