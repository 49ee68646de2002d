#!/usr/bin/env bash
# How this machine starts a Windows program under Wine: the one place the test command,
# the tests' CMake and the zip check learn it from.
#   wine-command.sh          the words that start a Windows program, one a line
#   wine-command.sh server   the wineserver program
# Exits with 1 when Wine is not installed. Debian's wine64 keeps its programs in
# /usr/lib/wine, out of PATH, so they are looked for there first.
#
# Wine now and then fails to start a program when address space randomization has put
# something where its shared user data must go ("failed to map the shared user data",
# exit 1 before the program runs: about one start in 3,500 here). Started through
# setarch -R, no start failed in 16,000.
set -euo pipefail

find_wine_program() {
  local name
  for name in "$@"; do
    if [ -x "/usr/lib/wine/$name" ]; then
      echo "/usr/lib/wine/$name"
      return 0
    fi
  done
  for name in "$@"; do
    command -v "$name" && return 0
  done
  return 1
}

case "${1:-}" in
  "")
    wine="$(find_wine_program wine64 wine)" || exit 1
    setarch="$(command -v setarch)" || exit 1
    printf '%s\n' "$setarch" x86_64 -R "$wine" ;;
  server)
    find_wine_program wineserver64 wineserver || exit 1 ;;
  *)
    echo "usage: $0 [server]" >&2
    exit 2 ;;
esac
