// Codes four letters with the installed core and decodes them back, the way a
// C++ program without any MEX host would. Exits 0 when everything matches.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ivc/decoder/interval_decoder.h>
#include <ivc/encoder/interval_encoder.h>

namespace {

int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

std::vector<int32_t> encode(const std::vector<double>& symbols, const std::vector<double>& freq,
                            int32_t K, ivc::StreamForm form)
{
    const int32_t N = static_cast<int32_t>(symbols.size());
    std::vector<int32_t> cf(K + 1);
    ivc::IntervalEncoder encoder(N * K + 100, ivc::standard_bit_storage(), ivc::Console{nullptr, nullptr});
    const ivc::BitSpan span =
        ivc::encode_sequence(encoder, symbols.data(), freq.data(), N, K, cf.data(), form);
    std::vector<int32_t> bits(static_cast<size_t>(span.count));
    ivc::copy_bits(span, bits.data());
    return bits;
}

}  // namespace

int main()
{
    // Four positions, each under the row 1 2 1 (column-major 4 x 3).
    const int32_t K = 3;
    const std::vector<double> symbols{1, 3, 2, 2};
    const std::vector<double> freq{1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};

    const std::vector<int32_t> terminated = encode(symbols, freq, K, ivc::StreamForm::Terminated);
    const std::vector<int32_t> open = encode(symbols, freq, K, ivc::StreamForm::Open);
    expect(terminated == std::vector<int32_t>{0, 0, 1, 1, 1, 0, 0}, "terminated stream is not 0 0 1 1 1 0 0");
    expect(open == std::vector<int32_t>{0, 0, 1, 1}, "open stream is not 0 0 1 1");

    // The terminated stream followed by bits of something else: the decoder's
    // bit account says where the stream ends.
    std::vector<double> bits(terminated.begin(), terminated.end());
    for (int i = 0; i < 20; ++i) bits.push_back(i % 3 == 0 ? 1.0 : 0.0);
    ivc::IntervalDecoder decoder;
    decoder.start(bits.data(), static_cast<int32_t>(bits.size()), ivc::Console{nullptr, nullptr});
    std::vector<int32_t> cf(K + 1);
    std::vector<double> letters(symbols.size(), 0.0);
    const int32_t count = ivc::decode_sequence(decoder, freq.data(), 4, K, cf.data(), letters.data());
    expect(count == 4, "decoded count is not 4");
    expect(letters == symbols, "decoded letters are not 1 3 2 2");
    expect(decoder.stream_length(ivc::StreamForm::Terminated) == 7, "terminated length is not 7");
    expect(decoder.stream_length(ivc::StreamForm::Open) == 4, "open length is not 4");

    // Failures arrive as CoderError with the fixed text.
    const char* message = nullptr;
    try {
        encode({4}, {1, 2, 1}, K, ivc::StreamForm::Terminated);
    } catch (const ivc::CoderError& error) {
        message = error.message;
    }
    expect(message != nullptr && std::strcmp(message, "Symbol out of range\n") == 0,
           "letter 4 of 3 did not fail with \"Symbol out of range\\n\"");

    if (failures == 0) std::printf("consumer: encoded and decoded with the installed ivc::core\n");
    return failures == 0 ? 0 : 1;
}
