#!/usr/bin/env bash
# Runs octave-cli under valgrind's memcheck, once over the Octave module tests
# and once over a short soak, and judges the reports:
#   - any memory error (invalid read or write, use of uninitialised values,
#     bad free, overlapping copy...) fails the run, wherever it is;
#   - a definitely lost block fails the run when its allocation stack passes
#     through one of our modules (ivc_*.mex). Octave 7.3 itself loses a few
#     hundred bytes at start-up (putenv_wrapper, the parser's tree); those are
#     counted and shown, not failed, so no suppression file is needed.
#   run-memcheck.sh <mex folder> <log folder> [soak calls]
set -uo pipefail
mexdir=$(cd "$1" && pwd)
logdir=$2
soak_calls=${3:-3000}
here="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$logdir"
logdir=$(cd "$logdir" && pwd)
noise='ignoring const execution_exception& while preparing to exit'

# The summary of one report: errors, then definite leaks, ours and Octave's.
judge() {
  awk -v name="$1" '
    /^==[0-9]+== (Invalid|Conditional jump|Use of uninitialised|Mismatched|Syscall param|Source and destination overlap|Argument .* fishy|Jump to the invalid)/ {
      errors++; if (errors <= 5) print "  " $0
    }
    /^==[0-9]+== .*bytes in [0-9,]+ blocks are definitely lost/ { in_leak = 1; ours = 0; record = $0; next }
    in_leak && /^==[0-9]+== *$/ {
      if (ours) { our_leaks++; print "  ours: " record } else { host_leaks++ }
      in_leak = 0; next
    }
    in_leak && /ivc_[a-z_]*\.mex|mex\/[a-z_]*\.cpp|(model|encoder|decoder)\/[a-z_]*\.(cpp|h)/ { ours = 1 }
    /ERROR SUMMARY/ { summary = $0 }
    END {
      printf "%s: %d memory errors, %d definite leaks in our modules, %d in Octave itself\n",
             name, errors, our_leaks, host_leaks
      exit (errors > 0 || our_leaks > 0) ? 1 : 0
    }' "$logdir/$1.valgrind.log"
}

# Starts one octave-cli under memcheck in the background.
start() {
  local name=$1 script=$2
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --num-callers=50 \
    --log-file="$logdir/$name.valgrind.log" \
    octave-cli -f -q --eval "$script" >"$logdir/$name.out" 2>"$logdir/$name.stderr" &
}

# Waits for one run and judges it: its own exit status, then its report.
finish() {
  local name=$1 pid=$2
  wait "$pid"
  local status=$?
  echo "== memcheck: $name"
  grep -v "$noise" "$logdir/$name.stderr" >&2
  tail -1 "$logdir/$name.out"
  judge "$name" || status=1
  return $status
}

# The two runs are independent: run them side by side.
start module_tests "addpath('$here/tests/octave'); exit(run_module_tests('$mexdir', '$here/tests/octave'))"
tests_pid=$!
start soak "addpath('$here/tests/soak'); exit(ivc_soak('$mexdir', $soak_calls, Inf))"
soak_pid=$!
failed=0
finish module_tests $tests_pid || failed=1
finish soak $soak_pid || failed=1
echo "== memcheck $([ $failed -eq 0 ] && echo passed || echo FAILED) (reports in $logdir)"
exit $failed
