#!/usr/bin/env bash
# Checks the Windows zip of a MinGW-w64 build folder: unpacked, it gives finvoice-split.exe
# itself (no folder around it, as README's commands expect), README.txt with the Windows part
# first and Param.txt.example, both with CR LF line ends, the sample material of the quick
# start byte for byte (and the licence text when the tree has one); an executable stripped of its debug sections, with its manifest (longPathAware)
# and version resource, that needs no DLL of the compiler's runtime and runs as unpacked.
# Usage: check-windows-zip.sh WINDOWS_BUILD_DIR   (WINEPREFIX set, as the test command does)
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "windows zip: $*" >&2; exit 1; }

version="$(sed -n 's/^project(finvoice-split VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
name="finvoice-split-$version-windows-x64"
zip="$build/$name.zip"
[ -f "$zip" ] || fail "no $name.zip in $build"

expected="Param.txt.example
README.txt
finvoice-split.exe
operator_material.xml"
for licence in LICENSE LICENSE.txt LICENSE.md COPYING; do
  [ -f "$root/$licence" ] && expected="$expected
$licence"
done
files="$(cmake -E tar tf "$zip" | sort)"
[ "$files" = "$(echo "$expected" | sort)" ] || fail "the zip holds:
$files"

unpacked="$build/zip-check"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
exe="$unpacked/finvoice-split.exe"

# Every line ends with CR LF: each LF has its CR before it, no CR stands anywhere else, and
# the last line has its line end too.
crlf_only() {
  local lines crlf carriage
  lines="$(tr -cd '\n' <"$1" | wc -c)"
  crlf="$(grep -c $'\r$' "$1" || true)"
  carriage="$(tr -cd '\r' <"$1" | wc -c)"
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] && [ "$carriage" = "$lines" ] && [ -z "$(tail -c 1 "$1" | tr -d '\n')" ]
}
crlf_only "$unpacked/Param.txt.example" || fail "Param.txt.example does not end every line with CR LF"
crlf_only "$unpacked/README.txt" || fail "README.txt does not end every line with CR LF"
cmp -s <(tr -d '\r' <"$unpacked/Param.txt.example") "$root/docs/Param.txt.example" || fail "the example differs"
cmp -s "$unpacked/operator_material.xml" "$root/tests/fixtures/operator_material.xml" ||
  fail "the sample material is not the quick start's, byte for byte"
# README.txt: the byte order mark, the title, then README's Windows part; the rest follows.
head -c 3 "$unpacked/README.txt" | cmp -s - <(printf '\xef\xbb\xbf') || fail "README.txt has no UTF-8 byte order mark"
first_part="$(tr -d '\r' <"$unpacked/README.txt" | sed -n '5p')"
[ "$first_part" = "## Windows" ] || fail "README.txt does not start with the Windows part: $first_part"
[ "$(tr -d '\r' <"$unpacked/README.txt" | grep -c '^## ')" = "$(grep -c '^## ' "$root/README.md")" ] ||
  fail "README.txt does not hold every part of README.md"

sections="$(x86_64-w64-mingw32-objdump -h "$exe" | awk '{print $2}')"
if grep -q '^\.debug' <<<"$sections"; then
  fail "the .exe keeps its debug sections"
fi
grep -q '^\.rsrc$' <<<"$sections" || fail "the .exe has no resources"
grep -q '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  <<<"$(strings "$exe")" || fail "the .exe's manifest is not longPathAware"
grep -qx "$version" <<<"$(strings -el "$exe")" || fail "the .exe has no version resource of $version"

dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | sort)"
if grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$dlls"; then
  fail "the .exe needs the compiler's runtime: $dlls"
fi

words="$(bash "$root/scripts/wine-command.sh")" || fail "no Wine to start the .exe"
mapfile -t wine <<<"$words"
shown="$(cd "$unpacked" && "${wine[@]}" finvoice-split.exe --version </dev/null)"
[ "$shown" = "finvoice-split $version"$'\r' ] || fail "the unpacked .exe answers: $shown"
# The quick start for Windows, as README tells it, on the sample the zip holds: a first run
# makes the folders, the second splits the sample.
work="$unpacked/Laskutus"
mkdir -p "$work"
(cd "$work" && "${wine[@]}" ../finvoice-split.exe </dev/null >first.out) || fail "the first run of the quick start fails"
cp "$unpacked/operator_material.xml" "$work/Saapuneet aineistot/"
(cd "$work" && "${wine[@]}" ../finvoice-split.exe </dev/null >second.out) ||
  fail "the quick start's run on the sample fails: $(cat "$work/second.out")"
[ "$(find "$work/Laskut" -maxdepth 1 -name '*.xml' | wc -l)" -eq 4 ] &&
  [ "$(find "$work/Vastaanottoilmoitukset" -maxdepth 1 -name '*.xml' | wc -l)" -eq 1 ] &&
  [ -f "$work/Saapuneet aineistot/Arkisto/operator_material.xml" ] ||
  fail "the quick start's run did not split the sample: $(cat "$work/second.out")"
rm -rf "$unpacked"
echo "windows zip: $name.zip ok"
