// The code length of a letter, held to the exact value computed in long
// double through log1p (so that counts near the total keep their precision),
// over every count of several totals, and exact where the exact value is a
// whole number.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "model/code_length.h"

namespace {

long double exact_length(int32_t count, int32_t total)
{
    const long double ln2 = 0.693147180559945309417232121458176568L;
    return std::log1p(static_cast<long double>(total - count) / static_cast<long double>(count)) / ln2;
}

TEST(CodeLength, WithinTwoUnitsInTheLastPlaceForEveryCount)
{
    for (int32_t total : {1, 2, 3, 7, 1000, 4097, 12345, 16383, 16384}) {
        for (int32_t count = 1; count <= total; ++count) {
            const double got = ivc::code_length_bits(count, total);
            const long double exact = exact_length(count, total);
            const double nearest = static_cast<double>(exact);
            const double unit = std::nextafter(nearest, HUGE_VAL) - nearest;
            if (exact == 0) {
                EXPECT_EQ(got, 0.0) << count << " of " << total;
            } else {
                EXPECT_LE(std::fabs(static_cast<long double>(got) - exact), 2 * static_cast<long double>(unit))
                    << count << " of " << total;
            }
        }
    }
}

TEST(CodeLength, WholeWherePowersOfTwo)
{
    for (int32_t total = 1; total <= 16384; total *= 2) {
        for (int32_t count = 1; count <= total; count *= 2) {
            EXPECT_EQ(ivc::code_length_bits(count, total), std::log2(static_cast<double>(total) / count));
        }
    }
    EXPECT_EQ(ivc::code_length_bits(3, 12), 2.0);
    EXPECT_EQ(ivc::code_length_bits(1, 16384), 14.0);
    EXPECT_EQ(ivc::code_length_bits(5, 5), 0.0);
}

}  // namespace
