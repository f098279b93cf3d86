// Fuzz target: encode, then decode.
//
// Input: K, N, a row mode (even: small whole weights, odd: any numbers), the
// N x K entries, N symbol values (mostly letters), a prefix length, a tail of
// valid bits and an initial buffer capacity.
// Every copy of the coding runs and the tile build (model/platform.h) the
// machine can run gives the same bits, letters and lengths. Whenever the
// encoder succeeds:
//   - both forms fail alike or succeed alike; the open stream is the terminated
//     one less its termination group (a bit, then P + 1 copies of its opposite);
//   - every symbol raises written + pending by at most MAX_BITS_PER_SYMBOL;
//   - the bits do not depend on the initial capacity, each growth line doubles
//     the one before, and the modules' capacity N * min(K, 16) + 100 prints the
//     same lines as N * K + 100;
//   - the terminated stream, alone or followed by valid bits, decodes to the
//     letters with stream_length equal to each form's length; an invalid element
//     14 places after it is never read, one 13 places after it always is;
//   - under its first N' rows it decodes to the first N' letters with the
//     lengths of their own streams;
//   - the open stream decodes without failure, to letters whose streams have the
//     reported lengths; when they are the encoded letters the run stops at the
//     first position after which no more bits were written.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_coding.h"
#include "fuzz/fuzz_input.h"

namespace {

using ivc::StreamForm;
using ivc_fuzz::Bits;
using ivc_fuzz::Decoding;
using ivc_fuzz::Encoded;
using ivc_fuzz::FuzzInput;
using ivc_fuzz::Matrix;
using ivc_fuzz::decode_bits;
using ivc_fuzz::encode_with;
using ivc_fuzz::first_rows;

std::vector<double> letters_of(const std::vector<double>& symbols, int32_t n)
{
    std::vector<double> letters(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) letters[j] = ivc::letter_of(symbols[j]);
    return letters;
}

// written after each position (R(0) .. R(N)), coding one symbol at a time.
std::vector<int32_t> written_after_each(const Matrix& m, const std::vector<double>& symbols,
                                        const Bits& open_stream)
{
    std::vector<int32_t> written{0};
    ivc::IntervalEncoder encoder(4, ivc::standard_bit_storage(), ivc::Console{nullptr, nullptr});
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    const std::string failure = ivc_test::failure_of([&] {
        for (int32_t j = 0; j < m.N; ++j) {
            const int64_t before = int64_t{encoder.written()} + encoder.pending();
            ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), ivc::TableFor::Encoder);
            encoder.encode_symbol(ivc::letter_of(symbols[j]), cf.data(), m.K);
            const int64_t after = int64_t{encoder.written()} + encoder.pending();
            REQUIRE(after - before <= ivc::MAX_BITS_PER_SYMBOL);
            written.push_back(encoder.written());
        }
        const ivc::BitSpan span = encoder.finish(StreamForm::Open);
        REQUIRE(ivc_test::unpacked(span) == open_stream);
    });
    REQUIRE(failure.empty());
    return written;
}

void check_growth_lines(const std::vector<std::string>& lines, int32_t capacity)
{
    int64_t expected = capacity;
    for (const std::string& line : lines) {
        expected *= 2;
        REQUIRE(line == "reallocating memory for " + std::to_string(expected) + " ints\n");
    }
}

void check_capacities(const Matrix& m, const std::vector<double>& symbols, const Encoded& term,
                      int32_t small_capacity)
{
    const Encoded small = encode_with(m, symbols, StreamForm::Terminated, small_capacity);
    REQUIRE(small.failure.empty() && small.bits == term.bits);
    check_growth_lines(small.growth_lines, std::max(small_capacity, int32_t{4}));

    const int64_t literal_capacity = int64_t{m.N} * m.K + 100;
    const int64_t module_capacity = int64_t{m.N} * std::min(m.K, int32_t{16}) + 100;
    if (literal_capacity > std::numeric_limits<int32_t>::max()) return;
    const Encoded literal = encode_with(m, symbols, StreamForm::Terminated, static_cast<int32_t>(literal_capacity));
    const Encoded module = encode_with(m, symbols, StreamForm::Terminated, static_cast<int32_t>(module_capacity));
    REQUIRE(literal.failure.empty() && module.failure.empty());
    REQUIRE(literal.bits == term.bits && module.bits == term.bits);
    REQUIRE(literal.growth_lines == module.growth_lines);
}

void check_decoded(const Decoding& d, const std::vector<double>& letters, const Encoded& term,
                   const Encoded& open)
{
    REQUIRE(d.failure.empty());
    REQUIRE(d.result.letters == letters);
    REQUIRE(d.result.count == static_cast<int32_t>(letters.size()));
    REQUIRE(d.result.terminated_length == static_cast<int32_t>(term.bits.size()));
    REQUIRE(d.result.open_length == static_cast<int32_t>(open.bits.size()));
}

void check_terminated_stream(const Matrix& m, const std::vector<double>& letters, const Encoded& term,
                             const Encoded& open, const std::vector<double>& tail)
{
    std::vector<double> stream = ivc_test::as_doubles(term.bits);
    check_decoded(decode_bits(stream, m), letters, term, open);

    std::vector<double> followed = stream;
    followed.insert(followed.end(), tail.begin(), tail.end());
    check_decoded(decode_bits(followed, m), letters, term, open);

    // The decoder reads 14 elements past the stream and no further.
    std::vector<double> probe = stream;
    probe.resize(stream.size() + 14, 0.0);
    probe.push_back(2.0);
    check_decoded(decode_bits(probe, m), letters, term, open);
    probe[stream.size() + 13] = std::numeric_limits<double>::quiet_NaN();
    REQUIRE(decode_bits(probe, m).failure == ivc::MSG_BAD_INPUT_BIT);
}

void check_prefix(const Matrix& m, const std::vector<double>& symbols, const Encoded& term, int32_t n)
{
    const Matrix head = first_rows(m, n);
    const std::vector<double> head_symbols(symbols.begin(), symbols.begin() + n);
    const Encoded head_term = encode_with(head, head_symbols, StreamForm::Terminated, 4);
    const Encoded head_open = encode_with(head, head_symbols, StreamForm::Open, 4);
    REQUIRE(head_term.failure.empty() && head_open.failure.empty());
    check_decoded(decode_bits(ivc_test::as_doubles(term.bits), head), letters_of(symbols, n), head_term,
                  head_open);
}

void check_open_stream(const Matrix& m, const std::vector<double>& letters, const Encoded& open,
                       const std::vector<int32_t>& written)
{
    const Decoding d = decode_bits(ivc_test::as_doubles(open.bits), m);
    REQUIRE(d.failure.empty());
    const int32_t count = d.result.count;
    REQUIRE(count == m.N || d.result.open_length >= static_cast<int32_t>(open.bits.size()));
    REQUIRE(m.N == 0 || count >= 1);

    const Matrix head = first_rows(m, count);
    const std::vector<double> decoded(d.result.letters.begin(), d.result.letters.begin() + count);
    const Encoded again_term = encode_with(head, decoded, StreamForm::Terminated, 4);
    const Encoded again_open = encode_with(head, decoded, StreamForm::Open, 4);
    REQUIRE(again_term.failure.empty() && again_open.failure.empty());
    REQUIRE(d.result.terminated_length == static_cast<int32_t>(again_term.bits.size()));
    REQUIRE(d.result.open_length == static_cast<int32_t>(again_open.bits.size()));

    if (std::equal(decoded.begin(), decoded.end(), letters.begin()) && m.N > 0) {
        const int32_t stream_end = written.back();
        int32_t first_complete = 1;
        while (written[first_complete] != stream_end) ++first_complete;
        REQUIRE(count == first_complete);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const int32_t K = in.letter_count();
    const int32_t N = in.position_count(std::min(400, 65536 / std::max(K, int32_t{1})));
    const bool any_numbers = (in.byte() & 1) != 0;
    Matrix m;
    m.N = N;
    m.K = K;
    const size_t entries = static_cast<size_t>(N) * K;
    m.data = any_numbers ? ivc_fuzz::read_numbers(in, entries) : ivc_fuzz::read_weights(in, entries);

    std::vector<double> symbols(static_cast<size_t>(N));
    for (double& s : symbols) {
        const uint8_t b = in.byte();
        s = b < 240 ? 1.0 + b % std::max(K, int32_t{1}) : in.number();
    }
    const int32_t prefix = in.byte() % (N + 1);
    std::vector<double> tail(in.byte() % 40);
    for (double& t : tail) {
        static constexpr double VALID[] = {0.0, 1.0, 0.0, 1.0, 0.5, -0.0, 0.999, 1.0};
        t = VALID[in.byte() % 8];
    }
    const int32_t small_capacity = in.byte();

    const Encoded term = encode_with(m, symbols, StreamForm::Terminated, -1);
    const Encoded open = encode_with(m, symbols, StreamForm::Open, -1);
    REQUIRE(term.failure == open.failure);
    // Every copy of the runs and the tile build writes and reads alike.
    std::vector<double> followed = ivc_test::as_doubles(term.bits);
    followed.insert(followed.end(), tail.begin(), tail.end());
    const ivc_test::Decoded plain_decode = ivc_fuzz::decode_bits(followed, m).result;
    for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
        ivc_test::Bits bits;
        const std::string failure = ivc_test::failure_of(
            [&] { bits = ivc_test::encode(m, symbols, StreamForm::Terminated, nullptr, -1, paths); });
        REQUIRE(failure == term.failure && (!failure.empty() || bits == term.bits));
        if (!failure.empty()) continue;
        const ivc_test::Decoded decoded = ivc_test::decode(followed, m, nullptr, paths);
        REQUIRE(decoded.letters == plain_decode.letters && decoded.count == plain_decode.count);
        REQUIRE(decoded.terminated_length == plain_decode.terminated_length);
    }
    if (!term.failure.empty()) {
        const std::string& f = term.failure;
        REQUIRE(f == ivc::MSG_ALL_FREQUENCIES_ZERO || f == ivc::MSG_IMPROPER_TABLE ||
                f == ivc::MSG_SYMBOL_OUT_OF_RANGE || f == ivc::MSG_ZERO_FREQUENCY);
        return 0;
    }

    // The termination group: one bit, then P + 1 copies of its opposite.
    REQUIRE(term.bits.size() >= open.bits.size() + 2);
    REQUIRE(std::equal(open.bits.begin(), open.bits.end(), term.bits.begin()));
    const int32_t first = term.bits[open.bits.size()];
    for (size_t i = open.bits.size() + 1; i < term.bits.size(); ++i) REQUIRE(term.bits[i] == 1 - first);

    const std::vector<int32_t> written = written_after_each(m, symbols, open.bits);
    const std::vector<double> letters = letters_of(symbols, N);
    check_capacities(m, symbols, term, small_capacity);
    check_terminated_stream(m, letters, term, open, tail);
    check_prefix(m, symbols, term, prefix);
    check_open_stream(m, letters, open, written);
    return 0;
}
