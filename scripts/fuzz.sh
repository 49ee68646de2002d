#!/usr/bin/env bash
# Runs the fuzz targets with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [-b BUILD] [-n] [TARGET...]
# Every target named (all when none is) runs SECONDS (default 180) with PARALLEL of them at
# once (default: all); with -n they are only built. Corpora grow in BUILD/corpus/TARGET and findings land in
# BUILD/crashes/TARGET; each run's log and its executions per second are in BUILD/logs.
# The corpus starts from the target's seeds, the test material and, when this checkout has
# them beside it, the shared real-world samples. A fixed finding goes, minimized, into
# tests/fuzz/regressions/TARGET, which the ordinary tests replay.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=180
parallel=0
build="$root/build-fuzz"
build_only=0
while getopts "t:j:b:n" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    j) parallel="$OPTARG" ;;
    b) build="$(realpath -m "$OPTARG")" ;;
    n) build_only=1 ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [-b BUILD] [-n] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
# The targets, each with its dictionary, its longest input and whether the test material
# seeds it: the table tests/fuzz/targets.txt, which the build reads as well.
declare -A dictionary longest seeds
all=()
while read -r name dict length seeded; do
  all+=("$name")
  dictionary[$name]="$root/tests/fuzz/$dict"
  longest[$name]="$length"
  seeds[$name]="$seeded"
done < <(grep '^[a-z]' "$root/tests/fuzz/targets.txt")
targets=("$@")
for target in "${targets[@]}"; do
  [ -n "${longest[$target]:-}" ] || { echo "no fuzz target $target (tests/fuzz/targets.txt)" >&2; exit 2; }
done
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
[ "$parallel" -gt 0 ] || parallel=${#targets[@]}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFVS_FUZZ=ON -DFVS_WERROR=ON \
      -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
[ "$build_only" -eq 0 ] || exit 0

run_target() {
  local target="$1"
  local corpus="$build/corpus/$target" crashes="$build/crashes/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$crashes" "$build/logs" "$build/work/$target"
  cp -n "$root/tests/fuzz/seeds/$target"/* "$corpus"/
  if [ -d "$root/tests/fuzz/regressions/$target" ]; then
    cp -n "$root/tests/fuzz/regressions/$target"/* "$corpus"/ 2>/dev/null || true
  fi
  if [ "${seeds[$target]}" = material ]; then
    cp -n "$root/tests/fixtures"/*.xml "$corpus"/
    if [ -d "$root/../shared/realdata" ]; then
      find "$root/../shared/realdata" -name '*.xml' -exec cp -n {} "$corpus"/ \;
    fi
  fi
  # The targets that write files do so in a folder of their own under the current one.
  local status=0
  (cd "$build/work/$target" && "$build/tests/fuzz/fuzz_$target" "$corpus" -dict="${dictionary[$target]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${longest[$target]}" -print_final_stats=1 \
      -artifact_prefix="$crashes/") >"$log" 2>&1 || status=$?
  local runs rate
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  if [ "$status" -eq 0 ]; then
    printf '%-18s ok      %10s runs %8s execs/s in %ss\n' "$target" "${runs:-?}" "${rate:-?}" "$seconds"
  else
    printf '%-18s FINDING (exit %s): see %s and %s\n' "$target" "$status" "$log" "$crashes"
  fi
  return "$status"
}

failed=0
pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run_target "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit "$failed"
