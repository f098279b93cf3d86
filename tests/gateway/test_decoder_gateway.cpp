/*
 * Runs the decoder modules against a test host that records their mx calls and can make a chosen
 * allocation fail. A test builds inputs, passes them with an output count to call_module, and
 * judges the returned CallResult by its values, message, console text, call list and discarded
 * outputs. The modules are held to one set of expectations, differing in the constructor they use
 * for outputs and in which stream length output 2 reports. Fixed examples pin exact results,
 * refusals and failures are checked message by message, and a random round trip ties the decoders
 * to the encoders. The tests share only constants, so their order does not matter.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gateway_helpers.h"
#include "model/coder_types.h"

using namespace gateway_test;
using ivc_host::DECODE_LEGACY;
using ivc_host::DECODE_OPEN;
using ivc_host::DECODE_TERM;
using ivc_host::DECODERS;
using ivc_host::ENCODE_OPEN;
using ivc_host::ENCODE_TERM;
using ivc_host::FailurePlan;
using ivc_host::Kind;
using ivc_host::column;
using ivc_host::empty;
using ivc_host::of_kind;
using ivc_host::row;
using ivc_host::shape_only;

namespace {

// These seven bits are the terminated code of the letters 1 3 2 2 under TYPICAL_ROWS. The first
// four, 0 0 1 1, are the open code and the last three close the stream, which is why the expected
// lengths are 7 and 4.
const Input TYPICAL_STREAM = column({0, 0, 1, 1, 1, 0, 0});
// Four positions with counts 1 : 2 : 1, so N = 4 and K = 3. Sizes expected elsewhere follow from
// this, such as the 16-byte table, (3 + 1) * 4.
const Input TYPICAL_ROWS = repeated({1, 2, 1}, 4);

// Modules are told apart by their gateway, not by name. The one that shares DECODE_TERM's gateway
// reports the length with the closing bits, and the others report the open length.
bool reports_terminated_length(const Module& module) { return module.gateway == DECODE_TERM.gateway; }

// Holds both lengths because one case serves modules that report different ones; expect_decoded
// picks the one that applies. The count is the number of letters really decoded, which can be
// smaller than letters.size().
struct Expected {
    std::vector<double> letters;
    double terminated_length;
    double open_length;
    double count;
};

// Asks for three outputs and checks them in order: letters, stream length, count. The comparisons
// of doubles are exact, since the expected results are small whole numbers.
void expect_decoded(const Module& module, const std::vector<Input>& inputs, const Expected& e)
{
    SCOPED_TRACE(module.name);
    const CallResult r = call_module(module, 3, inputs);
    expect_clean_success(r);
    // The checks below index the outputs, so a wrong count must stop here. ASSERT leaves only this
    // helper, and the caller goes on with its next module.
    ASSERT_EQ(r.outputs.size(), 3u);
    EXPECT_EQ(r.values(0), e.letters);
    // The letter column has one row per position even when the stream ran out early; the positions
    // not reached hold 0.
    EXPECT_EQ(r.outputs[0].rows, e.letters.size());
    EXPECT_EQ(r.outputs[0].cols, 1u);
    EXPECT_EQ(r.values(1),
              std::vector<double>{reports_terminated_length(module) ? e.terminated_length : e.open_length});
    EXPECT_EQ(r.values(2), std::vector<double>{e.count});
    for (const auto& out : r.outputs) EXPECT_EQ(out.constructor, module.constructor);
}

}  // namespace

// The largest double below 1. Added to an even number from 2 upwards it rounds to the next whole
// number, as 2 + (1 - 2^-53) gives 3, but added to 0 it stays below 1 and truncates to 0. The two
// cases that use it depend on this difference.
const double JUST_BELOW_ONE = 1.0 - 0x1p-53;

TEST(DecoderGateway, DocumentedExamples)
{
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        Expected expected;
    };
    // Lengths count the bits that the decoded letters account for, not the elements supplied:
    // eleven bits still give 7 and 4. They can also exceed the input, as the five-bit open stream
    // reports a terminated length of 7 and leaves its fourth letter 0. The last case fixes how far
    // reading goes: 16 elements fill the window and 5 open bits bring in 5 more, so indices 0 to
    // 20 are read and the 2 at index 21 does no harm.
    const std::vector<Case> cases = {
        {"typical exchange", {TYPICAL_STREAM, TYPICAL_ROWS}, {{1, 3, 2, 2}, 7, 4, 4}},
        {"typical exchange and more bits", {column({0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1}), TYPICAL_ROWS},
         {{1, 3, 2, 2}, 7, 4, 4}},
        {"a row of bits under rows 1 3", {row({0, 0, 1, 0, 0, 0}), repeated({1, 3}, 4)}, {{1, 2, 2, 1}, 6, 2, 4}},
        {"bit order", {row({1, 0, 1, 0, 1}), repeated({1, 1}, 3)}, {{2, 1, 2}, 5, 3, 3}},
        {"halves written as 0.5", {row({1, 0.5, 1, 0.5, 1}), repeated({1, 1}, 3)}, {{2, 1, 2}, 5, 3, 3}},
        {"an open stream cut before its last letter", {row({0, 0, 1, 0, 1}), repeated({1, 2, 1}, 4)},
         {{1, 2, 3, 0}, 7, 5, 3}},
        {"terminated stream under its first two rows", {row({0, 1, 0, 1, 1, 1, 0}), repeated({1, 2, 1}, 2)},
         {{2, 1}, 4, 2, 2}},
        {"no rows", {TYPICAL_STREAM, empty(0, 3)}, {{}, 2, 0, 0}},
        {"no rows, no columns", {empty(1, 0), empty(0, 0)}, {{}, 2, 0, 0}},
        {"empty 1 x 0 stream: one position", {empty(1, 0), rows_of({{0, 3, 1}, {0, 3, 1}})}, {{2, 0}, 2, 0, 1}},
        {"empty 0 x 1 stream: one position", {empty(0, 1), rows_of({{0, 3, 1}, {0, 3, 1}})}, {{2, 0}, 2, 0, 1}},
        {"K = 1", {row({0, 1}), repeated({1}, 3)}, {{1, 1, 1}, 2, 0, 3}},
        {"a scalar stream", {column({1}), repeated({1, 2, 1}, 1)}, {{2}, 3, 0, 1}},
        {"elements just below 1 after a window of 1s read as 1",
         {column({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, JUST_BELOW_ONE, JUST_BELOW_ONE, JUST_BELOW_ONE,
                  JUST_BELOW_ONE, JUST_BELOW_ONE, JUST_BELOW_ONE}),
          repeated({1, 1}, 20)},
         {std::vector<double>(20, 2.0), 22, 20, 20}},
        {"an element just below 1 met at value 0 reads as 0", {row({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    JUST_BELOW_ONE, 1, 1, 1}),
                                                               repeated({1, 1}, 4)},
         {{1, 1, 1, 1}, 6, 4, 4}},
        {"element 21 after a 7-bit stream is never read",
         {row({0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), repeated({1, 2, 1}, 4)},
         {{2, 1, 3, 2}, 7, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case goes through every decoder, so an entry added to the table must hold for all
        // of them, with both lengths filled in.
        for (const Module& module : DECODERS) expect_decoded(module, c.inputs, c.expected);
    }
}

TEST(DecoderGateway, HostSeesTheDocumentedOrderOfOperations)
{
    // The exact call list is part of the contract here: shapes are queried before anything is
    // created, output 1 exists before the input data is fetched, and the table is freed last.
    // Reordering calls in a gateway breaks this test even if the results stay right.
    for (const Module& module : DECODERS) {
        SCOPED_TRACE(module.name);
        // Modules create arrays through differently named entry points, so the expected text is
        // assembled from the module's own constructor name.
        const std::string create = std::string(module.constructor);
        const CallResult three = call_module(module, 3, {TYPICAL_STREAM, TYPICAL_ROWS});
        EXPECT_EQ(three.call_texts(), (std::vector<std::string>{
                                          "mxGetN(in1)",
                                          "mxGetM(in1)",
                                          "mxGetN(in1)",
                                          "mxGetM(in1)",
                                          "mxGetN(in2)",
                                          "mxGetM(in2)",
                                          create + "(4, 1, real) -> a1",
                                          "mxGetPr(a1)",
                                          "mxGetPr(in1)",
                                          "mxGetPr(in2)",
                                          "mxMalloc(16) -> b1",
                                          create + "(1, 1, real) -> a2",
                                          "mxGetPr(a2)",
                                          create + "(1, 1, real) -> a3",
                                          "mxGetPr(a3)",
                                          "mxFree(b1)",
                                      }));
        const CallResult one = call_module(module, 1, {TYPICAL_STREAM, TYPICAL_ROWS});
        std::vector<std::string> expected = three.call_texts();
        // Entries 11 to 14 create outputs 2 and 3 and fetch their data pointers. With one output
        // requested they must vanish while the other calls keep their order, including the final
        // mxFree. Adding a call before them means shifting these indices.
        expected.erase(expected.begin() + 11, expected.begin() + 15);
        EXPECT_EQ(one.call_texts(), expected);
    }
}

TEST(DecoderGateway, OutputsAsRequested)
{
    for (const Module& module : DECODERS) {
        // A call with nlhs 0 must still fill the first slot, hence the max with 1 below; from 1 to
        // 3 the number of outputs equals nlhs.
        for (int nlhs = 0; nlhs <= 3; ++nlhs) {
            SCOPED_TRACE(std::string(module.name) + " with nlhs " + std::to_string(nlhs));
            const CallResult r = call_module(module, nlhs, {TYPICAL_STREAM, TYPICAL_ROWS});
            expect_clean_success(r);
            ASSERT_EQ(r.outputs.size(), static_cast<size_t>(std::max(nlhs, 1)));
            EXPECT_EQ(r.values(0), (std::vector<double>{1, 3, 2, 2}));
            for (int slot = 1; slot < nlhs; ++slot) EXPECT_TRUE(r.outputs[slot].set);
        }
    }
}

TEST(DecoderGateway, ArgumentChecksInTheirOrder)
{
    const std::string vector_msg = "Input bit array must be a vector";
    const std::string bit_class = "Input bit array must be a real, full numeric or logical array";
    const std::string freq_class = "Frequency array must be a real, full numeric or logical array";
    const std::string bits_large = "Input bit array is too large for 32-bit counts";
    const std::string freq_large = "Frequency array is too large for 32-bit counts";
    // One more than INT32_MAX. The shift is done in size_t because 1 << 31 does not fit a signed
    // 32-bit int.
    const size_t beyond = size_t{1} << 31;
    // Copied into a size_t so that the positions + 1 used below is computed in that type.
    const size_t positions = ivc::MAX_POSITIONS;

    Input complex_stream = TYPICAL_STREAM;
    complex_stream.complex = true;
    Input sparse_rows = TYPICAL_ROWS;
    sparse_rows.sparse = true;

    struct Case {
        const char* name;
        int nlhs;
        std::vector<Input> inputs;
        std::string message;
    };
    // Many entries break two rules at once, and the message shows which check comes first. The
    // order is input count, output count, vector shape, class of the bits, class of the matrix,
    // size of the bits, size of the matrix, then the position limit. The table entry has K =
    // 536870911, so (K + 1) * 4 is exactly 2^31, one byte too many, although the element count
    // itself still fits in 32 bits.
    const std::vector<Case> cases = {
        {"one input, four outputs", 4, {TYPICAL_STREAM}, "Two inputs required"},
        {"three inputs", 1, {TYPICAL_STREAM, TYPICAL_ROWS, TYPICAL_ROWS}, "Two inputs required"},
        {"four outputs", 4, {TYPICAL_STREAM, TYPICAL_ROWS}, "Too many output arguments"},
        {"0 x 0 bits", 1, {empty(0, 0), TYPICAL_ROWS}, vector_msg},
        {"2 x 2 bits", 1, {ivc_host::matrix(2, 2, {0, 0, 1, 1}), TYPICAL_ROWS}, vector_msg},
        {"a char matrix is not a vector first", 1, {of_kind(Kind::Char, 2, 2, {48, 48, 49, 49}), TYPICAL_ROWS},
         vector_msg},
        {"char bits", 1, {of_kind(Kind::Char, 1, 3, {48, 48, 49}), TYPICAL_ROWS}, bit_class},
        {"complex bits", 1, {complex_stream, TYPICAL_ROWS}, bit_class},
        {"function handle bits", 1, {of_kind(Kind::FunctionHandle, 1, 1), TYPICAL_ROWS}, bit_class},
        {"cell bits before a bad matrix", 1, {of_kind(Kind::Cell, 1, 2), sparse_rows}, bit_class},
        {"sparse matrix", 1, {TYPICAL_STREAM, sparse_rows}, freq_class},
        {"struct matrix", 1, {TYPICAL_STREAM, of_kind(Kind::Struct, 1, 1)}, freq_class},
        {"2^31 bits", 1, {shape_only(1, beyond), TYPICAL_ROWS}, bits_large},
        {"bits before the matrix", 1, {shape_only(beyond, 1), shape_only(beyond, beyond)}, bits_large},
        {"2^31 rows", 1, {TYPICAL_STREAM, shape_only(beyond, 1)}, freq_large},
        {"2^31 matrix elements", 1, {TYPICAL_STREAM, shape_only(2, size_t{1} << 30)}, freq_large},
        {"table of (K + 1) * 4 > 2^31 - 1 bytes", 1, {TYPICAL_STREAM, shape_only(1, 536870911)}, freq_large},
        {"too many positions", 1, {TYPICAL_STREAM, shape_only(positions + 1, 1)}, ivc::MSG_TOO_MANY_POSITIONS},
    };
    for (const Module& module : DECODERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ": " + c.name);
            const CallResult r = call_module(module, c.nlhs, c.inputs);
            expect_refused(r, c.message);
            // An argument error must be settled before the gateway has any effect on the host, so
            // the refusal alone is not enough.
            EXPECT_TRUE(touched_nothing(r));
        }
    }
}

TEST(DecoderGateway, DecodingFailures)
{
    // Twenty zeros plus the 2 put the bad element at index 20, the last one read for this 7-bit
    // stream: 16 for the window and 5 for the open bits. DocumentedExamples has the counterpart
    // with the 2 at index 21, which decodes cleanly. Together they pin the reading limit from both
    // sides.
    std::vector<double> late_bad(20, 0.0);
    late_bad.push_back(2);  // element 20: read after the 7-bit stream of example 2
    std::copy_n(std::vector<double>{0, 1, 0, 1, 1, 1, 0}.begin(), 7, late_bad.begin());

    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::string message;
        std::string console;
        bool table_taken;
    };
    // The first two cases fail while the 16-element window is filled, before the table is taken;
    // the NaN at index 15 is found even though there are no rows to decode. The other three fail
    // during decoding, with the table already allocated. In the last case the first row decodes
    // and the zero row then stops the run, printing its diagnostic line to the console before the
    // error.
    const std::vector<Case> cases = {
        {"bad bit at index 0", {row({2, 0, 1}), TYPICAL_ROWS}, "bad input bit!\n", "", false},
        {"NaN at index 15", {row({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NAN}), empty(0, 2)},
         "bad input bit!\n", "", false},
        {"an invalid bit read late", {row(late_bad), repeated({1, 2, 1}, 4)}, "bad input bit!\n", "", true},
        {"no columns", {TYPICAL_STREAM, empty(2, 0)}, "Internal error: bad symbol!\n",
         "cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n", true},
        {"a row of zeros", {TYPICAL_STREAM, rows_of({{1, 2, 1}, {0, 0, 0}})}, "Internal error: bad symbol!\n",
         "cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n", true},
    };
    for (const Module& module : DECODERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ": " + c.name);
            const CallResult r = call_module(module, 3, c.inputs);
            expect_refused(r, c.message);
            EXPECT_EQ(r.console, c.console);
            EXPECT_EQ(called(r, "mxMalloc"), c.table_taken);
            EXPECT_EQ(r.outputs_discarded, 1);  // output 1 exists from the start
        }
    }
}

TEST(DecoderGateway, AllocationFailures)
{
    // A logical stream has to be copied to double first, so the copy becomes the first block
    // allocation and pushes the table to second place.
    const Input logical_stream = of_kind(Kind::Logical, 7, 1, {0, 0, 1, 1, 1, 0, 0});
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        FailurePlan plan;
        std::string message;
        int64_t discarded;
    };
    // In the plans the first number selects which block allocation fails and the third which
    // output creation fails. The last column counts outputs created before the failure: output 3
    // failing leaves two to discard, while a failing table leaves one, because output 1 is made
    // before it.
    const std::vector<Case> cases = {
        {"output 1", {TYPICAL_STREAM, TYPICAL_ROWS}, {0, 0, 1, 0, 0}, "Couldn't create output array", 0},
        {"output 2", {TYPICAL_STREAM, TYPICAL_ROWS}, {0, 0, 2, 0, 0}, "Couldn't create output array", 1},
        {"output 3", {TYPICAL_STREAM, TYPICAL_ROWS}, {0, 0, 3, 0, 0}, "Couldn't create output array", 2},
        {"table", {TYPICAL_STREAM, TYPICAL_ROWS}, {1, 0, 0, 0, 0}, "Couldn't allocate cumulative freq array", 1},
        {"converted bits", {logical_stream, TYPICAL_ROWS}, {1, 0, 0, 0, 0},
         "Couldn't allocate memory for converted input", 1},
        {"table after a conversion", {logical_stream, TYPICAL_ROWS}, {2, 0, 0, 0, 0},
         "Couldn't allocate cumulative freq array", 1},
    };
    for (const Module& module : DECODERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ": " + c.name);
            const CallResult r = call_module(module, 3, c.inputs, c.plan);
            expect_refused(r, c.message);
            EXPECT_EQ(r.outputs_discarded, c.discarded);
        }
    }
}

TEST(DecoderGateway, EveryAllocationFailureEndsCleanly)
{
    // Both inputs are of non-double classes, so both need a converted copy. The matrix is stored
    // by columns: four 1s, four 2s and four 1s make four rows of 1 2 1.
    const std::vector<Input> inputs = {of_kind(Kind::Int8, 1, 7, {0, 0, 1, 1, 1, 0, 0}),
                                       of_kind(Kind::Uint16, 4, 3, {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1})};
    for (const Module& module : DECODERS) {
        SCOPED_TRACE(module.name);
        const CallResult success = call_module(module, 3, inputs);
        expect_clean_success(success);
        EXPECT_EQ(success.values(0), (std::vector<double>{1, 3, 2, 2}));
        // The loop below runs to this number and indexes a six-entry list with it, so a change in
        // the count must stop the test here. A new allocation in the gateway needs its message
        // added at the matching place.
        ASSERT_EQ(success.allocating_calls, 6);  // output 1, 2 copies, table, outputs 2 and 3
        const std::vector<std::string> expected = {
            "Couldn't create output array",
            "Couldn't allocate memory for converted input",
            "Couldn't allocate memory for converted input",
            "Couldn't allocate cumulative freq array",
            "Couldn't create output array",
            "Couldn't create output array",
        };
        for (int64_t n = 1; n <= success.allocating_calls; ++n) {
            SCOPED_TRACE("failing allocating call " + std::to_string(n));
            FailurePlan plan;
            // Counts allocating calls of whatever sort, unlike the plans in AllocationFailures, so
            // n walks through outputs, copies and table in the order they happen.
            plan.any = n;
            expect_refused(call_module(module, 3, inputs, plan), expected[n - 1]);
        }
    }
}

TEST(DecoderGateway, OtherRealClassesAreConvertedAsDoubleWould)
{
    for (Kind kind : {Kind::Logical, Kind::Single, Kind::Int8, Kind::Uint8, Kind::Int16, Kind::Uint16, Kind::Int32,
                      Kind::Uint32, Kind::Int64, Kind::Uint64}) {
        SCOPED_TRACE(ivc_host::kind_name(kind));
        Input stream = TYPICAL_STREAM;
        stream.kind = kind;
        Input rows = TYPICAL_ROWS;
        // Logical values can only be 0 or 1, so the count 2 in the rows could not be held; the
        // matrix stays double for that class.
        if (kind != Kind::Logical) rows.kind = kind;
        for (const Module& module : DECODERS) {
            const CallResult r = call_module(module, 3, {stream, rows});
            expect_clean_success(r);
            EXPECT_EQ(r.values(0), (std::vector<double>{1, 3, 2, 2}));
            EXPECT_EQ(r.values(2), std::vector<double>{4});
        }
    }
    // A converted -1 is read like the double -1: not a bit.
    const CallResult r = call_module(DECODE_TERM, 1, {of_kind(Kind::Int8, 1, 2, {0, -1}), TYPICAL_ROWS});
    expect_refused(r, "bad input bit!\n");
}

// Random proper matrices through both encoders and all three decoders.
TEST(DecoderGateway, RoundTripThroughTheGateways)
{
    // A fixed seed makes a failing trial repeat on every run, and the trial number in the trace
    // identifies it.
    std::mt19937 random(77);
    for (int trial = 0; trial < 40; ++trial) {
        // N can be 0, so the round trip also covers an empty message, while K stays at 1 or more.
        const size_t N = random() % 50;
        const size_t K = 1 + random() % 12;
        std::vector<double> freq(N * K);
        std::vector<double> symbols(N);
        for (size_t j = 0; j < N; ++j) {
            // About a quarter of the counts are 0, and the others run from 0.01 to 10 and are
            // mostly fractional. The index j + k * N stores the matrix by columns.
            for (size_t k = 0; k < K; ++k) freq[j + k * N] = (random() % 4 == 0) ? 0.0 : 0.01 * (1 + random() % 1000);
            freq[j + (random() % K) * N] = 1.0 + random() % 7;  // at least one letter per row
            // Draws again until the letter has a count above 0, since an encoder refuses a letter
            // of zero frequency. The loop ends because the line before gave at least one letter in
            // this row a positive count.
            do {
                symbols[j] = static_cast<double>(1 + random() % K);
            } while (freq[j + (static_cast<size_t>(symbols[j]) - 1) * N] == 0.0);
        }
        const Input matrix = ivc_host::matrix(N, K, freq);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const CallResult term = call_module(ENCODE_TERM, 1, {column(symbols), matrix});
        const CallResult open = call_module(ENCODE_OPEN, 1, {column(symbols), matrix});
        expect_clean_success(term);
        expect_clean_success(open);
        // Every decoder gets the terminated stream, even those that report the open length. For
        // them output 2 must equal the size of the separately encoded open stream, which shows
        // that the closing bits are left out of the count.
        const std::vector<double> stream = term.values(0);
        for (const Module& module : DECODERS) {
            SCOPED_TRACE(module.name);
            const CallResult r = call_module(module, 3, {column(stream), matrix});
            expect_clean_success(r);
            EXPECT_EQ(r.values(0), symbols);
            EXPECT_EQ(r.values(1), std::vector<double>{static_cast<double>(
                                       reports_terminated_length(module) ? stream.size() : open.values(0).size())});
            EXPECT_EQ(r.values(2), std::vector<double>{static_cast<double>(N)});
        }
    }
}
