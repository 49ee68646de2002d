#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as released, once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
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
