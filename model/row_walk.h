// The walk over the rows of a coding run, written once for both coders.
//
// Tiles of TILE_ROWS rows are scaled at once (model/build_cf_tiled.h); a row
// the tile build leaves to build_cf, and every row after the last whole tile,
// is scaled alone into cf when the walk reaches it, so its failure comes in
// order. For each row j in order, step(j, table, stride, from_tile) codes
// position j under the table (entry k at table[k * stride]); from_tile says
// that the tile build kept the table, which is then proper. step returns false
// to end the walk there.
#pragma once

#include <cstdint>

#include "model/build_cf.h"
#include "model/build_cf_tiled.h"
#include "model/platform.h"

namespace ivc {

// Returns the number of positions stepped. REQUIRES cf of K + 1 entries.
template <class Step>
IVC_SYMBOL_STEP int32_t walk_rows(const double* freq, int32_t N, int32_t K, int32_t* cf, TableFor side,
                                  bool avx2_tiles, Step step)
{
    // A run too short for one tile takes no block for it.
    const TileTables tile(N >= TILE_ROWS ? K : 0);
    int32_t j = 0;
    if (tile.tables != nullptr) {
        for (; j + TILE_ROWS <= N; j += TILE_ROWS) {
            const uint32_t kept = build_cf_tile(freq, N, K, j, tile.tables, avx2_tiles);
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                bool go_on;
                if ((kept >> r & 1u) != 0) {
                    go_on = step(j + r, tile.tables + r, TILE_ROWS, true);
                } else {
                    build_cf(freq, N, K, j + r, cf, side);
                    go_on = step(j + r, cf, 1, false);
                }
                // The rest of the tile's tables are simply not used.
                if (!go_on) return j + r + 1;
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
