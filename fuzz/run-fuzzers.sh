#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a set time, one after the other.
#   fuzz/run-fuzzers.sh <build folder> <seconds per target> [target ...]
# Each target starts from its committed seeds (fuzz/corpus/<target>/) and the
# regression inputs (fuzz/regressions/<target>/), and grows a working corpus
# in <build>/fuzz-corpus/<target>/. A crash, leak, timeout or broken property
# leaves its input in <build>/fuzz-artifacts/ and fails the run. The last line
# per target gives its executions; the summary lists them all.
set -uo pipefail
build=$1
seconds=$2
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

summary=()
failed=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts"
  log="$build/fuzz-$target.log"
  mkdir -p "$corpus" "$artifacts"
  seeds=("$here/corpus/$target")
  [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
  echo "== fuzz_$target for ${seconds}s"
  # -timeout: a single input running 10 s is a hang; -rss_limit_mb bounds a leak.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ $status -ne 0 ]; then
    failed=1
    grep -E "ERROR|property broken|runtime error|SUMMARY|Test unit written" "$log" | head -20
    summary+=("fuzz_$target: FAILED after ${runs:-?} executions (log: $log)")
  else
    summary+=("fuzz_$target: ${runs:-?} executions in ${seconds} s (${rate:-?}/s), corpus $(ls "$corpus" | wc -l) inputs")
  fi
  echo "${summary[-1]}"
done
echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit $failed
