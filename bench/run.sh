#!/usr/bin/env bash
# Measures finvoice-split on generated material against the floor of this job on this
# machine (bench/floor.c: each source read once, one create, write and close per message,
# the source archived as the tool archives it and deleted) and against what an office
# would use instead, a csplit one-liner that cuts at every XML declaration. Every program
# runs on the same material in a fresh folder each time, one after the other in each run;
# the ratios are the medians of the runs' own ratios (paired), the times medians of wall
# time. Prints a Markdown table and the targets.
#
#   bench/run.sh [--no-check] [--runs N] [--seed N] [--timeout S] [--floor-flush] [--floor-archive copy|rename] [SHAPE ...]
#
# A SHAPE is KIND:N:
#   invoices:N  N invoices in one file              mix:N   N messages of the three kinds
#   soap:N      N invoices, each in a SOAP frame    big:MB  one invoice of about MB megabytes
#   files:N     N files of one invoice each         full:N  N invoices, split a second time
#                                                           into the folders the first filled
# The default is invoices:1000 invoices:10000 invoices:100000 invoices:125000 (1 GB)
# mix:10000 soap:10000 big:200 files:10000 full:10000 (about 5 GB of free disk at most).
#
# Each run of finvoice-split is checked (exit status 0, the expected number of files of each
# kind with the expected total size, every source archived and gone from the source
# folder) so that a broken build cannot post a fast time; --no-check turns that into a
# warning. --timeout stops a run of finvoice-split after S seconds. --floor-flush makes the
# floor flush every file and folder as a durable tool does (write under a temporary name,
# fsync, rename without replacing, fsync the folders); --floor-archive rename makes it
# archive by rename. Both are off, as finvoice-split is now: match them to the tool.
# Progress goes to standard error, the table to standard output.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$root/bench"
out="$bench/out"
build="$root/build-bench"
tool="$build/finvoice-split"
floor="$build/floor"

check=1
runs=5
seed=1
timeout_s=""
floor_options=()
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
    --timeout) [ $# -ge 2 ] || usage; timeout_s="$2"; shift ;;
    --floor-flush) floor_options+=(--flush) ;;
    --floor-archive)
      [ $# -ge 2 ] || usage
      case "$2" in copy|rename) floor_options+=(--archive "$2") ;; *) usage ;; esac
      shift ;;
    -h|--help) usage ;;
    invoices:[0-9]*|mix:[0-9]*|soap:[0-9]*|big:[0-9]*|files:[0-9]*|full:[0-9]*)
      case "${1#*:}" in *[!0-9]*|0) echo "unknown shape: $1" >&2; usage ;; esac
      shapes+=("$1") ;;
    *) echo "unknown argument: $1" >&2; usage ;;
  esac
  shift
done
[ ${#shapes[@]} -gt 0 ] || shapes=(invoices:1000 invoices:10000 invoices:100000 invoices:125000
                                   mix:10000 soap:10000 big:200 files:10000 full:10000)
case "$runs" in ''|*[!0-9]*|0) echo "--runs needs a positive number" >&2; exit 2 ;; esac
case "$seed" in ''|*[!0-9]*) echo "--seed needs a number" >&2; exit 2 ;; esac
case "$timeout_s" in *[!0-9]*|0) echo "--timeout needs a positive number of seconds" >&2; exit 2 ;; esac

say() { printf '%s\n' "$*" >&2; }

# --- tools -------------------------------------------------------------------------------
if [ ! -x /usr/bin/time ]; then
  say "== installing GNU time (for peak memory)"
  apt-get update -qq >/dev/null && apt-get install -y -qq time >/dev/null
fi
for program in cmake cc python3 csplit cmp timeout md5sum; do
  command -v "$program" >/dev/null || { say "missing program: $program"; exit 1; }
done

say "== building finvoice-split (Release) and the floor in build-bench/"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFVS_TESTS=OFF >/dev/null
cmake --build "$build" --target finvoice-split -j "$(nproc)" >/dev/null
cc -O2 -Wall -Wextra -Werror -o "$floor" "$bench/floor.c"

# --- work area ---------------------------------------------------------------------------
mkdir -p "$out"
# Names carry the process id, so that two runs of the script do not share a folder.
work="$out/work-$$"
console="$out/tool-console-$$.txt"
material="$out/material-$$"
cleanup() { rm -rf "$work" "$material"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command under GNU time in folder $1; sets last_wall_us, last_rss_kb, last_rc.
measure() {
  local folder="$1"
  shift
  local timefile="$work.time"
  local start end
  last_rc=0
  start="${EPOCHREALTIME//[!0-9]/}"
  (cd "$folder" && exec /usr/bin/time -v -o "$timefile" "$@") || last_rc=$?
  end="${EPOCHREALTIME//[!0-9]/}"
  last_wall_us=$((end - start))
  last_rss_kb="$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$timefile")"
  [ -n "$last_rss_kb" ] || last_rss_kb=0
  rm -f "$timefile"
}

# Count and total size of the plain files directly inside a folder.
file_count() { find "$1" -maxdepth 1 -type f | wc -l; }
file_bytes() { find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }

sources="Saapuneet aineistot"
archive="Saapuneet aineistot/Arkisto"

# A fresh work folder with the material in its source folder, the page cache settled.
fresh_folder() {
  rm -rf "$work"
  mkdir -p "$work/$sources"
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

# Checks the work folder after $rounds runs of finvoice-split against what the generator wrote.
check_tool_run() {
  local kind folder wanted got written
  [ "$last_rc" = 0 ] || tool_fault "exit status $last_rc"
  for kind in "Laskut:invoices" "Virhepalautteet:acks" "Vastaanottoilmoitukset:receiverinfos"; do
    folder="$work/${kind%%:*}"
    wanted=$((${expect[${kind#*:}]} * rounds))
    got=0
    if [ -d "$folder" ]; then got="$(file_count "$folder")"; fi
    [ "$got" = "$wanted" ] || tool_fault "${kind%%:*} holds $got files, expected $wanted"
  done
  written=0
  for folder in Laskut Virhepalautteet Vastaanottoilmoitukset; do
    if [ -d "$work/$folder" ]; then written=$((written + $(file_bytes "$work/$folder"))); fi
  done
  [ "$written" = $((${expect[outputbytes]} * rounds)) ] ||
    tool_fault "message files hold $written bytes, expected $((${expect[outputbytes]} * rounds))"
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

rows=()
results=()
skipped=()
unchecked=0

for shape in "${shapes[@]}"; do
  kind="${shape%%:*}"
  count="${shape#*:}"
  gen=("$count")
  rounds=1
  estimate=$((count * 8100))
  case "$kind" in
    mix) gen+=(--mix) ;;
    soap) gen+=(--soap); estimate=$((count * 9700)) ;;
    big) gen=(1 --big "$count"); estimate=$((count * 1000000)) ;;
    full) rounds=2 ;;
  esac
  # Room: the material, its copy in the source folder, the message files and the archive
  # copies exist at once, once per round; a margin covers blocks and the log.
  need=$((estimate * (1 + 3 * rounds) * 12 / 10))
  free="$(df -PB1 "$out" | awk 'NR == 2 { print $4 }')"
  if [ "$need" -gt "$free" ]; then
    skipped+=("$shape: needs about $((need / 1000000)) MB of disk, $((free / 1000000)) MB free")
    say "== skipping $shape: needs about $((need / 1000000)) MB of disk, $((free / 1000000)) MB free"
    continue
  fi

  say "== $shape: generating material"
  rm -rf "$material"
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
  # csplit gives one piece per declaration, plus the SOAP frame that leads the file.
  csplit_pieces="${expect[messages]}"
  [ "$kind" != soap ] || csplit_pieces=$((csplit_pieces + 1))

  tool_walls=(); tool_rss=(); floor_walls=(); floor_rss=(); csplit_walls=()
  floor_ratios=(); csplit_ratios=()
  tool_warnings=()
  timed_out=0
  for run in $(seq 1 "$runs"); do
    say "   run $run of $runs"

    # (a) finvoice-split with the material in its source folder.
    if [ "$timed_out" = 0 ]; then
      fresh_folder
      printf 'ShowInfo = NO\r\n' >"$work/Param.txt"
      if [ "$rounds" = 2 ]; then
        (cd "$work" && "$tool" </dev/null >"$console" 2>&1) || true
        cp -r "$material/." "$work/$sources/"
      fi
      sync
      if [ -n "$timeout_s" ]; then
        measure "$work" timeout -k 5 "$timeout_s" "$tool" </dev/null >"$console" 2>&1
      else
        measure "$work" "$tool" </dev/null >"$console" 2>&1
      fi
      if [ -n "$timeout_s" ] && { [ "$last_rc" = 124 ] || [ "$last_rc" = 137 ]; }; then
        timed_out=1
        say "   finvoice-split did not finish within $timeout_s s; no further runs of it in this shape"
      else
        tool_us="$last_wall_us"
        tool_walls+=("$last_wall_us"); tool_rss+=("$last_rss_kb")
        check_tool_run
      fi
    fi

    # (b) the floor, in the same folders.
    fresh_folder
    mkdir -p "$work/Laskut" "$work/$archive"
    if [ "$rounds" = 2 ]; then
      (cd "$work" && "$floor" "${floor_options[@]+"${floor_options[@]}"}" --prefix a "$sources" Laskut "$archive" >/dev/null)
      cp -r "$material/." "$work/$sources/"
    fi
    sync
    measure "$work" "$floor" "${floor_options[@]+"${floor_options[@]}"}" --prefix b "$sources" Laskut "$archive" >/dev/null
    [ "$last_rc" = 0 ] || { say "the floor failed with exit status $last_rc"; exit 1; }
    floor_us="$last_wall_us"
    floor_walls+=("$last_wall_us"); floor_rss+=("$last_rss_kb")
    got="$(file_count "$work/Laskut")"
    [ "$got" = $((${expect[messages]} * rounds)) ] ||
      { say "the floor wrote $got files, expected $((${expect[messages]} * rounds))"; exit 1; }
    [ "$(file_count "$work/$sources")" = 0 ] || { say "the floor left source files"; exit 1; }

    # (c) the csplit one-liner, cutting at each declaration (once per file).
    rm -rf "$work"
    mkdir -p "$work/out"
    if [ "$rounds" = 2 ]; then (cd "$work" && csplit_all a); fi
    sync
    measure "$work" bash -c "$(declare -f csplit_all); material='$material'; csplit_all b"
    [ "$last_rc" = 0 ] || { say "csplit failed with exit status $last_rc"; exit 1; }
    csplit_us="$last_wall_us"
    csplit_walls+=("$last_wall_us")
    got="$(file_count "$work/out")"
    [ "$got" = $((csplit_pieces * rounds)) ] ||
      { say "csplit wrote $got pieces, expected $((csplit_pieces * rounds))"; exit 1; }
    got="$(file_bytes "$work/out")"
    [ "$got" = $((${expect[bytes]} * rounds)) ] ||
      { say "csplit pieces hold $got bytes, expected $((${expect[bytes]} * rounds))"; exit 1; }

    if [ "$timed_out" = 0 ]; then
      floor_ratios+=("$(awk -v t="$tool_us" -v f="$floor_us" 'BEGIN { printf "%.4f", t / f }')")
      csplit_ratios+=("$(awk -v t="$tool_us" -v c="$csplit_us" 'BEGIN { printf "%.4f", t / c }')")
    fi
  done
  rm -rf "$work" "$material"
  [ ${#tool_warnings[@]} -gt 0 ] || rm -f "$console"

  if [ ${#tool_warnings[@]} -gt 0 ]; then
    unchecked=1
    say "   WARNING (--no-check): finvoice-split failed its check: ${tool_warnings[0]}"
  fi
  mark=""
  [ ${#tool_warnings[@]} -eq 0 ] || mark=" (failed check)"
  floor_s="$(median "${floor_walls[@]}")"
  csplit_s="$(median "${csplit_walls[@]}")"
  floor_kb="$(maximum "${floor_rss[@]}")"
  if [ ${#tool_walls[@]} -eq 0 ]; then
    tool_s=$((timeout_s * 1000000)); tool_kb=0; late=1
    floor_ratio="$(awk -v t="$tool_s" -v f="$floor_s" 'BEGIN { printf "%.4f", t / f }')"
    csplit_ratio="$(awk -v t="$tool_s" -v c="$csplit_s" 'BEGIN { printf "%.4f", t / c }')"
  else
    tool_s="$(median "${tool_walls[@]}")"; tool_kb="$(maximum "${tool_rss[@]}")"; late=0
    floor_ratio="$(median "${floor_ratios[@]}")"
    csplit_ratio="$(median "${csplit_ratios[@]}")"
  fi
  results+=("$shape $tool_s $floor_ratio $tool_kb $late")
  rows+=("$(awk -v shape="$shape" -v n="${expect[messages]}" -v files="${expect[files]}" -v b="${expect[bytes]}" \
               -v t="$tool_s" -v f="$floor_s" -v c="$csplit_s" -v rf="$floor_ratio" -v rc="$csplit_ratio" \
               -v tk="$tool_kb" -v fk="$floor_kb" -v m="$mark" -v late="$late" '
    BEGIN {
      mb = b / 1e6
      if (late) {
        tool = sprintf(">%.0f", t / 1e6); speed = sprintf("<%.1f", mb / (t / 1e6)); rss = "-"
        rf = sprintf(">%.2f", rf); rc = sprintf(">%.2f", rc)
      } else {
        tool = sprintf("%.3f%s", t / 1e6, m); speed = sprintf("%.1f", mb / (t / 1e6))
        rss = sprintf("%.1f", tk / 1024); rf = sprintf("%.2f", rf); rc = sprintf("%.2f", rc)
      }
      printf "| %s | %d | %d | %.1f | %s | %.3f | %.3f | %s | %s | %s | %s | %.1f |",
             shape, n, files, mb, tool, f / 1e6, c / 1e6, rf, rc, speed, rss, fk / 1024
    }')")
done

# --- report ------------------------------------------------------------------------------
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "Machine: $(nproc) cores (nproc), ${cpu:-unknown CPU}, $(uname -sr)."
echo "Material: bench/gen_material.py --seed $seed; median of $runs runs each, ratios paired per run;" \
     "floor: bench/floor.c ${floor_options[*]+"${floor_options[*]}"}(read once, create and write each message, archive, delete);" \
     "MB = 10^6 bytes; RSS = peak resident set size."
echo
echo "| Shape | Messages | Files | MB | finvoice-split s | floor s | csplit s | split/floor | split/csplit | split MB/s | split RSS MB | floor RSS MB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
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
    read -r shape t ratio k late <<<"$result"
    kind="${shape%%:*}"
    n="${shape#*:}"
    limit=""
    case "$kind" in
      invoices) [ "$n" -lt 10000 ] || limit=1.15 ;;
      soap|big) limit=1.3 ;;
      files) limit=1.15 ;;
    esac
    if [ -n "$limit" ]; then
      awk -v s="$shape" -v r="$ratio" -v l="$limit" -v late="$late" 'BEGIN {
        printf "- %s: finvoice-split/floor = %s%.2f (target <= %s): %s\n",
               s, late ? ">" : "", r, l, (!late && r <= l) ? "met" : "NOT met" }'
    fi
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
    [ "$late" = 1 ] || awk -v s="$shape" -v k="$k" 'BEGIN {
      printf "- %s: peak RSS %.1f MB (target < 8 MB): %s\n", s, k / 1024, (k / 1024 < 8) ? "met" : "NOT met" }'
  done
fi
if [ "$unchecked" = 1 ]; then
  echo
  echo "WARNING: run with --no-check and finvoice-split failed its check; its times are not valid."
fi
