#!/usr/bin/env bash
# The Debian package of a configured and built folder passes lintian without a tag of any
# level, --pedantic included. The package is made in a folder of its own, so the build's own
# .deb is left alone. A build with the tests is not hardened as the package's build is
# (CMakeLists.txt, FVS_HARDENING): there, and only there, the two tags that say so are let
# pass; scripts/check-package.sh runs this on the package's own build, with "hardened".
# Skipped (status 77) where lintian is not installed: scripts/install-deps.sh lintian
# installs it from Debian's packages, and it needs no network to run.
# Usage: lintian_test.sh BUILD_DIR [hardened]
set -euo pipefail
build="$(cd "$1" && pwd)"
hardened="${2:-}"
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
suppressed=()
if [ "$hardened" != hardened ] && ! grep -q '^FVS_HARDENING:BOOL=ON$' "$build/CMakeCache.txt"; then
  suppressed=(--suppress-tags hardening-no-fortify-functions,hardening-no-bindnow)
fi
status=0
report="$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic --tag-display-limit 0 \
  "${suppressed[@]}" "${packages[0]}" 2>&1)" || status=$?
report="$(printf '%s\n' "$report" | grep -v 'running with root privileges' || true)"
[ -z "$report" ] || printf '%s\n' "$report"
[ "$status" -eq 0 ] && [ -z "$report" ] || fail "tags in $(basename "${packages[0]}")"
echo "lintian: $(basename "${packages[0]}") ok, --pedantic${suppressed:+ (a build with the tests: not hardened)}"
