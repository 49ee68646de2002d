#!/usr/bin/env bash
# The example systemd service, timer and path unit pass systemd-analyze verify, with the
# programs and the working folder they name put where this build has them, and the run the
# service describes (finvoice-split-cron in the folder) works as it says: each run's lines
# appended to the month's record run-YYYY-MM.out between its start and its exit code. Skipped (status 77) where
# systemd-analyze is not installed.
# Usage: systemd_units_test.sh SOURCE_DIR TOOL
set -euo pipefail
source_dir="$1"
tool="$2"
fail() { echo "systemd units: $*" >&2; exit 1; }

command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd units: no systemd-analyze, skipped"; exit 77; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
units="$source_dir/docs/examples"
work="$scratch/invoices"
bin="$scratch/bin"
mkdir -p "$work/Saapuneet aineistot" "$scratch/units" "$bin"
# The installed pair: the wrapper runs the tool beside it.
cp "$tool" "$bin/finvoice-split"
cp "$source_dir/scripts/finvoice-split-cron" "$bin/finvoice-split-cron"

grep -qx 'ExecStart=/usr/bin/finvoice-split-cron /srv/invoices' "$units/finvoice-split.service" ||
  fail "ExecStart is not the installed wrapper in /srv/invoices"
grep -qx 'AmbientCapabilities=CAP_LEASE' "$units/finvoice-split.service" || fail "the service has no lease right"
grep -qx 'UMask=0027' "$units/finvoice-split.service" ||
  fail "the service leaves what it writes readable by every account (no UMask=0027)"
grep -qx 'User=invoices' "$units/finvoice-split.service" || fail "the service has no user of its own"
grep -qx 'PathChanged=/srv/invoices/Saapuneet aineistot' "$units/finvoice-split.path" ||
  fail "the path unit does not watch the default source folder"
for unit in service timer path; do
  sed -e "s#/usr/bin/finvoice-split-cron#$bin/finvoice-split-cron#g" -e "s#/srv/invoices#$work#g" \
      -e "s#^User=invoices#User=root#" -e "s#^Group=invoices#Group=root#" \
      "$units/finvoice-split.$unit" >"$scratch/units/finvoice-split.$unit"
done

# Documentation=man:finvoice-split(1) is checked against this source's manual page.
mkdir -p "$scratch/man/man1"
cp "$source_dir/docs/finvoice-split.1" "$scratch/man/man1/"
status=0
report="$(cd "$scratch/units" && MANPATH="$scratch/man" systemd-analyze verify finvoice-split.service \
  finvoice-split.timer finvoice-split.path 2>&1)" || status=$?
[ "$status" -eq 0 ] && [ -z "$report" ] || fail "systemd-analyze verify (status $status): $report"

# The run the service describes, twice, as systemd starts it: no terminal, no input, no locale.
service="$scratch/units/finvoice-split.service"
value() { sed -n "s/^$1=//p" "$service"; }
printf 'ShowInfo = NO\r\n' >"$work/Param.txt"
umask_value="$(value UMask)"
for run in 1 2; do
  status=0
  (cd "$(value WorkingDirectory)" && umask "$umask_value" &&
    env -i PATH=/usr/bin:/bin setsid -w $(value ExecStart) </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "run $run exits with $status: $(cat "$work"/run-*.out)"
done
shopt -s nullglob
records=("$work"/run-*.out)
[ "${#records[@]}" -eq 1 ] || fail "not one month's record: $(ls "$work")"
record="${records[0]}"
grep -c '^Ajo alkoi [0-9][0-9]\.[0-9][0-9]\.[0-9]\{4\} klo [0-9][0-9]\.[0-9][0-9]\.[0-9][0-9]$' "$record" |
  grep -qx 2 || fail "the record has not two dated start lines: $(cat "$record")"
[ "$(grep -v '^Ajo alkoi ' "$record")" = "$(printf '\nLaskujen k\303\244sittely p\303\244\303\244ttyi. Paina ENTER\nAjo p\303\244\303\244ttyi, paluukoodi 0\n\nLaskujen k\303\244sittely p\303\244\303\244ttyi. Paina ENTER\nAjo p\303\244\303\244ttyi, paluukoodi 0')" ] ||
  fail "the record holds: $(cat "$record")"
# What the run makes, no other account may read: the folders and the record.
[ "$(stat -c %a "$work/Laskut")" = 750 ] || fail "Laskut is made $(stat -c %a "$work/Laskut"), not 750"
[ "$(stat -c %a "$record")" = 640 ] || fail "the record is made $(stat -c %a "$record"), not 640"
echo "systemd units: ok"
