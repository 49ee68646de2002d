#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under the prefix /usr and runs what was
# installed: the exact file list, --version, a plain run in an empty folder, and a run
# with the installed example parameter file.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
# The tool writes UTF-8 where the locale says so; these runs expect the code page 850 bytes.
export LC_ALL=C
fail() { echo "install: $*" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr --component runtime >/dev/null

files="$(cd "$root" && find . -type f | sort)"
expected="$(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/installed_files.txt")"
[ "$files" = "$expected" ] || fail "installed files differ:
$files"
[ -x "$root/usr/bin/finvoice-split" ] || fail "the executable is not executable"

tool="$root/usr/bin/finvoice-split"
[ "$("$tool" --version)" = "finvoice-split $version" ] || fail "--version says: $("$tool" --version)"

# A run as offices start it unattended: no controlling terminal, stdin from /dev/null.
closing="$(printf '\nLaskujen k\204sittely p\204\204ttyi. Paina ENTER\n' | od -An -tx1)"
run_in() {
  local folder="$1"
  (cd "$folder" && setsid -w "$tool" </dev/null >"$scratch/out" 2>"$scratch/err") || return $?
}

mkdir "$scratch/empty"
status=0
run_in "$scratch/empty" || status=$?
[ "$status" -eq 0 ] || fail "a plain run exits with $status: $(cat "$scratch/err")"
[ "$(od -An -tx1 <"$scratch/out")" = "$closing" ] || fail "a plain run shows: $(cat "$scratch/out")"
[ ! -s "$scratch/err" ] || fail "a plain run writes errors: $(cat "$scratch/err")"
plain_tree="$(cd "$scratch/empty" && find . | sort)"

mkdir "$scratch/example"
cp "$root/usr/share/doc/finvoice-split/Param.txt.example" "$scratch/example/Param.txt"
status=0
run_in "$scratch/example" || status=$?
[ "$status" -eq 0 ] || fail "a run with the example parameter file exits with $status"
[ "$(od -An -tx1 <"$scratch/out")" = "$closing" ] || fail "the example run shows: $(cat "$scratch/out")"
example_tree="$(cd "$scratch/example" && find . ! -name Param.txt | sort)"
[ "$example_tree" = "$plain_tree" ] || fail "the example run leaves another tree:
$example_tree"
# The installed wrapper runs the installed tool beside it and keeps its dated record.
mkdir "$scratch/cron"
status=0
(setsid -w "$root/usr/bin/finvoice-split-cron" "$scratch/cron" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "the wrapper exits with $status"
shopt -s nullglob
records=("$scratch"/cron/run-*.out)
[ "${#records[@]}" -eq 1 ] || fail "the wrapper keeps no one month's record: $(ls "$scratch/cron")"
[ "$(sed -n 3p "${records[0]}")" = "Laskujen käsittely päättyi. Paina ENTER" ] &&
  [ "$(sed -n 4p "${records[0]}")" = "Ajo päättyi, paluukoodi 0" ] ||
  fail "the wrapper's record holds: $(cat "${records[0]}")"
echo "install: ok"
