#!/bin/sh
# compare_rounds.sh BENCH_BUILD BASE_COMMIT JOBS ROUNDS [CMAKE_FLAGS]
#
# Builds the core benchmark of BASE_COMMIT in BENCH_BUILD/base (Release, the
# same options as ours), then runs the old and the new benchmark in ROUNDS
# alternating rounds on one pinned core (where the coders start no worker
# threads), and the new encode and decode on all cores (where large calls
# do), and prints one table of both
# (BENCH_BUILD/bench/ivc_bench_compare). Each round's own output stays in
# BENCH_BUILD/rounds/. Without the base commit in the history (a shallow
# clone, a source archive) it says so and prints the new figures alone.
set -eu

build=$1
base=$2
jobs=$3
rounds=$4
cmake_flags=${5:-}

new_bench=$build/bench/ivc_bench
compare=$build/bench/ivc_bench_compare
out=$build/rounds
rm -rf "$out"
mkdir -p "$out"

# The benchmarks that both commits have; the tables-only ones are left to a
# plain run of ivc_bench.
shared_filter='^(floor|encode|decode|encode_literal|decode_literal)/'

old_bench=
base_note=
if ! git rev-parse --git-dir > /dev/null 2>&1; then
    base_note="not a git checkout: no comparison with $base"
elif [ "$(git rev-parse --is-shallow-repository)" = true ] && ! git cat-file -e "$base^{commit}" 2> /dev/null; then
    base_note="shallow clone without $base: no comparison (git fetch --unshallow brings it)"
elif ! git cat-file -e "$base^{commit}" 2> /dev/null; then
    base_note="$base is not in this repository's history: no comparison"
else
    base_commit=$(git rev-parse "$base^{commit}")
    base_dir=$build/base
    # The extracted sources are kept while they are the same commit's.
    if [ "$(cat "$base_dir/commit" 2> /dev/null || true)" != "$base_commit" ]; then
        rm -rf "$base_dir"
        mkdir -p "$base_dir/src"
        git archive "$base_commit" | tar -x -C "$base_dir/src"
        echo "$base_commit" > "$base_dir/commit"
    fi
    echo "Building the core benchmark of $base ($base_commit) in $base_dir/build"
    # shellcheck disable=SC2086  # CMAKE_FLAGS is a list of words
    if cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release -DIVC_BUILD_BENCH=ON \
        -DIVC_BUILD_TESTS=OFF -DIVC_BUILD_OCTAVE=OFF -DIVC_WERROR=ON $cmake_flags > "$out/base-build.log" 2>&1 &&
        cmake --build "$base_dir/build" --target ivc_bench -j "$jobs" >> "$out/base-build.log" 2>&1; then
        old_bench=$base_dir/build/bench/ivc_bench
    else
        tail -n 20 "$out/base-build.log" >&2
        base_note="$base did not build here (see $out/base-build.log): no comparison"
    fi
fi

# One core for the single-core rounds: the last this process may run on.
core=
cpus=$(getconf _NPROCESSORS_ONLN 2> /dev/null || echo 1)
if command -v nproc > /dev/null 2>&1; then cpus=$(nproc); fi
if command -v taskset > /dev/null 2>&1; then
    core=$(taskset -pc $$ | sed 's/.*: *//; s/.*,//; s/.*-//')
fi


# run WHICH BINARY ROUND FILTER CORES: one round of one benchmark on the
# pinned core (CORES "one") or wherever the system puts it ("all"), its
# figures in $out/WHICH-ROUND.csv.
run() {
    which=$1 binary=$2 round=$3 filter=$4 cores=$5
    echo "  round $round: $which"
    set -- "$binary" --benchmark_filter="$filter" --benchmark_out="$out/$which-$round.csv" --benchmark_out_format=csv
    if [ "$cores" = one ] && [ -n "$core" ]; then set -- taskset -c "$core" "$@"; fi
    "$@" > "$out/$which-$round.log" 2>&1 || {
        echo "compare_rounds.sh: the $which benchmark failed, see $out/$which-$round.log" >&2
        exit 1
    }
}

echo "Running $rounds rounds${core:+ on core $core}${old_bench:+, old and new alternating}"
round=1
while [ "$round" -le "$rounds" ]; do
    # Old first in odd rounds, new first in even ones, so that a drift of the
    # machine over the run weighs on both alike.
    if [ -n "$old_bench" ] && [ $((round % 2)) -eq 1 ]; then run old "$old_bench" "$round" "$shared_filter" one; fi
    run new "$new_bench" "$round" "$shared_filter" one
    if [ -n "$old_bench" ] && [ $((round % 2)) -eq 0 ]; then run old "$old_bench" "$round" "$shared_filter" one; fi
    run threads "$new_bench" "$round" '^(encode|decode)/' all
    round=$((round + 1))
done

set --
for f in "$out"/old-*.csv; do [ -e "$f" ] && set -- "$@" --old "$f"; done
for f in "$out"/new-*.csv; do [ -e "$f" ] && set -- "$@" --new "$f"; done
for f in "$out"/threads-*.csv; do [ -e "$f" ] && set -- "$@" --threads "$f"; done
"$compare" --base "$base" --base-note "$base_note" --cores "$cpus" --pinned "${core:+core $core}" \
    --rounds "$rounds" "$@"
