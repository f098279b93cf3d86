// Fuzz target: the five gateways through the test host.
//
// Input: the module, nrhs and nlhs, N and K, then per input a shape (the
// natural one, or 0 x 0, 1 x 0, 0 x 1, a row, a column, a small matrix, a
// mismatch, or a huge shape without data), a class (mostly double, else any
// the host has, sparse or complex now and then) and values, then an
// allocation failure (none, the n-th mxMalloc/mxCalloc, mxRealloc, matrix
// constructor or allocating call of any kind, or a byte limit).
// Properties, for every call:
//   - the host notices no fault (no read of a non-double array as doubles, no
//     bad free, no return after mexErrMsgTxt, no stray output slot, inputs
//     unchanged) and nothing is left for it to reclaim;
//   - an argument refusal has exactly the message of the first check that
//     fails, with no data read and nothing allocated;
//   - past the checks, the outputs (shapes, values, constructor) and the
//     console are the core's for the same doubles, or the call raises the
//     core's message;
//   - a failed allocation raises the message of the call that failed and
//     nothing else changes; under a byte limit the call either does what it
//     does without one or raises an allocation message.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_coding.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_values.h"
#include "mex/host_binding.h"
#include "module_gateways.h"

namespace {

using ivc::StreamForm;
using ivc_fuzz::FuzzInput;
using ivc_fuzz::holds_numbers;
using ivc_host::CallResult;
using ivc_host::FailurePlan;
using ivc_host::Input;
using ivc_host::Kind;
using ivc_host::Module;

constexpr uint64_t MAX_COUNT = INT32_MAX;

bool is_encoder(const Module& module) { return module.gateway == ivc_host::ENCODE_TERM.gateway ||
                                                module.gateway == ivc_host::ENCODE_OPEN.gateway; }

StreamForm form_of(const Module& module)
{
    return module.gateway == ivc_host::ENCODE_TERM.gateway || module.gateway == ivc_host::DECODE_TERM.gateway
               ? StreamForm::Terminated
               : StreamForm::Open;
}

enum class Role { Letters, Bits, Weights };

constexpr Kind KINDS[] = {Kind::Double, Kind::Single, Kind::Int8,    Kind::Uint8,   Kind::Int16, Kind::Uint16,
                          Kind::Int32,  Kind::Uint32, Kind::Int64,   Kind::Uint64,  Kind::Logical, Kind::Char,
                          Kind::Cell,   Kind::Struct, Kind::FunctionHandle, Kind::Unknown};

// A value that `kind` holds exactly, so the module's conversion gives it back
// unchanged and the core can be run on the same doubles.
double value_of_kind(FuzzInput& in, Kind kind, Role role, int32_t K)
{
    double v;
    if (role == Role::Bits) {
        v = in.bit_element();
    } else if (role == Role::Letters) {
        const uint8_t b = in.byte();
        v = b < 240 ? 1.0 + b % std::max(K, int32_t{1}) : in.number();
    } else {
        v = in.byte() < 200 ? static_cast<double>(in.byte()) : in.number();
    }
    // Beyond 2^53 a 64-bit integer is not a double; these stay below.
    if (kind == Kind::Int64 || kind == Kind::Uint64) v = ivc_fuzz::whole_within(v, -0x1p53, 0x1p53);
    return ivc_fuzz::held_by(kind, v);
}

// Shapes at and beyond the 32-bit limits; arrays of these sizes carry no data.
constexpr size_t HUGE_SIZES[] = {1, 2, 16, 17, 134217721, 134217722, 2147483647, 2147483648,
                                 4294967296, 4294967297, 33554432, 0};

Input make_input(FuzzInput& in, Role role, size_t natural_rows, size_t natural_cols, int32_t K)
{
    size_t rows = natural_rows, cols = natural_cols;
    bool huge = false;
    const uint8_t shape = in.byte();
    if (shape >= 176) {
        switch (shape % 8) {
            case 0: rows = 0, cols = 0; break;
            case 1: rows = 1, cols = 0; break;
            case 2: rows = 0, cols = 1; break;
            case 3: rows = in.byte() % 24, cols = 1; break;
            case 4: rows = 1, cols = in.byte() % 24; break;
            case 5: rows = in.byte() % 5, cols = in.byte() % 5; break;
            case 6:
                rows = HUGE_SIZES[in.byte() % 12];
                cols = HUGE_SIZES[in.byte() % 12];
                huge = true;
                break;
            default: (in.byte() & 1) != 0 ? ++rows : ++cols; break;
        }
    }
    const uint8_t class_byte = in.byte();
    const Kind kind = class_byte < 176 ? Kind::Double : KINDS[class_byte % 16];
    const uint8_t flags = in.byte();

    Input input = huge ? ivc_host::shape_only(rows, cols) : ivc_host::of_kind(kind, rows, cols);
    input.kind = kind;
    input.sparse = flags == 255;
    input.complex = flags == 254;
    if (!huge && !input.sparse && holds_numbers(kind)) {
        input.values.resize(rows * cols);
        for (double& v : input.values) v = value_of_kind(in, kind, role, K);
    }
    return input;
}

bool refused_class(const Input& input)
{
    return input.sparse || input.complex || input.kind == Kind::Char || !holds_numbers(input.kind);
}

bool fits_counts(uint64_t rows, uint64_t cols)
{
    return rows <= MAX_COUNT && cols <= MAX_COUNT && rows * cols <= MAX_COUNT;
}

bool frequency_too_large(uint64_t N, uint64_t K) { return !fits_counts(N, K) || (K + 1) * 4 > MAX_COUNT; }

// The refusal of the first argument check that fails, or "" when all pass.
std::string expected_refusal(const Module& module, int nlhs, const std::vector<Input>& inputs)
{
    if (inputs.size() != 2) return "Two inputs required";
    const Input& first = inputs[0];
    const Input& freq = inputs[1];
    const uint64_t N = freq.rows, K = freq.cols;
    if (is_encoder(module)) {
        if (nlhs > 1) return "Too many output arguments";
        if (first.cols != 1) return "Input symbol array must be a column vector";
        if (freq.rows != first.rows) return "Frequency array must have same num of rows as symbol array";
        if (refused_class(first)) return "Input symbol array must be a real, full numeric or logical array";
        if (refused_class(freq)) return "Frequency array must be a real, full numeric or logical array";
        if (!fits_counts(N, 1)) return "Input symbol array is too large for 32-bit counts";
        if (frequency_too_large(N, K)) return "Frequency array is too large for 32-bit counts";
    } else {
        if (nlhs > 3) return "Too many output arguments";
        if (first.rows != 1 && first.cols != 1) return "Input bit array must be a vector";
        if (refused_class(first)) return "Input bit array must be a real, full numeric or logical array";
        if (refused_class(freq)) return "Frequency array must be a real, full numeric or logical array";
        if (!fits_counts(first.rows, first.cols)) return "Input bit array is too large for 32-bit counts";
        if (frequency_too_large(N, K)) return "Frequency array is too large for 32-bit counts";
    }
    if (N > static_cast<uint64_t>(ivc::MAX_POSITIONS)) return ivc::MSG_TOO_MANY_POSITIONS;
    return "";
}

// What the host should see from a call that passes the checks: the core's run
// on the same doubles.
struct Expected {
    std::string failure;
    std::string console;
    std::vector<std::vector<double>> outputs;  // per slot handed over, column-major
    std::vector<std::pair<size_t, size_t>> shapes;
};

Expected expected_run(const Module& module, int nlhs, const std::vector<Input>& inputs)
{
    const Input& first = inputs[0];
    const Input& freq = inputs[1];
    ivc_fuzz::Matrix m;
    m.N = static_cast<int32_t>(freq.rows);
    m.K = static_cast<int32_t>(freq.cols);
    m.data = freq.values;
    if (m.data.empty()) m.data.assign(static_cast<size_t>(m.N) * m.K, 0.0);  // logical of no data: none read
    Expected e;
    ivc_test::ConsoleRecorder console;
    if (is_encoder(module)) {
        const int32_t capacity = m.N * std::min(m.K, int32_t{16}) + 100;
        ivc_test::Bits bits;
        e.failure = ivc_test::failure_of(
            [&] { bits = ivc_test::encode(m, first.values, form_of(module), &console, capacity); });
        e.outputs.push_back(ivc_test::as_doubles(bits));
        e.shapes.emplace_back(bits.size(), 1);
    } else {
        ivc_test::Decoded d;
        e.failure = ivc_test::failure_of([&] { d = ivc_test::decode(first.values, m, &console); });
        e.outputs.push_back(d.letters);
        e.shapes.emplace_back(m.N, 1);
        const int32_t used = form_of(module) == StreamForm::Terminated ? d.terminated_length : d.open_length;
        if (nlhs > 1) e.outputs.push_back({static_cast<double>(used)}), e.shapes.emplace_back(1, 1);
        if (nlhs > 2) e.outputs.push_back({static_cast<double>(d.count)}), e.shapes.emplace_back(1, 1);
    }
    for (const std::string& line : console.lines) e.console += line;
    return e;
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] && std::signbit(a[i]) == std::signbit(b[i]))) return false;
    }
    return true;
}

bool touched_data_or_memory(const CallResult& r)
{
    for (const ivc_host::HostCall& call : r.calls) {
        const std::string& f = call.function;
        if (f == "mxGetPr" || f == "mxGetData" || f == "mxMalloc" || f == "mxCalloc" || f == "mxRealloc" ||
            f == "mxCreateDoubleMatrix_700" || f == "mxCreateDoubleMatrix") {
            return true;
        }
    }
    return false;
}

void check_expected(const CallResult& r, const Module& module, const Expected& e)
{
    REQUIRE(r.console == e.console);
    if (!e.failure.empty()) {
        REQUIRE(r.raised && r.message == e.failure);
        return;
    }
    REQUIRE(!r.raised);
    REQUIRE(r.outputs.size() >= e.outputs.size());
    for (size_t slot = 0; slot < r.outputs.size(); ++slot) {
        const ivc_host::Output& out = r.outputs[slot];
        if (slot >= e.outputs.size()) {
            REQUIRE(!out.set);
            continue;
        }
        REQUIRE(out.set && out.rows == e.shapes[slot].first && out.cols == e.shapes[slot].second);
        REQUIRE(out.constructor == module.constructor);
        REQUIRE(same_values(out.values, e.outputs[slot]));
    }
}

enum class PlanMode { None, Allocation, Resize, Matrix, Any, ByteLimit };

bool is_constructor(const std::string& f) { return f == "mxCreateDoubleMatrix_700" || f == "mxCreateDoubleMatrix"; }

bool counted_by(PlanMode mode, const std::string& f)
{
    switch (mode) {
        case PlanMode::Allocation: return f == "mxMalloc" || f == "mxCalloc";
        case PlanMode::Resize: return f == "mxRealloc";
        case PlanMode::Matrix: return is_constructor(f);
        case PlanMode::Any: return f == "mxMalloc" || f == "mxCalloc" || f == "mxRealloc" || is_constructor(f);
        default: return false;
    }
}

// The message of a call whose allocating host call `failing` (an index into
// the clean call's list) returns null.
std::string message_of_failed(const CallResult& clean, size_t failing, const std::vector<Input>& inputs)
{
    const std::string& f = clean.calls[failing].function;
    if (f == "mxCalloc") return ivc::MSG_CANT_ALLOCATE_BITS;
    if (f == "mxRealloc") return ivc::MSG_CANT_REALLOCATE;
    if (is_constructor(f)) return ivc_mex::MSG_CANT_CREATE_OUTPUT;
    // mxMalloc: the converted copies of the inputs come first, then the table.
    size_t conversions = 0;
    for (const Input& input : inputs) conversions += input.kind != Kind::Double && input.rows * input.cols > 0;
    size_t mallocs_before = 0;
    for (size_t i = 0; i < failing; ++i) mallocs_before += clean.calls[i].function == "mxMalloc";
    return mallocs_before < conversions ? ivc_mex::MSG_CANT_CONVERT_INPUT : ivc_mex::MSG_CANT_ALLOCATE_TABLE;
}

bool is_allocation_message(const std::string& m)
{
    return m == ivc::MSG_CANT_ALLOCATE_BITS || m == ivc::MSG_CANT_REALLOCATE || m == ivc_mex::MSG_CANT_CREATE_OUTPUT ||
           m == ivc_mex::MSG_CANT_CONVERT_INPUT || m == ivc_mex::MSG_CANT_ALLOCATE_TABLE;
}

void check_clean(const CallResult& r)
{
    REQUIRE(r.faults.empty());
    REQUIRE(r.blocks_left == 0 && r.arrays_left == 0);
    if (r.raised) REQUIRE(r.outputs.empty());
}

void check_failure_plan(const Module& module, int nlhs, const std::vector<Input>& inputs, const CallResult& clean,
                        PlanMode mode, int64_t n, size_t byte_limit)
{
    FailurePlan plan;
    if (mode == PlanMode::Allocation) plan.allocation = n;
    if (mode == PlanMode::Resize) plan.resize = n;
    if (mode == PlanMode::Matrix) plan.matrix = n;
    if (mode == PlanMode::Any) plan.any = n;
    if (mode == PlanMode::ByteLimit) plan.byte_limit = byte_limit;
    const CallResult r = ivc_host::call_module(module, nlhs, inputs, plan);
    check_clean(r);

    if (mode == PlanMode::ByteLimit) {
        if (r.raised && is_allocation_message(r.message) && !(clean.raised && clean.message == r.message)) return;
        REQUIRE(r.raised == clean.raised && r.message == clean.message && r.console == clean.console);
        return;
    }
    int64_t seen = 0;
    size_t failing = clean.calls.size();
    for (size_t i = 0; i < clean.calls.size() && failing == clean.calls.size(); ++i) {
        if (counted_by(mode, clean.calls[i].function) && ++seen == n) failing = i;
    }
    if (failing == clean.calls.size()) {  // the plan never comes into play
        REQUIRE(r.raised == clean.raised && r.message == clean.message && r.console == clean.console);
        return;
    }
    REQUIRE(r.raised && r.message == message_of_failed(clean, failing, inputs));
    // Up to the failure the call went as before: a growth line comes before its resize.
    REQUIRE(clean.console.compare(0, r.console.size(), r.console) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const Module& module = ivc_host::MODULES[in.byte() % 5];
    const bool encoder = is_encoder(module);
    const uint8_t nrhs_byte = in.byte();
    const int nrhs = nrhs_byte < 224 ? 2 : nrhs_byte % 5;
    const uint8_t nlhs_byte = in.byte();
    const int nlhs = nlhs_byte < 200 ? nlhs_byte % (encoder ? 2 : 4) : nlhs_byte % 6;
    const int32_t K = in.letter_count();
    int32_t N = in.position_count(64);
    if (K > 16) N = std::min(N, int32_t{2});
    const size_t nbits = in.position_count(300);
    const bool bits_as_row = (in.byte() & 1) != 0;

    std::vector<Input> inputs;
    for (int i = 0; i < nrhs; ++i) {
        if (i == 0 && encoder) {
            inputs.push_back(make_input(in, Role::Letters, N, 1, K));
        } else if (i == 0) {
            inputs.push_back(make_input(in, Role::Bits, bits_as_row ? 1 : nbits, bits_as_row ? nbits : 1, K));
        } else {
            inputs.push_back(make_input(in, Role::Weights, N, K, K));
        }
    }
    const auto mode = static_cast<PlanMode>(in.byte() % 6);
    const int64_t n = 1 + in.byte() % 8;
    const size_t byte_limit = size_t{1} << (in.byte() % 20);

    const std::string refusal = expected_refusal(module, nlhs, inputs);
    const bool shape_only = std::any_of(inputs.begin(), inputs.end(), [](const Input& x) { return x.shape_only; });
    if (refusal.empty() && shape_only) return 0;  // a huge shape that passes: nothing to read

    const CallResult clean = ivc_host::call_module(module, nlhs, inputs);
    check_clean(clean);
    if (!refusal.empty()) {
        REQUIRE(clean.raised && clean.message == refusal);
        REQUIRE(clean.console.empty() && !touched_data_or_memory(clean));
        return 0;
    }
    check_expected(clean, module, expected_run(module, nlhs, inputs));
    if (mode != PlanMode::None) check_failure_plan(module, nlhs, inputs, clean, mode, n, byte_limit);
    return 0;
}
