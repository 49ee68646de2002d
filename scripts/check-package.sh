#!/usr/bin/env bash
# Builds the Debian package from a configured and built release folder and checks that
# it holds the executable and its wrapper for scheduled runs, their compressed manual
# pages, the example parameter file, the sample material, the example systemd units, the
# copyright and the changelog, and nothing that does not belong under /usr.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "package: $*" >&2; exit 1; }

rm -f "$build"/finvoice-split_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
packages=("$build"/finvoice-split_*.deb)
[ "${#packages[@]}" -eq 1 ] || fail "expected one finvoice-split_*.deb in $build"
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
