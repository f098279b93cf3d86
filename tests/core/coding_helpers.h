// Small helpers that run the core on matrices written row by row.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/interval_decoder.h"
#include "encoder/interval_encoder.h"
#include "model/build_cf.h"

namespace ivc_test {

using Row = std::vector<double>;
using Bits = std::vector<int32_t>;

// The bits of a span, one to an element.
inline Bits unpacked(ivc::BitSpan span)
{
    // Parentheses pick the constructor that takes a size; braces would make a one-element list
    // holding the count.
    Bits bits(static_cast<size_t>(span.count));
    ivc::copy_bits(span, bits.data());
    return bits;
}

// A column-major N x K frequency matrix.
struct Matrix {
    // Entry (j, k) sits at data[j + k * N], with j the sequence position and k the 0-based letter.
    int32_t N = 0;
    int32_t K = 0;
    std::vector<double> data;

    // K comes from the first row, so each later row needs at least that many entries. With no
    // rows, K_if_empty keeps the width of a 0 x K matrix.
    static Matrix of_rows(const std::vector<Row>& rows, int32_t K_if_empty = 0)
    {
        Matrix m;
        m.N = static_cast<int32_t>(rows.size());
        m.K = rows.empty() ? K_if_empty : static_cast<int32_t>(rows[0].size());
        m.data.assign(static_cast<size_t>(m.N) * static_cast<size_t>(m.K), 0.0);
        for (int32_t j = 0; j < m.N; ++j) {
            // For N = 2 and K = 3, row 1 and column 2 land at 1 + 2 * 2 = 5, the last element. The
            // cast widens the product before it can overflow 32 bits.
            for (int32_t k = 0; k < m.K; ++k) m.data[j + static_cast<size_t>(k) * m.N] = rows[j][k];
        }
        return m;
    }
    static Matrix repeated(const Row& row, int32_t N) { return of_rows(std::vector<Row>(N, row)); }
};

// The console it hands out carries this object's address, so the recorder must stay in place and
// alive while a coder may print.
struct ConsoleRecorder {
    std::vector<std::string> lines;
    ivc::Console console()
    {
        // The lambda captures nothing, so the recorder reaches it through the self argument.
        return ivc::Console{
            [](void* self, const char* line) {
                static_cast<ConsoleRecorder*>(self)->lines.emplace_back(line);
            },
            this};
    }
};

inline std::vector<int32_t> table_of(const Row& row, ivc::TableFor checks)
{
    // The -7 filler makes entries that build_cf leaves unwritten stand out in the returned table.
    std::vector<int32_t> cf(row.size() + 1, -7);
    ivc::build_cf(row.data(), 1, static_cast<int32_t>(row.size()), 0, cf.data(), checks);
    return cf;
}

// Encodes and returns the bits; failures propagate as ivc::CoderError.
inline Bits encode(const Matrix& m, const std::vector<double>& symbols, ivc::StreamForm form,
                   ConsoleRecorder* console = nullptr, int32_t capacity = -1,
                   ivc::CodePaths paths = ivc::available_paths())
{
    ConsoleRecorder ignored;
    ConsoleRecorder& sink = console != nullptr ? *console : ignored;
    // A negative capacity asks for the default: a 10 x 4 matrix gets 10 * 4 + 100 = 140. Zero is
    // passed on unchanged, so a test can request it.
    if (capacity < 0) capacity = m.N * m.K + 100;
    ivc::IntervalEncoder encoder(capacity, ivc::standard_bit_storage(), sink.console());
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    const ivc::BitSpan span =
        ivc::encode_sequence(encoder, symbols.data(), m.data.data(), m.N, m.K, cf.data(), form, paths);
    // Copies the bits out while the local encoder still exists.
    return unpacked(span);
}

struct Decoded {
    std::vector<double> letters;
    int32_t count = 0;
    int32_t terminated_length = 0;
    int32_t open_length = 0;
};

inline Decoded decode(const std::vector<double>& bits, const Matrix& m, ConsoleRecorder* console = nullptr,
                      ivc::CodePaths paths = ivc::available_paths())
{
    ConsoleRecorder ignored;
    ConsoleRecorder& sink = console != nullptr ? *console : ignored;
    ivc::IntervalDecoder decoder;
    decoder.start(bits.data(), static_cast<int32_t>(bits.size()), sink.console());
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    Decoded out;
    // Letters are preset to 0, so positions the decoder never writes read as 0, which is no valid
    // 1-based letter.
    out.letters.assign(static_cast<size_t>(m.N), 0.0);
    out.count = ivc::decode_sequence(decoder, m.data.data(), m.N, m.K, cf.data(), out.letters.data(), paths);
    // Both lengths are read from the same decoder after the letters are decoded, so one run serves
    // either stream form.
    out.terminated_length = decoder.stream_length(ivc::StreamForm::Terminated);
    out.open_length = decoder.stream_length(ivc::StreamForm::Open);
    return out;
}

inline std::vector<double> as_doubles(const Bits& bits) { return std::vector<double>(bits.begin(), bits.end()); }

// The message of the CoderError that `run` throws, or "" when it throws none.
template <class Run>
std::string failure_of(Run run)
{
    try {
        // Only CoderError is turned into text; other exceptions pass through to the caller.
        run();
    } catch (const ivc::CoderError& e) {
        return e.message;
    }
    return "";
}

// A random proper matrix: varied alphabet sizes, skewed weights, zeros, and
// overall scales from 1e-250 to 1e250.
inline Matrix random_proper_matrix(std::mt19937_64& rng, int32_t N, int32_t K)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 3.0);
    Matrix m;
    m.N = N;
    m.K = K;
    m.data.resize(static_cast<size_t>(N) * K);
    for (int32_t j = 0; j < N; ++j) {
        const double scale = std::pow(10.0, unit(rng) * 500.0 - 250.0);
        const double zero_share = unit(rng) * 0.5;
        for (int32_t k = 0; k < K; ++k) {
            // With K = 1 the test short-circuits and draws no random number, so the generator's
            // sequence depends on K.
            const bool zero = K > 1 && unit(rng) < zero_share;
            m.data[j + static_cast<size_t>(k) * N] = zero ? 0.0 : scale * std::exp(normal(rng));
        }
        // Overwrites one random column, so a row whose draws were all zero still has a usable
        // weight. K must be at least 1 for the remainder.
        m.data[j + static_cast<size_t>(rng() % K) * N] = scale;  // at least one positive entry
    }
    return m;
}

// Letters drawn from each position's own table, so every letter has a count.
inline std::vector<double> random_letters(std::mt19937_64& rng, const Matrix& m)
{
    std::vector<double> letters(m.N);
    std::vector<int32_t> cf(m.K + 1);
    for (int32_t j = 0; j < m.N; ++j) {
        const int32_t total = ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), ivc::TableFor::Encoder);
        const auto target = static_cast<int32_t>(rng() % total);
        // Finds the first cumulative count above target. With cf = {0, 2, 2, 5}, targets 0 and 1
        // give letter 1 and targets 2 to 4 give letter 3; letter 2 has no count and is never
        // drawn.
        letters[j] = static_cast<double>(std::upper_bound(cf.begin() + 1, cf.end(), target) - cf.begin());
    }
    return letters;
}

}  // namespace ivc_test
