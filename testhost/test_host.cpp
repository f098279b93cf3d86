#include "test_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>

// The host's own view of an array. Inputs are built from an Input; the module
// creates the others through the matrix constructors.
struct ivc_test_host_array {
    ivc_host::Kind kind = ivc_host::Kind::Double;
    size_t rows = 0;
    size_t cols = 0;
    bool complex = false;
    bool sparse = false;
    bool shape_only = false;
    void* real = nullptr;  // exactly data_bytes from malloc, so a read past the end is caught
    void* imag = nullptr;
    size_t data_bytes = 0;
    std::string name;         // "in1" for input 1, "a1" for the first array the module made
    std::string constructor;  // empty for inputs
    bool input = false;
};

namespace ivc_host {

namespace {

// How mexErrMsgTxt leaves the gateway. Like a real host's, it is a
// std::exception, so a module that catches those swallows it (and is caught out).
struct HostUnwind : std::exception {
    const char* what() const noexcept override { return "mexErrMsgTxt"; }
};

// Output slots past the requested ones that the host watches for stray writes.
constexpr size_t GUARD_SLOTS = 4;

struct Block {
    size_t bytes;
    std::string name;
};

struct Session {
    FailurePlan plan;
    CallResult* result = nullptr;
    std::map<void*, Block> blocks;  // live memory blocks
    std::vector<std::unique_ptr<mxArray>> arrays;
    int64_t allocations = 0;
    int64_t resizes = 0;
    int64_t matrices = 0;
    int64_t block_names = 0;
    bool error_raised = false;
};

Session* current = nullptr;

Session& session(const char* function)
{
    if (current == nullptr) {
        std::fprintf(stderr, "test host: %s called outside call_module\n", function);
        std::abort();
    }
    if (current->error_raised) {
        current->result->faults.push_back(std::string("host call after mexErrMsgTxt: ") + function);
    }
    return *current;
}

void fault(Session& s, const std::string& text) { s.result->faults.push_back(text); }

void record(Session& s, const char* function, const std::string& text, bool class_query = false)
{
    s.result->calls.push_back(HostCall{function, text, class_query});
}

std::string quoted(const char* text)
{
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            out += "\\n";
        } else if (*p == '"' || *p == '\\') {
            out += '\\';
            out += *p;
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

std::string name_of(const mxArray* array) { return array == nullptr ? "null" : array->name; }

size_t element_bytes(Kind kind)
{
    switch (kind) {
        case Kind::Double:
        case Kind::Int64:
        case Kind::Uint64: return 8;
        case Kind::Single:
        case Kind::Int32:
        case Kind::Uint32: return 4;
        case Kind::Int16:
        case Kind::Uint16:
        case Kind::Char: return 2;
        case Kind::Int8:
        case Kind::Uint8:
        case Kind::Logical: return 1;
        case Kind::Cell:
        case Kind::Struct:
        case Kind::FunctionHandle:
        case Kind::Unknown: return 0;
    }
    return 0;
}

mxClassID class_of(Kind kind)
{
    switch (kind) {
        case Kind::Double: return mxDOUBLE_CLASS;
        case Kind::Single: return mxSINGLE_CLASS;
        case Kind::Int8: return mxINT8_CLASS;
        case Kind::Uint8: return mxUINT8_CLASS;
        case Kind::Int16: return mxINT16_CLASS;
        case Kind::Uint16: return mxUINT16_CLASS;
        case Kind::Int32: return mxINT32_CLASS;
        case Kind::Uint32: return mxUINT32_CLASS;
        case Kind::Int64: return mxINT64_CLASS;
        case Kind::Uint64: return mxUINT64_CLASS;
        case Kind::Logical: return mxLOGICAL_CLASS;
        case Kind::Char: return mxCHAR_CLASS;
        case Kind::Cell: return mxCELL_CLASS;
        case Kind::Struct: return mxSTRUCT_CLASS;
        case Kind::FunctionHandle: return mxFUNCTION_CLASS;
        case Kind::Unknown: return mxUNKNOWN_CLASS;
    }
    return mxUNKNOWN_CLASS;
}

// An integer class's value of v, as the host's conversion gives it: rounded
// half away from zero, saturated at the type's bounds, NaN as 0.
template <typename T>
T saturated(double v)
{
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // Both bounds are exact doubles: the minimum is -2^k, and max + 1 is 2^k.
    const double lowest = static_cast<double>(std::numeric_limits<T>::min());
    const double beyond = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (r < lowest) return std::numeric_limits<T>::min();
    if (r >= beyond) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

template <typename T>
void store_as(void* data, const std::vector<double>& values, T (*convert)(double))
{
    for (size_t i = 0; i < values.size(); ++i) {
        const T v = convert(values[i]);
        std::memcpy(static_cast<unsigned char*>(data) + i * sizeof(T), &v, sizeof(T));
    }
}

double as_double(double v) { return v; }
float as_single(double v) { return static_cast<float>(v); }
unsigned char as_logical(double v) { return v != 0.0 ? 1 : 0; }

void store_values(Kind kind, void* data, const std::vector<double>& values)
{
    switch (kind) {
        case Kind::Double: store_as<double>(data, values, as_double); break;
        case Kind::Single: store_as<float>(data, values, as_single); break;
        case Kind::Int8: store_as<int8_t>(data, values, saturated<int8_t>); break;
        case Kind::Uint8: store_as<uint8_t>(data, values, saturated<uint8_t>); break;
        case Kind::Int16: store_as<int16_t>(data, values, saturated<int16_t>); break;
        case Kind::Uint16:
        case Kind::Char: store_as<uint16_t>(data, values, saturated<uint16_t>); break;
        case Kind::Int32: store_as<int32_t>(data, values, saturated<int32_t>); break;
        case Kind::Uint32: store_as<uint32_t>(data, values, saturated<uint32_t>); break;
        case Kind::Int64: store_as<int64_t>(data, values, saturated<int64_t>); break;
        case Kind::Uint64: store_as<uint64_t>(data, values, saturated<uint64_t>); break;
        case Kind::Logical: store_as<unsigned char>(data, values, as_logical); break;
        case Kind::Cell:
        case Kind::Struct:
        case Kind::FunctionHandle:
        case Kind::Unknown: break;
    }
}

void release_array_data(mxArray& array)
{
    std::free(array.real);
    std::free(array.imag);
    array.real = nullptr;
    array.imag = nullptr;
}

// The input's host array. Its data is stored exactly as large as the elements.
std::unique_ptr<mxArray> build_input(const Input& input, size_t index)
{
    auto array = std::make_unique<mxArray>();
    array->kind = input.kind;
    array->rows = input.rows;
    array->cols = input.cols;
    array->complex = input.complex;
    array->sparse = input.sparse;
    array->shape_only = input.shape_only;
    array->input = true;
    array->name = "in" + std::to_string(index + 1);
    if (input.shape_only || input.sparse) return array;

    const size_t elements = input.rows * input.cols;
    const size_t bytes = elements * element_bytes(input.kind);
    if (bytes == 0) return array;
    if (input.values.size() != elements) {
        std::fprintf(stderr, "test host: %s has %zu values for %zu x %zu\n", array->name.c_str(),
                     input.values.size(), input.rows, input.cols);
        std::abort();
    }
    array->data_bytes = bytes;
    array->real = std::malloc(bytes);
    store_values(input.kind, array->real, input.values);
    if (input.complex) array->imag = std::calloc(1, bytes);
    return array;
}

// Decides whether this allocating call fails on purpose, counting it in both
// its own kind's sequence and the sequence of all allocating calls.
bool planned_failure(Session& s, int64_t& kind_count, int64_t kind_target, size_t bytes)
{
    ++kind_count;
    const int64_t any = ++s.result->allocating_calls;
    if (kind_target != 0 && kind_count == kind_target) return true;
    if (s.plan.any != 0 && any == s.plan.any) return true;
    return s.plan.byte_limit != 0 && bytes > s.plan.byte_limit;
}

std::string new_block_name(Session& s) { return "b" + std::to_string(++s.block_names); }

void* allocate(const char* function, const std::string& arguments, size_t count, size_t size,
               bool zeroed)
{
    Session& s = session(function);
    const bool overflows = size != 0 && count > std::numeric_limits<size_t>::max() / size;
    const size_t bytes = overflows ? std::numeric_limits<size_t>::max() : count * size;
    void* block = nullptr;
    if (!planned_failure(s, s.allocations, s.plan.allocation, bytes) && !overflows) {
        block = zeroed ? std::calloc(count, size) : std::malloc(bytes);
    }
    if (block == nullptr) {
        record(s, function, std::string(function) + "(" + arguments + ") -> null");
        return nullptr;
    }
    const std::string name = new_block_name(s);
    s.blocks[block] = Block{bytes, name};
    record(s, function, std::string(function) + "(" + arguments + ") -> " + name);
    return block;
}

mxArray* create_matrix(const char* constructor, int64_t rows, int64_t cols, mxComplexity complexity)
{
    Session& s = session(constructor);
    const std::string text = std::string(constructor) + "(" + std::to_string(rows) + ", " +
                             std::to_string(cols) + ", " +
                             (complexity == mxREAL ? "real" : "complex") + ")";
    if (rows < 0 || cols < 0) {
        fault(s, std::string(constructor) + " asked for a negative size");
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    const auto urows = static_cast<size_t>(rows);
    const auto ucols = static_cast<size_t>(cols);
    const bool overflows = urows != 0 && ucols > std::numeric_limits<size_t>::max() / 8 / urows;
    const size_t bytes = overflows ? std::numeric_limits<size_t>::max() : urows * ucols * 8;
    auto array = std::make_unique<mxArray>();
    bool ok = !planned_failure(s, s.matrices, s.plan.matrix, bytes) && !overflows;
    if (ok && bytes != 0) {
        array->real = std::calloc(1, bytes);
        ok = array->real != nullptr;
        if (ok && complexity != mxREAL) {
            array->imag = std::calloc(1, bytes);
            ok = array->imag != nullptr;
        }
    }
    if (!ok) {
        release_array_data(*array);
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    array->rows = urows;
    array->cols = ucols;
    array->complex = complexity != mxREAL;
    array->data_bytes = bytes;
    array->constructor = constructor;
    int64_t made = 0;
    for (const auto& a : s.arrays) made += a->input ? 0 : 1;
    array->name = "a" + std::to_string(made + 1);
    record(s, constructor, text + " -> " + array->name);
    s.arrays.push_back(std::move(array));
    return s.arrays.back().get();
}

bool known_array(const Session& s, const mxArray* array)
{
    for (const auto& a : s.arrays) {
        if (a.get() == array) return true;
    }
    return false;
}

// A query on an array the host never made: recorded as a fault; the host answers
// without touching it.
bool checked_array(Session& s, const char* function, const mxArray* array)
{
    if (array != nullptr && known_array(s, array)) return true;
    fault(s, std::string(function) + " on " + (array == nullptr ? "a null pointer" : "an unknown pointer"));
    return false;
}

bool holds_numbers(Kind kind) { return element_bytes(kind) != 0; }

}  // namespace

const char* kind_name(Kind kind)
{
    switch (kind) {
        case Kind::Double: return "double";
        case Kind::Single: return "single";
        case Kind::Int8: return "int8";
        case Kind::Uint8: return "uint8";
        case Kind::Int16: return "int16";
        case Kind::Uint16: return "uint16";
        case Kind::Int32: return "int32";
        case Kind::Uint32: return "uint32";
        case Kind::Int64: return "int64";
        case Kind::Uint64: return "uint64";
        case Kind::Logical: return "logical";
        case Kind::Char: return "char";
        case Kind::Cell: return "cell";
        case Kind::Struct: return "struct";
        case Kind::FunctionHandle: return "function handle";
        case Kind::Unknown: return "unknown";
    }
    return "unknown";
}

Input matrix(size_t rows, size_t cols, std::vector<double> column_major)
{
    Input input;
    input.rows = rows;
    input.cols = cols;
    input.values = std::move(column_major);
    return input;
}

Input matrix_of_rows(const std::vector<std::vector<double>>& rows, size_t cols_if_no_rows)
{
    const size_t n = rows.size();
    const size_t k = rows.empty() ? cols_if_no_rows : rows[0].size();
    std::vector<double> data(n * k, 0.0);
    for (size_t j = 0; j < n; ++j) {
        for (size_t c = 0; c < k; ++c) data[j + c * n] = rows[j].at(c);
    }
    return matrix(n, k, std::move(data));
}

Input column(std::vector<double> values)
{
    const size_t n = values.size();
    return matrix(n, 1, std::move(values));
}

Input row(std::vector<double> values)
{
    const size_t n = values.size();
    return matrix(1, n, std::move(values));
}

Input empty(size_t rows, size_t cols) { return matrix(rows, cols, {}); }

Input of_kind(Kind kind, size_t rows, size_t cols, std::vector<double> values)
{
    Input input = matrix(rows, cols, std::move(values));
    input.kind = kind;
    if (!holds_numbers(kind)) input.values.clear();
    return input;
}

Input shape_only(size_t rows, size_t cols)
{
    Input input;
    input.rows = rows;
    input.cols = cols;
    input.shape_only = true;
    return input;
}

std::vector<std::string> CallResult::call_texts(bool with_class_queries) const
{
    std::vector<std::string> texts;
    for (const HostCall& call : calls) {
        if (with_class_queries || !call.class_query) texts.push_back(call.text);
    }
    return texts;
}

std::vector<double> CallResult::values(size_t slot) const
{
    if (slot >= outputs.size() || !outputs[slot].set) return {};
    return outputs[slot].values;
}

CallResult call_module(Gateway gateway, int nlhs, const std::vector<Input>& inputs,
                       const FailurePlan& plan)
{
    CallResult result;
    Session s;
    s.plan = plan;
    s.result = &result;
    if (current != nullptr) {
        std::fprintf(stderr, "test host: call_module called from inside a module call\n");
        std::abort();
    }

    std::vector<const mxArray*> prhs;
    std::vector<std::vector<unsigned char>> input_bytes;
    for (size_t i = 0; i < inputs.size(); ++i) {
        s.arrays.push_back(build_input(inputs[i], i));
        const mxArray& a = *s.arrays.back();
        const auto* bytes = static_cast<const unsigned char*>(a.real);
        input_bytes.emplace_back(bytes, bytes + a.data_bytes);
        prhs.push_back(&a);
    }
    const size_t slots = static_cast<size_t>(std::max(nlhs, 1));
    std::vector<mxArray*> plhs(slots + GUARD_SLOTS, nullptr);

    current = &s;
    bool unwound = false;
    try {
        gateway(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
    } catch (const HostUnwind&) {
        unwound = true;
    } catch (const std::exception& e) {
        fault(s, std::string("a C++ exception escaped the gateway: ") + e.what());
    } catch (...) {
        fault(s, "an exception of unknown type escaped the gateway");
    }
    current = nullptr;

    result.raised = s.error_raised;
    if (s.error_raised && !unwound) fault(s, "the gateway returned normally after mexErrMsgTxt");

    for (size_t i = slots; i < plhs.size(); ++i) {
        if (plhs[i] != nullptr) fault(s, "output slot " + std::to_string(i + 1) + " set, beyond the outputs requested");
    }
    std::vector<const mxArray*> handed;
    for (size_t i = 0; i < slots; ++i) {
        const mxArray* a = plhs[i];
        if (a == nullptr) continue;
        if (!known_array(s, a) || a->input) {
            fault(s, "output slot " + std::to_string(i + 1) + " holds an array the module did not create");
            plhs[i] = nullptr;
            continue;
        }
        if (std::find(handed.begin(), handed.end(), a) != handed.end()) {
            fault(s, "output slot " + std::to_string(i + 1) + " repeats an array of another slot");
        }
        handed.push_back(a);
    }

    if (result.raised) {
        for (size_t i = 0; i < slots; ++i) result.outputs_discarded += plhs[i] != nullptr ? 1 : 0;
    } else {
        result.outputs.resize(slots);
        for (size_t i = 0; i < slots; ++i) {
            const mxArray* a = plhs[i];
            if (a == nullptr) continue;
            Output& out = result.outputs[i];
            out.set = true;
            out.rows = a->rows;
            out.cols = a->cols;
            out.constructor = a->constructor;
            const auto* data = static_cast<const double*>(a->real);
            if (data != nullptr) out.values.assign(data, data + a->rows * a->cols);
        }
    }

    for (size_t i = 0; i < prhs.size(); ++i) {
        const mxArray& a = *prhs[i];
        if (a.data_bytes != 0 && std::memcmp(a.real, input_bytes[i].data(), a.data_bytes) != 0) {
            fault(s, "input " + std::to_string(i + 1) + " was modified");
        }
    }
    for (const auto& a : s.arrays) {
        if (!a->input && std::find(handed.begin(), handed.end(), a.get()) == handed.end()) {
            ++result.arrays_left;
        }
        release_array_data(*a);
    }
    for (const auto& [block, info] : s.blocks) {
        ++result.blocks_left;
        result.bytes_left += info.bytes;
        std::free(block);
    }
    return result;
}

}  // namespace ivc_host

using ivc_host::Kind;
using ivc_host::Session;
using ivc_host::checked_array;
using ivc_host::fault;
using ivc_host::name_of;
using ivc_host::record;
using ivc_host::session;

size_t mxGetM(const mxArray* array)
{
    Session& s = session("mxGetM");
    record(s, "mxGetM", "mxGetM(" + name_of(array) + ")");
    return checked_array(s, "mxGetM", array) ? array->rows : 0;
}

size_t mxGetN(const mxArray* array)
{
    Session& s = session("mxGetN");
    record(s, "mxGetN", "mxGetN(" + name_of(array) + ")");
    return checked_array(s, "mxGetN", array) ? array->cols : 0;
}

mxClassID mxGetClassID(const mxArray* array)
{
    Session& s = session("mxGetClassID");
    record(s, "mxGetClassID", "mxGetClassID(" + name_of(array) + ")", true);
    return checked_array(s, "mxGetClassID", array) ? ivc_host::class_of(array->kind) : mxUNKNOWN_CLASS;
}

bool mxIsComplex(const mxArray* array)
{
    Session& s = session("mxIsComplex");
    record(s, "mxIsComplex", "mxIsComplex(" + name_of(array) + ")", true);
    return checked_array(s, "mxIsComplex", array) && array->complex;
}

bool mxIsSparse(const mxArray* array)
{
    Session& s = session("mxIsSparse");
    record(s, "mxIsSparse", "mxIsSparse(" + name_of(array) + ")", true);
    return checked_array(s, "mxIsSparse", array) && array->sparse;
}

// Like a real host, it hands out the data of any array; reading anything but a
// real full double through it is the module's fault, and the host says so.
double* mxGetPr(const mxArray* array)
{
    Session& s = session("mxGetPr");
    record(s, "mxGetPr", "mxGetPr(" + name_of(array) + ")");
    if (!checked_array(s, "mxGetPr", array)) return nullptr;
    if (array->shape_only) {
        fault(s, "mxGetPr on " + array->name + ", which has no data (shape only)");
        return nullptr;
    }
    if (array->kind != Kind::Double || array->complex || array->sparse) {
        fault(s, std::string("mxGetPr on ") + array->name + ", a " + (array->sparse ? "sparse " : "") +
                     (array->complex ? "complex " : "") + ivc_host::kind_name(array->kind) + " array");
    }
    return static_cast<double*>(array->real);
}

void* mxGetData(const mxArray* array)
{
    Session& s = session("mxGetData");
    record(s, "mxGetData", "mxGetData(" + name_of(array) + ")");
    if (!checked_array(s, "mxGetData", array)) return nullptr;
    if (array->shape_only || array->sparse || !ivc_host::holds_numbers(array->kind)) {
        fault(s, "mxGetData on " + array->name + ", which has no data to read");
        return nullptr;
    }
    return array->real;
}

mxArray* mxCreateDoubleMatrix_700(int rows, int cols, mxComplexity complexity)
{
    return ivc_host::create_matrix("mxCreateDoubleMatrix_700", rows, cols, complexity);
}

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity)
{
    const auto limit = static_cast<mwSize>(std::numeric_limits<int64_t>::max());
    return ivc_host::create_matrix("mxCreateDoubleMatrix",
                                   static_cast<int64_t>(std::min(rows, limit)),
                                   static_cast<int64_t>(std::min(cols, limit)), complexity);
}

void* mxMalloc(size_t bytes)
{
    return ivc_host::allocate("mxMalloc", std::to_string(bytes), bytes, 1, false);
}

void* mxCalloc(size_t count, size_t size)
{
    return ivc_host::allocate("mxCalloc", std::to_string(count) + ", " + std::to_string(size), count,
                              size, true);
}

void* mxRealloc(void* block, size_t bytes)
{
    if (block == nullptr) return ivc_host::allocate("mxRealloc", "null, " + std::to_string(bytes), bytes, 1, false);
    Session& s = session("mxRealloc");
    const auto found = s.blocks.find(block);
    if (found == s.blocks.end()) {
        fault(s, "mxRealloc of a pointer the host did not hand out");
        record(s, "mxRealloc", "mxRealloc(unknown, " + std::to_string(bytes) + ") -> null");
        return nullptr;
    }
    const std::string name = found->second.name;
    const std::string text = "mxRealloc(" + name + ", " + std::to_string(bytes) + ") -> ";
    void* grown = nullptr;
    if (!ivc_host::planned_failure(s, s.resizes, s.plan.resize, bytes)) grown = std::realloc(block, bytes);
    if (grown == nullptr) {
        record(s, "mxRealloc", text + "null");
        return nullptr;
    }
    s.blocks.erase(found);
    s.blocks[grown] = ivc_host::Block{bytes, name};
    record(s, "mxRealloc", text + name);
    return grown;
}

void mxFree(void* block)
{
    Session& s = session("mxFree");
    if (block == nullptr) {
        record(s, "mxFree", "mxFree(null)");
        return;
    }
    const auto found = s.blocks.find(block);
    if (found == s.blocks.end()) {
        fault(s, "mxFree of a pointer the host did not hand out (or freed twice)");
        record(s, "mxFree", "mxFree(unknown)");
        return;
    }
    record(s, "mxFree", "mxFree(" + found->second.name + ")");
    std::free(block);
    s.blocks.erase(found);
}

void mexErrMsgTxt(const char* message)
{
    Session& s = session("mexErrMsgTxt");
    record(s, "mexErrMsgTxt", "mexErrMsgTxt(" + ivc_host::quoted(message) + ")");
    if (s.error_raised) {
        fault(s, "mexErrMsgTxt called a second time");
    } else {
        s.result->message = message;
    }
    s.error_raised = true;
    throw ivc_host::HostUnwind{};
}

int mexPrintf(const char* format, ...)
{
    Session& s = session("mexPrintf");
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    record(s, "mexPrintf", "mexPrintf(" + ivc_host::quoted(text.c_str()) + ")");
    s.result->console += text;
    return length;
}
