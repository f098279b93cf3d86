// The reciprocal of a total against integer division, for every total a proper
// table can have: at the multiples of the total and their neighbours, where a
// rounding error would show first, up to the largest product of the narrowing.
#include <gtest/gtest.h>

#include <random>

#include "model/exact_division.h"

TEST(ExactDivision, MatchesIntegerDivisionForEveryTotal)
{
    std::mt19937 rng(5);
    constexpr int32_t LARGEST = int32_t{1} << 30;  // a width of 65536 times an entry of 16384
    for (int32_t total = 1; total <= ivc::MAX_TOTAL; ++total) {
        const ivc::Reciprocal r = ivc::reciprocal_of(total);
        const int32_t top = LARGEST / total;
        for (const int32_t k : {int32_t{0}, int32_t{1}, int32_t{2}, top / 2, top - 1, top,
                                static_cast<int32_t>(rng() % (top + 1))}) {
            for (const int32_t n : {k * total - 1, k * total, k * total + 1, k * total + total - 1}) {
                if (n < 0 || n > LARGEST) continue;
                ASSERT_EQ(ivc::divide(n, r), n / total) << "n " << n << " total " << total;
            }
        }
        ASSERT_EQ(ivc::divide(LARGEST, r), LARGEST / total) << "total " << total;
    }
}

// The coding runs take their reciprocals from the table of multipliers: the
// same as reciprocal_of for every total, and that of 1 for a total no proper
// table has (such a table fails before it divides, but the reciprocal is made
// first, and must stay defined).
TEST(ExactDivision, RowReciprocalIsReciprocalOfEveryTotal)
{
    const uint32_t* multipliers = ivc::total_multipliers();
    for (int32_t total = 1; total <= ivc::MAX_TOTAL; ++total) {
        const ivc::Reciprocal expected = ivc::reciprocal_of(total);
        const ivc::Reciprocal got = ivc::row_reciprocal_of(total, multipliers);
        ASSERT_EQ(got.multiplier, expected.multiplier) << "total " << total;
        ASSERT_EQ(got.shift, expected.shift) << "total " << total;
    }
    const ivc::Reciprocal one = ivc::reciprocal_of(1);
    for (const int32_t total : {INT32_MIN, -1, 0, ivc::MAX_TOTAL + 1, INT32_MAX}) {
        const ivc::Reciprocal got = ivc::row_reciprocal_of(total, multipliers);
        EXPECT_EQ(got.multiplier, one.multiplier) << "total " << total;
        EXPECT_EQ(got.shift, one.shift) << "total " << total;
    }
}
