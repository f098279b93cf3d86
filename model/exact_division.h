// Division by a table's total as a multiplication and a shift, exactly.
//
// For 1 <= total <= MAX_TOTAL let L = ceil(log2 total), shift = 30 + L and
// multiplier = ceil(2^shift / total), so multiplier * total = 2^shift + e with
// 0 <= e < total <= 2^L. Then n * multiplier / 2^shift = n / total + n * e /
// (total * 2^shift), and for 0 <= n <= 2^30 the second term is below
// 1 / total, too little to carry n / total past the next whole number:
// (n * multiplier) >> shift = floor(n / total). The narrowing's products
// (a width of at most 65536 times an entry of at most 16384) are such n, and
// n * multiplier < 2^30 * 2^32 fits 64 bits.
#pragma once

#include <array>
#include <cstdint>

#include "coder_types.h"
#include "platform.h"

namespace ivc {

struct Reciprocal {
    uint64_t multiplier;
    int32_t shift;
};

// REQUIRES 1 <= total <= MAX_TOTAL.
inline Reciprocal reciprocal_of(int32_t total)
{
    int32_t L = 0;
    while ((int32_t{1} << L) < total) ++L;
    const int32_t shift = 30 + L;
    const uint64_t multiplier = ((uint64_t{1} << shift) + static_cast<uint64_t>(total) - 1) / static_cast<uint64_t>(total);
    return Reciprocal{multiplier, shift};
}

// The multipliers of reciprocal_of for every total, at index total (index 0
// holds that of 1). Each is at most 2^31. Made once, on first use.
inline const uint32_t* total_multipliers()
{
    static const std::array<uint32_t, MAX_TOTAL + 1> table = [] {
        std::array<uint32_t, MAX_TOTAL + 1> multipliers{};
        for (int32_t total = 1; total <= MAX_TOTAL; ++total) {
            multipliers[total] = static_cast<uint32_t>(reciprocal_of(total).multiplier);
        }
        multipliers[0] = multipliers[1];
        return multipliers;
    }();
    return table.data();
}

// reciprocal_of(total) from total_multipliers() and a leading-zero count, for
// the coding runs, which take one per row beside the chain of symbol steps.
// Any other total gets the reciprocal of 1: a table with such a total fails
// its checks before its narrowing divides.
inline Reciprocal row_reciprocal_of(int32_t total, const uint32_t* multipliers)
{
    const bool in_range = total >= 1 && total <= MAX_TOTAL;
    const auto t = static_cast<uint32_t>(in_range ? total : 1);
    // ceil(log2 t) is the bit length of t - 1; the stop bit makes 0 read as 0.
#if defined(__GNUC__) || defined(__clang__)
    const int32_t L = 31 - __builtin_clz((t - 1u) << 1 | 1u);
#else
    int32_t L = 0;
    while ((uint32_t{1} << L) < t) ++L;
#endif
    return Reciprocal{multipliers[t], 30 + L};
}

// The shift of reciprocal_of(total) for every 2^13 < total <= 2^14 = MAX_TOTAL
// (ceil(log2 total) = 14), the totals of the tables a tile build keeps below
// a few thousand letters (model/build_cf_tiled.h): there a run's narrowing
// shifts by a constant and needs no leading-zero count of the total.
constexpr int32_t FULL_SCALE_SHIFT = 30 + 14;
constexpr int32_t FULL_SCALE_LEAST_TOTAL = (1 << 13) + 1;
static_assert(MAX_TOTAL == 1 << 14, "the full-scale totals end at 2^14");

// reciprocal_of(total) for such a total.
// REQUIRES FULL_SCALE_LEAST_TOTAL <= total <= MAX_TOTAL.
inline Reciprocal full_scale_reciprocal_of(int32_t total, const uint32_t* multipliers)
{
    IVC_REQUIRE(total >= FULL_SCALE_LEAST_TOTAL && total <= MAX_TOTAL);
    return Reciprocal{multipliers[total], FULL_SCALE_SHIFT};
}

// floor(n / total) for the total r was made for. REQUIRES 0 <= n <= 2^30.
inline int32_t divide(int32_t n, Reciprocal r)
{
    return static_cast<int32_t>((static_cast<uint64_t>(n) * r.multiplier) >> r.shift);
}

}  // namespace ivc
