#!/usr/bin/env bash
# Builds the Debian package from this tree and checks it with lintian:
# installs the build tools through scripts/setup.sh, builds a copy of the
# tree with `dpkg-buildpackage -us -uc -b` (so nothing is written beside the
# tree), and leaves the .deb, .changes and .buildinfo in build/deb/.
#
#   scripts/build-deb.sh             # build/deb/velmora_VERSION_ARCH.deb
#   VELMORA_DEB_OUT=DIR scripts/build-deb.sh
#
# DEB_BUILD_OPTIONS is passed on (parallel=N defaults to the number of
# processors). lintian's findings are printed; an error or a warning that
# debian/velmora.lintian-overrides does not explain fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${VELMORA_DEB_OUT:-$root/build/deb}

# dpkg-buildpackage checks for build-essential itself, which a minimal
# system with only g++ lacks.
scripts/setup.sh build-essential debhelper dpkg-dev lintian

version=$(dpkg-parsechangelog -S Version)
cmake_version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [[ ${version%%[-+~]*} != "$cmake_version" ]]; then
    echo "build-deb: debian/changelog says $version, CMakeLists.txt $cmake_version" >&2
    exit 1
fi

# A copy of the tracked (and new, not ignored) files: the build does not see
# earlier build trees, and dpkg-buildpackage writes its results beside the
# copy, inside build/. Inside this checkout the copy's build texts still
# name the checkout's revision (git finds the enclosing repository).
work=$out/src
rm -rf "$work"
mkdir -p "$work/velmora-$version"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null -T - -cf - | tar -xf - -C "$work/velmora-$version"
else
    tar --exclude=./build --exclude='./build-*' -cf - . | tar -xf - -C "$work/velmora-$version"
fi

options=${DEB_BUILD_OPTIONS:-}
if [[ $options != *parallel=* ]]; then
    options="${options:+$options }parallel=$(nproc)"
fi
echo "build-deb: building velmora $version ($options)" >&2
(cd "$work/velmora-$version" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || {
    tail -n 60 "$out/build.log" >&2
    echo "build-deb: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
}

arch=$(dpkg --print-architecture)
changes=velmora_${version}_${arch}.changes
rm -f "$out"/velmora*_"$version"_*.{deb,ddeb,changes,buildinfo}
mv "$work"/velmora*_"$version"_*.{deb,ddeb,changes,buildinfo} "$out/" 2>/dev/null || true
[[ -s $out/$changes ]] || { echo "build-deb: no $changes made" >&2; exit 1; }
rm -rf "$work"

echo "build-deb: lintian" >&2
status=0
lintian --info --display-info --fail-on error,warning "$out/$changes" >"$out/lintian.log" 2>&1 || status=$?
cat "$out/lintian.log"
if ((status != 0)); then
    echo "build-deb: lintian found errors or unexplained warnings" >&2
    exit 1
fi
echo "build-deb: $out/velmora_${version}_${arch}.deb"
