#!/usr/bin/env bash
# Measures finvoice-split on generated material against what an office would use instead:
# a csplit one-liner that cuts the file at every XML declaration, and two plain copies of
# the file (the I/O floor: the tool writes every byte once as messages, once as archive).
# Every tool runs on the same file, in a fresh folder each time; the script prints a
# Markdown table of median wall times, ratios, throughput and peak memory.
#
#   bench/run.sh [--no-check] [--mix] [--soap] [--seed N] [--runs N] [--timeout S] [MESSAGES ...]
#
# MESSAGES defaults to 1000 10000 100000. Each run of finvoice-split is checked (exit
# status 0, the expected number of files of each kind with the expected total size, the
# source archived byte for byte and gone from the source folder) so that a broken build
# cannot post a fast time; --no-check turns that check into a warning. --timeout stops a
# run of finvoice-split after S seconds; the table then shows ">S" and the remaining runs
# of that size leave the tool out. Progress goes to standard error, the table to
# standard output.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$root/bench"
out="$bench/out"
build="$root/build-bench"
tool="$build/finvoice-split"

check=1
runs=5
seed=1
timeout_s=""
gen_options=()
sizes=()

usage() {
  sed -n 's/^#   bench\/run.sh/usage: bench\/run.sh/p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --no-check) check=0 ;;
    --mix) gen_options+=(--mix) ;;
    --soap) gen_options+=(--soap) ;;
    --seed) [ $# -ge 2 ] || usage; seed="$2"; shift ;;
    --runs) [ $# -ge 2 ] || usage; runs="$2"; shift ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s="$2"; shift ;;
    -h|--help) usage ;;
    *[!0-9]*|'') echo "unknown argument: $1" >&2; usage ;;
    *) sizes+=("$1") ;;
  esac
  shift
done
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
case "$runs" in ''|*[!0-9]*|0) echo "--runs needs a positive number" >&2; exit 2 ;; esac
case "$seed" in ''|*[!0-9]*) echo "--seed needs a number" >&2; exit 2 ;; esac
case "$timeout_s" in *[!0-9]*|0) echo "--timeout needs a positive number of seconds" >&2; exit 2 ;; esac

say() { printf '%s\n' "$*" >&2; }

# --- tools -------------------------------------------------------------------------------
if [ ! -x /usr/bin/time ]; then
  say "== installing GNU time (for peak memory)"
  apt-get update -qq >/dev/null && apt-get install -y -qq time >/dev/null
fi
for program in cmake python3 csplit cmp timeout; do
  command -v "$program" >/dev/null || { say "missing program: $program"; exit 1; }
done

say "== building finvoice-split (Release) in build-bench/"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFVS_TESTS=OFF >/dev/null
cmake --build "$build" --target finvoice-split -j "$(nproc)" >/dev/null

# --- work area ---------------------------------------------------------------------------
mkdir -p "$out"
# Names carry the process id, so that two runs of the script do not share a folder.
work="$out/work-$$"
console="$out/tool-console-$$.txt"
material=""
cleanup() {
  rm -rf "$work"
  if [ -n "$material" ]; then rm -f "$material"; fi
}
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

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }

fresh_folder() {
  rm -rf "$work"
  mkdir -p "$work"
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

# Checks the run of finvoice-split that just ended against what the generator wrote.
check_tool_run() {
  local kind folder wanted got written
  [ "$last_rc" = 0 ] || tool_fault "exit status $last_rc"
  for kind in "Laskut:invoices" "Virhepalautteet:acks" "Vastaanottoilmoitukset:receiverinfos"; do
    folder="$work/${kind%%:*}"
    wanted="${expect[${kind#*:}]}"
    got=0
    if [ -d "$folder" ]; then got="$(file_count "$folder")"; fi
    [ "$got" = "$wanted" ] || tool_fault "${kind%%:*} holds $got files, expected $wanted"
  done
  written=0
  for folder in Laskut Virhepalautteet Vastaanottoilmoitukset; do
    if [ -d "$work/$folder" ]; then written=$((written + $(file_bytes "$work/$folder"))); fi
  done
  [ "$written" = "${expect[outputbytes]}" ] ||
    tool_fault "message files hold $written bytes, expected ${expect[outputbytes]}"
  [ ! -e "$work/Saapuneet aineistot/$source_name" ] ||
    tool_fault "the source file is still in the source folder"
  cmp -s "$material" "$work/Saapuneet aineistot/Arkisto/$source_name" ||
    tool_fault "the archive copy is missing or differs from the source"
}

rows=()
results=()
skipped=()
unchecked=0

for messages in "${sizes[@]}"; do
  # Room: the material, its copy in the source folder, the message files and the archive
  # copy exist at once during a run of the tool; a 20 % margin covers blocks and the log.
  per_message=8100
  for option in "${gen_options[@]+"${gen_options[@]}"}"; do
    [ "$option" = --soap ] && per_message=9700
  done
  need=$((messages * per_message * 48 / 10))
  free="$(df -PB1 "$out" | awk 'NR == 2 { print $4 }')"
  free_inodes="$(df -Pi "$out" | awk 'NR == 2 { print $4 }')"
  if [ "$need" -gt "$free" ]; then
    skipped+=("$messages messages: needs about $((need / 1000000)) MB of disk, $((free / 1000000)) MB free")
    say "== skipping $messages messages: needs about $((need / 1000000)) MB of disk, $((free / 1000000)) MB free"
    continue
  fi
  if [[ "$free_inodes" =~ ^[0-9]+$ ]] && [ "$free_inodes" -lt $((messages + 1000)) ]; then
    skipped+=("$messages messages: needs $((messages + 1000)) inodes, $free_inodes free")
    say "== skipping $messages messages: needs $((messages + 1000)) inodes, $free_inodes free"
    continue
  fi

  material="$out/material-$messages-$$.xml"
  say "== $messages messages: generating material"
  summary="$(python3 "$bench/gen_material.py" "$messages" -o "$material" --seed "$seed" \
             "${gen_options[@]+"${gen_options[@]}"}")"
  declare -A expect=()
  for pair in $summary; do expect["${pair%%=*}"]="${pair#*=}"; done
  file_size="${expect[bytes]}"
  [ "$(stat -c %s "$material")" = "$file_size" ] || { say "generator wrote a short file"; exit 1; }
  say "   $summary"

  # csplit gives one piece per declaration, plus the SOAP envelope that leads the file.
  csplit_pieces="$messages"
  for option in "${gen_options[@]+"${gen_options[@]}"}"; do
    [ "$option" = --soap ] && csplit_pieces=$((messages + 1))
  done

  tool_walls=(); tool_rss=(); csplit_walls=(); csplit_rss=(); cp_walls=(); cp_rss=()
  tool_warnings=()
  timed_out=0
  source_name="aineisto-$messages.xml"
  for run in $(seq 1 "$runs"); do
    say "   run $run of $runs"

    # (a) finvoice-split with the material as the one file in its source folder.
    if [ "$timed_out" = 0 ]; then
      fresh_folder
      mkdir -p "$work/Saapuneet aineistot"
      cp "$material" "$work/Saapuneet aineistot/$source_name"
      printf 'ShowInfo = NO\r\n' >"$work/Param.txt"
      sync
      if [ -n "$timeout_s" ]; then
        measure "$work" timeout -k 5 "$timeout_s" "$tool" </dev/null >"$console" 2>&1
      else
        measure "$work" "$tool" </dev/null >"$console" 2>&1
      fi
      if [ -n "$timeout_s" ] && { [ "$last_rc" = 124 ] || [ "$last_rc" = 137 ]; }; then
        timed_out=1
        say "   finvoice-split did not finish within $timeout_s s; no further runs of it at this size"
      else
        tool_walls+=("$last_wall_us"); tool_rss+=("$last_rss_kb")
        check_tool_run
      fi
    fi

    # (b) the csplit one-liner, cutting at each declaration.
    fresh_folder
    mkdir -p "$work/out"
    sync
    measure "$work" csplit -s -z -f out/x -n 6 "$material" '/^<?xml version/' '{*}'
    csplit_walls+=("$last_wall_us"); csplit_rss+=("$last_rss_kb")
    [ "$last_rc" = 0 ] || { say "csplit failed with exit status $last_rc"; exit 1; }
    got="$(file_count "$work/out")"
    [ "$got" = "$csplit_pieces" ] || { say "csplit wrote $got pieces, expected $csplit_pieces"; exit 1; }
    got="$(file_bytes "$work/out")"
    [ "$got" = "$file_size" ] || { say "csplit pieces hold $got bytes, expected $file_size"; exit 1; }

    # (c) two copies of the file.
    fresh_folder
    sync
    measure "$work" cp "$material" copy-1
    wall="$last_wall_us"; rc="$last_rc"; rss="$last_rss_kb"
    measure "$work" cp "$material" copy-2
    if [ "$rc" != 0 ] || [ "$last_rc" != 0 ]; then say "cp failed"; exit 1; fi
    cmp -s "$material" "$work/copy-2" || { say "cp wrote a different file"; exit 1; }
    cp_walls+=($((wall + last_wall_us))); cp_rss+=("$(maximum "$rss" "$last_rss_kb")")
  done
  rm -rf "$work"
  rm -f "$material"
  material=""
  [ ${#tool_warnings[@]} -gt 0 ] || rm -f "$console"

  if [ ${#tool_warnings[@]} -gt 0 ]; then
    unchecked=1
    say "   WARNING (--no-check): finvoice-split failed its check: ${tool_warnings[0]}"
  fi
  mark=""
  [ ${#tool_warnings[@]} -eq 0 ] || mark=" (failed check)"
  if [ "$timed_out" = 1 ]; then
    # A run that did not finish counts as the limit: a lower bound of its time.
    tool_us=$((timeout_s * 1000000))
    tool_rss+=(0)
  else
    tool_us="$(median "${tool_walls[@]}")"
  fi
  csplit_us="$(median "${csplit_walls[@]}")"
  cp_us="$(median "${cp_walls[@]}")"
  tool_kb="$(maximum "${tool_rss[@]}")"
  csplit_kb="$(maximum "${csplit_rss[@]}")"
  cp_kb="$(maximum "${cp_rss[@]}")"
  results+=("$messages $file_size $tool_us $csplit_us $tool_kb $timed_out")
  rows+=("$(awk -v n="$messages" -v b="$file_size" -v t="$tool_us" -v c="$csplit_us" \
               -v p="$cp_us" -v tk="$tool_kb" -v ck="$csplit_kb" -v pk="$cp_kb" -v m="$mark" \
               -v late="$timed_out" '
    BEGIN {
      mb = b / 1e6
      if (late) {
        tool = sprintf(">%.0f", t / 1e6); ratio = sprintf(">%.1f", t / c)
        speed = sprintf("<%.1f", mb / (t / 1e6)); rss = "-"
      } else {
        tool = sprintf("%.3f%s", t / 1e6, m); ratio = sprintf("%.2f", t / c)
        speed = sprintf("%.1f", mb / (t / 1e6)); rss = sprintf("%.1f", tk / 1024)
      }
      printf "| %d | %.1f | %s | %.3f | %.3f | %s | %s | %s | %.1f | %.1f |",
             n, mb, tool, c / 1e6, p / 1e6, ratio, speed, rss, ck / 1024, pk / 1024
    }')")
done

# --- report ------------------------------------------------------------------------------
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
options="${gen_options[*]+"${gen_options[*]}"}"
echo "Machine: $(nproc) cores (nproc), ${cpu:-unknown CPU}, $(uname -sr)."
echo "Material: bench/gen_material.py --seed $seed ${options:-(invoices only)}; median wall time of $runs runs each; MB = 10^6 bytes; RSS = peak resident set size."
echo
echo "| Messages | File MB | finvoice-split s | csplit s | cp x2 s | split/csplit | split MB/s | split RSS MB | csplit RSS MB | cp RSS MB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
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
    read -r n _ t c k late <<<"$result"
    if [ "$late" = 1 ]; then
      echo "- $n messages: finvoice-split did not finish within $timeout_s s: NOT met"
      previous=""
      continue
    fi
    if [ "$n" = 10000 ]; then
      awk -v t="$t" -v c="$c" 'BEGIN { printf "- 10,000 messages: finvoice-split/csplit = %.2f (target <= 1.2): %s\n",
                                       t / c, (t / c <= 1.2) ? "met" : "NOT met" }'
    fi
    if [ -n "$previous" ]; then
      read -r pn pt <<<"$previous"
      awk -v n="$n" -v pn="$pn" -v t="$t" -v pt="$pt" 'BEGIN {
        f = n / pn; g = t / pt
        printf "- %d -> %d messages (x%g): time x%.2f (target <= x%g): %s\n",
               pn, n, f, g, f * 1.1, (g <= f * 1.1) ? "met" : "NOT met" }'
    fi
    awk -v n="$n" -v k="$k" 'BEGIN { printf "- %d messages: peak RSS %.1f MB (target < 8 MB): %s\n",
                                     n, k / 1024, (k / 1024 < 8) ? "met" : "NOT met" }'
    previous="$n $t"
  done
fi
if [ "$unchecked" = 1 ]; then
  echo
  echo "WARNING: run with --no-check and finvoice-split failed its check; its times are not valid."
fi
