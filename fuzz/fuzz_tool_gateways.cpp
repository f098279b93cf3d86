// Fuzz target: the modules beside the coders (ivc_pack_bits, ivc_unpack_bits,
// ivc_cost) through the test host.
//
// Input: a byte choosing the case, then its own bytes:
//   0  pack a vector of bit elements (mostly 0 and 1) in some class, then
//      unpack the bytes it gave
//   1  unpack a uint8 vector with a bit count, valid or not
//   2  ivc_cost of N letters under an N x K matrix
//   3  ivc_cost of N letters under the rows index(j) of a C x K table
//   then an allocation plan byte.
// Properties:
//   - every call is clean (no host fault, nothing left, no console line);
//   - packing gives the plain bit-by-bit packing, or refuses exactly a vector
//     with an element other than 0 and 1; unpacking the bytes gives the bits;
//   - unpacking gives the bits of the bytes, or refuses exactly a count that
//     is not a whole number from 0 to 8 times the bytes;
//   - ivc_cost refuses exactly what ivc_encode_term (indexed: ivc_encode_next)
//     refuses, with its message, and otherwise gives each position's
//     code_length_bits under the table the encoder builds for its row;
//   - under an allocation failure a call raises ivc:outOfMemory or gives what
//     it gives without one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/host_values.h"
#include "model/build_cf.h"
#include "model/code_length.h"
#include "model/messages.h"
#include "module_gateways.h"

namespace {

using ivc_fuzz::FuzzInput;
using ivc_fuzz::held_by;
using ivc_host::CallResult;
using ivc_host::FailurePlan;
using ivc_host::Input;
using ivc_host::Kind;

constexpr Kind BIT_KINDS[] = {Kind::Double, Kind::Single, Kind::Int8,  Kind::Uint8,  Kind::Int16, Kind::Uint16,
                              Kind::Int32,  Kind::Uint32, Kind::Int64, Kind::Uint64, Kind::Logical};

void check_clean(const CallResult& r)
{
    REQUIRE(r.clean());
    REQUIRE(r.console.empty());
    if (r.raised) REQUIRE(r.outputs.empty());
}

// The call once more with its n-th allocating call failing: it raises
// ivc:outOfMemory, or gives what the plain call gave.
void check_failure_plan(const ivc_host::Module& module, const std::vector<Input>& inputs, const CallResult& plain,
                        int64_t n)
{
    FailurePlan plan;
    plan.any = n;
    const CallResult r = ivc_host::call_module(module, 1, inputs, plan);
    check_clean(r);
    if (r.raised) {
        REQUIRE(r.identifier == "ivc:outOfMemory" || (plain.raised && r.message == plain.message));
    } else {
        REQUIRE(!plain.raised && r.values(0) == plain.values(0));
    }
}

// Bit i (0-based) goes to byte i / 8, at place 7 - i % 8.
std::vector<double> reference_pack(const std::vector<double>& bits)
{
    std::vector<double> bytes((bits.size() + 7) / 8, 0.0);
    for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] += bits[i] * std::ldexp(1.0, 7 - static_cast<int>(i % 8));
    return bytes;
}

std::vector<double> reference_unpack(const std::vector<double>& bytes, size_t n)
{
    std::vector<double> bits(n);
    for (size_t i = 0; i < n; ++i) {
        bits[i] = static_cast<double>((static_cast<unsigned>(bytes[i / 8]) >> (7 - i % 8)) & 1u);
    }
    return bits;
}

Input vector_of(Kind kind, std::vector<double> values, bool as_row)
{
    for (double& v : values) v = held_by(kind, v);
    const size_t n = values.size();
    return ivc_host::of_kind(kind, as_row ? 1 : n, as_row ? n : 1, std::move(values));
}

// Returns the call and its inputs, for the allocation plan.
CallResult pack_case(FuzzInput& in, std::vector<Input>& inputs)
{
    const Kind kind = BIT_KINDS[in.byte() % (sizeof BIT_KINDS / sizeof BIT_KINDS[0])];
    const bool as_row = (in.byte() & 1) != 0;
    std::vector<double> bits(static_cast<size_t>(in.position_count(300)));
    for (double& b : bits) b = in.bit_element();
    inputs = {vector_of(kind, bits, as_row)};
    const std::vector<double>& held = inputs[0].values;
    bool only_bits = true;
    for (double b : held) only_bits = only_bits && (b == 0.0 || b == 1.0);

    const CallResult r = ivc_host::call_module(ivc_host::PACK_BITS, 1, inputs);
    check_clean(r);
    if (!only_bits) {
        REQUIRE(r.raised && r.message == ivc::MSG_BIT_VALUES && r.identifier == "ivc:badBitValue");
        return r;
    }
    REQUIRE(!r.raised);
    REQUIRE(r.outputs[0].kind == Kind::Uint8 && r.outputs[0].cols == 1);
    REQUIRE(r.values(0) == reference_pack(held));

    const Input bytes = ivc_host::of_kind(Kind::Uint8, r.outputs[0].rows, 1, r.values(0));
    const CallResult back =
        ivc_host::call_module(ivc_host::UNPACK_BITS, 1, {bytes, ivc_host::scalar(static_cast<double>(held.size()))});
    check_clean(back);
    REQUIRE(!back.raised && back.values(0) == held);
    return r;
}

CallResult unpack_case(FuzzInput& in, std::vector<Input>& inputs)
{
    std::vector<double> bytes(static_cast<size_t>(in.position_count(64)));
    for (double& b : bytes) b = in.byte();
    const double most = 8.0 * static_cast<double>(bytes.size());
    const uint8_t choice = in.byte();
    const double edges[] = {most + 1, -1, 0.5, NAN, INFINITY, -0.0, most - 0.5, 1e300};
    const double nbits = choice < 192 ? std::fmod(static_cast<double>(in.two_bytes()), most + 1) : edges[choice % 8];
    const bool as_row = (in.byte() & 1) != 0;
    inputs = {ivc_host::of_kind(Kind::Uint8, as_row ? 1 : bytes.size(), as_row ? bytes.size() : 1, bytes),
              ivc_host::scalar(nbits)};

    const CallResult r = ivc_host::call_module(ivc_host::UNPACK_BITS, 1, inputs);
    check_clean(r);
    const bool valid = nbits >= 0 && nbits <= most && std::trunc(nbits) == nbits;
    if (!valid) {
        REQUIRE(r.raised && r.message == ivc::MSG_BIT_COUNT_VALUE && r.identifier == "ivc:badBitCount");
        return r;
    }
    REQUIRE(!r.raised && r.values(0) == reference_unpack(bytes, static_cast<size_t>(nbits)));
    return r;
}

// A weight: mostly a small whole number, sometimes any number (0, negative,
// NaN, Inf, tiny, huge).
double weight(FuzzInput& in)
{
    return in.byte() < 200 ? static_cast<double>(in.byte() % 16) : in.number();
}

double letter(FuzzInput& in, int32_t K)
{
    const uint8_t b = in.byte();
    return b < 240 ? 1.0 + b % std::max(K, int32_t{1}) + (b & 1) * 0.75 : in.number();
}

CallResult cost_case(FuzzInput& in, bool indexed, std::vector<Input>& inputs)
{
    const int32_t K = in.letter_count();
    int32_t N = in.position_count(64);
    if (K > 16) N = std::min(N, int32_t{2});
    const int32_t C = indexed ? 1 + in.byte() % 4 : N;
    std::vector<double> freq(static_cast<size_t>(C) * static_cast<size_t>(K));
    std::vector<double> table_rows(freq.size());
    for (int32_t r = 0; r < C; ++r) {
        const bool zero_row = in.byte() >= 250;
        for (int32_t k = 0; k < K; ++k) {
            freq[static_cast<size_t>(k) * C + r] = zero_row ? 0.0 : weight(in);
        }
    }
    std::vector<double> symbols(static_cast<size_t>(N));
    std::vector<double> index(static_cast<size_t>(N));
    for (int32_t j = 0; j < N; ++j) {
        symbols[j] = letter(in, K);
        const uint8_t b = in.byte();
        index[j] = b < 240 ? 1.0 + b % C : (b % 2 == 0 ? 0.0 : C + 1.0);
    }
    const Kind freq_kind = in.byte() < 224 ? Kind::Double : Kind::Single;
    for (double& f : freq) f = held_by(freq_kind, f);
    const Input symbol_column = ivc_host::column(symbols);
    const Input rows = ivc_host::of_kind(freq_kind, static_cast<size_t>(C), static_cast<size_t>(K), freq);
    inputs = {symbol_column, rows};
    if (indexed) inputs.push_back(ivc_host::column(index));

    const CallResult expected =
        indexed ? ivc_host::call_module(ivc_host::ENCODE_NEXT, 1, {symbol_column, rows, ivc_host::empty(0, 0), inputs[2]})
                : ivc_host::call_module(ivc_host::ENCODE_TERM, 1, inputs);
    const CallResult r = ivc_host::call_module(ivc_host::COST, 1, inputs);
    check_clean(r);
    if (expected.raised) {
        REQUIRE(r.raised && r.message == expected.message);
        REQUIRE(r.identifier == ivc::identifier_of(r.message.c_str()) && r.identifier != "ivc:error");
        return r;
    }
    REQUIRE(!r.raised);
    const std::vector<double> cost = r.values(0);
    REQUIRE(cost.size() == static_cast<size_t>(N));
    std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
    for (int32_t j = 0; j < N; ++j) {
        const int32_t row = indexed ? static_cast<int32_t>(index[j]) - 1 : j;
        ivc::build_cf(freq.data(), C, K, row, cf.data(), ivc::TableFor::Encoder);
        const auto s = static_cast<size_t>(std::trunc(symbols[j]));
        REQUIRE(cost[j] == ivc::code_length_bits(cf[s] - cf[s - 1], cf[static_cast<size_t>(K)]));
        REQUIRE(cost[j] >= 0.0 && cost[j] <= 14.0);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    std::vector<Input> inputs;
    const uint8_t choice = in.byte() % 4;
    const ivc_host::Module& module = choice == 0   ? ivc_host::PACK_BITS
                                     : choice == 1 ? ivc_host::UNPACK_BITS
                                                   : ivc_host::COST;
    const CallResult plain = choice == 0   ? pack_case(in, inputs)
                             : choice == 1 ? unpack_case(in, inputs)
                                           : cost_case(in, choice == 3, inputs);
    const uint8_t plan = in.byte();
    if (plan != 0) check_failure_plan(module, inputs, plain, 1 + plan % 8);
    return 0;
}
