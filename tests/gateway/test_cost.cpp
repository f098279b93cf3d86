// ivc_cost through the test host: each position's code length under the
// encoder's own scaled table, held to that table built row by row, to the
// length of ivc_encode_term's stream, and to the refusals of the encoders at
// the same position, with the same message.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gateway_helpers.h"
#include "model/code_length.h"

using namespace gateway_test;
using ivc_host::COST;
using ivc_host::ENCODE_NEXT;
using ivc_host::ENCODE_TERM;
using ivc_host::FailurePlan;
using ivc_host::Kind;
using ivc_host::column;
using ivc_host::empty;
using ivc_host::matrix;
using ivc_host::of_kind;
using ivc_host::row;
using ivc_host::text;
using ivc_test::Row;

namespace {

// A random N x K model (counts spread over three orders of magnitude) and
// letters drawn from it.
struct Model {
    Rows rows;
    std::vector<double> symbols;
};

Model random_model(int32_t N, int32_t K, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Model m;
    for (int32_t j = 0; j < N; ++j) {
        Row r(static_cast<size_t>(K));
        double sum = 0;
        for (double& x : r) {
            const double u = unit(random);
            x = u * u * u + 1e-3;
            sum += x;
        }
        double pick = unit(random) * sum;
        int32_t s = 1;
        while (s < K && pick >= r[static_cast<size_t>(s - 1)]) pick -= r[static_cast<size_t>(s++ - 1)];
        m.rows.push_back(r);
        m.symbols.push_back(s);
    }
    return m;
}

// The cost under the table that build_cf gives the encoder for the row.
double reference_cost(const Row& r, double symbol)
{
    const std::vector<int32_t> cf = ivc_test::table_of(r, ivc::TableFor::Encoder);
    const auto s = static_cast<size_t>(symbol);
    return ivc::code_length_bits(cf[s] - cf[s - 1], cf.back());
}

std::vector<double> cost_of(const std::vector<Input>& inputs)
{
    const CallResult r = ivc_host::call_module(COST, 1, inputs);
    expect_clean_success(r);
    EXPECT_TRUE(r.console.empty());
    return r.values(0);
}

TEST(Cost, EveryPositionCostsWhatItsScaledTableSays)
{
    for (int32_t K : {1, 2, 3, 40, 700, 16000}) {
        const Model m = random_model(60, K, static_cast<uint32_t>(K));
        const std::vector<double> cost = cost_of({column(m.symbols), rows_of(m.rows)});
        ASSERT_EQ(cost.size(), m.symbols.size());
        for (size_t j = 0; j < cost.size(); ++j) {
            EXPECT_EQ(cost[j], reference_cost(m.rows[j], m.symbols[j])) << "K " << K << " position " << j;
        }
    }
    // A letter is truncated toward zero, as the encoder reads it.
    EXPECT_EQ(cost_of({column({2.75}), row({1, 2, 1})}), cost_of({column({2}), row({1, 2, 1})}));
    const CallResult none = ivc_host::call_module(COST, 1, {empty(0, 1), empty(0, 3)});
    expect_clean_success(none);
    EXPECT_EQ(none.outputs[0].rows, 0u);
    EXPECT_EQ(none.outputs[0].cols, 1u);
}

// The terminated stream is the sum of the costs, plus its ending (pending + 2
// bits, 1 to 3 beyond the last interval's own length), plus what the 16-bit
// narrowing rounds away: well under a bit per thousand positions here.
TEST(Cost, TheCostsAddUpToTheStreamLength)
{
    const int32_t shapes[][2] = {{2, 1}, {2, 5000}, {3, 10}, {10, 4000}, {300, 1}, {300, 2000}, {5000, 1}, {5000, 800}};
    for (const auto& shape : shapes) {
        const int32_t K = shape[0];
        const int32_t N = shape[1];
        const Model m = random_model(N, K, static_cast<uint32_t>(K * 7919 + N));
        double sum = 0;
        for (double c : cost_of({column(m.symbols), rows_of(m.rows)})) sum += c;
        const CallResult stream = ivc_host::call_module(ENCODE_TERM, 1, {column(m.symbols), rows_of(m.rows)});
        expect_clean_success(stream);
        const double length = static_cast<double>(stream.outputs[0].rows);
        EXPECT_GE(length - sum, -1.0) << "K " << K << " N " << N;
        EXPECT_LE(length - sum, 3.0 + N / 500.0) << "K " << K << " N " << N;
    }
}

TEST(Cost, TheIndexedFormCostsWhatTheExpandedMatrixCosts)
{
    const Model table = random_model(5, 30, 11);
    std::mt19937 random(3);
    std::vector<double> index;
    Rows expanded;
    std::vector<double> symbols;
    for (int j = 0; j < 200; ++j) {
        const auto r = static_cast<size_t>(random() % 5);
        index.push_back(static_cast<double>(r + 1));
        expanded.push_back(table.rows[r]);
        symbols.push_back(static_cast<double>(1 + random() % 30));
    }
    const std::vector<double> full = cost_of({column(symbols), rows_of(expanded)});
    EXPECT_EQ(cost_of({column(symbols), rows_of(table.rows), column(index)}), full);
    EXPECT_EQ(cost_of({column(symbols), rows_of(table.rows), of_kind(Kind::Uint8, 1, index.size(), index)}), full);
    const CallResult none = ivc_host::call_module(COST, 1, {empty(0, 1), rows_of(table.rows), empty(0, 0)});
    expect_clean_success(none);
}

// A call the encoder refuses: ivc_cost refuses it with the same message (the
// first failing position's), and its identifier.
void expect_refused_as(const std::vector<Input>& cost_inputs, const Module& encoder,
                       const std::vector<Input>& encoder_inputs)
{
    const CallResult expected = ivc_host::call_module(encoder, 1, encoder_inputs);
    ASSERT_TRUE(expected.raised) << "the encoder took it";
    const CallResult r = ivc_host::call_module(COST, 1, cost_inputs);
    expect_refused(r, expected.message);
    EXPECT_EQ(r.identifier, ivc::identifier_of(expected.message.c_str())) << expected.message;
    EXPECT_NE(r.identifier, "ivc:error") << expected.message;
}

TEST(Cost, RefusesWhatTheEncoderRefusesWithItsMessage)
{
    const Row good = {1, 2, 1};
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const Row bad_rows[] = {
        {0, 0, 0},           // all zero
        {1, -0.5, 1},        // negative
        {nan, 1, 1},         // NaN
        {1, inf, 1},         // infinite
        {1, 0, 1},           // the letter's frequency is 0
        {1e300, 1e300, 1e300},  // taken (its sum lies beyond range): the letter at position 4 fails
    };
    for (const Row& bad : bad_rows) {
        // Position 3 holds the row; position 4's letter is out of range, which
        // must not be reported first.
        const Input symbols = column({1, 3, 2, 4});
        const Input freqs = rows_of({good, good, bad, good});
        expect_refused_as({symbols, freqs}, ENCODE_TERM, {symbols, freqs});
    }
    // Letters out of range or NaN, and no letters at all.
    for (double s : {0.0, 4.0, -1.0, std::nan(""), 1e10}) {
        expect_refused_as({column({1, s}), rows_of({good, good})}, ENCODE_TERM, {column({1, s}), rows_of({good, good})});
    }
    expect_refused_as({column({1}), matrix(1, 0, {})}, ENCODE_TERM, {column({1}), matrix(1, 0, {})});
    // The arguments, in the encoder's order.
    const Input freqs = rows_of({good, good});
    expect_refused_as({row({1, 2}), freqs}, ENCODE_TERM, {row({1, 2}), freqs});
    expect_refused_as({column({1, 2, 3}), freqs}, ENCODE_TERM, {column({1, 2, 3}), freqs});
    expect_refused_as({text("ab"), freqs}, ENCODE_TERM, {text("ab"), freqs});
    expect_refused_as({column({1, 2}), of_kind(Kind::Cell, 2, 3)}, ENCODE_TERM, {column({1, 2}), of_kind(Kind::Cell, 2, 3)});
    expect_refused(ivc_host::call_module(COST, 1, {column({1})}), "Two or three inputs required");
    expect_refused(ivc_host::call_module(COST, 2, {column({1}), row(good)}), "Too many output arguments");
}

TEST(Cost, RefusesABadIndexAsTheIndexedEncoderDoes)
{
    const Input table = rows_of({{1, 2, 1}, {0, 0, 0}});
    const Input symbols = column({1, 2, 3});
    const Input empty_state = empty(0, 0);
    for (const Input& index : {column({1, 1, 2}),                  // row 2 is all zero: at position 3
                               column({1, 1, 3}),                  // beyond the table
                               column({1, 0.5, 1}),                // a fraction
                               column({1, 1}),                     // too few
                               matrix(3, 2, {1, 1, 1, 1, 1, 1}),   // not a vector
                               of_kind(Kind::Logical, 3, 1, {1, 1, 1}),
                               of_kind(Kind::Single, 3, 1, {1, 1, 1})}) {
        const CallResult expected = ivc_host::call_module(ENCODE_NEXT, 1, {symbols, table, empty_state, index});
        ASSERT_TRUE(expected.raised);
        const CallResult r = ivc_host::call_module(COST, 1, {symbols, table, index});
        expect_refused(r, expected.message);
        EXPECT_EQ(r.identifier, expected.identifier);
    }
}

// Every allocating call that fails ends the call with an out-of-memory
// message and no output, leaking nothing; once the plan reaches beyond the
// last allocation, the costs are those of the plain call.
TEST(Cost, EveryFailedAllocationIsReportedCleanly)
{
    const Model wide = random_model(40, 3000, 5);
    const Model table = random_model(30, 3000, 6);
    std::vector<double> index;
    std::vector<double> indexed_symbols;
    for (int j = 0; j < 50; ++j) {
        index.push_back(1 + j % 30);
        indexed_symbols.push_back(table.symbols[static_cast<size_t>(j % 30)]);
    }
    const std::vector<std::vector<Input>> cases = {
        {column(wide.symbols), rows_of(wide.rows)},
        {of_kind(Kind::Int16, wide.symbols.size(), 1, wide.symbols), rows_of(wide.rows)},
        {column(indexed_symbols), rows_of(table.rows), of_kind(Kind::Int32, 1, index.size(), index)},
    };
    const std::vector<std::string> out_of_memory = {"Couldn't allocate cumulative freq array",
                                                    "Couldn't allocate memory for converted input",
                                                    "Couldn't create output array"};
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const CallResult plain = ivc_host::call_module(COST, 1, cases[c]);
        expect_clean_success(plain);
        ASSERT_GE(plain.allocating_calls, 2) << "the case should take memory blocks";
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE("failing allocating call " + std::to_string(n));
            FailurePlan plan;
            plan.any = n;
            const CallResult r = ivc_host::call_module(COST, 1, cases[c], plan);
            expect_clean(r);
            if (!r.raised) {
                EXPECT_EQ(n, plain.allocating_calls + 1);
                EXPECT_EQ(r.values(0), plain.values(0));
                break;
            }
            EXPECT_EQ(r.identifier, "ivc:outOfMemory");
            EXPECT_NE(std::find(out_of_memory.begin(), out_of_memory.end(), r.message), out_of_memory.end())
                << r.message;
            EXPECT_TRUE(r.outputs.empty());
            ASSERT_LE(n, plain.allocating_calls);
        }
    }
}

}  // namespace
