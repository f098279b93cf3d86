/*
 * Runs the encoder modules against the recording test host and checks the bits, the growth
 * messages, the order of host calls and every kind of refusal. Inputs go through call_module, and
 * the CallResult is compared with fixed values or, in one test, with the core encoder run
 * directly. Two sets of constants carry most tests: a short typical message, and sixty costly
 * symbols that make the bit buffer grow twice. Much of the checking concerns that buffer, because
 * its capacity decides which growth lines are printed. The tests are independent and can run in
 * any order.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encoder/interval_encoder.h"
#include "gateway_helpers.h"

using namespace gateway_test;
using ivc_host::ENCODE_OPEN;
using ivc_host::ENCODE_TERM;
using ivc_host::ENCODERS;
using ivc_host::FailurePlan;
using ivc_host::Kind;
using ivc_host::column;
using ivc_host::empty;
using ivc_host::of_kind;
using ivc_host::shape_only;

namespace {

// One letter per position, numbered from 1, as a column. With the rows below it encodes to 0 0 1 1
// open and 0 0 1 1 1 0 0 terminated.
const Input TYPICAL_SYMBOLS = column({1, 3, 2, 2});
const Input TYPICAL_ROWS = repeated({1, 2, 1}, 4);

// Sixty positions under 1000 : 0.001, each coding the rare letter: the bit
// buffer of 220 slots grows twice.
const Input GROWTH_SYMBOLS = column(std::vector<double>(60, 2));
// The capacity is 60 * 2 + 100 = 220 bits. The stream takes 822 bits, about 13.7 for each symbol,
// so doubling passes through 440 and stops at 880. Changing the symbol count or the ratio would
// change GROWTH_LINES and the plans that rely on exactly two growths.
const Input GROWTH_ROWS = repeated({1000, 0.001}, 60);
const char GROWTH_LINES[] = "reallocating memory for 440 ints\nreallocating memory for 880 ints\n";

}  // namespace

TEST(EncoderGateway, TypicalExchange)
{
    // The terminated stream is the open one followed by its closing bits, here 1 0 0, so the two
    // expected vectors must share their first four values.
    const CallResult term = call_module(ENCODE_TERM, 1, {TYPICAL_SYMBOLS, TYPICAL_ROWS});
    expect_clean_success(term);
    ASSERT_EQ(term.outputs.size(), 1u);
    EXPECT_EQ(term.outputs[0].rows, 7u);
    EXPECT_EQ(term.outputs[0].cols, 1u);
    EXPECT_EQ(term.values(0), (std::vector<double>{0, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(term.outputs[0].constructor, "mxCreateDoubleMatrix_700");
    EXPECT_EQ(term.console, "");

    const CallResult open = call_module(ENCODE_OPEN, 1, {TYPICAL_SYMBOLS, TYPICAL_ROWS});
    expect_clean_success(open);
    EXPECT_EQ(open.values(0), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(open.outputs[0].constructor, "mxCreateDoubleMatrix_700");
}

TEST(EncoderGateway, HostSeesTheDocumentedOrderOfOperations)
{
    const CallResult r = call_module(ENCODE_TERM, 1, {TYPICAL_SYMBOLS, TYPICAL_ROWS});
    // The bit buffer is taken before the input data is fetched, and the output only after
    // encoding, when its length is known. The block sizes follow from N = 4 and K = 3: a capacity
    // of 4 * 3 + 100 = 112 bits needs 112 / 32 = 3 words and one more, and the table has 3 + 1
    // entries of 4 bytes.
    EXPECT_EQ(r.call_texts(), (std::vector<std::string>{
                                  "mxGetN(in1)",
                                  "mxGetN(in2)",
                                  "mxGetM(in1)",
                                  "mxGetM(in2)",
                                  "mxCalloc(4, 4) -> b1",
                                  "mxGetPr(in1)",
                                  "mxGetPr(in2)",
                                  "mxMalloc(16) -> b2",
                                  "mxCreateDoubleMatrix_700(7, 1, real) -> a1",
                                  "mxGetPr(a1)",
                                  "mxFree(b1)",
                                  "mxFree(b2)",
                              }));
}

TEST(EncoderGateway, GrowthLinesAndOrderOfTheGrowthCase)
{
    const CallResult term = call_module(ENCODE_TERM, 1, {GROWTH_SYMBOLS, GROWTH_ROWS});
    expect_clean_success(term);
    EXPECT_EQ(term.console, GROWTH_LINES);
    EXPECT_EQ(term.values(0).size(), 822u);
    // Each growth line comes before its mxRealloc, so the line is on the console even if that call
    // fails. Sizes are in words of 32 bits plus one: 220 bits give 7 words, 440 give 14 or 56
    // bytes, and 880 give 28 or 112 bytes. The block keeps the label b1 through both growths and
    // is freed once.
    EXPECT_EQ(term.call_texts(), (std::vector<std::string>{
                                     "mxGetN(in1)",
                                     "mxGetN(in2)",
                                     "mxGetM(in1)",
                                     "mxGetM(in2)",
                                     "mxCalloc(7, 4) -> b1",
                                     "mxGetPr(in1)",
                                     "mxGetPr(in2)",
                                     "mxMalloc(12) -> b2",
                                     "mexPrintf(\"reallocating memory for 440 ints\\n\")",
                                     "mxRealloc(b1, 56) -> b1",
                                     "mexPrintf(\"reallocating memory for 880 ints\\n\")",
                                     "mxRealloc(b1, 112) -> b1",
                                     "mxCreateDoubleMatrix_700(822, 1, real) -> a1",
                                     "mxGetPr(a1)",
                                     "mxFree(b1)",
                                     "mxFree(b2)",
                                 }));

    // Leaving out the two closing bits gives 820 instead of 822, still above 440, so the open
    // encoder prints the same two lines.
    const CallResult open = call_module(ENCODE_OPEN, 1, {GROWTH_SYMBOLS, GROWTH_ROWS});
    expect_clean_success(open);
    EXPECT_EQ(open.console, GROWTH_LINES);
    EXPECT_EQ(open.values(0).size(), 820u);
}

// The initial capacity N * min(K, 16) + 100 must give the growth lines (and
// bits) that N * K + 100 gives, for every K: compare with the core run at the
// larger capacity, on rows that push many bits per symbol.
TEST(EncoderGateway, SmallerInitialCapacityKeepsTheGrowthLines)
{
    std::mt19937 random(20240611);
    // Up to K = 16 the two capacities are equal; 17, 40 and 300 are where they differ. For N = 333
    // and K = 300 the smaller one is 333 * 16 + 100 = 5428 bits, while 333 symbols at 14 bits need
    // 4662, so neither run should print a line.
    for (int32_t K : {1, 2, 3, 15, 16, 17, 40, 300}) {
        for (int32_t N : {1, 7, 60, 333}) {
            SCOPED_TRACE("N = " + std::to_string(N) + ", K = " + std::to_string(K));
            // Letter 1 is rare half of the time, so runs of it emit up to 14 bits each.
            std::vector<double> symbols(static_cast<size_t>(N));
            std::vector<double> freq(static_cast<size_t>(N) * K);
            for (int32_t j = 0; j < N; ++j) {
                // One draw decides both the count and the symbol, so a rare letter 1 is also the
                // letter coded at that position. That makes the stream long enough to put the
                // capacity under pressure.
                const bool rare = random() % 2 == 0;
                for (int32_t k = 0; k < K; ++k) freq[j + static_cast<size_t>(k) * N] = 1 + random() % 50;
                // freq[j] is column 0, the count of letter 1. With K = 1 there is no other letter
                // to make it rare against, so the count is left alone.
                if (rare && K > 1) freq[j] = 0.0001;
                symbols[j] = rare || K == 1 ? 1 : 1 + static_cast<double>(random() % K);
            }

            std::string core_lines;
            // The lambda captures nothing and gets the string through the void pointer, so
            // core_lines must outlive the console and the encoder that uses it. Lines are
            // appended, which keeps their order for the comparison below.
            ivc::Console console{[](void* lines, const char* line) { *static_cast<std::string*>(lines) += line; },
                                 &core_lines};
            // The reference run starts from the full N * K + 100, at most 333 * 300 + 100 = 100000
            // here, so the product stays well inside 32 bits.
            ivc::IntervalEncoder encoder(N * K + 100, ivc::standard_bit_storage(), console);
            // The table needs one entry more than there are letters, the same K + 1 that the
            // gateway allocates.
            std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
            const ivc::BitSpan span = ivc::encode_sequence(encoder, symbols.data(), freq.data(), N, K,
                                                           cf.data(), ivc::StreamForm::Terminated);

            const CallResult r = call_module(ENCODE_TERM, 1,
                                             {column(symbols), ivc_host::matrix(N, K, freq)});
            expect_clean_success(r);
            // Equal text means the same number of growths at the same sizes, so the smaller
            // starting capacity cannot be noticed from the console.
            EXPECT_EQ(r.console, core_lines);
            EXPECT_EQ(r.values(0), as_doubles(ivc_test::unpacked(span)));
        }
    }
}

// Above 4096 bits the bit buffer is taken at the words for 4096 bits (32 to
// a word, and one word more) and doubles silently up to the capacity
// N * min(K, 16) + 100 (here 6100), after which each growth line comes with
// its doubling as before; a failed silent doubling fails the
// call as a failed growth, with no line.
TEST(EncoderGateway, BitBufferFollowsTheOutputAboveItsFirstSlots)
{
    // With 3000 positions and K = 2 the capacity is 6100 bits, above the 4096 the buffer starts
    // with. The stream of 41002 bits then forces three announced doublings, since 24400 is too
    // small and 48800 is enough.
    const Input symbols = column(std::vector<double>(3000, 2));
    const Input rows = repeated({1000, 0.001}, 3000);
    const CallResult r = call_module(ENCODE_TERM, 1, {symbols, rows});
    expect_clean_success(r);
    EXPECT_EQ(r.console, "reallocating memory for 12200 ints\nreallocating memory for 24400 ints\n"
                         "reallocating memory for 48800 ints\n");
    EXPECT_EQ(r.values(0).size(), 41002u);
    std::vector<std::string> growth;
    // Keeps only the buffer's calls and the printed lines, in their order. Comparing rfind at
    // position 0 with 0 is a test for a prefix.
    for (const std::string& text : r.call_texts()) {
        if (text.rfind("mxCalloc", 0) == 0 || text.rfind("mxRealloc", 0) == 0 || text.rfind("mexPrintf", 0) == 0) {
            growth.push_back(text);
        }
    }
    // The first mxRealloc has no line before it. Doubling 4096 would give 8192, but the step stops
    // at the capacity of 6100 bits, which is 191 words or 764 bytes. From there each line is
    // followed by its growth: 12200 bits take 382 words, or 1528 bytes.
    EXPECT_EQ(growth, (std::vector<std::string>{
                          "mxCalloc(129, 4) -> b1",
                          "mxRealloc(b1, 764) -> b1",
                          "mexPrintf(\"reallocating memory for 12200 ints\\n\")",
                          "mxRealloc(b1, 1528) -> b1",
                          "mexPrintf(\"reallocating memory for 24400 ints\\n\")",
                          "mxRealloc(b1, 3052) -> b1",
                          "mexPrintf(\"reallocating memory for 48800 ints\\n\")",
                          "mxRealloc(b1, 6104) -> b1",
                      }));

    FailurePlan silent;
    // Fails the first resize, which is the silent step from 4096 to 6100 bits. The console must
    // therefore stay empty, unlike a failed growth past the capacity, whose line has already been
    // printed.
    silent.resize = 1;
    const CallResult failed = call_module(ENCODE_TERM, 1, {symbols, rows}, silent);
    expect_refused(failed, "Can't reallocate memory");
    EXPECT_EQ(failed.console, "");
}

TEST(EncoderGateway, ArgumentChecksInTheirOrder)
{
    const std::string column_msg = "Input symbol array must be a column vector";
    const std::string rows_msg = "Frequency array must have same num of rows as symbol array";
    const std::string symbol_class = "Input symbol array must be a real, full numeric or logical array";
    const std::string freq_class = "Frequency array must be a real, full numeric or logical array";
    const std::string symbols_large = "Input symbol array is too large for 32-bit counts";
    const std::string freq_large = "Frequency array is too large for 32-bit counts";
    const size_t beyond = size_t{1} << 31;  // INT32_MAX + 1
    // Held as size_t so that positions + 1 is computed in that type before it is used as a
    // dimension.
    const size_t positions = ivc::MAX_POSITIONS;

    Input complex_rows = TYPICAL_ROWS;
    complex_rows.complex = true;
    Input sparse_rows = TYPICAL_ROWS;
    sparse_rows.sparse = true;
    Input complex_symbols = TYPICAL_SYMBOLS;
    complex_symbols.complex = true;
    Input shape_symbols = shape_only(positions + 1, 1);

    struct Case {
        const char* name;
        int nlhs;
        std::vector<Input> inputs;
        std::string message;
    };
    // Entries with two faults show which check wins. The order is input count, output count,
    // column shape, matching rows, class of the symbols, class of the matrix, size of the symbols,
    // size of the matrix, then the position limit. Shape comes before class, so a char row is
    // reported as not being a column. In the elements entry 65536 * 32768 is exactly 2^31 although
    // both dimensions are small, and with K = 536870911 the table would need exactly 2^31 bytes.
    const std::vector<Case> cases = {
        {"no inputs", 1, {}, "Two inputs required"},
        {"one input", 1, {TYPICAL_SYMBOLS}, "Two inputs required"},
        {"three inputs, two outputs", 2, {TYPICAL_SYMBOLS, TYPICAL_ROWS, TYPICAL_ROWS}, "Two inputs required"},
        {"two outputs", 2, {TYPICAL_SYMBOLS, TYPICAL_ROWS}, "Too many output arguments"},
        {"symbols as a row, rows differ too", 1, {ivc_host::row({1, 3, 2}), TYPICAL_ROWS}, column_msg},
        {"symbols 0 x 0", 1, {empty(0, 0), empty(0, 0)}, column_msg},
        {"symbols 1 x 0", 1, {empty(1, 0), repeated({1, 2, 1}, 1)}, column_msg},
        {"symbols 2 x 2", 1, {ivc_host::matrix(2, 2, {1, 1, 1, 1}), repeated({1, 1}, 2)}, column_msg},
        {"a char row is not a column first", 1, {of_kind(Kind::Char, 1, 3, {1, 2, 3}), TYPICAL_ROWS}, column_msg},
        {"3 symbols, 2 rows", 1, {column({1, 2, 3}), repeated({1, 1}, 2)}, rows_msg},
        {"rows differ before the class is looked at", 1, {of_kind(Kind::Cell, 2, 1), TYPICAL_ROWS}, rows_msg},
        {"char symbols", 1, {of_kind(Kind::Char, 4, 1, {1, 3, 2, 2}), TYPICAL_ROWS}, symbol_class},
        {"complex symbols", 1, {complex_symbols, TYPICAL_ROWS}, symbol_class},
        {"cell symbols", 1, {of_kind(Kind::Cell, 4, 1), TYPICAL_ROWS}, symbol_class},
        {"function handle symbols", 1, {of_kind(Kind::FunctionHandle, 1, 1), repeated({1, 2}, 1)}, symbol_class},
        {"symbols before the matrix", 1, {of_kind(Kind::Struct, 4, 1), complex_rows}, symbol_class},
        {"complex matrix", 1, {TYPICAL_SYMBOLS, complex_rows}, freq_class},
        {"sparse matrix", 1, {TYPICAL_SYMBOLS, sparse_rows}, freq_class},
        {"struct matrix", 1, {TYPICAL_SYMBOLS, of_kind(Kind::Struct, 4, 1)}, freq_class},
        {"unknown class", 1, {TYPICAL_SYMBOLS, of_kind(Kind::Unknown, 4, 3)}, freq_class},
        {"2^31 symbols", 1, {shape_only(beyond, 1), shape_only(beyond, 1)}, symbols_large},
        {"2^31 letters", 1, {column({1}), shape_only(1, beyond)}, freq_large},
        {"2^31 matrix elements", 1, {shape_only(65536, 1), shape_only(65536, 32768)}, freq_large},
        {"table of (K + 1) * 4 > 2^31 - 1 bytes", 1, {column({1}), shape_only(1, 536870911)}, freq_large},
        // Beyond the position limit the limit is named, whatever K (the
        // capacity N * 16 + 100 would leave 32 bits as well).
        {"too many positions, K = 16", 1, {shape_symbols, shape_only(positions + 1, 16)},
         ivc::MSG_TOO_MANY_POSITIONS},
        {"too many positions, K = 1", 1, {shape_only(INT32_MAX - 99, 1), shape_only(INT32_MAX - 99, 1)},
         ivc::MSG_TOO_MANY_POSITIONS},
        {"too many positions", 1, {shape_symbols, shape_only(positions + 1, 2)}, ivc::MSG_TOO_MANY_POSITIONS},
    };
    for (const Module& module : ENCODERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ": " + c.name);
            const CallResult r = call_module(module, c.nlhs, c.inputs);
            expect_refused(r, c.message);
            // None of these refusals may come after the gateway has begun its work on the host, so
            // a check moved behind the first allocation fails here.
            EXPECT_TRUE(touched_nothing(r));
        }
    }
}

TEST(EncoderGateway, NoRequestedOutputStillFillsTheFirstSlot)
{
    // nlhs 0 is a call without an assignment; the encoder must still deliver its one output, and
    // it must be the full result.
    const CallResult r = call_module(ENCODE_TERM, 0, {TYPICAL_SYMBOLS, TYPICAL_ROWS});
    expect_clean_success(r);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.values(0), (std::vector<double>{0, 0, 1, 1, 1, 0, 0}));
}

TEST(EncoderGateway, EdgeShapes)
{
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::vector<double> term;
        std::vector<double> open;
    };
    // An empty message and a message of certain letters both cost no bits: the open stream is
    // empty and the terminated one is just the closing 0 1. A 0 x 1 column counts as a valid empty
    // message, while 0 x 0 and 1 x 0 are refused in ArgumentChecksInTheirOrder because they do not
    // have one column.
    const std::vector<Case> cases = {
        {"no positions, 0 x 0 matrix", {empty(0, 1), empty(0, 0)}, {0, 1}, {}},
        {"no positions, 0 x 5 matrix", {empty(0, 1), empty(0, 5)}, {0, 1}, {}},
        {"one letter at every position", {column({1, 1, 1}), repeated({4}, 3)}, {0, 1}, {}},
        {"a scalar symbol", {column({3}), repeated({1, 2, 1}, 1)}, {1, 1, 0}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult term = call_module(ENCODE_TERM, 1, c.inputs);
        expect_clean_success(term);
        EXPECT_EQ(term.values(0), c.term);
        const CallResult open = call_module(ENCODE_OPEN, 1, c.inputs);
        expect_clean_success(open);
        EXPECT_EQ(open.values(0), c.open);
        // An empty open stream must still be a column, 0 x 1, so both dimensions are checked and
        // not only the values.
        EXPECT_EQ(open.outputs[0].rows, c.open.size());
        EXPECT_EQ(open.outputs[0].cols, 1u);
        // The table is taken (and freed) even when no position needs it.
        EXPECT_TRUE(called(open, "mxMalloc"));
    }
}

TEST(EncoderGateway, CoreFailuresPassUnchanged)
{
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::string message;
    };
    // These faults lie in the data and show up only while encoding, with the buffer and table
    // already taken. In the zero row and zero count cases the first position is valid and the
    // second one fails. The letter 0.9 is refused like a 0, so a fraction is not rounded up to
    // letter 1.
    const std::vector<Case> cases = {
        {"matrix without columns", {column({1, 1}), empty(2, 0)}, "All symbol frequencies are 0\n"},
        {"a row of zeros", {column({1, 1}), rows_of({{1, 1}, {0, 0}})}, "All symbol frequencies are 0\n"},
        {"letter beyond K", {column({4}), repeated({1, 2, 1}, 1)}, "Symbol out of range\n"},
        {"letter 0", {column({0.9}), repeated({1, 2, 1}, 1)}, "Symbol out of range\n"},
        {"letter NaN", {column({NAN}), repeated({1, 2, 1}, 1)}, "Symbol out of range\n"},
        {"letter of zero count", {column({1, 2}), rows_of({{1, 1}, {1, 0}})},
         "Can't encode symbol with zero frequency\n"},
    };
    for (const Module& module : ENCODERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ": " + c.name);
            const CallResult r = call_module(module, 1, c.inputs);
            expect_refused(r, c.message);
            // The output is created after encoding succeeds, so a failed run must never have asked
            // for one.
            EXPECT_FALSE(called(r, "mxCreateDoubleMatrix_700"));
        }
    }
}

TEST(EncoderGateway, AllocationFailures)
{
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        FailurePlan plan;
        std::string message;
        std::string console;
    };
    // Symbols that are not double need a converted copy, which is allocated after the bit buffer
    // and before the table. That moves the table from the second block allocation to the third.
    const Input int8_symbols = of_kind(Kind::Int8, 4, 1, {1, 3, 2, 2});
    // The first number in a plan selects the failing block allocation, the second the failing
    // growth, the third the failing output, and the last is a byte limit. A growth line precedes
    // its attempt, so the failed first growth leaves one line and the failed second growth leaves
    // both. With the limit at 100 the 56-byte growth passes and the 112-byte one does not.
    const std::vector<Case> cases = {
        {"bit buffer", {TYPICAL_SYMBOLS, TYPICAL_ROWS}, {1, 0, 0, 0, 0}, "Couldn't allocate bit buffer", ""},
        {"table", {TYPICAL_SYMBOLS, TYPICAL_ROWS}, {2, 0, 0, 0, 0}, "Couldn't allocate cumulative freq array", ""},
        {"converted symbols", {int8_symbols, TYPICAL_ROWS}, {2, 0, 0, 0, 0},
         "Couldn't allocate memory for converted input", ""},
        {"table after a conversion", {int8_symbols, TYPICAL_ROWS}, {3, 0, 0, 0, 0},
         "Couldn't allocate cumulative freq array", ""},
        {"output", {TYPICAL_SYMBOLS, TYPICAL_ROWS}, {0, 0, 1, 0, 0}, "Couldn't create output array", ""},
        {"first growth", {GROWTH_SYMBOLS, GROWTH_ROWS}, {0, 1, 0, 0, 0}, "Can't reallocate memory",
         "reallocating memory for 440 ints\n"},
        {"second growth", {GROWTH_SYMBOLS, GROWTH_ROWS}, {0, 2, 0, 0, 0}, "Can't reallocate memory", GROWTH_LINES},
        // The growth to 880 bits takes 28 words, 112 bytes.
        {"host out of memory for the growth", {GROWTH_SYMBOLS, GROWTH_ROWS}, {0, 0, 0, 0, 100},
         "Can't reallocate memory", GROWTH_LINES},
    };
    for (const Module& module : ENCODERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ": " + c.name);
            const CallResult r = call_module(module, 1, c.inputs, c.plan);
            expect_refused(r, c.message);
            EXPECT_EQ(r.console, c.console);
        }
    }
}

// Every allocating call of a run with converted inputs and two growths, made to
// fail in turn: each ends in its message, with every block freed.
TEST(EncoderGateway, EveryAllocationFailureEndsCleanly)
{
    // The copies change only the class. The values 2 and 1000 are held exactly by the new classes,
    // and 0.001 in single precision is close enough to keep both growths.
    Input symbols = GROWTH_SYMBOLS;
    symbols.kind = Kind::Uint8;
    Input rows = GROWTH_ROWS;
    rows.kind = Kind::Single;
    const CallResult success = call_module(ENCODE_TERM, 1, {symbols, rows});
    expect_clean_success(success);
    // Guards the loop below, which uses this count to index the seven messages. An allocation
    // added to the encoder must be entered in the list at the point where it happens.
    ASSERT_EQ(success.allocating_calls, 7);  // buffer, 2 copies, table, 2 growths, output

    const std::vector<std::string> expected = {
        "Couldn't allocate bit buffer",
        "Couldn't allocate memory for converted input",
        "Couldn't allocate memory for converted input",
        "Couldn't allocate cumulative freq array",
        "Can't reallocate memory",
        "Can't reallocate memory",
        "Couldn't create output array",
    };
    for (int64_t n = 1; n <= success.allocating_calls; ++n) {
        SCOPED_TRACE("failing allocating call " + std::to_string(n));
        FailurePlan plan;
        // Counts allocating calls of every sort together, so growths and the output are reached by
        // the same n as the first blocks. With n = 5 the first growth fails, after the buffer, two
        // copies and the table.
        plan.any = n;
        expect_refused(call_module(ENCODE_TERM, 1, {symbols, rows}, plan), expected[n - 1]);
    }
}

TEST(EncoderGateway, OtherRealClassesAreConvertedAsDoubleWould)
{
    const std::vector<double> bits = {0, 0, 1, 1, 1, 0, 0};
    for (Kind kind : {Kind::Logical, Kind::Single, Kind::Int8, Kind::Uint8, Kind::Int16, Kind::Uint16, Kind::Int32,
                      Kind::Uint32, Kind::Int64, Kind::Uint64}) {
        SCOPED_TRACE(ivc_host::kind_name(kind));
        Input rows = TYPICAL_ROWS;
        rows.kind = kind;
        // Logical symbols can only be letter 1 (or 0): code 1 1 under rows 1 1.
        const bool logical = kind == Kind::Logical;
        // The matrix has to match: two logical symbols need a 2 x 2 matrix of 1s, while the other
        // classes use the typical message with its 4 x 3 rows.
        Input symbols = logical ? of_kind(kind, 2, 1, {1, 1}) : of_kind(kind, 4, 1, {1, 3, 2, 2});
        if (logical) rows = of_kind(kind, 2, 2, {1, 1, 1, 1});
        const CallResult r = call_module(ENCODE_TERM, 1, {symbols, rows});
        expect_clean_success(r);
        // The same values passed as doubles give the reference, so the logical case is covered
        // without a separate list of expected bits.
        const CallResult as_double = call_module(
            ENCODE_TERM, 1,
            {logical ? column({1, 1}) : TYPICAL_SYMBOLS, logical ? repeated({1, 1}, 2) : TYPICAL_ROWS});
        EXPECT_EQ(r.values(0), as_double.values(0));
        if (!logical) {
            EXPECT_EQ(r.values(0), bits);
        }
        // Shows that the class went through the conversion path; in the call lists for double
        // inputs above, the data is fetched with mxGetPr alone.
        EXPECT_TRUE(called(r, "mxGetData"));
    }
    // Values double() keeps exactly, beyond what 8 bits hold: letters 300 and 2 of 300.
    std::vector<double> row(300, 1.0);
    // A conversion that kept only the low 8 bits would turn 300 into 44, which is also a valid
    // letter of 300, so nothing would be refused. Only comparing the bits with those of the double
    // run reveals such a loss.
    const CallResult wide = call_module(ENCODE_OPEN, 1, {of_kind(Kind::Int16, 2, 1, {300, 2}), repeated(row, 2)});
    const CallResult narrow = call_module(ENCODE_OPEN, 1, {column({300, 2}), repeated(row, 2)});
    expect_clean_success(wide);
    EXPECT_EQ(wide.values(0), narrow.values(0));
}
