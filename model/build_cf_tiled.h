// Frequency scaling for a tile of TILE_ROWS consecutive positions at once.
//
// In the column-major matrix the entries of rows j .. j + TILE_ROWS - 1 in one
// column are contiguous, so the tile's row sums, scaled values, ceilings and
// counts are computed lane by lane across rows, one column after the other.
// Each lane performs exactly the operations of build_cf on its own row, in the
// same order: the sum from +0.0 in column order, one division, then per column
// one multiplication, the ceiling and the conversion. Nothing is reordered
// within a row, so every table is bit for bit the one build_cf makes.
//
// A row takes this fast path only when its table needs none of build_cf's care:
// a finite positive sum reached without leaving the double range, a finite scale,
// and every ceiling between 0 and MAX_TOTAL, with least_kept_total(K) <= total
// <= MAX_TOTAL. Such a table is the same in both variants (integer and double
// prefix sums agree) and passes every check. Any other row - NaN, infinities,
// sums beyond the double range, tiny sums, negative entries that give a negative
// ceiling, totals of 0 or above MAX_TOTAL - is left to build_cf, which the caller
// runs on it when the coding run reaches that row, so its failure surfaces in
// order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/coder_types.h"
#include "model/exact_division.h"
#include "model/platform.h"

namespace ivc {

constexpr int32_t TILE_ROWS = 8;

// A row's ceilings add up to at least the scaled row, whose sum is the budget
// QUARTER - K less rounding errors far below one count, so the total of a table
// scaled from the row's own sum is at least QUARTER - K. Up to FULL_SCALE_MAX_K
// letters every such total thus lies at or above FULL_SCALE_LEAST_TOTAL, where
// the reciprocals of all totals share one shift (FULL_SCALE_SHIFT,
// model/exact_division.h); the tile builds keep no table with a lower total,
// so that the coding runs may take that shift for every kept table. (A tile
// built from sums other than its rows' own, as tests build them, can have
// lower totals.)
constexpr int32_t FULL_SCALE_MAX_K = QUARTER - FULL_SCALE_LEAST_TOTAL;

// The least total of a table the tile builds keep at K letters.
constexpr int32_t least_kept_total(int32_t K) { return K <= FULL_SCALE_MAX_K ? FULL_SCALE_LEAST_TOTAL : 1; }

// The tables of one tile, interleaved: entry k of the table of tile row r is
// tables[k * TILE_ROWS + r], so a table is read with stride TILE_ROWS.
// The block is taken once per coding run; when the tiled path does not apply
// to K, or the block cannot be taken, `tables` is null and every row is scaled
// one at a time by build_cf.
class TileTables {
public:
    // The tables of `tiles` tiles, tile i's at tables + i * TILE_ROWS * (K + 1).
    explicit TileTables(int32_t K, int32_t tiles = 1);
    ~TileTables();
    TileTables(const TileTables&) = delete;
    TileTables& operator=(const TileTables&) = delete;

    int32_t* tables = nullptr;
};

// True for the alphabet sizes the tiled path serves: 1 <= K < QUARTER.
// Other K leave every row to build_cf.
inline bool tiled_scaling_applies(int32_t K) { return K >= 1 && K < QUARTER; }

// The row sums of rows j0 .. j0 + TILE_ROWS - 1, each from +0.0 in column order
// with plain double additions (no care for sums beyond the double range).
// This pass alone is the floor of any coder that reads every weight.
// With avx2 (CodePaths::avx2_tiles) the AVX2 implementation does it.
// REQUIRES 0 <= j0, j0 + TILE_ROWS <= N, K >= 1; sums has TILE_ROWS entries.
inline void sum_tile_rows(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums, bool avx2);

// Builds the tables of rows j0 .. j0 + TILE_ROWS - 1 into tables (which holds
// TILE_ROWS * (K + 1) entries). Returns a mask whose bit r is set when the table
// of row j0 + r is build_cf's, in either variant, and passes every check; the
// entries of a row whose bit is clear mean nothing. With avx2
// (CodePaths::avx2_tiles) the AVX2 implementation does it.
// REQUIRES tiled_scaling_applies(K), 0 <= j0, j0 + TILE_ROWS <= N.
inline uint32_t build_cf_tile(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables, bool avx2);

// The second half of build_cf_tile: given the rows' sums as sum_tile_rows
// makes them, the tables and the mask, the same as build_cf_tile's. A walk
// runs the halves apart, each between two symbol steps (model/row_walk.h).
// REQUIRES those of build_cf_tile; sums from sum_tile_rows at the same j0.
inline uint32_t build_cf_tile_from_sums(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                        const double* sums, bool avx2);

// build_cf_tile_from_sums for the tile at j0 and, in the same pass over the
// columns, sum_tile_rows for the tile after it (at j0 + TILE_ROWS): sums holds
// this tile's sums before and the next tile's after. The walk makes a tile's
// sums one tile before its tables this way.
// REQUIRES those of build_cf_tile_from_sums, j0 + 2 * TILE_ROWS <= N.
inline uint32_t build_cf_tile_from_sums_summing_next(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                     int32_t* tables, double* sums, bool avx2);

// The largest K at which the walk over a run's rows builds the next tile a
// tile ahead (model/row_walk.h). Above it, each tile built in turn while
// asking for the next tile's lines measured faster on one core: at N = 1e6,
// K = 32 encode 49 -> 28 ns a symbol and decode 78 -> 56; at 5e5, K = 64
// 127 -> 67 and 120 -> 94; about even at 17 to 20 letters, and slower at
// 8 to 16 (K = 16 encode 13.6 -> 16.5).
constexpr int32_t TILE_AHEAD_MAX_K = 19;

// Where a tile build asks the caches for matrix lines before it reads them.
// A tile reads one piece of TILE_ROWS doubles from each of K columns N apart:
// K streams, more than the hardware prefetchers follow, so without asking
// nearly every line is a miss that the build waits for. Asking changes no
// result; only where and how far ahead differ with K (measured with the bench):
// - none below READ_AHEAD_MIN_K, where the coding chain is the cost and the
//   walk builds the next tile before coding this one anyway;
// - next tile: while the ceilings of this tile are computed, the pieces of the
//   next tile (rows j0 + TILE_ROWS ..), so that they arrive while this tile's
//   symbols are coded; for K up to READ_AHEAD_NEXT_TILE_MAX_K (better than
//   the other way at K = 384, worse at 512);
// - within the tile: above that, both passes ask for the piece a number of
//   columns ahead of the one they read.
// The next tile's pieces are asked for only in rows below rows_end (the rows
// of the matrix, or of a worker's task).
struct ReadAhead {
    bool next_tile = false;
    int32_t sum_columns = 0;      // columns ahead in the sum pass, 0 for none
    int32_t ceiling_columns = 0;  // columns ahead in the ceiling pass, 0 for none
    int32_t rows_end = 0;
};
constexpr int32_t READ_AHEAD_MIN_K = TILE_AHEAD_MAX_K + 1;
constexpr int32_t READ_AHEAD_NEXT_TILE_MAX_K = 384;
ReadAhead read_ahead_for(int32_t K, int32_t rows_end);

// Below READ_AHEAD_MIN_K the walk that builds the next tile ahead may instead
// ask for the matrix lines of the tile MATRIX_TILES_ASKED_AHEAD tiles ahead of
// the one it codes, a part of its columns after each step (model/row_walk.h).
// Measured faster only in the decoder's run for sixteen letters (decode at
// N = 1e6 22.0-22.3 -> 21.4-21.9 ns a symbol); slower at 8, 12, 17 and 24
// letters and in every encoder run (K = 16 encode 12.6 -> 14.5).
constexpr int32_t MATRIX_TILES_ASKED_AHEAD = 8;

// Asks for part `part` (0 .. TILE_ROWS - 1) of the columns of the tile at row
// j0: one line a column, the line of its last row; part p takes K / TILE_ROWS
// columns from column p * (K / TILE_ROWS) on, the last part the rest. A tile's
// piece of a column is one line long, so as the tiles go by every line is
// asked for once (the piece's first line, where it spans two, is the last one
// of the tile before). Changes no result. Always inlined, as
// ask_for_cache_line is. Written so that, with K known, each part is a fixed
// number of lines from an address the walk advances by a constant: bounds
// part * K / TILE_ROWS .. (part + 1) * K / TILE_ROWS cost 19 instructions a
// symbol more at sixteen letters, recomputed at every step.
// REQUIRES j0 + TILE_ROWS <= N.
IVC_SYMBOL_STEP void ask_for_tile_part(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t part)
{
    static_assert(TILE_ROWS * sizeof(double) == CACHE_LINE, "a tile's piece of a column is one line");
    IVC_REQUIRE(0 <= j0 && j0 + TILE_ROWS <= N && 0 <= part && part < TILE_ROWS);
    const int32_t per_part = K / TILE_ROWS;
    const int32_t first = part * per_part;
    const int32_t count = part < TILE_ROWS - 1 ? per_part : K - first;
    const double* first_line = freq + j0 + (TILE_ROWS - 1) + static_cast<ptrdiff_t>(first) * N;
    for (int32_t i = 0; i < count; ++i) ask_for_cache_line(first_line + static_cast<ptrdiff_t>(i) * N);
}

// build_cf_tile, asking the caches ahead as `ahead` says. Same result as build_cf_tile.
// REQUIRES those of build_cf_tile, j0 + TILE_ROWS <= ahead.rows_end <= N.
inline uint32_t build_cf_tile_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                            bool avx2, const ReadAhead& ahead);

// Tiles built a group at a time. A tile's piece of a column is one line,
// and its K pieces lie N doubles apart; where N lies within STAGED_NEAR_ROWS
// of a multiple of 512 (pieces within 192 bytes of a multiple of 4 KB apart)
// those lines crowd the same cache sets and the same DRAM banks, and the lines
// asked for ahead, or read by the first pass, are gone before they are used:
// such calls ran 2-4x slower. A group instead reads STAGED_TILES pieces of
// each column in one visit (consecutive lines, one DRAM row), sums them and
// copies them into a stage of its own, and builds each tile's tables from the
// stage, which no other read crowds. Above STAGED_MIN_K it is faster at any N
// (at K = 4096 about 3x), as a tile's K lines no longer stay in the caches
// between its two passes. Elsewhere the tile at a time measured faster: it
// asks for the next tile's lines while computing ceilings, which a group's
// reading pass cannot do.
constexpr int32_t STAGED_TILES = 4;
constexpr int32_t STAGED_ROWS = STAGED_TILES * TILE_ROWS;
constexpr int32_t STAGED_MIN_K = 1024;
constexpr int32_t STAGED_NEAR_ROWS = 24;
// The reading pass asks for the pieces this many columns ahead.
constexpr int32_t STAGED_READ_AHEAD_COLUMNS = 8;

// Whether a call of N rows of K entries reads its tiles a group at a time:
// `choice` (CodePaths::staged_reads) resolved; never where the tiled path does
// not apply. Left to N and K, only from READ_AHEAD_MIN_K letters: below, the
// walk builds each tile ahead of its steps, and groups measured slower there.
bool staged_reads_for(StagedReads choice, int32_t N, int32_t K);

// The stage of one group build: STAGED_ROWS * K doubles, null when it cannot be had.
class TileStage {
public:
    explicit TileStage(int32_t K);
    ~TileStage();
    TileStage(const TileStage&) = delete;
    TileStage& operator=(const TileStage&) = delete;

    double* entries = nullptr;
};
constexpr int64_t tile_stage_entries(int32_t K) { return int64_t{STAGED_ROWS} * K; }

// Builds the STAGED_TILES tiles of rows j0 .. j0 + STAGED_ROWS - 1 through
// `stage` (tile_stage_entries(K) doubles): tile i's tables at
// tables + i * TILE_ROWS * (K + 1), each what build_cf_tile makes of that
// tile. Returns the tiles' masks, tile i's in bits i * TILE_ROWS and up
// (staged_tile_mask).
// REQUIRES tiled_scaling_applies(K), 0 <= j0, j0 + STAGED_ROWS <= N.
inline uint32_t build_cf_tiles_staged(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                      double* stage, bool avx2);
static_assert(STAGED_TILES * TILE_ROWS <= 32, "a group's masks fit one word");
constexpr uint32_t staged_tile_mask(uint32_t masks, int32_t i)
{
    return masks >> (i * TILE_ROWS) & ((uint32_t{1} << TILE_ROWS) - 1u);
}

// The two implementations behind the functions above. Both are exposed so that
// tests hold each one to build_cf. The *_avx2 ones must be called only where
// available_paths().avx2_tiles holds (model/platform.h); where the AVX2 code
// is not compiled in they are the plain ones. None takes more than six
// arguments, and the choices between them are inline (below), so that a
// coding run's calls pass every argument in registers (x86-64 System V): an
// argument on the stack makes the compiler give a register of the run to a
// frame pointer.
void sum_tile_rows_plain(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums);
uint32_t build_cf_tile_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables);
void sum_tile_rows_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums);
uint32_t build_cf_tile_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables);
uint32_t build_cf_tile_from_sums_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                       const double* sums);
uint32_t build_cf_tile_from_sums_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                      const double* sums);
uint32_t build_cf_tile_from_sums_summing_next_plain(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                    int32_t* tables, double* sums);
uint32_t build_cf_tile_from_sums_summing_next_avx2(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                   int32_t* tables, double* sums);
uint32_t build_cf_tiles_staged_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                     double* stage);
uint32_t build_cf_tiles_staged_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                    double* stage);
uint32_t build_cf_tile_plain_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                           const ReadAhead& ahead);
uint32_t build_cf_tile_avx2_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                          const ReadAhead& ahead);

inline void sum_tile_rows(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums, bool avx2)
{
    return avx2 ? sum_tile_rows_avx2(freq, N, K, j0, sums) : sum_tile_rows_plain(freq, N, K, j0, sums);
}

inline uint32_t build_cf_tile(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables, bool avx2)
{
    return avx2 ? build_cf_tile_avx2(freq, N, K, j0, tables) : build_cf_tile_plain(freq, N, K, j0, tables);
}

inline uint32_t build_cf_tile_from_sums(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                        const double* sums, bool avx2)
{
    return avx2 ? build_cf_tile_from_sums_avx2(freq, N, K, j0, tables, sums)
                : build_cf_tile_from_sums_plain(freq, N, K, j0, tables, sums);
}

inline uint32_t build_cf_tile_from_sums_summing_next(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                     int32_t* tables, double* sums, bool avx2)
{
    return avx2 ? build_cf_tile_from_sums_summing_next_avx2(freq, N, K, j0, tables, sums)
                : build_cf_tile_from_sums_summing_next_plain(freq, N, K, j0, tables, sums);
}

inline uint32_t build_cf_tile_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                            bool avx2, const ReadAhead& ahead)
{
    return avx2 ? build_cf_tile_avx2_reading_ahead(freq, N, K, j0, tables, ahead)
                : build_cf_tile_plain_reading_ahead(freq, N, K, j0, tables, ahead);
}

inline uint32_t build_cf_tiles_staged(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                      double* stage, bool avx2)
{
    return avx2 ? build_cf_tiles_staged_avx2(freq, N, K, j0, tables, stage)
                : build_cf_tiles_staged_plain(freq, N, K, j0, tables, stage);
}

}  // namespace ivc
