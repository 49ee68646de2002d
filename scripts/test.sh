#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as released with
# g++, once under AddressSanitizer and UndefinedBehaviorSanitizer, once as released with
# clang; the release build also runs its end-to-end tests against the Windows executables,
# cross-built with MinGW-w64, under Wine. Then the fuzz targets, built with clang's
# libFuzzer under both sanitizers, each for 20 seconds, all at once; the power cut of each
# build, one at a time and alone; the Debian package of the release build, with its file
# list checked; and the Windows zip. (The ordinary builds replay the fuzz seeds as tests of
# their own.)
#
# The builds and their tests run side by side, each stage's output in a log of its own
# (build-test-*/test-command.log), shown whole when the stage fails. The Wine prefix is a
# temporary folder of its own, removed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" gtest libfuzzer groff man dpkg-shlibdeps setsid clang++-14 \
  x86_64-w64-mingw32-g++-posix wine64 lintian
jobs="$(nproc)"
windows="$root/build-test-windows"
variants=(release sanitize clang)

# One wineserver for the whole test command, kept alive (-p) so that each start of the tool
# costs a few hundredths of a second, and stopped at the end through its own prefix, which
# is then removed (a prefix holds some 700 MB of Windows libraries).
mapfile -t wine < <(bash "$root/scripts/wine-command.sh")
wineserver="$(bash "$root/scripts/wine-command.sh" server)"
export WINEPREFIX WINEDEBUG=-all
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/fvs-wine-prefix-XXXXXX")"

# Stages run in the background, each in a process group of its own (set -m) with its
# output in a log; waiting for one tells whether it passed and shows its log when it did
# not. A stage still running when the command ends (interrupted, or failed elsewhere) is
# stopped with all it started.
set -m
declare -A stage_pid stage_log stage_start
failed=0
finish() {
  local pid
  for pid in "${stage_pid[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
trap 'exit 130' INT TERM
start_stage() {
  local name="$1" log="$2"
  shift 2
  mkdir -p "$(dirname "$log")"
  stage_log[$name]="$log"
  stage_start[$name]="$SECONDS"
  "$@" </dev/null >"$log" 2>&1 &
  stage_pid[$name]=$!
}
wait_stage() {
  local name="$1" status=0
  wait "${stage_pid[$name]}" || status=$?
  unset "stage_pid[$name]"
  local took=$((SECONDS - stage_start[$name]))
  if [ "$status" -eq 0 ]; then
    echo "== $name: ok after ${took}s"
    # what it ran: the tests' count, the tests skipped, each fuzz target's runs
    grep -h -E '% tests passed|\(Skipped\)$| execs/s ' "${stage_log[$name]}" | sed 's/^/   /' || true
  else
    echo "== $name: FAILED (exit $status) after ${took}s; its output (${stage_log[$name]}):"
    cat "${stage_log[$name]}"
    failed=1
  fi
  return "$status"
}

build_of() { echo "$root/build-test-$1"; }

configure_and_build() {
  local variant="$1" build
  build="$(build_of "$variant")"
  local options=(-DCMAKE_BUILD_TYPE=Release -DFVS_WERROR=ON -DFVS_TESTS=ON -DCMAKE_CXX_COMPILER=g++
                 -DFVS_SANITIZE=OFF -DFVS_WINDOWS_BUILD= -DFVS_WINE_PREFIX=)
  case "$variant" in
    release) options+=(-DFVS_WINDOWS_BUILD="$windows" -DFVS_WINE_PREFIX="$WINEPREFIX") ;;
    # Line tables alone: the sanitizers' reports still name file and line, and the build
    # is a sixth smaller. -O1, as AddressSanitizer's own documentation advises, makes the
    # instrumented build a quarter smaller again and its tests faster; at -O1 under the
    # sanitizers g++ 12 warns of "maybe uninitialized" members inside std::regex and
    # std::function, which the release build (-O2, the warning on) checks in our code.
    sanitize) options+=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1 -Wno-maybe-uninitialized"
                        -DFVS_SANITIZE=ON) ;;
    clang) options+=(-DCMAKE_CXX_COMPILER=clang++-14) ;;
  esac
  cmake -S "$root" -B "$build" "${options[@]}"
  cmake --build "$build" -j "$jobs"
}

# Every test of the build but the power cut, which runs alone at the end.
run_tests() {
  (cd "$(build_of "$1")" && ctest --output-on-failure -j "$jobs" --timeout 300 -E '^power_cut$')
}

build_and_test() {
  configure_and_build "$1"
  run_tests "$1"
}

build_windows() {
  cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DFVS_WERROR=ON -DFVS_TESTS=ON
  cmake --build "$windows" -j "$jobs"
}

# The first start makes the prefix and its background services; done before the tests,
# they do not hold the output pipes of a test.
make_wine_prefix() {
  "$wineserver" -p
  "${wine[@]}" cmd /c exit </dev/null || true
  [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "Wine made no prefix in $WINEPREFIX"; return 1; }
  echo "Wine prefix ready"
}

start_stage "windows build" "$windows/test-command.log" build_windows
start_stage "wine prefix" "$windows/wine-prefix.log" make_wine_prefix
start_stage "release build" "$(build_of release)/test-command.log" configure_and_build release
start_stage "sanitize build and tests" "$(build_of sanitize)/test-command.log" build_and_test sanitize
start_stage "clang build and tests" "$(build_of clang)/test-command.log" build_and_test clang
start_stage "fuzz build" "$root/build-test-fuzz/test-command-build.log" \
  bash "$root/scripts/fuzz.sh" -n -b "$root/build-test-fuzz"

release_ready=1
for stage in "windows build" "wine prefix" "release build"; do
  wait_stage "$stage" || release_ready=0
done
if [ "$release_ready" -eq 1 ]; then
  start_stage "release tests, with the Windows executables under Wine" \
    "$(build_of release)/test-command-tests.log" run_tests release
  wait_stage "release tests, with the Windows executables under Wine" || true
fi
for stage in "sanitize build and tests" "clang build and tests" "fuzz build"; do
  wait_stage "$stage" || true
done
[ "$failed" -eq 0 ] || exit 1

# The fuzz targets once the tests are done, so that they have the machine as a release's
# longer runs do.
start_stage "fuzz targets, 20 seconds each" "$root/build-test-fuzz/test-command.log" \
  bash "$root/scripts/fuzz.sh" -t 20 -b "$root/build-test-fuzz"
wait_stage "fuzz targets, 20 seconds each" || exit 1

# The power cuts, one at a time, each with nothing else of the test command running, so
# that no other test's writes take the page cache to disk before the copy of the image.
for variant in "${variants[@]}"; do
  start_stage "$variant power cut" "$(build_of "$variant")/test-command-power-cut.log" \
    bash -c 'cd "$1" && ctest --output-on-failure -R "^power_cut$"' power_cut "$(build_of "$variant")"
  wait_stage "$variant power cut" || exit 1
done
echo "== package"
bash "$root/scripts/check-package.sh" "$(build_of release)"
bash "$root/scripts/check-windows-zip.sh" "$windows"
