// Coding runs for the fuzz targets: the core helpers of the tests, with every
// failure caught and returned as its message.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/coding_helpers.h"

namespace ivc_fuzz {

using ivc_test::Bits;
using ivc_test::Matrix;

struct Encoded {
    Bits bits;
    std::string failure;  // "" when the stream was written
    std::vector<std::string> growth_lines;
};

// capacity < 0 takes N * K + 100, as the literal encoder does.
inline Encoded encode_with(const Matrix& m, const std::vector<double>& symbols, ivc::StreamForm form,
                           int32_t capacity)
{
    Encoded out;
    ivc_test::ConsoleRecorder console;
    out.failure = ivc_test::failure_of(
        [&] { out.bits = ivc_test::encode(m, symbols, form, &console, capacity); });
    out.growth_lines = console.lines;
    return out;
}

struct Decoding {
    ivc_test::Decoded result;
    std::string failure;
};

inline Decoding decode_bits(const std::vector<double>& bits, const Matrix& m)
{
    Decoding out;
    out.failure = ivc_test::failure_of([&] { out.result = ivc_test::decode(bits, m); });
    return out;
}

// The first n rows of m as a matrix of their own (stride n).
inline Matrix first_rows(const Matrix& m, int32_t n)
{
    Matrix head;
    head.N = n;
    head.K = m.K;
    head.data.resize(static_cast<size_t>(n) * m.K);
    for (int32_t k = 0; k < m.K; ++k) {
        std::copy_n(m.data.begin() + static_cast<std::ptrdiff_t>(k) * m.N, n,
                    head.data.begin() + static_cast<std::ptrdiff_t>(k) * n);
    }
    return head;
}

}  // namespace ivc_fuzz
