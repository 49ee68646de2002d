#!/usr/bin/env bash
# The README's quick start, run as the README writes it: its build lines are the ones this
# test knows (the build itself is the test build's) and its install line names the package
# where cpack writes it; then its first-day commands run in a fresh home folder, with the
# installed tool and sample put where this build has them, without a terminal and with no
# input, and show exactly the output the README shows after it.
# Usage: readme_quick_start_test.sh SOURCE_DIR TOOL VERSION
set -euo pipefail
source_dir="$1"
tool="$2"
version="$3"
fail() { echo "readme quick start: $*" >&2; exit 1; }

readme="$source_dir/README.md"
section="$(sed -n '/^## Quick start$/,/^## /p' "$readme")"
# The indented command blocks of the section, each line of a block as written.
blocks="$(printf '%s\n' "$section" | awk '/^    / { sub(/^    /, ""); print; next } /^$/ { next } { print "--" }' |
  awk 'BEGIN { n = 0 } /^--$/ { if (open) { n++; open = 0 }; next } { open = 1; print n "\t" $0 }')"
block() { printf '%s\n' "$blocks" | awk -F '\t' -v n="$1" '$1 == n { print $2 }'; }
first_block_index="$(printf '%s\n' "$blocks" | head -1 | cut -f1)"
build_block="$(block "$first_block_index")"
expected_build="sudo apt-get install cmake g++ make dpkg-dev
cmake -S . -B build && cmake --build build
(cd build && cpack -G DEB)"
[ "$(printf '%s\n' "$build_block" | head -3)" = "$expected_build" ] ||
  fail "the build lines are not the ones this test knows: $build_block"
install_line="$(printf '%s\n' "$build_block" | sed -n 4p)"
case "$install_line" in
  "sudo apt-get install ./build/finvoice-split_${version}_"*".deb") ;;
  *) fail "the install line does not name build/finvoice-split_${version}_ARCH.deb: $install_line" ;;
esac
arch="${install_line#sudo apt-get install ./build/finvoice-split_${version}_}"
arch="${arch%.deb}"
if command -v dpkg >/dev/null 2>&1 && [ "$(dpkg --print-architecture)" = amd64 ]; then
  [ "$arch" = amd64 ] || fail "the package of this machine is not named $arch"
fi

next_index=$((first_block_index + 1))
first_day="$(block "$next_index")"
case "$first_day" in
  "mkdir ~/invoices && cd ~/invoices"*) ;;
  *) fail "the first-day commands are not the ones after the install: $first_day" ;;
esac

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/bin"
cp "$tool" "$scratch/bin/finvoice-split"
installed_sample=/usr/share/doc/finvoice-split/operator_material.xml
printf '%s\n' "$first_day" | grep -qF "$installed_sample" || fail "the sample is not the installed one"
commands="${first_day//$installed_sample/$source_dir/tests/fixtures/operator_material.xml}"
status=0
env -i HOME="$scratch/home" PATH="$scratch/bin:/usr/bin:/bin" LC_ALL=C \
  setsid -w sh -e -c "$commands" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 0 ] || fail "the commands exit with $status: $(cat "$scratch/err")"
[ ! -s "$scratch/err" ] || fail "the commands write errors: $(cat "$scratch/err")"

# The first run shows the closing line alone; the second the lines the README shows.
shown="$(printf '%s\n' "$section" | awk '/^```$/ { if (inside) exit; inside = 1; next } inside { print }')"
[ -n "$shown" ] || fail "no output shown after the commands"
closing='
Laskujen käsittely päättyi. Paina ENTER'
expected="$(printf '%s\n%s\n' "$closing" "$shown" | iconv -f UTF-8 -t CP850 | od -An -tx1)"
[ "$(od -An -tx1 <"$scratch/out")" = "$expected" ] || fail "the runs show: $(iconv -f CP850 -t UTF-8 <"$scratch/out")"
[ -f "$scratch/home/invoices/Saapuneet aineistot/Arkisto/operator_material.xml" ] || fail "the sample is not archived"
echo "readme quick start: ok"
