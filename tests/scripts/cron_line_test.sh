#!/usr/bin/env bash
# The cron line of the README, run as cron runs it (sh, no terminal, no input, no locale)
# with the installed wrapper and the folder put where this build has them: a run splits the
# material and appends its lines in UTF-8 to the month's record run-YYYY-MM.out between its
# dated start line and its exit code; a start while another run holds the folder's lock
# writes nothing and takes nothing. The wrapper answers --help, and refuses an option it
# does not know.
# Usage: cron_line_test.sh SOURCE_DIR TOOL
set -euo pipefail
source_dir="$1"
tool="$2"
fail() { echo "cron line: $*" >&2; exit 1; }

command -v flock >/dev/null 2>&1 || fail "flock is missing (util-linux)"
line="$(grep -m1 '^    \*/10 \* \* \* \* ' "$source_dir/README.md")" || fail "no cron line in the README"
command="$(printf '%s\n' "$line" | sed -e 's/^    \*\/10 \* \* \* \* //')"
[ "$command" = "/usr/bin/finvoice-split-cron /srv/invoices" ] || fail "the cron line is not the one this test knows: $command"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
work="$scratch/invoices"
bin="$scratch/bin"
mkdir -p "$work/Saapuneet aineistot" "$bin"
cp "$tool" "$bin/finvoice-split"
cp "$source_dir/scripts/finvoice-split-cron" "$bin/finvoice-split-cron"
command="${command//\/srv\/invoices/$work}"
command="${command//\/usr\/bin\/finvoice-split-cron/$bin/finvoice-split-cron}"
as_cron() { env -i PATH=/usr/bin:/bin HOME="$scratch" setsid -w sh -c "$command" </dev/null; }

printf 'ShowInfo = NO\r\nSourceFiles = *.xml\r\n' >"$work/Param.txt"
invoice='<?xml version="1.0" encoding="ISO-8859-1"?>
<Finvoice><SellerPartyDetails><SellerOrganisationName>Yritys Oy</SellerOrganisationName></SellerPartyDetails><InvoiceDetails><InvoiceDate>20240131</InvoiceDate></InvoiceDetails></Finvoice>'
printf '%s' "$invoice" >"$work/Saapuneet aineistot/a.xml"
printf 'half' >"$work/Saapuneet aineistot/b.part"

# The month's record as the wrapper names it, from the clock before and after the run: a run
# at a month's turn may name either.
record_of_run() {
  local before="$1" after
  after="$(date +%Y-%m)"
  if [ -f "$work/run-$before.out" ]; then echo "$work/run-$before.out"; else echo "$work/run-$after.out"; fi
}

month="$(date +%Y-%m)"
status=0
as_cron || status=$?
record="$(record_of_run "$month")"
[ "$status" -eq 0 ] || fail "the cron line exits with $status: $(cat "$record" 2>/dev/null)"
[ "$(cd "$work" && ls run*.out)" = "$(basename "$record")" ] || fail "the records: $(cd "$work" && ls run*.out)"
head -1 "$record" | grep -qx 'Ajo alkoi [0-9][0-9]\.[0-9][0-9]\.[0-9]\{4\} klo [0-9][0-9]\.[0-9][0-9]\.[0-9][0-9]' ||
  fail "the record does not start with the run's date and time: $(head -1 "$record")"
expected="$(printf 'K\303\244sitell\303\244\303\244n Saapuneet aineistot\\a.xml\n   Kirjoitetaan Laskut\\Yritys_Oy_20240131.xml\nArkistoidaan Saapuneet aineistot\\Arkisto\\a.xml\n \n\nLaskujen k\303\244sittely p\303\244\303\244ttyi. Paina ENTER\nAjo p\303\244\303\244ttyi, paluukoodi 0\n' | od -An -tx1)"
[ "$(tail -n +2 "$record" | od -An -tx1)" = "$expected" ] || fail "the record holds: $(cat "$record")"
printf '%s\r\n' "$invoice" >"$scratch/expected.xml"
cmp -s "$scratch/expected.xml" "$work/Laskut/Yritys_Oy_20240131.xml" || fail "the invoice file differs"
[ -f "$work/Saapuneet aineistot/b.part" ] || fail "a file still being delivered was taken"

# A failed run: its exit code is the cron line's and the record's.
printf 'ShowInfo = maybe\r\n' >"$work/Param.txt"
status=0
as_cron || status=$?
[ "$status" -eq 3 ] || fail "a run that fails exits with $status, not 3"
tail -1 "$record" | grep -qx 'Ajo päättyi, paluukoodi 3' || fail "the record ends with: $(tail -1 "$record")"

# While a run holds the lock, a start does nothing and the material waits.
printf 'ShowInfo = NO\r\nSourceFiles = *.xml\r\n' >"$work/Param.txt"
printf '%s' "$invoice" >"$work/Saapuneet aineistot/c.xml"
before="$(od -An -tx1 <"$record")"
status=0
flock "$work/.finvoice-split.lock" env -i PATH=/usr/bin:/bin setsid -w sh -c "$command" </dev/null || status=$?
[ "$status" -eq 0 ] || fail "a skipped start exits with $status"
[ "$(od -An -tx1 <"$record")" = "$before" ] || fail "a skipped start wrote to the record"
[ -f "$work/Saapuneet aineistot/c.xml" ] || fail "a skipped start took material"

# The wrapper's own help, and an option it does not know, as a person tries them first.
help="$("$bin/finvoice-split-cron" --help)" || fail "finvoice-split-cron --help exits with $?"
printf '%s\n' "$help" | head -1 | grep -qx 'usage: finvoice-split-cron FOLDER \[PARAMETER FILE\]' ||
  fail "finvoice-split-cron --help shows: $help"
printf '%s\n' "$help" | grep -q 'run-YYYY-MM.out' || fail "the help does not name the record"
status=0
refused="$("$bin/finvoice-split-cron" --foo 2>&1)" || status=$?
[ "$status" -eq 2 ] && printf '%s\n' "$refused" | head -1 | grep -qx 'finvoice-split-cron: unknown option --foo' ||
  fail "finvoice-split-cron --foo exits with $status: $refused"
[ ! -e ./--foo ] && [ ! -e "$scratch/--foo" ] || fail "--foo was taken as a folder"
echo "cron line: ok"
