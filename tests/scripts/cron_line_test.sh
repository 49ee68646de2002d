#!/usr/bin/env bash
# The cron line of the README, run as cron runs it (sh, no terminal, no input) with its
# folder and executable put where this build has them: a run splits the material and
# appends its lines to run.out; a start while another run holds the lock does nothing.
# Usage: cron_line_test.sh SOURCE_DIR TOOL
set -euo pipefail
source_dir="$1"
tool="$2"
fail() { echo "cron line: $*" >&2; exit 1; }

command -v flock >/dev/null 2>&1 || fail "flock is missing (util-linux)"
line="$(grep -m1 '^    \*/10 \* \* \* \* ' "$source_dir/README.md")" || fail "no cron line in the README"
command="$(printf '%s\n' "$line" | sed -e 's/^    \*\/10 \* \* \* \* //')"
case "$command" in
  *"cd /srv/invoices "*"/usr/bin/finvoice-split"*">>run.out 2>&1") ;;
  *) fail "the cron line is not the one this test knows: $command" ;;
esac

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
work="$scratch/invoices"
mkdir -p "$work/Saapuneet aineistot"
command="${command//\/srv\/invoices/$work}"
command="${command//\/usr\/bin\/finvoice-split/$tool}"

printf 'ShowInfo = NO\r\nSourceFiles = *.xml\r\n' >"$work/Param.txt"
invoice='<?xml version="1.0" encoding="ISO-8859-1"?>
<Finvoice><SellerPartyDetails><SellerOrganisationName>Yritys Oy</SellerOrganisationName></SellerPartyDetails><InvoiceDetails><InvoiceDate>20240131</InvoiceDate></InvoiceDetails></Finvoice>'
printf '%s' "$invoice" >"$work/Saapuneet aineistot/a.xml"
printf 'half' >"$work/Saapuneet aineistot/b.part"

status=0
setsid -w sh -c "$command" </dev/null || status=$?
[ "$status" -eq 0 ] || fail "the cron line exits with $status: $(cat "$work/run.out" 2>/dev/null)"
expected="$(printf 'K\204sitell\204\204n Saapuneet aineistot\\a.xml\n   Kirjoitetaan Laskut\\Yritys_Oy_20240131.xml\nArkistoidaan Saapuneet aineistot\\Arkisto\\a.xml\n \n\nLaskujen k\204sittely p\204\204ttyi. Paina ENTER\n' | od -An -tx1)"
[ "$(od -An -tx1 <"$work/run.out")" = "$expected" ] || fail "run.out holds: $(cat "$work/run.out")"
printf '%s\r\n' "$invoice" >"$scratch/expected.xml"
cmp -s "$scratch/expected.xml" "$work/Laskut/Yritys_Oy_20240131.xml" || fail "the invoice file differs"
[ -f "$work/Saapuneet aineistot/b.part" ] || fail "a file still being delivered was taken"

# While a run holds the lock, a start does nothing and the material waits.
printf '%s' "$invoice" >"$work/Saapuneet aineistot/c.xml"
before="$(od -An -tx1 <"$work/run.out")"
status=0
flock "$work/.finvoice-split.lock" setsid -w sh -c "$command" </dev/null || status=$?
[ "$status" -ne 0 ] || fail "a start while the lock is held ran"
[ "$(od -An -tx1 <"$work/run.out")" = "$before" ] || fail "a skipped start wrote to run.out"
[ -f "$work/Saapuneet aineistot/c.xml" ] || fail "a skipped start took material"
echo "cron line: ok"
