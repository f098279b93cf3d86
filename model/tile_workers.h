// Worker threads that build tile tables ahead of the coding thread.
//
// At large K one core reading the matrix is the cost of a call, while the
// coding chain over built tables is a fraction of it. Workers then build the
// tables (build_cf_tile) of the coming tiles into a ring of slots, a task of
// a few tiles at a time, and the coding thread takes each tile when its turn
// comes. A tile build only reads the matrix and writes its slot, so the tables
// and masks are those the coding thread would build itself; a row the build
// leaves to build_cf is scaled by the coding thread when it reaches it, so a
// bad row fails in order, after everything before it has been coded.
//
// The rules for a thread inside a host call: a worker calls nothing of the
// host and takes no memory (the ring is taken before any starts, and a worker
// cannot fail); the threads live for one walk only, and every one is joined
// before the walk returns or lets a failure through (the destructor), and
// before any step that may call the host (stop()), since a host's error may
// leave the call without running our destructors. A thread that cannot be
// started leaves its tasks to the others; with none, the walk builds every
// tile itself, with the same results.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "model/build_cf.h"
#include "model/build_cf_tiled.h"
#include "model/platform.h"

namespace ivc {

// At most this many workers beside the coding thread: at K = 256 the bench
// gains up to 8 and no more (the matrix reads then saturate), at K = 4096 a
// little more up to 10.
constexpr int32_t MAX_TILE_WORKERS = 8;

// The smallest K, and the smallest N * K, at which AUTOMATIC_TILE_WORKERS
// starts all its workers: below them the coding chain, not the scaling, is the cost,
// or the call is too short to repay starting threads (measured with the bench).
constexpr int32_t THREADED_MIN_K = 32;
constexpr int64_t THREADED_MIN_ENTRIES = int64_t{1} << 22;

// The decoder's calls from 16 letters up to THREADED_MIN_K take two workers
// (both or none) from this many rows on: at N = 1e6 on six cores K = 16 went
// from 29.4-30.9 to 26.5-27.6 ns a symbol, K = 24 from 65.2-66.6 to
// 48.0-49.5; at 1e5 rows K = 16 30.2 -> 28.9, K = 24 65.9 -> 50.8, while at
// 3e4 K = 16 lost (29.0 -> 32.3). The encoder's take none: with two its
// Octave calls gained nothing at 1e6 rows, and it lost at 3e5 (K = 20, 1.08x).
constexpr int32_t SHORT_THREADED_MIN_K = 16;
constexpr int32_t SHORT_THREADED_MIN_N = int32_t{1} << 17;
constexpr int32_t SHORT_THREADED_WORKERS = 2;

// Workers read a group at a time (build_cf_tiles_staged) where the call
// would on the coding thread, and, unless forced, only from
// STAGED_WORKERS_MIN_N rows and up to STAGED_WORKERS_MAX_K letters: the ring
// then holds whole groups and every worker a stage, about 4.5 KB per letter
// in all (at K = 4096, 18 MB), which a shorter call pays for in first
// touches (K = 16383 at 512 rows ran about 3x slower), and above 12 000 letters
// the workers' stages and slots no longer stay in the caches (on all cores,
// 2048 rows: K = 12000 encode 7 954 -> 7 094 ns a symbol, decode 7 287 ->
// 4 915, but K = 16000 10 721 -> 14 494 and 9 811 -> 12 434).
constexpr int32_t STAGED_WORKERS_MIN_N = 2048;
constexpr int32_t STAGED_WORKERS_MAX_K = 12288;
bool workers_read_groups(StagedReads choice, int32_t N, int32_t K);

// The workers for a call of N rows of K entries by the coder `side`:
// `requested` (CodePaths::tile_workers) resolved, at most MAX_TILE_WORKERS and
// one fewer than the hardware threads the process may run on; 0 where the
// tiled path does not apply or the run has no two tiles.
int32_t tile_workers_for(int32_t requested, int32_t N, int32_t K, TableFor side);

class TileWorkers;

// The workers a walk starts for a call (tile_workers_for gave `workers`, at
// least 1), with the tile build and group reads of `paths`; null when the
// object cannot be had. On the heap and made here, out of line, so that the
// coding run that holds them neither aligns its frame to the workers' cache
// lines nor passes arguments on its stack: either makes the compiler give up
// a register of the run to a frame pointer.
std::unique_ptr<TileWorkers> start_tile_workers(const double* freq, int32_t N, int32_t K, int32_t workers,
                                                const CodePaths& paths);

// The tile workers alive in this process now, in all walks: for tests that
// hold a host call to the rule that none runs beside it.
int32_t tile_workers_alive();

// The words the workers share with the coding thread are kept in lines of
// their own (CACHE_LINE, model/platform.h).
class TileWorkers {
public:
    // Takes the ring and starts `workers` threads on the tiles of rows
    // 0 .. tiles * TILE_ROWS - 1 (tiles = N / TILE_ROWS); tiles_per_task 0
    // lets K decide. `staged`: the tiles of a task are read a group at a time
    // where a whole group fits (build_cf_tiles_staged), each thread through a
    // stage of its own. running() is false when no thread could be started or
    // the ring could not be taken.
    // REQUIRES tiled_scaling_applies(K), N >= TILE_ROWS, workers >= 1.
    TileWorkers(const double* freq, int32_t N, int32_t K, bool avx2, int32_t workers, int32_t tiles_per_task,
                bool staged = false);
    ~TileWorkers();  // stop()
    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    // True while workers build ahead.
    bool running() const { return started_ > 0; }
    // True when the ring was taken (the tiles can then always be had through tile()).
    bool usable() const { return ring_ != nullptr; }

    // The tables of tile t and its mask (build_cf_tile's), waited for while
    // workers run, built here when they do not. The tiles are taken in
    // order, each once; the previous tile's tables stay valid until the next
    // call, and the tables of a task until the first tile of the task `slots`
    // later is asked for.
    // REQUIRES usable(), 0 <= t < tiles, t one more than the previous call's.
    const int32_t* tile(int32_t t, uint32_t* kept);

    // Asks the caches for part `part` (0 .. TILE_ROWS - 1) of the tables of
    // tile t when a worker has built them (they were written by another
    // core); else does nothing. Reads nothing. A part at a time, so that the
    // requests do not crowd out the coding thread's own misses.
    void prefetch(int32_t t, int32_t part) const;

    // The tables of tile t when a worker has built them, else nullptr: the
    // walk for short steps looks them up once and asks for them a part at a
    // time (prefetch_tile_part).
    const int32_t* built_tables(int32_t t) const;

    // Stops and joins every worker; the tiles not yet built are then built by
    // tile() on the calling thread. restart_at(t) starts workers again from
    // tile t when t begins a task (else they start at the next task's start).
    void stop();
    void restart_at(int32_t t);

private:
    void work(int32_t worker);
    void start(int32_t first_task);
    void build_task(int32_t task, double* stage);
    double* stage_of(int32_t thread) const;  // thread workers_ is the coding thread

    const double* freq_;
    int32_t N_;
    int32_t K_;
    bool avx2_;
    int32_t workers_;
    int32_t tiles_;
    int32_t tiles_per_task_;
    int32_t tasks_;
    int32_t slots_;
    int64_t slot_entries_;  // tiles_per_task * TILE_ROWS * (K + 1)
    int32_t* ring_ = nullptr;
    uint32_t* masks_ = nullptr;  // one per tile of each slot
    // With staged reads, one stage per worker and one for the coding thread
    // (the last); else null.
    double* stages_ = nullptr;
    int32_t taking_task_ = -1;  // the task of the tile last given out
    int32_t started_ = 0;
    std::thread threads_[MAX_TILE_WORKERS];
    // The words the workers write or wait on, each in lines of its own, apart
    // from the coding thread's own stack: beside it in one line they slowed its steps.
    alignas(CACHE_LINE) std::atomic<int32_t> built_[2 * MAX_TILE_WORKERS + 2];  // per slot: the task it holds, + 1; 0 for none
    alignas(CACHE_LINE) std::atomic<int32_t> next_task_{0};
    alignas(CACHE_LINE) std::atomic<int32_t> consumed_{0};  // tasks the coding thread is done with
    alignas(CACHE_LINE) std::atomic<bool> stopping_{false};  // the rest of its line is padding
};

inline const int32_t* TileWorkers::built_tables(int32_t t) const
{
    if (!running() || t >= tiles_) return nullptr;
    const int32_t task = t / tiles_per_task_;
    const int32_t slot = task % slots_;
    if (built_[slot].load(std::memory_order_acquire) != task + 1) return nullptr;
    return ring_ + slot * slot_entries_ + (t - task * tiles_per_task_) * int64_t{TILE_ROWS} * (int64_t{K_} + 1);
}

// Asks the caches for part `part` (0 .. TILE_ROWS - 1) of the tables of a
// tile: a part at a time, so that the requests do not crowd out the coding
// thread's own misses.
inline void prefetch_tile_part(const int32_t* tables, int32_t K, int32_t part)
{
    constexpr int64_t LINE_ENTRIES = CACHE_LINE / sizeof(int32_t);
    const int64_t lines = (int64_t{TILE_ROWS} * (int64_t{K} + 1) + LINE_ENTRIES - 1) / LINE_ENTRIES;
    const int64_t first = lines * part / TILE_ROWS;
    const int64_t end = lines * (part + 1) / TILE_ROWS;
    for (int64_t line = first; line < end; ++line) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(tables + line * LINE_ENTRIES, 0, 2);
#endif
    }
}

}  // namespace ivc
