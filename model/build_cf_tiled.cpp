#include "model/build_cf_tiled.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cmath>
#include <cstdlib>

// The AVX2 implementation is compiled where model/platform.h says, in
// functions that carry their own target, so the rest of the build stays
// baseline x86-64. It runs only when the caller asks for it.
#include "model/platform.h"
#if IVC_AVX2_COMPILED
#include <immintrin.h>
#endif

namespace ivc {

TileTables::TileTables(int32_t K, int32_t tiles)
{
    if (!tiled_scaling_applies(K)) return;
    const size_t entries = static_cast<size_t>(tiles) * TILE_ROWS * (static_cast<size_t>(K) + 1);
    tables = static_cast<int32_t*>(std::malloc(entries * sizeof(int32_t)));
}

TileTables::~TileTables() { std::free(tables); }

TileStage::TileStage(int32_t K)
{
    if (!tiled_scaling_applies(K)) return;
    entries = static_cast<double*>(std::malloc(static_cast<size_t>(tile_stage_entries(K)) * sizeof(double)));
}

TileStage::~TileStage() { std::free(entries); }

bool staged_reads_for(StagedReads choice, int32_t N, int32_t K)
{
    if (!tiled_scaling_applies(K) || choice == StagedReads::Never) return false;
    if (choice == StagedReads::Always) return true;
    if (K < READ_AHEAD_MIN_K) return false;
    const int32_t past_multiple = N % 512;
    const int32_t rows_from_multiple = std::min(past_multiple, 512 - past_multiple);
    return K >= STAGED_MIN_K || rows_from_multiple <= STAGED_NEAR_ROWS;
}

namespace {

constexpr double CEILING_LIMIT = MAX_TOTAL;

// The end of a tile build, common to both implementations: a row's table is
// kept when its sum and scale were usable, every ceiling lay in
// [0, MAX_TOTAL], and the total is that of a proper table, at least
// least_kept_total(K).
uint32_t rows_kept(int32_t K, const bool* usable, const bool* ceilings_in_range, const int32_t* totals)
{
    const int32_t least_total = least_kept_total(K);
    uint32_t kept = 0;
    for (int32_t r = 0; r < TILE_ROWS; ++r) {
        const bool proper = usable[r] && ceilings_in_range[r] && totals[r] >= least_total && totals[r] <= MAX_TOTAL;
        kept |= static_cast<uint32_t>(proper) << r;
    }
    return kept;
}

// The scale of each row, as build_cf divides: budget / sum, once. A plain sum
// that is finite and positive equals build_cf's careful sum: no entry was
// infinite or NaN and no partial sum left the double range. Rows with any other
// sum, or whose scale overflows, are not usable and get scale 0.
void tile_scales(int32_t K, const double* sums, double* scales, bool* usable)
{
    const double budget = static_cast<double>(QUARTER - K);
    for (int32_t r = 0; r < TILE_ROWS; ++r) {
        const bool usable_sum = sums[r] > 0.0 && sums[r] <= DBL_MAX;
        const double scale = usable_sum ? budget / sums[r] : 0.0;
        usable[r] = usable_sum && scale <= DBL_MAX;
        scales[r] = usable[r] ? scale : 0.0;
    }
}

// Asks for the line that holds *p, to be read; reads nothing.
inline void ask_for_line(const double* p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 3);
#else
    static_cast<void>(p);
#endif
}

// A tile's piece of a column may span two lines: both ends are asked for.
inline void ask_for_piece(const double* piece)
{
    ask_for_line(piece);
    ask_for_line(piece + (TILE_ROWS - 1));
}

// What a tile build at row j0 asks for, as offsets from its own pieces: every
// address it forms lies inside the matrix.
struct AheadPlan {
    // The row, from j0, whose line is asked for in each column for the next
    // tile (its last row below rows_end); -1 for none. Its first row's line is
    // either that one or the line of this tile's last row, which this build reads.
    int32_t next_row = -1;
    // The columns that a pass asks `columns` ahead for: those below asked_until.
    ptrdiff_t sum_offset = 0;
    int32_t sum_asked_until = 0;
    ptrdiff_t ceiling_offset = 0;
    int32_t ceiling_asked_until = 0;
};

AheadPlan ahead_plan(int32_t N, int32_t K, int32_t j0, const ReadAhead& ahead)
{
    AheadPlan plan;
    const int32_t rows_end = ahead.rows_end;
    const int32_t next = j0 + TILE_ROWS;
    if (ahead.next_tile && next < rows_end) plan.next_row = std::min(next + TILE_ROWS, rows_end) - 1 - j0;
    if (ahead.sum_columns > 0 && ahead.sum_columns < K) {
        plan.sum_offset = static_cast<ptrdiff_t>(ahead.sum_columns) * N;
        plan.sum_asked_until = K - ahead.sum_columns;
    }
    if (ahead.ceiling_columns > 0 && ahead.ceiling_columns < K) {
        plan.ceiling_offset = static_cast<ptrdiff_t>(ahead.ceiling_columns) * N;
        plan.ceiling_asked_until = K - ahead.ceiling_columns;
    }
    // Every line asked for lies inside the matrix.
    IVC_REQUIRE(plan.next_row < 0 || j0 + plan.next_row < N);
    IVC_REQUIRE(plan.sum_asked_until == 0 || plan.sum_asked_until - 1 + ahead.sum_columns < K);
    IVC_REQUIRE(plan.ceiling_asked_until == 0 || plan.ceiling_asked_until - 1 + ahead.ceiling_columns < K);
    return plan;
}

// The sums of sum_tile_rows_plain; the first plan.sum_asked_until columns ask
// ahead (none without READS_AHEAD). The additions are the same, in the same order.
template <bool READS_AHEAD>
void sum_rows_plain(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums, const AheadPlan& plan)
{
    double lane[TILE_ROWS];
    for (int32_t r = 0; r < TILE_ROWS; ++r) lane[r] = 0.0;
    const double* column = freq + j0;
    int32_t k = 0;
    if (READS_AHEAD) {
        for (; k < plan.sum_asked_until; ++k, column += N) {
            ask_for_piece(column + plan.sum_offset);
            for (int32_t r = 0; r < TILE_ROWS; ++r) lane[r] += column[r];
        }
    }
    for (; k < K; ++k, column += N) {
        for (int32_t r = 0; r < TILE_ROWS; ++r) lane[r] += column[r];
    }
    for (int32_t r = 0; r < TILE_ROWS; ++r) sums[r] = lane[r];
}

// The tables from a tile's sums. Inlined (IVC_SYMBOL_STEP) into the whole
// build as well, which then stays one function as fast as before the split.
// SUMS_NEXT: the same pass over the columns also sums the tile after this one
// into next_sums, as sum_rows_plain does (next_sums may be sums).
template <bool READS_AHEAD, bool SUMS_NEXT = false>
IVC_SYMBOL_STEP uint32_t tables_from_sums_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                const double* sums, const AheadPlan& plan, double* next_sums = nullptr)
{
    double scales[TILE_ROWS];
    bool usable[TILE_ROWS];
    tile_scales(K, sums, scales, usable);

    double next_lane[TILE_ROWS];
    for (int32_t r = 0; r < TILE_ROWS; ++r) next_lane[r] = 0.0;

    int32_t running[TILE_ROWS] = {};
    bool in_range[TILE_ROWS];
    for (int32_t r = 0; r < TILE_ROWS; ++r) in_range[r] = true;
    const double* column = freq + j0;
    int32_t* entry = tables;
    for (int32_t k = 0; k < K; ++k, column += N, entry += TILE_ROWS) {
        if (READS_AHEAD) {
            if (plan.next_row >= 0) ask_for_line(column + plan.next_row);
            if (k < plan.ceiling_asked_until) ask_for_piece(column + plan.ceiling_offset);
        }
        for (int32_t r = 0; r < TILE_ROWS; ++r) {
            entry[r] = running[r];
            const double c = std::ceil(scales[r] * column[r]);
            const bool inside = c >= 0.0 && c <= CEILING_LIMIT;
            in_range[r] = in_range[r] && inside;
            running[r] += inside ? static_cast<int32_t>(c) : 0;
        }
        if (SUMS_NEXT) {
            for (int32_t r = 0; r < TILE_ROWS; ++r) next_lane[r] += column[TILE_ROWS + r];
        }
    }
    for (int32_t r = 0; r < TILE_ROWS; ++r) entry[r] = running[r];
    if (SUMS_NEXT) {
        for (int32_t r = 0; r < TILE_ROWS; ++r) next_sums[r] = next_lane[r];
    }
    return rows_kept(K, usable, in_range, running);
}

template <bool READS_AHEAD>
uint32_t build_tile_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                          const AheadPlan& plan)
{
    double sums[TILE_ROWS];
    sum_rows_plain<READS_AHEAD>(freq, N, K, j0, sums, plan);
    return tables_from_sums_plain<READS_AHEAD>(freq, N, K, j0, tables, sums, plan);
}

// A group's piece of a column spans STAGED_ROWS doubles, on up to five lines:
// every line is asked for.
inline void ask_for_group_piece(const double* piece)
{
    for (int32_t r = 0; r < STAGED_ROWS; r += TILE_ROWS) ask_for_line(piece + r);
    ask_for_line(piece + (STAGED_ROWS - 1));
}

// Tile i's stage: entry k * TILE_ROWS + r is row j0 + i * TILE_ROWS + r of
// column k, so that the tile's tables are built from it as from a matrix of
// TILE_ROWS rows.
inline double* tile_stage(double* stage, int32_t K, int32_t i)
{
    return stage + static_cast<ptrdiff_t>(i) * TILE_ROWS * K;
}

// The reading pass of a group: each row's sum as sum_rows_plain makes it, and
// every entry copied into the stage.
void stage_group_plain(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums, double* stage)
{
    double lane[STAGED_ROWS];
    for (int32_t r = 0; r < STAGED_ROWS; ++r) lane[r] = 0.0;
    const double* column = freq + j0;
    const ptrdiff_t ahead = static_cast<ptrdiff_t>(STAGED_READ_AHEAD_COLUMNS) * N;
    for (int32_t k = 0; k < K; ++k, column += N) {
        if (k + STAGED_READ_AHEAD_COLUMNS < K) ask_for_group_piece(column + ahead);
        for (int32_t i = 0; i < STAGED_TILES; ++i) {
            double* piece = tile_stage(stage, K, i) + static_cast<ptrdiff_t>(k) * TILE_ROWS;
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                const double x = column[i * TILE_ROWS + r];
                lane[i * TILE_ROWS + r] += x;
                piece[r] = x;
            }
        }
    }
    for (int32_t r = 0; r < STAGED_ROWS; ++r) sums[r] = lane[r];
}

}  // namespace

ReadAhead read_ahead_for(int32_t K, int32_t rows_end)
{
    ReadAhead ahead;
    ahead.rows_end = rows_end;
    if (K < READ_AHEAD_MIN_K) return ahead;
    if (K <= READ_AHEAD_NEXT_TILE_MAX_K) {
        ahead.next_tile = true;
    } else {
        ahead.sum_columns = 32;
        ahead.ceiling_columns = 16;
    }
    return ahead;
}

void sum_tile_rows_plain(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums)
{
    sum_rows_plain<false>(freq, N, K, j0, sums, AheadPlan{});
}

uint32_t build_cf_tile_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables)
{
    return build_tile_plain<false>(freq, N, K, j0, tables, AheadPlan{});
}

uint32_t build_cf_tile_from_sums_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                       const double* sums)
{
    return tables_from_sums_plain<false>(freq, N, K, j0, tables, sums, AheadPlan{});
}

uint32_t build_cf_tile_from_sums_summing_next_plain(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                    int32_t* tables, double* sums)
{
    return tables_from_sums_plain<false, true>(freq, N, K, j0, tables, sums, AheadPlan{}, sums);
}

uint32_t build_cf_tile_plain_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                           const ReadAhead& ahead)
{
    return build_tile_plain<true>(freq, N, K, j0, tables, ahead_plan(N, K, j0, ahead));
}

// Each tile's tables from its stage, as from a matrix of TILE_ROWS rows: the
// same entries, so the same operations on them.
uint32_t build_cf_tiles_staged_plain(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                     double* stage)
{
    double sums[STAGED_ROWS];
    stage_group_plain(freq, N, K, j0, sums, stage);
    uint32_t masks = 0;
    for (int32_t i = 0; i < STAGED_TILES; ++i) {
        masks |= tables_from_sums_plain<false>(tile_stage(stage, K, i), TILE_ROWS, K, 0,
                                               tables + static_cast<ptrdiff_t>(i) * TILE_ROWS * (K + 1),
                                               sums + i * TILE_ROWS, AheadPlan{})
                 << (i * TILE_ROWS);
    }
    return masks;
}

#if IVC_AVX2_COMPILED

// Rows 0-3 of the tile sit in the low vector of a pair, rows 4-7 in the high one.
static_assert(TILE_ROWS == 8, "the AVX2 code holds a tile in two vectors of four doubles");

namespace {

template <bool READS_AHEAD>
IVC_TARGET_AVX2 void sum_rows_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums,
                                   const AheadPlan& plan)
{
    __m256d low_rows = _mm256_setzero_pd();
    __m256d high_rows = _mm256_setzero_pd();
    const double* column = freq + j0;
    int32_t k = 0;
    if (READS_AHEAD) {
        for (; k < plan.sum_asked_until; ++k, column += N) {
            ask_for_piece(column + plan.sum_offset);
            low_rows = _mm256_add_pd(low_rows, _mm256_loadu_pd(column));
            high_rows = _mm256_add_pd(high_rows, _mm256_loadu_pd(column + 4));
        }
    }
    for (; k < K; ++k, column += N) {
        low_rows = _mm256_add_pd(low_rows, _mm256_loadu_pd(column));
        high_rows = _mm256_add_pd(high_rows, _mm256_loadu_pd(column + 4));
    }
    _mm256_storeu_pd(sums, low_rows);
    _mm256_storeu_pd(sums + 4, high_rows);
}

// What the ceiling pass carries from column to column: the running counts, the
// OR of all counts, and with SUMS_NEXT the sums of the tile after this one.
struct CeilingLanes {
    __m256i running;
    __m256i counts_or;
    __m256d next_low;
    __m256d next_high;
};

// Column k of the ceiling pass: c = ceil(scale * x), exactly as build_cf rounds
// it, and its count, the conversion to 32 bits (INT_MIN where c lies outside
// the 32-bit range), added to the running counts, which go to *entry.
template <bool READS_AHEAD, bool SUMS_NEXT>
IVC_TARGET_AVX2 IVC_SYMBOL_STEP void count_column(CeilingLanes& lanes, __m256d scale_low, __m256d scale_high,
                                                  const double* column, int32_t* entry, int32_t k,
                                                  const AheadPlan& plan)
{
    if (READS_AHEAD) {
        if (plan.next_row >= 0) ask_for_line(column + plan.next_row);
        if (k < plan.ceiling_asked_until) ask_for_piece(column + plan.ceiling_offset);
    }
    const __m256d c_low = _mm256_round_pd(_mm256_mul_pd(scale_low, _mm256_loadu_pd(column)),
                                          _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m256d c_high = _mm256_round_pd(_mm256_mul_pd(scale_high, _mm256_loadu_pd(column + 4)),
                                           _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m256i counts = _mm256_set_m128i(_mm256_cvttpd_epi32(c_high), _mm256_cvttpd_epi32(c_low));
    lanes.counts_or = _mm256_or_si256(lanes.counts_or, counts);
    lanes.running = _mm256_add_epi32(lanes.running, counts);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entry), lanes.running);
    if (SUMS_NEXT) {
        lanes.next_low = _mm256_add_pd(lanes.next_low, _mm256_loadu_pd(column + TILE_ROWS));
        lanes.next_high = _mm256_add_pd(lanes.next_high, _mm256_loadu_pd(column + TILE_ROWS + 4));
    }
}

// SUMS_NEXT as in tables_from_sums_plain.
template <bool READS_AHEAD, bool SUMS_NEXT = false>
IVC_TARGET_AVX2 IVC_SYMBOL_STEP uint32_t tables_from_sums_avx2(const double* freq, int32_t N, int32_t K, int32_t j0,
                                               int32_t* tables, const double* sums, const AheadPlan& plan,
                                               double* next_sums = nullptr)
{
    const __m256d sum_low = _mm256_loadu_pd(sums);
    const __m256d sum_high = _mm256_loadu_pd(sums + 4);

    // The scales as tile_scales makes them: budget / sum where the sum is finite
    // and positive and the quotient finite, else 0 (and the row is not usable).
    const __m256d zero = _mm256_setzero_pd();
    const __m256d largest = _mm256_set1_pd(DBL_MAX);
    const __m256d budget = _mm256_set1_pd(static_cast<double>(QUARTER - K));
    const __m256d usable_sum_low =
        _mm256_and_pd(_mm256_cmp_pd(sum_low, zero, _CMP_GT_OQ), _mm256_cmp_pd(sum_low, largest, _CMP_LE_OQ));
    const __m256d usable_sum_high =
        _mm256_and_pd(_mm256_cmp_pd(sum_high, zero, _CMP_GT_OQ), _mm256_cmp_pd(sum_high, largest, _CMP_LE_OQ));
    const __m256d quotient_low = _mm256_div_pd(budget, _mm256_blendv_pd(budget, sum_low, usable_sum_low));
    const __m256d quotient_high = _mm256_div_pd(budget, _mm256_blendv_pd(budget, sum_high, usable_sum_high));
    const __m256d usable_low = _mm256_and_pd(usable_sum_low, _mm256_cmp_pd(quotient_low, largest, _CMP_LE_OQ));
    const __m256d usable_high = _mm256_and_pd(usable_sum_high, _mm256_cmp_pd(quotient_high, largest, _CMP_LE_OQ));
    const __m256d scale_low = _mm256_and_pd(quotient_low, usable_low);
    const __m256d scale_high = _mm256_and_pd(quotient_high, usable_high);

    // The OR of a row's counts has no bit above bit 14 set exactly when every
    // count lies in [0, 32767]. For a usable row every c is an integer or an
    // infinity (scale and entries are finite, so never NaN), so that says every
    // c lies in [0, 32767] (-0.0 counts 0, as it passed the test c >= 0
    // before). With every count in [0, 32767] and K < QUARTER the total cannot
    // wrap, and 1 <= total <= MAX_TOTAL then puts each count in [0, MAX_TOTAL]:
    // the rows kept are those whose ceilings all lie in [0, MAX_TOTAL] with a
    // proper total, as build_cf keeps them.
    CeilingLanes lanes;
    lanes.running = _mm256_setzero_si256();
    lanes.counts_or = _mm256_setzero_si256();
    lanes.next_low = zero;
    lanes.next_high = zero;
    const double* column = freq + j0;
    // Entry k + 1 is stored as column k is counted; two columns a round.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tables), lanes.running);
    int32_t* entry = tables + TILE_ROWS;
    int32_t k = 0;
    for (; k + 2 <= K; k += 2, column += 2 * static_cast<ptrdiff_t>(N), entry += 2 * TILE_ROWS) {
        count_column<READS_AHEAD, SUMS_NEXT>(lanes, scale_low, scale_high, column, entry, k, plan);
        count_column<READS_AHEAD, SUMS_NEXT>(lanes, scale_low, scale_high, column + N, entry + TILE_ROWS, k + 1,
                                             plan);
    }
    if (k < K) count_column<READS_AHEAD, SUMS_NEXT>(lanes, scale_low, scale_high, column, entry, k, plan);
    const __m256i running = lanes.running;
    const __m256i counts_or = lanes.counts_or;
    if (SUMS_NEXT) {
        _mm256_storeu_pd(next_sums, lanes.next_low);
        _mm256_storeu_pd(next_sums + 4, lanes.next_high);
    }

    // A row is kept when usable, every count in [0, 32767], and
    // least_kept_total(K) <= total <= MAX_TOTAL.
    static_assert(MAX_TOTAL < 32768 && static_cast<int64_t>(QUARTER) * 32767 < INT32_MAX,
                  "a row of counts in [0, 32767] sums without wrapping");
    const __m256i counts_fit =
        _mm256_cmpeq_epi32(_mm256_and_si256(counts_or, _mm256_set1_epi32(~32767)), _mm256_setzero_si256());
    const __m256i total_fits =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(running, _mm256_set1_epi32(MAX_TOTAL)),
                            _mm256_cmpgt_epi32(running, _mm256_set1_epi32(least_kept_total(K) - 1)));
    const int counts_kept = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(counts_fit, total_fits)));
    const int rows_usable = _mm256_movemask_pd(usable_low) | _mm256_movemask_pd(usable_high) << 4;
    return static_cast<uint32_t>(rows_usable & counts_kept);
}

// stage_group_plain with each tile's rows in two vectors.
IVC_TARGET_AVX2 void stage_group_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums,
                                      double* stage)
{
    constexpr int32_t VECTORS = STAGED_ROWS / 4;
    __m256d lanes[VECTORS];
    for (int32_t v = 0; v < VECTORS; ++v) lanes[v] = _mm256_setzero_pd();
    const double* column = freq + j0;
    const ptrdiff_t ahead = static_cast<ptrdiff_t>(STAGED_READ_AHEAD_COLUMNS) * N;
    for (int32_t k = 0; k < K; ++k, column += N) {
        if (k + STAGED_READ_AHEAD_COLUMNS < K) ask_for_group_piece(column + ahead);
        IVC_UNROLLED
        for (int32_t v = 0; v < VECTORS; ++v) {
            const __m256d x = _mm256_loadu_pd(column + 4 * v);
            lanes[v] = _mm256_add_pd(lanes[v], x);
            const int32_t i = v / 2;
            _mm256_storeu_pd(tile_stage(stage, K, i) + static_cast<ptrdiff_t>(k) * TILE_ROWS + 4 * (v % 2), x);
        }
    }
    for (int32_t v = 0; v < VECTORS; ++v) _mm256_storeu_pd(sums + 4 * v, lanes[v]);
}

template <bool READS_AHEAD>
IVC_TARGET_AVX2 uint32_t build_tile_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                         const AheadPlan& plan)
{
    double sums[TILE_ROWS];
    sum_rows_avx2<READS_AHEAD>(freq, N, K, j0, sums, plan);
    return tables_from_sums_avx2<READS_AHEAD>(freq, N, K, j0, tables, sums, plan);
}

}  // namespace

IVC_TARGET_AVX2 uint32_t build_cf_tile_from_sums_avx2(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                      int32_t* tables, const double* sums)
{
    return tables_from_sums_avx2<false>(freq, N, K, j0, tables, sums, AheadPlan{});
}

IVC_TARGET_AVX2 uint32_t build_cf_tile_from_sums_summing_next_avx2(const double* freq, int32_t N, int32_t K,
                                                                    int32_t j0, int32_t* tables, double* sums)
{
    return tables_from_sums_avx2<false, true>(freq, N, K, j0, tables, sums, AheadPlan{}, sums);
}

IVC_TARGET_AVX2 void sum_tile_rows_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums)
{
    sum_rows_avx2<false>(freq, N, K, j0, sums, AheadPlan{});
}

IVC_TARGET_AVX2 uint32_t build_cf_tile_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables)
{
    return build_tile_avx2<false>(freq, N, K, j0, tables, AheadPlan{});
}

IVC_TARGET_AVX2 uint32_t build_cf_tile_avx2_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                          int32_t* tables, const ReadAhead& ahead)
{
    return build_tile_avx2<true>(freq, N, K, j0, tables, ahead_plan(N, K, j0, ahead));
}

IVC_TARGET_AVX2 uint32_t build_cf_tiles_staged_avx2(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                    int32_t* tables, double* stage)
{
    double sums[STAGED_ROWS];
    stage_group_avx2(freq, N, K, j0, sums, stage);
    uint32_t masks = 0;
    for (int32_t i = 0; i < STAGED_TILES; ++i) {
        masks |= tables_from_sums_avx2<false>(tile_stage(stage, K, i), TILE_ROWS, K, 0,
                                              tables + static_cast<ptrdiff_t>(i) * TILE_ROWS * (K + 1),
                                              sums + i * TILE_ROWS, AheadPlan{})
                 << (i * TILE_ROWS);
    }
    return masks;
}

#else

uint32_t build_cf_tiles_staged_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                    double* stage)
{
    return build_cf_tiles_staged_plain(freq, N, K, j0, tables, stage);
}
void sum_tile_rows_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, double* sums)
{
    sum_tile_rows_plain(freq, N, K, j0, sums);
}
uint32_t build_cf_tile_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables)
{
    return build_cf_tile_plain(freq, N, K, j0, tables);
}
uint32_t build_cf_tile_from_sums_avx2(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                      const double* sums)
{
    return build_cf_tile_from_sums_plain(freq, N, K, j0, tables, sums);
}
uint32_t build_cf_tile_avx2_reading_ahead(const double* freq, int32_t N, int32_t K, int32_t j0, int32_t* tables,
                                          const ReadAhead& ahead)
{
    return build_cf_tile_plain_reading_ahead(freq, N, K, j0, tables, ahead);
}
uint32_t build_cf_tile_from_sums_summing_next_avx2(const double* freq, int32_t N, int32_t K, int32_t j0,
                                                   int32_t* tables, double* sums)
{
    return build_cf_tile_from_sums_summing_next_plain(freq, N, K, j0, tables, sums);
}

#endif

}  // namespace ivc
