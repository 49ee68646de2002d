#!/usr/bin/env bash
# Checks the Windows zip of a MinGW-w64 build folder: one folder holding the executable,
# the example parameter file and the README (and the licence text when the tree has one),
# an executable that needs no DLL of the compiler's runtime, and one that runs as unpacked.
# Usage: check-windows-zip.sh WINDOWS_BUILD_DIR   (WINEPREFIX set, as the test command does)
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "windows zip: $*" >&2; exit 1; }

version="$(sed -n 's/^project(finvoice-split VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
name="finvoice-split-$version-windows-x64"
zip="$build/$name.zip"
[ -f "$zip" ] || fail "no $name.zip in $build"

expected="$name/
$name/Param.txt.example
$name/README.md
$name/finvoice-split.exe"
for licence in LICENSE LICENSE.txt LICENSE.md COPYING; do
  [ -f "$root/$licence" ] && expected="$expected
$name/$licence"
done
files="$(cmake -E tar tf "$zip" | sort)"
[ "$files" = "$(echo "$expected" | sort)" ] || fail "the zip holds:
$files"

unpacked="$build/zip-check"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
cmp -s "$unpacked/$name/finvoice-split.exe" "$build/finvoice-split.exe" || fail "the .exe is not the one built"
cmp -s "$unpacked/$name/Param.txt.example" "$root/docs/Param.txt.example" || fail "the example differs"

dlls="$(x86_64-w64-mingw32-objdump -p "$unpacked/$name/finvoice-split.exe" | sed -n 's/^\tDLL Name: //p' | sort)"
if grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$dlls"; then
  fail "the .exe needs the compiler's runtime: $dlls"
fi

words="$(bash "$root/scripts/wine-command.sh")" || fail "no Wine to start the .exe"
mapfile -t wine <<<"$words"
shown="$(cd "$unpacked" && "${wine[@]}" "$name/finvoice-split.exe" --version </dev/null)"
[ "$shown" = "finvoice-split $version"$'\r' ] || fail "the unpacked .exe answers: $shown"
rm -rf "$unpacked"
echo "windows zip: $name.zip ok"
