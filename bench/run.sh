#!/usr/bin/env bash
# Measures finvoice-split on generated material against the durable floor of this job on
# this machine (bench/floor.c: the same guarantee with the least work, and byte for byte the
# same output trees). Every program runs on the same material in a fresh folder each time,
# one after the other in each run; the ratios are the medians of the runs' own ratios
# (paired), the times medians of wall time. bench/measure.c takes each run's wall time,
# the bytes read through system calls (rchar) and the peak resident memory. Prints a
# Markdown table and the targets.
#
#   bench/run.sh [--no-check] [--runs N] [--long-runs N] [--seed N] [--timeout S] [--ext4 GB] [--csplit] [--non-durable] [--duties] [SHAPE ...]
#
# A SHAPE is KIND:N:
#   invoices:N  N invoices in one file              mix:N   N messages of the three kinds
#   soap:N      N invoices, each in a SOAP frame    big:MB  one invoice of about MB megabytes
#   files:N     N files of one invoice each         full:N  N invoices, split a second time
#                                                           into the folders the first filled
#   tiny:N      N invoices of about 300 bytes in one file (for memory at a million messages)
#   long:N      N invoices in one file whose sellers have 235 characters (every name cut)
#   acks:N      one feedback message into a feedback folder that holds Finvoiceack.xml and
#               Finvoiceack_1.xml ... _N.xml, against the same run into an empty folder; in
#               each, the run after one that delivered a message there (as in daily use,
#               where the last run left its record of the folder)
# The default is invoices:1000 invoices:10000 invoices:100000 invoices:125000 (1 GB)
# mix:10000 soap:10000 big:200 long:10000 files:10000 full:10000 acks:99999 tiny:1000000.
#
# --runs N runs each shape N times (default 5); --long-runs N runs tiny:N of 100,000
# messages and more N times (default 1: a run of a million files takes minutes).
# --ext4 GB measures on a dedicated ext4 file system of GB gigabytes made for the run (a
# loop-mounted image in bench/out/, root only; 12 is enough for every default shape);
# without it, or where it cannot be made, on the file system of bench/out/, as the table says.
# --csplit adds the one-liner csplit -s -z -f out/x -n 6 FILE '/^<?xml version/' '{*}'
# (one per file) as a third program, the office's way that flushes and archives nothing.
# --non-durable adds the non-durable floor (bench/floor.c --non-durable: the same work with
# no flush) as a further program, and a target line of finvoice-split over it per shape.
# --duties adds the floor with the tool's duties (bench/floor.c --with-duties: the query of
# each final name before it is planned, the staging folder, a console line a message) as a
# further program, and a line per shape of what those duties alone cost over the floor and
# of finvoice-split over that floor.
#
# For acks:N each run also times reading the full folder's names alone (bench/list_names.c,
# getdents64 as the tool's listing reads them), against which the full/empty target is set.
#
# Each run of finvoice-split is checked (exit status 0, the expected number of files of each
# kind with the expected total size, every source archived and gone from the source
# folder), and on the first run of each shape its output trees are compared byte for byte
# with the floor's, so that neither a broken build nor a floor that does less can post a
# time; --no-check turns the tool's checks into warnings. --timeout stops a run of
# finvoice-split after S seconds. Progress goes to standard error, the table to standard
# output.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$root/bench"
out="$bench/out"
build="$root/build-bench"
tool="$build/finvoice-split"
floor="$build/floor"
measure_program="$build/measure"
list_names="$build/list_names"

check=1
runs=5
long_runs=1
seed=1
timeout_s=""
ext4_gb=""
with_csplit=0
with_nondurable=0
with_duties=0
shapes=()

usage() {
  sed -n 's/^#   bench\/run.sh/usage: bench\/run.sh/p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --no-check) check=0 ;;
    --seed) [ $# -ge 2 ] || usage; seed="$2"; shift ;;
    --runs) [ $# -ge 2 ] || usage; runs="$2"; shift ;;
    --long-runs) [ $# -ge 2 ] || usage; long_runs="$2"; shift ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s="$2"; shift ;;
    --ext4) [ $# -ge 2 ] || usage; ext4_gb="$2"; shift ;;
    --csplit) with_csplit=1 ;;
    --non-durable) with_nondurable=1 ;;
    --duties) with_duties=1 ;;
    -h|--help) usage ;;
    invoices:[0-9]*|mix:[0-9]*|soap:[0-9]*|big:[0-9]*|files:[0-9]*|full:[0-9]*|tiny:[0-9]*|acks:[0-9]*|long:[0-9]*)
      case "${1#*:}" in *[!0-9]*|0) echo "unknown shape: $1" >&2; usage ;; esac
      shapes+=("$1") ;;
    *) echo "unknown argument: $1" >&2; usage ;;
  esac
  shift
done
[ ${#shapes[@]} -gt 0 ] || shapes=(invoices:1000 invoices:10000 invoices:100000 invoices:125000
                                   mix:10000 soap:10000 big:200 long:10000 files:10000 full:10000
                                   acks:99999 tiny:1000000)
for number in "$runs" "$long_runs"; do
  case "$number" in ''|*[!0-9]*|0) echo "--runs and --long-runs need a positive number" >&2; exit 2 ;; esac
done
case "$seed" in ''|*[!0-9]*) echo "--seed needs a number" >&2; exit 2 ;; esac
case "$timeout_s" in *[!0-9]*|0) echo "--timeout needs a positive number of seconds" >&2; exit 2 ;; esac
case "$ext4_gb" in *[!0-9]*|0) echo "--ext4 needs a positive number of gigabytes" >&2; exit 2 ;; esac

say() { printf '%s\n' "$*" >&2; }

# --- tools -------------------------------------------------------------------------------
programs=(cmake cc python3 cmp timeout md5sum)
[ "$with_csplit" = 0 ] || programs+=(csplit)
for program in "${programs[@]}"; do
  command -v "$program" >/dev/null || { say "missing program: $program"; exit 1; }
done

say "== building finvoice-split (Release), the floor, the measuring wrapper and the listing probe in build-bench/"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFVS_TESTS=OFF >/dev/null
cmake --build "$build" --target finvoice-split -j "$(nproc)" >/dev/null
cc -O2 -Wall -Wextra -Werror -o "$floor" "$bench/floor.c"
cc -O2 -Wall -Wextra -Werror -o "$measure_program" "$bench/measure.c"
cc -O2 -Wall -Wextra -Werror -o "$list_names" "$bench/list_names.c"

# --- work area ---------------------------------------------------------------------------
mkdir -p "$out"
base="$out"
volume_note="the file system of bench/out ($(df -PT "$out" | awk 'NR == 2 { print $2 " on " $1 }'))"
image=""
mountpoint=""
unmount() {
  if [ -n "$mountpoint" ]; then
    umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint" 2>/dev/null || true
    rmdir "$mountpoint" 2>/dev/null || true
  fi
  if [ -n "$image" ]; then rm -f "$image"; fi
}
if [ -n "$ext4_gb" ]; then
  image="$out/ext4-$$.img"
  mountpoint="$out/ext4-$$"
  made=0
  if [ "$(id -u)" = 0 ] && command -v mkfs.ext4 >/dev/null && truncate -s "${ext4_gb}G" "$image" 2>/dev/null &&
     mkfs.ext4 -q -F -i 4096 -E lazy_itable_init=0,lazy_journal_init=0 "$image" >/dev/null 2>&1 &&
     mkdir -p "$mountpoint" && mount -o loop "$image" "$mountpoint" 2>/dev/null; then
    made=1
  fi
  if [ "$made" = 1 ]; then
    base="$mountpoint"
    volume_note="a dedicated ext4 of $ext4_gb GB (a loop-mounted image on $(df -PT "$out" | awk 'NR == 2 { print $2 " on " $1 }'))"
    say "== measuring on $volume_note"
  else
    unmount
    image=""
    mountpoint=""
    say "== no dedicated ext4 could be made here (it needs root, mkfs.ext4 and a loop device); measuring on $volume_note"
    volume_note="$volume_note, as no dedicated ext4 could be made"
  fi
fi

# Names carry the process id, so that two runs of the script do not share a folder.
work="$base/work-$$"
console="$out/tool-console-$$.txt"
duties_console="$out/duties-console-$$.txt"
material="$base/material-$$"
prefill="$base/prefill-$$"
timefile="$out/measure-$$.txt"
cleanup() { rm -rf "$work" "$material" "$prefill" "$timefile" "$duties_console"; unmount; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command in folder $1; sets last_wall_us, last_rss_kb, last_rchar, last_rc.
measure() {
  local folder="$1"
  shift
  last_rc=0
  (cd "$folder" && exec "$measure_program" "$timefile" "$@") || last_rc=$?
  last_wall_us="$(awk '$1 == "wall_us" { print $2 }' "$timefile")"
  last_rss_kb="$(awk '$1 == "maxrss_kb" { print $2 }' "$timefile")"
  last_rchar="$(awk '$1 == "rchar" { print $2 }' "$timefile")"
  [ -n "$last_wall_us" ] || last_wall_us=0
  [ -n "$last_rss_kb" ] || last_rss_kb=0
  [ -n "$last_rchar" ] || last_rchar=0
  rm -f "$timefile"
}

# Count and total size of the plain files directly inside a folder.
file_count() { find "$1" -maxdepth 1 -type f | wc -l; }
file_bytes() { find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# The output trees of a work folder, as one digest: every plain file's path and size, and
# all their bytes in the order of their paths (the parameter file left out).
tree_digest() {
  (cd "$1" &&
   { find . -type f ! -name Param.txt -printf '%P %s\n' | sort | md5sum
     find . -type f ! -name Param.txt -print0 | sort -z | xargs -0 -r cat | md5sum; } | tr '\n' ' ')
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }
# The spread of paired ratios: "lowest-highest".
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0) ? a / b : 0 }'; }

sources="Saapuneet aineistot"
archive="Saapuneet aineistot/Arkisto"
acks_folder="Virhepalautteet"

# A fresh work folder with the material in its source folder.
fresh_folder() {
  rm -rf "$work"
  mkdir -p "$work/$sources"
  cp -r "$material/." "$work/$sources/"
}

# The pre-filled feedback folder in and out of the work folder (acks:N): moved, not copied,
# and the one file a run added taken out again.
prefill_in() { mv "$prefill/$acks_folder" "$work/$acks_folder"; }
prefill_out() {
  rm -f "$work/$acks_folder/Finvoiceack_$((count + 1)).xml" "$work/$acks_folder/Finvoiceack_$((count + 2)).xml"
  rm -rf "$work/$acks_folder/Arkisto"
  mv "$work/$acks_folder" "$prefill/$acks_folder"
}

# acks:N: the run before the timed one, by the program given: it delivers the material once;
# its archive copy is taken out again and the material put back for the timed run.
acks_warm_up() {
  (cd "$work" && "$@" </dev/null >/dev/null 2>&1) || { say "the warm-up run of $1 failed"; exit 1; }
  rm -f "$work/$archive/$source_name"
  cp -r "$material/." "$work/$sources/"
}

# Fails the benchmark, or only warns with --no-check.
tool_fault() {
  if [ "$check" = 1 ]; then
    say "finvoice-split FAILED the check: $*"
    say "(its console output of that run is in ${console#"$root/"}; --no-check runs on regardless)"
    exit 1
  fi
  tool_warnings+=("$*")
}

# Checks the work folder after $rounds runs of finvoice-split against what the generator
# wrote; $1 is the number of files that stood in the feedback folder before.
check_tool_run() {
  local before="${1:-0}" kind folder wanted got written
  [ "$last_rc" = 0 ] || tool_fault "exit status $last_rc"
  for kind in "Laskut:invoices" "Virhepalautteet:acks" "Vastaanottoilmoitukset:receiverinfos"; do
    folder="$work/${kind%%:*}"
    wanted=$((${expect[${kind#*:}]} * rounds))
    [ "${kind%%:*}" != "$acks_folder" ] || wanted=$((wanted + before))
    got=0
    if [ -d "$folder" ]; then got="$(file_count "$folder")"; fi
    [ "$got" = "$wanted" ] || tool_fault "${kind%%:*} holds $got files, expected $wanted"
  done
  if [ "$before" -gt 0 ]; then
    [ -f "$work/$acks_folder/Finvoiceack_$before.xml" ] ||
      tool_fault "the new feedback file is not Finvoiceack_$before.xml"
  else
    written=0
    for folder in Laskut Virhepalautteet Vastaanottoilmoitukset; do
      if [ -d "$work/$folder" ]; then written=$((written + $(file_bytes "$work/$folder"))); fi
    done
    [ "$written" = $((${expect[outputbytes]} * rounds)) ] ||
      tool_fault "message files hold $written bytes, expected $((${expect[outputbytes]} * rounds))"
  fi
  [ "$(file_count "$work/$sources")" = 0 ] || tool_fault "source files are still in the source folder"
  [ "$(file_count "$work/$archive")" = $((${expect[files]} * rounds)) ] ||
    tool_fault "the archive folder holds $(file_count "$work/$archive") files, expected $((${expect[files]} * rounds))"
  [ "$(file_bytes "$work/$archive")" = $((${expect[bytes]} * rounds)) ] ||
    tool_fault "the archive copies hold $(file_bytes "$work/$archive") bytes, expected $((${expect[bytes]} * rounds))"
  if [ "${expect[files]}" = 1 ]; then
    cmp -s "$material/$source_name" "$work/$archive/$source_name" ||
      tool_fault "the archive copy differs from the source"
  fi
}

# The csplit one-liner over every source file, pieces named with prefix $1.
csplit_all() {
  sh -c 'prefix="$1"; shift; n=0
         for f in "$@"; do
           n=$((n + 1))
           csplit -s -z -f "out/$prefix$n-" -n 6 "$f" "/^<?xml version/" "{*}" || exit 1
         done' sh "$1" "$material"/*
}

run_tool() {
  if [ -n "$timeout_s" ]; then
    measure "$work" timeout -k 5 "$timeout_s" "$tool" </dev/null >"$console" 2>&1
  else
    measure "$work" "$tool" </dev/null >"$console" 2>&1
  fi
}

run_floor() {
  measure "$work" "$floor" "$@" "$sources" "$archive" Laskut Virhepalautteet Vastaanottoilmoitukset >/dev/null
  [ "$last_rc" = 0 ] || { say "the floor failed with exit status $last_rc"; exit 1; }
}

# One run of each side of a shape; the first run of a shape compares their trees.
tool_side() {
  # (a) finvoice-split with the material in its source folder (acks: into the full folder).
  if [ "$timed_out" = 0 ]; then
    fresh_folder
    printf 'ShowInfo = NO\r\n' >"$work/Param.txt"
    if [ "$rounds" = 2 ]; then
      (cd "$work" && "$tool" </dev/null >"$console" 2>&1) || true
      cp -r "$material/." "$work/$sources/"
    fi
    [ "$kind" != acks ] || { prefill_in; acks_warm_up "$tool"; }
    sync
    if [ "$kind" = acks ]; then listing_walls+=("$("$list_names" "$work/$acks_folder")"); fi
    run_tool
    if [ -n "$timeout_s" ] && { [ "$last_rc" = 124 ] || [ "$last_rc" = 137 ]; }; then
      timed_out=1
      say "   finvoice-split did not finish within $timeout_s s; no further runs of it in this shape"
    else
      tool_us="$last_wall_us"
      tool_walls+=("$last_wall_us"); tool_rss+=("$last_rss_kb"); tool_rchars+=("$last_rchar")
      if [ "$kind" = acks ]; then check_tool_run "$((before + 1))"; else check_tool_run "$before"; fi
    fi
    if [ "$compared" = 0 ] && [ "$timed_out" = 0 ]; then
      tool_tree="$(tree_digest "$work")"
    fi
    [ "$kind" != acks ] || prefill_out
  fi

  # (a') acks: the same run into an empty feedback folder.
  if [ "$kind" = acks ] && [ "$timed_out" = 0 ]; then
    fresh_folder
    printf 'ShowInfo = NO\r\n' >"$work/Param.txt"
    acks_warm_up "$tool"
    sync
    run_tool
    check_tool_run 1
    empty_ratios+=("$(ratio "$tool_us" "$last_wall_us")")
    empty_walls+=("$last_wall_us")
  fi
}

floor_side() {
  # (b) the floor, in the same folders.
  floor_variant_folder
  run_floor
  floor_us="$last_wall_us"
  floor_walls+=("$last_wall_us"); floor_rss+=("$last_rss_kb")
  [ "$(file_count "$work/$sources")" = 0 ] || { say "the floor left source files"; exit 1; }
  if [ "$compared" = 0 ] && [ "$timed_out" = 0 ] && [ -n "$tool_tree" ]; then
    # The tool's Param.txt and its empty folders aside, the trees are the same bytes.
    floor_tree="$(tree_digest "$work")"
    if [ "$floor_tree" != "$tool_tree" ]; then
      say "the floor's output trees differ from finvoice-split's (digests $floor_tree and $tool_tree)"
      exit 1
    fi
    compared=1
    say "   the floor's output trees are byte for byte finvoice-split's"
  fi
  [ "$kind" != acks ] || prefill_out
}

# A fresh work folder for a variant of the floor run with the options given: in full:N the
# first round already split by the same variant, in acks:N the full feedback folder in place.
floor_variant_folder() {
  fresh_folder
  if [ "$rounds" = 2 ]; then
    (cd "$work" && "$floor" "$@" "$sources" "$archive" Laskut Virhepalautteet Vastaanottoilmoitukset >/dev/null)
    cp -r "$material/." "$work/$sources/"
  fi
  [ "$kind" != acks ] ||
    { prefill_in; acks_warm_up "$floor" "$@" "$sources" "$archive" Laskut Virhepalautteet Vastaanottoilmoitukset; }
  sync
}

# The non-durable floor, in the same folders (no tree comparison: its bytes are the floor's).
nondurable_side() {
  floor_variant_folder --non-durable
  run_floor --non-durable
  nondurable_walls+=("$last_wall_us")
  [ "$(file_count "$work/$sources")" = 0 ] || { say "the non-durable floor left source files"; exit 1; }
  [ "$kind" != acks ] || prefill_out
  [ "$timed_out" = 1 ] || nondurable_ratios+=("$(ratio "$tool_us" "$last_wall_us")")
}

# The floor with the tool's duties, in the same folders; its console lines go to a file as
# the tool's do, and its trees are checked against the tool's once a shape.
duties_side() {
  floor_variant_folder --with-duties
  measure "$work" "$floor" --with-duties "$sources" "$archive" Laskut Virhepalautteet Vastaanottoilmoitukset >"$duties_console"
  [ "$last_rc" = 0 ] || { say "the floor with the duties failed with exit status $last_rc"; exit 1; }
  duties_walls+=("$last_wall_us")
  [ "$(file_count "$work/$sources")" = 0 ] || { say "the floor with the duties left source files"; exit 1; }
  if [ "$duties_compared" = 0 ] && [ "$timed_out" = 0 ] && [ -n "$tool_tree" ]; then
    [ "$(tree_digest "$work")" = "$tool_tree" ] ||
      { say "the output trees of the floor with the duties differ from finvoice-split's"; exit 1; }
    duties_compared=1
  fi
  [ "$kind" != acks ] || prefill_out
  [ "$timed_out" = 1 ] || duties_ratios+=("$(ratio "$tool_us" "$last_wall_us")")
  duties_floor_ratios+=("$(ratio "$last_wall_us" "$floor_us")")
}

rows=()
results=()
skipped=()
unchecked=0
acks_lines=()
nondurable_lines=()
duties_lines=()

for shape in "${shapes[@]}"; do
  kind="${shape%%:*}"
  count="${shape#*:}"
  gen=("$count")
  rounds=1
  shape_runs="$runs"
  # Room: the material and its copy in the source folder, which becomes the archive copy,
  # and the message files, each taking whole blocks of 4 KiB; once per round, with a margin.
  estimate=$((count * 8100)); outputs=$((count * 12288))
  case "$kind" in
    mix) gen+=(--mix) ;;
    soap) gen+=(--soap); estimate=$((count * 9700)) ;;
    long) gen+=(--long) ;;
    big) gen=(1 --big "$count"); estimate=$((count * 1000000)); outputs=$estimate ;;
    full) rounds=2 ;;
    tiny) gen+=(--tiny); estimate=$((count * 340)); outputs=$((count * 4096))
          [ "$count" -lt 100000 ] || shape_runs="$long_runs" ;;
    acks) gen=(1 --feedback); estimate=2000; outputs=$(((count + 2) * 4096)) ;;
  esac
  need=$(((estimate * (1 + 2 * rounds) + outputs * rounds) * 12 / 10))
  free="$(df -PB1 "$base" | awk 'NR == 2 { print $4 }')"
  if [ "$need" -gt "$free" ]; then
    skipped+=("$shape: needs about $((need / 1000000)) MB of disk, $((free / 1000000)) MB free")
    say "== skipping $shape: needs about $((need / 1000000)) MB of disk, $((free / 1000000)) MB free"
    continue
  fi

  say "== $shape: generating material"
  rm -rf "$material" "$prefill"
  mkdir -p "$material"
  if [ "$kind" = files ]; then
    summary="$(python3 "$bench/gen_material.py" "${gen[@]}" --files "$material" --seed "$seed")"
  else
    source_name="aineisto.xml"
    summary="$(python3 "$bench/gen_material.py" "${gen[@]}" -o "$material/$source_name" --seed "$seed")"
  fi
  declare -A expect=()
  for pair in $summary; do expect["${pair%%=*}"]="${pair#*=}"; done
  say "   $summary"
  before=0
  if [ "$kind" = acks ]; then
    before=$((count + 1))
    mkdir -p "$prefill/$acks_folder"
    python3 - "$prefill/$acks_folder" "$count" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for number in range(count + 1):
    name = "Finvoiceack.xml" if number == 0 else f"Finvoiceack_{number}.xml"
    with open(os.path.join(folder, name), "wb") as file:
        file.write(b"<?xml version=\"1.0\"?>\r\n<Finvoiceack/>\r\n")
EOF
  fi
  # csplit gives one piece per declaration, plus the SOAP frame that leads the file.
  csplit_pieces="${expect[messages]}"
  [ "$kind" != soap ] || csplit_pieces=$((csplit_pieces + 1))

  tool_walls=(); tool_rss=(); tool_rchars=(); floor_walls=(); floor_rss=(); csplit_walls=()
  floor_ratios=(); csplit_ratios=(); empty_ratios=(); empty_walls=(); nondurable_walls=(); nondurable_ratios=()
  duties_walls=(); duties_ratios=(); duties_floor_ratios=(); listing_walls=(); duties_compared=0
  tool_warnings=()
  timed_out=0
  compared=0
  tool_tree=""
  for run in $(seq 1 "$shape_runs"); do
    say "   run $run of $shape_runs"

    # The two sides take turns at going first, so that neither always meets what the
    # other left the system to do (freed memory, blocks to discard).
    if [ $((run % 2)) = 1 ]; then tool_side; floor_side; else floor_side; tool_side; fi
    [ "$with_nondurable" = 0 ] || nondurable_side
    [ "$with_duties" = 0 ] || duties_side

    # (c) the csplit one-liner, cutting at each declaration (once per file).
    if [ "$with_csplit" = 1 ]; then
      rm -rf "$work"
      mkdir -p "$work/out"
      if [ "$rounds" = 2 ]; then (cd "$work" && csplit_all a); fi
      sync
      measure "$work" bash -c "$(declare -f csplit_all); material='$material'; csplit_all b"
      [ "$last_rc" = 0 ] || { say "csplit failed with exit status $last_rc"; exit 1; }
      csplit_walls+=("$last_wall_us")
      got="$(file_count "$work/out")"
      [ "$got" = $((csplit_pieces * rounds)) ] ||
        { say "csplit wrote $got pieces, expected $((csplit_pieces * rounds))"; exit 1; }
      [ "$timed_out" = 1 ] || csplit_ratios+=("$(ratio "$tool_us" "$last_wall_us")")
    fi

    [ "$timed_out" = 1 ] || floor_ratios+=("$(ratio "$tool_us" "$floor_us")")
  done
  rm -rf "$work" "$material" "$prefill"
  [ ${#tool_warnings[@]} -gt 0 ] || rm -f "$console"

  if [ ${#tool_warnings[@]} -gt 0 ]; then
    unchecked=1
    say "   WARNING (--no-check): finvoice-split failed its check: ${tool_warnings[0]}"
  fi
  mark=""
  [ ${#tool_warnings[@]} -eq 0 ] || mark=" (failed check)"
  floor_s="$(median "${floor_walls[@]}")"
  floor_kb="$(maximum "${floor_rss[@]}")"
  csplit_s="-"; csplit_ratio="-"
  if [ "$with_csplit" = 1 ]; then csplit_s="$(median "${csplit_walls[@]}")"; fi
  if [ ${#tool_walls[@]} -eq 0 ]; then
    tool_s=$((timeout_s * 1000000)); tool_kb=0; late=1; rchar_ratio=0
    floor_ratio="$(ratio "$tool_s" "$floor_s")"
    [ "$with_csplit" = 0 ] || csplit_ratio="$(ratio "$tool_s" "$csplit_s")"
  else
    tool_s="$(median "${tool_walls[@]}")"; tool_kb="$(maximum "${tool_rss[@]}")"; late=0
    rchar_ratio="$(ratio "$(maximum "${tool_rchars[@]}")" "${expect[bytes]}")"
    floor_ratio="$(median "${floor_ratios[@]}")"
    [ "$with_csplit" = 0 ] || csplit_ratio="$(median "${csplit_ratios[@]}")"
  fi
  if [ "$kind" = acks ] && [ "$late" = 0 ]; then
    acks_lines+=("$(awk -v s="$shape" -v r="$(median "${empty_ratios[@]}")" -v e="$(median "${empty_walls[@]}")" \
                        -v t="$tool_s" -v l="$(median "${listing_walls[@]}")" -v sp="$(spread "${empty_ratios[@]}")" 'BEGIN {
      printf "- %s: into the full folder %.3f s, into an empty one %.3f s: full/empty = %.2f (spread %s; target <= 1.2): %s;" \
             " reading the full folder'"'"'s names alone takes %.3f s, %.2f times the empty run\n",
             s, t / 1e6, e / 1e6, r, sp, (r <= 1.2) ? "met" : "NOT met", l / 1e6, (e > 0) ? l / e : 0 }')")
  fi
  if [ "$with_duties" = 1 ] && [ "$late" = 0 ]; then
    duties_lines+=("$(awk -v s="$shape" -v r="$(median "${duties_ratios[@]}")" -v e="$(median "${duties_walls[@]}")" \
                         -v d="$(median "${duties_floor_ratios[@]}")" 'BEGIN {
      printf "- %s: the floor with the duties %.3f s, %.2f times the floor; finvoice-split/floor with the duties = %.2f\n",
             s, e / 1e6, d, r }')")
  fi
  if [ "$with_nondurable" = 1 ] && [ "$late" = 0 ]; then
    nondurable_lines+=("$(awk -v s="$shape" -v r="$(median "${nondurable_ratios[@]}")" -v e="$(median "${nondurable_walls[@]}")" 'BEGIN {
      printf "- %s: non-durable floor %.3f s: finvoice-split/non-durable floor = %.2f%s\n",
             s, e / 1e6, r, (s ~ /^files:/) ? ((r <= 3) ? " (target <= 3): met" : " (target <= 3): NOT met") : "" }')")
  fi
  floor_spread="-"
  [ ${#floor_ratios[@]} -eq 0 ] || floor_spread="$(spread "${floor_ratios[@]}")"
  results+=("$shape $tool_s $floor_ratio $tool_kb $late $rchar_ratio $floor_spread")
  rows+=("$(awk -v shape="$shape" -v n="${expect[messages]}" -v files="${expect[files]}" -v b="${expect[bytes]}" \
               -v t="$tool_s" -v f="$floor_s" -v c="$csplit_s" -v rf="$floor_ratio" -v rc="$csplit_ratio" \
               -v tk="$tool_kb" -v fk="$floor_kb" -v m="$mark" -v late="$late" -v rr="$rchar_ratio" \
               -v runs="${#floor_walls[@]}" '
    BEGIN {
      mb = b / 1e6
      if (late) {
        tool = sprintf(">%.0f", t / 1e6); speed = sprintf("<%.1f", mb / (t / 1e6)); rss = "-"; rr = "-"
        rf = sprintf(">%.2f", rf)
      } else {
        tool = sprintf("%.3f%s", t / 1e6, m); speed = sprintf("%.1f", mb / (t / 1e6))
        rss = sprintf("%.1f", tk / 1024); rf = sprintf("%.2f", rf); rr = sprintf("%.3f", rr)
      }
      cs = (c == "-") ? "-" : sprintf("%.3f", c / 1e6)
      if (rc != "-") rc = sprintf("%.2f", rc)
      printf "| %s | %d | %d | %.1f | %d | %s | %.3f | %s | %s | %s | %s | %s | %.1f | %s |",
             shape, n, files, mb, runs, tool, f / 1e6, rf, rr, rss, speed, cs, fk / 1024, rc
    }')")
done

# --- report ------------------------------------------------------------------------------
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "Machine: $(nproc) cores (nproc), ${cpu:-unknown CPU}, $(uname -sr); measured on $volume_note."
echo "Material: bench/gen_material.py --seed $seed; medians of the runs, ratios paired per run;" \
     "floor: bench/floor.c (the durable floor, its trees checked byte for byte against the tool's);" \
     "MB = 10^6 bytes; rchar = bytes finvoice-split read through system calls, over the material's size;" \
     "RSS = peak resident set size, the largest of the runs."
echo
echo "| Shape | Messages | Files | MB | Runs | finvoice-split s | floor s | split/floor | rchar/size | split RSS MB | split MB/s | csplit s | floor RSS MB | split/csplit |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for row in "${rows[@]+"${rows[@]}"}"; do echo "$row"; done
for line in "${skipped[@]+"${skipped[@]}"}"; do echo; echo "Skipped: $line."; done

if [ ${#results[@]} -gt 0 ]; then
  echo
  if [ "$unchecked" = 1 ]; then
    echo "Targets (not valid: finvoice-split failed its check):"
  else
    echo "Targets:"
  fi
  previous=""
  for result in "${results[@]}"; do
    read -r shape t ratio k late rr fs <<<"$result"
    kind="${shape%%:*}"
    n="${shape#*:}"
    limit=""
    case "$kind" in
      invoices|mix|soap|full|tiny|big|long) limit=1.05 ;;
      files) limit=1.10 ;;
    esac
    if [ -n "$limit" ]; then
      awk -v s="$shape" -v r="$ratio" -v l="$limit" -v late="$late" -v fs="$fs" 'BEGIN {
        printf "- %s: finvoice-split/floor = %s%.2f (spread %s; target <= %s): %s\n",
               s, late ? ">" : "", r, fs, l, (!late && r <= l) ? "met" : "NOT met" }'
    fi
    # Reads: a run's fixed reads (the loader, the parameter file) outweigh a material of one
    # feedback message, which has no such target.
    rlimit=1.05
    [ "$kind" != tiny ] || rlimit=1.10
    [ "$late" = 1 ] || [ "$kind" = acks ] || awk -v s="$shape" -v r="$rr" -v l="$rlimit" 'BEGIN {
      printf "- %s: rchar = %.3f times the material (target <= %s): %s\n", s, r, l, (r <= l) ? "met" : "NOT met" }'
    if [ "$kind" = invoices ] && [ "$late" = 0 ]; then
      if [ -n "$previous" ]; then
        read -r pn pt <<<"$previous"
        awk -v n="$n" -v pn="$pn" -v t="$t" -v pt="$pt" 'BEGIN {
          f = n / pn
          if (f == 10) {
            g = t / pt
            printf "- invoices %d -> %d (x10): time x%.2f (target <= x10.5): %s\n",
                   pn, n, g, (g <= 10.5) ? "met" : "NOT met"
          } }'
      fi
      previous="$n $t"
    fi
    # Memory: under 6 MB on every shape, under 8 MB for many tiny messages.
    mlimit=6
    [ "$kind" != tiny ] || mlimit=8
    [ "$late" = 1 ] || awk -v s="$shape" -v k="$k" -v l="$mlimit" 'BEGIN {
      printf "- %s: peak RSS %.1f MB (target < %s MB): %s\n", s, k / 1024, l, (k / 1024 < l) ? "met" : "NOT met" }'
  done
  for line in "${acks_lines[@]+"${acks_lines[@]}"}"; do echo "$line"; done
  for line in "${nondurable_lines[@]+"${nondurable_lines[@]}"}"; do echo "$line"; done
  for line in "${duties_lines[@]+"${duties_lines[@]}"}"; do echo "$line"; done
fi
if [ "$unchecked" = 1 ]; then
  echo
  echo "WARNING: run with --no-check and finvoice-split failed its check; its times are not valid."
fi
