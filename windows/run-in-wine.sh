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

out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" | tee "$out"
status=${PIPESTATUS[0]}
[ "$status" -ne 0 ] && exit "$status"

listing=0
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && listing=1
done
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
