#!/usr/bin/env bash
# Installs what building and testing need, when it is missing (Debian).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
# Further tools named as arguments, each installed from the package that holds it.
package_of() {
  case "$1" in
    groff) echo groff-base ;;
    man) echo man-db ;;
    dpkg-shlibdeps) echo dpkg-dev ;;
    setsid) echo util-linux ;;
    clang++-14) echo clang-14 ;;
    x86_64-w64-mingw32-g++-posix) echo g++-mingw-w64-x86-64-posix ;;
    *) echo "$1" ;;
  esac
}
# "gtest" stands for the test library, which only the tests need; "libfuzzer" for the
# runtimes of the fuzz targets.
for tool in "$@"; do
  if [ "$tool" = libfuzzer ]; then
    # clang's fuzzer and sanitizer runtimes, which the fuzz targets link
    ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
      need+=(libclang-rt-14-dev)
    continue
  fi
  if [ "$tool" = gtest ]; then
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    [ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
    continue
  fi
  if [ "$tool" = wine64 ]; then
    bash "$(dirname "${BASH_SOURCE[0]}")/wine-command.sh" >/dev/null 2>&1 || need+=(wine64)
    continue
  fi
  command -v "$tool" >/dev/null 2>&1 || need+=("$(package_of "$tool")")
done
if [ "${#need[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
