// The walk over the rows of a coding run, written once for both coders.
//
// Tiles of TILE_ROWS rows are scaled at once (model/build_cf_tiled.h); a row
// the tile build leaves to build_cf, and every row after the last whole tile,
// is scaled alone into cf when the walk reaches it, so its failure comes in
// order. For each row j in order, step(j, table, stride, from_tile) codes
// position j under the table (entry k at table[k * stride]); from_tile says
// that the tile build kept the table, which is then proper. step returns false
// to end the walk there.
//
// Where CodePaths::tile_workers asks for them (model/tile_workers.h), worker
// threads build the tiles ahead. may_call_host() says that the next step may
// call the host (the encoder's buffer growth and its console line): the
// workers are then joined first, and started again at the next task that
// begins with no such step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "model/build_cf.h"
#include "model/build_cf_tiled.h"
#include "model/platform.h"
#include "model/tile_workers.h"

namespace ivc {

// The mask of build_cf_tile when it kept every table of the tile.
constexpr uint32_t ALL_TILE_ROWS = (uint32_t{1} << TILE_ROWS) - 1u;

// Where a walk that builds the next tile in two passes runs them: after
// these steps of the current tile.
constexpr int32_t SUMS_AFTER_STEP = 0;
constexpr int32_t TABLES_AFTER_STEP = 3;

// Asks the caches for part r of tile t's tables once a worker has built them
// (they were written by another core); `next` keeps them once looked up.
IVC_SYMBOL_STEP void prefetch_next_tile_part(const TileWorkers& ahead, int32_t t, int32_t K, int32_t r,
                                             const int32_t*& next)
{
    if (next == nullptr) next = ahead.built_tables(t);
    if (next != nullptr) prefetch_tile_part(next, K, r);
}

// The walk over tiles that workers build. SHORT_STEPS, for a run whose steps
// are short, so that the walk's own work between them costs as much as
// theirs; the walk for the others measured faster as it is.
template <bool SHORT_STEPS, class Step, class MayCallHost>
IVC_SYMBOL_STEP int32_t walk_rows_ahead(const double* freq, int32_t N, int32_t K, int32_t* cf, TableFor side,
                                        TileWorkers& ahead, Step step, MayCallHost may_call_host)
{
    const int32_t tiles = N / TILE_ROWS;
    for (int32_t t = 0; t < tiles; ++t) {
        if (!ahead.running() && !may_call_host()) ahead.restart_at(t);
        uint32_t kept;
        const int32_t* tables = ahead.tile(t, &kept);
        const int32_t j = t * TILE_ROWS;
        if constexpr (SHORT_STEPS) {
            // The next tile's tables looked up once, and no call of build_cf
            // among the steps of a tile whose tables were all kept (as in walk_rows).
            const int32_t* next = ahead.built_tables(t + 1);
            if (kept == ALL_TILE_ROWS) {
                for (int32_t r = 0; r < TILE_ROWS; ++r) {
                    if (ahead.running() && may_call_host()) ahead.stop();
                    prefetch_next_tile_part(ahead, t + 1, K, r, next);
                    if (!step(j + r, tables + r, TILE_ROWS, true)) return j + r + 1;
                }
                continue;
            }
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                if (ahead.running() && may_call_host()) ahead.stop();
                prefetch_next_tile_part(ahead, t + 1, K, r, next);
                const bool from_tile = (kept >> r & 1u) != 0;
                if (!from_tile) build_cf(freq, N, K, j + r, cf, side);
                if (!step(j + r, from_tile ? tables + r : cf, from_tile ? TILE_ROWS : 1, from_tile)) return j + r + 1;
            }
        } else {
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                if (ahead.running() && may_call_host()) ahead.stop();
                ahead.prefetch(t + 1, r);
                const bool from_tile = (kept >> r & 1u) != 0;
                if (!from_tile) build_cf(freq, N, K, j + r, cf, side);
                if (!step(j + r, from_tile ? tables + r : cf, from_tile ? TILE_ROWS : 1, from_tile)) return j + r + 1;
            }
        }
    }
    // The rows after the last whole tile need no workers.
    ahead.stop();
    for (int32_t j = tiles * TILE_ROWS; j < N; ++j) {
        build_cf(freq, N, K, j, cf, side);
        if (!step(j, cf, 1, false)) return j + 1;
    }
    return N;
}

// Returns the number of positions stepped. REQUIRES cf of K + 1 entries.
// IN_TWO_PASSES: the next tile's build runs in two passes between the current
// tile's steps (below); the copies of a run where that measured faster ask for it.
// SUMS_TWO_AHEAD: the sums of each tile are made a tile before its tables
// (below); the encoder's runs ask for it.
// SHORT_STEPS: the walk of walk_rows_ahead when workers build ahead; the
// decoder's copies for 16 to 31 letters ask for it.
// ASKS_MATRIX_AHEAD: where the next tile is built ahead, each step of a usual
// tile is followed by an ask for part of the matrix lines of a tile further on
// (ask_for_tile_part); the decoder's copies for sixteen letters ask for it.
template <bool IN_TWO_PASSES = false, bool SUMS_TWO_AHEAD = false, bool SHORT_STEPS = false,
          bool ASKS_MATRIX_AHEAD = false, class Step, class MayCallHost>
IVC_SYMBOL_STEP int32_t walk_rows(const double* freq, int32_t N, int32_t K, int32_t* cf, TableFor side,
                                  CodePaths paths, Step step, MayCallHost may_call_host)
{
    static_assert(!(IN_TWO_PASSES && SUMS_TWO_AHEAD), "a walk builds its next tile one way");
    const bool avx2_tiles = paths.avx2_tiles;
    const int32_t workers = tile_workers_for(paths.tile_workers, N, K, side);
    if (workers > 0) {
        const std::unique_ptr<TileWorkers> ahead = start_tile_workers(freq, N, K, workers, paths);
        // Without them or their ring the walk below serves, with the same results.
        if (ahead != nullptr && ahead->usable()) {
            return walk_rows_ahead<SHORT_STEPS>(freq, N, K, cf, side, *ahead, step, may_call_host);
        }
    }
    // A run too short for one tile takes no block for it. At small K, where
    // the coding chain dominates, a second block: the next tile is built
    // before the current one is coded, so that the build's chain of additions
    // runs beside the coding chain instead of between two of its symbols.
    // Where each tile is built in turn, the tiles may be read a group at a
    // time (build_cf_tiled.h): a block for the group's tables and a stage.
    const bool in_turn = K > TILE_AHEAD_MAX_K || N < 2 * TILE_ROWS;
    const bool staged = in_turn && N >= STAGED_ROWS && staged_reads_for(paths.staged_reads, N, K);
    const TileTables tile(N >= TILE_ROWS ? K : 0, staged ? STAGED_TILES : 1);
    const TileTables next_tile(in_turn ? 0 : K);
    const TileStage stage(staged && tile.tables != nullptr ? K : 0);
    int32_t j = 0;
    if (tile.tables != nullptr) {
        int32_t* current = tile.tables;
        int32_t* next = next_tile.tables;
        // Above the K of the second block, each build asks the caches ahead for
        // the matrix lines that the coming reads need (build_cf_tiled.h).
        const ReadAhead ahead = read_ahead_for(K, N);
        // The rows read a group at a time; the tiles after them one at a time.
        const int32_t staged_end = stage.entries != nullptr ? N / STAGED_ROWS * STAGED_ROWS : 0;
        uint32_t staged_masks = 0;
        const auto build_in_turn = [&](int32_t at) IVC_STEP_LAMBDA -> uint32_t {
            if (at >= staged_end) {
                current = tile.tables;
                return build_cf_tile_reading_ahead(freq, N, K, at, current, avx2_tiles, ahead);
            }
            const int32_t i = at % STAGED_ROWS / TILE_ROWS;
            if (i == 0) staged_masks = build_cf_tiles_staged(freq, N, K, at, tile.tables, stage.entries, avx2_tiles);
            current = tile.tables + static_cast<ptrdiff_t>(i) * TILE_ROWS * (K + 1);
            return staged_tile_mask(staged_masks, i);
        };
        uint32_t kept = build_in_turn(0);
        // SUMS_TWO_AHEAD: before each tile's steps the next tile's tables are
        // made from sums made a tile earlier, in one pass with the sums of the
        // tile after it, so that no pass waits on a chain of additions just begun.
        double sums_ahead[TILE_ROWS];
        if (SUMS_TWO_AHEAD && next != nullptr) sum_tile_rows(freq, N, K, TILE_ROWS, sums_ahead, avx2_tiles);
        for (; j + TILE_ROWS <= N; j += TILE_ROWS) {
            // With one block each tile is built in turn.
            if (next == nullptr && j > 0) kept = build_in_turn(j);
            const bool more = next != nullptr && j + 2 * TILE_ROWS <= N;
            // Built whole before the steps, the next tile's build fills the
            // reorder window and the steps behind it start late. IN_TWO_PASSES,
            // its two passes run apart instead: the sums after the first step,
            // the tables after the fourth.
            const bool whole = !IN_TWO_PASSES && !SUMS_TWO_AHEAD;
            uint32_t next_kept = more && whole ? build_cf_tile(freq, N, K, j + TILE_ROWS, next, avx2_tiles) : 0;
            if (SUMS_TWO_AHEAD && more) {
                // Each column holds both tiles' pieces side by side.
                next_kept = j + 3 * TILE_ROWS <= N
                                ? build_cf_tile_from_sums_summing_next(freq, N, K, j + TILE_ROWS, next, sums_ahead,
                                                                       avx2_tiles)
                                : build_cf_tile_from_sums(freq, N, K, j + TILE_ROWS, next, sums_ahead, avx2_tiles);
            }
            double next_sums[TILE_ROWS];
            const auto build_next = [&](int32_t r) IVC_STEP_LAMBDA {
                if (!IN_TWO_PASSES || !more) return;
                if (r == SUMS_AFTER_STEP) sum_tile_rows(freq, N, K, j + TILE_ROWS, next_sums, avx2_tiles);
                if (r == TABLES_AFTER_STEP) {
                    next_kept = build_cf_tile_from_sums(freq, N, K, j + TILE_ROWS, next, next_sums, avx2_tiles);
                }
            };
            if (kept == ALL_TILE_ROWS) {
                // The usual tile: every table kept, so no call of build_cf among
                // the steps, which lets the run keep its registers in registers.
                const int32_t asked_row = j + MATRIX_TILES_ASKED_AHEAD * TILE_ROWS;
                const bool asks = ASKS_MATRIX_AHEAD && next != nullptr && asked_row + TILE_ROWS <= N;
                int32_t r = 0;
                for (; r < TILE_ROWS; ++r) {
                    if (!step(j + r, current + r, TILE_ROWS, true)) return j + r + 1;
                    build_next(r);
                    if (asks) ask_for_tile_part(freq, N, K, asked_row, r);
                }
                if (more) {
                    std::swap(current, next);
                    kept = next_kept;
                }
                continue;
            }
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                // One call of the step for the other tiles, so that a run inlines
                // its symbol step only once more.
                const bool from_tile = (kept >> r & 1u) != 0;
                if (!from_tile) build_cf(freq, N, K, j + r, cf, side);
                const bool go_on = step(j + r, from_tile ? current + r : cf, from_tile ? TILE_ROWS : 1, from_tile);
                // The rest of the tile's tables, and the next tile's, are simply not used.
                if (!go_on) return j + r + 1;
                build_next(r);
            }
            if (more) {
                std::swap(current, next);
                kept = next_kept;
            }
        }
    }
    for (; j < N; ++j) {
        build_cf(freq, N, K, j, cf, side);
        if (!step(j, cf, 1, false)) return j + 1;
    }
    return N;
}

}  // namespace ivc
