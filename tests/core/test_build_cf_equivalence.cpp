// The tiled scaling against build_cf, bit for bit, in both implementations
// (plain and AVX2) and against both sides of build_cf (TableFor::Encoder and Decoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "coding_helpers.h"
#include "model/build_cf_tiled.h"
#include "model/platform.h"
#include "model/tile_workers.h"

using namespace ivc_test;
using ivc::TableFor;
using ivc::TILE_ROWS;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

using TileBuilder = uint32_t (*)(const double*, int32_t, int32_t, int32_t, int32_t*);
using TileSummer = void (*)(const double*, int32_t, int32_t, int32_t, double*);

struct Implementation {
    const char* name;
    TileBuilder build;
    TileSummer sum;
};

std::vector<Implementation> implementations()
{
    std::vector<Implementation> all = {{"plain", ivc::build_cf_tile_plain, ivc::sum_tile_rows_plain}};
    if (ivc::available_paths().avx2_tiles) {
        all.push_back({"avx2", ivc::build_cf_tile_avx2, ivc::sum_tile_rows_avx2});
    }
    return all;
}

// What build_cf makes of one row in one variant: the table, or the failure.
struct Literal {
    std::vector<int32_t> cf;
    int32_t total = 0;
    std::string failure;
};

Literal literal(const Matrix& m, int32_t j, TableFor side)
{
    Literal out;
    out.cf.assign(static_cast<size_t>(m.K) + 1, -7);
    out.failure = failure_of(
        [&] { out.total = ivc::build_cf(m.data.data(), m.N, m.K, j, out.cf.data(), side); });
    return out;
}

// Rows of every kind the scaling meets, ordinary ones most often.
Row random_row(std::mt19937_64& rng, int32_t K)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 3.0);
    const double magnitude = std::pow(10.0, unit(rng) * 560.0 - 280.0);
    Row row(K);
    for (double& x : row) x = magnitude * std::exp(normal(rng));
    const auto pick = [&] { return static_cast<size_t>(rng() % static_cast<uint64_t>(K)); };

    switch (rng() % 24) {
    case 0: for (double& x : row) x = 0.0; break;
    case 1: row[pick()] = NaN; break;
    case 2: row[pick()] = INF; break;
    case 3: row[pick()] = -INF; break;
    case 4: row[pick()] = INF; row[pick()] = -INF; break;
    case 5:  // partial sums beyond the largest double, with or without cancellation
        for (double& x : row) x = (unit(rng) < 0.5 ? 1.0 : -1.0) * 1e308 * unit(rng);
        row[0] = 1.7e308;
        row[K - 1] = 1.7e308;
        break;
    case 6:  // a sum so small that the scale overflows or nearly does
        for (double& x : row) x = 0.0;
        row[pick()] = std::ldexp(1.0, -1005 - static_cast<int>(rng() % 70));
        break;
    case 7: for (double& x : row) x = 1e-320 * (1 + rng() % 9); break;  // subnormal entries
    case 8: row[pick()] = -magnitude * 1e-9; break;  // a tiny negative: its ceiling is -0
    case 9: row[pick()] = -magnitude * std::exp(normal(rng)); break;
    case 10: for (double& x : row) x = -x; break;  // the sum is negative
    case 11: for (double& x : row) x = (unit(rng) < 0.3 ? -x : x); break;
    case 12:  // scaled values that land on whole numbers
        for (double& x : row) x = static_cast<double>(rng() % 4);
        row[pick()] = 1.0;
        break;
    case 13: for (double& x : row) x = 15.0; break;  // every value lifted just above a whole number
    case 14: for (double& x : row) x = (rng() % 3 == 0) ? 0.0 : x; row[pick()] = magnitude; break;
    case 15: for (double& x : row) x = (rng() % 2 == 0) ? -0.0 : x; break;
    case 16:  // one dominant entry and tiny ones that still get a count of 1
        for (double& x : row) x = magnitude * 1e-300;
        row[pick()] = magnitude;
        break;
    default: break;  // ordinary skewed positive rows
    }
    return row;
}

Matrix random_matrix(std::mt19937_64& rng, int32_t N, int32_t K)
{
    std::vector<Row> rows(N);
    for (Row& row : rows) row = random_row(rng, K);
    return Matrix::of_rows(rows);
}

// Every kept row of every tile must be build_cf's table in both variants, with
// no check failing. Counts the rows kept.
void expect_kept_rows_match(const Implementation& impl, const Matrix& m, int64_t* kept_rows = nullptr)
{
    int64_t kept = 0;
    std::vector<int32_t> tables(static_cast<size_t>(TILE_ROWS) * (m.K + 1));
    for (int32_t j0 = 0; j0 + TILE_ROWS <= m.N; j0 += TILE_ROWS) {
        const uint32_t fast_rows = impl.build(m.data.data(), m.N, m.K, j0, tables.data());
        for (int32_t r = 0; r < TILE_ROWS; ++r) {
            if ((fast_rows >> r & 1u) == 0) continue;
            ++kept;
            std::vector<int32_t> tile_cf(m.K + 1);
            for (int32_t k = 0; k <= m.K; ++k) tile_cf[k] = tables[static_cast<size_t>(k) * TILE_ROWS + r];
            for (const TableFor side : {TableFor::Encoder, TableFor::Decoder}) {
                const Literal expected = literal(m, j0 + r, side);
                ASSERT_EQ(expected.failure, "") << impl.name << " kept row " << j0 + r << ", K " << m.K;
                ASSERT_EQ(tile_cf, expected.cf) << impl.name << " row " << j0 + r << ", K " << m.K;
                ASSERT_EQ(tile_cf[m.K], expected.total);
            }
        }
    }
    if (kept_rows != nullptr) *kept_rows = kept;
}

int64_t kept_rows_of(const Implementation& impl, const Matrix& m)
{
    int64_t kept = -1;
    expect_kept_rows_match(impl, m, &kept);
    return kept;
}

}  // namespace

TEST(TiledScaling, KeptRowsAreBitForBitBuildCfOnRowsOfEveryKind)
{
    std::mt19937_64 rng(20240611);
    const std::vector<std::pair<int32_t, int32_t>> shapes = {
        {4000, 1}, {4000, 2}, {2000, 3}, {2000, 5}, {2000, 8}, {1000, 16},
        {400, 33}, {200, 256}, {64, 1000}, {16, 4096}, {8, 16383}};
    for (const Implementation& impl : implementations()) {
        for (const auto& [N, K] : shapes) {
            const Matrix m = random_matrix(rng, N, K);
            const int64_t kept = kept_rows_of(impl, m);
            // Most rows are ordinary and must take the fast path.
            EXPECT_GT(kept, N / 3) << impl.name << " K " << K;
        }
    }
}

// The rows of the scaling's own tables: each is proper, so the tile must keep it.
TEST(TiledScaling, KeepsEveryProperRowOfTheScalingTables)
{
    const std::vector<Row> rows = {
        {1, 2, 1},           {0.25, 0.5, 0.25}, {1, 0, 3},     {0.1, 0.2, 0.3},
        {-1e-12, 2, 1},      {-0.0, 2, 1},      {1000, 1e-9, 1}, {15, 15, 0}};
    for (const Implementation& impl : implementations()) {
        // Each row fills a whole tile, in eight different tiles of one matrix.
        std::vector<Row> tiled;
        for (const Row& row : rows) tiled.insert(tiled.end(), TILE_ROWS, row);
        const Matrix m = Matrix::of_rows(tiled);
        EXPECT_EQ(kept_rows_of(impl, m), m.N) << impl.name;

        const Matrix lifted = Matrix::repeated({25}, TILE_ROWS);  // total 16384
        EXPECT_EQ(kept_rows_of(impl, lifted), TILE_ROWS) << impl.name;
        const Matrix ones = Matrix::repeated(Row(16383, 1.0), TILE_ROWS);  // every count 1
        EXPECT_EQ(kept_rows_of(impl, ones), TILE_ROWS) << impl.name;
    }
}

// Rows that need build_cf's care, each beside ordinary rows in the same tile:
// the tile must leave exactly them to build_cf, whatever lane they sit in.
TEST(TiledScaling, LeavesRowsThatNeedCareToBuildCf)
{
    const std::vector<Row> careful = {
        {0, 0, 0},           {1, NaN, 1},         {1, INF, 1},        {1, -INF, 1},
        {1e308, 1e308, 1},   {1e-305, 0, 0},      {3, -1, 0},         {-1, -2, -1},
        {1, 1, -0.5}};
    const Row ordinary = {1, 2, 1};
    for (const Implementation& impl : implementations()) {
        for (size_t c = 0; c < careful.size(); ++c) {
            const int32_t lane = static_cast<int32_t>(c % TILE_ROWS);
            std::vector<Row> rows(TILE_ROWS, ordinary);
            rows[lane] = careful[c];
            const Matrix m = Matrix::of_rows(rows);
            std::vector<int32_t> tables(static_cast<size_t>(TILE_ROWS) * (m.K + 1));
            const uint32_t fast_rows = impl.build(m.data.data(), m.N, m.K, 0, tables.data());
            EXPECT_EQ(fast_rows, 0xffu & ~(1u << lane)) << impl.name << " careful row " << c;
            expect_kept_rows_match(impl, m);
        }
    }
}

// Rows whose ceilings lie at the edges of the counts a tile keeps: -0 (a count
// of 0), -1, MAX_TOTAL and just above, at and beyond 2^15 and 2^31, beyond the
// 32-bit range; totals of exactly MAX_TOTAL and one above, of 2^13 (below the
// least a tile keeps at these K) and one above; counts whose 32-bit sum wraps
// round to a proper total. The tables are made from sums of QUARTER - K, a
// scale of exactly 1, so the ceilings are the entries rounded up. Each row
// sits in every lane beside ordinary rows (of totals near QUARTER - K);
// every implementation keeps it exactly as said, with the same tables where
// kept. Built whole from the rows' own sums, every implementation gives the
// plain one's mask (and where the row sums to QUARTER - K, the one said), and
// kept tables are build_cf's.
TEST(TiledScaling, KeepsRowsByTheirCeilingsAtTheEdges)
{
    struct EdgeRow {
        const char* name;
        Row row;
        bool kept;
    };
    const double two_to_31 = 2147483648.0;
    const std::vector<EdgeRow> edges = {
        {"a ceiling of -0", {-0.5, 0.5, 16381}, true},
        {"ceilings of -0 and -0", {-0.25, -0.75, 16382}, true},
        {"a ceiling of -1", {-1, 1, 16381}, false},
        {"a ceiling of -1 from below", {-1.5, 1.5, 16381}, false},
        {"a ceiling of MAX_TOTAL", {16384, 0, 0}, true},
        {"a ceiling of MAX_TOTAL beside a negative", {16384, -3, 0}, false},
        {"a total one above MAX_TOTAL", {16383.5, 0.25, 0}, false},
        {"a ceiling of 16385", {16385, 0, 0}, false},
        {"a ceiling of 16385 beside a negative", {16385, -4, 0}, false},
        {"a ceiling of 32767", {32767, 0, 0}, false},
        {"a ceiling of 32767 beside a negative", {32767, -16386, 0}, false},
        {"a ceiling of 32768", {32768, 0, 0}, false},
        {"a ceiling of 32768 beside a negative", {32768, -16387, 0}, false},
        {"a ceiling of 2^31 - 1", {two_to_31 - 1, 16382 - two_to_31, 0}, false},
        {"a ceiling of 2^31", {two_to_31, 16381 - two_to_31, 0}, false},
        {"a ceiling of -2^31", {-two_to_31, two_to_31 + 16381, 0}, false},
        {"a huge ceiling", {1e300, -1e300, 16381}, false},
        {"an infinite ceiling", {1e308, -1e308, 1e-300}, false},
        {"counts of 2^31 - 1 wrapping to 1", {two_to_31 - 1, two_to_31 - 1, 3}, false},
        {"counts of 2^31 - 1 wrapping to MAX_TOTAL", {two_to_31 - 1, two_to_31 - 1, 16386}, false},
        {"counts of 2^31 wrapping to 1", {two_to_31, two_to_31, 1}, false},
        {"a total of 2^13", {4096, 4095.5, 0}, false},
        {"a total of 2^13 + 1", {4096, 4096.5, 0}, true},
        // Whole, from their own sums, these two make totals of MAX_TOTAL.
        {"a total of MAX_TOTAL", {34.0 / 3, 34.0 / 3}, false},
        {"a total of MAX_TOTAL, K = 1", {25}, false},
    };
    const std::vector<Implementation> all = implementations();
    for (const EdgeRow& edge : edges) {
        const int32_t K = static_cast<int32_t>(edge.row.size());
        double row_sum = 0.0;
        for (const double x : edge.row) row_sum += x;
        const double budget = ivc::QUARTER - K;
        const Row ordinary(edge.row.size(), std::floor(budget / K));
        for (int32_t lane = 0; lane < TILE_ROWS; ++lane) {
            SCOPED_TRACE(std::string(edge.name) + ", lane " + std::to_string(lane));
            std::vector<Row> rows(TILE_ROWS, ordinary);
            rows[lane] = edge.row;
            const Matrix m = Matrix::of_rows(rows);
            const uint32_t said = edge.kept ? 0xffu : 0xffu & ~(1u << lane);
            const size_t entries = static_cast<size_t>(TILE_ROWS) * (K + 1);
            std::vector<int32_t> plain_tables(entries), tables(entries);

            double sums[TILE_ROWS];
            std::fill(sums, sums + TILE_ROWS, budget);
            const uint32_t plain_kept =
                ivc::build_cf_tile_from_sums(m.data.data(), m.N, K, 0, plain_tables.data(), sums, false);
            ASSERT_EQ(plain_kept, said);
            for (const bool avx2 : {false, true}) {
                if (avx2 && !ivc::available_paths().avx2_tiles) continue;
                std::fill(tables.begin(), tables.end(), -7);
                ASSERT_EQ(ivc::build_cf_tile_from_sums(m.data.data(), m.N, K, 0, tables.data(), sums, avx2), said)
                    << "avx2 " << avx2;
                for (int32_t r = 0; r < TILE_ROWS; ++r) {
                    if ((said >> r & 1u) == 0) continue;
                    for (int32_t k = 0; k <= K; ++k) {
                        const size_t at = static_cast<size_t>(k) * TILE_ROWS + r;
                        ASSERT_EQ(tables[at], plain_tables[at]) << "avx2 " << avx2 << ", row " << r;
                    }
                }
            }

            const uint32_t whole_plain = ivc::build_cf_tile_plain(m.data.data(), m.N, K, 0, plain_tables.data());
            if (row_sum == budget) {
                EXPECT_EQ(whole_plain, said);
            }
            for (const Implementation& impl : all) {
                EXPECT_EQ(impl.build(m.data.data(), m.N, K, 0, tables.data()), whole_plain) << impl.name;
                expect_kept_rows_match(impl, m);
            }
        }
    }
}

// A tile reads rows j0 .. j0 + 7 of any matrix with stride N, from any j0.
TEST(TiledScaling, TilesAtEveryOffsetOfAMatrix)
{
    std::mt19937_64 rng(7);
    for (const Implementation& impl : implementations()) {
        const Matrix m = random_matrix(rng, 37, 6);
        std::vector<int32_t> tables(static_cast<size_t>(TILE_ROWS) * 7);
        for (int32_t j0 = 0; j0 + TILE_ROWS <= m.N; ++j0) {
            const uint32_t fast_rows = impl.build(m.data.data(), m.N, m.K, j0, tables.data());
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                if ((fast_rows >> r & 1u) == 0) continue;
                const Literal expected = literal(m, j0 + r, TableFor::Encoder);
                for (int32_t k = 0; k <= m.K; ++k) {
                    ASSERT_EQ(tables[static_cast<size_t>(k) * TILE_ROWS + r], expected.cf[k]) << impl.name;
                }
            }
        }
    }
}

// Asking the caches ahead changes nothing: every kind of asking, at the last
// tile of a matrix, with rows after it (N not a multiple of TILE_ROWS), with
// an end of the rows asked for inside the matrix (a worker's task), at tiny N
// and large K, gives build_cf_tile's tables and mask. In checked builds the
// plan of each build is also held to the matrix's bounds.
TEST(TiledScaling, ReadingAheadGivesTheSameTiles)
{
    using ivc::ReadAhead;
    std::mt19937_64 rng(1861);
    const std::vector<int32_t> row_counts = {8, 9, 15, 16, 17, 23, 40};
    const std::vector<int32_t> alphabet_sizes = {1, 2, 31, 65, 100, 513, 700};
    for (const int32_t N : row_counts) {
        for (const int32_t K : alphabet_sizes) {
            const std::vector<ReadAhead> kinds = {
                ReadAhead{},
                ReadAhead{true, 0, 0},
                ReadAhead{false, 1, 1},
                ReadAhead{false, 32, 16},
                ReadAhead{true, K - 1, K},
                ReadAhead{true, K + 5, K - 1},
                ivc::read_ahead_for(K, N),
            };
            const Matrix m = random_matrix(rng, N, K);
            const size_t entries = static_cast<size_t>(TILE_ROWS) * (K + 1);
            std::vector<int32_t> expected(entries), tables(entries);
            for (const bool avx2 : {false, true}) {
                if (avx2 && !ivc::available_paths().avx2_tiles) continue;
                for (int32_t j0 = 0; j0 + TILE_ROWS <= N; j0 += TILE_ROWS) {
                    const uint32_t expected_kept =
                        ivc::build_cf_tile(m.data.data(), N, K, j0, expected.data(), avx2);
                    for (const ReadAhead& ahead : kinds) {
                        for (const int32_t rows_end : {j0 + TILE_ROWS, N}) {
                            std::fill(tables.begin(), tables.end(), -7);
                            ReadAhead ending = ahead;
                            ending.rows_end = rows_end;
                            const uint32_t kept = ivc::build_cf_tile_reading_ahead(m.data.data(), N, K, j0,
                                                                                   tables.data(), avx2, ending);
                            SCOPED_TRACE("N " + std::to_string(N) + ", K " + std::to_string(K) + ", j0 " +
                                         std::to_string(j0) + ", avx2 " + std::to_string(avx2) + ", next " +
                                         std::to_string(ahead.next_tile) + ", sum " +
                                         std::to_string(ahead.sum_columns) + ", ceilings " +
                                         std::to_string(ahead.ceiling_columns) + ", end " + std::to_string(rows_end));
                            ASSERT_EQ(kept, expected_kept);
                            ASSERT_EQ(tables, expected);
                        }
                    }
                }
            }
        }
    }
}

// The tile built in two passes run apart, as the walk runs them for some K:
// the sums, then the tables from them (alone or with the next tile's sums),
// give build_cf_tile's tables and mask
// in the same implementation, and in the other implementation the same mask
// and kept tables, each of them build_cf's. K around the vector widths, rows
// of every kind (all zero, NaN, infinite, negative, beyond the double range)
// in any lane, tiles at the end of matrices with tails.
TEST(TiledScaling, TablesFromSumsAreTheWholeTilesTables)
{
    std::mt19937_64 rng(1979);
    const std::vector<int32_t> row_counts = {8, 9, 16, 17, 23, 40};
    const std::vector<int32_t> alphabet_sizes = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65};
    std::vector<bool> avx2_choices = {false};
    if (ivc::available_paths().avx2_tiles) avx2_choices.push_back(true);
    for (const int32_t N : row_counts) {
        for (const int32_t K : alphabet_sizes) {
            const Matrix m = random_matrix(rng, N, K);
            const size_t entries = static_cast<size_t>(TILE_ROWS) * (K + 1);
            std::vector<int32_t> whole(entries), halves(entries), other(entries);
            for (const bool avx2 : avx2_choices) {
                for (int32_t j0 = 0; j0 + TILE_ROWS <= N; j0 += TILE_ROWS / 2 + 1) {
                    SCOPED_TRACE("N " + std::to_string(N) + ", K " + std::to_string(K) + ", j0 " +
                                 std::to_string(j0) + ", avx2 " + std::to_string(avx2));
                    const uint32_t whole_kept = ivc::build_cf_tile(m.data.data(), N, K, j0, whole.data(), avx2);
                    double sums[TILE_ROWS];
                    std::fill(halves.begin(), halves.end(), -7);
                    ivc::sum_tile_rows(m.data.data(), N, K, j0, sums, avx2);
                    const uint32_t kept =
                        ivc::build_cf_tile_from_sums(m.data.data(), N, K, j0, halves.data(), sums, avx2);
                    ASSERT_EQ(kept, whole_kept);
                    ASSERT_EQ(halves, whole);
                    // The tables pass that also sums the tile after it: the same
                    // tables and mask, and that tile's sums bit for bit, written
                    // over the ones it read.
                    if (j0 + 2 * TILE_ROWS <= N) {
                        double next_sums[TILE_ROWS];
                        ivc::sum_tile_rows(m.data.data(), N, K, j0 + TILE_ROWS, next_sums, avx2);
                        double carried[TILE_ROWS];
                        std::copy(sums, sums + TILE_ROWS, carried);
                        std::vector<int32_t> fused(entries, -7);
                        ASSERT_EQ(ivc::build_cf_tile_from_sums_summing_next(m.data.data(), N, K, j0, fused.data(),
                                                                            carried, avx2),
                                  whole_kept);
                        ASSERT_EQ(fused, whole);
                        ASSERT_EQ(std::memcmp(carried, next_sums, sizeof next_sums), 0);
                    }
                    // The other implementation's halves: the same mask and kept tables.
                    std::fill(other.begin(), other.end(), -7);
                    ivc::sum_tile_rows(m.data.data(), N, K, j0, sums, !avx2 && avx2_choices.size() > 1);
                    ASSERT_EQ(ivc::build_cf_tile_from_sums(m.data.data(), N, K, j0, other.data(), sums,
                                                           !avx2 && avx2_choices.size() > 1),
                              kept);
                    for (int32_t r = 0; r < TILE_ROWS; ++r) {
                        if ((kept >> r & 1u) == 0) continue;
                        const Literal expected = literal(m, j0 + r, TableFor::Encoder);
                        ASSERT_EQ(expected.failure, "") << "row " << j0 + r;
                        for (int32_t k = 0; k <= K; ++k) {
                            const size_t at = static_cast<size_t>(k) * TILE_ROWS + r;
                            ASSERT_EQ(halves[at], expected.cf[k]) << "row " << j0 + r << ", entry " << k;
                            ASSERT_EQ(other[at], expected.cf[k]) << "row " << j0 + r << ", entry " << k;
                        }
                    }
                }
            }
        }
    }
}

// Tiles read a group at a time: each tile of the group gets the tables and the
// mask build_cf_tile makes of it alone, in the same implementation, whatever
// the stage held before, for groups at any row of matrices with tails and rows
// of every kind, and K on both sides of the vector widths and the read-ahead
// distance.
TEST(TiledScaling, GroupsReadOnceGiveEachTilesOwnTables)
{
    using ivc::STAGED_ROWS;
    using ivc::STAGED_TILES;
    std::mt19937_64 rng(4096);
    std::vector<bool> avx2_choices = {false};
    if (ivc::available_paths().avx2_tiles) avx2_choices.push_back(true);
    const std::vector<std::pair<int32_t, int32_t>> shapes = {
        {32, 1}, {33, 2}, {40, 5}, {64, 8}, {71, 9}, {45, 16}, {96, 65}, {37, 300}, {32, 1031}};
    for (const auto& [N, K] : shapes) {
        const Matrix m = random_matrix(rng, N, K);
        const int32_t tile_entries = TILE_ROWS * (K + 1);
        std::vector<int32_t> want(tile_entries);
        std::vector<int32_t> tables(static_cast<size_t>(STAGED_TILES) * tile_entries);
        std::vector<double> stage(static_cast<size_t>(ivc::tile_stage_entries(K)));
        for (const bool avx2 : avx2_choices) {
            for (int32_t j0 = 0; j0 + STAGED_ROWS <= N; j0 += 3) {
                SCOPED_TRACE("N " + std::to_string(N) + ", K " + std::to_string(K) + ", j0 " + std::to_string(j0) +
                             ", avx2 " + std::to_string(avx2));
                std::fill(tables.begin(), tables.end(), -7);
                std::fill(stage.begin(), stage.end(), NaN);
                const uint32_t masks =
                    ivc::build_cf_tiles_staged(m.data.data(), N, K, j0, tables.data(), stage.data(), avx2);
                for (int32_t i = 0; i < STAGED_TILES; ++i) {
                    const uint32_t want_kept =
                        ivc::build_cf_tile(m.data.data(), N, K, j0 + i * TILE_ROWS, want.data(), avx2);
                    ASSERT_EQ(ivc::staged_tile_mask(masks, i), want_kept) << "tile " << i;
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), tables.begin() + i * tile_entries)) << "tile " << i;
                }
            }
        }
    }
}

// Which calls read their tiles a group at a time: never and always as asked
// (where the tiled path applies at all); left to N and K, every K from 1024
// up, and from the K that reads ahead up only where N lies within
// STAGED_NEAR_ROWS rows of a multiple of 512.
TEST(TiledScaling, GroupReadsWhereTheChoiceAndTheShapeSay)
{
    using ivc::StagedReads;
    const int32_t near = ivc::STAGED_NEAR_ROWS;
    const int32_t above_ahead = ivc::READ_AHEAD_MIN_K;
    struct Case {
        StagedReads choice;
        int32_t N, K;
        bool staged;
    };
    const Case cases[] = {
        {StagedReads::Never, 131072, 256, false},
        {StagedReads::Never, 20000, 4096, false},
        {StagedReads::Always, 200000, 2, true},
        {StagedReads::Always, 40, ivc::QUARTER - 1, true},
        {StagedReads::Always, 40, ivc::QUARTER, false},
        {StagedReads::Always, 40, 0, false},
        {StagedReads::Automatic, 131072, above_ahead - 1, false},
        {StagedReads::Automatic, 131072, above_ahead, true},
        {StagedReads::Automatic, 512, 256, true},
        {StagedReads::Automatic, 512 + near, 256, true},
        {StagedReads::Automatic, 512 + near + 1, 256, false},
        {StagedReads::Automatic, 1024 - near, 256, true},
        {StagedReads::Automatic, 1024 - near - 1, 256, false},
        {StagedReads::Automatic, near, 256, true},
        {StagedReads::Automatic, 200000, ivc::STAGED_MIN_K - 1, false},
        {StagedReads::Automatic, 200000, ivc::STAGED_MIN_K, true},
        {StagedReads::Automatic, 200000, ivc::QUARTER - 1, true},
        {StagedReads::Automatic, 200000, ivc::QUARTER, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ivc::staged_reads_for(c.choice, c.N, c.K), c.staged)
            << "choice " << static_cast<int>(c.choice) << ", N " << c.N << ", K " << c.K;
    }
}

// A finite plain sum is build_cf's careful sum, bit for bit: the claim on which
// the tile's choice of rows rests (and the floor's pass computes the same).
TEST(TiledScaling, TileSumsAreTheRowSums)
{
    std::mt19937_64 rng(99);
    for (const Implementation& impl : implementations()) {
        const Matrix m = random_matrix(rng, 256, 19);
        double sums[TILE_ROWS];
        for (int32_t j0 = 0; j0 + TILE_ROWS <= m.N; j0 += TILE_ROWS) {
            impl.sum(m.data.data(), m.N, m.K, j0, sums);
            for (int32_t r = 0; r < TILE_ROWS; ++r) {
                if (!std::isfinite(sums[r])) continue;
                const ivc::RowSum expected = ivc::row_sum(m.data.data() + j0 + r, m.N, m.K);
                EXPECT_FALSE(expected.beyond_range);
                EXPECT_EQ(std::memcmp(&sums[r], &expected.value, sizeof(double)), 0) << impl.name;
            }
        }
    }
}

// ---- Whole runs: encode_sequence and decode_sequence against the same runs
// ---- with every row built by build_cf in turn.

namespace {

struct EncodeRun {
    std::string failure;
    Bits bits;
    std::vector<std::string> console;
};

// A bit buffer whose resize fails from the `fail_from`-th resize on; with
// `moves`, every resize that succeeds moves the block, as a host's may.
struct FailingStorage {
    int resizes = 0;
    int fail_from = 1 << 30;
    bool moves = false;
    int32_t slots_held = 0;
    ivc::BitStorage storage()
    {
        ivc::BitStorage s = ivc::standard_bit_storage();
        s.context = this;
        s.take = [](void* self, int32_t slots) -> int32_t* {
            static_cast<FailingStorage*>(self)->slots_held = slots;
            return ivc::standard_bit_storage().take(nullptr, slots);
        };
        s.resize = [](void* self, int32_t* block, int32_t slots) -> int32_t* {
            auto* me = static_cast<FailingStorage*>(self);
            if (++me->resizes >= me->fail_from) return nullptr;
            if (!me->moves) return ivc::standard_bit_storage().resize(nullptr, block, slots);
            int32_t* moved = ivc::standard_bit_storage().take(nullptr, slots);
            if (moved == nullptr) return nullptr;
            std::memcpy(moved, block, sizeof(int32_t) * static_cast<size_t>(std::min(slots, me->slots_held)));
            ivc::standard_bit_storage().release(nullptr, block);
            me->slots_held = slots;
            return moved;
        };
        return s;
    }
};

template <class Body>
EncodeRun run_encoder(int32_t capacity, int fail_from, Body body, bool moves = false)
{
    EncodeRun out;
    ConsoleRecorder console;
    FailingStorage storage;
    storage.fail_from = fail_from;
    storage.moves = moves;
    out.failure = failure_of([&] {
        ivc::IntervalEncoder encoder(capacity, storage.storage(), console.console());
        out.bits = unpacked(body(encoder));
    });
    out.console = console.lines;
    return out;
}

EncodeRun encode_tiled(const Matrix& m, const std::vector<double>& symbols, ivc::StreamForm form,
                 int32_t capacity, int fail_from, ivc::CodePaths paths = ivc::available_paths(), bool moves = false)
{
    return run_encoder(
        capacity, fail_from,
        [&](ivc::IntervalEncoder& encoder) {
            std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
            return ivc::encode_sequence(encoder, symbols.data(), m.data.data(), m.N, m.K, cf.data(), form, paths);
        },
        moves);
}

EncodeRun encode_literal(const Matrix& m, const std::vector<double>& symbols, ivc::StreamForm form,
                      int32_t capacity, int fail_from, bool moves = false)
{
    return run_encoder(
        capacity, fail_from,
        [&](ivc::IntervalEncoder& encoder) {
            std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
            for (int32_t j = 0; j < m.N; ++j) {
                ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), TableFor::Encoder);
                encoder.encode_symbol(ivc::letter_of(symbols[j]), cf.data(), m.K);
            }
            return encoder.finish(form);
        },
        moves);
}

struct DecodeRun {
    std::string failure;
    std::vector<double> letters;
    int32_t count = -1, terminated = -1, open = -1;
    std::vector<std::string> console;
    // Where the decoder stands after a run that did not fail.
    ivc::DecoderRegisters registers;
};

template <class Body>
DecodeRun run_decoder(const std::vector<double>& bits, const Matrix& m, Body body)
{
    DecodeRun out;
    ConsoleRecorder console;
    out.letters.assign(static_cast<size_t>(m.N), -1.0);
    ivc::IntervalDecoder decoder;
    out.failure = failure_of([&] {
        decoder.start(bits.data(), static_cast<int32_t>(bits.size()), console.console());
        std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
        out.count = body(decoder, cf.data(), out.letters.data());
        out.terminated = decoder.stream_length(ivc::StreamForm::Terminated);
        out.open = decoder.stream_length(ivc::StreamForm::Open);
    });
    out.console = console.lines;
    out.registers = decoder.registers();
    return out;
}

DecodeRun decode_tiled(const std::vector<double>& bits, const Matrix& m,
                       ivc::CodePaths paths = ivc::available_paths())
{
    return run_decoder(bits, m, [&](ivc::IntervalDecoder& decoder, int32_t* cf, double* letters) {
        return ivc::decode_sequence(decoder, m.data.data(), m.N, m.K, cf, letters, paths);
    });
}

DecodeRun decode_literal(const std::vector<double>& bits, const Matrix& m)
{
    return run_decoder(bits, m, [&](ivc::IntervalDecoder& decoder, int32_t* cf, double* letters) {
        int32_t count = 0;
        for (int32_t j = 0; j < m.N; ++j) {
            ivc::build_cf(m.data.data(), m.N, m.K, j, cf, TableFor::Decoder);
            letters[j] = decoder.decode_symbol(cf, m.K);
            ++count;
            if (decoder.resolved() >= decoder.nbits()) break;
        }
        return count;
    });
}

void expect_same(const EncodeRun& tiled, const EncodeRun& reference)
{
    EXPECT_EQ(tiled.failure, reference.failure);
    EXPECT_EQ(tiled.bits, reference.bits);
    EXPECT_EQ(tiled.console, reference.console);
}

void expect_same(const DecodeRun& tiled, const DecodeRun& reference)
{
    EXPECT_EQ(tiled.failure, reference.failure);
    EXPECT_EQ(tiled.letters, reference.letters);
    EXPECT_EQ(tiled.count, reference.count);
    EXPECT_EQ(tiled.terminated, reference.terminated);
    EXPECT_EQ(tiled.open, reference.open);
    EXPECT_EQ(tiled.console, reference.console);
    if (!reference.failure.empty()) return;
    const ivc::DecoderRegisters& a = tiled.registers;
    const ivc::DecoderRegisters& b = reference.registers;
    EXPECT_EQ(std::vector<int32_t>({a.low, a.high, a.value, a.pending, a.resolved}),
              std::vector<int32_t>({b.low, b.high, b.value, b.pending, b.resolved}));
}

// Ordinary rows with, now and then, a row of another kind.
Matrix mostly_ordinary_matrix(std::mt19937_64& rng, int32_t N, int32_t K, int edge_one_in)
{
    std::vector<Row> rows(N);
    for (Row& row : rows) {
        const bool any_kind = rng() % edge_one_in == 0;
        do {
            row = random_row(rng, K);
        } while (!any_kind && !failure_of([&] { table_of(row, TableFor::Encoder); }).empty());
    }
    return Matrix::of_rows(rows, K);
}

// Letters drawn from each row's own table where it has one; a few symbol values
// of every kind that is no letter or a letter without a count.
std::vector<double> random_symbols(std::mt19937_64& rng, const Matrix& m, int bad_one_in)
{
    // The values next to the ends of the 32-bit range too, which the runs'
    // conversion and letter_of must both find to be no letter.
    const double bad_values[] = {0.0,           -0.7,          0.5,           NaN,          INF,
                                 -INF,          4294967297.0,  2147483648.0,  -2147483648.5, -2147483649.0,
                                 -2147483648.0, static_cast<double>(m.K) + 1};
    constexpr size_t bad_kinds = std::size(bad_values);
    std::vector<double> symbols(m.N);
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    for (int32_t j = 0; j < m.N; ++j) {
        if (rng() % bad_one_in == 0) {
            symbols[j] = rng() % 2 == 0 ? bad_values[rng() % bad_kinds] : static_cast<double>(1 + rng() % m.K);
            continue;
        }
        const std::string failure =
            failure_of([&] { ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), TableFor::Encoder); });
        if (!failure.empty()) {
            symbols[j] = static_cast<double>(1 + rng() % m.K);
            continue;
        }
        const int32_t target = static_cast<int32_t>(rng() % static_cast<uint64_t>(cf[m.K]));
        int32_t s = 1;
        while (cf[s] <= target) ++s;
        symbols[j] = s + (rng() % 2 == 0 ? 0.25 : 0.0);
    }
    return symbols;
}

// The input of a random encoder run at K letters: every kind of row and
// symbol, a buffer small enough to grow at any point (and resizes that fail),
// either stream form.
struct EncoderCase {
    Matrix m;
    std::vector<double> symbols;
    int32_t capacity;
    int fail_from;
    ivc::StreamForm form;
};

EncoderCase random_encoder_case(std::mt19937_64& rng, int32_t K)
{
    const auto N = static_cast<int32_t>(rng() % 90);
    Matrix m = mostly_ordinary_matrix(rng, N, K, 40);
    std::vector<double> symbols = random_symbols(rng, m, 60);
    const int32_t capacity = 4 + static_cast<int32_t>(rng() % 40);
    const int fail_from = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 3) : 1 << 30;
    const auto form = rng() % 2 == 0 ? ivc::StreamForm::Terminated : ivc::StreamForm::Open;
    return EncoderCase{std::move(m), std::move(symbols), capacity, fail_from, form};
}

// The input of a decoding test: one time in `encode_one_in` none, else a
// terminated stream of m cut by up to `cut_below` - 1 bits; then up to
// `noise_below` - 1 random bits, and one time in `odd_one_in` one element
// replaced by `odd_value` or NaN.
std::vector<double> stream_with_noise(std::mt19937_64& rng, const Matrix& m, int encode_one_in, int cut_below,
                                      int noise_below, int odd_one_in, double odd_value)
{
    std::vector<double> bits;
    if (rng() % encode_one_in != 0) {
        const EncodeRun stream = encode_tiled(m, random_symbols(rng, m, 1000000), ivc::StreamForm::Terminated,
                                              m.N * m.K + 100, 1 << 30);
        bits.assign(stream.bits.begin(), stream.bits.end());
        bits.resize(bits.size() - std::min<size_t>(bits.size(), rng() % cut_below));
    }
    const size_t noise = rng() % noise_below;
    for (size_t i = 0; i < noise; ++i) bits.push_back(static_cast<double>(rng() & 1));
    if (!bits.empty() && rng() % odd_one_in == 0) bits[rng() % bits.size()] = rng() % 2 == 0 ? odd_value : NaN;
    return bits;
}

}  // namespace

// Every failure must surface at its own position: the row checks of position j
// before its symbol, its symbol before the row checks of j + 1, whatever the
// tile holds ahead of the run.
TEST(TiledRuns, EncoderFailsAtTheSamePositionWithTheSameMessage)
{
    const Row ordinary = {1, 2, 1};
    const Row row_failures[] = {{0, 0, 0}, {1, INF, 1}, {3, -1, 0}, {1e-320, 0, 0}};
    const double symbol_failures[] = {4.0, NaN, 2.0};  // out of range, no letter, zero count
    const int32_t N = 29;                                // three tiles and a tail of five
    for (const Row& bad_row : row_failures) {
        for (const double bad_symbol : symbol_failures) {
            for (int32_t p = 0; p < N; p += 2) {
                for (int32_t q = 0; q < N; q += 3) {
                    std::vector<Row> rows(N, ordinary);
                    rows[p] = bad_row;
                    std::vector<double> symbols(N, 1.0);
                    symbols[q] = bad_symbol;
                    if (bad_symbol == 2.0) rows[q] = {1, 0, 1};
                    const Matrix m = Matrix::of_rows(rows);
                    SCOPED_TRACE("row " + std::to_string(p) + ", symbol " + std::to_string(q));
                    expect_same(encode_tiled(m, symbols, ivc::StreamForm::Terminated, 200, 1 << 30),
                                encode_literal(m, symbols, ivc::StreamForm::Terminated, 200, 1 << 30));
                }
            }
        }
    }
}

// Random runs with every kind of row and symbol, buffers small enough to grow at
// any point (and resizes that fail), in both stream forms.
TEST(TiledRuns, EncoderRunsMatchTheLiteralPath)
{
    std::mt19937_64 rng(31337);
    for (int iteration = 0; iteration < 400; ++iteration) {
        const int32_t K = iteration % 5 == 0 ? 1 + static_cast<int32_t>(rng() % 600)
                                             : 1 + static_cast<int32_t>(rng() % 12);
        const EncoderCase c = random_encoder_case(rng, K);
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        expect_same(encode_tiled(c.m, c.symbols, c.form, c.capacity, c.fail_from),
                    encode_literal(c.m, c.symbols, c.form, c.capacity, c.fail_from));
    }
}

// The run's own copy for two letters, and sixteen letters, where a tile's
// tables fill whole cache lines, under every kind of row and symbol and
// growing buffers, on every runnable path.
TEST(TiledRuns, FixedAlphabetRunsMatchTheLiteralPath)
{
    std::mt19937_64 rng(8086);
    for (const int32_t K : {2, 16}) {
        for (int iteration = 0; iteration < 80; ++iteration) {
            const EncoderCase c = random_encoder_case(rng, K);
            for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
                SCOPED_TRACE("K " + std::to_string(K) + " iteration " + std::to_string(iteration) + " lzcnt " +
                             std::to_string(paths.lzcnt));
                expect_same(encode_tiled(c.m, c.symbols, c.form, c.capacity, c.fail_from, paths),
                            encode_literal(c.m, c.symbols, c.form, c.capacity, c.fail_from));
            }
        }
    }
}

// A symbol whose passes first grow the buffer silently (and the host moves
// it) and then, at capacity, fail to grow it with its line: the run must stand
// on the moved buffer, as encode_symbol does, and release it once.
TEST(TiledRuns, FailedGrowthAfterAMovedBufferInOneSymbol)
{
    const int32_t N = 600;
    // Letter 1 of {1, 16383}: some 14 settled bits per symbol, so both growths
    // fall among the passes of one symbol.
    const Matrix m = Matrix::repeated({1, 16383}, N);
    const std::vector<double> symbols(N, 1.0);
    const int32_t capacity = ivc::IntervalEncoder::FIRST_SLOTS + 1;
    for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
        SCOPED_TRACE("lzcnt " + std::to_string(paths.lzcnt));
        const EncodeRun literal = encode_literal(m, symbols, ivc::StreamForm::Terminated, capacity, 2, true);
        EXPECT_EQ(literal.failure, ivc::MSG_CANT_REALLOCATE);
        EXPECT_EQ(literal.console.size(), 1u);
        expect_same(encode_tiled(m, symbols, ivc::StreamForm::Terminated, capacity, 2, paths, true), literal);
    }
}

// The decoder over streams of the encoder (cut, followed by noise) and over
// noise alone, with rows of every kind now and then and a few invalid elements.
TEST(TiledRuns, DecoderRunsMatchTheLiteralPath)
{
    std::mt19937_64 rng(4242);
    for (int iteration = 0; iteration < 400; ++iteration) {
        const int32_t K = iteration % 5 == 0 ? 1 + static_cast<int32_t>(rng() % 600)
                                             : 1 + static_cast<int32_t>(rng() % 12);
        const auto N = static_cast<int32_t>(rng() % 90);
        const Matrix m = mostly_ordinary_matrix(rng, N, K, iteration % 3 == 0 ? 1000000 : 30);
        const std::vector<double> bits = stream_with_noise(rng, m, 3, 4, 30, 8, 2.0);
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        expect_same(decode_tiled(bits, m), decode_literal(bits, m));
    }
}

// Calls whose tiles are read a group at a time as the size decides (N at or
// near a multiple of 512, or K from 1024 up), on the coding thread and by
// workers (which read groups from STAGED_WORKERS_MIN_N rows), against the
// literal path: groups with the rows after them, a row of another kind and a
// bad symbol late in the run, streams cut and followed by noise.
TEST(TiledRuns, RunsReadAGroupAtATimeMatchTheLiteralPath)
{
    std::mt19937_64 rng(512);
    const std::vector<std::pair<int32_t, int32_t>> shapes = {{512, 65},
                                                             {1024 + ivc::STAGED_NEAR_ROWS, 200},
                                                             {1536 - 9, 100},
                                                             {75, ivc::STAGED_MIN_K + 7},
                                                             {ivc::STAGED_WORKERS_MIN_N + 17, 80}};
    ivc::CodePaths threaded = ivc::available_paths();
    threaded.tile_workers = 3;
    for (const auto& [N, K] : shapes) {
        ASSERT_TRUE(ivc::staged_reads_for(ivc::StagedReads::Automatic, N, K)) << "N " << N << ", K " << K;
        EXPECT_EQ(ivc::workers_read_groups(ivc::StagedReads::Automatic, N, K), N >= ivc::STAGED_WORKERS_MIN_N);
        Matrix m = mostly_ordinary_matrix(rng, N, K, 1000000);
        std::vector<double> symbols = random_symbols(rng, m, 1000000);
        for (const ivc::CodePaths& paths : {ivc::available_paths(), threaded}) {
            SCOPED_TRACE("N " + std::to_string(N) + ", K " + std::to_string(K) + ", workers " +
                         std::to_string(paths.tile_workers));
            expect_same(encode_tiled(m, symbols, ivc::StreamForm::Terminated, 1000, 1 << 30, paths),
                        encode_literal(m, symbols, ivc::StreamForm::Terminated, 1000, 1 << 30));
            const EncodeRun stream = encode_tiled(m, symbols, ivc::StreamForm::Terminated, 1000, 1 << 30, paths);
            std::vector<double> cut(stream.bits.begin(), stream.bits.end());
            cut.resize(cut.size() * 2 / 3);
            for (int i = 0; i < 40; ++i) cut.push_back(static_cast<double>(rng() & 1));
            for (const std::vector<double>& bits :
                 {std::vector<double>(stream.bits.begin(), stream.bits.end()), cut}) {
                expect_same(decode_tiled(bits, m, paths), decode_literal(bits, m));
            }
        }
        // A row the tiles leave to build_cf, then a bad symbol, in the last group.
        const int32_t late = (N / ivc::STAGED_ROWS - 1) * ivc::STAGED_ROWS + 13;
        m.data[static_cast<size_t>(late)] = -1.0;
        symbols[static_cast<size_t>(late) + 5] = 0.5;
        expect_same(encode_tiled(m, symbols, ivc::StreamForm::Terminated, 1000, 1 << 30, threaded),
                    encode_literal(m, symbols, ivc::StreamForm::Terminated, 1000, 1 << 30));
    }
}

// The letter searches of the decoding runs, at the alphabet sizes where their
// form changes: the count's widths of 8, 16 and 32 entries (whose last
// entries repeat the total), the copy for 16 letters with its entries at fixed
// places, the one-by-one count and the binary search. Letters without a count
// make equal entries, at the start, in the middle and at the end of a table,
// where the entries below the target must still be counted exactly. Against
// the literal path on every code path, with rows of other kinds now and then,
// streams cut and followed by noise, and now and then an invalid element.
TEST(TiledRuns, LetterSearchesMatchTheLiteralPath)
{
    std::mt19937_64 rng(1616);
    for (const int32_t K : {5, 7, 8, 12, 15, 16, 17, 31, 32, 33}) {
        for (int trial = 0; trial < 12; ++trial) {
            const auto N = static_cast<int32_t>(rng() % 120);
            std::vector<Row> rows(N);
            for (Row& row : rows) {
                const bool any_kind = rng() % 20 == 0;
                do {
                    row = random_row(rng, K);
                    if (rng() % 2 == 0) {
                        // A run of letters without a count, and a few more here and there.
                        const size_t from = rng() % K;
                        const size_t to = std::min<size_t>(K, from + 1 + rng() % 6);
                        for (size_t k = from; k < to; ++k) row[k] = 0.0;
                        for (int extra = static_cast<int>(rng() % 3); extra > 0; --extra) row[rng() % K] = 0.0;
                        row[rng() % K] = 1.0;
                    }
                } while (!any_kind && !failure_of([&] { table_of(row, TableFor::Encoder); }).empty());
            }
            const Matrix m = Matrix::of_rows(rows, K);
            const std::vector<double> bits = stream_with_noise(rng, m, 4, 6, 40, 6, 0.5);
            const DecodeRun want = decode_literal(bits, m);
            for (const ivc::CodePaths& p : ivc::runnable_paths()) {
                SCOPED_TRACE(testing::Message() << "K " << K << " trial " << trial << " lzcnt " << p.lzcnt
                                                << " avx2 " << p.avx2_tiles << " vector search " << p.vector_search
                                                << " workers " << p.tile_workers);
                expect_same(decode_tiled(bits, m, p), want);
            }
        }
    }
}

// Two letters take runs of their own. Against the literal path on every code
// path: rows with a letter of count 0 (the narrowing's split at 0 or at the
// whole width), rows so skewed that long runs of the likely letter press the
// interval against the renormalisation bounds before an unlikely one, rows
// that leave a tile partly to build_cf or fail in the middle of one, symbols
// that fail, buffers that grow, and streams with elements other than 0 and 1.
TEST(TiledRuns, TwoLetterRunsMatchTheLiteralPath)
{
    std::mt19937_64 rng(2222);
    std::mt19937_64 odd_rng(2223);
    const double odd[] = {0.5, 1.0 - 0x1p-53, 1.0 - 1e-14, -0.0, 2.0, NaN};
    const Row kinds[] = {{0, 1}, {1, 0}, {1, 1e-9}, {1e-9, 1}, {16382, 1}, {1, 3}, {0.3, 0.7}};
    const Row rare[] = {{0, 0}, {1, NaN}, {-1, 2}, {1e-320, 0}};
    for (int iteration = 0; iteration < 120; ++iteration) {
        const auto N = static_cast<int32_t>(8 + rng() % 200);
        std::vector<Row> rows(N);
        for (Row& row : rows) row = kinds[rng() % (iteration % 2 == 0 ? 3 : std::size(kinds))];
        if (iteration % 4 == 1) rows[rng() % N] = rare[rng() % std::size(rare)];
        const Matrix m = Matrix::of_rows(rows);
        // Mostly the likely letter, sometimes the other, now and then no letter.
        std::vector<double> symbols(N);
        for (int32_t j = 0; j < N; ++j) {
            const bool likely_first = rows[j][0] >= rows[j][1];
            const bool other = rng() % 16 == 0;
            symbols[j] = (likely_first != other) ? 1.0 : 2.0;
            if (iteration % 8 == 3 && rng() % 64 == 0) symbols[j] = 3.0;
        }
        const int32_t capacity = iteration % 3 == 0 ? 4 + static_cast<int32_t>(rng() % 40) : 16 * N + 100;
        const auto form = iteration % 2 == 0 ? ivc::StreamForm::Terminated : ivc::StreamForm::Open;
        const EncodeRun want = encode_literal(m, symbols, form, capacity, 1 << 30);
        std::vector<double> bits(want.bits.begin(), want.bits.end());
        if (rng() % 3 == 0) bits.resize(bits.size() / 2);
        if (rng() % 4 == 0) bits.push_back(1.0);
        // Now and then elements that the look-ahead leaves to their own shifts
        // (drawn apart, so that the cases above stay as they were).
        if (iteration % 3 == 2 && !bits.empty()) {
            for (int n = 1 + static_cast<int>(odd_rng() % 3); n > 0; --n) {
                bits[odd_rng() % bits.size()] = odd[odd_rng() % std::size(odd)];
            }
        }
        const DecodeRun want_letters = decode_literal(bits, m);
        for (const ivc::CodePaths& p : ivc::runnable_paths()) {
            SCOPED_TRACE(testing::Message() << "iteration " << iteration << " lzcnt " << p.lzcnt << " avx2 "
                                            << p.avx2_tiles << " workers " << p.tile_workers);
            expect_same(encode_tiled(m, symbols, form, capacity, 1 << 30, p), want);
            expect_same(decode_tiled(bits, m, p), want_letters);
        }
    }
}

// Whatever the bits, each decoded letter is the one whose share holds the
// code value: re-encoding the letters reproduces the bits the decoder settled.
// Tables full of letters without a count put the binary search to the test.
TEST(TiledRuns, DecodedLettersReencodeToTheBitsTheyCameFrom)
{
    std::mt19937_64 rng(5150);
    for (int iteration = 0; iteration < 200; ++iteration) {
        const int32_t K = 2 + static_cast<int32_t>(rng() % 300);
        const int32_t N = 8 + static_cast<int32_t>(rng() % 100);
        std::vector<Row> rows(N, Row(K));
        for (Row& row : rows) {
            for (double& x : row) x = rng() % 3 == 0 ? static_cast<double>(1 + rng() % 1000) : 0.0;
            row[rng() % K] = 1.0;
        }
        const Matrix m = Matrix::of_rows(rows);
        std::vector<double> bits(200 + rng() % 2000);
        for (double& b : bits) b = static_cast<double>(rng() & 1);
        const Decoded d = decode(bits, m);
        const std::vector<double> letters(d.letters.begin(), d.letters.begin() + d.count);
        std::vector<Row> head(rows.begin(), rows.begin() + d.count);
        const Bits open = encode(Matrix::of_rows(head, K), letters, ivc::StreamForm::Open);
        ASSERT_EQ(static_cast<int32_t>(open.size()), d.open_length);
        const size_t checked = std::min(open.size(), bits.size());
        for (size_t i = 0; i < checked; ++i) ASSERT_EQ(open[i], bits[i]) << "bit " << i;
    }
}
