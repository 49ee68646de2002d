#!/usr/bin/env bash
# The manual page renders without a single groff or man warning, stays plain ASCII,
# and names the version that the build has.
# Usage: man_page_lint.sh MAN_PAGE VERSION
set -euo pipefail
page="$1"
version="$2"
fail() { echo "man page: $*" >&2; exit 1; }

command -v groff >/dev/null 2>&1 || fail "groff is missing (scripts/install-deps.sh installs it)"
warnings="$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "groff warns: $warnings"
if command -v man >/dev/null 2>&1; then
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man warns: $warnings"
fi
if LC_ALL=C grep -n '[^ -~]' "$page" >&2; then
  fail "holds bytes that are not printable ASCII (write Finnish letters as \\[:a] etc.)"
fi
grep -q "^\.TH FINVOICE-SPLIT[A-Z-]* 1 \"[0-9-]*\" \"finvoice-split $version\"" "$page" ||
  fail ".TH does not name finvoice-split $version"
echo "man page: clean"
