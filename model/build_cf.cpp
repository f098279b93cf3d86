#include "model/build_cf.h"

#include <cmath>

namespace ivc {

namespace {

constexpr double SUM_SCALE_DOWN = 0x1p-64;
constexpr double SUM_SCALE_UP = 0x1p64;
// A scaled-down sum at or below this magnitude is back inside the double range.
constexpr double SUM_BACK_IN_RANGE = 0x1p959;
// Below this magnitude every ceiling is a whole number that a double prefix sum
// adds exactly, so the decoder's table equals the encoder's.
constexpr double EXACT_CEILING_LIMIT = 0x1p52;

int32_t wrap_to_int32(uint32_t u)
{
    return u < 0x80000000u ? static_cast<int32_t>(u) : -static_cast<int32_t>(~u) - 1;
}

}  // namespace

int32_t count_from_ceiling(double c)
{
    if (!(std::fabs(c) < 0x1p63)) return 0;  // NaN, infinities and |c| >= 2^63
    const auto whole = static_cast<int64_t>(c);
    return wrap_to_int32(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

// The running sum is rounded to 53 bits at every addition but has no upper limit
// on its exponent. When an addition of finite values leaves the double range the
// sum carries on 2^64 lower, where scaling is exact; entries too small to scale
// exactly are then far below half an ulp of the sum and change nothing. Once
// cancellation brings it back into range it returns to plain doubles.
RowSum row_sum(const double* row, int64_t stride, int32_t K)
{
    double sum = 0.0;
    bool beyond_range = false;
    for (int32_t k = 0; k < K; ++k) {
        const double x = row[k * stride];
        if (!beyond_range) {
            const double next = sum + x;
            if (std::isinf(next) && std::isfinite(sum) && std::isfinite(x)) {
                sum = sum * SUM_SCALE_DOWN + x * SUM_SCALE_DOWN;
                beyond_range = true;
            } else {
                sum = next;
            }
        } else {
            sum = sum + x * SUM_SCALE_DOWN;
            if (std::fabs(sum) <= SUM_BACK_IN_RANGE) {
                sum = sum * SUM_SCALE_UP;
                beyond_range = false;
            }
        }
    }
    return RowSum{sum, beyond_range};
}

double scale_for(int32_t budget, RowSum sum)
{
    const double numerator = static_cast<double>(budget);
    // Both operands of the one division are exact, so its single rounding is the
    // rounding of budget / true sum, subnormal results included.
    if (sum.beyond_range) return (numerator * SUM_SCALE_DOWN) / sum.value;
    return numerator / sum.value;
}

bool table_is_proper(const int32_t* cf, int32_t K)
{
    if (cf[0] != 0) return false;
    for (int32_t k = 0; k < K; ++k) {
        if (cf[k + 1] < cf[k]) return false;
    }
    return cf[K] >= 1 && cf[K] <= MAX_TOTAL;
}

bool table_is_all_zero(const int32_t* cf, int32_t K)
{
    for (int32_t k = 0; k <= K; ++k) {
        if (cf[k] != 0) return false;
    }
    return true;
}

int32_t build_cf(const double* freq, int32_t N, int32_t K, int32_t j, int32_t* cf, TableFor side)
{
    const bool checked = side == TableFor::Encoder;
    if (K < 1) {
        if (checked) throw CoderError{MSG_ALL_FREQUENCIES_ZERO};
        // A matrix without columns may have no data at all: no pointer into it.
        cf[0] = 0;
        return 0;
    }

    const double* row = freq + j;
    const RowSum sum = row_sum(row, N, K);
    if (checked && (sum.value == 0.0 || std::isnan(sum.value))) {
        throw CoderError{MSG_ALL_FREQUENCIES_ZERO};
    }

    const double scale = scale_for(QUARTER - K, sum);
    int32_t running = 0;
    bool ceiling_too_large = false;
    for (int32_t k = 0; k < K; ++k) {
        cf[k] = running;
        const double c = std::ceil(scale * row[static_cast<int64_t>(k) * N]);
        if (checked) {
            ceiling_too_large |= !(std::fabs(c) < EXACT_CEILING_LIMIT);
            running = wrap_to_int32(static_cast<uint32_t>(running) +
                                    static_cast<uint32_t>(count_from_ceiling(c)));
        } else {
            running = count_from_ceiling(static_cast<double>(running) + c);
        }
    }
    cf[K] = running;

    if (checked) {
        if (running == 0) throw CoderError{MSG_ALL_FREQUENCIES_ZERO};
        if (ceiling_too_large || !table_is_proper(cf, K)) throw CoderError{MSG_IMPROPER_TABLE};
    }
    return running;
}

}  // namespace ivc
