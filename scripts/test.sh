#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as released, once
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the Debian package of the
# release build, with its file list checked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" groff man dpkg-shlibdeps setsid
jobs="$(nproc)"
for variant in release sanitize; do
  build="$root/build-test-$variant"
  sanitize=OFF
  type=Release
  if [ "$variant" = sanitize ]; then sanitize=ON; type=Debug; fi
  echo "== $variant build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DFVS_WERROR=ON \
        -DFVS_SANITIZE="$sanitize" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== $variant tests"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
done
echo "== package"
bash "$root/scripts/check-package.sh" "$root/build-test-release"
