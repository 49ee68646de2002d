#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as released with
# g++, once under AddressSanitizer and UndefinedBehaviorSanitizer, once as released with
# clang; then the fuzz targets, built with clang's libFuzzer under both sanitizers, each
# for 20 seconds, all at once; then the Debian package of the release build, with its file
# list checked. (The ordinary builds replay the fuzz seeds as tests of their own.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" gtest groff man dpkg-shlibdeps setsid clang++-14
jobs="$(nproc)"
for variant in release sanitize clang; do
  build="$root/build-test-$variant"
  sanitize=OFF
  type=Release
  compiler=g++
  if [ "$variant" = sanitize ]; then sanitize=ON; type=Debug; fi
  if [ "$variant" = clang ]; then compiler=clang++-14; fi
  echo "== $variant build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DFVS_WERROR=ON -DFVS_TESTS=ON \
        -DCMAKE_CXX_COMPILER="$compiler" -DFVS_SANITIZE="$sanitize" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== $variant tests"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
done
echo "== fuzz targets, 20 seconds each"
bash "$root/scripts/fuzz.sh" -t 20 -b "$root/build-test-fuzz"
echo "== package"
bash "$root/scripts/check-package.sh" "$root/build-test-release"
