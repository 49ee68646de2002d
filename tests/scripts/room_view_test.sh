#!/usr/bin/env bash
# A room's view of the source tree, as its library is compiled against it: every header of
# the room and of each room below it compiles there, and a header of any room above it is
# not found.
# Usage: room_view_test.sh COMPILER INCLUDE_DIRS ROOM ROOM... (INCLUDE_DIRS separated by ":",
#        the room under test first, then every room from top to bottom)
set -euo pipefail
compiler="$1"
IFS=: read -r -a include_dirs <<<"$2"
room="$3"
shift 3
rooms=("$@")
fail() { echo "room $room: $*" >&2; exit 1; }

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
flags=(-std=c++20 -fsyntax-only -x c++)
for dir in "${include_dirs[@]}"; do flags+=("-I$dir"); done

# Compiles a file that includes the given headers; its messages go to $scratch/out.
compiles() {
  local unit="$scratch/unit.cpp" header
  : >"$unit"
  for header in "$@"; do echo "#include \"$header\"" >>"$unit"; done
  "$compiler" "${flags[@]}" "$unit" >"$scratch/out" 2>&1
}

# The room's headers, but for those of the Windows system calls: these tests run on Linux.
headers_of() {
  (cd "$source_dir" && ls "$1"/*.h | grep -v '/os_win32[^/]*\.h$' || true)
}

above=1
for other in "${rooms[@]}"; do
  [ "$other" = "$room" ] && above=0
  mapfile -t headers < <(headers_of "$other")
  [ "${#headers[@]}" -gt 0 ] || fail "no header in src/$other"
  if [ "$above" -eq 1 ]; then
    if compiles "${headers[0]}"; then
      fail "includes ${headers[0]} of the room $other above it"
    fi
    grep -q "${headers[0]}" "$scratch/out" || fail "${headers[0]} fails otherwise than not found: $(cat "$scratch/out")"
  else
    compiles "${headers[@]}" || fail "the headers of $other do not compile in its view: $(cat "$scratch/out")"
  fi
done
[ "$above" -eq 0 ] || fail "not in the list of rooms"
echo "room $room: sees its own rooms only"
