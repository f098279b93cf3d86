#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "coding_helpers.h"
#include "model/build_cf_tiled.h"
#include "reference_decoder.h"

using namespace ivc_test;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecodeCase {
    const char* name;
    Matrix rows;
    std::vector<double> bits;
    std::vector<double> letters;
    int32_t terminated_length, open_length, count;
};

const Matrix halves = Matrix::repeated({1, 1}, 3);       // cf 0 8191 16382
const Matrix quarters = Matrix::repeated({1, 2, 1}, 4);  // cf 0 4096 12287 16383
const std::vector<double> example2_stream = {0, 1, 0, 1, 1, 1, 0};

}  // namespace

TEST(Decoder, StreamsAndWhatTheDecoderMakesOfThem)
{
    const std::vector<DecodeCase> cases = {
        {"bit order, terminated", halves, {1, 0, 1, 0, 1}, {2, 1, 2}, 5, 3, 3},
        {"bit order, open", halves, {1, 0, 1}, {2, 1, 2}, 5, 3, 3},
        {"bits between 0 and 1 read as 0", halves, {1, 0.5, 1, 0.5, 1}, {2, 1, 2}, 5, 3, 3},
        {"-0 and 0.999 read as 0", halves, {1, -0.0, 1, 0.999, 1}, {2, 1, 2}, 5, 3, 3},
        {"deferred bits, terminated", quarters, example2_stream, {2, 1, 3, 2}, 7, 5, 4},
        {"trailing bits change nothing", quarters, concat(example2_stream, {1, 1, 0}), {2, 1, 3, 2}, 7, 5, 4},
        {"open stream: filler decides the last letter", quarters, {0, 1, 0, 1, 1}, {2, 1, 3, 1}, 8, 6, 4},
        {"cut by one element", quarters, {0, 1, 0, 1, 1, 1}, {2, 1, 3, 2}, 7, 5, 4},
        {"only the first two rows", Matrix::repeated({1, 2, 1}, 2), example2_stream, {2, 1}, 4, 2, 2},
        {"terminated, last letter emits nothing", quarters, {0, 0, 1, 0, 1, 0, 1, 1}, {1, 2, 3, 2}, 8, 5, 4},
        {"open stream stops where its bits end", quarters, {0, 0, 1, 0, 1}, {1, 2, 3, 0}, 7, 5, 3},
        {"no positions", Matrix::of_rows({}, 3), {0, 1}, {}, 2, 0, 0},
        {"one letter, terminated", Matrix::repeated({1}, 3), {0, 1}, {1, 1, 1}, 2, 0, 3},
        {"one letter, empty stream", Matrix::repeated({1}, 3), {}, {1, 0, 0}, 2, 0, 1},
        {"empty stream takes the first letter with a count", Matrix::repeated({0, 3, 1}, 2), {}, {2, 0}, 2, 0, 1},
        {"single position, terminated", Matrix::repeated({1, 2, 1}, 1), {1, 1, 0}, {3}, 3, 1, 1},
        {"single position, open stream 1", Matrix::repeated({1, 2, 1}, 1), {1}, {2}, 3, 0, 1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.bits, c.rows);
        EXPECT_EQ(d.letters, c.letters);
        EXPECT_EQ(d.terminated_length, c.terminated_length);
        EXPECT_EQ(d.open_length, c.open_length);
        EXPECT_EQ(d.count, c.count);
    }
}

TEST(Decoder, WorkedExampleRegisters)
{
    const Matrix rows = Matrix::repeated({1, 3}, 4);  // cf 0 4096 16383
    const std::vector<double> bits = {0, 0, 1, 0, 0, 0};
    ivc::IntervalDecoder decoder;
    decoder.start(bits.data(), 6, ivc::Console{});
    EXPECT_EQ(decoder.value(), 8192);

    struct After {
        int32_t letter, low, high, value, resolved, pending;
    };
    const After expected[] = {{1, 0, 32769, 16385, 1, 0},
                              {2, 8193, 32769, 16385, 1, 0},
                              {2, 14337, 32769, 16385, 1, 0},
                              {1, 16392, 53255, 32778, 2, 2}};
    std::vector<int32_t> cf(3);
    for (int32_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        ivc::build_cf(rows.data.data(), 4, 2, j, cf.data(), ivc::TableFor::Decoder);
        EXPECT_EQ(decoder.decode_symbol(cf.data(), 2), expected[j].letter);
        EXPECT_EQ(decoder.low(), expected[j].low);
        EXPECT_EQ(decoder.high(), expected[j].high);
        EXPECT_EQ(decoder.value(), expected[j].value);
        EXPECT_EQ(decoder.resolved(), expected[j].resolved);
        EXPECT_EQ(decoder.pending(), expected[j].pending);
    }
    EXPECT_EQ(decoder.stream_length(ivc::StreamForm::Terminated), 6);
    EXPECT_EQ(decoder.stream_length(ivc::StreamForm::Open), 2);

    // Its open stream: the filler bits 1, 0, 1 stand in for the rest, across letters.
    const Decoded open = decode({0, 0}, rows);
    EXPECT_EQ(open.letters, (std::vector<double>{1, 1, 0, 0}));
    EXPECT_EQ(open.count, 2);
    EXPECT_EQ(open.open_length, 3);
    EXPECT_EQ(open.terminated_length, 5);
}

// A terminated stream of length L is read up to element L + 13 and no further.
TEST(Decoder, ElementsAreTestedOnlyWhenRead)
{
    std::vector<double> read = concat(example2_stream, std::vector<double>(13, 0.0));
    read.push_back(2);
    EXPECT_EQ(failure_of([&] { decode(read, quarters); }), ivc::MSG_BAD_INPUT_BIT);

    std::vector<double> unread = concat(example2_stream, std::vector<double>(14, 0.0));
    unread.push_back(2);
    const Decoded d = decode(unread, quarters);
    EXPECT_EQ(d.letters, (std::vector<double>{2, 1, 3, 2}));
    EXPECT_EQ(d.terminated_length, 7);

    for (double bad : {2.0, -1.0, NaN, 1.0000000000000002, -1e-300}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure_of([&] { decode({1, 0, bad}, halves); }), ivc::MSG_BAD_INPUT_BIT);
    }
}

TEST(Decoder, InitialLoadTestsTheFirstSixteenElementsEvenWithoutPositions)
{
    const Matrix none = Matrix::of_rows({}, 2);
    std::vector<double> bits(20, 0.0);
    bits[15] = 2;
    EXPECT_EQ(failure_of([&] { decode(bits, none); }), ivc::MSG_BAD_INPUT_BIT);
    bits[15] = 0;
    bits[16] = 2;
    const Decoded d = decode(bits, none);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.terminated_length, 2);
    EXPECT_EQ(d.open_length, 0);
}

TEST(Decoder, TablesOfZerosFailAsBadSymbolsAfterTheDiagnosticLine)
{
    const std::vector<Matrix> zero_tables = {
        Matrix::repeated({0, 0, 0}, 2),
        Matrix::repeated({1, 1e300 * 1e300, 1}, 1),  // an infinite entry
        Matrix::repeated({0}, 1),
        Matrix::of_rows({{}}),                       // one position, no columns
    };
    for (const Matrix& rows : zero_tables) {
        SCOPED_TRACE(rows.K);
        ConsoleRecorder console;
        EXPECT_EQ(failure_of([&] { decode({1, 0, 1}, rows, &console); }), ivc::MSG_BAD_SYMBOL);
        EXPECT_EQ(console.lines, std::vector<std::string>{"cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n"});
    }
}

TEST(Decoder, OtherImproperTablesAreRefusedBeforeNarrowing)
{
    Row wide(20000, 1.0);
    wide[0] = 1000000;
    for (const Matrix& rows : {Matrix::repeated({3, -1}, 2), Matrix::repeated(wide, 1)}) {
        ConsoleRecorder console;
        EXPECT_EQ(failure_of([&] { decode({1, 1, 0, 1}, rows, &console); }), ivc::MSG_IMPROPER_TABLE);
        EXPECT_TRUE(console.lines.empty());
    }
    // A direct caller's table that is not all zero but has total 0.
    ivc::IntervalDecoder decoder;
    decoder.start(nullptr, 0, ivc::Console{});
    const int32_t cf[] = {0, 5, 0};
    EXPECT_EQ(failure_of([&] { decoder.decode_symbol(cf, 2); }), ivc::MSG_IMPROPER_TABLE);
}

// After the initial load, an element strictly between 0 and 1 enters value as
// the double sum 2 * value + b truncated toward zero: 0 or 1 by the value it
// meets. Rows 1 1 make position 0 one lower-half expansion, so the element
// after a 16-bit window holding v is shifted in at value v.
TEST(Decoder, ElementsBetweenZeroAndOneReadByTheValueTheyMeet)
{
    const double just_below_one = 1.0 - 0x1p-53;  // prints as 0.9999999999999999
    const double near_one = 1.0 - 1e-14;
    const double tiny = 5e-324;
    struct Case {
        int32_t v;
        double b;
        int32_t bit;  // what the element reads as
    };
    const Case cases[] = {
        {0, just_below_one, 0}, {1, just_below_one, 1}, {63, just_below_one, 1}, {30000, just_below_one, 1},
        {0, near_one, 0},       {1, near_one, 0},       {63, near_one, 0},       {64, near_one, 1},
        {30000, near_one, 1},   {0, 0.5, 0},            {64, 0.5, 0},            {30000, 0.5, 0},
        {0, tiny, 0},           {30000, tiny, 0},       {0, -0.0, 0},            {30000, -0.0, 0},
        {0, 1.0, 1},            {30000, 0.0, 0},
    };
    const Matrix halves_once = Matrix::repeated({1, 1}, 1);
    for (const Case& c : cases) {
        std::vector<double> bits;
        for (int i = 15; i >= 0; --i) bits.push_back(static_cast<double>(c.v >> i & 1));
        bits.push_back(c.b);
        bits.resize(64, 0.0);  // room for the look-ahead
        ivc::IntervalDecoder decoder;
        decoder.start(bits.data(), static_cast<int32_t>(bits.size()), ivc::Console{nullptr, nullptr});
        std::vector<int32_t> cf(3);
        ivc::build_cf(halves_once.data.data(), 1, 2, 0, cf.data(), ivc::TableFor::Decoder);
        EXPECT_EQ(decoder.decode_symbol(cf.data(), 2), 1);
        EXPECT_EQ(decoder.value(), 2 * c.v + c.bit) << "v " << c.v << " b " << c.b;
    }
    // In the initial load each element adds its own truncation: 0 for all of these.
    for (const double b : {just_below_one, near_one, 0.5, tiny, -0.0}) {
        std::vector<double> window(15, 1.0);
        window.push_back(b);
        ivc::IntervalDecoder decoder;
        decoder.start(window.data(), 16, ivc::Console{nullptr, nullptr});
        EXPECT_EQ(decoder.value(), 0xFFFE) << "b " << b;
    }
}

// Sixteen 1s, then elements just below 1: every shift meets a value of at
// least 1, so each reads as 1, and the letters are all 2.
TEST(Decoder, ElementsJustBelowOneAfterAFullWindow)
{
    std::vector<double> bits(16, 1.0);
    bits.resize(22, 1.0 - 0x1p-53);
    const Decoded got = decode(bits, Matrix::repeated({1, 1}, 20));
    EXPECT_EQ(got.letters, std::vector<double>(20, 2.0));
    EXPECT_EQ(got.count, 20);
}

// The decoder against the format written out step by step, on inputs full of
// elements that are not 0 or 1, and of invalid ones, where the look-ahead and
// the closed-form renormalisation must step aside.
TEST(Decoder, MatchesTheStepByStepReadingOfTheFormat)
{
    std::mt19937_64 rng(99);
    const double odd[] = {1.0 - 0x1p-53, 1.0 - 1e-14, 0.5, 5e-324, -0.0, 0.999, 1e-300, 2.0, -1.0, NaN};
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t K = 1 + static_cast<int32_t>(rng() % 40);
        const int32_t N = static_cast<int32_t>(rng() % 120);
        const Matrix m = random_proper_matrix(rng, N, K);
        std::vector<double> bits(rng() % 400);
        const uint64_t odd_share = rng() % 64;
        for (double& b : bits) {
            const uint64_t r = rng() % 1024;
            b = r < odd_share ? odd[r % (trial % 3 == 0 ? 10 : 7)] : static_cast<double>(r & 1);
        }
        const ReferenceRun want = reference_decode(bits, m);
        Decoded got;
        const std::string failure = failure_of([&] { got = decode(bits, m); });
        ASSERT_EQ(failure, want.failure) << "trial " << trial;
        if (!failure.empty()) continue;
        EXPECT_EQ(got.letters, want.letters) << "trial " << trial;
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.open_length, want.resolved);
        EXPECT_EQ(got.terminated_length, want.resolved + want.pending + 2);
    }
}

namespace {

// Proper tables of K letters for the searches: steps, runs of equal entries,
// leading zeros, the total reached early, one letter holding the whole total
// (in the middle, last, first), and the largest total.
using TableMaker = std::function<std::vector<int32_t>(std::mt19937_64&, int32_t)>;
std::vector<std::pair<const char*, TableMaker>> search_table_shapes()
{
    const auto steps_from = [](std::mt19937_64& g, int32_t K, int32_t first, int32_t last, int32_t zero_in_four) {
        std::vector<int32_t> cf(static_cast<size_t>(K) + 1, 0);
        for (int32_t k = 1; k <= K; ++k) {
            const bool grows = k >= first && k <= last && static_cast<int32_t>(g() % 4) >= zero_in_four;
            cf[k] = cf[k - 1] + (grows ? 1 + static_cast<int32_t>(g() % 8) : 0);
        }
        // Scaled down to a proper total, keeping the order.
        const int64_t total = std::max(cf[K], 1);
        for (int32_t& c : cf) c = static_cast<int32_t>(int64_t{c} * std::min<int64_t>(total, ivc::MAX_TOTAL) / total);
        if (cf[K] == 0) cf[K] = 1;
        return cf;
    };
    return {
        {"steps", [steps_from](std::mt19937_64& g, int32_t K) { return steps_from(g, K, 1, K, 0); }},
        {"steps and equal neighbours", [steps_from](std::mt19937_64& g, int32_t K) { return steps_from(g, K, 1, K, 2); }},
        {"leading zeros", [steps_from](std::mt19937_64& g, int32_t K) { return steps_from(g, K, K / 2 + 1, K, 1); }},
        {"the total reached early", [steps_from](std::mt19937_64& g, int32_t K) { return steps_from(g, K, 1, K / 3, 1); }},
        {"one letter in the middle", [steps_from](std::mt19937_64& g, int32_t K) {
             const auto at = 1 + static_cast<int32_t>(g() % static_cast<uint64_t>(K));
             return steps_from(g, K, at, at, 0);
         }},
        {"the last letter", [steps_from](std::mt19937_64& g, int32_t K) { return steps_from(g, K, K, K, 0); }},
        {"the first letter", [steps_from](std::mt19937_64& g, int32_t K) { return steps_from(g, K, 1, 1, 0); }},
        {"the largest total", [](std::mt19937_64&, int32_t K) {
             std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
             for (int32_t k = 0; k <= K; ++k) cf[k] = static_cast<int32_t>(int64_t{k} * ivc::MAX_TOTAL / K);
             return cf;
         }},
    };
}

// cf as row `row` of a tile's interleaved tables, the other rows' entries random.
std::vector<int32_t> tile_holding(std::mt19937_64& rng, const std::vector<int32_t>& cf, int32_t K, int32_t row)
{
    std::vector<int32_t> tile(static_cast<size_t>(K + 1) * ivc::TILE_ROWS);
    for (int32_t& e : tile) e = static_cast<int32_t>(rng() % (ivc::MAX_TOTAL + 1));
    for (int32_t k = 0; k <= K; ++k) tile[static_cast<size_t>(k) * ivc::TILE_ROWS + row] = cf[k];
    return tile;
}

// The letter whose share of range holds target, by a count of the entries below it.
int32_t letter_by_count(const std::vector<int32_t>& cf, int32_t range, int32_t target)
{
    return static_cast<int32_t>(
        std::partition_point(cf.begin() + 1, cf.end(), [&](int32_t c) { return c * range < target; }) - cf.begin());
}

struct RangeAndTarget {
    int32_t range;
    int32_t target;
};

// The targets at the boundaries of each letter's share of three ranges: each
// entry's product with the range, and one either side of it, within 1 .. the
// last entry's product.
std::vector<RangeAndTarget> boundary_targets(const std::vector<int32_t>& cf, int32_t K)
{
    std::vector<RangeAndTarget> targets;
    for (const int32_t range : {16386, 40961, 65536}) {
        const int32_t most = cf[K] * range;
        for (int32_t k = 0; k <= K; ++k) {
            for (const int32_t shift : {-1, 0, 1}) {
                targets.push_back({range, std::clamp(cf[k] * range + shift, 1, most)});
            }
        }
    }
    return targets;
}

}  // namespace

// The search of the decoding runs above 32 letters (the ends of sixteen blocks
// compared at once, then a binary search in one block) against the binary
// search, and both against a count: K around 32 and the block sizes, powers of
// two and their neighbours; tables with leading zeros, runs of equal entries
// and one letter holding the whole total; each entry's product with the range
// as target, and one either side of it (the boundaries of each letter's share),
// held in a tile's layout among other tables' entries as well as alone.
TEST(Decoder, TheSampledLetterSearchFindsTheBinarySearchsLetter)
{
    std::mt19937_64 rng(3232);
    const auto makers = search_table_shapes();
    for (const int32_t K : {33, 34, 47, 48, 63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1000,
                            4095, 4096, 4097, 20000}) {
        for (const auto& [shape, make] : makers) {
            const std::vector<int32_t> cf = make(rng, K);
            ASSERT_TRUE(ivc::table_is_proper(cf.data(), K)) << shape;
            // The same table as row 5 of a tile, beside entries that are not its own.
            const std::vector<int32_t> tile = tile_holding(rng, cf, K, 5);
            for (const auto& [range, target] : boundary_targets(cf, K)) {
                const int32_t want = letter_by_count(cf, range, target);
                SCOPED_TRACE(testing::Message() << shape << ", K " << K << ", range " << range << ", target "
                                                << target);
                ASSERT_EQ(ivc::first_letter_above_by(false, cf.data(), 1, K, range, target), want);
                ASSERT_EQ(ivc::first_letter_above_by(true, cf.data(), 1, K, range, target), want);
                ASSERT_EQ(ivc::first_letter_above_by(true, tile.data() + 5, ivc::TILE_ROWS, K, range, target), want);
            }
        }
    }
}

// The searches of the step for few letters (the one-by-one count and the
// SSE2 search on the interleaved tile over 16 or 32 entries, those past K read
// at K's) against a count, on every path: the table in each row of a tile
// among other tables' entries, each entry's product with the range as target
// and one either side of it.
TEST(Decoder, TheSearchesAtFewLettersFindTheCountsLetter)
{
    std::mt19937_64 rng(1617);
    for (const int32_t K : {3, 4, 5, 8, 9, 12, 15, 16, 17, 20, 24, 30, 31, 32}) {
        for (const auto& [shape, make] : search_table_shapes()) {
            for (int32_t row = 0; row < ivc::TILE_ROWS; ++row) {
                const std::vector<int32_t> cf = make(rng, K);
                ASSERT_TRUE(ivc::table_is_proper(cf.data(), K)) << shape;
                const std::vector<int32_t> tile = tile_holding(rng, cf, K, row);
                for (const auto& [range, target] : boundary_targets(cf, K)) {
                    const int32_t want = letter_by_count(cf, range, target);
                    for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
                        SCOPED_TRACE(testing::Message() << shape << ", K " << K << ", row " << row << ", range "
                                                        << range << ", target " << target << ", vector search "
                                                        << paths.vector_search << ", sse4.1 "
                                                        << paths.sse41_products);
                        ASSERT_EQ(ivc::first_of_few_letters_by(paths, tile.data(), K, row, range, target), want);
                    }
                }
            }
        }
    }
}

// The runs with steps of their own (two letters, sixteen, 3 to 15 and 17 to
// 32 letters), the generic copy for 17 to 31 letters (without the vector
// search) and the block-wise letter search above 32 letters against the
// format read step by step, on every path: tiles
// and the rows after them, cut streams, elements that are not 0 or 1 (where
// the look-ahead runs short right after a narrowing), and a row of zeros or
// (from 3 letters) an improper one among proper ones, whose failure (and the
// zeros' diagnostic line) must come at its own position.
TEST(Decoder, TheStepsForTwoAndFewLettersMatchTheStepByStepReading)
{
    std::mt19937_64 rng(1616);
    const double odd[] = {1.0 - 0x1p-53, 1.0 - 1e-14, 0.5, 5e-324, -0.0, 0.999, 2.0, NaN};
    for (const int32_t K : {2, 3, 5, 8, 15, 16, 17, 24, 31, 32, 40, 256}) {
        for (int trial = 0; trial < 150; ++trial) {
            const int32_t N = static_cast<int32_t>(rng() % 90);
            Matrix m = random_proper_matrix(rng, N, K);
            if (N > 0 && trial % 5 == 0) {
                const int32_t zero_row = static_cast<int32_t>(rng() % N);
                for (int32_t k = 0; k < K; ++k) m.data[zero_row + static_cast<size_t>(k) * N] = 0.0;
            }
            // The largest frequency of a row negated makes an improper table
            // (early enough for the bits to reach it).
            if (N > 0 && K >= 3 && trial % 5 == 2) {
                double* row = m.data.data() + rng() % std::min<int32_t>(N, 20);
                double* largest = row;
                for (int32_t k = 1; k < K; ++k) largest = row[k * N] > *largest ? row + k * N : largest;
                *largest = -*largest;
            }
            std::vector<double> bits(rng() % 300);
            const uint64_t odd_share = trial % 3 == 0 ? 0 : rng() % 48;
            for (double& b : bits) {
                const uint64_t r = rng() % 1024;
                b = r < odd_share ? odd[r % (trial % 4 == 0 ? 8 : 6)] : static_cast<double>(r & 1);
            }
            const ReferenceRun want = reference_decode(bits, m);
            for (const ivc::CodePaths& paths : ivc::runnable_paths()) {
                SCOPED_TRACE(testing::Message() << "K " << K << " trial " << trial << " lzcnt " << paths.lzcnt
                                                << " vector search " << paths.vector_search << " sse4.1 "
                                                << paths.sse41_products << " workers " << paths.tile_workers);
                Decoded got;
                ConsoleRecorder console;
                const std::string failure = failure_of([&] { got = decode(bits, m, &console, paths); });
                ASSERT_EQ(failure, want.failure);
                if (failure == ivc::MSG_BAD_SYMBOL) {
                    EXPECT_EQ(console.lines.size(), 1u);
                } else {
                    EXPECT_TRUE(console.lines.empty());
                }
                if (!failure.empty()) continue;
                EXPECT_EQ(got.letters, want.letters);
                EXPECT_EQ(got.count, want.count);
                EXPECT_EQ(got.open_length, want.resolved);
                EXPECT_EQ(got.terminated_length, want.resolved + want.pending + 2);
                // The registers and look-ahead the run leaves go on as the
                // plain step reads: the rows after a split, one by one.
                if (want.count < 2) continue;
                const int32_t split = 1 + (trial * 7) % (want.count - 1);
                Matrix head;
                head.N = split;
                head.K = K;
                for (int32_t k = 0; k < K; ++k) {
                    for (int32_t j = 0; j < split; ++j) {
                        head.data.push_back(m.data[j + static_cast<size_t>(k) * N]);
                    }
                }
                ivc::IntervalDecoder decoder;
                decoder.start(bits.data(), static_cast<int32_t>(bits.size()), console.console());
                std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
                std::vector<double> letters(static_cast<size_t>(want.count), 0.0);
                ASSERT_EQ(ivc::decode_sequence(decoder, head.data.data(), split, K, cf.data(), letters.data(), paths),
                          split);
                for (int32_t j = split; j < want.count; ++j) {
                    ivc::build_cf(m.data.data(), N, K, j, cf.data(), ivc::TableFor::Decoder);
                    letters[j] = decoder.decode_symbol(cf.data(), K);
                }
                EXPECT_EQ(letters, std::vector<double>(want.letters.begin(), want.letters.begin() + want.count))
                    << "split " << split;
                EXPECT_EQ(decoder.resolved(), want.resolved);
                EXPECT_EQ(decoder.pending(), want.pending);
            }
        }
    }
}
