#!/usr/bin/env bash
# Builds the Debian package as a package is built (a build of its own without the tests,
# hardened: CMakeLists.txt, FVS_HARDENING) in BUILD_DIR/package, and checks that it holds the
# executable and its wrapper for scheduled runs, their compressed manual pages, the example
# parameter file, the sample material, the example systemd units, the copyright and the
# changelog, and nothing that does not belong under /usr; then that lintian finds nothing in
# it, --pedantic included.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "package: $*" >&2; exit 1; }

package="$(cd "$build" && pwd)/package"
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8
mkdir -p "$package"
{ cmake -S "$root" -B "$package" -DCMAKE_BUILD_TYPE=Release -DFVS_WERROR=ON -DFVS_TESTS=OFF &&
    cmake --build "$package" -j "$jobs"; } >"$package/build.log" 2>&1 ||
  { cat "$package/build.log" >&2; fail "the package's build failed"; }
grep -q '^FVS_HARDENING:BOOL=ON$' "$package/CMakeCache.txt" || fail "the package's build is not hardened"

rm -f "$package"/finvoice-split_*.deb
(cd "$package" && cpack -G DEB >cpack.log 2>&1) || { cat "$package/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
packages=("$package"/finvoice-split_*.deb)
[ "${#packages[@]}" -eq 1 ] || fail "expected one finvoice-split_*.deb in $package"
deb="${packages[0]}"

# The listing is read whole first: grep -q would close the pipe early, and under pipefail
# the listing's own death by SIGPIPE would count as a failure.
listing="$(dpkg-deb -c "$deb")"
files="$(printf '%s\n' "$listing" | awk '$1 !~ /^d/ {print $NF}' | sort)"
expected="$(grep -v '^#' "$root/tests/scripts/installed_files.txt")"
[ "$files" = "$expected" ] || fail "the package holds:
$files"
printf '%s\n' "$listing" | grep -q '^-rwxr-xr-x root/root .* \./usr/bin/finvoice-split$' ||
  fail "the executable is not root-owned mode 755"
printf '%s\n' "$listing" | grep -q '^-rwxr-xr-x root/root .* \./usr/bin/finvoice-split-cron$' ||
  fail "the wrapper is not root-owned mode 755"
[ "$(dpkg-deb -f "$deb" Package)" = finvoice-split ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "wrong section"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "no dependencies declared"
echo "package: $(basename "$deb") ok"

status=0
bash "$root/tests/scripts/lintian_test.sh" "$package" hardened || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "lintian found tags in the package"
