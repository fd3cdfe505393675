#!/usr/bin/env bash
# Runs the fuzz targets one after the other, each for a fixed time on a copy of its seed
# corpus, and prints one line per target: executions, executions per second of wall time
# (libFuzzer's figure) and per second of the CPU time the target really had (the two differ
# on a busy machine), coverage (libFuzzer's cov and ft), corpus growth and findings. Exits
# non-zero when any target found something (a crash, a sanitizer report, a leak, a timeout,
# running out of memory).
#
#   fuzz/run.sh [--seconds N] [--timeout N] [--build DIR] [--work DIR] [TARGET...]
#
# --timeout  seconds one input may take before it counts as a finding (default 25): wall
#          time, so it leaves room for a machine busy with other builds
# --build  the QZ_FUZZ build folder (default build-fuzz); the targets are in its bin/
# --work   where the corpus copies, logs and findings go; a run with the same folder goes
#          on from the corpus the last one grew (default: a temporary folder, removed
#          afterwards unless something was found)
# Findings land in WORK/TARGET/findings/; replay one with `build-fuzz/bin/TARGET FILE`.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
timeout=25
build="$root/build-fuzz"
work=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(song_image midi_convert smf voice_bank rhythm_wav pcm_wav vgm decoder)
fi
temporary=0
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  temporary=1
fi
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# A sanitizer report ends the run with the report and a stack in the log.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

stat_of() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

failed=0
format='%-13s %12s %8s %10s %7s %7s %8s %s\n'
printf "$format" target executions exec/s exec/cpu-s cov ft corpus+ findings
for name in "${targets[@]}"; do
  program="$build/bin/${name}_fuzz"
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ ! -x "$program" ]; then
    echo "$name: $program is missing (build the fuzz_targets target)" >&2
    failed=1
    continue
  fi
  # The repository's seeds (and the reproducers of earlier findings) are replayed first.
  cp -n "$root/fuzz/corpus/$name/"* "$dir/corpus/" 2>/dev/null || true
  before=$(ls "$dir/corpus" | wc -l)
  # Run from the build's bin folder: the whole-decoder target looks for the plug-in's data
  # files (voice bank, rhythm samples) beside its own program, as the plug-in does.
  (cd "$build/bin" && "$program" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1
   status=$?
   times >"$dir/cpu"  # second line: the CPU time of the target, user and system
   exit $status)
  status=$?
  after=$(ls "$dir/corpus" | wc -l)
  execs=$(stat_of number_of_executed_units "$dir/log")
  rate=$(stat_of average_exec_per_sec "$dir/log")
  last=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  cpu_rate=$(awk -v n="${execs:-0}" 'NR == 2 {
      t = 0
      for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
      if (t > 0) printf "%.0f", n / t
    }' "$dir/cpu")
  findings=$(ls "$dir/findings" | grep -Ev '^slow-unit-' | tr '\n' ' ')
  slow=$(ls "$dir/findings" | grep -c '^slow-unit-')
  summary="${findings:-none}"
  [ "$slow" -gt 0 ] && summary="$summary (slow units: $slow)"
  printf "$format" "$name" "${execs:-?}" "${rate:-?}" "${cpu_rate:-?}" "${cov:-?}" "${ft:-?}" \
    "$((after - before))" "$summary"
  if [ $status -ne 0 ] || [ -n "$findings" ]; then
    failed=1
    echo "---- $name: libFuzzer exited with $status; the end of $dir/log:"
    tail -40 "$dir/log"
  fi
done

if [ $temporary -eq 1 ]; then
  if [ $failed -eq 0 ]; then rm -rf "$work"; else echo "logs and findings kept in $work"; fi
fi
exit $failed
