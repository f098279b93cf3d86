// Frequency scaling: one row of real weights -> the cumulative table cf.
//
// Encoder and decoder must build identical tables on every machine, so the
// steps fix the order and rounding of every floating-point operation:
//   sum   = x[0] + x[1] + ... + x[K-1]   (53-bit rounding, unbounded exponent)
//   scale = (16384 - K) / sum            (one rounding, ordinary double range)
//   c[k]  = ceil(scale * x[k])
//   cf[0] = 0, cf[k+1] = cf[k] + count(c[k])
// The encoders' tables (TableFor::Encoder) are checked and take their prefix
// sums as 32-bit integer additions that wrap; the decoders' (TableFor::Decoder)
// are not checked and take them as double additions converted by the same
// rule. Both give the same table for every proper row.
//
// This file must be compiled without fast-math and with -ffp-contract=off.
#pragma once

#include <cstdint>

#include "coder_types.h"
#include "messages.h"

namespace ivc {

// Which side of the stream a table is built for: the encoder's, with its
// checks and integer prefix sums, or the decoder's, without checks and with
// double prefix sums.
enum class TableFor { Decoder, Encoder };

// Fills cf[0..K] from row j of the column-major N x K matrix freq (stride N)
// and returns total = cf[K].
// REQUIRES: 0 <= j < N; cf has K + 1 entries (at least 1).
// With TableFor::Encoder it fails with CoderError{MSG_ALL_FREQUENCIES_ZERO} when K < 1,
// when the row sum is 0 or NaN, or when total is 0; and then with
// CoderError{MSG_IMPROPER_TABLE} when the table is not proper or some ceiling is
// too large for the decoder's double prefix sums to reproduce the table.
// cf is filled before either of the last two failures.
int32_t build_cf(const double* freq, int32_t N, int32_t K, int32_t j, int32_t* cf, TableFor side);

// True when cf[0] = 0, cf never decreases, and 1 <= cf[K] <= MAX_TOTAL:
// the tables under which both coders stay inside their 32-bit arithmetic.
bool table_is_proper(const int32_t* cf, int32_t K);

// True when cf[0..K] are all 0: the decoder's table of a row the encoder refuses.
bool table_is_all_zero(const int32_t* cf, int32_t K);

// The conversion of a ceiling to a count: NaN, infinities and magnitudes of at
// least 2^63 give 0; otherwise the low 32 bits of the 64-bit integer, signed.
int32_t count_from_ceiling(double c);

// A row sum that may lie beyond the largest finite double. The true sum is
// value * 2^64 when beyond_range is set, else value.
struct RowSum {
    double value;
    bool beyond_range;
};
RowSum row_sum(const double* row, int64_t stride, int32_t K);

// budget / sum rounded once to a double, also when the quotient is subnormal.
double scale_for(int32_t budget, RowSum sum);

}  // namespace ivc
