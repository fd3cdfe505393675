#!/usr/bin/env bash
# The long fuzzing run: every target in turn for its share of the given hours, niced, in
# libFuzzer's fork mode so that a finding is kept and the run goes on. The corpora grow in
# WORK/TARGET/corpus and carry over to the next long run with the same folder. Prints one
# line per target: executions, executions per second of wall time and of the CPU time the
# target had, coverage (cov, ft), corpus growth and findings (crashes, timeouts, running out
# of memory; the inputs are in WORK/TARGET/findings).
#
#   fuzz/run-long.sh HOURS [--build DIR] [--work DIR] [TARGET...]
#
# Reproducers of findings belong in fuzz/corpus/TARGET once the fault is fixed, so that
# every later run replays them.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
  sed -n '2,12p' "$0"
  exit 2
fi
hours="$1"
shift
build="$root/build-fuzz"
work="$root/build-fuzz/long-run"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(song_image midi_convert smf voice_bank rhythm_wav pcm_wav vgm decoder)
fi
seconds=$(awk -v h="$hours" -v n=${#targets[@]} 'BEGIN { printf "%d", h * 3600 / n }')
mkdir -p "$work"
work="$(cd "$work" && pwd)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

format='%-13s %8s %12s %8s %10s %7s %7s %8s %s\n'
printf "$format" target seconds executions exec/s exec/cpu-s cov ft corpus+ "findings (oom/timeout/crash)"
for name in "${targets[@]}"; do
  program="$build/bin/${name}_fuzz"
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  cp -n "$root/fuzz/corpus/$name/"* "$dir/corpus/" 2>/dev/null || true
  before=$(ls "$dir/corpus" | wc -l)
  (cd "$build/bin" && nice -n 10 "$program" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
     -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1
   times >"$dir/cpu")
  after=$(ls "$dir/corpus" | wc -l)
  # Fork mode's status line: "#RUNS: cov: C ft: F corp: N exec/s R oom/timeout/crash: a/b/c time: Ts ..."
  last=$(grep -E '^#[0-9]+: cov: ' "$dir/log" | tail -1)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  rate=$(sed -n 's/.* exec\/s: *\([0-9]*\).*/\1/p' <<<"$last")
  [ -z "$rate" ] && rate=$(sed -n 's/.* exec\/s \([0-9]*\).*/\1/p' <<<"$last")
  counts=$(sed -n 's/.*oom\/timeout\/crash: \([0-9\/]*\).*/\1/p' <<<"$last")
  elapsed=$(sed -n 's/.* time: \([0-9]*\)s.*/\1/p' <<<"$last")
  cpu_rate=$(awk -v n="${execs:-0}" 'NR == 2 {
      t = 0
      for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
      if (t > 0) printf "%.0f", n / t
    }' "$dir/cpu")
  files=$(ls "$dir/findings" | grep -Ev '^slow-unit-' | wc -l)
  printf "$format" "$name" "${elapsed:-?}" "${execs:-?}" "${rate:-?}" "${cpu_rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$((after - before))" "${counts:-?} ($files files)"
done
