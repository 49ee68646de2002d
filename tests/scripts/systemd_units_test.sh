#!/usr/bin/env bash
# The example systemd service and timer pass systemd-analyze verify, with the executable
# and the working folder they name put where this build has them, and the run the service
# describes (no argument, console output appended to run.out) works as it says. Skipped
# (status 77) where systemd-analyze is not installed.
# Usage: systemd_units_test.sh SOURCE_DIR TOOL
set -euo pipefail
source_dir="$1"
tool="$2"
# The tool writes UTF-8 where the locale says so; these runs expect the code page 850 bytes.
export LC_ALL=C
fail() { echo "systemd units: $*" >&2; exit 1; }

command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd units: no systemd-analyze, skipped"; exit 77; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
units="$source_dir/docs/examples"
work="$scratch/invoices"
mkdir "$work" "$scratch/units"

service="$scratch/units/finvoice-split.service"
timer="$scratch/units/finvoice-split.timer"
grep -qx 'ExecStart=/usr/bin/finvoice-split' "$units/finvoice-split.service" || fail "ExecStart is not the installed tool"
grep -qx 'WorkingDirectory=/srv/invoices' "$units/finvoice-split.service" || fail "WorkingDirectory is not /srv/invoices"
sed -e "s#/usr/bin/finvoice-split#$tool#g" -e "s#/srv/invoices#$work#g" "$units/finvoice-split.service" >"$service"
cp "$units/finvoice-split.timer" "$timer"

# Documentation=man:finvoice-split(1) is checked against this source's manual page.
mkdir -p "$scratch/man/man1"
cp "$source_dir/docs/finvoice-split.1" "$scratch/man/man1/"
status=0
report="$(MANPATH="$scratch/man" systemd-analyze verify "$service" "$timer" 2>&1)" || status=$?
[ "$status" -eq 0 ] && [ -z "$report" ] || fail "systemd-analyze verify (status $status): $report"

# The run the service describes, twice, as systemd starts it: no terminal, no input.
value() { sed -n "s/^$1=//p" "$service"; }
[ "$(value StandardOutput)" = "append:$work/run.out" ] || fail "StandardOutput is not run.out in the working folder"
[ "$(value StandardError)" = "append:$work/run.out" ] || fail "StandardError is not run.out in the working folder"
printf 'ShowInfo = NO\r\n' >"$work/Param.txt"
for run in 1 2; do
  status=0
  (cd "$(value WorkingDirectory)" && setsid -w $(value ExecStart) </dev/null >>"$work/run.out" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "run $run exits with $status: $(cat "$work/run.out")"
done
closing_twice="$(printf '\nLaskujen k\204sittely p\204\204ttyi. Paina ENTER\n\nLaskujen k\204sittely p\204\204ttyi. Paina ENTER\n' | od -An -tx1)"
[ "$(od -An -tx1 <"$work/run.out")" = "$closing_twice" ] || fail "run.out holds: $(cat "$work/run.out")"
echo "systemd units: ok"
