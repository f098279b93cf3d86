// Fuzz target: the decoder alone, on any bits and any rows.
//
// Input: the number of elements, the elements (mostly 0 and 1, also 0.5, -0,
// NaN, 2, ...), K, N, a row mode, the N x K entries.
// Properties:
//   - decode_sequence gives, in every copy of the run the machine can run,
//     what its steps give one row at a time, and what
//     the format read step by step gives (tests/core/reference_decoder.h:
//     one element per shift, pass by pass, a linear search): the same
//     letters, counts and failure;
//   - the run ends (libFuzzer's timeout catches a hang), with a result or one
//     of the decoder's fixed messages;
//   - "bad input bit!\n" only when some element is invalid, and among the first
//     16 when start fails; the bad-symbol failure (after its console line) only
//     at a row whose table is all zeros; MSG_IMPROPER_TABLE only at a row whose
//     table is neither proper nor all zeros; the bad-range failure never;
//   - when every row is one the encoder accepts and every element is valid, the
//     run succeeds;
//   - on success: at least one position when N >= 1, the stop rule or the last
//     row ended the run, no element beyond the 16 + resolved + pending consumed
//     is read, and where the encoder accepts the decoded rows, re-encoding the
//     letters gives streams of the lengths the decoder reported.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "decoder/interval_decoder.h"
#include "encoder/interval_encoder.h"
#include "fuzz/fuzz_coding.h"
#include "fuzz/fuzz_input.h"
#include "model/build_cf.h"
#include "tests/core/reference_decoder.h"

namespace {

using ivc::StreamForm;
using ivc_fuzz::FuzzInput;
using ivc_fuzz::Matrix;
using ivc_fuzz::first_rows;

struct Run {
    std::string start_failure;
    std::string failure;  // of the start or of a position
    std::vector<double> letters;
    int32_t count = 0;
    int32_t resolved = 0;
    int32_t pending = 0;
    int32_t terminated_length = 0;
    int32_t open_length = 0;
    std::vector<std::string> console;
};

// decode_sequence, or with `literal` its steps one row at a time: the table of
// the row by build_cf, the letter, the stop rule.
Run run_decoder(const std::vector<double>& bits, const Matrix& m, bool literal = false)
{
    Run run;
    run.letters.assign(static_cast<size_t>(m.N), 0.0);
    ivc_test::ConsoleRecorder console;
    ivc::IntervalDecoder decoder;
    run.start_failure = ivc_test::failure_of(
        [&] { decoder.start(bits.data(), static_cast<int32_t>(bits.size()), console.console()); });
    run.failure = run.start_failure;
    if (run.failure.empty()) {
        std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
        run.failure = ivc_test::failure_of([&] {
            if (!literal) {
                run.count = ivc::decode_sequence(decoder, m.data.data(), m.N, m.K, cf.data(), run.letters.data());
                return;
            }
            for (int32_t j = 0; j < m.N; ++j) {
                ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), ivc::TableFor::Decoder);
                run.letters[j] = decoder.decode_symbol(cf.data(), m.K);
                ++run.count;
                if (decoder.resolved() >= decoder.nbits()) break;
            }
        });
    }
    run.resolved = decoder.resolved();
    run.pending = decoder.pending();
    run.terminated_length = decoder.stream_length(StreamForm::Terminated);
    run.open_length = decoder.stream_length(StreamForm::Open);
    run.console = console.lines;
    return run;
}

bool valid_bit(double b) { return b >= 0.0 && b <= 1.0; }

std::vector<int32_t> table_of_row(const Matrix& m, int32_t j, ivc::TableFor checks, std::string* failure)
{
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    const std::string f =
        ivc_test::failure_of([&] { ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), checks); });
    if (failure != nullptr) *failure = f;
    return cf;
}

// True when the encoder accepts row j with the very table the decoder builds.
bool encoder_accepts(const Matrix& m, int32_t j)
{
    std::string failure;
    const std::vector<int32_t> encoder_table = table_of_row(m, j, ivc::TableFor::Encoder, &failure);
    return failure.empty() && encoder_table == table_of_row(m, j, ivc::TableFor::Decoder, nullptr);
}

void check_failure(const Run& run, const std::vector<double>& bits, const Matrix& m)
{
    const std::string& f = run.failure;
    if (f == ivc::MSG_BAD_INPUT_BIT) {
        const size_t looked_at = run.start_failure.empty() ? bits.size() : std::min<size_t>(bits.size(), 16);
        REQUIRE(!std::all_of(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(looked_at), valid_bit));
        return;
    }
    REQUIRE(run.start_failure.empty());
    // Letters are stored as they are decoded, so the first 0 marks the failing row.
    const auto failing = static_cast<int32_t>(std::find(run.letters.begin(), run.letters.end(), 0.0) -
                                              run.letters.begin());
    REQUIRE(failing < m.N);
    const std::vector<int32_t> cf = table_of_row(m, failing, ivc::TableFor::Decoder, nullptr);
    const bool zeros = std::all_of(cf.begin(), cf.end(), [](int32_t c) { return c == 0; });
    if (f == ivc::MSG_BAD_SYMBOL) {
        REQUIRE(zeros);
        REQUIRE(run.console.size() == 1);
        REQUIRE(run.console[0].rfind("cf[0]=0, cf[1]=0, cf[2]=0, cum=", 0) == 0);
    } else {
        REQUIRE(f == ivc::MSG_IMPROPER_TABLE);
        REQUIRE(!zeros && !ivc::table_is_proper(cf.data(), m.K));
    }
}

void check_success(const Run& run, const std::vector<double>& bits, const Matrix& m)
{
    const auto nbits = static_cast<int32_t>(bits.size());
    REQUIRE(run.console.empty());
    REQUIRE(run.count <= m.N && (m.N == 0 || run.count >= 1));
    REQUIRE(run.count == m.N || run.resolved >= nbits);
    for (int32_t j = 0; j < m.N; ++j) {
        const double letter = run.letters[j];
        REQUIRE(j < run.count ? letter >= 1.0 && letter <= m.K : letter == 0.0);
    }

    // Nothing beyond the consumed elements is read: spoiling them changes nothing.
    const int64_t consumed = 16 + int64_t{run.resolved} + run.pending;
    if (consumed < nbits) {
        std::vector<double> spoiled = bits;
        std::fill(spoiled.begin() + consumed, spoiled.end(), std::numeric_limits<double>::quiet_NaN());
        const Run again = run_decoder(spoiled, m);
        REQUIRE(again.failure.empty() && again.letters == run.letters && again.count == run.count);
        REQUIRE(again.terminated_length == run.terminated_length && again.open_length == run.open_length);
    }

    for (int32_t j = 0; j < run.count; ++j) {
        if (!encoder_accepts(m, j)) return;
    }
    const Matrix head = first_rows(m, run.count);
    const std::vector<double> decoded(run.letters.begin(), run.letters.begin() + run.count);
    const ivc_fuzz::Encoded term = ivc_fuzz::encode_with(head, decoded, StreamForm::Terminated, 4);
    const ivc_fuzz::Encoded open = ivc_fuzz::encode_with(head, decoded, StreamForm::Open, 4);
    REQUIRE(term.failure.empty() && open.failure.empty());
    REQUIRE(run.terminated_length == static_cast<int32_t>(term.bits.size()));
    REQUIRE(run.open_length == static_cast<int32_t>(open.bits.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    std::vector<double> bits(in.position_count(600));
    for (double& b : bits) b = in.bit_element();
    Matrix m;
    m.K = in.letter_count();
    m.N = in.position_count(std::min(400, 65536 / std::max(m.K, int32_t{1})));
    const size_t entries = static_cast<size_t>(m.N) * m.K;
    m.data = (in.byte() & 1) != 0 ? ivc_fuzz::read_numbers(in, entries) : ivc_fuzz::read_weights(in, entries);

    const Run run = run_decoder(bits, m);
    const Run literal = run_decoder(bits, m, true);
    REQUIRE(run.failure == literal.failure && run.letters == literal.letters);
    REQUIRE(run.console == literal.console);
    if (run.failure.empty()) {
        REQUIRE(run.count == literal.count && run.resolved == literal.resolved && run.pending == literal.pending);
    }
    for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
        ivc_test::Decoded other;
        const std::string failure = ivc_test::failure_of([&] { other = ivc_test::decode(bits, m, nullptr, paths); });
        REQUIRE(failure == run.failure);
        if (failure.empty()) REQUIRE(other.letters == run.letters && other.count == run.count);
    }
    const ivc_test::ReferenceRun reference = ivc_test::reference_decode(bits, m);
    REQUIRE(run.failure == reference.failure && run.letters == reference.letters);
    if (run.failure.empty()) {
        REQUIRE(run.count == reference.count && run.resolved == reference.resolved &&
                run.pending == reference.pending);
    }
    if (!run.failure.empty()) {
        check_failure(run, bits, m);
    } else {
        check_success(run, bits, m);
    }

    bool accepted = std::all_of(bits.begin(), bits.end(), valid_bit);
    for (int32_t j = 0; j < m.N && accepted; ++j) accepted = encoder_accepts(m, j);
    if (accepted) REQUIRE(run.failure.empty());
    return 0;
}
