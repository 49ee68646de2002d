#!/usr/bin/env bash
# The Debian package of a configured and built release folder passes lintian without an
# error. The package is made in a folder of its own, so the build's own .deb is left alone.
# Skipped (status 77) where lintian is not installed: scripts/install-deps.sh lintian
# installs it from Debian's packages, and it needs no network to run.
# Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
build="$1"
fail() { echo "lintian: $*" >&2; exit 1; }

command -v lintian >/dev/null 2>&1 || { echo "lintian: not installed, skipped (scripts/install-deps.sh lintian)"; exit 77; }
command -v cpack >/dev/null 2>&1 || fail "cpack is missing"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >cpack.log 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
packages=("$scratch"/finvoice-split_*.deb)
[ "${#packages[@]}" -eq 1 ] || fail "expected one finvoice-split_*.deb"
# The changelog's latest entry is of the package's version.
version="$(dpkg-deb -f "${packages[0]}" Version)"
dpkg-deb --fsys-tarfile "${packages[0]}" | tar -xO ./usr/share/doc/finvoice-split/changelog.gz | gzip -dc |
  head -1 | grep -q "^finvoice-split ($version) " || fail "the changelog's latest entry is not $version"
status=0
report="$(lintian --fail-on error --tag-display-limit 0 "${packages[0]}" 2>&1)" || status=$?
report="$(printf '%s\n' "$report" | grep -v 'running with root privileges' || true)"
[ -z "$report" ] || printf '%s\n' "$report"
[ "$status" -eq 0 ] || fail "errors in $(basename "${packages[0]}")"
echo "lintian: $(basename "${packages[0]}") ok"
