// Small helpers that run the core on matrices written row by row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/interval_decoder.h"
#include "encoder/interval_encoder.h"
#include "model/build_cf.h"

namespace ivc_test {

using Row = std::vector<double>;
using Bits = std::vector<int32_t>;

// A column-major N x K frequency matrix.
struct Matrix {
    int32_t N = 0;
    int32_t K = 0;
    std::vector<double> data;

    static Matrix of_rows(const std::vector<Row>& rows, int32_t K_if_empty = 0)
    {
        Matrix m;
        m.N = static_cast<int32_t>(rows.size());
        m.K = rows.empty() ? K_if_empty : static_cast<int32_t>(rows[0].size());
        m.data.assign(static_cast<size_t>(m.N) * static_cast<size_t>(m.K), 0.0);
        for (int32_t j = 0; j < m.N; ++j) {
            for (int32_t k = 0; k < m.K; ++k) m.data[j + static_cast<size_t>(k) * m.N] = rows[j][k];
        }
        return m;
    }
    static Matrix repeated(const Row& row, int32_t N) { return of_rows(std::vector<Row>(N, row)); }
};

struct ConsoleRecorder {
    std::vector<std::string> lines;
    ivc::Console console()
    {
        return ivc::Console{
            [](void* self, const char* line) {
                static_cast<ConsoleRecorder*>(self)->lines.emplace_back(line);
            },
            this};
    }
};

inline std::vector<int32_t> table_of(const Row& row, ivc::Checks checks)
{
    std::vector<int32_t> cf(row.size() + 1, -7);
    ivc::build_cf(row.data(), 1, static_cast<int32_t>(row.size()), 0, cf.data(), checks);
    return cf;
}

// Encodes and returns the bits; failures propagate as ivc::CoderError.
inline Bits encode(const Matrix& m, const std::vector<double>& symbols, ivc::StreamForm form,
                   ConsoleRecorder* console = nullptr, int32_t capacity = -1)
{
    ConsoleRecorder ignored;
    ConsoleRecorder& sink = console != nullptr ? *console : ignored;
    if (capacity < 0) capacity = m.N * m.K + 100;
    ivc::IntervalEncoder encoder(capacity, ivc::standard_bit_storage(), sink.console());
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    const ivc::BitSpan span =
        ivc::encode_sequence(encoder, symbols.data(), m.data.data(), m.N, m.K, cf.data(), form);
    return Bits(span.bits, span.bits + span.count);
}

struct Decoded {
    std::vector<double> letters;
    int32_t count = 0;
    int32_t terminated_length = 0;
    int32_t open_length = 0;
};

inline Decoded decode(const std::vector<double>& bits, const Matrix& m,
                      ConsoleRecorder* console = nullptr)
{
    ConsoleRecorder ignored;
    ConsoleRecorder& sink = console != nullptr ? *console : ignored;
    ivc::IntervalDecoder decoder;
    decoder.start(bits.data(), static_cast<int32_t>(bits.size()), sink.console());
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    Decoded out;
    out.letters.assign(static_cast<size_t>(m.N), 0.0);
    out.count = ivc::decode_sequence(decoder, m.data.data(), m.N, m.K, cf.data(), out.letters.data());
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
        run();
    } catch (const ivc::CoderError& e) {
        return e.message;
    }
    return "";
}

}  // namespace ivc_test
