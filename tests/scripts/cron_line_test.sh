#!/usr/bin/env bash
# The cron line of the README, run as cron runs it (sh, no terminal, no input, no locale)
# with the installed wrapper and the folder put where this build has them: a run splits the
# material and appends its lines to run.out in UTF-8 between its dated start line and its
# exit code; a start while another run holds the folder's lock writes nothing and takes
# nothing.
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

status=0
as_cron || status=$?
[ "$status" -eq 0 ] || fail "the cron line exits with $status: $(cat "$work/run.out" 2>/dev/null)"
head -1 "$work/run.out" | grep -qx 'Ajo alkoi [0-9][0-9]\.[0-9][0-9]\.[0-9]\{4\} klo [0-9][0-9]\.[0-9][0-9]\.[0-9][0-9]' ||
  fail "run.out does not start with the run's date and time: $(head -1 "$work/run.out")"
expected="$(printf 'K\303\244sitell\303\244\303\244n Saapuneet aineistot\\a.xml\n   Kirjoitetaan Laskut\\Yritys_Oy_20240131.xml\nArkistoidaan Saapuneet aineistot\\Arkisto\\a.xml\n \n\nLaskujen k\303\244sittely p\303\244\303\244ttyi. Paina ENTER\nAjo p\303\244\303\244ttyi, paluukoodi 0\n' | od -An -tx1)"
[ "$(tail -n +2 "$work/run.out" | od -An -tx1)" = "$expected" ] || fail "run.out holds: $(cat "$work/run.out")"
printf '%s\r\n' "$invoice" >"$scratch/expected.xml"
cmp -s "$scratch/expected.xml" "$work/Laskut/Yritys_Oy_20240131.xml" || fail "the invoice file differs"
[ -f "$work/Saapuneet aineistot/b.part" ] || fail "a file still being delivered was taken"

# A failed run: its exit code is the cron line's and run.out's.
printf 'ShowInfo = maybe\r\n' >"$work/Param.txt"
status=0
as_cron || status=$?
[ "$status" -eq 3 ] || fail "a run that fails exits with $status, not 3"
tail -1 "$work/run.out" | grep -qx 'Ajo päättyi, paluukoodi 3' || fail "run.out ends with: $(tail -1 "$work/run.out")"

# While a run holds the lock, a start does nothing and the material waits.
printf 'ShowInfo = NO\r\nSourceFiles = *.xml\r\n' >"$work/Param.txt"
printf '%s' "$invoice" >"$work/Saapuneet aineistot/c.xml"
before="$(od -An -tx1 <"$work/run.out")"
status=0
flock "$work/.finvoice-split.lock" env -i PATH=/usr/bin:/bin setsid -w sh -c "$command" </dev/null || status=$?
[ "$status" -eq 0 ] || fail "a skipped start exits with $status"
[ "$(od -An -tx1 <"$work/run.out")" = "$before" ] || fail "a skipped start wrote to run.out"
[ -f "$work/Saapuneet aineistot/c.xml" ] || fail "a skipped start took material"
echo "cron line: ok"
