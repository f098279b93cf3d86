// Fuzz target: the three stream modules (ivc_encode_next, ivc_encode_finish,
// ivc_decode_next) through the test host, in sessions of many calls.
//
// Input: a model (K, C, a row mode, the C x K table, N positions with a table
// row and a symbol each), the bits the decoder reads (the model's terminated
// stream, with a tail, cut, its open stream, or any bits; as a row or a
// column), then up to 40 steps, each an opcode byte and its own bytes:
//   0, 1  encode the next positions: full or indexed form, the arrays in
//         double or in classes the module converts, the index in any class and
//         shape, possibly spoilt; perhaps under an allocation failure
//   2, 3  decode the next positions likewise, perhaps from a bit vector of
//         another length
//   4     finish: default, 'terminated', 'open' or any text
//   5     a call with an edited state: fields changed (NaN, Inf, -0, huge, +-1),
//         removed, added, renamed, of another class or shape, reordered; the
//         other coder's state; no struct at all
//   6     a call with any argument counts and any arrays
//   7     a call with a forged state: registers anything, the check recomputed
// Properties:
//   - every call is clean (no host fault, nothing left, no console line) and
//     either succeeds or raises a known identifier with its own message;
//   - argument count and output count refusals are exact; a spoilt index is
//     refused with ivc:badIndex, a bit vector of another length with
//     ivc:bitsChanged exactly when the decoder read past the end of the shorter;
//   - a call with an edited state succeeds only when the edit kept every value
//     (and an empty call then hands the state back unchanged); any other edit
//     is refused with ivc:badState;
//   - the calls that succeed add up to the one-call modules over the positions
//     they coded: the bits so far begin ivc_encode_open's, every finish
//     completes ivc_encode_term's or ivc_encode_open's, the letters so far are
//     ivc_decode_term's and the state's counts its outputs 3 and 2 (and
//     ivc_decode_open's output 2); a coding failure is the one-call module's;
//   - under an allocation failure a call raises ivc:outOfMemory or does what
//     it does without one.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/host_values.h"
#include "module_gateways.h"

namespace {

using ivc_fuzz::FuzzInput;
using ivc_fuzz::held_by;
using ivc_fuzz::holds_numbers;
using ivc_host::CallResult;
using ivc_host::FailurePlan;
using ivc_host::Input;
using ivc_host::Kind;
using ivc_host::Module;
using ivc_host::Output;
using ivc_host::call_module;
using ivc_host::empty;

const Module& ENCODE_NEXT = ivc_host::ENCODE_NEXT;
const Module& ENCODE_FINISH = ivc_host::ENCODE_FINISH;
const Module& DECODE_NEXT = ivc_host::DECODE_NEXT;

struct Known {
    const char* identifier;
    const char* message;
};

// Every message a stream module may raise, with its identifier.
const Known KNOWN[] = {
    {"ivc:badArgumentCount", "Three or four inputs required"},
    {"ivc:badArgumentCount", "One or two inputs required"},
    {"ivc:tooManyOutputs", "Too many output arguments"},
    {"ivc:badState", "State must be [] or a state that ivc_encode_next returned"},
    {"ivc:badState", "State must be [] or a state that ivc_decode_next returned"},
    {"ivc:badState", "State belongs to the decoder: pass it to ivc_decode_next"},
    {"ivc:badState", "State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish"},
    {"ivc:badState", "State has been changed: its fields do not match its check value"},
    {"ivc:badIndex", "Index array must be double or an integer class"},
    {"ivc:badIndex", "Index array must be a vector"},
    {"ivc:badIndex", "Index array must hold whole numbers from 1 to the number of table rows"},
    {"ivc:badIndex", "Index array must have as many elements as the symbol array"},
    {"ivc:bitsChanged",
     "Bit array is not the one this state was decoding: its length changed after the decoder read past its end"},
    {"ivc:streamTooLong", "Stream too long: its bit counts would leave 32 bits"},
    {"ivc:badForm", "Stream form must be 'terminated' or 'open'"},
    {"ivc:symbolsNotColumn", "Input symbol array must be a column vector"},
    {"ivc:rowsDiffer", "Frequency array must have same num of rows as symbol array"},
    {"ivc:badSymbolsClass", "Input symbol array must be a real, full numeric or logical array"},
    {"ivc:badFrequencyClass", "Frequency array must be a real, full numeric or logical array"},
    {"ivc:bitsNotVector", "Input bit array must be a vector"},
    {"ivc:badBitsClass", "Input bit array must be a real, full numeric or logical array"},
    {"ivc:symbolsTooLarge", "Input symbol array is too large for 32-bit counts"},
    {"ivc:frequencyTooLarge", "Frequency array is too large for 32-bit counts"},
    {"ivc:bitsTooLarge", "Input bit array is too large for 32-bit counts"},
    {"ivc:tooManyPositions", "Too many positions: at most 134217721 rows can be coded in one call"},
    {"ivc:outOfMemory", "Couldn't allocate bit buffer"},
    {"ivc:outOfMemory", "Couldn't allocate cumulative freq array"},
    {"ivc:outOfMemory", "Couldn't create output array"},
    {"ivc:outOfMemory", "Couldn't allocate memory for converted input"},
    {"ivc:outOfMemory", "Can't reallocate memory"},
    {"ivc:allFrequenciesZero", "All symbol frequencies are 0\n"},
    {"ivc:improperTable",
     "Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols\n"},
    {"ivc:symbolOutOfRange", "Symbol out of range\n"},
    {"ivc:zeroFrequency", "Can't encode symbol with zero frequency\n"},
    {"ivc:badInputBit", "bad input bit!\n"},
    {"ivc:badSymbol", "Internal error: bad symbol!\n"},
    {"ivc:badRange", "Internal error: bad range!\n"},
};

const char THREE_OR_FOUR[] = "Three or four inputs required";
const char ONE_OR_TWO[] = "One or two inputs required";
const char TOO_MANY_OUTPUTS[] = "Too many output arguments";
const char INDEX_CLASS[] = "Index array must be double or an integer class";
const char INDEX_NOT_A_VECTOR[] = "Index array must be a vector";
const char INDEX_VALUES[] = "Index array must hold whole numbers from 1 to the number of table rows";
const char INDEX_COUNT[] = "Index array must have as many elements as the symbol array";
const char BITS_CHANGED[] =
    "Bit array is not the one this state was decoding: its length changed after the decoder read past its end";
const char BAD_FORM[] = "Stream form must be 'terminated' or 'open'";

const char* identifier_of(const std::string& message)
{
    for (const Known& known : KNOWN) {
        if (message == known.message) return known.identifier;
    }
    return nullptr;
}

// Every call: clean, silent, and a success or a known refusal.
void check_call(const CallResult& r)
{
    REQUIRE(r.faults.empty());
    REQUIRE(r.blocks_left == 0 && r.arrays_left == 0);
    REQUIRE(r.console.empty());
    if (r.raised) {
        REQUIRE(r.outputs.empty());
        REQUIRE(!r.message.empty());
        const char* identifier = identifier_of(r.message);
        REQUIRE(identifier != nullptr);
        REQUIRE(r.identifier == identifier);
    }
}

bool is_out_of_memory(const CallResult& r) { return r.raised && r.identifier == "ivc:outOfMemory"; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_values(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i], b[i])) return false;
    }
    return true;
}

bool same_output(const Output& a, const Output& b)
{
    if (a.set != b.set || a.kind != b.kind || a.rows != b.rows || a.cols != b.cols) return false;
    if (!same_values(a.values, b.values) || a.field_names != b.field_names || a.fields.size() != b.fields.size()) {
        return false;
    }
    for (size_t i = 0; i < a.fields.size(); ++i) {
        if (!same_output(a.fields[i], b.fields[i])) return false;
    }
    return true;
}

bool same_result(const CallResult& a, const CallResult& b)
{
    if (a.raised != b.raised || a.message != b.message || a.identifier != b.identifier) return false;
    if (a.outputs.size() != b.outputs.size()) return false;
    for (size_t i = 0; i < a.outputs.size(); ++i) {
        if (!same_output(a.outputs[i], b.outputs[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Arrays

constexpr Kind KINDS[] = {Kind::Double, Kind::Single, Kind::Int8,    Kind::Uint8,   Kind::Int16, Kind::Uint16,
                          Kind::Int32,  Kind::Uint32, Kind::Int64,   Kind::Uint64,  Kind::Logical, Kind::Char,
                          Kind::Cell,   Kind::Struct, Kind::FunctionHandle, Kind::Unknown};
constexpr Kind INDEX_KINDS[] = {Kind::Double, Kind::Int8,  Kind::Uint8, Kind::Int16, Kind::Uint16,
                                Kind::Int32,  Kind::Uint32, Kind::Int64, Kind::Uint64};

Input array_of(Kind kind, size_t rows, size_t cols, std::vector<double> values)
{
    for (double& v : values) v = held_by(kind, v);
    return ivc_host::of_kind(kind, rows, cols, std::move(values));
}

// A small array of any class and shape.
Input junk(FuzzInput& in)
{
    const Kind kind = KINDS[in.byte() % 16];
    const size_t rows = in.byte() % 4, cols = in.byte() % 4;
    std::vector<double> values(rows * cols);
    for (double& v : values) v = in.number();
    Input a = array_of(kind, rows, cols, values);
    const uint8_t flags = in.byte();
    if (holds_numbers(kind) && kind != Kind::Char && kind != Kind::Logical) {
        a.complex = flags == 254;
        a.sparse = flags == 255;
        if (a.sparse) a.values.clear();
    }
    if (kind == Kind::Struct && flags % 2 == 1) a.fields = {{"count", ivc_host::scalar(0)}};
    return a;
}

// ---------------------------------------------------------------------------
// States

const char* const ENCODER_FIELDS[] = {"count", "coder"};
const char* const DECODER_FIELDS[] = {"count", "used", "used_open", "coder"};

using Fields = std::vector<std::pair<std::string, Input>>;

// The place of the field `name`, or fields.size() when there is none.
size_t place_of(const Fields& fields, const std::string& name)
{
    size_t i = 0;
    while (i < fields.size() && fields[i].first != name) ++i;
    return i;
}

// True when `edited` holds exactly the fields of `original`, in any order,
// each a real double with the same values: an edit that changed nothing.
bool keeps_every_value(const Input& edited, const Input& original)
{
    if (edited.kind != Kind::Struct || edited.rows != 1 || edited.cols != 1) return false;
    if (edited.fields.size() != original.fields.size()) return false;
    for (const auto& [name, value] : original.fields) {
        const size_t place = place_of(edited.fields, name);
        if (place == edited.fields.size()) return false;
        const Input& v = edited.fields[place].second;
        if (v.kind != Kind::Double || v.complex || v.sparse || v.shape_only || !same_values(v.values, value.values)) {
            return false;
        }
    }
    return true;
}

// The state's values in the order its check covers them: the scalar fields,
// then the row coder (its last element is the check).
std::vector<double> state_values(const Input& state, bool encoder)
{
    std::vector<double> values;
    const int scalars = encoder ? 1 : 3;
    for (int i = 0; i < scalars; ++i) {
        values.push_back(ivc_host::field(state, (encoder ? ENCODER_FIELDS : DECODER_FIELDS)[i]).values.at(0));
    }
    const std::vector<double>& coder = ivc_host::field(state, "coder").values;
    values.insert(values.end(), coder.begin(), coder.end());
    return values;
}

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// The modules' check value, recomputed so that a forged state carries a
// matching one and its registers reach the range checks (should the check
// change, forged states are merely refused).
double forged_check(bool encoder, const std::vector<double>& values)
{
    uint64_t h = mix(encoder ? 0x69766345u : 0x69766344u);
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        h = mix(h ^ bits);
    }
    return static_cast<double>(h >> 12);
}

Input state_from_values(bool encoder, const std::vector<double>& values)
{
    Fields fields;
    const int scalars = encoder ? 1 : 3;
    for (int i = 0; i < scalars; ++i) {
        fields.emplace_back((encoder ? ENCODER_FIELDS : DECODER_FIELDS)[i], ivc_host::scalar(values[i]));
    }
    fields.emplace_back("coder", ivc_host::row(std::vector<double>(values.begin() + scalars, values.end())));
    return ivc_host::structure(std::move(fields));
}

// A number for a state field: near the value it had, an edge, or anything.
double edited_number(FuzzInput& in, double was)
{
    const uint8_t b = in.byte();
    switch (b % 6) {
        case 0: return was + 1;
        case 1: return was - 1;
        case 2: return was + 0.5;
        case 3: return -was;
        case 4: return static_cast<double>(in.two_bytes());
        default: return in.number();
    }
}

// An edited field as the host can build it: as many values as elements, and
// an imaginary part only for the classes that have one.
void keep_buildable(Input& v)
{
    if (holds_numbers(v.kind) && !v.sparse) {
        v.values.resize(v.rows * v.cols, 0.0);
    } else {
        v.values.clear();
    }
    if (!holds_numbers(v.kind) || v.kind == Kind::Char || v.kind == Kind::Logical) v.complex = false;
}

const char* const FIELD_NAMES[] = {"count", "coder", "used", "used_open", "extra", "Count", "coder2", "pending"};

Input edited_state(FuzzInput& in, const Input& own, const Input& other)
{
    Input s = own;
    for (int edits = 1 + in.byte() % 3; edits > 0; --edits) {
        const uint8_t what = in.byte() % 12;
        if (s.kind != Kind::Struct) break;
        if (s.fields.empty() && what < 6) continue;
        auto& field = s.fields.empty() ? s.fields.emplace_back("count", ivc_host::scalar(0))
                                       : s.fields[in.byte() % s.fields.size()];
        switch (what) {
            case 0:
            case 1:
                if (!field.second.values.empty()) {
                    double& v = field.second.values[in.byte() % field.second.values.size()];
                    v = edited_number(in, v);
                }
                break;
            case 2: s.fields.erase(s.fields.begin() + (&field - s.fields.data())); break;
            case 3: {
                const std::string name = FIELD_NAMES[in.byte() % 8];
                const size_t clash = place_of(s.fields, name);
                if (clash == s.fields.size()) {
                    s.fields.emplace_back(name, in.byte() % 2 == 0 ? ivc_host::scalar(in.number()) : junk(in));
                } else {
                    s.fields[clash].second = junk(in);
                }
                break;
            }
            case 4: {  // renamed
                const std::string name = FIELD_NAMES[in.byte() % 8];
                if (place_of(s.fields, name) == s.fields.size()) field.first = name;
                break;
            }
            case 5: {  // another class, the values kept as far as it holds them
                Input& v = field.second;
                const Kind kind = KINDS[in.byte() % 16];
                v = array_of(kind, v.rows, v.cols, holds_numbers(kind) ? v.values : std::vector<double>{});
                break;
            }
            case 6: {  // another shape, the values kept
                Input& v = field.second;
                const size_t n = v.values.size();
                switch (in.byte() % 4) {
                    case 0: std::swap(v.rows, v.cols); break;
                    case 1:
                        if (n % 2 == 0 && n > 0) v.rows = 2, v.cols = n / 2;
                        break;
                    case 2: v.values.push_back(in.number()), v.rows = 1, v.cols = n + 1; break;
                    default:
                        if (n > 0) v.values.pop_back(), v.rows = 1, v.cols = n - 1;
                        break;
                }
                break;
            }
            case 7: field.second.complex = true; break;
            case 8: std::swap(s.fields.front(), s.fields.back()); break;  // reordered
            case 9: s = ivc_host::structure(s.fields, 1, in.byte() % 2 == 0 ? 0 : 2); break;
            case 10: s = other; break;
            default: s = junk(in); break;
        }
        if (s.kind == Kind::Struct) {
            for (auto& f : s.fields) keep_buildable(f.second);
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// The session

struct Session {
    int32_t K = 0;
    int32_t C = 1;
    std::vector<double> table;  // C x K, column-major
    std::vector<int32_t> rows;  // the table row of each position, 0-based
    std::vector<double> symbols;

    // The encoder's stream so far: the positions coded and the bits written.
    Input encoder_state = empty(0, 0);
    std::vector<int32_t> coded_rows;
    std::vector<double> coded_symbols;
    std::vector<double> written;
    size_t encoder_cursor = 0;

    std::vector<double> bits;  // the vector the decoder is reading
    bool bits_as_row = false;
    Input decoder_state = empty(0, 0);
    double decoder_read = 0;  // elements the decoder has read: used + 14
    std::vector<int32_t> decoded_rows;
    std::vector<double> letters;
    size_t decoder_cursor = 0;

    // The table, or the expanded matrix of table rows `which`, as an array of
    // `kind` (the values it holds are the ones a one-call module is given).
    Input table_input(Kind kind = Kind::Double) const
    {
        return array_of(kind, static_cast<size_t>(C), static_cast<size_t>(K), table);
    }
    Input expanded(const std::vector<int32_t>& which, Kind kind = Kind::Double) const
    {
        std::vector<double> data;
        for (int32_t k = 0; k < K; ++k) {
            for (const int32_t r : which) data.push_back(table[static_cast<size_t>(r) + static_cast<size_t>(k) * C]);
        }
        return array_of(kind, which.size(), static_cast<size_t>(K), data);
    }
    // The most positions one call takes: long calls only over small alphabets.
    int32_t call_limit() const { return K <= 16 ? 200 : K <= 300 ? 16 : 4; }

    Input bit_vector(const std::vector<double>& b) const
    {
        return bits_as_row ? ivc_host::row(b) : ivc_host::column(b);
    }
};

std::vector<double> concatenated(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <class T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool begins_with(const std::vector<double>& whole, const std::vector<double>& part)
{
    return part.size() <= whole.size() &&
           same_values(std::vector<double>(whole.begin(), whole.begin() + part.size()), part);
}

// The next n positions from a cursor that wraps around the model.
void take_positions(const Session& s, size_t& cursor, int32_t n, std::vector<int32_t>& rows,
                    std::vector<double>& symbols)
{
    const size_t N = s.rows.size();
    for (int32_t i = 0; i < n && N > 0; ++i) {
        rows.push_back(s.rows[cursor % N]);
        symbols.push_back(s.symbols[cursor % N]);
        ++cursor;
    }
}

// What a module must make of an index: its class and shape are checked with
// the other arguments, its values once the run starts.
struct IndexCheck {
    std::string class_or_shape;
    std::string values;
    size_t count = 0;  // numel
};

// An index naming `rows`, in some class and shape, now and then spoilt; `rows`
// becomes the rows its values name when they are sound.
Input index_for(FuzzInput& in, std::vector<int32_t>& rows, int32_t C, IndexCheck& check)
{
    const uint8_t form = in.byte();
    Kind kind = INDEX_KINDS[form % 9];
    const bool as_row = (form & 0x10) != 0;
    std::vector<double> values;
    for (const int32_t r : rows) values.push_back(r + 1.0);
    size_t n = values.size();
    size_t nrows = as_row ? 1 : n, ncols = as_row ? n : 1;
    bool complex = false, sparse = false;
    check = IndexCheck{};
    const uint8_t spoil = in.byte();
    if (spoil >= 192) {
        switch (spoil % 6) {
            case 0:  // a value of any kind
                if (n > 0) values[in.byte() % n] = in.number();
                break;
            case 1: kind = KINDS[in.byte() % 16]; break;
            case 2:
                if (n >= 4 && n % 2 == 0) nrows = 2, ncols = n / 2;
                break;
            case 3: values.push_back(1.0 + in.byte() % C), ++n, nrows = as_row ? 1 : n, ncols = as_row ? n : 1; break;
            case 4:
                if (n > 0) values.pop_back(), --n, nrows = as_row ? 1 : n, ncols = as_row ? n : 1;
                break;
            default: (in.byte() % 2 == 0 ? complex : sparse) = kind == Kind::Double; break;
        }
    }
    Input index = array_of(kind, nrows, ncols, values);
    index.complex = complex;
    index.sparse = sparse;
    if (sparse) index.values.clear();
    check.count = nrows * ncols;
    const bool integer_class = std::find(std::begin(INDEX_KINDS), std::end(INDEX_KINDS), kind) != std::end(INDEX_KINDS);
    if (!integer_class || complex || sparse) {
        check.class_or_shape = INDEX_CLASS;
    } else if (check.count != 0 && nrows != 1 && ncols != 1) {
        check.class_or_shape = INDEX_NOT_A_VECTOR;
    } else {
        rows.clear();
        for (const double v : index.values) {
            if (!(v >= 1 && v <= C && v == std::floor(v))) {
                check.values = INDEX_VALUES;
                break;
            }
            rows.push_back(static_cast<int32_t>(v) - 1);
        }
    }
    return index;
}

enum class PlanMode { None, Any, Allocation, Matrix, ByteLimit };

FailurePlan plan_of(FuzzInput& in)
{
    FailurePlan plan;
    const uint8_t b = in.byte();
    const int64_t n = 1 + in.byte() % 12;
    switch (static_cast<PlanMode>(b < 160 ? 0 : b % 5)) {
        case PlanMode::None: break;
        case PlanMode::Any: plan.any = n; break;
        case PlanMode::Allocation: plan.allocation = n; break;
        case PlanMode::Matrix: plan.matrix = n; break;
        case PlanMode::ByteLimit: plan.byte_limit = size_t{1} << (4 + n); break;
    }
    return plan;
}

bool has_plan(const FailurePlan& p) { return p.any != 0 || p.allocation != 0 || p.matrix != 0 || p.byte_limit != 0; }

// The call under the plan raises ivc:outOfMemory or does what it does without one.
CallResult call_with_plan(const Module& module, int nlhs, const std::vector<Input>& inputs, const FailurePlan& plan)
{
    const CallResult plain = call_module(module, nlhs, inputs);
    check_call(plain);
    if (has_plan(plan)) {
        const CallResult failing = call_module(module, nlhs, inputs, plan);
        check_call(failing);
        REQUIRE(is_out_of_memory(failing) || same_result(failing, plain));
    }
    return plain;
}

void check_state_shape(const Output& state, bool encoder)
{
    REQUIRE(state.set && state.kind == Kind::Struct && state.rows == 1 && state.cols == 1);
    const size_t n = encoder ? 2 : 4;
    REQUIRE(state.field_names.size() == n);
    for (size_t i = 0; i < n; ++i) {
        const Output& f = state.field((encoder ? ENCODER_FIELDS : DECODER_FIELDS)[i]);
        const bool coder = i + 1 == n;
        REQUIRE(f.kind == Kind::Double && f.rows == 1 && f.cols == (coder ? (encoder ? 4u : 6u) : 1u));
    }
}

// ---------------------------------------------------------------------------
// Steps

// Mostly doubles; now and then classes the modules convert.
struct Classes {
    Kind symbols = Kind::Double;
    Kind rows = Kind::Double;
    Kind bits = Kind::Double;
};

Classes classes_of(FuzzInput& in)
{
    static constexpr Kind SYMBOLS[] = {Kind::Single, Kind::Int32, Kind::Uint16, Kind::Int8};
    static constexpr Kind ROWS[] = {Kind::Double, Kind::Single, Kind::Uint8, Kind::Int64};
    static constexpr Kind BITS[] = {Kind::Logical, Kind::Single, Kind::Int8, Kind::Double};
    Classes c;
    const uint8_t b = in.byte();
    if (b >= 200) {
        c.symbols = SYMBOLS[b % 4];
        c.rows = ROWS[(b / 4) % 4];
        c.bits = BITS[(b / 16) % 4];
    }
    return c;
}

std::vector<double> held_values(Kind kind, std::vector<double> values)
{
    for (double& v : values) v = held_by(kind, v);
    return values;
}

void encode_step(FuzzInput& in, Session& s)
{
    const int32_t n = in.position_count(s.call_limit());
    std::vector<int32_t> rows;
    std::vector<double> symbols;
    size_t cursor = s.encoder_cursor;
    take_positions(s, cursor, n, rows, symbols);
    const bool indexed = (in.byte() & 1) != 0;
    Classes classes = classes_of(in);
    symbols = held_values(classes.symbols, symbols);
    if (!same_values(held_values(classes.rows, s.table), s.table)) classes.rows = Kind::Double;
    std::string refusal;
    std::vector<Input> inputs;
    if (indexed) {
        IndexCheck check;
        Input index = index_for(in, rows, s.C, check);
        refusal = !check.class_or_shape.empty() ? check.class_or_shape
                  : check.count != symbols.size() ? std::string(INDEX_COUNT)
                                                  : check.values;
        inputs = {array_of(classes.symbols, symbols.size(), 1, symbols), s.table_input(classes.rows), s.encoder_state,
                  index};
    } else {
        inputs = {array_of(classes.symbols, symbols.size(), 1, symbols), s.expanded(rows, classes.rows),
                  s.encoder_state};
    }
    const FailurePlan plan = plan_of(in);
    const CallResult r = call_with_plan(ENCODE_NEXT, 2, inputs, plan);
    if (!refusal.empty()) {
        REQUIRE(r.raised && r.message == refusal);
        return;
    }
    // The one-call encoders over every position coded so far and these.
    const std::vector<int32_t> all_rows = joined(s.coded_rows, rows);
    const std::vector<double> all_symbols = concatenated(s.coded_symbols, symbols);
    const CallResult open =
        call_module(ivc_host::ENCODE_OPEN, 1, {ivc_host::column(all_symbols), s.expanded(all_rows)});
    if (r.raised) {
        REQUIRE(open.raised && open.message == r.message);
        return;
    }
    REQUIRE(!open.raised);
    REQUIRE(r.outputs.size() == 2 && r.outputs[0].cols == 1);
    check_state_shape(r.outputs[1], true);
    s.written = concatenated(s.written, r.values(0));
    REQUIRE(begins_with(open.values(0), s.written));
    REQUIRE(r.outputs[1].field("count").scalar() == static_cast<double>(all_rows.size()));
    s.encoder_state = ivc_host::as_input(r.outputs[1]);
    s.coded_rows = all_rows;
    s.coded_symbols = all_symbols;
    s.encoder_cursor = cursor;
}

void finish_step(FuzzInput& in, Session& s)
{
    const uint8_t b = in.byte();
    std::vector<Input> inputs{s.encoder_state};
    const char* form = "terminated";
    std::string refusal;
    switch (b % 4) {
        case 0: break;
        case 1: inputs.push_back(ivc_host::text("terminated")); break;
        case 2: inputs.push_back(ivc_host::text("open")), form = "open"; break;
        default: {
            std::string text;
            for (int i = in.byte() % 12; i > 0; --i) text += static_cast<char>(32 + in.byte() % 95);
            if (in.byte() % 4 == 0) {
                inputs.push_back(junk(in));
                refusal = BAD_FORM;
            } else {
                inputs.push_back(ivc_host::text(text));
                if (text == "open") {
                    form = "open";
                } else if (text != "terminated") {
                    refusal = BAD_FORM;
                }
            }
            if (refusal.empty() && inputs.back().kind != Kind::Char) refusal = BAD_FORM;
        }
    }
    const CallResult r = call_with_plan(ENCODE_FINISH, 1, inputs, plan_of(in));
    if (!refusal.empty()) {
        // A char array that spells a form in another shape is still refused.
        REQUIRE(r.raised && r.message == refusal);
        return;
    }
    REQUIRE(!r.raised && r.outputs.size() == 1 && r.outputs[0].cols == 1);
    const Module& one = std::strcmp(form, "open") == 0 ? ivc_host::ENCODE_OPEN : ivc_host::ENCODE_TERM;
    const CallResult whole = call_module(one, 1, {ivc_host::column(s.coded_symbols), s.expanded(s.coded_rows)});
    REQUIRE(!whole.raised);
    REQUIRE(same_values(concatenated(s.written, r.values(0)), whole.values(0)));
}

void decode_step(FuzzInput& in, Session& s)
{
    const int32_t n = in.position_count(s.call_limit());
    std::vector<int32_t> rows;
    std::vector<double> unused;
    size_t cursor = s.decoder_cursor;
    take_positions(s, cursor, n, rows, unused);

    // Now and then another vector that starts like the one being read.
    std::vector<double> bits = s.bits;
    const uint8_t change = in.byte();
    if (change >= 224) {
        if (change % 2 == 0) {
            bits.resize(in.byte() % (bits.size() + 1));
        } else {
            for (int i = in.byte() % 24; i > 0; --i) bits.push_back(in.bit_element());
        }
    }
    const bool fresh = s.decoder_state.kind != Kind::Struct;
    const double shorter = static_cast<double>(std::min(bits.size(), s.bits.size()));
    std::string refusal;
    if (!fresh && bits.size() != s.bits.size() && s.decoder_read > shorter) refusal = BITS_CHANGED;

    const bool indexed = (in.byte() & 1) != 0;
    Classes classes = classes_of(in);
    // Bits in another class only when it holds them as they are: the vector
    // must read the same at every call.
    if (!same_values(held_values(classes.bits, bits), bits)) classes.bits = Kind::Double;
    if (!same_values(held_values(classes.rows, s.table), s.table)) classes.rows = Kind::Double;
    const Input bit_array = s.bits_as_row ? array_of(classes.bits, 1, bits.size(), bits)
                                          : array_of(classes.bits, bits.size(), 1, bits);
    std::vector<Input> inputs;
    if (indexed) {
        IndexCheck check;
        Input index = index_for(in, rows, s.C, check);
        // Its class and shape are checked before the bits' length, its values after.
        if (!check.class_or_shape.empty()) refusal = check.class_or_shape;
        if (refusal.empty()) refusal = check.values;
        inputs = {bit_array, s.table_input(classes.rows), s.decoder_state, index};
    } else {
        inputs = {bit_array, s.expanded(rows, classes.rows), s.decoder_state};
    }
    const CallResult r = call_with_plan(DECODE_NEXT, 2, inputs, plan_of(in));
    if (!refusal.empty()) {
        REQUIRE(r.raised && r.message == refusal);
        return;
    }
    REQUIRE(!(r.raised && r.message == BITS_CHANGED));
    const std::vector<int32_t> all_rows = joined(s.decoded_rows, rows);
    const std::vector<Input> whole_inputs{s.bit_vector(bits), s.expanded(all_rows)};
    const CallResult term = call_module(ivc_host::DECODE_TERM, 3, whole_inputs);
    if (r.raised) {
        REQUIRE(term.raised && term.message == r.message);
        return;
    }
    REQUIRE(!term.raised);
    const CallResult open = call_module(ivc_host::DECODE_OPEN, 3, whole_inputs);
    REQUIRE(!open.raised);
    REQUIRE(r.outputs.size() == 2 && r.outputs[0].rows == rows.size() && r.outputs[0].cols == 1);
    check_state_shape(r.outputs[1], false);
    const std::vector<double> letters = concatenated(s.letters, r.values(0));
    REQUIRE(same_values(letters, term.values(0)));
    const Output& state = r.outputs[1];
    REQUIRE(state.field("count").scalar() == term.values(2).at(0));
    REQUIRE(state.field("used").scalar() == term.values(1).at(0));
    REQUIRE(state.field("used_open").scalar() == open.values(1).at(0));
    s.bits = bits;
    s.decoder_state = ivc_host::as_input(state);
    s.decoder_read = state.field("used").scalar() + 14;
    s.decoded_rows = all_rows;
    s.letters = letters;
    s.decoder_cursor = cursor;
}

// The call each coder's state goes to, with no positions.
CallResult empty_call(const Session& s, int target, const Input& state, const Input& form)
{
    const Input no_symbols = empty(0, 1);
    const Input no_rows = empty(0, static_cast<size_t>(s.K));
    if (target == 0) return call_module(ENCODE_NEXT, 2, {no_symbols, no_rows, state});
    if (target == 1) return call_module(ENCODE_FINISH, 1, {state, form});
    return call_module(DECODE_NEXT, 2, {s.bit_vector(s.bits), no_rows, state});
}

void edited_state_step(FuzzInput& in, Session& s)
{
    const int target = in.byte() % 3;
    const bool encoder = target < 2;
    const Input& own = encoder ? s.encoder_state : s.decoder_state;
    const Input& other = encoder ? s.decoder_state : s.encoder_state;
    if (own.kind != Kind::Struct) return;  // [] has no fields to edit
    const Input edited = edited_state(in, own, other);
    const Input form = ivc_host::text(in.byte() % 2 == 0 ? "open" : "terminated");
    const CallResult r = empty_call(s, target, edited, form);
    check_call(r);
    // [] is a fresh state, not an edit: an empty double from the edits may be one.
    const bool fresh = edited.kind == Kind::Double && !edited.complex && !edited.sparse && edited.values.empty();
    if (fresh) return;
    if (r.raised) {
        REQUIRE(r.identifier == "ivc:badState");
        return;
    }
    REQUIRE(keeps_every_value(edited, own));
    const CallResult untouched = empty_call(s, target, own, form);
    REQUIRE(same_result(r, untouched));
    // An empty call hands the state back as it was.
    if (target != 1) {
        REQUIRE(same_values(state_values(ivc_host::as_input(r.outputs[1]), encoder), state_values(own, encoder)));
    }
}

void forged_state_step(FuzzInput& in, Session& s)
{
    const int target = in.byte() % 3;
    const bool encoder = target < 2;
    const Input& own = encoder ? s.encoder_state : s.decoder_state;
    std::vector<double> values =
        own.kind == Kind::Struct ? state_values(own, encoder) : std::vector<double>(encoder ? 5 : 9, 0.0);
    for (int edits = 1 + in.byte() % 4; edits > 0; --edits) {
        double& v = values[in.byte() % (values.size() - 1)];
        const uint8_t b = in.byte();
        v = b < 128 ? static_cast<double>(in.two_bytes()) : b < 192 ? edited_number(in, v) : in.number();
    }
    values.back() = forged_check(encoder, values);
    const Input forged = state_from_values(encoder, values);
    // A forged state may ask for any buffer: the host refuses blocks beyond 64 MB.
    FailurePlan plan;
    plan.byte_limit = size_t{1} << 26;
    std::vector<int32_t> rows;
    std::vector<double> symbols;
    size_t cursor = encoder ? s.encoder_cursor : s.decoder_cursor;
    take_positions(s, cursor, in.position_count(16), rows, symbols);
    CallResult r;
    if (target == 0) {
        r = call_module(ENCODE_NEXT, 2, {ivc_host::column(symbols), s.expanded(rows), forged}, plan);
    } else if (target == 1) {
        r = call_module(ENCODE_FINISH, 1, {forged, ivc_host::text(in.byte() % 2 == 0 ? "open" : "terminated")}, plan);
    } else {
        r = call_module(DECODE_NEXT, 2, {s.bit_vector(s.bits), s.expanded(rows), forged}, plan);
    }
    check_call(r);
}

// Any argument counts, any arrays in any slot.
void wild_step(FuzzInput& in, Session& s)
{
    const int target = in.byte() % 3;
    const uint8_t counts = in.byte();
    const int nrhs = counts % 6;
    const int nlhs = (counts / 6) % 5;
    std::vector<int32_t> rows;
    std::vector<double> symbols;
    size_t cursor = s.encoder_cursor;
    take_positions(s, cursor, in.position_count(8), rows, symbols);
    std::vector<Input> inputs;
    for (int slot = 0; slot < nrhs; ++slot) {
        const uint8_t choice = in.byte() % 8;
        if (choice == 0) {
            inputs.push_back(junk(in));
        } else if (choice == 1) {
            inputs.push_back(in.byte() % 2 == 0 ? s.encoder_state : s.decoder_state);
        } else if (choice == 2 && (slot == 0 || slot == 3)) {
            // Sizes beyond the 32-bit counts: refused before any data is read.
            inputs.push_back(in.byte() % 2 == 0 ? ivc_host::shape_only(size_t{1} << 31, 1)
                                                : ivc_host::shape_only(1, (size_t{1} << 32) + 1));
        } else if (target == 1) {
            inputs.push_back(slot == 0 ? s.encoder_state : ivc_host::text(in.byte() % 2 == 0 ? "open" : "x"));
        } else {
            switch (slot) {
                case 0:
                    inputs.push_back(target == 0 ? ivc_host::column(symbols) : s.bit_vector(s.bits));
                    break;
                case 1: inputs.push_back(choice < 5 ? s.expanded(rows) : s.table_input()); break;
                case 2: inputs.push_back(target == 0 ? s.encoder_state : s.decoder_state); break;
                default: {
                    IndexCheck ignored;
                    std::vector<int32_t> index_rows = rows;
                    inputs.push_back(index_for(in, index_rows, s.C, ignored));
                }
            }
        }
    }
    const Module& module = target == 0 ? ENCODE_NEXT : target == 1 ? ENCODE_FINISH : DECODE_NEXT;
    const CallResult r = call_module(module, nlhs, inputs);
    check_call(r);
    if (target == 1) {
        if (nrhs != 1 && nrhs != 2) {
            REQUIRE(r.raised && r.message == ONE_OR_TWO);
        } else if (nlhs > 1) {
            REQUIRE(r.raised && r.message == TOO_MANY_OUTPUTS);
        }
    } else if (nrhs != 3 && nrhs != 4) {
        REQUIRE(r.raised && r.message == THREE_OR_FOUR);
    } else if (nlhs > 2) {
        REQUIRE(r.raised && r.message == TOO_MANY_OUTPUTS);
    }
    if (!r.raised) REQUIRE(r.outputs.size() == static_cast<size_t>(std::max(nlhs, 1)));
}

// The bits the decoder reads: from the model's own streams, or any.
std::vector<double> bits_for_decoder(FuzzInput& in, const Session& s)
{
    std::vector<int32_t> all_rows = s.rows;
    const CallResult term = call_module(ivc_host::ENCODE_TERM, 1, {ivc_host::column(s.symbols), s.expanded(all_rows)});
    const CallResult open = call_module(ivc_host::ENCODE_OPEN, 1, {ivc_host::column(s.symbols), s.expanded(all_rows)});
    std::vector<double> bits;
    const uint8_t choice = in.byte() % 5;
    if (choice <= 1) bits = term.values(0);
    if (choice == 2) bits = open.values(0);
    if (choice == 1) {
        for (int i = in.byte() % 40; i > 0; --i) bits.push_back(in.bit_element());
    }
    if (choice == 3 && !term.values(0).empty()) {
        bits = term.values(0);
        bits.resize(in.byte() % bits.size());
    }
    if (choice == 4) {
        for (int32_t i = in.position_count(200); i > 0; --i) bits.push_back(in.bit_element());
    }
    return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    Session s;
    s.K = std::min(in.letter_count(), int32_t{2000});
    s.C = 1 + in.byte() % 8;
    const bool weights = in.byte() % 2 == 0;
    const size_t entries = static_cast<size_t>(s.C) * static_cast<size_t>(s.K);
    s.table = weights ? ivc_fuzz::read_weights(in, entries) : ivc_fuzz::read_numbers(in, entries);
    const int32_t N = in.position_count(200);
    for (int32_t j = 0; j < N; ++j) s.rows.push_back(in.byte() % s.C);
    for (int32_t j = 0; j < N; ++j) {
        const uint8_t b = in.byte();
        s.symbols.push_back(b < 224 ? static_cast<double>(1 + b % std::max(s.K, int32_t{1})) : in.number());
    }
    s.bits = bits_for_decoder(in, s);
    s.bits_as_row = (in.byte() & 1) != 0;

    for (int step = 0; step < 40 && !in.exhausted(); ++step) {
        switch (in.byte() % 8) {
            case 0:
            case 1: encode_step(in, s); break;
            case 2:
            case 3: decode_step(in, s); break;
            case 4: finish_step(in, s); break;
            case 5: edited_state_step(in, s); break;
            case 6: wild_step(in, s); break;
            default: forged_state_step(in, s); break;
        }
    }
    // However the session went, its stream ends as the one-call modules end it.
    finish_step(in, s);
    return 0;
}
