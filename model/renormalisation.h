// The renormalisation loop that both coders run after narrowing, in closed form.
//
// Its passes always come in this order: first n1 lower- or upper-half
// expansions, one for each leading bit on which low and high agree (the
// encoder emits that bit), then n2 middle-half expansions, one for each
// following bit position, from bit 14 down, where low holds a 1 and high a 0.
// After a middle-half expansion low < HALF <= high again, so no lower- or
// upper-half expansion can follow it. n1 + n2 <= 16 whenever low <= high.
#pragma once

#include <cstdint>

#include "model/coder_types.h"
#include "model/platform.h"

namespace ivc {

// The number of leading zeros of the low 16 bits of x: 16 for 0.
IVC_SYMBOL_STEP int32_t leading_zeros_16(uint32_t x)
{
    x &= 0xFFFFu;
#if defined(__GNUC__) || defined(__clang__)
    // The bits moved to the top over a stop bit at 15: never 0, so no branch.
    return __builtin_clz(x << 16 | 0x8000u);
#else
    int32_t n = 16;
    while (x != 0) {
        x >>= 1;
        --n;
    }
    return n;
#endif
}

struct Expansions {
    int32_t settled;    // n1: lower- and upper-half expansions
    int32_t straddles;  // n2: middle-half expansions after them
    int32_t low;        // low and high after all of them
    int32_t high;
};

// REQUIRES 0 <= low <= high <= CODE_MAX.
IVC_SYMBOL_STEP Expansions expansions_of(int32_t low, int32_t high)
{
    IVC_REQUIRE(0 <= low && low <= high && high <= CODE_MAX);
    const auto lo = static_cast<uint32_t>(low);
    const auto hi = static_cast<uint32_t>(high);
    const int32_t settled = leading_zeros_16(lo ^ hi);
    // A settled expansion drops the top bit: low shifts in a 0, high a 1.
    const uint32_t settled_low = (lo << settled) & 0xFFFFu;
    const uint32_t settled_high = ((hi << settled) & 0xFFFFu) | ((1u << settled) - 1u);
    // ~low | high has a 0 exactly where low has 1 and high 0; bit 14 moves to the top.
    const int32_t straddles = leading_zeros_16((~settled_low | settled_high) << 1 | 1u);
    // A middle-half expansion keeps bit 15 (0 in low, 1 in high) and drops bit 14.
    const uint32_t straddle_ones = (1u << straddles) - 1u;
    return Expansions{settled, straddles, static_cast<int32_t>((settled_low << straddles) & 0x7FFFu),
                      static_cast<int32_t>(((settled_high << straddles) & 0x7FFFu) | 0x8000u | straddle_ones)};
}

// expansions_of in fewer dependent steps, for a coding run's chain: both
// registers move by the one count n1 + n2, and the middle-half count waits for
// n1 by a single shift of a word built beside it. The same results.
// REQUIRES 0 <= low <= high <= CODE_MAX.
IVC_SYMBOL_STEP Expansions expansions_short_chain(int32_t low, int32_t high)
{
    IVC_REQUIRE(0 <= low && low <= high && high <= CODE_MAX);
    const auto lo = static_cast<uint32_t>(low);
    const auto hi = static_cast<uint32_t>(high);
    const int32_t settled = leading_zeros_16(lo ^ hi);
    // ~low | high (0 exactly where low has 1 and high 0) in the top bits, with
    // stop bits below: shifted past the first settled + 1 bits, its leading
    // zeros are the middle-half expansions, at most 15 - settled. Never 0, as
    // settled <= 16 leaves a stop bit.
    const uint32_t straddle_word = ((~lo | hi) << 17) | 0x1FFFFu;
    const uint32_t shifted = straddle_word << settled;
#if defined(__GNUC__) || defined(__clang__)
    const auto straddles = static_cast<int32_t>(__builtin_clz(shifted));
#else
    int32_t straddles = 0;
    while ((shifted << straddles & 0x80000000u) == 0) ++straddles;
#endif
    // Every expansion shifts in a 0 at low and a 1 at high; after a middle-half
    // one bit 15 is 0 in low and 1 in high. (high + 1) << n, less 1, is high
    // shifted with n ones below it (mod 2^32 at n = 16, where only bits 0-14 count).
    const auto n = static_cast<uint32_t>(settled + straddles);
    return Expansions{settled, straddles, static_cast<int32_t>((lo << n) & 0x7FFFu),
                      static_cast<int32_t>(((((hi + 1u) << n) - 1u) & 0x7FFFu) | 0x8000u)};
}

// The narrowing both coders make before they renormalise: the interval
// [low, high] shrinks to letter s's share cf[s-1] .. cf[s] - 1 of the table's
// total, both ends from the old low and width. divide(n) is n / total,
// truncated (the plain division, or a reciprocal's, model/exact_division.h).
// On a two-letter table with cf[0] = 0 one quotient is trivial (0 at cf[0],
// the width at cf[2] = total): one division does.
// REQUIRES a table with 0 <= cf[s-1] <= cf[s] <= cf[K] = total <= MAX_TOTAL,
// 0 <= low <= high <= CODE_MAX; entry k of the table is cf[k * stride].
struct Interval {
    int32_t low;
    int32_t high;
};

template <class Divide>
IVC_SYMBOL_STEP Interval narrowed(int32_t low, int32_t high, const int32_t* cf, int32_t stride, int32_t K,
                                  int32_t s, Divide divide)
{
    IVC_REQUIRE(s >= 1 && s <= K && 0 <= cf[int64_t{s - 1} * stride] &&
                cf[int64_t{s - 1} * stride] <= cf[int64_t{s} * stride] &&
                cf[int64_t{s} * stride] <= cf[int64_t{K} * stride] && cf[int64_t{K} * stride] <= MAX_TOTAL);
    IVC_REQUIRE(0 <= low && low <= high && high <= CODE_MAX);
    const int32_t range = high - low + 1;
    if (K == 2 && cf[0] == 0) {
        const int32_t split = divide(range * cf[stride]);
        // Masks, not a branch on the letter, which is as random as the data.
        const int32_t second = -(s - 1);  // all ones for letter 2, else 0
        return Interval{low + (split & second), low + split - 1 + ((high - low - split + 1) & second)};
    }
    return Interval{low + divide(range * cf[int64_t{s - 1} * stride]),
                    low + divide(range * cf[int64_t{s} * stride]) - 1};
}

}  // namespace ivc
