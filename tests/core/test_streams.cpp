// A stream coded in pieces: runs resumed from the registers of the run before
// add up, bit for bit, to one run over all the positions; an indexed model
// codes exactly as the expanded matrix.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "stream_helpers.h"

using namespace ivc_test;
using ivc::StreamForm;

namespace {

void expect_same(const Decoded& got, const Decoded& want)
{
    EXPECT_EQ(got.letters, want.letters);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.terminated_length, want.terminated_length);
    EXPECT_EQ(got.open_length, want.open_length);
}

// The inputs a decoder meets: the stream itself, with a tail, cut short, the
// open stream, and bits that are no stream of these rows.
std::vector<std::vector<double>> decoder_inputs(std::mt19937_64& rng, const Bits& terminated, const Bits& open)
{
    std::vector<double> tail = as_doubles(terminated);
    for (int i = 0; i < 40; ++i) tail.push_back(static_cast<double>(rng() & 1));
    std::vector<double> cut = as_doubles(terminated);
    cut.resize(cut.size() / 2);
    std::vector<double> garbage(rng() % 60);
    for (double& b : garbage) b = static_cast<double>(rng() & 1);
    return {as_doubles(terminated), tail, cut, as_doubles(open), garbage, {}};
}

TEST(Streams, PiecesAddUpToOneRunForEverySplit)
{
    std::mt19937_64 rng(20261222);
    struct Case {
        int32_t N, K, pieces;
    };
    const Case cases[] = {{0, 3, 3},  {1, 2, 4},   {7, 1, 5},    {40, 2, 41}, {100, 3, 7},
                          {257, 5, 3}, {300, 16, 300}, {64, 300, 9}, {1000, 40, 12}};
    for (const Case& c : cases) {
        for (int trial = 0; trial < 4; ++trial) {
            const Matrix m = random_proper_matrix(rng, c.N, c.K);
            const std::vector<double> symbols = random_letters(rng, m);
            const std::vector<int32_t> cuts = random_cuts(rng, c.N, c.pieces);
            SCOPED_TRACE(testing::Message() << "N " << c.N << " K " << c.K << " pieces " << cuts.size() - 1);
            const Bits terminated = encode(m, symbols, StreamForm::Terminated);
            const Bits open = encode(m, symbols, StreamForm::Open);
            EXPECT_EQ(encode_in_pieces(m, symbols, cuts, StreamForm::Terminated), terminated);
            EXPECT_EQ(encode_in_pieces(m, symbols, cuts, StreamForm::Open), open);
            for (const std::vector<double>& bits : decoder_inputs(rng, terminated, open)) {
                SCOPED_TRACE(testing::Message() << "nbits " << bits.size());
                expect_same(decode_in_pieces(bits, m, cuts), decode(bits, m));
            }
        }
    }
}

// A run resumed past the end of its input must take up the filler bits where
// the run before left them: 1, 0, 1, ... across the whole stream.
TEST(Streams, ResumedRunContinuesTheFillerBits)
{
    const Matrix m = Matrix::repeated({1, 1, 1}, 30);
    for (const std::vector<double>& bits : {std::vector<double>{}, std::vector<double>{1},
                                            std::vector<double>(17, 0.0), std::vector<double>(20, 1.0)}) {
        for (int32_t cut = 0; cut <= m.N; ++cut) {
            SCOPED_TRACE(testing::Message() << "nbits " << bits.size() << " cut " << cut);
            // No stop rule here: a run over all positions, in one piece or two.
            std::vector<int32_t> cf(4);
            ivc::IntervalDecoder one;
            one.start(bits.data(), static_cast<int32_t>(bits.size()), SILENT);
            ivc::IntervalDecoder first;
            first.start(bits.data(), static_cast<int32_t>(bits.size()), SILENT);
            std::vector<double> a(m.N), b(m.N);
            for (int32_t j = 0; j < m.N; ++j) {
                ivc::build_cf(m.data.data(), m.N, 3, j, cf.data(), ivc::TableFor::Decoder);
                a[j] = one.decode_symbol(cf.data(), 3);
            }
            for (int32_t j = 0; j < cut; ++j) {
                ivc::build_cf(m.data.data(), m.N, 3, j, cf.data(), ivc::TableFor::Decoder);
                b[j] = first.decode_symbol(cf.data(), 3);
            }
            ivc::IntervalDecoder second;
            second.resume(bits.data(), static_cast<int32_t>(bits.size()), SILENT, first.registers());
            for (int32_t j = cut; j < m.N; ++j) {
                ivc::build_cf(m.data.data(), m.N, 3, j, cf.data(), ivc::TableFor::Decoder);
                b[j] = second.decode_symbol(cf.data(), 3);
            }
            EXPECT_EQ(a, b);
            EXPECT_EQ(second.value(), one.value());
            EXPECT_EQ(second.stream_length(StreamForm::Terminated), one.stream_length(StreamForm::Terminated));
        }
    }
}

TEST(Streams, SamePositionsConsumedOnlyWhileNeitherInputRanOut)
{
    ivc::DecoderRegisters r;  // 16 positions consumed
    r.resolved = 10;
    r.pending = 4;  // 30 consumed
    EXPECT_TRUE(ivc::same_positions_consumed(r, 30, 1000));
    EXPECT_TRUE(ivc::same_positions_consumed(r, 1000, 30));
    EXPECT_TRUE(ivc::same_positions_consumed(r, 29, 29));
    EXPECT_FALSE(ivc::same_positions_consumed(r, 29, 30));
    EXPECT_FALSE(ivc::same_positions_consumed(r, 1000, 29));
    EXPECT_FALSE(ivc::same_positions_consumed(ivc::DecoderRegisters{}, 3, 5));  // 0s read at 3 and 4
}

TEST(Streams, IndexedModelCodesAsTheExpandedMatrix)
{
    std::mt19937_64 rng(7);
    struct Case {
        int32_t C, K, N;
    };
    // The last two use more rows than the caches hold, where the runs ask
    // for a position's row ahead of it.
    for (const Case c : {Case{1, 1, 20}, Case{1, 2, 50}, Case{3, 5, 200}, Case{2, 33, 300}, Case{64, 256, 500},
                         Case{5, 4000, 300}, Case{500, 7, 40}, Case{300, 256, 1500}, Case{4100, 16, 6000}}) {
        SCOPED_TRACE(testing::Message() << "C " << c.C << " K " << c.K << " N " << c.N);
        Indexed model{random_proper_matrix(rng, c.C, c.K), {}};
        for (int32_t j = 0; j < c.N; ++j) model.rows.push_back(static_cast<int32_t>(rng() % c.C));
        const Matrix m = model.expanded();
        const std::vector<double> symbols = random_letters(rng, m);
        const Bits terminated = encode(m, symbols, StreamForm::Terminated);
        EXPECT_EQ(encode_indexed(model, symbols, StreamForm::Terminated), terminated);
        const Bits open = encode(m, symbols, StreamForm::Open);
        EXPECT_EQ(encode_indexed(model, symbols, StreamForm::Open), open);
        for (const std::vector<double>& bits : decoder_inputs(rng, terminated, open)) {
            const Decoded whole = decode(bits, m);
            expect_same(decode_indexed(bits, model, false), whole);
            expect_same(decode_indexed(bits, model, true), whole);
        }
    }
}

// Rows that fail fail at the first position that uses them, after the
// positions before it, with the message of the expanded matrix.
TEST(Streams, IndexedModelFailsWhereTheExpandedMatrixFails)
{
    const Matrix table = Matrix::of_rows({{1, 2, 1}, {0, 0, 0}, {3, -1, 0}, {1, 0, 1}});
    struct Case {
        std::vector<int32_t> rows;
        std::vector<double> symbols;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 2, 1}},     // a row of zeros
        {{0, 1, 1}, {1, 9, 1}},     // the zero row comes before the bad symbol at position 1
        {{0, 0, 1}, {1, 9, 1}},     // the bad symbol comes first
        {{3, 3, 2}, {1, 3, 1}},     // a falling table
        {{3, 0, 3}, {2, 1, 1}},     // a letter of count 0
    };
    for (const Case& c : cases) {
        const Indexed model{table, c.rows};
        const Matrix m = model.expanded();
        const std::string expected = failure_of([&] { encode(m, c.symbols, StreamForm::Terminated); });
        ASSERT_NE(expected, "");
        EXPECT_EQ(failure_of([&] { encode_indexed(model, c.symbols, StreamForm::Terminated); }), expected);
    }
    // Decoding: the zero row's bad symbol, the falling table's refusal.
    for (const std::vector<int32_t>& rows : {std::vector<int32_t>{0, 1}, std::vector<int32_t>{0, 2, 0}}) {
        const Indexed model{table, rows};
        const std::vector<double> bits(20, 1.0);
        const std::string expected = failure_of([&] { decode(bits, model.expanded()); });
        ASSERT_NE(expected, "");
        EXPECT_EQ(failure_of([&] { decode_indexed(bits, model, true); }), expected);
    }
}

// What a decoding run leaves: its failure, console, letters and registers.
struct DecodingOutcome {
    std::string failure;
    std::vector<std::string> console;
    std::vector<double> letters;
    int32_t count = -1;
    std::vector<int32_t> registers;  // low, high, value, pending, resolved
};

template <class Run>
DecodingOutcome decoding_outcome(const std::vector<double>& bits, int32_t N, Run run)
{
    ConsoleRecorder console;
    ivc::IntervalDecoder decoder;
    DecodingOutcome out;
    out.letters.assign(static_cast<size_t>(N), 0.0);
    out.failure = failure_of([&] {
        // The first 16 elements are read here, and may be invalid.
        decoder.start(bits.data(), static_cast<int32_t>(bits.size()), console.console());
        out.count = run(decoder, out.letters.data());
    });
    out.console = console.lines;
    const ivc::DecoderRegisters r = decoder.registers();
    out.registers = {r.low, r.high, r.value, r.pending, r.resolved};
    return out;
}

// At two and sixteen letters an indexed model's rows take the steps of the
// runs over a matrix (sixteen letters in the offset form, with the vector
// search where the paths ask for it), each held here to the expanded matrix on
// every path: streams of a model's letters, cut short, and random bits with
// elements that are not 0 or 1; a row of zeros (its bad symbol and diagnostic
// line) and an improper row, whose failures leave the decoder after the
// positions before them. Three letters take the run for any K.
TEST(Streams, IndexedStepsForTwoAndSixteenLettersDecodeAsTheExpandedMatrix)
{
    std::mt19937_64 rng(216);
    const double odd[] = {1.0 - 0x1p-53, 0.5, -0.0, 0.999, 2.0, std::numeric_limits<double>::quiet_NaN()};
    for (const int32_t K : {2, 16, 3}) {
        for (int trial = 0; trial < 48; ++trial) {
            const int32_t C = 1 + static_cast<int32_t>(rng() % 6);
            const int32_t N = static_cast<int32_t>(rng() % 160);
            Indexed model{random_proper_matrix(rng, C, K), {}};
            for (int32_t j = 0; j < N; ++j) model.rows.push_back(static_cast<int32_t>(rng() % C));
            std::vector<double> bits;
            if (trial % 2 == 0) {
                const Matrix proper = model.expanded();
                bits = as_doubles(encode(proper, random_letters(rng, proper), StreamForm::Terminated));
                bits.resize(bits.size() * (1 + rng() % 4) / 4);
            } else {
                bits.resize(rng() % 300);
                const uint64_t odd_share = rng() % 48;
                for (double& b : bits) {
                    const uint64_t r = rng() % 1024;
                    b = r < odd_share ? odd[r % 6] : static_cast<double>(r & 1);
                }
            }
            // The last row, when there are several, made a row of zeros or
            // improper (its largest weight negated).
            if (C > 1 && trial % 3 != 0) {
                double* row = model.table.data.data() + (C - 1);
                double* largest = row;
                for (int32_t k = 0; k < K; ++k) {
                    if (trial % 3 == 1) row[k * C] = 0.0;
                    largest = row[k * C] > *largest ? row + k * C : largest;
                }
                if (trial % 3 == 2) *largest = -*largest;
            }
            const Matrix m = model.expanded();
            std::vector<unsigned char> block = storage_for(model, true);
            for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
                SCOPED_TRACE(testing::Message() << "K " << K << " trial " << trial << " lzcnt " << paths.lzcnt
                                                << " vector search " << paths.vector_search << " sse4.1 "
                                                << paths.sse41_products);
                std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
                const DecodingOutcome want = decoding_outcome(bits, N, [&](ivc::IntervalDecoder& d, double* out) {
                    return ivc::decode_sequence(d, m.data.data(), N, K, cf.data(), out, paths);
                });
                const DecodingOutcome got = decoding_outcome(bits, N, [&](ivc::IntervalDecoder& d, double* out) {
                    ivc::IndexedTables tables =
                        ivc::bind_indexed_tables(block.data(), model.table.data.data(), C, K, N, true);
                    return ivc::decode_indexed(d, model.rows.data(), N, tables, out, paths);
                });
                EXPECT_EQ(got.failure, want.failure);
                EXPECT_EQ(got.console, want.console);
                EXPECT_EQ(got.letters, want.letters);
                EXPECT_EQ(got.count, want.count);
                // A bad element fails within a renormalisation, where the
                // runs leave the registers each at its own point; no caller
                // goes on from there.
                if (want.failure != ivc::MSG_BAD_INPUT_BIT) {
                    EXPECT_EQ(got.registers, want.registers);
                }
            }
        }
    }
}

// The storage of the largest indexed run: a table of MAX_POSITIONS rows of 15
// letters (C x K within 32 bits) over as many positions needs more than 2^33
// bytes for its tables alone. Where size_t has 32 bits that is refused as
// SIZE_MAX, never a wrapped-around size.
TEST(Streams, IndexedStorageBeyondSizeTIsRefused)
{
    const int32_t C = ivc::MAX_POSITIONS;
    const size_t bytes = ivc::indexed_tables_bytes(C, 15, C, true);
    if (sizeof(size_t) < 8) {
        EXPECT_EQ(bytes, SIZE_MAX);
    } else {
        EXPECT_GT(static_cast<uint64_t>(bytes), uint64_t{16} * 4 * static_cast<uint64_t>(C));
    }
    EXPECT_LT(ivc::indexed_tables_bytes(4, 3, 5, true), size_t{1024});
}

}  // namespace

// A run that fails at a position leaves its coder exactly where the positions
// before it left it: the runs hold the registers in locals and must store them
// back on every way out, whether the letter, the table or the row's scaling
// fails, inside a tile or after the last whole one, on every path.
TEST(Streams, AFailedRunLeavesTheCoderAfterThePositionsBefore)
{
    std::mt19937_64 rng(11);
    const int32_t N = 21;
    const int32_t K = 3;
    Matrix m = Matrix::of_rows({}, K);
    m.N = N;
    m.data.resize(static_cast<size_t>(N) * K);
    for (double& x : m.data) x = 1.0 + static_cast<double>(rng() % 100);
    std::vector<double> symbols(N);
    for (double& s : symbols) s = 1.0 + static_cast<double>(rng() % K);
    const Bits stream = encode(m, symbols, StreamForm::Terminated);
    const std::vector<double> bits = as_doubles(stream);

    struct Fault {
        const char* name;
        bool scaling;  // the row fails its scaling (all weights 0), else the letter is out of range
    };
    for (const Fault fault : {Fault{"letter", false}, Fault{"scaling", true}}) {
        for (const int32_t at : {0, 5, 13, 17, 20}) {
            for (const ivc::CodePaths paths : ivc::runnable_paths()) {
                SCOPED_TRACE(std::string(fault.name) + " at " + std::to_string(at) + ", lzcnt " +
                             std::to_string(paths.lzcnt) + ", avx2 " + std::to_string(paths.avx2_tiles));
                Matrix broken = m;
                std::vector<double> letters = symbols;
                if (fault.scaling) {
                    for (int32_t k = 0; k < K; ++k) broken.data[at + static_cast<size_t>(k) * N] = 0.0;
                } else {
                    letters[at] = K + 1;
                }
                std::vector<int32_t> cf(K + 1);

                ivc::IntervalEncoder failed(1000, ivc::standard_bit_storage(), SILENT);  // room: no growth checks
                EXPECT_NE(failure_of([&] {
                              ivc::encode_positions(failed, letters.data(), broken.data.data(), N, K, cf.data(),
                                                    paths);
                          }),
                          "");
                ivc::IntervalEncoder before(1000, ivc::standard_bit_storage(), SILENT);
                // The first `at` positions alone: a matrix of those rows.
                Matrix prefix = Matrix::of_rows({}, K);
                prefix.N = at;
                for (int32_t k = 0; k < K; ++k) {
                    for (int32_t j = 0; j < at; ++j) prefix.data.push_back(m.data[j + static_cast<size_t>(k) * N]);
                }
                ivc::encode_positions(before, symbols.data(), prefix.data.data(), at, K, cf.data(), paths);
                EXPECT_EQ(unpacked(failed.written_bits()), unpacked(before.written_bits()));
                EXPECT_EQ(failed.low(), before.low());
                EXPECT_EQ(failed.high(), before.high());
                EXPECT_EQ(failed.pending(), before.pending());

                if (!fault.scaling) continue;  // the decoder reads no letters
                ivc::IntervalDecoder decoder_failed;
                decoder_failed.start(bits.data(), static_cast<int32_t>(bits.size()), SILENT);
                std::vector<double> out(N);
                EXPECT_NE(failure_of([&] {
                              ivc::decode_sequence(decoder_failed, broken.data.data(), N, K, cf.data(), out.data(),
                                                   paths);
                          }),
                          "");
                ivc::IntervalDecoder decoder_before;
                decoder_before.start(bits.data(), static_cast<int32_t>(bits.size()), SILENT);
                ivc::decode_sequence(decoder_before, prefix.data.data(), at, K, cf.data(), out.data(), paths);
                const ivc::DecoderRegisters a = decoder_failed.registers();
                const ivc::DecoderRegisters b = decoder_before.registers();
                EXPECT_EQ(std::vector<int32_t>({a.low, a.high, a.value, a.pending, a.resolved}),
                          std::vector<int32_t>({b.low, b.high, b.value, b.pending, b.resolved}));
            }
        }
    }
}
