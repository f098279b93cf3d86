#include "model/tile_workers.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sched.h>
#endif

#include "model/build_cf_tiled.h"

namespace ivc {

namespace {

// The slots of the ring per worker: one being built, one built and waiting.
constexpr int32_t SLOTS_PER_WORKER = 2;
constexpr int32_t MAX_SLOTS = SLOTS_PER_WORKER * MAX_TILE_WORKERS + 2;

// A task reads about this many matrix entries (128 KB): long enough that
// handing it over costs little beside it, short enough that the ring stays
// in the caches.
constexpr int32_t TASK_ENTRIES = 16384;
constexpr int32_t MAX_TILES_PER_TASK = 64;

// The hardware threads this process may run on now: a process pinned to
// fewer cores (taskset, a container's cpuset) gets no workers it would have
// to share a core with. Asked at each call, since the affinity can change.
int32_t hardware_threads()
{
    int32_t threads = static_cast<int32_t>(std::min(std::thread::hardware_concurrency(), 1024u));
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) threads = std::min(threads, CPU_COUNT(&allowed));
#endif
    return threads;
}

std::atomic<int32_t> workers_alive{0};

}  // namespace

int32_t tile_workers_alive() { return workers_alive.load(std::memory_order_acquire); }

int32_t tile_workers_for(int32_t requested, int32_t N, int32_t K, TableFor side)
{
    if (requested == 0 || !tiled_scaling_applies(K) || N < 2 * TILE_ROWS) return 0;
    int32_t wanted = requested;
    if (requested == AUTOMATIC_TILE_WORKERS) {
        if (K < THREADED_MIN_K) {
            if (side != TableFor::Decoder || K < SHORT_THREADED_MIN_K || N < SHORT_THREADED_MIN_N) return 0;
            return hardware_threads() - 1 >= SHORT_THREADED_WORKERS ? SHORT_THREADED_WORKERS : 0;
        }
        if (int64_t{N} * K < THREADED_MIN_ENTRIES) return 0;
        wanted = MAX_TILE_WORKERS;
    }
    return std::max(0, std::min({wanted, MAX_TILE_WORKERS, hardware_threads() - 1}));
}

bool workers_read_groups(StagedReads choice, int32_t N, int32_t K)
{
    return staged_reads_for(choice, N, K) &&
           (choice == StagedReads::Always || (N >= STAGED_WORKERS_MIN_N && K <= STAGED_WORKERS_MAX_K));
}

TileWorkers::TileWorkers(const double* freq, int32_t N, int32_t K, bool avx2, int32_t workers,
                         int32_t tiles_per_task, bool staged)
    : freq_(freq), N_(N), K_(K), avx2_(avx2), workers_(std::min(workers, MAX_TILE_WORKERS)), tiles_(N / TILE_ROWS)
{
    if (tiles_per_task <= 0) {
        tiles_per_task = std::clamp(TASK_ENTRIES / (TILE_ROWS * K), 1, MAX_TILES_PER_TASK);
        // Read a group at a time, a task holds whole groups.
        if (staged) tiles_per_task = (tiles_per_task + STAGED_TILES - 1) / STAGED_TILES * STAGED_TILES;
    }
    tiles_per_task_ = std::min(tiles_per_task, tiles_);
    tasks_ = (tiles_ + tiles_per_task_ - 1) / tiles_per_task_;
    slots_ = SLOTS_PER_WORKER * workers_ + 2;
    slot_entries_ = int64_t{tiles_per_task_} * TILE_ROWS * (int64_t{K} + 1);
    for (int32_t s = 0; s < MAX_SLOTS; ++s) built_[s].store(0, std::memory_order_relaxed);
    ring_ = static_cast<int32_t*>(std::malloc(static_cast<size_t>(slots_ * slot_entries_) * sizeof(int32_t)));
    masks_ = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(slots_) * tiles_per_task_ * sizeof(uint32_t)));
    if (ring_ == nullptr || masks_ == nullptr) {
        std::free(ring_);
        std::free(masks_);
        ring_ = nullptr;
        masks_ = nullptr;
        return;
    }
    // Without their stages the tasks are built a tile at a time, with the same tables.
    if (staged && tiles_per_task_ >= STAGED_TILES) {
        const size_t stage_entries = static_cast<size_t>(workers_ + 1) * static_cast<size_t>(tile_stage_entries(K));
        stages_ = static_cast<double*>(std::malloc(stage_entries * sizeof(double)));
    }
    start(0);
}

std::unique_ptr<TileWorkers> start_tile_workers(const double* freq, int32_t N, int32_t K, int32_t workers,
                                                const CodePaths& paths)
{
    return std::unique_ptr<TileWorkers>(new (std::nothrow) TileWorkers(
        freq, N, K, paths.avx2_tiles, workers, paths.tiles_per_task, workers_read_groups(paths.staged_reads, N, K)));
}

TileWorkers::~TileWorkers()
{
    stop();
    std::free(ring_);
    std::free(masks_);
    std::free(stages_);
}

void TileWorkers::start(int32_t first_task)
{
    // The workers are joined: plain resets. A slot that holds a task the
    // workers will build again is marked empty first, so that the coding
    // thread never reads a slot a worker writes.
    for (int32_t s = 0; s < slots_; ++s) {
        if (built_[s].load(std::memory_order_relaxed) - 1 >= first_task) built_[s].store(0, std::memory_order_relaxed);
    }
    next_task_.store(first_task, std::memory_order_relaxed);
    consumed_.store(first_task, std::memory_order_relaxed);
    stopping_.store(false, std::memory_order_relaxed);
    if (first_task >= tasks_) return;
    for (int32_t w = 0; w < workers_; ++w) {
        try {
            workers_alive.fetch_add(1, std::memory_order_relaxed);
            threads_[w] = std::thread([this, w] { work(w); });
        } catch (...) {  // std::system_error, or no memory for the thread's state
            workers_alive.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
        ++started_;
    }
}

void TileWorkers::stop()
{
    stopping_.store(true, std::memory_order_relaxed);
    for (int32_t w = 0; w < started_; ++w) threads_[w].join();
    workers_alive.fetch_sub(started_, std::memory_order_release);
    started_ = 0;
}

void TileWorkers::restart_at(int32_t t)
{
    if (running() || ring_ == nullptr || t % tiles_per_task_ != 0) return;
    start(t / tiles_per_task_);
}

void TileWorkers::build_task(int32_t task, double* stage)
{
    const int32_t slot = task % slots_;
    const int32_t first = task * tiles_per_task_;
    const int32_t count = std::min(tiles_per_task_, tiles_ - first);
    int32_t* tables = ring_ + slot * slot_entries_;
    uint32_t* masks = masks_ + slot * tiles_per_task_;
    const int64_t tile_entries = int64_t{TILE_ROWS} * (int64_t{K_} + 1);
    // A build asks ahead only for the rows of its own task: the next task's
    // tiles may be another worker's.
    const ReadAhead ahead = read_ahead_for(K_, (first + count) * TILE_ROWS);
    int32_t i = 0;
    if (stage != nullptr) {
        for (; i + STAGED_TILES <= count; i += STAGED_TILES) {
            const uint32_t group_masks =
                build_cf_tiles_staged(freq_, N_, K_, (first + i) * TILE_ROWS, tables + i * tile_entries, stage, avx2_);
            for (int32_t g = 0; g < STAGED_TILES; ++g) masks[i + g] = staged_tile_mask(group_masks, g);
        }
    }
    for (; i < count; ++i) {
        masks[i] = build_cf_tile_reading_ahead(freq_, N_, K_, (first + i) * TILE_ROWS, tables + i * tile_entries,
                                               avx2_, ahead);
    }
}

double* TileWorkers::stage_of(int32_t thread) const
{
    return stages_ == nullptr ? nullptr : stages_ + thread * tile_stage_entries(K_);
}

// Tasks are claimed in order; the one `slots` ahead of the coding thread waits
// for its slot to be given back.
void TileWorkers::work(int32_t worker)
{
    for (;;) {
        const int32_t task = next_task_.fetch_add(1, std::memory_order_relaxed);
        if (task >= tasks_) return;
        while (consumed_.load(std::memory_order_acquire) < task - slots_ + 1) {
            if (stopping_.load(std::memory_order_relaxed)) return;
            std::this_thread::yield();
        }
        if (stopping_.load(std::memory_order_relaxed)) return;
        build_task(task, stage_of(worker));
        built_[task % slots_].store(task + 1, std::memory_order_release);
    }
}

// Out of line: the walk at large K measured faster calling it.
void TileWorkers::prefetch(int32_t t, int32_t part) const
{
    if (const int32_t* tables = built_tables(t)) prefetch_tile_part(tables, K_, part);
}

const int32_t* TileWorkers::tile(int32_t t, uint32_t* kept)
{
    const int32_t task = t / tiles_per_task_;
    const int32_t slot = task % slots_;
    if (task != taking_task_) {
        // The previous task's slot may be built again.
        if (taking_task_ >= 0) consumed_.store(taking_task_ + 1, std::memory_order_release);
        taking_task_ = task;
        if (running()) {
            while (built_[slot].load(std::memory_order_acquire) != task + 1) std::this_thread::yield();
        } else if (built_[slot].load(std::memory_order_relaxed) != task + 1) {
            build_task(task, stage_of(workers_));
            built_[slot].store(task + 1, std::memory_order_relaxed);
        }
    }
    const int32_t i = t - task * tiles_per_task_;
    *kept = masks_[slot * tiles_per_task_ + i];
    return ring_ + slot * slot_entries_ + i * int64_t{TILE_ROWS} * (int64_t{K_} + 1);
}

}  // namespace ivc
