#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as released with
# g++, once under AddressSanitizer and UndefinedBehaviorSanitizer, once as released with
# clang; then the fuzz targets, built with clang's libFuzzer under both sanitizers, each
# for 20 seconds, all at once; then the Debian package of the release build, with its file
# list checked. (The ordinary builds replay the fuzz seeds as tests of their own.)
# Before them the Windows executables are cross-built with MinGW-w64, and the release
# build runs its end-to-end tests a second time against them, under Wine with a prefix of
# its own inside the Windows build folder; then the Windows zip is checked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" gtest libfuzzer groff man dpkg-shlibdeps setsid clang++-14 \
  x86_64-w64-mingw32-g++-posix wine64 lintian
jobs="$(nproc)"

echo "== windows build"
windows="$root/build-test-windows"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DFVS_WERROR=ON -DFVS_TESTS=ON >/dev/null
cmake --build "$windows" -j "$jobs"

# One wineserver for the whole test run, kept alive (-p) so that each start of the tool
# costs a few hundredths of a second, and stopped at the end through its own prefix.
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
export WINEPREFIX="$windows/wine-prefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"$wineserver" -p || true  # one may already serve this prefix: it is used as it is
trap 'WINEPREFIX="$windows/wine-prefix" "$wineserver" -k || true' EXIT
# The first start makes the prefix and its background services; done here, they do not
# hold the output pipes of a test.
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true

for variant in release sanitize clang; do
  build="$root/build-test-$variant"
  sanitize=OFF
  type=Release
  compiler=g++
  windowsBuild=""
  if [ "$variant" = release ]; then windowsBuild="$windows"; fi
  if [ "$variant" = sanitize ]; then sanitize=ON; type=Debug; fi
  if [ "$variant" = clang ]; then compiler=clang++-14; fi
  echo "== $variant build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DFVS_WERROR=ON -DFVS_TESTS=ON \
        -DCMAKE_CXX_COMPILER="$compiler" -DFVS_SANITIZE="$sanitize" -DFVS_WINDOWS_BUILD="$windowsBuild" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== $variant tests"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
done
echo "== fuzz targets, 20 seconds each"
bash "$root/scripts/fuzz.sh" -t 20 -b "$root/build-test-fuzz"
echo "== package"
bash "$root/scripts/check-package.sh" "$root/build-test-release"
bash "$root/scripts/check-windows-zip.sh" "$windows"
