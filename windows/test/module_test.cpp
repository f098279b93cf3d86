// The Windows modules under our Windows test host: loads each module with
// LoadLibrary, calls its mexFunction, and holds every call to what the Octave
// build's modules gave for the same inputs (the fixture written by
// windows/fixture/write_module_fixture.m): outputs with their class, messages
// and identifiers, console lines.
// Every call must leave nothing behind; every call that succeeds is repeated
// with each of its allocations failing in turn and must then end with an
// allocation message, leaving nothing behind either. A few inputs too large
// for any memory (arrays with a shape and no data) follow, with the refusals
// the modules give them.
//
//   module_test <module folder> <fixture file>
// Ends with "N passed, M failed"; the exit status is 0 only when M is 0.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows_host.h"

namespace {

constexpr bool WIDE = sizeof(void*) == 8;
const char* const SUFFIX = WIDE ? ".mexw64" : ".mexw32";

// An array by value: what the fixture describes and what a call returns.
struct Value {
    std::string kind = "double";  // a class name, or complex, sparse, cell, function_handle, struct, none
    size_t rows = 0;
    size_t cols = 0;
    std::vector<double> values;  // column-major
    bool shape_only = false;     // no data: for sizes beyond memory
    std::vector<std::string> field_names;
    std::vector<Value> fields;  // element-major
};

struct Expected {
    std::string console;
    bool raised = false;
    std::string identifier;
    std::string message;
    std::vector<Value> outputs;
};

struct Call {
    int number = 0;
    std::string module;
    int nlhs = 0;
    std::vector<std::string> inputs;
    Expected expected;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// --- the fixture ---

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// The rest of a line after its first `n` words.
std::string rest_after(const std::string& line, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = line.find(' ', at);
        if (at == std::string::npos) return "";
        ++at;
    }
    return line.substr(at);
}

size_t count_of(const std::string& word) { return static_cast<size_t>(std::stoull(word)); }

// V, or V*N for N copies; V a decimal integer or x and the 16 hex digits of the bits.
void append_values(const std::vector<std::string>& words, size_t from, std::vector<double>& values)
{
    for (size_t i = from; i < words.size(); ++i) {
        std::string word = words[i];
        size_t copies = 1;
        const size_t star = word.find('*');
        if (star != std::string::npos) {
            copies = count_of(word.substr(star + 1));
            word = word.substr(0, star);
        }
        double v;
        if (word[0] == 'x') {
            const uint64_t bits = std::stoull(word.substr(1), nullptr, 16);
            std::memcpy(&v, &bits, sizeof v);
        } else {
            v = static_cast<double>(std::stoll(word));
        }
        values.insert(values.end(), copies, v);
    }
}

// The inputs of a random case, step for step as write_module_fixture.m makes them.
struct Random {
    int64_t x;
    double draw()
    {
        x = x * 16807 % 2147483647;
        return static_cast<double>(x);
    }
};

void random_case(int64_t seed, size_t N, size_t K, std::vector<double>& symbols, std::vector<double>& freq)
{
    Random r{seed};
    freq.assign(N * K, 0.0);
    for (size_t k = 0; k < K; ++k) {
        for (size_t j = 0; j < N; ++j) {
            const double a = r.draw();
            const double b = r.draw();
            const double u = a / 2147483647.0;
            double w = (u * u) * (u * u);
            if (b < 1073741824.0) w = 0;
            if (k == j % K) w = w + 1e-6;
            if (j % 3 == 0) w = w * 1e9;
            freq[j + k * N] = w;
        }
    }
    symbols.assign(N, 0.0);
    for (size_t j = 0; j < N; ++j) {
        std::vector<size_t> letters;
        for (size_t k = 0; k < K; ++k) {
            if (freq[j + k * N] > 0) letters.push_back(k + 1);
        }
        const auto c = static_cast<int64_t>(r.draw());
        symbols[j] = static_cast<double>(letters[static_cast<size_t>(c % static_cast<int64_t>(letters.size()))]);
    }
}

class Fixture {
public:
    explicit Fixture(const std::string& file)
    {
        std::ifstream in(file);
        if (!in) throw Failure("cannot read the fixture " + file);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] != '#') lines_.push_back(line);
        }
        while (at_ < lines_.size()) read_record();
    }

    const std::vector<Call>& calls() const { return calls_; }
    const Value& array(const std::string& name) const
    {
        const auto found = arrays_.find(name);
        if (found == arrays_.end()) throw Failure("the fixture defines no array " + name);
        return found->second;
    }

private:
    std::vector<std::string> lines_;
    size_t at_ = 0;
    std::map<std::string, Value> arrays_;
    std::vector<Call> calls_;

    const std::string& next_line()
    {
        if (at_ >= lines_.size()) throw Failure("the fixture ends inside a record");
        return lines_[at_++];
    }

    // A literal array from its words (kind rows cols ...), with the field lines of a struct.
    Value literal(const std::vector<std::string>& w, size_t from)
    {
        Value v;
        v.kind = w.at(from);
        if (v.kind == "none") return v;
        v.rows = count_of(w.at(from + 1));
        v.cols = count_of(w.at(from + 2));
        if (v.kind == "struct") {
            const size_t nfields = count_of(w.at(from + 3));
            for (size_t f = 0; f < nfields; ++f) v.field_names.push_back(w.at(from + 4 + f));
            for (size_t i = 0; i < v.rows * v.cols * nfields; ++i) {
                const std::vector<std::string> field = words_of(next_line());
                if (field.at(0) != "field") throw Failure("a struct lacks a field line");
                v.fields.push_back(literal(field, 1));
            }
        } else if (v.kind == "sparse" || v.kind == "cell" || v.kind == "function_handle") {
            v.shape_only = true;
        } else {
            append_values(w, from + 3, v.values);
            if (v.values.size() != v.rows * v.cols) throw Failure("an array's values do not fill its shape");
        }
        return v;
    }

    Value derived(const std::vector<std::string>& w)
    {
        const std::string& kind = w.at(2);
        if (kind == "random_symbols" || kind == "random_freq") {
            Value symbols;
            Value freq;
            const size_t N = count_of(w.at(4));
            const size_t K = count_of(w.at(5));
            random_case(std::stoll(w.at(3)), N, K, symbols.values, freq.values);
            symbols.rows = N;
            symbols.cols = 1;
            freq.rows = N;
            freq.cols = K;
            return kind == "random_symbols" ? symbols : freq;
        }
        if (kind == "output") {
            const size_t call = count_of(w.at(3));
            const size_t slot = count_of(w.at(4));
            return calls_.at(call - 1).expected.outputs.at(slot - 1);
        }
        const bool from_source = kind == "head" || kind == "append" || kind == "transpose" || kind == "rows";
        if (!from_source) return literal(w, 2);
        const Value& source = array(w.at(3));
        Value v;
        if (kind == "head") {
            const size_t n = count_of(w.at(4));
            v.values.assign(source.values.begin(), source.values.begin() + static_cast<ptrdiff_t>(n));
            v.rows = n;
            v.cols = 1;
        } else if (kind == "append") {
            v.values = source.values;
            append_values(w, 4, v.values);
            v.rows = v.values.size();
            v.cols = 1;
        } else if (kind == "transpose") {
            v = source;
            v.rows = source.cols;
            v.cols = source.rows;
            for (size_t i = 0; i < source.rows; ++i) {
                for (size_t j = 0; j < source.cols; ++j) v.values[j + i * v.rows] = source.values[i + j * source.rows];
            }
        } else if (kind == "rows") {
            const size_t first = count_of(w.at(4));
            const size_t last = count_of(w.at(5));
            v.kind = source.kind;
            v.rows = last + 1 - first;
            v.cols = source.cols;
            for (size_t j = 0; j < source.cols; ++j) {
                for (size_t i = first - 1; i < last; ++i) v.values.push_back(source.values[i + j * source.rows]);
            }
        }
        return v;
    }

    void read_record()
    {
        const std::string& line = next_line();
        const std::vector<std::string> w = words_of(line);
        if (w.at(0) == "array") {
            // Calls use an array as it was when they were recorded: a name is defined once.
            if (arrays_.count(w.at(1)) != 0) throw Failure("the fixture defines " + w.at(1) + " twice");
            arrays_[w.at(1)] = derived(w);
            return;
        }
        if (w.at(0) != "call") throw Failure("not a record of the fixture: " + line);
        Call call;
        call.number = std::stoi(w.at(1));
        call.module = w.at(2);
        call.nlhs = std::stoi(w.at(3));
        call.inputs.assign(w.begin() + 4, w.end());
        const std::string console = next_line();
        call.expected.console = unescaped(rest_after(console, 1));
        while (at_ < lines_.size() && (lines_[at_].rfind("out ", 0) == 0 || lines_[at_].rfind("error ", 0) == 0)) {
            const std::string& result = next_line();
            const std::vector<std::string> r = words_of(result);
            if (r[0] == "error") {
                call.expected.raised = true;
                call.expected.identifier = r.at(1) == "-" ? "" : r.at(1);
                call.expected.message = unescaped(rest_after(result, 2));
            } else {
                call.expected.outputs.push_back(literal(r, 1));
            }
        }
        if (static_cast<size_t>(call.number) != calls_.size() + 1) throw Failure("the fixture's calls are out of order");
        calls_.push_back(call);
    }
};

// --- host arrays ---

const std::map<std::string, mxClassID>& numeric_classes()
{
    static const std::map<std::string, mxClassID> classes = {
        {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"int8", mxINT8_CLASS},
        {"uint8", mxUINT8_CLASS},   {"int16", mxINT16_CLASS},   {"uint16", mxUINT16_CLASS},
        {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS}, {"int64", mxINT64_CLASS},
        {"uint64", mxUINT64_CLASS}, {"logical", mxLOGICAL_CLASS}};
    return classes;
}

mxClassID class_of(const std::string& kind)
{
    static const std::map<std::string, mxClassID> classes = {
        {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"int8", mxINT8_CLASS},
        {"uint8", mxUINT8_CLASS},   {"int16", mxINT16_CLASS},   {"uint16", mxUINT16_CLASS},
        {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS}, {"int64", mxINT64_CLASS},
        {"uint64", mxUINT64_CLASS}, {"logical", mxLOGICAL_CLASS}, {"char", mxCHAR_CLASS},
        {"complex", mxDOUBLE_CLASS}, {"sparse", mxDOUBLE_CLASS}, {"cell", mxCELL_CLASS},
        {"function_handle", mxFUNCTION_CLASS}, {"struct", mxSTRUCT_CLASS}};
    const auto found = classes.find(kind);
    if (found == classes.end()) throw Failure("no host class for " + kind);
    return found->second;
}

mxArray* to_host(const Value& v)
{
    if (v.kind == "struct") {
        std::vector<const char*> names;
        for (const std::string& n : v.field_names) names.push_back(n.c_str());
        mxArray* s = mxCreateStructMatrix(static_cast<int>(v.rows), static_cast<int>(v.cols),
                                          static_cast<int>(names.size()), names.data());
        for (size_t e = 0; e < v.rows * v.cols; ++e) {
            for (size_t f = 0; f < names.size(); ++f) {
                mxSetField(s, static_cast<int>(e), names[f], to_host(v.fields[e * names.size() + f]));
            }
        }
        return s;
    }
    if (v.kind == "cell" || v.kind == "function_handle") return ivc_host_opaque(class_of(v.kind), v.rows, v.cols);
    // The host takes null values for an array without data: an empty one gets a pointer to nothing.
    static const double no_values = 0;
    const double* values = v.shape_only ? nullptr : v.values.empty() ? &no_values : v.values.data();
    return ivc_host_array(class_of(v.kind), v.rows, v.cols, values, v.kind == "complex", v.kind == "sparse");
}

Value from_host(const mxArray* array)
{
    Value v;
    if (array == nullptr) {
        v.kind = "none";
        return v;
    }
    v.rows = mxGetM(array);
    v.cols = mxGetN(array);
    if (mxIsStruct(array)) {
        v.kind = "struct";
        const int nfields = mxGetNumberOfFields(array);
        for (int f = 0; f < nfields; ++f) v.field_names.emplace_back(mxGetFieldNameByNumber(array, f));
        for (size_t e = 0; e < v.rows * v.cols; ++e) {
            for (const std::string& name : v.field_names) {
                v.fields.push_back(from_host(mxGetField(array, static_cast<int>(e), name.c_str())));
            }
        }
        return v;
    }
    for (const auto& c : numeric_classes()) {
        if (c.second == mxGetClassID(array)) v.kind = c.first;
    }
    if (v.kind == "double" && !mxIsComplex(array) && !mxIsSparse(array)) {
        const double* data = mxGetPr(array);
        v.values.assign(data, data + v.rows * v.cols);
    } else if (v.kind == "uint8" && !mxIsComplex(array) && !mxIsSparse(array)) {
        const auto* data = static_cast<const uint8_t*>(mxGetData(array));
        v.values.assign(data, data + v.rows * v.cols);
    } else {
        v.kind = "neither a real double nor a uint8 array";
    }
    return v;
}

// Bit for bit: -0 is not 0, and NaN equals the same NaN.
bool same(const Value& a, const Value& b)
{
    if (a.kind != b.kind || a.rows != b.rows || a.cols != b.cols || a.field_names != b.field_names ||
        a.values.size() != b.values.size() || a.fields.size() != b.fields.size()) {
        return false;
    }
    if (!a.values.empty() && std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) != 0) {
        return false;
    }
    for (size_t i = 0; i < a.fields.size(); ++i) {
        if (!same(a.fields[i], b.fields[i])) return false;
    }
    return true;
}

std::string shape_text(const Value& v)
{
    std::ostringstream out;
    out << v.kind << " " << v.rows << "x" << v.cols;
    if (!v.values.empty()) {
        out << " [";
        for (size_t i = 0; i < v.values.size() && i < 12; ++i) out << (i ? " " : "") << v.values[i];
        out << (v.values.size() > 12 ? " ...]" : "]");
    }
    return out.str();
}

// --- modules ---

struct Module {
    std::string file;
    ivc_gateway gateway = nullptr;
};

Module load_module(const std::string& folder, const std::string& file)
{
    const std::string path = folder + "/" + file;
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        throw Failure("LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError()));
    }
    const FARPROC entry = GetProcAddress(library, "mexFunction");
    if (entry == nullptr) throw Failure(path + " exports no mexFunction");
    Module m;
    m.file = file;
    m.gateway = reinterpret_cast<ivc_gateway>(reinterpret_cast<void*>(entry));
    return m;
}

// The files of a module: ivc_decode is a .dll on 32-bit Windows, with the same
// module beside it as ivc_decode.mexw32.
std::vector<std::string> files_of(const std::string& module)
{
    if (module == "ivc_decode" && !WIDE) return {module + ".dll", module + SUFFIX};
    return {module + SUFFIX};
}

// The stream modules and the tools beside the coders give their messages identifiers.
bool has_identifiers(const std::string& module)
{
    for (const char* tool : {"ivc_encode_next", "ivc_encode_finish", "ivc_decode_next", "ivc_pack_bits",
                             "ivc_unpack_bits", "ivc_cost"}) {
        if (module == tool) return true;
    }
    return false;
}

// The message a module raises, as Octave shows it: without a trailing line feed.
std::string as_octave_shows(const char* message)
{
    std::string text = message;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct Outcome {
    ivc_host_result result;
    std::vector<Value> outputs;
    std::vector<std::string> constructors;
};

Outcome call_once(const Module& module, int nlhs, const std::vector<Value>& inputs, int64_t fail_at)
{
    std::vector<mxArray*> prhs;
    for (const Value& v : inputs) prhs.push_back(to_host(v));
    std::vector<mxArray*> plhs(static_cast<size_t>(nlhs > 1 ? nlhs : 1), nullptr);
    std::vector<const mxArray*> in(prhs.begin(), prhs.end());
    Outcome o;
    o.result = ivc_host_call(module.gateway, nlhs, plhs.data(), static_cast<int>(in.size()), in.data(), fail_at);
    for (mxArray* out : plhs) {
        o.outputs.push_back(from_host(out));
        o.constructors.emplace_back(out != nullptr ? ivc_host_constructor(out) : "");
        ivc_host_destroy(out);
    }
    for (mxArray* array : prhs) ivc_host_destroy(array);
    return o;
}

std::string left_behind(const ivc_host_result& r)
{
    std::string what;
    if (r.faults[0] != '\0') what += " faults: " + std::string(r.faults);
    if (r.blocks_left != 0) what += " " + std::to_string(r.blocks_left) + " blocks left";
    if (r.arrays_left != 0) what += " " + std::to_string(r.arrays_left) + " arrays left";
    return what;
}

const char* const ALLOCATION_MESSAGES[] = {
    "Couldn't allocate bit buffer", "Couldn't allocate memory for converted input",
    "Couldn't allocate cumulative freq array", "Couldn't create output array", "Can't reallocate memory"};

bool is_allocation_message(const std::string& message)
{
    for (const char* m : ALLOCATION_MESSAGES) {
        if (message == m) return true;
    }
    return false;
}

void run_fixture_call(const Module& module, const Call& call, const Fixture& fixture)
{
    const std::string what = "call " + std::to_string(call.number) + " " + module.file;
    std::vector<Value> inputs;
    for (const std::string& name : call.inputs) inputs.push_back(fixture.array(name));
    const Outcome o = call_once(module, call.nlhs, inputs, 0);
    const Expected& want = call.expected;

    check(left_behind(o.result).empty(), what + ":" + left_behind(o.result));
    check(o.result.console == want.console, what + ": console '" + o.result.console + "', not '" + want.console + "'");
    check(o.result.raised == want.raised, what + (want.raised ? ": did not raise " + want.message : ": raised " + std::string(o.result.message)));
    if (want.raised) {
        check(as_octave_shows(o.result.message) == want.message && o.result.identifier == want.identifier,
              what + ": raised " + o.result.identifier + " '" + o.result.message + "', not " + want.identifier + " '" + want.message + "'");
        return;
    }
    if (o.result.raised) return;
    for (size_t i = 0; i < want.outputs.size(); ++i) {
        Value got;
        got.kind = "none";
        if (i < o.outputs.size()) got = o.outputs[i];
        const bool alike = same(got, want.outputs[i]);
        check(alike, what + ": output " + std::to_string(i + 1) + " is " + shape_text(got) + ", not " +
                         shape_text(want.outputs[i]));
        // Each module binds the matrix constructor of its array interface; the
        // packing makes its bytes with the numeric one.
        if (got.kind == "double" || got.kind == "uint8") {
            const std::string expected = got.kind == "uint8"                              ? "mxCreateNumericMatrix"
                                         : module.file.rfind("ivc_decode.", 0) == 0 ? "mxCreateDoubleMatrix"
                                                                                      : "mxCreateDoubleMatrix_700";
            check(o.constructors[i] == expected, what + ": output " + std::to_string(i + 1) + " made by " + o.constructors[i]);
        }
    }

    // Every allocation of the call fails in turn: the call ends with an
    // allocation message and leaves nothing behind.
    for (int64_t k = 1; k <= o.result.allocating_calls; ++k) {
        const Outcome f = call_once(module, call.nlhs, inputs, k);
        const std::string failing = what + " with allocation " + std::to_string(k) + " failing";
        check(f.result.raised && is_allocation_message(f.result.message) &&
                  f.result.identifier == std::string(has_identifiers(call.module) ? "ivc:outOfMemory" : ""),
              failing + ": " + (f.result.raised ? "raised " + std::string(f.result.identifier) + " '" + f.result.message + "'" : "did not raise"));
        check(left_behind(f.result).empty(), failing + ":" + left_behind(f.result));
    }
}

// Inputs no memory holds, as arrays with a shape and no data: refused before any is read.
void run_large_inputs(const std::map<std::string, std::vector<Module>>& modules)
{
    const auto shape = [](const std::string& kind, size_t rows, size_t cols) {
        Value v;
        v.kind = kind;
        v.rows = rows;
        v.cols = cols;
        v.shape_only = true;
        return v;
    };
    const auto column = [](std::vector<double> values) {
        Value v;
        v.rows = values.size();
        v.cols = 1;
        v.values = std::move(values);
        return v;
    };
    const Value freq4 = [] {
        Value v;
        v.rows = 4;
        v.cols = 3;
        v.values = {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
        return v;
    }();
    const Value stream = column({0, 0, 1, 1, 1, 0, 0});
    const size_t beyond = size_t{1} << 31;
    const size_t positions = 134217722;  // one more than the modules code in one call
    const Value bit_count = column({8.0 * static_cast<double>(beyond)});
    const Value all_bits = column({static_cast<double>(INT32_MAX)});
    const std::vector<std::string> encoders = {"ivc_encode_term", "ivc_encode_open"};
    const std::vector<std::string> decoders = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"};
    const std::vector<std::string> cost = {"ivc_cost"};
    struct Case {
        const char* name;
        std::vector<std::string> modules;
        int nlhs;
        std::vector<Value> inputs;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"symbols of 2^31 rows", encoders, 1, {shape("logical", beyond, 1), shape("double", beyond, 1)},
         "Input symbol array is too large for 32-bit counts"},
        {"a matrix of 2^31 entries", encoders, 1, {shape("double", 4, 1), shape("double", 4, beyond / 4)},
         "Frequency array is too large for 32-bit counts"},
        {"one position too many", encoders, 1, {shape("double", positions, 1), shape("double", positions, 1)},
         "Too many positions: at most 134217721 rows can be coded in one call"},
        {"bits of 2^31 elements", decoders, 3, {shape("logical", 1, beyond), freq4}, "Input bit array is too large for 32-bit counts"},
        {"a decoder's matrix of 2^31 entries", decoders, 3, {stream, shape("double", 2, beyond / 2)},
         "Frequency array is too large for 32-bit counts"},
        {"a decoder's positions", decoders, 3, {stream, shape("double", positions, 1)},
         "Too many positions: at most 134217721 rows can be coded in one call"},
        // Their conversion to doubles passes a 32-bit size_t (4 GiB and 8 GiB):
        // refused as an allocation, never made at a wrapped-around size.
        {"2^29 + 1 logical bits", decoders, 3, {shape("logical", (size_t{1} << 29) + 1, 1), freq4},
         "Couldn't allocate memory for converted input"},
        {"a single matrix of 2^30 entries", decoders, 3, {stream, shape("single", 4, size_t{1} << 28)},
         "Couldn't allocate memory for converted input"},
        // The tools' counts: refused before any element is read.
        {"packing 2^31 bits", {"ivc_pack_bits"}, 1, {shape("uint8", beyond, 1)}, "Input bit array is too large for 32-bit counts"},
        {"unpacking 2^34 bits", {"ivc_unpack_bits"}, 1, {shape("uint8", beyond, 1), bit_count},
         "Input bit array is too large for 32-bit counts"},
        // 2^31 - 1 doubles: 16 GiB, which a 32-bit size_t cannot even count.
        {"unpacking 2^31 - 1 bits", {"ivc_unpack_bits"}, 1, {shape("uint8", beyond / 8, 1), all_bits},
         "Couldn't create output array"},
        {"costs of 2^31 symbols", cost, 1, {shape("logical", beyond, 1), shape("double", beyond, 1)},
         "Input symbol array is too large for 32-bit counts"},
        {"costs of a matrix of 2^31 entries", cost, 1, {shape("double", 4, 1), shape("double", 4, beyond / 4)},
         "Frequency array is too large for 32-bit counts"},
        {"costs of one position too many", cost, 1, {shape("double", positions, 1), shape("double", positions, 1)},
         "Too many positions: at most 134217721 rows can be coded in one call"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : c.modules) {
            for (const Module& m : modules.at(name)) {
                const Outcome o = call_once(m, c.nlhs, c.inputs, 0);
                const std::string what = std::string(c.name) + " " + m.file;
                check(o.result.raised && std::string(o.result.message) == c.message,
                      what + ": " + (o.result.raised ? "raised '" + std::string(o.result.message) + "'" : "did not raise"));
                check(left_behind(o.result).empty(), what + ":" + left_behind(o.result));
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: module_test <module folder> <fixture file>\n");
        return 2;
    }
    try {
        const Fixture fixture(argv[2]);
        std::map<std::string, std::vector<Module>> modules;
        for (const Call& call : fixture.calls()) {
            if (modules.count(call.module) != 0) continue;
            for (const std::string& file : files_of(call.module)) modules[call.module].push_back(load_module(argv[1], file));
        }
        for (const Call& call : fixture.calls()) {
            for (const Module& m : modules.at(call.module)) run_fixture_call(m, call, fixture);
        }
        run_large_inputs(modules);
        std::printf("%zu calls of the fixture, %zu modules\n", fixture.calls().size(), modules.size());
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        ++failed;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
