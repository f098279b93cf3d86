#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coding_helpers.h"

using namespace ivc_test;
using ivc::StreamForm;

namespace {

struct Step {
    int32_t letter;
    Bits bits_after;  // every bit written so far
    int32_t low, high, pending;
};

// Codes each letter under `cf` directly and compares the registers after each one.
void expect_trace(const std::vector<int32_t>& cf, const std::vector<Step>& steps, const Bits& open,
                  const Bits& terminated)
{
    const auto K = static_cast<int32_t>(cf.size()) - 1;
    for (StreamForm form : {StreamForm::Open, StreamForm::Terminated}) {
        ivc::IntervalEncoder encoder(100, ivc::standard_bit_storage(), ivc::Console{});
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("position " + std::to_string(i));
            encoder.encode_symbol(steps[i].letter, cf.data(), K);
            EXPECT_EQ(encoder.low(), steps[i].low);
            EXPECT_EQ(encoder.high(), steps[i].high);
            EXPECT_EQ(encoder.pending(), steps[i].pending);
            EXPECT_EQ(encoder.written(), static_cast<int32_t>(steps[i].bits_after.size()));
        }
        const ivc::BitSpan span = encoder.finish(form);
        EXPECT_EQ(unpacked(span), form == StreamForm::Open ? open : terminated);
    }
}

}  // namespace

TEST(Encoder, TraceOfTheTypicalExchange)
{
    expect_trace({0, 4096, 12287, 16383},
                 {{1, {0}, 0, 32769, 0},
                  {3, {0}, 0, 32775, 2},
                  {2, {0, 0, 1, 1}, 16388, 49161, 0},
                  {2, {0, 0, 1, 1}, 16396, 49165, 1}},
                 {0, 0, 1, 1}, {0, 0, 1, 1, 1, 0, 0});
}

TEST(Encoder, MiddleExpansionsOnlyDeferBits)
{
    expect_trace({0, 5461, 10922, 16383},
                 {{2, {}, 10922, 54611, 1}, {2, {}, 3636, 61887, 3}, {2, {}, 13338, 52171, 4}},
                 {}, {0, 1, 1, 1, 1, 1});
}

TEST(Encoder, EachHalvingEmitsOneBit)
{
    expect_trace({0, 8191, 16382},
                 {{1, {0}, 0, 65535, 0}, {2, {0, 1}, 0, 65535, 0}, {1, {0, 1, 0}, 0, 65535, 0}},
                 {0, 1, 0}, {0, 1, 0, 0, 1});
}

TEST(Encoder, NoSymbolsAndSingleLetterAlphabets)
{
    const Matrix none = Matrix::of_rows({}, 3);
    EXPECT_EQ(encode(none, {}, StreamForm::Open), Bits{});
    EXPECT_EQ(encode(none, {}, StreamForm::Terminated), (Bits{0, 1}));

    const Matrix one_letter = Matrix::repeated({7}, 5);
    EXPECT_EQ(encode(one_letter, {1, 1, 1, 1, 1}, StreamForm::Open), Bits{});
    EXPECT_EQ(encode(one_letter, {1, 1, 1, 1, 1}, StreamForm::Terminated), (Bits{0, 1}));
}

TEST(Encoder, SymbolValuesAreTruncatedTowardZero)
{
    const Matrix rows = Matrix::repeated({1, 2, 1}, 1);
    EXPECT_EQ(encode(rows, {2.9}, StreamForm::Terminated), encode(rows, {2}, StreamForm::Terminated));
    EXPECT_EQ(encode(rows, {3.5}, StreamForm::Terminated), encode(rows, {3}, StreamForm::Terminated));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double symbol : {0.5, -0.5, 0.0, 4.0, nan, inf, -inf, 4294967297.0, -4294967295.0}) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(failure_of([&] { encode(rows, {symbol}, StreamForm::Open); }), ivc::MSG_SYMBOL_OUT_OF_RANGE);
    }
}

TEST(Encoder, FailuresComeInTheOrderOfAPosition)
{
    // The row checks of a position come before its symbol is looked at...
    EXPECT_EQ(failure_of([] { encode(Matrix::repeated({0, 0}, 1), {9}, StreamForm::Open); }),
              ivc::MSG_ALL_FREQUENCIES_ZERO);
    // ...and a position is coded before the next row is checked.
    EXPECT_EQ(failure_of([] { encode(Matrix::of_rows({{1, 1}, {0, 0}}), {9, 1}, StreamForm::Open); }),
              ivc::MSG_SYMBOL_OUT_OF_RANGE);
    EXPECT_EQ(failure_of([] { encode(Matrix::repeated({1, 0}, 1), {2}, StreamForm::Open); }),
              ivc::MSG_ZERO_FREQUENCY);
    EXPECT_EQ(failure_of([] { encode(Matrix::of_rows({{1, 1}}, 0), {1}, StreamForm::Open); }), "");
    Matrix no_columns;
    no_columns.N = 2;
    EXPECT_EQ(failure_of([&] { encode(no_columns, {1, 1}, StreamForm::Open); }), ivc::MSG_ALL_FREQUENCIES_ZERO);
}

TEST(Encoder, RowsThatAreNotProperAreRefusedOrCodedAsTheirProperTwin)
{
    EXPECT_EQ(failure_of([] { encode(Matrix::repeated({3, -1}, 1), {1}, StreamForm::Open); }),
              ivc::MSG_IMPROPER_TABLE);
    EXPECT_EQ(encode(Matrix::repeated({-1, -2, -1}, 4), {1, 3, 2, 2}, StreamForm::Terminated),
              (Bits{0, 0, 1, 1, 1, 0, 0}));
}

// encode_symbol is safe under any table a caller hands it: the letter's share
// must lie inside 0..total <= 16384, or nothing is coded.
TEST(Encoder, EncodeSymbolRefusesTablesOutsideItsArithmetic)
{
    const std::vector<std::vector<int32_t>> tables = {
        {0, 5, 3},          // letter 1 reaches past total
        {0, -2, 4},         // negative cumulative count
        {0, 10000, 20000},  // total above 16384
        {0, 7, 5},          // letter 2 falls
    };
    const int32_t letters[] = {1, 2, 1, 2};
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(i);
        ivc::IntervalEncoder encoder(8, ivc::standard_bit_storage(), ivc::Console{});
        EXPECT_EQ(failure_of([&] { encoder.encode_symbol(letters[i], tables[i].data(), 2); }),
                  ivc::MSG_IMPROPER_TABLE);
        EXPECT_EQ(encoder.low(), 0);
        EXPECT_EQ(encoder.high(), ivc::CODE_MAX);
    }
}

TEST(Encoder, GrowthLinesAndStreamLengths)
{
    const Matrix rows = Matrix::repeated({1000, 0.001}, 60);
    const std::vector<double> symbols(60, 2.0);
    for (StreamForm form : {StreamForm::Terminated, StreamForm::Open}) {
        ConsoleRecorder console;
        const Bits bits = encode(rows, symbols, form, &console, 220);
        EXPECT_EQ(console.lines, (std::vector<std::string>{"reallocating memory for 440 ints\n",
                                                           "reallocating memory for 880 ints\n"}));
        EXPECT_EQ(bits.size(), form == StreamForm::Terminated ? 822u : 820u);
    }
}

namespace {

struct FailingResize {
    int resizes = 0;
    static ivc::BitStorage storage(FailingResize* self)
    {
        ivc::BitStorage s = ivc::standard_bit_storage();
        s.resize = [](void* context, int32_t*, int32_t) -> int32_t* {
            ++static_cast<FailingResize*>(context)->resizes;
            return nullptr;
        };
        s.context = self;
        return s;
    }
};

}  // namespace

TEST(Encoder, FailedResizeAfterItsGrowthLine)
{
    const Matrix rows = Matrix::repeated({1000, 0.001}, 60);
    const std::vector<double> symbols(60, 2.0);
    FailingResize resize;
    ConsoleRecorder console;
    std::vector<int32_t> cf(3);
    EXPECT_EQ(failure_of([&] {
                  ivc::IntervalEncoder encoder(220, FailingResize::storage(&resize), console.console());
                  ivc::encode_sequence(encoder, symbols.data(), rows.data.data(), 60, 2, cf.data(),
                                       StreamForm::Terminated);
              }),
              ivc::MSG_CANT_REALLOCATE);
    EXPECT_EQ(console.lines, std::vector<std::string>{"reallocating memory for 440 ints\n"});
    EXPECT_EQ(resize.resizes, 1);
}

TEST(Encoder, FailedInitialTake)
{
    ivc::BitStorage storage = ivc::standard_bit_storage();
    storage.take = [](void*, int32_t) -> int32_t* { return nullptr; };
    storage.release = [](void*, int32_t* block) { EXPECT_EQ(block, nullptr); };
    EXPECT_EQ(failure_of([&] { ivc::IntervalEncoder encoder(100, storage, ivc::Console{}); }),
              ivc::MSG_CANT_ALLOCATE_BITS);
}

// Each pass of the renormalisation raises written + pending by at most one, so the
// buffer never overflows even from the smallest capacity; ASan watches the writes.
TEST(Encoder, SmallestCapacityGrowsWithoutOverflow)
{
    const Matrix rows = Matrix::repeated({1, 1e-9}, 200);
    const std::vector<double> symbols(200, 2.0);
    const Bits roomy = encode(rows, symbols, StreamForm::Terminated, nullptr, 100000);
    const Bits tight = encode(rows, symbols, StreamForm::Terminated, nullptr, 4);
    EXPECT_EQ(tight, roomy);
    EXPECT_GT(roomy.size(), 200u * 10);
}

namespace {

// A bit buffer on the standard allocator that records the size of every take
// and resize, in words, and fails the `fail_at`-th resize.
struct RecordedStorage {
    std::vector<int32_t> takes;
    std::vector<int32_t> resizes;
    size_t fail_at = 0;
    ivc::BitStorage storage()
    {
        ivc::BitStorage s = ivc::standard_bit_storage();
        s.context = this;
        s.take = [](void* self, int32_t words) {
            static_cast<RecordedStorage*>(self)->takes.push_back(words);
            return ivc::standard_bit_storage().take(nullptr, words);
        };
        s.resize = [](void* self, int32_t* block, int32_t words) -> int32_t* {
            auto* me = static_cast<RecordedStorage*>(self);
            me->resizes.push_back(words);
            if (me->resizes.size() == me->fail_at) return nullptr;
            return ivc::standard_bit_storage().resize(nullptr, block, words);
        };
        return s;
    }
};

// The symbol during which each growth line was printed.
struct LineAtSymbol {
    const int32_t* symbol;
    std::vector<std::pair<int32_t, std::string>> lines;
    ivc::Console console()
    {
        return ivc::Console{[](void* self, const char* line) {
                                auto* me = static_cast<LineAtSymbol*>(self);
                                me->lines.emplace_back(*me->symbol, line);
                            },
                            this};
    }
};

}  // namespace

// Above FIRST_SLOTS the buffer is taken small and doubles silently, while the
// capacity alone decides the growth lines: each appears during the first
// symbol after which written + pending passes the capacity then in force less
// 4, as when the whole capacity is taken at once, and the bits are the same.
TEST(Encoder, BufferFollowsTheOutputWhileTheCapacityDecidesTheLines)
{
    std::mt19937 random(7);
    const int32_t N = 3000;
    std::vector<int32_t> cf = {0, 16383, 16384};  // letter 2 emits 14 bits, letter 1 defers
    std::vector<int32_t> letters(N);
    for (int32_t& s : letters) s = random() % 3 == 0 ? 1 : 2;

    for (const int32_t capacity : {5000, 4097, 100000}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        int32_t at = 0;
        LineAtSymbol console{&at, {}};
        RecordedStorage storage;
        ivc::IntervalEncoder encoder(capacity, storage.storage(), console.console());
        // What the lines must be, from written + pending after each symbol.
        std::vector<std::pair<int32_t, std::string>> expected;
        int64_t in_force = capacity;
        for (at = 0; at < N; ++at) {
            encoder.encode_symbol(letters[at], cf.data(), 2);
            while (int64_t{encoder.written()} + encoder.pending() > in_force - 4) {
                in_force *= 2;
                expected.emplace_back(at, "reallocating memory for " + std::to_string(in_force) + " ints\n");
            }
            ASSERT_LE(int64_t{encoder.written()} + encoder.pending(), int64_t{encoder.held()} - 4);
            ASSERT_EQ(encoder.capacity(), in_force);
        }
        EXPECT_EQ(console.lines, expected);
        EXPECT_EQ(storage.takes, std::vector<int32_t>{ivc::words_for(ivc::IntervalEncoder::FIRST_SLOTS)});
        // Every resize doubles the bits held, or stops short at the first
        // capacity, and takes the words for them.
        int32_t held = ivc::IntervalEncoder::FIRST_SLOTS;
        for (const int32_t words : storage.resizes) {
            const int32_t next = 2 * held > capacity && held < capacity ? capacity : 2 * held;
            EXPECT_EQ(words, ivc::words_for(next)) << "after " << held << " bits";
            held = next;
        }
        EXPECT_EQ(encoder.held(), held);
        EXPECT_LE(encoder.held(), 2 * std::max(encoder.written() + encoder.pending() + 4, int32_t{4096}));

        // The same bits as a run that never grows silently.
        const ivc::BitSpan span = encoder.finish(StreamForm::Terminated);
        ivc::IntervalEncoder whole(std::min(capacity, ivc::IntervalEncoder::FIRST_SLOTS), ivc::standard_bit_storage(),
                                   ivc::Console{});
        for (const int32_t s : letters) whole.encode_symbol(s, cf.data(), 2);
        const ivc::BitSpan reference = whole.finish(StreamForm::Terminated);
        EXPECT_EQ(unpacked(span), unpacked(reference));
    }
}

// A coding run grows its buffer towards the output its positions so far
// foretell, not by doublings alone: a steady source grows once or twice, a
// source that turns cheap or dear still never takes past the capacity nor
// grows by less than a doubling; every walk, threaded or not, takes the same
// slots and writes the bits that one symbol at a time writes.
TEST(Encoder, RunGrowsTowardsItsForetoldOutput)
{
    const int32_t N = 20000;
    const int32_t K = 40;
    // Letter 1 costs some 15 bits under a dear row and next to none under a cheap one.
    Row dear(K, 1000.0);
    dear[0] = 1.0;
    Row cheap(K, 1.0);
    cheap[0] = 1e6;
    struct Source {
        const char* name;
        bool (*is_dear)(int32_t j, std::mt19937& random);
        bool steady;
    };
    const Source sources[] = {
        {"steady", [](int32_t, std::mt19937& random) { return random() % 3 == 0; }, true},
        {"turns cheap", [](int32_t j, std::mt19937&) { return j < N / 4; }, false},
        {"turns dear", [](int32_t j, std::mt19937&) { return j >= N / 4; }, false},
    };
    const std::vector<ivc::CodePaths> paths = ivc::runnable_paths();
    for (const Source& source : sources) {
        std::mt19937 random(11);
        std::vector<Row> rows(N);
        for (int32_t j = 0; j < N; ++j) rows[j] = source.is_dear(j, random) ? dear : cheap;
        const Matrix m = Matrix::of_rows(rows);
        const std::vector<double> letters(N, 1.0);
        for (const int32_t capacity : {N * 16 + 100, 50000}) {
            SCOPED_TRACE(std::string(source.name) + ", capacity " + std::to_string(capacity));
            ConsoleRecorder reference_lines;
            ivc::IntervalEncoder whole(capacity, ivc::standard_bit_storage(), reference_lines.console());
            for (int32_t j = 0; j < N; ++j) {
                const std::vector<int32_t> cf = table_of(rows[j], ivc::TableFor::Encoder);
                whole.encode_symbol(1, cf.data(), K);
            }
            const ivc::BitSpan reference = whole.finish(StreamForm::Terminated);
            const Bits want = unpacked(reference);

            std::vector<int32_t> plain_resizes;
            for (const ivc::CodePaths& p : paths) {
                SCOPED_TRACE("workers " + std::to_string(p.tile_workers) + " lzcnt " + std::to_string(p.lzcnt));
                RecordedStorage storage;
                ConsoleRecorder lines;
                ivc::IntervalEncoder encoder(capacity, storage.storage(), lines.console());
                std::vector<int32_t> cf(K + 1);
                const ivc::BitSpan span = ivc::encode_sequence(encoder, letters.data(), m.data.data(), N, K,
                                                               cf.data(), StreamForm::Terminated, p);
                EXPECT_EQ(unpacked(span), want);
                EXPECT_EQ(lines.lines, reference_lines.lines);
                if (plain_resizes.empty()) plain_resizes = storage.resizes;
                EXPECT_EQ(storage.resizes, plain_resizes);
                // The storage is asked for words: 32 bits each, and one more.
                int64_t held = ivc::IntervalEncoder::FIRST_SLOTS;
                int64_t in_force = capacity;
                for (const int32_t words : storage.resizes) {
                    // A growth line's resize takes the doubled capacity.
                    if (held == in_force) in_force *= 2;
                    EXPECT_GE(words, ivc::words_for(static_cast<int32_t>(std::min(2 * held, in_force)))) << words;
                    EXPECT_LE(words, ivc::words_for(static_cast<int32_t>(in_force))) << words;
                    held = words == ivc::words_for(static_cast<int32_t>(in_force)) ? in_force : (words - 1) * 32;
                }
                EXPECT_EQ(ivc::words_for(encoder.held()), ivc::words_for(static_cast<int32_t>(held)));
                EXPECT_LE(int64_t{encoder.written()} + encoder.pending() + 4, encoder.held());
                // Doubling alone would grow six times.
                if (source.steady && capacity > N * 15) {
                    EXPECT_LE(storage.resizes.size(), 2u);
                }
            }
        }
    }
}

// A silent doubling that fails ends the run as a failed growth does, with no
// line; the first take alone fails as the bit buffer.
TEST(Encoder, FailedSilentGrowthIsAFailedReallocation)
{
    const std::vector<int32_t> cf = {0, 16383, 16384};
    RecordedStorage storage;
    storage.fail_at = 1;
    ConsoleRecorder console;
    ivc::IntervalEncoder encoder(1000000, storage.storage(), console.console());
    EXPECT_EQ(failure_of([&] {
                  for (int32_t i = 0; i < 1000; ++i) encoder.encode_symbol(2, cf.data(), 2);
              }),
              ivc::MSG_CANT_REALLOCATE);
    EXPECT_EQ(storage.resizes, std::vector<int32_t>{ivc::words_for(2 * ivc::IntervalEncoder::FIRST_SLOTS)});
    EXPECT_TRUE(console.lines.empty());
}
