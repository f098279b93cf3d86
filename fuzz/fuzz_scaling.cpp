// Fuzz target: the scaling of one row into its cumulative table.
//
// Input: K (letter_count), N (1 .. 11, or 1 .. 3 when K > 4096), the position
// j, the first row j0 of a tile, a power of two 2^e with e in -64 .. 64, and the
// N x K entries (numbers).
// Properties:
//   - the decoder's tables (TableFor::Decoder) never fail;
//   - a table the encoder's variant accepts is proper and equal to the decoder's;
//   - the encoder refuses only with its two messages, and a row holding NaN or
//     an infinity, or with K < 1, with "All symbol frequencies are 0\n"; such a
//     refused row without negative entries gives the decoder a table of zeros;
//   - a proper row is accepted, budget <= total <= min(16384, budget + positive
//     entries), and an entry gets a count of 0 exactly when it is 0 (entries
//     within a factor 1e290 of the largest);
//   - multiplying the row by 2^e changes nothing while every value stays normal,
//     also where the row sum leaves the double range;
//   - the tiled scaling, in each of its implementations, keeps the same rows,
//     each one a row the encoder accepts, with the very table build_cf makes in
//     both variants; its row sums are the plain column-order sums.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "model/build_cf.h"
#include "model/build_cf_tiled.h"
#include "model/platform.h"

namespace {

using ivc_fuzz::FuzzInput;

struct Scaled {
    std::vector<int32_t> cf;
    std::string failure;  // "" when the table was built
};

Scaled scale_row(const std::vector<double>& freq, int32_t N, int32_t K, int32_t j, ivc::TableFor checks)
{
    Scaled out;
    out.cf.assign(static_cast<size_t>(K) + 1, -7);
    try {
        ivc::build_cf(freq.data(), N, K, j, out.cf.data(), checks);
    } catch (const ivc::CoderError& e) {
        out.failure = e.message;
    }
    return out;
}

bool all_zero(const std::vector<int32_t>& cf)
{
    for (int32_t c : cf) {
        if (c != 0) return false;
    }
    return true;
}

std::vector<double> row_of(const std::vector<double>& freq, int32_t N, int32_t K, int32_t j)
{
    std::vector<double> row(static_cast<size_t>(K));
    for (int32_t k = 0; k < K; ++k) row[k] = freq[j + static_cast<size_t>(k) * N];
    return row;
}

void check_variants(const std::vector<double>& freq, int32_t N, int32_t K, int32_t j)
{
    const Scaled decoder_side = scale_row(freq, N, K, j, ivc::TableFor::Decoder);
    const Scaled encoder_side = scale_row(freq, N, K, j, ivc::TableFor::Encoder);
    REQUIRE(decoder_side.failure.empty());
    REQUIRE(decoder_side.cf[0] == 0);

    const std::vector<double> row = row_of(freq, N, K, j);
    bool has_negative = false, has_non_finite = false;
    int32_t positive = 0;
    double largest = 0.0, plain_sum = 0.0;
    for (double x : row) {
        has_negative |= x < 0.0;
        has_non_finite |= !std::isfinite(x);
        positive += x > 0.0;
        if (x > largest) largest = x;
        plain_sum += x;
    }

    if (encoder_side.failure.empty()) {
        REQUIRE(ivc::table_is_proper(encoder_side.cf.data(), K));
        REQUIRE(encoder_side.cf == decoder_side.cf);
    } else {
        const bool zero = encoder_side.failure == ivc::MSG_ALL_FREQUENCIES_ZERO;
        REQUIRE(zero || encoder_side.failure == ivc::MSG_IMPROPER_TABLE);
        if (zero && !has_negative && K <= 16384) REQUIRE(all_zero(decoder_side.cf));
    }
    if (K < 1 || has_non_finite) REQUIRE(encoder_side.failure == ivc::MSG_ALL_FREQUENCIES_ZERO);

    // A sum of at least 1e-304 keeps the scale finite; an overflowing plain sum is
    // beyond that too.
    const bool proper = K >= 1 && K <= 16383 && !has_negative && !has_non_finite && plain_sum >= 1e-304;
    if (!proper) return;
    REQUIRE(encoder_side.failure.empty());
    const int32_t budget = ivc::QUARTER - K;
    const int32_t total = encoder_side.cf[K];
    REQUIRE(total >= budget);
    REQUIRE(total <= ivc::MAX_TOTAL && total <= budget + positive);
    for (int32_t k = 0; k < K; ++k) {
        const int32_t count = encoder_side.cf[k + 1] - encoder_side.cf[k];
        if (row[k] == 0.0) REQUIRE(count == 0);
        if (row[k] >= largest * 1e-290 && row[k] > 0.0) REQUIRE(count >= 1);
    }
}

// True when |budget / sum| and |budget / (sum * 2^shift)| are normal doubles, with
// a margin; sum is finite and not 0, shift >= 0.
bool scales_normal(int32_t budget, double sum, int shift)
{
    if (budget == 0) return true;  // the scale is 0 for every sum
    const double log_scale = std::logb(std::fabs(static_cast<double>(budget))) - std::logb(std::fabs(sum));
    return log_scale < 1000.0 && log_scale - shift > -1000.0;
}

void check_power_of_two(const std::vector<double>& row, int exponent)
{
    const auto K = static_cast<int32_t>(row.size());
    if (K < 1) return;
    std::vector<double> moved(row.size());
    bool all_finite = true, normal = true;
    for (size_t k = 0; k < row.size(); ++k) {
        moved[k] = std::ldexp(row[k], exponent);
        if (!std::isfinite(row[k])) {
            all_finite = false;
            continue;
        }
        // Entries at or above 2^-970 keep every nonzero partial sum normal, so
        // each addition rounds alike in both rows.
        for (double x : {row[k], moved[k]}) {
            if (x != 0.0 && !(std::fabs(x) >= 0x1p-970 && std::isfinite(x))) normal = false;
        }
    }
    if (!normal) return;
    if (all_finite) {
        // The row with the smaller entries must sum inside the double range; the
        // other one's sum is then that sum times 2^|e|, wherever it lies.
        const std::vector<double>& smaller = exponent < 0 ? moved : row;
        double sum = 0.0;
        for (double x : smaller) sum += x;
        if (!std::isfinite(sum)) return;
        if (sum != 0.0 && !scales_normal(ivc::QUARTER - K, sum, std::abs(exponent))) return;
    }

    for (ivc::TableFor checks : {ivc::TableFor::Decoder, ivc::TableFor::Encoder}) {
        const Scaled a = scale_row(row, 1, K, 0, checks);
        const Scaled b = scale_row(moved, 1, K, 0, checks);
        REQUIRE(a.failure == b.failure);
        if (a.failure.empty()) REQUIRE(a.cf == b.cf);
    }
}

bool same_double(double a, double b) { return a == b ? std::signbit(a) == std::signbit(b) : a != a && b != b; }

using TileBuild = uint32_t (*)(const double*, int32_t, int32_t, int32_t, int32_t*);
using TileSum = void (*)(const double*, int32_t, int32_t, int32_t, double*);

void check_tile(const std::vector<double>& freq, int32_t N, int32_t K, int32_t j0)
{
    std::vector<std::pair<TileBuild, TileSum>> implementations = {
        {ivc::build_cf_tile_plain, ivc::sum_tile_rows_plain}};
    if (ivc::available_paths().avx2_tiles) implementations.emplace_back(ivc::build_cf_tile_avx2, ivc::sum_tile_rows_avx2);

    const size_t stride = ivc::TILE_ROWS;
    uint32_t first_mask = 0;
    for (size_t i = 0; i < implementations.size(); ++i) {
        std::vector<int32_t> tables(stride * (static_cast<size_t>(K) + 1), -7);
        const uint32_t kept = implementations[i].first(freq.data(), N, K, j0, tables.data());
        if (i == 0) first_mask = kept;
        REQUIRE(kept == first_mask);
        for (int32_t r = 0; r < ivc::TILE_ROWS; ++r) {
            if ((kept >> r & 1) == 0) continue;
            const Scaled literal = scale_row(freq, N, K, j0 + r, ivc::TableFor::Encoder);
            REQUIRE(literal.failure.empty());
            for (int32_t k = 0; k <= K; ++k) REQUIRE(tables[k * stride + r] == literal.cf[k]);
            REQUIRE(scale_row(freq, N, K, j0 + r, ivc::TableFor::Decoder).cf == literal.cf);
        }

        double sums[ivc::TILE_ROWS];
        implementations[i].second(freq.data(), N, K, j0, sums);
        for (int32_t r = 0; r < ivc::TILE_ROWS; ++r) {
            double plain = 0.0;
            for (int32_t k = 0; k < K; ++k) plain += freq[j0 + r + static_cast<size_t>(k) * N];
            REQUIRE(same_double(sums[r], plain));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const int32_t K = in.letter_count();
    const int32_t N = 1 + in.byte() % (K <= 4096 ? ivc::TILE_ROWS + 3 : 3);
    const int32_t j = in.byte() % N;
    const int32_t j0 = N >= ivc::TILE_ROWS ? in.byte() % (N - ivc::TILE_ROWS + 1) : 0;
    const int exponent = static_cast<int>(in.byte() % 129) - 64;
    const std::vector<double> freq = ivc_fuzz::read_numbers(in, static_cast<size_t>(N) * K);

    check_variants(freq, N, K, j);
    check_power_of_two(row_of(freq, N, K, j), exponent);
    if (N >= ivc::TILE_ROWS && ivc::tiled_scaling_applies(K)) check_tile(freq, N, K, j0);
    return 0;
}
