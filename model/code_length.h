// The code length in bits of a letter of count `count` in a table of total
// `total`: -log2(count / total), from IEEE basic operations alone, so that
// every platform gives the same bits (C libraries' log2 differ in the last
// place). Within 2 units in the last place of the exact value.
#pragma once

#include <cmath>
#include <cstdint>

namespace ivc {

// total / count = 2^e * m with m in [sqrt(1/2), sqrt(2)), found exactly by
// scaling count by 2^e; then log2(m) = (2 / ln 2) atanh(z), z = (m - 1) / (m + 1)
// = (total - count 2^e) / (total + count 2^e). For totals below 2^24 both sums
// are exact (their bits span fewer than 53 places), so z is rounded once; |z| < 0.172 and the
// series below reaches z^25, beyond double precision.
inline double code_length_bits(int32_t count, int32_t total)
{
    int exponent = 0;
    const double m = std::frexp(static_cast<double>(total) / static_cast<double>(count), &exponent);
    if (m < 0.70710678118654752440) exponent -= 1;
    const double scaled = std::ldexp(static_cast<double>(count), exponent);
    const double z = (static_cast<double>(total) - scaled) / (static_cast<double>(total) + scaled);
    const double z2 = z * z;
    // atanh(z) / z - 1 = z^2 / 3 + z^4 / 5 + ... + z^24 / 25
    double series = 1.0 / 25.0;
    for (int k = 11; k >= 1; --k) series = 1.0 / (2 * k + 1) + z2 * series;
    const double tail = z2 * series;
    // 2 / ln 2 as a sum of two doubles, so that its rounding does not reach the result.
    const double two_over_ln2_high = 2.8853900817779268;
    const double two_over_ln2_low = 4.0710547481862066e-17;
    const double leading = z * two_over_ln2_high;
    return static_cast<double>(exponent) + (leading + (z * two_over_ln2_low + leading * tail));
}

}  // namespace ivc
