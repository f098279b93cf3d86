// Fuzz target: streams coded in pieces, and models given as rows plus an index.
//
// Input: K, C (table rows), a row mode (even: small whole weights, odd: any
// numbers), the C x K entries, N, N row numbers, N symbol values (mostly
// letters), the cut points of the pieces, and which bits the decoder gets.
// The expanded matrix has row j = table row rows[j]. Properties:
//   - the encoder in pieces, resumed from its registers, writes exactly the
//     bits of one run in both forms, or fails with the same message;
//   - the indexed encoder writes exactly the bits of the expanded matrix, or
//     fails with the same message;
//   - the decoder in pieces (stopping once the stop rule has held) and the
//     indexed decoder, with and without letter lookups, give exactly the letters, count and both lengths of one
//     run over the expanded matrix, or fail with the same message, for the
//     stream, the stream with a tail, a cut stream, the open stream and any
//     bits.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/core/stream_helpers.h"

namespace {

using ivc::StreamForm;
using ivc_fuzz::FuzzInput;
using ivc_test::Bits;
using ivc_test::Decoded;
using ivc_test::Indexed;
using ivc_test::Matrix;

struct Outcome {
    Bits bits;
    std::string failure;
};

template <class Encode>
Outcome encoded(Encode encode)
{
    Outcome out;
    out.failure = ivc_test::failure_of([&] { out.bits = encode(); });
    return out;
}

struct DecodeOutcome {
    Decoded result;
    std::string failure;
};

template <class Decode>
DecodeOutcome decoded(Decode decode)
{
    DecodeOutcome out;
    out.failure = ivc_test::failure_of([&] { out.result = decode(); });
    return out;
}

bool same(const Outcome& a, const Outcome& b)
{
    return a.failure == b.failure && (!a.failure.empty() || a.bits == b.bits);
}

bool same(const DecodeOutcome& a, const DecodeOutcome& b)
{
    if (a.failure != b.failure) return false;
    if (!a.failure.empty()) return true;
    return a.result.letters == b.result.letters && a.result.count == b.result.count &&
           a.result.terminated_length == b.result.terminated_length &&
           a.result.open_length == b.result.open_length;
}

std::vector<double> bits_for_decoder(FuzzInput& in, const Outcome& terminated, const Outcome& open)
{
    std::vector<double> bits;
    const uint8_t choice = in.byte() % 5;
    if (choice == 0 || choice == 1) bits = ivc_test::as_doubles(terminated.bits);
    if (choice == 2) bits = ivc_test::as_doubles(open.bits);
    if (choice == 1) {  // with a tail
        for (int32_t n = in.byte() % 40; n > 0; --n) bits.push_back(in.bit_element());
    }
    if (choice == 3 && !bits.empty()) bits.resize(in.byte() % bits.size());
    if (choice == 4) {  // any bits
        for (int32_t n = in.position_count(200); n > 0; --n) bits.push_back(in.bit_element());
    }
    return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const int32_t K = std::min(in.letter_count(), int32_t{300});
    const int32_t C = 1 + in.byte() % 8;
    const bool weights = in.byte() % 2 == 0;
    const size_t entries = static_cast<size_t>(C) * static_cast<size_t>(K);
    Indexed model;
    model.table.N = C;
    model.table.K = K;
    model.table.data = weights ? ivc_fuzz::read_weights(in, entries) : ivc_fuzz::read_numbers(in, entries);
    const int32_t N = in.position_count(400);
    for (int32_t j = 0; j < N; ++j) model.rows.push_back(in.byte() % C);
    std::vector<double> symbols(static_cast<size_t>(N));
    for (double& s : symbols) {
        const uint8_t b = in.byte();
        s = b < 224 ? static_cast<double>(1 + b % std::max(K, int32_t{1})) : in.number();
    }
    std::vector<int32_t> cuts{0, N};
    for (int32_t p = in.byte() % 6; p > 0; --p) cuts.push_back(N == 0 ? 0 : static_cast<int32_t>(in.two_bytes() % (N + 1)));
    std::sort(cuts.begin(), cuts.end());

    const Matrix m = model.expanded();
    const Outcome terminated = encoded([&] { return ivc_test::encode(m, symbols, StreamForm::Terminated); });
    const Outcome open = encoded([&] { return ivc_test::encode(m, symbols, StreamForm::Open); });
    for (const StreamForm form : {StreamForm::Terminated, StreamForm::Open}) {
        const Outcome& whole = form == StreamForm::Terminated ? terminated : open;
        REQUIRE(same(encoded([&] { return ivc_test::encode_in_pieces(m, symbols, cuts, form); }), whole));
        REQUIRE(same(encoded([&] { return ivc_test::encode_indexed(model, symbols, form); }), whole));
    }

    const std::vector<double> bits = bits_for_decoder(in, terminated, open);
    const DecodeOutcome whole = decoded([&] { return ivc_test::decode(bits, m); });
    REQUIRE(same(decoded([&] { return ivc_test::decode_in_pieces(bits, m, cuts); }), whole));
    for (const bool with_lookups : {false, true}) {
        REQUIRE(same(decoded([&] { return ivc_test::decode_indexed(bits, model, with_lookups); }), whole));
    }
    return 0;
}
