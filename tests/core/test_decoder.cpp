#include <gtest/gtest.h>

#include <limits>

#include "coding_helpers.h"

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
        ivc::build_cf(rows.data.data(), 4, 2, j, cf.data(), ivc::Checks::Off);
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
