#!/usr/bin/env bash
# Runs a Windows test program under Wine: the emulator of the Windows builds
# (CMAKE_CROSSCOMPILING_EMULATOR), so CTest and GoogleTest's test discovery run
# the programs through it.
#   run-in-wine.sh <wine prefix> <program> [arguments...]
#
# Wine exits with status 0 when it cannot run a program at all (a 32-bit
# program without 32-bit Wine prints nothing), so a run passes only when the
# program also printed its closing line: "N passed, 0 failed" (the test
# programs), "N inputs replayed" (the fuzz replays), or a test list when one
# was asked for.
set -uo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A new prefix is made once, by one run, while the others wait for it.
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" bash -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i && wineserver -w; }' >/dev/null 2>&1
fi

listing=0
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && listing=1
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" | tee "$out"
status=${PIPESTATUS[0]}
# A Windows program that faults ends with Wine's report and a status below 128.
# A signal ends Wine itself, which now and then crashes as a process exits
# while others start: such a run is made once more (a test list is not, as
# its reader would see it twice; the build then fails and is run again).
if [ "$status" -gt 128 ] && [ "$listing" -eq 0 ]; then
  echo "run-in-wine.sh: Wine itself ended with signal $((status - 128)); running $1 once more" >&2
  wine "$@" | tee "$out"
  status=${PIPESTATUS[0]}
fi
[ "$status" -ne 0 ] && exit "$status"

if [ "$listing" -eq 1 ]; then
  [ -s "$out" ] && exit 0
  echo "run-in-wine.sh: $1 listed no tests: Wine did not run it" >&2
  exit 1
fi
last=$(tr -d '\r' < "$out" | grep -v '^[[:space:]]*$' | tail -n 1)
if [[ "$last" =~ ^[0-9]+\ passed,\ 0\ failed$ || "$last" =~ ^[0-9]+\ inputs\ replayed$ ]]; then
  exit 0
fi
echo "run-in-wine.sh: $1 ended without its closing line (last line: '$last'): Wine did not run it through" >&2
exit 1
