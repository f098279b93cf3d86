#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "coding_helpers.h"

using namespace ivc_test;
using ivc::TableFor;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<int32_t> ones_table(int32_t K)
{
    std::vector<int32_t> cf(K + 1);
    for (int32_t k = 0; k <= K; ++k) cf[k] = k;
    return cf;
}

struct TableCase {
    const char* name;
    Row row;
    std::vector<int32_t> cf;
};

}  // namespace

// Rows whose tables both variants must reproduce exactly, with every check passing.
TEST(BuildCf, ProperRowsGiveTheirTablesInBothVariants)
{
    const std::vector<TableCase> cases = {
        {"1 2 1", {1, 2, 1}, {0, 4096, 12287, 16383}},
        {"scaled by a power of two", {0.25, 0.5, 0.25}, {0, 4096, 12287, 16383}},
        {"zero entry has count 0", {1, 0, 3}, {0, 4096, 4096, 16382}},
        {"sum rounds to exactly 1", {0.1, 0.2, 0.3, 0.4}, {0, 1638, 4914, 9828, 16380}},
        {"one letter lifted to 16384", {25}, {0, 16384}},
        {"both lifted", {15, 15}, {0, 8192, 16384}},
        {"tiny entry keeps 1", {1000, 1e-9}, {0, 16382, 16383}},
        {"sum beyond the double range", {1e308, 1e308}, {0, 8192, 16384}},
        {"smallest usable single entry", {1e-304}, {0, 16383}},
        {"negative row cancels", {-1, -2, -1}, {0, 4096, 12287, 16383}},
        {"16383 ones", Row(16383, 1.0), ones_table(16383)},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table_of(c.row, TableFor::Encoder), c.cf);
        EXPECT_EQ(table_of(c.row, TableFor::Decoder), c.cf);
    }
}

TEST(BuildCf, ReadsRowJWithStrideN)
{
    // Rows 1 2 1, 1 0 3 and 25 25 25 of a 3 x 3 matrix.
    const Matrix m = Matrix::of_rows({{1, 2, 1}, {1, 0, 3}, {25, 25, 25}});
    std::vector<int32_t> cf(4);
    EXPECT_EQ(ivc::build_cf(m.data.data(), 3, 3, 1, cf.data(), TableFor::Encoder), 16382);
    EXPECT_EQ(cf, (std::vector<int32_t>{0, 4096, 4096, 16382}));
}

// Rows that the encoder refuses; the decoder builds the table shown instead.
TEST(BuildCf, RowsTheEncoderRefuses)
{
    const std::string zero = ivc::MSG_ALL_FREQUENCIES_ZERO;
    const std::string improper = ivc::MSG_IMPROPER_TABLE;
    struct Refused {
        const char* name;
        Row row;
        std::string message;
        std::vector<int32_t> decoder_cf;
    };
    Row k16384(16384, 1.0);
    Row k20000(20000, 1.0);
    k20000[0] = 1000000;
    std::vector<int32_t> k20000_cf(20001, -3545);
    k20000_cf[0] = 0;
    const std::vector<Refused> cases = {
        {"row of zeros", {0, 0, 0}, zero, {0, 0, 0, 0}},
        {"a NaN", {1, NaN, 1}, zero, {0, 0, 0, 0}},
        {"an infinite entry", {1, INF, 1}, zero, {0, 0, 0, 0}},
        {"scale overflows", {1e-305}, zero, {0, 0}},
        {"budget 0 at K = 16384", k16384, zero, std::vector<int32_t>(16385, 0)},
        {"falling table", {3, -1}, improper, {0, 24573, 16382}},
        {"negative scale at K = 20000", k20000, improper, k20000_cf},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { table_of(c.row, TableFor::Encoder); }), c.message);
        EXPECT_EQ(table_of(c.row, TableFor::Decoder), c.decoder_cf);
    }
}

TEST(BuildCf, ImproperTablesAreFilledBeforeTheyAreRefused)
{
    std::vector<int32_t> cf(3, -7);
    const Row row = {3, -1};
    EXPECT_EQ(failure_of([&] { ivc::build_cf(row.data(), 1, 2, 0, cf.data(), TableFor::Encoder); }),
              ivc::MSG_IMPROPER_TABLE);
    EXPECT_EQ(cf, (std::vector<int32_t>{0, 24573, 16382}));
}

TEST(BuildCf, NoColumnsFailsBeforeReadingAndDecoderGetsTheOneEntryTable)
{
    int32_t cf[1] = {-7};
    EXPECT_EQ(failure_of([&] { ivc::build_cf(nullptr, 1, 0, 0, cf, TableFor::Encoder); }),
              ivc::MSG_ALL_FREQUENCIES_ZERO);
    EXPECT_EQ(ivc::build_cf(nullptr, 1, 0, 0, cf, TableFor::Decoder), 0);
    EXPECT_EQ(cf[0], 0);
}

// A ceiling beyond 2^52 would make the decoder's double prefix sums differ from the
// encoder's integer ones, so the encoder refuses such a row although its own table
// (0 1 1 1 16380) is proper.
TEST(BuildCf, EncoderRefusesCeilingsTheDecoderCannotAddExactly)
{
    const double huge = 0x1p54 / 16380.0;
    const Row row = {1.0 / 16380.0, huge, -huge, 1.0 - 1.0 / 16380.0};
    std::vector<int32_t> cf(5);
    EXPECT_EQ(failure_of([&] { ivc::build_cf(row.data(), 1, 4, 0, cf.data(), TableFor::Encoder); }),
              ivc::MSG_IMPROPER_TABLE);
}

TEST(BuildCf, CountConversion)
{
    EXPECT_EQ(ivc::count_from_ceiling(NaN), 0);
    EXPECT_EQ(ivc::count_from_ceiling(INF), 0);
    EXPECT_EQ(ivc::count_from_ceiling(-INF), 0);
    EXPECT_EQ(ivc::count_from_ceiling(0x1p63), 0);
    EXPECT_EQ(ivc::count_from_ceiling(-0x1p63), 0);
    EXPECT_EQ(ivc::count_from_ceiling(16384.0), 16384);
    EXPECT_EQ(ivc::count_from_ceiling(-3545.0), -3545);
    EXPECT_EQ(ivc::count_from_ceiling(-0.0), 0);
    EXPECT_EQ(ivc::count_from_ceiling(0x1p32 + 5.0), 5);           // low 32 bits
    EXPECT_EQ(ivc::count_from_ceiling(0x1p31), INT32_MIN);         // read as signed
    EXPECT_EQ(ivc::count_from_ceiling(0x1p62 + 0x1p31), INT32_MIN);
    EXPECT_EQ(ivc::count_from_ceiling(-(0x1p32 + 1.0)), -1);
}

// The running sum rounds to 53 bits but has no upper limit on its exponent.
TEST(RowSum, KeepsSumsBeyondTheDoubleRangeAndComesBack)
{
    const double d = 1e308;
    const Row beyond = {d, d};
    const ivc::RowSum a = ivc::row_sum(beyond.data(), 1, 2);
    EXPECT_TRUE(a.beyond_range);
    EXPECT_EQ(a.value, (d * 0x1p-64) * 2);

    // Partial sums d, 2d, d, 0, then a subnormal that must not be lost.
    const Row cancel = {d, d, -d, -d, 1e-320};
    const ivc::RowSum b = ivc::row_sum(cancel.data(), 1, 5);
    EXPECT_FALSE(b.beyond_range);
    EXPECT_EQ(b.value, 1e-320);

    const Row with_inf = {d, d, INF};
    EXPECT_TRUE(std::isinf(ivc::row_sum(with_inf.data(), 1, 3).value));
    const Row both_infs = {INF, -INF};
    EXPECT_TRUE(std::isnan(ivc::row_sum(both_infs.data(), 1, 2).value));
}

// budget / sum must be rounded once, also when the quotient is subnormal. The
// reference rounds the exact quotient, found by long division in 64-bit
// integers (32-bit targets have no 128-bit type).
TEST(RowSum, ScaleOfAHugeSumIsRoundedOnce)
{
    std::mt19937_64 rng(12345);
    int subnormal_cases = 0;
    for (int i = 0; i < 20000; ++i) {
        // A sum S = M * 2^(e + 64) with a 53-bit M: the scaled value M * 2^e lies in [2^960, 2^974).
        const uint64_t M = (uint64_t{1} << 52) | (rng() & ((uint64_t{1} << 52) - 1));
        const int e = 908 + static_cast<int>(rng() % 14);
        const int32_t budget = 1 + static_cast<int32_t>(rng() % 16383);
        const ivc::RowSum sum{std::ldexp(static_cast<double>(M), e), true};
        const double scale = ivc::scale_for(budget, sum);

        // budget / S in units of 2^-1074 is budget * 2^(1010 - e) / M; round half to even.
        // One quotient bit per step: budget < M, and the remainder stays below
        // M < 2^53. Once q reaches 2^52 the result is not subnormal: stop there.
        const int shift = 1010 - e;
        uint64_t q = 0;
        uint64_t r = static_cast<uint64_t>(budget);
        for (int step = 0; step < shift && q < (uint64_t{1} << 52); ++step) {
            q *= 2;
            r *= 2;
            if (r >= M) {
                r -= M;
                ++q;
            }
        }
        if (2 * r > M || (2 * r == M && (q & 1))) ++q;
        // The reference is exact while it stays subnormal (q < 2^52).
        if (q >= (uint64_t{1} << 52)) continue;
        ++subnormal_cases;
        EXPECT_EQ(scale, std::ldexp(static_cast<double>(q), -1074))
            << "M=" << M << " e=" << e << " budget=" << budget;
    }
    EXPECT_GT(subnormal_cases, 1000);
}
