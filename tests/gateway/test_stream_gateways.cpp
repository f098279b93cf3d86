// The stream modules (ivc_encode_next, ivc_encode_finish, ivc_decode_next)
// through the test host, held to the one-call modules: a stream coded in
// pieces, in any split, gives the bits, letters and counts of one call over
// the whole. Every call must be clean and print nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stream_helpers.h"
#include "tests/core/coding_helpers.h"

using namespace gateway_test;
using ivc_host::DECODE_NEXT;
using ivc_host::DECODE_OPEN;
using ivc_host::DECODE_TERM;
using ivc_host::ENCODE_FINISH;
using ivc_host::ENCODE_NEXT;
using ivc_host::ENCODE_OPEN;
using ivc_host::ENCODE_TERM;
using ivc_host::FailurePlan;
using ivc_host::Kind;
using ivc_host::Output;
using ivc_host::column;
using ivc_host::empty;
using ivc_host::of_kind;
using ivc_host::row;
using ivc_host::scalar;
using ivc_host::structure;
using ivc_host::text;
using ivc_host::with_extra_field;
using ivc_host::with_field;
using ivc_host::without_field;
using ivc_test::Matrix;

namespace {

const char BAD_STATE[] = "ivc:badState";
const char BAD_INDEX[] = "ivc:badIndex";
const char NOT_AN_ENCODER_STATE[] = "State must be [] or a state that ivc_encode_next returned";
const char NOT_A_DECODER_STATE[] = "State must be [] or a state that ivc_decode_next returned";
const char DECODER_STATE_GIVEN[] = "State belongs to the decoder: pass it to ivc_decode_next";
const char ENCODER_STATE_GIVEN[] = "State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish";
const char STATE_CHANGED[] = "State has been changed: its fields do not match its check value";
const char INDEX_CLASS[] = "Index array must be double or an integer class";
const char INDEX_NOT_A_VECTOR[] = "Index array must be a vector";
const char INDEX_VALUES[] = "Index array must hold whole numbers from 1 to the number of table rows";
const char INDEX_COUNT[] = "Index array must have as many elements as the symbol array";
const char BITS_CHANGED[] =
    "Bit array is not the one this state was decoding: its length changed after the decoder read past its end";
const char BAD_FORM[] = "Stream form must be 'terminated' or 'open'";

const std::vector<std::string> OUT_OF_MEMORY_MESSAGES = {
    "Couldn't allocate bit buffer", "Couldn't allocate cumulative freq array", "Couldn't create output array",
    "Couldn't allocate memory for converted input", "Can't reallocate memory"};

using Cuts = std::vector<int32_t>;

Input rows_between(const Matrix& m, int32_t from, int32_t to)
{
    std::vector<double> data;
    for (int32_t k = 0; k < m.K; ++k) {
        for (int32_t j = from; j < to; ++j) data.push_back(m.data[j + static_cast<size_t>(k) * m.N]);
    }
    return ivc_host::matrix(static_cast<size_t>(to - from), static_cast<size_t>(m.K), data);
}

Input whole(const Matrix& m) { return rows_between(m, 0, m.N); }

Input symbols_between(const std::vector<double>& symbols, int32_t from, int32_t to)
{
    return column(std::vector<double>(symbols.begin() + from, symbols.begin() + to));
}

// A call of a stream module that succeeded: clean, and nothing on the console.
void expect_silent_success(const CallResult& r)
{
    expect_clean_success(r);
    EXPECT_EQ(r.console, "");
}

// The ways to split N positions into calls.
enum class Split { AllInOne, OnePerCall, WithEmptyCalls, Random };
constexpr Split SPLITS[] = {Split::AllInOne, Split::OnePerCall, Split::WithEmptyCalls, Split::Random};

const char* split_name(Split split)
{
    switch (split) {
        case Split::AllInOne: return "all in one call";
        case Split::OnePerCall: return "one position per call";
        case Split::WithEmptyCalls: return "with empty calls";
        case Split::Random: return "random split";
    }
    return "";
}

// Cut points 0 = c0 <= c1 <= ... <= N; piece p holds positions c[p] .. c[p+1] - 1.
Cuts cuts_of(Split split, int32_t N, std::mt19937_64& rng)
{
    Cuts cuts{0};
    switch (split) {
        case Split::AllInOne: break;
        case Split::OnePerCall:
            for (int32_t j = 1; j < N; ++j) cuts.push_back(j);
            break;
        case Split::WithEmptyCalls: {
            // An empty call first, two in the middle, one last.
            const auto middle = static_cast<int32_t>(rng() % (static_cast<uint64_t>(N) + 1));
            cuts.insert(cuts.end(), {0, middle, middle, middle, N});
            break;
        }
        case Split::Random:
            for (int p = 1 + static_cast<int>(rng() % 6); p > 0; --p) {
                cuts.push_back(static_cast<int32_t>(rng() % (static_cast<uint64_t>(N) + 1)));
            }
            break;
    }
    cuts.push_back(N);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

std::vector<double> concatenated(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ivc_encode_next over the pieces, from `state`; every call must succeed.
struct Pieces {
    std::vector<double> values;  // the bits (or letters) of all calls, in order
    Input state = empty(0, 0);
    Output last_state;
};

Pieces encode_next_pieces(const Matrix& m, const std::vector<double>& symbols, const Cuts& cuts,
                          Input state = empty(0, 0))
{
    Pieces out;
    out.state = std::move(state);
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        SCOPED_TRACE("encoding piece " + std::to_string(p + 1));
        const CallResult r = call_module(
            ENCODE_NEXT, 2, {symbols_between(symbols, cuts[p], cuts[p + 1]), rows_between(m, cuts[p], cuts[p + 1]),
                             out.state});
        expect_silent_success(r);
        if (r.raised) return out;
        EXPECT_EQ(r.outputs[0].cols, 1u);
        EXPECT_EQ(r.outputs[0].constructor, "mxCreateDoubleMatrix_700");
        out.values = concatenated(out.values, r.values(0));
        out.state = state_of(r);
        out.last_state = r.outputs[1];
    }
    return out;
}

// ivc_encode_finish(state), or (state, form) when a form is named.
std::vector<double> finish(const Input& state, const char* form = nullptr)
{
    std::vector<Input> inputs{state};
    if (form != nullptr) inputs.push_back(text(form));
    const CallResult r = call_module(ENCODE_FINISH, 1, inputs);
    expect_silent_success(r);
    if (!r.raised) {
        EXPECT_EQ(r.outputs[0].cols, 1u);
        EXPECT_EQ(r.outputs[0].constructor, "mxCreateDoubleMatrix_700");
    }
    return r.values(0);
}

Pieces decode_next_pieces(const Input& bits, const Matrix& m, const Cuts& cuts, Input state = empty(0, 0))
{
    Pieces out;
    out.state = std::move(state);
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        SCOPED_TRACE("decoding piece " + std::to_string(p + 1));
        const CallResult r = call_module(DECODE_NEXT, 2, {bits, rows_between(m, cuts[p], cuts[p + 1]), out.state});
        expect_silent_success(r);
        if (r.raised) return out;
        EXPECT_EQ(r.outputs[0].rows, static_cast<size_t>(cuts[p + 1] - cuts[p]));
        EXPECT_EQ(r.outputs[0].cols, 1u);
        out.values = concatenated(out.values, r.values(0));
        out.state = state_of(r);
        out.last_state = r.outputs[1];
    }
    return out;
}

double field_value(const Output& state, const char* name) { return state.field(name).scalar(); }

// The one-call encoders over the whole; both must succeed.
struct OneCallBits {
    std::vector<double> terminated;
    std::vector<double> open;
};

OneCallBits one_call_encoding(const std::vector<Input>& inputs)
{
    const CallResult term = call_module(ENCODE_TERM, 1, inputs);
    const CallResult open = call_module(ENCODE_OPEN, 1, inputs);
    expect_clean_success(term);
    expect_clean_success(open);
    return {term.values(0), open.values(0)};
}

struct OneCallLetters {
    std::vector<double> letters;
    double count = 0;
    double used = 0;       // ivc_decode_term's output 2
    double used_open = 0;  // ivc_decode_open's output 2
};

OneCallLetters one_call_decoding(const std::vector<Input>& inputs)
{
    const CallResult term = call_module(DECODE_TERM, 3, inputs);
    const CallResult open = call_module(DECODE_OPEN, 3, inputs);
    expect_clean_success(term);
    expect_clean_success(open);
    if (term.raised || open.raised) return {};
    EXPECT_EQ(term.values(0), open.values(0));
    return {term.values(0), term.values(2)[0], term.values(1)[0], open.values(1)[0]};
}

// The decoder state's counts are the one-call decoders' outputs.
void expect_counts_of(const Output& state, const OneCallLetters& whole)
{
    EXPECT_EQ(field_value(state, "count"), whole.count);
    EXPECT_EQ(field_value(state, "used"), whole.used);
    EXPECT_EQ(field_value(state, "used_open"), whole.used_open);
}

// Alphabet sizes: the edges of the letter lookups and of the local table, and any from 1 to 300.
int32_t random_alphabet(std::mt19937_64& rng)
{
    static constexpr int32_t EDGES[] = {1, 2, 3, 4, 15, 16, 17, 255, 256, 257, 300};
    if (rng() % 2 == 0) return EDGES[rng() % (sizeof EDGES / sizeof EDGES[0])];
    return 1 + static_cast<int32_t>(rng() % 300);
}

struct Model {
    Matrix m;
    std::vector<double> symbols;
};

Model random_model(std::mt19937_64& rng, int32_t max_positions)
{
    const int32_t K = random_alphabet(rng);
    const auto N = static_cast<int32_t>(rng() % (static_cast<uint64_t>(max_positions) + 1));
    Model model;
    model.m = ivc_test::random_proper_matrix(rng, N, K);
    model.symbols = ivc_test::random_letters(rng, model.m);
    return model;
}

// Sixty positions under 1000 : 0.001, each coding the rare letter: ivc_encode_term
// prints two growth lines for it.
Model growth_model()
{
    return {Matrix::repeated({1000, 0.001}, 60), std::vector<double>(60, 2.0)};
}

// Positions under 251 equal weights, each coding a letter whose part of the
// interval straddles its middle: every position defers about 8 bits and writes
// none, so the termination group is long.
Model deferring_model(int32_t N)
{
    constexpr int32_t K = 251;
    Model model{Matrix::repeated(std::vector<double>(K, 1.0), N), {}};
    const std::vector<int32_t> cf = ivc_test::table_of(std::vector<double>(K, 1.0), ivc::TableFor::Encoder);
    ivc::EncoderRegisters registers;
    for (int32_t j = 0; j < N; ++j) {
        int32_t best = 1, fewest_bits = INT32_MAX;
        ivc::EncoderRegisters after;
        for (int32_t s = 1; s <= K && fewest_bits > 0; ++s) {
            ivc::IntervalEncoder encoder(registers.pending + 64, ivc::standard_bit_storage(),
                                         ivc::Console{nullptr, nullptr}, registers);
            encoder.encode_symbol(s, cf.data(), K);
            if (encoder.written() < fewest_bits) {
                best = s;
                fewest_bits = encoder.written();
                after = encoder.registers();
            }
        }
        model.symbols.push_back(best);
        registers = after;
    }
    return model;
}

// The matrix table(index, :), index 1-based.
Matrix expanded_rows(const Matrix& table, const std::vector<double>& index)
{
    Matrix m;
    m.N = static_cast<int32_t>(index.size());
    m.K = table.K;
    for (int32_t k = 0; k < table.K; ++k) {
        for (const double r : index) {
            m.data.push_back(table.data[static_cast<size_t>(r) - 1 + static_cast<size_t>(k) * table.N]);
        }
    }
    return m;
}

std::vector<double> random_bits(std::mt19937_64& rng, size_t n)
{
    // Mostly 0 and 1, now and then an element that reads as a bit: 0.5, -0, 0.999.
    static constexpr double ODD[] = {0.5, -0.0, 0.999};
    std::vector<double> bits(n);
    for (double& b : bits) b = rng() % 16 == 0 ? ODD[rng() % 3] : static_cast<double>(rng() % 2);
    return bits;
}

}  // namespace

// ---------------------------------------------------------------------------
// Split equivalences

TEST(StreamGateways, EncoderPiecesEqualOneCallInEverySplit)
{
    std::mt19937_64 rng(0x5eed0001);
    std::vector<Model> models = {{Matrix::repeated({1, 2, 1}, 4), {1, 3, 2, 2}},
                                 {Matrix::repeated({4}, 5), {1, 1, 1, 1, 1}}, {Matrix::of_rows({}, 3), {}}};
    models.push_back(deferring_model(100));
    for (int trial = 0; trial < 40; ++trial) models.push_back(random_model(rng, trial < 30 ? 40 : 300));
    models.push_back(growth_model());  // its buffer outgrows the first slots of short calls

    for (size_t i = 0; i < models.size(); ++i) {
        const Model& model = models[i];
        SCOPED_TRACE("model " + std::to_string(i) + ": N = " + std::to_string(model.m.N) +
                     ", K = " + std::to_string(model.m.K));
        const OneCallBits one = one_call_encoding({column(model.symbols), whole(model.m)});
        for (const Split split : SPLITS) {
            if (split == Split::OnePerCall && model.m.N > 100) continue;
            SCOPED_TRACE(split_name(split));
            const Pieces pieces = encode_next_pieces(model.m, model.symbols, cuts_of(split, model.m.N, rng));
            EXPECT_EQ(field_value(pieces.last_state, "count"), model.m.N);
            EXPECT_EQ(concatenated(pieces.values, finish(pieces.state)), one.terminated);
            EXPECT_EQ(concatenated(pieces.values, finish(pieces.state, "terminated")), one.terminated);
            EXPECT_EQ(concatenated(pieces.values, finish(pieces.state, "open")), one.open);
        }
    }
}

TEST(StreamGateways, FinishOfTheEmptyStream)
{
    EXPECT_EQ(finish(empty(0, 0)), (std::vector<double>{0, 1}));
    EXPECT_EQ(finish(empty(0, 0), "terminated"), (std::vector<double>{0, 1}));
    // Any empty double starts a stream.
    EXPECT_EQ(finish(empty(1, 0), "terminated"), (std::vector<double>{0, 1}));
    const CallResult open = call_module(ENCODE_FINISH, 1, {empty(0, 3), text("open")});
    expect_silent_success(open);
    EXPECT_EQ(open.outputs[0].rows, 0u);
    EXPECT_EQ(open.outputs[0].cols, 1u);
}

// A short call starts its bit buffer in slots of its own frame and moves it to
// a host block once it outgrows them. Sixty positions under 1000 : 0.001 start
// a call with 160 slots (130 for half of them) and write some 820 bits: the
// move must copy only the slots in use, since copying all 512 frame slots
// into the new block of 320 (or 260) writes past its end.
TEST(StreamGateways, BitsOutgrowTheFirstSlotsOfAShortCall)
{
    const Model growth = growth_model();
    const OneCallBits one = one_call_encoding({column(growth.symbols), whole(growth.m)});
    EXPECT_NE(call_module(ENCODE_TERM, 1, {column(growth.symbols), whole(growth.m)}).console, "");
    for (const Cuts& cuts : {Cuts{0, 60}, Cuts{0, 1, 60}, Cuts{0, 30, 60}}) {
        const Pieces pieces = encode_next_pieces(growth.m, growth.symbols, cuts);
        EXPECT_EQ(concatenated(pieces.values, finish(pieces.state, "open")), one.open);
        EXPECT_EQ(concatenated(pieces.values, finish(pieces.state)), one.terminated);
    }
}

TEST(StreamGateways, DecoderPiecesEqualOneCallForEveryKindOfStream)
{
    std::mt19937_64 rng(0x5eed0002);
    std::vector<Model> models = {growth_model(), deferring_model(60), {Matrix::repeated({1, 3}, 4), {1, 2, 2, 1}},
                                 {Matrix::repeated({1, 2, 1}, 4), {2, 1, 3, 2}}, {Matrix::of_rows({}, 2), {}}};
    for (int trial = 0; trial < 30; ++trial) models.push_back(random_model(rng, trial < 24 ? 40 : 200));

    for (size_t i = 0; i < models.size(); ++i) {
        const Model& model = models[i];
        SCOPED_TRACE("model " + std::to_string(i) + ": N = " + std::to_string(model.m.N) +
                     ", K = " + std::to_string(model.m.K));
        const OneCallBits stream = one_call_encoding({column(model.symbols), whole(model.m)});
        const std::vector<double>& term = stream.terminated;
        struct Case {
            const char* name;
            Input bits;
        };
        const std::vector<Case> cases = {
            {"terminated stream", column(term)},
            {"with a tail", column(concatenated(term, random_bits(rng, 1 + rng() % 40)))},
            {"cut short", column(std::vector<double>(term.begin(), term.begin() + rng() % term.size()))},
            {"open stream", column(stream.open)},
            {"garbage bits", column(random_bits(rng, rng() % 200))},
            {"no bits", empty(0, 1)},
            {"as a row", row(term)},
            {"cut short, as a row", row(std::vector<double>(term.begin(), term.begin() + rng() % term.size()))},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const OneCallLetters one = one_call_decoding({c.bits, whole(model.m)});
            for (const Split split : SPLITS) {
                if (split == Split::OnePerCall && model.m.N > 100) continue;
                SCOPED_TRACE(split_name(split));
                const Cuts cuts = cuts_of(split, model.m.N, rng);
                const Pieces pieces = decode_next_pieces(c.bits, model.m, cuts);
                EXPECT_EQ(pieces.values, one.letters);
                expect_counts_of(pieces.last_state, one);
            }
        }
    }
}

// Once the stop rule has held, every later position gives 0 and nothing moves:
// neither the count nor the bit counts, in the call that met it or any later one.
TEST(StreamGateways, StopRuleHoldsForEveryLaterCall)
{
    std::mt19937_64 rng(0x5eed0003);
    struct Case {
        const char* name;
        Input bits;
        Matrix m;
    };
    // Letter 2 of 1 : 1000 narrows too little to write a bit.
    const Model open_model{Matrix::repeated({1, 1000}, 12), {1, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
    const OneCallBits open = one_call_encoding({column(open_model.symbols), whole(open_model.m)});
    const std::vector<Case> cases = {
        {"no bits: one position", empty(0, 1), Matrix::repeated({1, 1}, 6)},
        {"no bits, as a 1 x 0 row", empty(1, 0), Matrix::repeated({1, 2, 1}, 5)},
        {"open stream whose last letters wrote nothing", column(open.open), open_model.m},
        {"short garbage", row({1, 0, 1}), Matrix::repeated({1, 1}, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OneCallLetters one = one_call_decoding({c.bits, whole(c.m)});
        ASSERT_LT(one.count, c.m.N) << "the case must meet the stop rule";
        for (const Split split : SPLITS) {
            SCOPED_TRACE(split_name(split));
            const Cuts cuts = cuts_of(split, c.m.N, rng);
            Input state = empty(0, 0);
            std::vector<double> letters;
            for (size_t p = 0; p + 1 < cuts.size(); ++p) {
                const CallResult r =
                    call_module(DECODE_NEXT, 2, {c.bits, rows_between(c.m, cuts[p], cuts[p + 1]), state});
                expect_silent_success(r);
                ASSERT_FALSE(r.raised);
                letters = concatenated(letters, r.values(0));
                state = state_of(r);
                const double count = field_value(r.outputs[1], "count");
                EXPECT_EQ(count, std::min<double>(cuts[p + 1], one.count));
                if (cuts[p] >= one.count) {  // a call after the one that met the rule
                    EXPECT_EQ(r.values(0), std::vector<double>(static_cast<size_t>(cuts[p + 1] - cuts[p]), 0.0));
                    EXPECT_EQ(field_value(r.outputs[1], "used"), one.used);
                    EXPECT_EQ(field_value(r.outputs[1], "used_open"), one.used_open);
                }
            }
            EXPECT_EQ(letters, one.letters);
            // Further calls past the rows of the matrix decode nothing either.
            const CallResult later = call_module(DECODE_NEXT, 2, {c.bits, rows_between(c.m, 0, 3), state});
            expect_silent_success(later);
            EXPECT_EQ(later.values(0), (std::vector<double>{0, 0, 0}));
            expect_counts_of(later.outputs.at(1), one);
        }
    }
}

// The indexed form (table + index) is the expanded matrix table(index, :),
// with the index in any class it may have, mixed with full calls in one stream.
TEST(StreamGateways, IndexedFormEqualsTheExpandedMatrix)
{
    std::mt19937_64 rng(0x5eed0004);
    constexpr Kind INDEX_KINDS[] = {Kind::Double, Kind::Int8,  Kind::Uint8, Kind::Int16, Kind::Uint16,
                                    Kind::Int32,  Kind::Uint32, Kind::Int64, Kind::Uint64};
    for (int trial = 0; trial < 36; ++trial) {
        const int32_t K = random_alphabet(rng);
        const auto C = static_cast<int32_t>(1 + rng() % 9);
        const auto N = static_cast<int32_t>(rng() % (trial < 30 ? 40 : 400));
        const Matrix table = ivc_test::random_proper_matrix(rng, C, K);
        std::vector<double> index(static_cast<size_t>(N));
        for (double& v : index) v = static_cast<double>(1 + rng() % C);
        const Matrix expanded = expanded_rows(table, index);
        const std::vector<double> symbols = ivc_test::random_letters(rng, expanded);
        const Kind kind = INDEX_KINDS[trial % 9];
        SCOPED_TRACE("trial " + std::to_string(trial) + ": N = " + std::to_string(N) + ", C = " + std::to_string(C) +
                     ", K = " + std::to_string(K) + ", index " + ivc_host::kind_name(kind));
        const bool index_as_row = rng() % 2 == 0;
        auto index_between = [&](int32_t from, int32_t to) {
            std::vector<double> part(index.begin() + from, index.begin() + to);
            const size_t n = part.size();
            return of_kind(kind, index_as_row ? 1 : n, index_as_row ? n : 1, part);
        };
        // Odd pieces go in the full form, even ones indexed (all indexed when alone).
        auto indexed_piece = [](size_t p, size_t pieces) { return pieces == 1 || p % 2 == 0; };

        const OneCallBits one = one_call_encoding({column(symbols), whole(expanded)});
        const OneCallLetters term_letters = one_call_decoding({column(one.terminated), whole(expanded)});
        const OneCallLetters open_letters = one_call_decoding({column(one.open), whole(expanded)});
        EXPECT_EQ(term_letters.letters, symbols);
        for (const Split split : SPLITS) {
            SCOPED_TRACE(split_name(split));
            const Cuts cuts = cuts_of(split, N, rng);
            const size_t pieces = cuts.size() - 1;

            Input state = empty(0, 0);
            std::vector<double> bits;
            for (size_t p = 0; p < pieces; ++p) {
                const int32_t from = cuts[p], to = cuts[p + 1];
                const std::vector<Input> inputs =
                    indexed_piece(p, pieces)
                        ? std::vector<Input>{symbols_between(symbols, from, to), whole(table), state,
                                             index_between(from, to)}
                        : std::vector<Input>{symbols_between(symbols, from, to), rows_between(expanded, from, to),
                                             state};
                const CallResult r = call_module(ENCODE_NEXT, 2, inputs);
                expect_silent_success(r);
                ASSERT_FALSE(r.raised);
                bits = concatenated(bits, r.values(0));
                state = state_of(r);
            }
            EXPECT_EQ(concatenated(bits, finish(state)), one.terminated);
            EXPECT_EQ(concatenated(bits, finish(state, "open")), one.open);

            for (const auto& [stream, whole_letters] :
                 {std::make_pair(one.terminated, term_letters), std::make_pair(one.open, open_letters)}) {
                Input decoder_state = empty(0, 0);
                std::vector<double> letters;
                Output last;
                for (size_t p = 0; p < pieces; ++p) {
                    const int32_t from = cuts[p], to = cuts[p + 1];
                    const std::vector<Input> inputs =
                        indexed_piece(p, pieces)
                            ? std::vector<Input>{column(stream), whole(table), decoder_state, index_between(from, to)}
                            : std::vector<Input>{column(stream), rows_between(expanded, from, to), decoder_state};
                    const CallResult r = call_module(DECODE_NEXT, 2, inputs);
                    expect_silent_success(r);
                    ASSERT_FALSE(r.raised);
                    EXPECT_EQ(r.outputs[0].rows, static_cast<size_t>(to - from));
                    letters = concatenated(letters, r.values(0));
                    decoder_state = state_of(r);
                    last = r.outputs[1];
                }
                EXPECT_EQ(letters, whole_letters.letters);
                expect_counts_of(last, whole_letters);
            }
        }
    }
}

// A later call may pass a longer or shorter vector that starts with the same
// stream, as long as the decoder has not read past the end of the shorter.
// Under rows 1 1 each letter writes one bit and defers none, so after n
// letters the decoder has read 16 + n elements.
TEST(StreamGateways, BitsMayChangeLengthOnlyWithinWhatWasRead)
{
    std::mt19937_64 rng(0x5eed0005);
    const Matrix halves = Matrix::repeated({1, 1}, 100);
    std::vector<double> symbols(100);
    for (double& s : symbols) s = static_cast<double>(1 + rng() % 2);
    const std::vector<double> stream = one_call_encoding({column(symbols), whole(halves)}).terminated;
    const std::vector<double> longer = concatenated(stream, random_bits(rng, 30));

    struct Case {
        const char* name;
        size_t first_length;  // elements given to the first call
        int32_t first_positions;
        size_t later_length;  // elements given to the later calls
        bool refused;
    };
    const std::vector<Case> cases = {
        {"grows after reading 40 of 40", 40, 24, longer.size(), false},
        {"grows after reading 41 of 40", 40, 25, longer.size(), true},
        {"grows after reading 16 of 60", 60, 0, longer.size(), false},
        {"shrinks to 40 after reading 40", longer.size(), 24, 40, false},
        {"shrinks to 40 after reading 41", longer.size(), 25, 40, true},
        {"shrinks to 10 before any letter", longer.size(), 0, 10, true},
        {"from 10 to the stream before any letter", 10, 0, stream.size(), true},
        {"the whole stream, then the stream with a tail", stream.size(), 99, longer.size(), true},
        {"the same length again", 50, 30, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Input first_bits = column(std::vector<double>(longer.begin(), longer.begin() + c.first_length));
        const Input later_bits = column(std::vector<double>(longer.begin(), longer.begin() + c.later_length));
        const CallResult first = call_module(DECODE_NEXT, 2, {first_bits, rows_between(halves, 0, c.first_positions),
                                                              empty(0, 0)});
        expect_silent_success(first);
        ASSERT_FALSE(first.raised);
        const Input state = state_of(first);
        // The decoder has read 16 + resolved + pending = used + 14 elements.
        EXPECT_EQ(field_value(first.outputs[1], "used") + 14, 16 + c.first_positions);

        const Input rest = rows_between(halves, c.first_positions, 100);
        const CallResult later = call_module(DECODE_NEXT, 2, {later_bits, rest, state});
        if (c.refused) {
            expect_refused(later, "ivc:bitsChanged", BITS_CHANGED);
            EXPECT_TRUE(allocated_nothing(later));
            // The caller goes on with the vector it started with.
            const CallResult again = call_module(DECODE_NEXT, 2, {first_bits, rest, state});
            expect_silent_success(again);
            const OneCallLetters one = one_call_decoding({first_bits, whole(halves)});
            EXPECT_EQ(concatenated(first.values(0), again.values(0)), one.letters);
            expect_counts_of(again.outputs.at(1), one);
        } else {
            expect_silent_success(later);
            const OneCallLetters one = one_call_decoding({later_bits, whole(halves)});
            EXPECT_EQ(concatenated(first.values(0), later.values(0)), one.letters);
            expect_counts_of(later.outputs.at(1), one);
        }
    }
}

// ---------------------------------------------------------------------------
// Failures of the coding run: the one-call modules' message at the same position

// A failure at position 5 of 8, in the second of three pieces: the pieces
// before succeed, the second fails with the one-call module's message and
// identifier, and a corrected retry from the same state gives the one-call
// result of the corrected whole.
TEST(StreamGateways, EncoderFailuresMatchTheOneCallModulesAtTheirPosition)
{
    const Matrix good = Matrix::repeated({1, 2, 1}, 8);
    const std::vector<double> good_symbols = {1, 3, 2, 2, 1, 2, 3, 1};
    struct Case {
        const char* name;
        std::vector<double> bad_row;  // row 5, empty: unchanged
        double bad_symbol;            // symbol 5
        const char* identifier;
        std::string message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"letter beyond K", {}, 4, "ivc:symbolOutOfRange", "Symbol out of range\n"},
        {"letter 0.7", {}, 0.7, "ivc:symbolOutOfRange", "Symbol out of range\n"},
        {"letter NaN", {}, nan, "ivc:symbolOutOfRange", "Symbol out of range\n"},
        {"letter -Inf", {}, -inf, "ivc:symbolOutOfRange", "Symbol out of range\n"},
        {"letter of zero count", {1, 0, 1}, 2, "ivc:zeroFrequency", "Can't encode symbol with zero frequency\n"},
        {"row of zeros", {0, 0, 0}, 1, "ivc:allFrequenciesZero", "All symbol frequencies are 0\n"},
        {"NaN in the row", {1, nan, 1}, 1, "", ""},
        {"Inf in the row", {inf, 1, 1}, 1, "", ""},
        {"negative entry", {1, -2, 1}, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix bad = good;
        if (!c.bad_row.empty()) {
            for (int32_t k = 0; k < 3; ++k) bad.data[5 + static_cast<size_t>(k) * 8] = c.bad_row[k];
        }
        std::vector<double> bad_symbols = good_symbols;
        bad_symbols[5] = c.bad_symbol;

        // The one-call modules: the whole fails, the first six positions do not.
        const CallResult whole_term = call_module(ENCODE_TERM, 1, {column(bad_symbols), whole(bad)});
        ASSERT_TRUE(whole_term.raised);
        if (c.identifier[0] != '\0') {
            EXPECT_EQ(whole_term.message, c.message);
        }
        const std::string message = whole_term.message;
        expect_clean_success(
            call_module(ENCODE_TERM, 1, {symbols_between(bad_symbols, 0, 5), rows_between(bad, 0, 5)}));

        const CallResult first = call_module(
            ENCODE_NEXT, 2, {symbols_between(bad_symbols, 0, 3), rows_between(bad, 0, 3), empty(0, 0)});
        expect_silent_success(first);
        const Input state = state_of(first);
        const CallResult failed = call_module(ENCODE_NEXT, 2, {symbols_between(bad_symbols, 3, 6),
                                                               rows_between(bad, 3, 6), state});
        expect_refused(failed, message);
        EXPECT_FALSE(failed.identifier.empty());
        if (c.identifier[0] != '\0') {
            EXPECT_EQ(failed.identifier, c.identifier);
        }
        EXPECT_EQ(failed.console, "");

        // Retried from the state it passed, with the good piece: the one-call result.
        const Pieces rest = encode_next_pieces(good, good_symbols, {3, 6, 8}, state);
        const std::vector<double> pieces = concatenated(first.values(0), rest.values);
        const OneCallBits one = one_call_encoding({column(good_symbols), whole(good)});
        EXPECT_EQ(concatenated(pieces, finish(rest.state)), one.terminated);
        EXPECT_EQ(concatenated(pieces, finish(rest.state, "open")), one.open);
    }
}

TEST(StreamGateways, DecoderFailuresMatchTheOneCallModulesAtTheirPosition)
{
    const Matrix rows = Matrix::repeated({1, 2, 1}, 4);
    const std::vector<double> stream = {0, 1, 0, 1, 1, 1, 0};  // 2 1 3 2 under rows 1 2 1
    std::vector<double> late_bad = stream;
    late_bad.resize(20, 0.0);
    late_bad.push_back(2);  // element 20: read while decoding the last letter
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* name;
        std::vector<double> bits;
        Matrix m;
        Cuts cuts;
        size_t failing_piece;  // 0-based
        const char* identifier;
        std::string message;
        std::string one_call_console;  // what ivc_decode_term prints
    };
    Matrix zero_row = rows;
    for (int32_t k = 0; k < 3; ++k) zero_row.data[2 + static_cast<size_t>(k) * 4] = 0;
    Matrix falling = rows;
    falling.data[2 + 4] = -5;
    const std::vector<Case> cases = {
        {"bad bit in the first window", {0, 1, 2, 1}, rows, {0, 0, 2, 4}, 0, "ivc:badInputBit", "bad input bit!\n", ""},
        {"NaN at index 15", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nan}, rows, {0, 2, 4}, 0, "ivc:badInputBit",
         "bad input bit!\n", ""},
        {"bad bit read in the last piece", late_bad, rows, {0, 2, 3, 4}, 2, "ivc:badInputBit", "bad input bit!\n", ""},
        {"table of zeros in the second piece", stream, zero_row, {0, 2, 3, 4}, 1, "ivc:badSymbol",
         "Internal error: bad symbol!\n", "cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n"},
        {"falling table in the second piece", stream, falling, {0, 2, 3, 4}, 1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult one = call_module(DECODE_TERM, 3, {column(c.bits), whole(c.m)});
        ASSERT_TRUE(one.raised);
        if (c.identifier[0] != '\0') {
            EXPECT_EQ(one.message, c.message);
            EXPECT_EQ(one.console, c.one_call_console);
        }
        // The one-call module does not fail on the rows before the failing piece.
        if (c.failing_piece > 0) {
            expect_clean_success(
                call_module(DECODE_TERM, 3, {column(c.bits), rows_between(c.m, 0, c.cuts[c.failing_piece])}));
        }
        Input state = empty(0, 0);
        for (size_t p = 0; p + 1 < c.cuts.size(); ++p) {
            SCOPED_TRACE("piece " + std::to_string(p + 1));
            const CallResult r =
                call_module(DECODE_NEXT, 2, {column(c.bits), rows_between(c.m, c.cuts[p], c.cuts[p + 1]), state});
            if (p < c.failing_piece) {
                expect_silent_success(r);
                state = state_of(r);
                continue;
            }
            expect_refused(r, one.message);
            EXPECT_FALSE(r.identifier.empty());
            if (c.identifier[0] != '\0') {
            EXPECT_EQ(r.identifier, c.identifier);
        }
            EXPECT_EQ(r.console, "");  // no diagnostic line from the stream module
            break;
        }
    }

    // After a failed piece the caller goes on from the state it passed: with
    // the proper rows, the one-call letters of the whole.
    const CallResult first = call_module(DECODE_NEXT, 2, {column(stream), rows_between(rows, 0, 2), empty(0, 0)});
    expect_silent_success(first);
    const Input state = state_of(first);
    expect_refused(call_module(DECODE_NEXT, 2, {column(stream), rows_of({{0, 0, 0}}), state}), "ivc:badSymbol",
                   "Internal error: bad symbol!\n");
    const Pieces rest = decode_next_pieces(column(stream), rows, {2, 3, 4}, state);
    const OneCallLetters one = one_call_decoding({column(stream), whole(rows)});
    EXPECT_EQ(concatenated(first.values(0), rest.values), one.letters);
    EXPECT_EQ(one.letters, (std::vector<double>{2, 1, 3, 2}));
    expect_counts_of(rest.last_state, one);
}

// ---------------------------------------------------------------------------
// Refusals

namespace {

// A state of each coder after a few positions of the typical exchange.
Input encoder_state()
{
    const CallResult r = call_module(ENCODE_NEXT, 2, {column({1, 3, 2}), repeated({1, 2, 1}, 3), empty(0, 0)});
    expect_silent_success(r);
    return state_of(r);
}

const Input TYPICAL_STREAM = column({0, 0, 1, 1, 1, 0, 0});

Input decoder_state()
{
    const CallResult r = call_module(DECODE_NEXT, 2, {TYPICAL_STREAM, repeated({1, 2, 1}, 3), empty(0, 0)});
    expect_silent_success(r);
    return state_of(r);
}

Input with_coder_element(Input state, size_t i, double value)
{
    ivc_host::field(state, "coder").values.at(i) = value;
    return state;
}

struct StateCase {
    std::string name;
    Input state;
    std::string message;
};

// Every way to hand a coder something that is not its own untouched state.
std::vector<StateCase> bad_states(bool encoder)
{
    const Input own = encoder ? encoder_state() : decoder_state();
    const Input other = encoder ? decoder_state() : encoder_state();
    const std::string not_a_state = encoder ? NOT_AN_ENCODER_STATE : NOT_A_DECODER_STATE;
    const std::string other_given = encoder ? DECODER_STATE_GIVEN : ENCODER_STATE_GIVEN;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::string> scalars =
        encoder ? std::vector<std::string>{"count"} : std::vector<std::string>{"count", "used", "used_open"};
    const size_t coder_size = encoder ? 4 : 6;
    const std::vector<double>& coder = ivc_host::field(own, "coder").values;

    std::vector<StateCase> cases = {
        {"a double scalar", scalar(0), not_a_state},
        {"a double row", row({0, 0, 0}), not_a_state},
        {"a char row", text("state"), not_a_state},
        {"an empty char", text(""), not_a_state},
        {"an empty single", of_kind(Kind::Single, 0, 0), not_a_state},
        {"an empty logical", of_kind(Kind::Logical, 0, 0), not_a_state},
        {"a cell", of_kind(Kind::Cell, 1, 1), not_a_state},
        {"an empty cell", of_kind(Kind::Cell, 0, 0), not_a_state},
        {"a function handle", of_kind(Kind::FunctionHandle, 1, 1), not_a_state},
        {"a struct array of two states", structure(own.fields, 1, 2), not_a_state},
        {"an empty struct array with the fields", structure(own.fields, 0, 0), not_a_state},
        {"a struct without fields", structure({}), not_a_state},
        {"an extra field", with_extra_field(own, "extra", scalar(0)), not_a_state},
        {"an extra empty field", with_extra_field(own, "x", empty(0, 0)), not_a_state},
        {"without coder", without_field(own, "coder"), not_a_state},
        {"the other coder's state", other, other_given},
        {"the other coder's state, edited", with_field(other, "count", scalar(99)), other_given},
        {"the other coder's state with an extra field", with_extra_field(other, "extra", scalar(0)), not_a_state},
        {"coder of 3 elements", with_field(own, "coder", row(std::vector<double>(coder.begin(), coder.end() - 1))),
         STATE_CHANGED},
        {"coder of one more element", with_field(own, "coder", row(concatenated(coder, {0}))), STATE_CHANGED},
        {"coder as single", with_field(own, "coder", of_kind(Kind::Single, 1, coder_size, coder)), STATE_CHANGED},
        {"coder as int32",
         with_field(own, "coder", of_kind(Kind::Int32, 1, coder_size, std::vector<double>(coder_size, 1))),
         STATE_CHANGED},
        {"coder as a cell", with_field(own, "coder", of_kind(Kind::Cell, 1, coder_size)), STATE_CHANGED},
        {"coder empty", with_field(own, "coder", empty(0, 0)), STATE_CHANGED},
        // coder is a 1 x n row: the same values in another shape are a field
        // of the wrong size, not the state.
        {"coder as a column", with_field(own, "coder", ivc_host::matrix(coder_size, 1, coder)), STATE_CHANGED},
        {"coder as a matrix", with_field(own, "coder", ivc_host::matrix(2, coder_size / 2, coder)), STATE_CHANGED},
    };
    Input complex_coder = ivc_host::field(own, "coder");
    complex_coder.complex = true;
    cases.push_back({"coder complex", with_field(own, "coder", complex_coder), STATE_CHANGED});
    Input sparse_coder = ivc_host::field(own, "coder");
    sparse_coder.sparse = true;
    cases.push_back({"coder sparse", with_field(own, "coder", sparse_coder), STATE_CHANGED});

    for (const std::string& name : scalars) {
        const double v = ivc_host::field(own, name).values.at(0);
        const Input f = ivc_host::field(own, name);
        cases.push_back({"without " + name, without_field(own, name), not_a_state});
        cases.push_back({name + " + 1", with_field(own, name, scalar(v + 1)), STATE_CHANGED});
        cases.push_back({name + " - 1", with_field(own, name, scalar(v - 1)), STATE_CHANGED});
        cases.push_back({name + " + 0.5", with_field(own, name, scalar(v + 0.5)), STATE_CHANGED});
        cases.push_back({name + " NaN", with_field(own, name, scalar(nan)), STATE_CHANGED});
        cases.push_back({name + " Inf", with_field(own, name, scalar(inf)), STATE_CHANGED});
        cases.push_back({name + " as single", with_field(own, name, of_kind(Kind::Single, 1, 1, {v})), STATE_CHANGED});
        cases.push_back({name + " as int32", with_field(own, name, of_kind(Kind::Int32, 1, 1, {v})), STATE_CHANGED});
        cases.push_back({name + " as logical", with_field(own, name, of_kind(Kind::Logical, 1, 1, {v})),
                         STATE_CHANGED});
        cases.push_back({name + " as char", with_field(own, name, of_kind(Kind::Char, 1, 1, {v})), STATE_CHANGED});
        cases.push_back({name + " as a struct", with_field(own, name, structure({{"v", f}})), STATE_CHANGED});
        cases.push_back({name + " twice", with_field(own, name, row({v, v})), STATE_CHANGED});
        cases.push_back({name + " empty", with_field(own, name, empty(0, 0)), STATE_CHANGED});
        cases.push_back({name + " in the coder's place", with_field(own, name, ivc_host::field(own, "coder")),
                         STATE_CHANGED});
    }
    for (size_t i = 0; i < coder_size; ++i) {
        const std::string at = "coder(" + std::to_string(i + 1) + ")";
        cases.push_back({at + " + 1", with_coder_element(own, i, coder[i] + 1), STATE_CHANGED});
        cases.push_back({at + " - 1", with_coder_element(own, i, coder[i] - 1), STATE_CHANGED});
        cases.push_back({at + " NaN", with_coder_element(own, i, nan), STATE_CHANGED});
        cases.push_back({at + " -Inf", with_coder_element(own, i, -inf), STATE_CHANGED});
        cases.push_back({at + " 1e300", with_coder_element(own, i, 1e300), STATE_CHANGED});
    }
    return cases;
}

}  // namespace

TEST(StreamGateways, StatesThatAreNotTheCodersOwnAreRefused)
{
    const Input symbols = column({2, 1});
    const Input rows = repeated({1, 2, 1}, 2);
    for (const bool encoder : {true, false}) {
        for (const StateCase& c : bad_states(encoder)) {
            SCOPED_TRACE(std::string(encoder ? "encoder: " : "decoder: ") + c.name);
            if (encoder) {
                const CallResult next = call_module(ENCODE_NEXT, 2, {symbols, rows, c.state});
                expect_refused(next, BAD_STATE, c.message);
                EXPECT_TRUE(allocated_nothing(next));
                const CallResult indexed = call_module(ENCODE_NEXT, 2, {symbols, rows, c.state, column({1, 2})});
                expect_refused(indexed, BAD_STATE, c.message);
                for (const char* form : {"", "open", "terminated"}) {
                    std::vector<Input> inputs{c.state};
                    if (form[0] != '\0') inputs.push_back(text(form));
                    const CallResult fin = call_module(ENCODE_FINISH, 1, inputs);
                    expect_refused(fin, BAD_STATE, c.message);
                    EXPECT_TRUE(allocated_nothing(fin));
                }
            } else {
                const CallResult next = call_module(DECODE_NEXT, 2, {TYPICAL_STREAM, rows, c.state});
                expect_refused(next, BAD_STATE, c.message);
                EXPECT_TRUE(allocated_nothing(next));
                const CallResult indexed = call_module(DECODE_NEXT, 2, {TYPICAL_STREAM, rows, c.state, row({2, 1})});
                expect_refused(indexed, BAD_STATE, c.message);
            }
        }
    }
}

// The untouched states, as returned, are taken: the table above refuses edits, not states.
TEST(StreamGateways, UntouchedStatesContinueTheStream)
{
    const CallResult next = call_module(ENCODE_NEXT, 2, {column({2}), repeated({1, 2, 1}, 1), encoder_state()});
    expect_silent_success(next);
    const CallResult head = call_module(ENCODE_NEXT, 1, {column({1, 3, 2}), repeated({1, 2, 1}, 3), empty(0, 0)});
    EXPECT_EQ(concatenated(head.values(0), concatenated(next.values(0), finish(state_of(next)))),
              (std::vector<double>{0, 0, 1, 1, 1, 0, 0}));
    const CallResult decoded = call_module(DECODE_NEXT, 2, {TYPICAL_STREAM, repeated({1, 2, 1}, 1), decoder_state()});
    expect_silent_success(decoded);
    EXPECT_EQ(decoded.values(0), std::vector<double>{2});
    EXPECT_EQ(field_value(decoded.outputs[1], "count"), 4);
    EXPECT_EQ(field_value(decoded.outputs[1], "used"), 7);
    EXPECT_EQ(field_value(decoded.outputs[1], "used_open"), 4);
}

TEST(StreamGateways, ArgumentRefusalsInTheirOrder)
{
    const Input symbols = column({1, 3, 2, 2});
    const Input rows = repeated({1, 2, 1}, 4);
    const Input table = rows_of({{1, 2, 1}, {3, 1, 1}, {1, 1, 5}});
    const Input index = column({1, 2, 3, 1});
    const Input fresh = empty(0, 0);
    const Input bad_state = scalar(1);
    const std::string three_or_four = "Three or four inputs required";
    const std::string too_many = "Too many output arguments";
    const std::string not_column = "Input symbol array must be a column vector";
    const std::string rows_differ = "Frequency array must have same num of rows as symbol array";
    const std::string symbols_class = "Input symbol array must be a real, full numeric or logical array";
    const std::string freq_class = "Frequency array must be a real, full numeric or logical array";
    const std::string not_vector = "Input bit array must be a vector";
    const std::string bits_class = "Input bit array must be a real, full numeric or logical array";
    Input complex_rows = rows;
    complex_rows.complex = true;

    struct Case {
        const char* name;
        const Module* module;
        int nlhs;
        std::vector<Input> inputs;
        const char* identifier;
        std::string message;
    };
    const Module* enc = &ENCODE_NEXT;
    const Module* dec = &DECODE_NEXT;
    const Module* fin = &ENCODE_FINISH;
    const std::vector<Case> cases = {
        // Argument counts come first, whatever else is wrong.
        {"encode: no inputs", enc, 2, {}, "ivc:badArgumentCount", three_or_four},
        {"encode: one input", enc, 2, {symbols}, "ivc:badArgumentCount", three_or_four},
        {"encode: two inputs", enc, 2, {symbols, rows}, "ivc:badArgumentCount", three_or_four},
        {"encode: five inputs, three outputs", enc, 3, {symbols, rows, fresh, index, index}, "ivc:badArgumentCount",
         three_or_four},
        {"decode: two inputs", dec, 2, {TYPICAL_STREAM, rows}, "ivc:badArgumentCount", three_or_four},
        {"decode: five inputs", dec, 2, {TYPICAL_STREAM, rows, fresh, index, index}, "ivc:badArgumentCount",
         three_or_four},
        {"finish: no inputs", fin, 1, {}, "ivc:badArgumentCount", "One or two inputs required"},
        {"finish: three inputs, two outputs", fin, 2, {fresh, text("open"), fresh}, "ivc:badArgumentCount",
         "One or two inputs required"},
        {"encode: three outputs", enc, 3, {symbols, rows, bad_state}, "ivc:tooManyOutputs", too_many},
        {"decode: three outputs", dec, 3, {TYPICAL_STREAM, rows, bad_state}, "ivc:tooManyOutputs", too_many},
        {"finish: two outputs", fin, 2, {bad_state, text("bad")}, "ivc:tooManyOutputs", too_many},
        // The state before the other arguments.
        {"encode: state before a row of symbols", enc, 2, {row({1, 3}), rows, bad_state}, BAD_STATE,
         NOT_AN_ENCODER_STATE},
        {"decode: state before a matrix of bits", dec, 2, {empty(0, 0), rows, bad_state}, BAD_STATE,
         NOT_A_DECODER_STATE},
        {"finish: state before the form", fin, 1, {bad_state, text("bad")}, BAD_STATE, NOT_AN_ENCODER_STATE},
        // Stream form.
        {"finish: 'Open'", fin, 1, {fresh, text("Open")}, "ivc:badForm", BAD_FORM},
        {"finish: 'open '", fin, 1, {fresh, text("open ")}, "ivc:badForm", BAD_FORM},
        {"finish: 'terminate'", fin, 1, {fresh, text("terminate")}, "ivc:badForm", BAD_FORM},
        {"finish: 'terminatedterminated'", fin, 1, {fresh, text("terminatedterminated")}, "ivc:badForm", BAD_FORM},
        {"finish: ''", fin, 1, {fresh, text("")}, "ivc:badForm", BAD_FORM},
        {"finish: 'open' as a column", fin, 1, {fresh, of_kind(Kind::Char, 4, 1, {'o', 'p', 'e', 'n'})},
         "ivc:badForm", BAD_FORM},
        {"finish: a number", fin, 1, {fresh, scalar(1)}, "ivc:badForm", BAD_FORM},
        {"finish: a cell", fin, 1, {fresh, of_kind(Kind::Cell, 1, 1)}, "ivc:badForm", BAD_FORM},
        {"finish: uint8 'open'", fin, 1, {fresh, of_kind(Kind::Uint8, 1, 4, {'o', 'p', 'e', 'n'})}, "ivc:badForm",
         BAD_FORM},
        // Symbols, rows and their classes, as the one-call encoders check them.
        {"encode: symbols as a row", enc, 2, {row({1, 3, 2, 2}), rows, fresh}, "ivc:symbolsNotColumn", not_column},
        {"encode: symbols 0 x 0", enc, 2, {empty(0, 0), empty(0, 0), fresh}, "ivc:symbolsNotColumn", not_column},
        {"encode: column before the index", enc, 2, {row({1, 3}), table, fresh, of_kind(Kind::Cell, 1, 1)},
         "ivc:symbolsNotColumn", not_column},
        {"encode: rows differ", enc, 2, {symbols, repeated({1, 2, 1}, 3), fresh}, "ivc:rowsDiffer", rows_differ},
        {"encode: char symbols", enc, 2, {of_kind(Kind::Char, 4, 1, {1, 3, 2, 2}), rows, fresh},
         "ivc:badSymbolsClass", symbols_class},
        {"encode: complex rows", enc, 2, {symbols, complex_rows, fresh}, "ivc:badFrequencyClass", freq_class},
        {"encode: cell table, indexed", enc, 2, {symbols, of_kind(Kind::Cell, 3, 3), fresh, index},
         "ivc:badFrequencyClass", freq_class},
        {"decode: bits 2 x 2", dec, 2, {ivc_host::matrix(2, 2, {0, 1, 0, 1}), rows, fresh}, "ivc:bitsNotVector",
         not_vector},
        {"decode: bits 0 x 0", dec, 2, {empty(0, 0), rows, fresh}, "ivc:bitsNotVector", not_vector},
        {"decode: bits before the index", dec, 2, {empty(0, 0), table, fresh, of_kind(Kind::Cell, 1, 1)},
         "ivc:bitsNotVector", not_vector},
        {"decode: char bits", dec, 2, {of_kind(Kind::Char, 1, 2, {'0', '1'}), rows, fresh}, "ivc:badBitsClass",
         bits_class},
        {"decode: struct rows", dec, 2, {TYPICAL_STREAM, of_kind(Kind::Struct, 1, 1), fresh},
         "ivc:badFrequencyClass", freq_class},
        {"decode: sizes checked after the index", dec, 2,
         {TYPICAL_STREAM, ivc_host::shape_only(1, size_t{1} << 31), fresh, of_kind(Kind::Logical, 1, 1, {1})},
         BAD_INDEX, INDEX_CLASS},
        {"decode: frequency too large", dec, 2, {TYPICAL_STREAM, ivc_host::shape_only(1, size_t{1} << 31), fresh},
         "ivc:frequencyTooLarge", "Frequency array is too large for 32-bit counts"},
        {"decode: too many positions", dec, 2, {TYPICAL_STREAM, ivc_host::shape_only(134217722, 1), fresh},
         "ivc:tooManyPositions", ivc::MSG_TOO_MANY_POSITIONS},
        {"encode: too many positions", enc, 2,
         {ivc_host::shape_only(134217722, 1), ivc_host::shape_only(134217722, 1), fresh}, "ivc:tooManyPositions",
         ivc::MSG_TOO_MANY_POSITIONS},
        {"decode: index of too many positions", dec, 2,
         {TYPICAL_STREAM, table, fresh, ivc_host::shape_only(134217722, 1)}, "ivc:tooManyPositions",
         ivc::MSG_TOO_MANY_POSITIONS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(*c.module, c.nlhs, c.inputs);
        expect_refused(r, c.identifier, c.message);
        EXPECT_TRUE(allocated_nothing(r));
        EXPECT_EQ(r.console, "");
    }
}

TEST(StreamGateways, IndexRefusals)
{
    const Input table = rows_of({{1, 2, 1}, {3, 1, 1}, {1, 1, 5}});  // C = 3
    const Input symbols = column({1, 3, 2, 2});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Input complex_index = column({1, 2, 3, 1});
    complex_index.complex = true;
    Input sparse_index = column({1, 2, 3, 1});
    sparse_index.sparse = true;

    struct Case {
        const char* name;
        Input index;
        std::string message;
    };
    std::vector<Case> cases = {
        {"logical", of_kind(Kind::Logical, 4, 1, {1, 1, 1, 1}), INDEX_CLASS},
        {"single", of_kind(Kind::Single, 4, 1, {1, 2, 3, 1}), INDEX_CLASS},
        {"char", of_kind(Kind::Char, 4, 1, {1, 2, 3, 1}), INDEX_CLASS},
        {"complex", complex_index, INDEX_CLASS},
        {"sparse", sparse_index, INDEX_CLASS},
        {"cell", of_kind(Kind::Cell, 4, 1), INDEX_CLASS},
        {"struct", structure({{"i", column({1, 2, 3, 1})}}, 4, 1), INDEX_CLASS},
        {"function handle", of_kind(Kind::FunctionHandle, 1, 1), INDEX_CLASS},
        {"2 x 2", ivc_host::matrix(2, 2, {1, 2, 3, 1}), INDEX_NOT_A_VECTOR},
        {"3 elements for 4 symbols", column({1, 2, 3}), INDEX_COUNT},
        {"5 elements for 4 symbols, as a row", row({1, 2, 3, 1, 1}), INDEX_COUNT},
        {"empty for 4 symbols", empty(0, 0), INDEX_COUNT},
    };
    // Values: a whole number from 1 to C in every class, wherever it stands.
    for (const double v : {0.0, -0.0, 4.0, 1.5, nan, inf, -inf, -1.0, 1e300, 4294967297.0}) {
        cases.push_back({"double value", column({1, 2, v, 1}), INDEX_VALUES});
    }
    cases.push_back({"double value last", row({1, 2, 3, 0}), INDEX_VALUES});
    for (const Kind kind : {Kind::Int8, Kind::Uint8, Kind::Int16, Kind::Uint16, Kind::Int32, Kind::Uint32,
                            Kind::Int64, Kind::Uint64}) {
        cases.push_back({"integer 0", of_kind(kind, 4, 1, {1, 0, 3, 1}), INDEX_VALUES});
        cases.push_back({"integer C + 1", of_kind(kind, 1, 4, {1, 2, 3, 4}), INDEX_VALUES});
        cases.push_back({"integer 127", of_kind(kind, 4, 1, {127, 2, 3, 1}), INDEX_VALUES});
    }
    for (const Kind kind : {Kind::Int8, Kind::Int16, Kind::Int32, Kind::Int64}) {
        cases.push_back({"negative integer", of_kind(kind, 4, 1, {1, 2, -1, 1}), INDEX_VALUES});
        cases.push_back({"most negative integer", of_kind(kind, 4, 1, {1, 2, -128, 1}), INDEX_VALUES});
    }
    cases.push_back({"uint32 2^32 - 1", of_kind(Kind::Uint32, 4, 1, {1, 2, 4294967295.0, 1}), INDEX_VALUES});
    cases.push_back({"int64 2^32 + 1", of_kind(Kind::Int64, 4, 1, {1, 2, 4294967297.0, 1}), INDEX_VALUES});
    cases.push_back({"uint64 2^63", of_kind(Kind::Uint64, 4, 1, {1, 2, 9223372036854775808.0, 1}), INDEX_VALUES});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + ivc_host::kind_name(c.index.kind) + ")");
        const CallResult enc = call_module(ENCODE_NEXT, 2, {symbols, table, empty(0, 0), c.index});
        expect_refused(enc, BAD_INDEX, c.message);
        EXPECT_EQ(enc.console, "");
        // The decoder takes as many positions as the index has: no count to match.
        if (c.message == INDEX_COUNT) continue;
        const CallResult dec = call_module(DECODE_NEXT, 2, {TYPICAL_STREAM, table, empty(0, 0), c.index});
        expect_refused(dec, BAD_INDEX, c.message);
        EXPECT_EQ(dec.console, "");
    }
}

// Calls with no positions, and the forms of the output count: output 1 is
// always handed over, the state only when asked for.
TEST(StreamGateways, CallingForms)
{
    const Input table = rows_of({{1, 2, 1}, {3, 1, 1}});
    struct Case {
        const char* name;
        const Module* module;
        int nlhs;
        std::vector<Input> inputs;
        size_t rows;
    };
    const std::vector<Case> cases = {
        {"encode, no output asked for", &ENCODE_NEXT, 0, {column({1, 3}), repeated({1, 2, 1}, 2), empty(0, 0)}, 1},
        {"encode, no positions", &ENCODE_NEXT, 2, {empty(0, 1), empty(0, 0), empty(0, 0)}, 0},
        {"encode, indexed, no positions", &ENCODE_NEXT, 2, {empty(0, 1), table, empty(0, 0), empty(1, 0)}, 0},
        {"decode, no output asked for", &DECODE_NEXT, 0, {TYPICAL_STREAM, repeated({1, 2, 1}, 2), empty(0, 0)}, 2},
        {"decode, indexed, no positions", &DECODE_NEXT, 2, {TYPICAL_STREAM, table, empty(0, 0), empty(0, 0)}, 0},
        {"decode, indexed, no positions, 0 x 3", &DECODE_NEXT, 2, {TYPICAL_STREAM, table, empty(0, 0), empty(0, 3)}, 0},
        {"finish, no output asked for", &ENCODE_FINISH, 0, {empty(0, 0)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(*c.module, c.nlhs, c.inputs);
        expect_silent_success(r);
        ASSERT_EQ(r.outputs.size(), static_cast<size_t>(std::max(c.nlhs, 1)));
        EXPECT_EQ(r.outputs[0].rows, c.rows);
        EXPECT_EQ(r.outputs[0].cols, 1u);
        if (c.nlhs == 2) {
            EXPECT_EQ(field_value(r.outputs[1], "count"), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Allocation failures

// Every allocating call of a few calls that allocate much, made to fail in
// turn until the call succeeds: each failure is an out-of-memory refusal that
// leaves nothing behind, and the success gives the result of the call without
// a plan. The state passed in stays valid for the retry.
TEST(StreamGateways, EveryAllocationFailureEndsCleanly)
{
    std::mt19937_64 rng(0x5eed0006);
    // 300 positions of 40 letters, 1 rare: the bit buffer comes from the host and grows.
    Matrix rare = Matrix::repeated(std::vector<double>(40, 1.0), 300);
    std::vector<double> rare_symbols(300);
    for (int32_t j = 0; j < 300; ++j) {
        rare.data[static_cast<size_t>(j)] = 0.0001;
        rare_symbols[j] = j % 3 == 0 ? 2 + static_cast<double>(rng() % 39) : 1;
    }
    const CallResult head = call_module(ENCODE_NEXT, 2, {column({1, 2}), rows_between(rare, 0, 2), empty(0, 0)});
    const Input mid_encoder = state_of(head);

    // Some 800 deferred bits: the ending does not fit the local slots.
    const Model deferring = deferring_model(100);
    const CallResult deferred =
        call_module(ENCODE_NEXT, 2, {column(deferring.symbols), whole(deferring.m), empty(0, 0)});
    const Input pending_state = state_of(deferred);
    EXPECT_GT(ivc_host::field(pending_state, "coder").values.at(2), 600);

    Input int16_symbols = column(rare_symbols);
    int16_symbols.kind = Kind::Int16;
    Input single_rows = whole(rare);
    single_rows.kind = Kind::Single;

    // An indexed model of 400 positions over 300 letters: row and table blocks from the host.
    const Matrix table = ivc_test::random_proper_matrix(rng, 5, 300);
    std::vector<double> index(400);
    for (double& v : index) v = static_cast<double>(1 + rng() % 5);
    const Matrix expanded = expanded_rows(table, index);
    const std::vector<double> indexed_symbols = ivc_test::random_letters(rng, expanded);
    const std::vector<double> indexed_stream =
        call_module(ENCODE_TERM, 1, {column(indexed_symbols), whole(expanded)}).values(0);
    const CallResult indexed_head =
        call_module(DECODE_NEXT, 2, {column(indexed_stream), rows_between(expanded, 0, 3), empty(0, 0)});

    // 2000 letters: the table does not fit the local one.
    const Matrix wide = ivc_test::random_proper_matrix(rng, 30, 2000);
    const std::vector<double> wide_symbols = ivc_test::random_letters(rng, wide);
    const std::vector<double> wide_stream = call_module(ENCODE_TERM, 1, {column(wide_symbols), whole(wide)}).values(0);
    const Input logical_stream = of_kind(Kind::Logical, wide_stream.size(), 1, wide_stream);

    struct Case {
        const char* name;
        const Module* module;
        int nlhs;
        std::vector<Input> inputs;
    };
    Input int32_index = column(std::vector<double>(index.begin() + 3, index.end()));
    int32_index.kind = Kind::Int32;
    const std::vector<Case> cases = {
        {"encode, growing, from a state", &ENCODE_NEXT, 2,
         {symbols_between(rare_symbols, 2, 300), rows_between(rare, 2, 300), mid_encoder}},
        {"encode, converted inputs", &ENCODE_NEXT, 2, {int16_symbols, single_rows, empty(0, 0)}},
        {"encode, indexed", &ENCODE_NEXT, 2, {column(indexed_symbols), whole(table), empty(0, 0), row(index)}},
        {"finish of 800 deferred bits", &ENCODE_FINISH, 1, {pending_state}},
        {"finish of 800 deferred bits, open", &ENCODE_FINISH, 1, {pending_state, text("open")}},
        {"decode, wide alphabet, converted bits", &DECODE_NEXT, 2, {logical_stream, whole(wide), empty(0, 0)}},
        {"decode, indexed, from a state", &DECODE_NEXT, 2,
         {column(indexed_stream), whole(table), state_of(indexed_head), int32_index}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult plain = call_module(*c.module, c.nlhs, c.inputs);
        expect_silent_success(plain);
        ASSERT_FALSE(plain.raised);
        EXPECT_TRUE(called(plain, "mxMalloc") || called(plain, "mxCalloc")) << "the case should take memory blocks";
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE("failing allocating call " + std::to_string(n));
            FailurePlan plan;
            plan.any = n;
            const CallResult r = call_module(*c.module, c.nlhs, c.inputs, plan);
            expect_clean(r);
            EXPECT_EQ(r.console, "");
            if (!r.raised) {
                EXPECT_EQ(n, plain.allocating_calls + 1);
                ASSERT_EQ(r.outputs.size(), plain.outputs.size());
                EXPECT_EQ(r.values(0), plain.values(0));
                if (c.nlhs == 2) {
                    EXPECT_EQ(r.outputs[1].fields.size(), plain.outputs[1].fields.size());
                }
                for (size_t f = 0; c.nlhs == 2 && f < plain.outputs[1].fields.size(); ++f) {
                    EXPECT_EQ(r.outputs[1].fields[f].values, plain.outputs[1].fields[f].values);
                }
                break;
            }
            EXPECT_EQ(r.identifier, "ivc:outOfMemory");
            EXPECT_NE(std::find(OUT_OF_MEMORY_MESSAGES.begin(), OUT_OF_MEMORY_MESSAGES.end(), r.message),
                      OUT_OF_MEMORY_MESSAGES.end())
                << r.message;
            EXPECT_TRUE(r.outputs.empty());
            ASSERT_LE(n, plain.allocating_calls);
        }
    }
}
