/*
 * Plays the mx and mex API for a gateway run in an ordinary process, so that its host calls can be
 * logged, checked and, on request, made to fail. call_module turns the Inputs into host arrays,
 * installs a Session in the global `current`, runs the gateway, then inspects, copies out and
 * frees what is left. In between, the mx and mex functions find that Session through session(),
 * record the call, note misuse as a fault and usually carry on. The error functions leave the
 * gateway by throwing HostUnwind, which call_module catches. As `current` is one plain global,
 * module calls can neither nest nor overlap on two threads.
 */
#include "test_host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

// The host's own view of an array. Inputs are built from an Input; the module
// creates the others through the array constructors.
struct ivc_test_host_array {
    // The defaults describe a real full double, so mxCreateDoubleScalar sets just the shape and
    // the data.
    ivc_host::Kind kind = ivc_host::Kind::Double;
    size_t rows = 0;
    size_t cols = 0;
    bool complex = false;
    bool sparse = false;
    // Dimensions without storage: real stays null however large rows * cols is, and asking for the
    // data is a fault.
    bool shape_only = false;
    void* real = nullptr;  // exactly data_bytes from malloc, so a read past the end is caught
    void* imag = nullptr;
    // The size of real, and of imag where there is one. It stays 0 for structs, sparse and
    // shape-only inputs, so the comparison of inputs after the call skips them.
    size_t data_bytes = 0;
    std::string name;         // "in1" for input 1, "in1.count" for its field, "a1" for the first array the module made
    std::string constructor;  // empty for inputs
    bool input = false;       // an input or inside one
    // Structs: element e's field f is fields[e * field_names.size() + f], null until set.
    std::vector<std::string> field_names;
    // Plain pointers. The session's list owns the values as well as the struct, so emptying a slot
    // frees nothing.
    std::vector<ivc_test_host_array*> fields;
    // Null while the array is in no struct. It has to change together with fields: storable and
    // the output checks use it to keep an array out of two places at once.
    ivc_test_host_array* owner = nullptr;  // the struct whose field holds this array
    size_t owner_slot = 0;                 // its place in owner->fields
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

// Keyed by address in Session::blocks. The name outlives a resize, so the log can follow one block
// while its address changes.
struct Block {
    size_t bytes;
    std::string name;
};

// The state of one module call, living on call_module's stack. Separate counters per kind of
// allocating call let a plan pick, say, the second matrix whatever blocks come before it. The two
// name counters advance on success only, so a failed call leaves no gap in b1, b2 or a1, a2.
struct Session {
    FailurePlan plan;
    CallResult* result = nullptr;
    std::map<void*, Block> blocks;  // live memory blocks
    // Inputs first, then the module's arrays as they are made. Nothing is removed during the call,
    // and unique_ptr keeps each array's address fixed while the vector grows, which the pointers
    // in fields, in owner and in the module's hands depend on.
    std::vector<std::unique_ptr<mxArray>> arrays;
    int64_t allocations = 0;
    // Counts mxRealloc of a known block. With a null block the call goes through allocate and
    // counts under allocations.
    int64_t resizes = 0;
    int64_t matrices = 0;  // array constructor calls
    int64_t block_names = 0;
    int64_t array_names = 0;
    const char* error_function = nullptr;  // the call that ended the module call with an error
};

// Non-null only while the gateway runs, between the two assignments in call_module.
Session* current = nullptr;

// The way into the session for the host functions. Without a session there is nowhere to report
// to, so the process aborts. A call after an error was raised, from a catch block or from a
// destructor run by the unwind, is noted as a fault and still answered.
Session& session(const char* function)
{
    if (current == nullptr) {
        std::fprintf(stderr, "test host: %s called outside call_module\n", function);
        std::abort();
    }
    if (current->error_function != nullptr) {
        current->result->faults.push_back(std::string("host call after ") + current->error_function + ": " +
                                          function);
    }
    return *current;
}

// Faults are collected rather than thrown, so the gateway keeps running and one run can show
// several.
void fault(Session& s, const std::string& text) { s.result->faults.push_back(text); }

// class_query marks questions about kind, complexity and sparsity, which call_texts can leave out.
// mxIsEmpty is not marked, since it asks about the shape.
void record(Session& s, const char* function, const std::string& text, bool class_query = false)
{
    s.result->calls.push_back(HostCall{function, text, class_query});
}

// Keeps a logged string on one line and its end unmistakable by escaping newlines, quotes and
// backslashes. The text must not be null; quoted_or_null handles that case.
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

std::string quoted_or_null(const char* text) { return text == nullptr ? "null" : quoted(text); }

std::string name_of(const mxArray* array) { return array == nullptr ? "null" : array->name; }

// Exact, and short where a short form reads back the same.
std::string number_text(double v)
{
    // 15 digits give 0.1 as "0.1", while 1.0/3 does not read back from 15 and is printed again
    // with 17, enough for any finite double. NaN differs from itself, so it takes the second pass
    // too, with the same text.
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    if (std::strtod(text, nullptr) != v) std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

size_t element_count(const mxArray& array)
{
    // The product is capped instead of wrapping. With a 64-bit size_t, a shape-only input of 2^40
    // by 2^40 would otherwise count 0 elements and look empty. Testing rows first keeps the
    // division from dividing by zero.
    if (array.rows != 0 && array.cols > std::numeric_limits<size_t>::max() / array.rows) {
        return std::numeric_limits<size_t>::max();
    }
    return array.rows * array.cols;
}

// "in3.count" for the one element's field, "a1(2).count" for element 2's.
std::string field_place(const mxArray& structure, size_t slot)
{
    // Undoes slot = element * nfields + field. In a 1 x 2 struct a1 with fields x and y, slot 3 is
    // element 1, field 1, and reads "a1(2).y" because the printed number counts from 1. A valid
    // slot implies nfields is not 0.
    const size_t nfields = structure.field_names.size();
    const size_t element = slot / nfields;
    std::string place = structure.name;
    if (element_count(structure) != 1) place += "(" + std::to_string(element + 1) + ")";
    return place + "." + structure.field_names[slot % nfields];
}

// An exact, case-sensitive match. The -1 for a missing name must be tested before the result is
// cast to size_t for slot arithmetic.
int field_number(const mxArray& structure, const char* name)
{
    for (size_t f = 0; f < structure.field_names.size(); ++f) {
        if (structure.field_names[f] == name) return static_cast<int>(f);
    }
    return -1;
}

// Letters, digits and underscores from a letter, as a host's field names are.
bool valid_field_name(const char* name)
{
    // The empty string fails here, as its terminator is no letter. The cast is needed because
    // isalpha is undefined for a negative char.
    if (name == nullptr || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    }
    return true;
}

// "component:mnemonic", with as many components as wanted before the last.
bool valid_identifier(const char* identifier)
{
    // One component per turn of the loop: a letter, then letters, digits, underscores or hyphens,
    // then a colon or the end. "ivc:size" passes with two parts, "ivc" fails with one, and "ivc:"
    // and "a::b" fail because no letter follows a colon.
    if (identifier == nullptr) return false;
    int parts = 0;
    const char* p = identifier;
    while (true) {
        if (!std::isalpha(static_cast<unsigned char>(*p))) return false;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-') ++p;
        ++parts;
        if (*p == '\0') return parts >= 2;
        if (*p != ':') return false;
        ++p;
    }
}

std::string formatted(const char* format, va_list args)
{
    // vsnprintf uses up its va_list, so the measuring pass takes args and the writing pass needs a
    // copy made beforehand. A negative length, its sign of an error, gives an empty string.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra one lets vsnprintf write its terminator over the string's own final null.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// Zero means the kind has no element storage in this host; holds_numbers and add_input build on
// that. With no default in the switch, compiler warnings can point out a Kind added without a
// size.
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

// mxCreateNumericMatrix also uses this mapping backwards, trying the numeric kinds until one gives
// the wanted class id, so each of them needs an id of its own.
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
    // Has to come first: NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // Both bounds are exact doubles: the minimum is -2^k, and max + 1 is 2^k.
    const double lowest = static_cast<double>(std::numeric_limits<T>::min());
    // For int8 this is 128: 127.4 rounds to 127 and is cast, 127.5 rounds to 128 and saturates to
    // 127. For int64 the maximum already becomes 2^63 as a double and adding 1 leaves it there, so
    // the test against it has to be >=.
    const double beyond = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (r < lowest) return std::numeric_limits<T>::min();
    if (r >= beyond) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

// The buffer must hold values.size() elements of T. Copying bytes avoids writing through a typed
// pointer.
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
// NaN is unequal to 0 and so becomes 1.
unsigned char as_logical(double v) { return v != 0.0 ? 1 : 0; }

// The type chosen here must have the size element_bytes gives for the kind, as that sized the
// buffer. Kinds without element storage write nothing.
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

// mxArray has no destructor, so its buffers must be freed through this function. free accepts
// null, and nulling the pointers makes a repeated release do nothing. Field values are left alone;
// the session lists them separately.
void release_array_data(mxArray& array)
{
    std::free(array.real);
    std::free(array.imag);
    array.real = nullptr;
    array.imag = nullptr;
}

// A malformed Input is the test's mistake, not the module's, so it stops the process instead of
// becoming a fault in the result.
[[noreturn]] void bad_input(const std::string& name, const char* what)
{
    std::fprintf(stderr, "test host: %s %s\n", name.c_str(), what);
    std::abort();
}

// The input's host array, and those of its fields, all owned by the session.
// Data is stored exactly as large as the elements.
mxArray* add_input(Session& s, const Input& input, const std::string& name)
{
    // Pushed before its fields are visited, so a struct comes ahead of its field values. The raw
    // pointer survives the recursion below because growing the vector moves the unique_ptrs, not
    // the arrays.
    s.arrays.push_back(std::make_unique<mxArray>());
    mxArray* array = s.arrays.back().get();
    array->kind = input.kind;
    array->rows = input.rows;
    array->cols = input.cols;
    array->complex = input.complex;
    array->sparse = input.sparse;
    array->shape_only = input.shape_only;
    array->input = true;
    array->name = name;
    if (input.kind != Kind::Struct && !input.fields.empty()) bad_input(name, "has fields but is no struct");
    if (input.kind == Kind::Struct && !input.shape_only) {
        for (const auto& [field, value] : input.fields) {
            // Lookups by name stop at the first match, so a second field of the same name could
            // not be reached.
            if (std::find(array->field_names.begin(), array->field_names.end(), field) != array->field_names.end()) {
                bad_input(name, "names a field twice");
            }
            array->field_names.push_back(field);
        }
        // An Input gives one value per field for the whole struct array, and each element gets its
        // own copy: 2 elements with 3 fields make 6 arrays, element by element.
        const size_t elements = input.rows * input.cols;
        for (size_t e = 0; e < elements; ++e) {
            for (size_t f = 0; f < input.fields.size(); ++f) {
                const size_t slot = array->fields.size();
                array->fields.push_back(nullptr);
                mxArray* value = add_input(s, input.fields[f].second, field_place(*array, slot));
                value->owner = array;
                value->owner_slot = slot;
                array->fields[slot] = value;
            }
        }
    }
    if (input.shape_only || input.sparse) return array;

    const size_t elements = input.rows * input.cols;
    const size_t bytes = elements * element_bytes(input.kind);
    // No elements, or a kind without element storage, which includes structs: real stays null and
    // the values are not looked at.
    if (bytes == 0) return array;
    if (input.values.size() != elements) {
        std::fprintf(stderr, "test host: %s has %zu values for %zu x %zu\n", array->name.c_str(),
                     input.values.size(), input.rows, input.cols);
        std::abort();
    }
    array->data_bytes = bytes;
    array->real = std::malloc(bytes);
    store_values(input.kind, array->real, input.values);
    // An Input has one list of values, so the imaginary part is all zeros.
    if (input.complex) array->imag = std::calloc(1, bytes);
    return array;
}

// Decides whether this allocating call fails on purpose, counting it in both
// its own kind's sequence and the sequence of all allocating calls.
bool planned_failure(Session& s, int64_t& kind_count, int64_t kind_target, size_t bytes)
{
    // Both counters move before any test, so a failing call uses up its number: with
    // plan.allocation = 2 the second allocation fails and the next one is judged as the third.
    // Counting from 1 leaves 0 free to mean off. A request of exactly byte_limit bytes passes.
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
    // Tested by division because the product itself would wrap. An overflowing request is treated
    // as the largest size, which is above any smaller byte_limit.
    const bool overflows = size != 0 && count > std::numeric_limits<size_t>::max() / size;
    const size_t bytes = overflows ? std::numeric_limits<size_t>::max() : count * size;
    void* block = nullptr;
    // planned_failure stands first in the condition so that an overflowing request is still
    // counted.
    if (!planned_failure(s, s.allocations, s.plan.allocation, bytes) && !overflows) {
        block = zeroed ? std::calloc(count, size) : std::malloc(bytes);
    }
    // A planned failure, an overflow and a real lack of memory look the same to the module and in
    // the log.
    if (block == nullptr) {
        record(s, function, std::string(function) + "(" + arguments + ") -> null");
        return nullptr;
    }
    const std::string name = new_block_name(s);
    s.blocks[block] = Block{bytes, name};
    record(s, function, std::string(function) + "(" + arguments + ") -> " + name);
    return block;
}

// A new array of the module's, named in the order the module made it.
mxArray* adopt(Session& s, std::unique_ptr<mxArray> array, const char* constructor, const std::string& text)
{
    // Called once everything that can be refused has passed, so a failed constructor leaves no
    // array in the session and uses up no name.
    array->constructor = constructor;
    array->name = "a" + std::to_string(++s.array_names);
    record(s, constructor, text + " -> " + array->name);
    s.arrays.push_back(std::move(array));
    return s.arrays.back().get();
}

// Sizes are signed so that a negative int argument arrives unchanged and can be reported; the
// mwSize constructors clamp theirs before calling.
mxArray* create_matrix(const char* constructor, int64_t rows, int64_t cols, mxComplexity complexity,
                       Kind kind = Kind::Double)
{
    Session& s = session(constructor);
    const size_t element = element_bytes(kind);
    const std::string text = std::string(constructor) + "(" + std::to_string(rows) + ", " +
                             std::to_string(cols) + ", " + (kind == Kind::Double ? "" : std::string(kind_name(kind)) + ", ") +
                             (complexity == mxREAL ? "real" : "complex") + ")";
    // Returns before planned_failure, so a negative request does not advance the matrix count.
    if (rows < 0 || cols < 0) {
        fault(s, std::string(constructor) + " asked for a negative size");
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    const auto urows = static_cast<size_t>(rows);
    const auto ucols = static_cast<size_t>(cols);
    // Dividing twice avoids forming the product: the bytes fit exactly when cols <= max / element
    // / rows. element must not be 0, which holds because the callers pass Double or another
    // numeric kind.
    const bool overflows = urows != 0 && ucols > std::numeric_limits<size_t>::max() / element / urows;
    const size_t bytes = overflows ? std::numeric_limits<size_t>::max() : urows * ucols * element;
    auto array = std::make_unique<mxArray>();
    array->kind = kind;
    bool ok = !planned_failure(s, s.matrices, s.plan.matrix, bytes) && !overflows;
    // A matrix of no elements, 0 x 5 for instance, succeeds with null data and keeps its
    // dimensions.
    if (ok && bytes != 0) {
        array->real = std::calloc(1, bytes);
        ok = array->real != nullptr;
        if (ok && complexity != mxREAL) {
            array->imag = std::calloc(1, bytes);
            ok = array->imag != nullptr;
        }
    }
    if (!ok) {
        // The real part may exist when the imaginary part failed, and the unique_ptr would not
        // free it.
        release_array_data(*array);
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    array->rows = urows;
    array->cols = ucols;
    array->complex = complexity != mxREAL;
    array->data_bytes = bytes;
    return adopt(s, std::move(array), constructor, text);
}

// Compares addresses without reading through the pointer, so it can be asked about any value the
// module passes. The search is linear in the number of arrays.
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

// True for char and logical as well: what counts is that the elements take up bytes here.
bool holds_numbers(Kind kind) { return element_bytes(kind) != 0; }

// A field query on something that is not a struct: recorded as a fault.
bool checked_struct(Session& s, const char* function, const mxArray* array)
{
    // Has to come before the test of kind, which may be read only from an array the host knows.
    if (!checked_array(s, function, array)) return false;
    if (array->kind == Kind::Struct) return true;
    fault(s, std::string(function) + " on " + array->name + ", a " + kind_name(array->kind) + " array, not a struct");
    return false;
}

// index counts from 0, unlike the element numbers in names. The caller must have checked the array
// already.
bool checked_element(Session& s, const char* function, const mxArray* array, mwIndex index)
{
    if (index < element_count(*array)) return true;
    fault(s, std::string(function) + " at index " + std::to_string(index) + " of " + array->name + ", which has " +
                 std::to_string(element_count(*array)) + " elements");
    return false;
}

// The checks of mxSetField's value; true when it may be stored at `place` of `structure`.
bool storable(Session& s, const mxArray* structure, const mxArray* value, const std::string& place)
{
    // Null empties the field, so there is nothing to check.
    if (value == nullptr) return true;
    if (!known_array(s, value)) {
        fault(s, "mxSetField of an unknown pointer into " + place);
        return false;
    }
    if (value->input) {
        fault(s, "mxSetField of " + value->name + ", an input, into " + place);
        return false;
    }
    // An array belongs to at most one field. A real host destroys a struct together with its
    // contents, so a shared value would be destroyed twice.
    if (value->owner != nullptr) {
        fault(s, "mxSetField of " + value->name + " into " + place + ", while it is in " +
                     field_place(*value->owner, value->owner_slot));
        return false;
    }
    // Climbs from the target struct through its owners. Storing a2 in a1 while a1 lies inside a2
    // would close a cycle, and add_reached and output_of would then recurse without end.
    for (const mxArray* p = structure; p != nullptr; p = p->owner) {
        if (p == value) {
            fault(s, "mxSetField of " + value->name + " into " + place + ", inside itself");
            return false;
        }
    }
    return true;
}

// Ends the module call with an error, the first one only.
[[noreturn]] void end_call(Session& s, const char* function, const char* identifier, const std::string& message)
{
    // A second error can arrive when the gateway caught HostUnwind and went on. The first message
    // and identifier are kept, a fault is added to the one session() already noted, and the
    // exception is thrown again all the same.
    if (s.error_function == nullptr) {
        s.result->message = message;
        s.result->identifier = identifier;
        s.error_function = function;
    } else if (std::strcmp(s.error_function, function) == 0) {
        fault(s, std::string(function) + " called a second time");
    } else {
        fault(s, std::string(function) + " called after " + s.error_function);
    }
    throw HostUnwind{};
}

// Everything inside the arrays handed over, and those arrays.
void add_reached(const mxArray* array, std::set<const mxArray*>& reached)
{
    // The recursion ends because storable refuses cycles.
    reached.insert(array);
    for (const mxArray* value : array->fields) {
        if (value != nullptr) add_reached(value, reached);
    }
}

template <typename T>
std::vector<double> widened(const void* data, size_t count)
{
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i) {
        T v;
        // memcpy reads the element without a typed pointer into the buffer. 64-bit integers beyond
        // 2^53 are rounded: 9007199254740993 becomes 9007199254740992, so two different elements
        // can compare equal afterwards.
        std::memcpy(&v, static_cast<const unsigned char*>(data) + i * sizeof(T), sizeof(T));
        values[i] = static_cast<double>(v);
    }
    return values;
}

// The elements of a module's numeric array, as doubles.
std::vector<double> values_as_doubles(Kind kind, const void* data, size_t count)
{
    // The default serves Double. The constructors make numeric arrays and structs, and output_of
    // handles structs itself.
    switch (kind) {
        case Kind::Single: return widened<float>(data, count);
        case Kind::Int8: return widened<int8_t>(data, count);
        case Kind::Uint8: return widened<uint8_t>(data, count);
        case Kind::Int16: return widened<int16_t>(data, count);
        case Kind::Uint16: return widened<uint16_t>(data, count);
        case Kind::Int32: return widened<int32_t>(data, count);
        case Kind::Uint32: return widened<uint32_t>(data, count);
        case Kind::Int64: return widened<int64_t>(data, count);
        case Kind::Uint64: return widened<uint64_t>(data, count);
        default: return widened<double>(data, count);
    }
}

// A deep copy, because the arrays are freed before call_module returns. An unset field still takes
// up a place in fields, which keeps the slot arithmetic of Output::field valid.
Output output_of(const mxArray& array)
{
    Output out;
    out.set = true;
    out.rows = array.rows;
    out.cols = array.cols;
    out.constructor = array.constructor;
    out.kind = array.kind;
    if (array.kind == Kind::Struct) {
        out.field_names = array.field_names;
        for (const mxArray* value : array.fields) out.fields.push_back(value != nullptr ? output_of(*value) : Output{});
    } else if (array.real != nullptr) {
        out.values = values_as_doubles(array.kind, array.real, array.rows * array.cols);
    }
    return out;
}

// Unlike ==, this treats a NaN as equal to one with the same bits and tells 0.0 from -0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The sizes are compared first so that the loops can index both sides. constructor is left out:
// equal contents count as equal whichever call made them.
bool same_output(const Output& a, const Output& b)
{
    if (a.set != b.set || a.rows != b.rows || a.cols != b.cols || a.kind != b.kind ||
        a.field_names != b.field_names || a.values.size() != b.values.size() || a.fields.size() != b.fields.size()) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (!same_bits(a.values[i], b.values[i])) return false;
    }
    for (size_t i = 0; i < a.fields.size(); ++i) {
        if (!same_output(a.fields[i], b.fields[i])) return false;
    }
    return true;
}

// The input a field's value gives back: an unset field reads as [].
Input field_input(const Output& value) { return value.set ? as_input(value) : empty(0, 0); }

// Gives a mutable iterator, so that field can return a reference and without_field can erase.
// Callers must compare it with fields.end() before use.
std::vector<std::pair<std::string, Input>>::iterator find_field(Input& structure, const std::string& name)
{
    return std::find_if(structure.fields.begin(), structure.fields.end(),
                        [&](const std::pair<std::string, Input>& f) { return f.first == name; });
}

}  // namespace

// These words appear in fault texts and in the records of non-double matrices, so changing one
// changes logged text.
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

// Column-major means element (r, c) sits at r + c * rows: in a 2 x 3 matrix, (1, 2) is value 5.
// The number of values is not checked here; add_input aborts if it does not match the shape.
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
    // With no rows the width cannot be read from the data, so the caller supplies it and a 0 x 3
    // matrix keeps its 3.
    const size_t k = rows.empty() ? cols_if_no_rows : rows[0].size();
    std::vector<double> data(n * k, 0.0);
    for (size_t j = 0; j < n; ++j) {
        // The rows {1, 2, 3} and {4, 5, 6} are stored as 1, 4, 2, 5, 3, 6. at() throws when a row
        // is shorter than the first; extra values in a longer one are not read.
        for (size_t c = 0; c < k; ++c) data[j + c * n] = rows[j].at(c);
    }
    return matrix(n, k, std::move(data));
}

Input column(std::vector<double> values)
{
    // Read before the move: inside the call, the order of the arguments is not fixed and the
    // vector might already be empty.
    const size_t n = values.size();
    return matrix(n, 1, std::move(values));
}

Input row(std::vector<double> values)
{
    const size_t n = values.size();
    return matrix(1, n, std::move(values));
}

// One of the sizes should be 0, since add_input aborts on an input that has elements but no
// values.
Input empty(size_t rows, size_t cols) { return matrix(rows, cols, {}); }

Input of_kind(Kind kind, size_t rows, size_t cols, std::vector<double> values)
{
    Input input = matrix(rows, cols, std::move(values));
    input.kind = kind;
    // Cells, structs and function handles have no element storage, so values given for them are
    // dropped.
    if (!holds_numbers(kind)) input.values.clear();
    return input;
}

// Lets a test give dimensions far too large to allocate, so that a module's size checks can be
// reached.
Input shape_only(size_t rows, size_t cols)
{
    Input input;
    input.rows = rows;
    input.cols = cols;
    input.shape_only = true;
    return input;
}

Input scalar(double value) { return matrix(1, 1, {value}); }

Input text(const std::string& chars)
{
    std::vector<double> codes;
    // One element per byte of the string. Going through unsigned char keeps bytes from 128 up at
    // 128 to 255; a negative value would saturate to 0 when stored as a 16-bit code.
    for (const char c : chars) codes.push_back(static_cast<unsigned char>(c));
    const size_t n = codes.size();
    // Empty text becomes 0 x 0, the size of '' in MATLAB, and not 1 x 0.
    return of_kind(Kind::Char, n == 0 ? 0 : 1, n, std::move(codes));
}

// The order of the fields is the order of their numbers in mxGetFieldNameByNumber.
Input structure(std::vector<std::pair<std::string, Input>> fields, size_t rows, size_t cols)
{
    Input input = of_kind(Kind::Struct, rows, cols);
    input.fields = std::move(fields);
    return input;
}

// The reference points into structure.fields, so assigning to it changes the input in place, and
// it goes stale once a field is added or removed.
Input& field(Input& structure, const std::string& name)
{
    const auto found = find_field(structure, name);
    if (found == structure.fields.end()) throw std::out_of_range("the input has no field \"" + name + "\"");
    return found->second;
}

const Input& field(const Input& structure, const std::string& name)
{
    // The cast just reuses the search above; nothing is written, and the result is const again.
    return field(const_cast<Input&>(structure), name);
}

// structure is taken by value, so many variants can be derived from one base input without
// changing it. The field must exist already; with_extra_field adds one.
Input with_field(Input structure, const std::string& name, Input value)
{
    field(structure, name) = std::move(value);
    return structure;
}

Input without_field(Input structure, const std::string& name)
{
    const auto found = find_field(structure, name);
    if (found == structure.fields.end()) throw std::out_of_range("the input has no field \"" + name + "\"");
    // The fields after the erased one move down, so their numbers change.
    structure.fields.erase(found);
    return structure;
}

Input with_extra_field(Input structure, const std::string& name, Input value)
{
    // Refused here with an exception a test can catch; add_input would abort the process for the
    // same mistake.
    if (find_field(structure, name) != structure.fields.end()) {
        throw std::out_of_range("the input already has a field \"" + name + "\"");
    }
    structure.fields.emplace_back(name, std::move(value));
    return structure;
}

bool Output::has_field(const std::string& name) const
{
    return kind == Kind::Struct && std::find(field_names.begin(), field_names.end(), name) != field_names.end();
}

const Output& Output::field(const std::string& name, size_t index) const
{
    const auto found = std::find(field_names.begin(), field_names.end(), name);
    // With 2 fields, index 2 and the second field give slot 2 * 2 + 1 = 5. For a missing name
    // found is the end and the slot is meaningless, so the condition below must be passed before
    // it is used.
    const size_t slot = index * field_names.size() + static_cast<size_t>(found - field_names.begin());
    if (kind != Kind::Struct || found == field_names.end() || index >= rows * cols || slot >= fields.size()) {
        throw std::out_of_range("the output has no field \"" + name + "\" at index " + std::to_string(index));
    }
    return fields[slot];
}

// Strict about the class as well: a 1 x 1 int32 output throws, though its value is held as a
// double.
double Output::scalar() const
{
    if (!set || kind != Kind::Double || rows != 1 || cols != 1 || values.size() != 1) {
        throw std::logic_error("the output is not a double scalar");
    }
    return values[0];
}

// Lets the output of one module call be the input of another. Doubles and structs convert; an
// unset output or another kind throws.
Input as_input(const Output& output)
{
    if (!output.set) throw std::invalid_argument("as_input of an output the module did not set");
    if (output.kind == Kind::Double) return matrix(output.rows, output.cols, output.values);
    if (output.kind != Kind::Struct) throw std::invalid_argument("as_input of an output of no input kind");
    const size_t nfields = output.field_names.size();
    const size_t elements = output.rows * output.cols;
    std::vector<std::pair<std::string, Input>> fields;
    for (size_t f = 0; f < nfields; ++f) {
        // An Input can hold one value per field, so a struct array converts only if all its
        // elements agree. Each later element is compared with element 0, slot e * nfields + f
        // against slot f.
        for (size_t e = 1; e < elements; ++e) {
            if (!same_output(output.fields[e * nfields + f], output.fields[f])) {
                throw std::invalid_argument("as_input of a struct array whose elements differ in field " +
                                            output.field_names[f]);
            }
        }
        // Without elements output.fields is empty and must not be indexed. The [] used instead is
        // just a filler, as add_input makes no field arrays for such a struct.
        fields.emplace_back(output.field_names[f], elements == 0 ? empty(0, 0) : field_input(output.fields[f]));
    }
    return structure(std::move(fields), output.rows, output.cols);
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
    // A missing slot, an unset one and a struct all give an empty vector. After a raised error
    // outputs has no slots, so the bound is needed.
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
    // Tested before `current` is overwritten, as a nested call would otherwise lose the outer
    // session.
    if (current != nullptr) {
        std::fprintf(stderr, "test host: call_module called from inside a module call\n");
        std::abort();
    }

    std::vector<const mxArray*> prhs;
    for (size_t i = 0; i < inputs.size(); ++i) prhs.push_back(add_input(s, inputs[i], "in" + std::to_string(i + 1)));
    // The data of every input array, fields included, to compare at the end.
    std::vector<std::vector<unsigned char>> input_bytes;
    // An array without data still adds an empty entry, which keeps input_bytes[i] in step with
    // s.arrays[i].
    for (const auto& a : s.arrays) {
        const auto* bytes = static_cast<const unsigned char*>(a->real);
        input_bytes.emplace_back(bytes, bytes + a->data_bytes);
    }
    // A MATLAB gateway may set plhs[0] even when nlhs is 0, to be shown as ans, so there is always
    // one legitimate slot.
    const size_t slots = static_cast<size_t>(std::max(nlhs, 1));
    // The guard slots start out null, so a pointer stored up to four places too far lands in this
    // vector and is noticed below.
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

    result.raised = s.error_function != nullptr;
    // HostUnwind did not get here although it was thrown, so something in the module caught it.
    if (result.raised && !unwound) fault(s, std::string("the gateway returned normally after ") + s.error_function);

    for (size_t i = slots; i < plhs.size(); ++i) {
        if (plhs[i] != nullptr) fault(s, "output slot " + std::to_string(i + 1) + " set, beyond the outputs requested");
    }
    std::vector<const mxArray*> handed;
    for (size_t i = 0; i < slots; ++i) {
        const mxArray* a = plhs[i];
        if (a == nullptr) continue;
        // known_array goes first because input may be read only from an array the host made.
        // Clearing the slot keeps the bad pointer out of the copying and counting below.
        if (!known_array(s, a) || a->input) {
            fault(s, "output slot " + std::to_string(i + 1) + " holds an array the module did not create");
            plhs[i] = nullptr;
            continue;
        }
        // Handing out an array that a struct still holds would give it two owners.
        if (a->owner != nullptr) {
            fault(s, "output slot " + std::to_string(i + 1) + " holds " + a->name + ", which is in " +
                         field_place(*a->owner, a->owner_slot));
            plhs[i] = nullptr;
            continue;
        }
        if (std::find(handed.begin(), handed.end(), a) != handed.end()) {
            fault(s, "output slot " + std::to_string(i + 1) + " repeats an array of another slot");
        }
        handed.push_back(a);
    }

    // A call that ends in an error returns nothing. Arrays already placed in plhs are counted as
    // discarded; they are also in handed, so arrays_left does not count them again.
    if (result.raised) {
        for (size_t i = 0; i < slots; ++i) result.outputs_discarded += plhs[i] != nullptr ? 1 : 0;
    } else {
        result.outputs.resize(slots);
        for (size_t i = 0; i < slots; ++i) {
            if (plhs[i] != nullptr) result.outputs[i] = output_of(*plhs[i]);
        }
    }

    // Input arrays come first in s.arrays, in the order of input_bytes.
    for (size_t i = 0; i < input_bytes.size(); ++i) {
        const mxArray& a = *s.arrays[i];
        // The size test keeps null data away from memcmp.
        if (a.data_bytes != 0 && std::memcmp(a.real, input_bytes[i].data(), a.data_bytes) != 0) {
            // The input's number comes from the outermost struct, while the array's name tells the
            // place inside it, as in "input 1 was modified (in1.count)".
            const mxArray* top = &a;
            while (top->owner != nullptr) top = top->owner;
            const size_t slot = static_cast<size_t>(std::find(prhs.begin(), prhs.end(), top) - prhs.begin());
            fault(s, "input " + std::to_string(slot + 1) + " was modified" + (top == &a ? "" : " (" + a.name + ")"));
        }
    }
    // Following the fields matters: a value stored in a returned struct counts as handed over, not
    // as left behind.
    std::set<const mxArray*> reached;
    for (const mxArray* a : handed) add_reached(a, reached);
    for (const auto& a : s.arrays) {
        if (!a->input && reached.count(a.get()) == 0) ++result.arrays_left;
        release_array_data(*a);
    }
    // Whatever mxFree did not remove. Names and sizes were needed just for the report, so the
    // memory can go now.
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

// As in the other queries of this kind, the call is recorded before the array is checked, so it is
// in the log even when it draws a fault. The answer is then 0.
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

// A null pointer draws a fault and the answer false, as in the other yes-or-no queries.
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
    // Noted, yet answered with the real data. A 1 x 3 int8 input, for example, has a buffer of 3
    // bytes, so reading even one double from it runs past the end. A sparse input has no data and
    // gives null.
    if (array->kind != Kind::Double || array->complex || array->sparse) {
        fault(s, std::string("mxGetPr on ") + array->name + ", a " + (array->sparse ? "sparse " : "") +
                     (array->complex ? "complex " : "") + ivc_host::kind_name(array->kind) + " array");
    }
    return static_cast<double*>(array->real);
}

// Takes any kind with element storage, complex arrays included, for which it gives the real part.
// An empty numeric array returns null without a fault.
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

bool mxIsStruct(const mxArray* array)
{
    Session& s = session("mxIsStruct");
    record(s, "mxIsStruct", "mxIsStruct(" + name_of(array) + ")", true);
    return checked_array(s, "mxIsStruct", array) && array->kind == Kind::Struct;
}

bool mxIsChar(const mxArray* array)
{
    Session& s = session("mxIsChar");
    record(s, "mxIsChar", "mxIsChar(" + name_of(array) + ")", true);
    return checked_array(s, "mxIsChar", array) && array->kind == Kind::Char;
}

// True for complex and sparse doubles too, as a host answers.
bool mxIsDouble(const mxArray* array)
{
    Session& s = session("mxIsDouble");
    record(s, "mxIsDouble", "mxIsDouble(" + name_of(array) + ")", true);
    return checked_array(s, "mxIsDouble", array) && array->kind == Kind::Double;
}

bool mxIsEmpty(const mxArray* array)
{
    Session& s = session("mxIsEmpty");
    record(s, "mxIsEmpty", "mxIsEmpty(" + name_of(array) + ")");
    return checked_array(s, "mxIsEmpty", array) && ivc_host::element_count(*array) == 0;
}

size_t mxGetNumberOfElements(const mxArray* array)
{
    Session& s = session("mxGetNumberOfElements");
    record(s, "mxGetNumberOfElements", "mxGetNumberOfElements(" + name_of(array) + ")");
    return checked_array(s, "mxGetNumberOfElements", array) ? ivc_host::element_count(*array) : 0;
}

// The answer 0 can mean a struct without fields or a fault.
int mxGetNumberOfFields(const mxArray* array)
{
    Session& s = session("mxGetNumberOfFields");
    record(s, "mxGetNumberOfFields", "mxGetNumberOfFields(" + name_of(array) + ")");
    if (!ivc_host::checked_struct(s, "mxGetNumberOfFields", array)) return 0;
    return static_cast<int>(array->field_names.size());
}

const char* mxGetFieldNameByNumber(const mxArray* array, int number)
{
    Session& s = session("mxGetFieldNameByNumber");
    // Just the first half of the record, since the line also shows the name returned and that is
    // not known yet.
    const std::string text = "mxGetFieldNameByNumber(" + name_of(array) + ", " + std::to_string(number) + ") -> ";
    const char* name = nullptr;
    if (ivc_host::checked_struct(s, "mxGetFieldNameByNumber", array)) {
        if (number >= 0 && static_cast<size_t>(number) < array->field_names.size()) {
            // number counts from 0. The pointer stays good until the module call ends, because
            // field_names does not change once the array exists.
            name = array->field_names[static_cast<size_t>(number)].c_str();
        } else {
            fault(s, "mxGetFieldNameByNumber of field " + std::to_string(number) + " of " + array->name +
                         ", which has " + std::to_string(array->field_names.size()) + " fields");
        }
    }
    record(s, "mxGetFieldNameByNumber", text + ivc_host::quoted_or_null(name));
    return name;
}

mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name)
{
    Session& s = session("mxGetField");
    const std::string text = "mxGetField(" + name_of(array) + ", " + std::to_string(index) + ", " +
                             ivc_host::quoted_or_null(name) + ") -> ";
    mxArray* value = nullptr;
    if (name == nullptr) {
        fault(s, "mxGetField of a null field name");
    } else if (ivc_host::checked_struct(s, "mxGetField", array) &&
               ivc_host::checked_element(s, "mxGetField", array, index)) {
        const int f = ivc_host::field_number(*array, name);
        // With 3 fields, index 1 and f = 2 give slot 5. A name the struct lacks and a field not
        // yet set both yield null without a fault. The struct keeps the value it returns.
        if (f >= 0) value = array->fields[index * array->field_names.size() + static_cast<size_t>(f)];
    }
    record(s, "mxGetField", text + name_of(value));
    return value;
}

void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value)
{
    Session& s = session("mxSetField");
    record(s, "mxSetField", "mxSetField(" + name_of(array) + ", " + std::to_string(index) + ", " +
                                ivc_host::quoted_or_null(name) + ", " + name_of(value) + ")");
    // The checks build on each other: a known array, then its kind, its index and its field. If
    // one fails, the struct is unchanged and the value still belongs to the module.
    if (!checked_array(s, "mxSetField", array)) return;
    if (array->input) {
        fault(s, "mxSetField on " + array->name + ", an input");
        return;
    }
    if (name == nullptr) {
        fault(s, "mxSetField of a null field name");
        return;
    }
    if (!ivc_host::checked_struct(s, "mxSetField", array)) return;
    if (!ivc_host::checked_element(s, "mxSetField", array, index)) return;
    const int f = ivc_host::field_number(*array, name);
    if (f < 0) {
        fault(s, std::string("mxSetField of field ") + ivc_host::quoted(name) + ", which " + array->name + " lacks");
        return;
    }
    const size_t slot = index * array->field_names.size() + static_cast<size_t>(f);
    const std::string place = ivc_host::field_place(*array, slot);
    if (!ivc_host::storable(s, array, value, place)) return;
    mxArray*& held = array->fields[slot];
    if (held != nullptr) {
        // The host does not free what a field held; it is left to the module, which cannot get it back.
        fault(s, "mxSetField into " + place + ", which held " + held->name + ": " + held->name + " is left behind");
        // Otherwise the old value would go on claiming the slot the new one takes. In no struct
        // any more, it counts in arrays_left unless it is handed over.
        held->owner = nullptr;
    }
    held = value;
    if (value != nullptr) {
        value->owner = array;
        value->owner_slot = slot;
    }
}

// Returns 0 for a complete copy and 1 for a failure or a cut: "abcdef" with buflen 4 leaves "abc"
// in buf and returns 1.
int mxGetString(const mxArray* array, char* buf, mwSize buflen)
{
    Session& s = session("mxGetString");
    const std::string text = "mxGetString(" + name_of(array) + ", " + std::to_string(buflen) + ") -> ";
    if (buflen > 0 && buf == nullptr) {
        fault(s, "mxGetString into a null buffer");
        record(s, "mxGetString", text + "1");
        return 1;
    }
    // The failures below then leave an empty string rather than whatever the buffer held.
    if (buflen > 0) buf[0] = '\0';
    // For a known array of another kind this is just status 1, with no fault.
    if (!checked_array(s, "mxGetString", array) || array->kind != Kind::Char) {
        record(s, "mxGetString", text + "1");
        return 1;
    }
    const size_t n = ivc_host::element_count(*array);
    if (n != 0 && array->real == nullptr) {
        fault(s, "mxGetString on " + array->name + ", which has no data to read");
        record(s, "mxGetString", text + "1");
        return 1;
    }
    // Must leave here, because buflen - 1 below would wrap around for 0.
    if (buflen == 0) {
        record(s, "mxGetString", text + "1");
        return 1;
    }
    const size_t copied = std::min(n, buflen - 1);
    for (size_t i = 0; i < copied; ++i) {
        uint16_t code;
        std::memcpy(&code, static_cast<const unsigned char*>(array->real) + i * sizeof code, sizeof code);
        buf[i] = code < 128 ? static_cast<char>(code) : '?';  // ASCII only
    }
    buf[copied] = '\0';
    const int status = copied < n ? 1 : 0;
    record(s, "mxGetString", text + std::to_string(status) + " " + ivc_host::quoted(buf));
    return status;
}

// int widens to int64_t with its sign, so a negative size gets through to be reported.
mxArray* mxCreateDoubleMatrix_700(int rows, int cols, mxComplexity complexity)
{
    return ivc_host::create_matrix("mxCreateDoubleMatrix_700", rows, cols, complexity);
}

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity)
{
    // A larger size would turn negative in the casts below and be reported as such. Clamped, it
    // fails for its size instead, unless the other dimension is 0.
    const auto limit = static_cast<mwSize>(std::numeric_limits<int64_t>::max());
    return ivc_host::create_matrix("mxCreateDoubleMatrix",
                                   static_cast<int64_t>(std::min(rows, limit)),
                                   static_cast<int64_t>(std::min(cols, limit)), complexity);
}

mxArray* mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID classid, mxComplexity complexity)
{
    const char* constructor = "mxCreateNumericMatrix";
    // Unknown doubles as the sign that no numeric class matched; logical and char are not in the
    // list and end there too.
    ivc_host::Kind kind = ivc_host::Kind::Unknown;
    for (ivc_host::Kind k : {ivc_host::Kind::Double, ivc_host::Kind::Single, ivc_host::Kind::Int8,
                             ivc_host::Kind::Uint8, ivc_host::Kind::Int16, ivc_host::Kind::Uint16,
                             ivc_host::Kind::Int32, ivc_host::Kind::Uint32, ivc_host::Kind::Int64,
                             ivc_host::Kind::Uint64}) {
        if (ivc_host::class_of(k) == classid) kind = k;
    }
    if (kind == ivc_host::Kind::Unknown) {
        // The session is fetched only on this path. create_matrix fetches it on the other, and two
        // fetches would report a call after an error twice.
        Session& s = session(constructor);
        fault(s, std::string(constructor) + " of a class that is not numeric");
        record(s, constructor, std::string(constructor) + "(...) -> null");
        return nullptr;
    }
    const auto limit = static_cast<mwSize>(std::numeric_limits<int64_t>::max());
    return ivc_host::create_matrix(constructor, static_cast<int64_t>(std::min(rows, limit)),
                                   static_cast<int64_t>(std::min(cols, limit)), complexity, kind);
}

mxArray* mxCreateDoubleScalar(double value)
{
    const char* constructor = "mxCreateDoubleScalar";
    Session& s = session(constructor);
    const std::string text = std::string(constructor) + "(" + ivc_host::number_text(value) + ")";
    // Shares the matrix count with the other array constructors, so plan.matrix = 2 fails this
    // call if it is the second of them.
    if (ivc_host::planned_failure(s, s.matrices, s.plan.matrix, sizeof value)) {
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    auto array = std::make_unique<mxArray>();
    array->real = std::malloc(sizeof value);
    if (array->real == nullptr) {
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    std::memcpy(array->real, &value, sizeof value);
    array->rows = 1;
    array->cols = 1;
    array->data_bytes = sizeof value;
    return ivc_host::adopt(s, std::move(array), constructor, text);
}

mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** names)
{
    const char* constructor = "mxCreateStructMatrix";
    Session& s = session(constructor);
    std::string text = std::string(constructor) + "(" + std::to_string(rows) + ", " + std::to_string(cols) + ", " +
                       std::to_string(nfields) + ", ";
    // The text is built before the arguments are checked, because refusals log it as well, so it
    // has to cope with a null list and null names.
    if (names == nullptr) {
        text += "null";
    } else {
        text += "{";
        for (int f = 0; f < nfields; ++f) text += (f == 0 ? "" : ", ") + ivc_host::quoted_or_null(names[f]);
        text += "}";
    }
    text += ")";
    // The one way out for bad arguments. It is used before planned_failure, so a refused call does
    // not advance the matrix count.
    const auto refuse = [&](const std::string& why) -> mxArray* {
        fault(s, std::string(constructor) + " " + why);
        record(s, constructor, text + " -> null");
        return nullptr;
    };
    if (nfields < 0) return refuse("asked for a negative number of fields");
    if (nfields > 0 && names == nullptr) return refuse("given no field names");
    auto array = std::make_unique<mxArray>();
    for (int f = 0; f < nfields; ++f) {
        if (!ivc_host::valid_field_name(names[f])) {
            return refuse("given an invalid field name " + ivc_host::quoted_or_null(names[f]));
        }
        if (std::find(array->field_names.begin(), array->field_names.end(), names[f]) != array->field_names.end()) {
            return refuse("given the field name " + ivc_host::quoted(names[f]) + " twice");
        }
        array->field_names.push_back(names[f]);
    }
    // The host's storage: a pointer per field of every element.
    const size_t limit = std::numeric_limits<size_t>::max();
    // What byte_limit is compared with: a 1 x 1 struct with 3 fields asks for 24 bytes where
    // pointers take 8.
    const size_t per_element = static_cast<size_t>(nfields) * sizeof(mxArray*);
    // The second test may multiply rows * cols because the first has shown that the product fits.
    const bool overflows = (rows != 0 && cols > limit / rows) ||
                           (per_element != 0 && rows * cols > limit / per_element);
    const size_t bytes = overflows ? limit : rows * cols * per_element;
    bool ok = !ivc_host::planned_failure(s, s.matrices, s.plan.matrix, bytes) && !overflows;
    if (ok) {
        try {
            array->fields.assign(rows * cols * static_cast<size_t>(nfields), nullptr);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        record(s, constructor, text + " -> null");
        return nullptr;
    }
    array->kind = Kind::Struct;
    array->rows = rows;
    array->cols = cols;
    return ivc_host::adopt(s, std::move(array), constructor, text);
}

void* mxMalloc(size_t bytes)
{
    // With an element size of 1 the overflow test in allocate cannot trigger.
    return ivc_host::allocate("mxMalloc", std::to_string(bytes), bytes, 1, false);
}

void* mxCalloc(size_t count, size_t size)
{
    return ivc_host::allocate("mxCalloc", std::to_string(count) + ", " + std::to_string(size), count,
                              size, true);
}

void* mxRealloc(void* block, size_t bytes)
{
    // A null block makes this a fresh allocation: it counts under plan.allocation, not
    // plan.resize, and gets a new name.
    if (block == nullptr) return ivc_host::allocate("mxRealloc", "null, " + std::to_string(bytes), bytes, 1, false);
    Session& s = session("mxRealloc");
    const auto found = s.blocks.find(block);
    if (found == s.blocks.end()) {
        fault(s, "mxRealloc of a pointer the host did not hand out");
        record(s, "mxRealloc", "mxRealloc(unknown, " + std::to_string(bytes) + ") -> null");
        return nullptr;
    }
    // Copied, because the entry that holds it is erased below.
    const std::string name = found->second.name;
    const std::string text = "mxRealloc(" + name + ", " + std::to_string(bytes) + ") -> ";
    void* grown = nullptr;
    // A planned failure leaves the block untouched and registered under its old address, so the
    // module still has to free it.
    if (!ivc_host::planned_failure(s, s.resizes, s.plan.resize, bytes)) grown = std::realloc(block, bytes);
    if (grown == nullptr) {
        record(s, "mxRealloc", text + "null");
        return nullptr;
    }
    // Erased before the new entry goes in: realloc may return the same address, and erasing
    // afterwards would remove the new entry.
    s.blocks.erase(found);
    s.blocks[grown] = ivc_host::Block{bytes, name};
    record(s, "mxRealloc", text + name);
    return grown;
}

void mxFree(void* block)
{
    Session& s = session("mxFree");
    // Freeing null is allowed and merely logged.
    if (block == nullptr) {
        record(s, "mxFree", "mxFree(null)");
        return;
    }
    const auto found = s.blocks.find(block);
    if (found == s.blocks.end()) {
        // The pointer is not passed to free, so the heap stays intact and the run can go on.
        fault(s, "mxFree of a pointer the host did not hand out (or freed twice)");
        record(s, "mxFree", "mxFree(unknown)");
        return;
    }
    // Recorded first, since the name is gone once the entry is erased.
    record(s, "mxFree", "mxFree(" + found->second.name + ")");
    std::free(block);
    s.blocks.erase(found);
}

// The message is used as it stands, without formatting, and the identifier stays empty. The
// function does not return: end_call throws.
void mexErrMsgTxt(const char* message)
{
    Session& s = session("mexErrMsgTxt");
    record(s, "mexErrMsgTxt", "mexErrMsgTxt(" + ivc_host::quoted(message) + ")");
    ivc_host::end_call(s, "mexErrMsgTxt", "", message);
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    Session& s = session("mexErrMsgIdAndTxt");
    std::string message;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        message = ivc_host::formatted(format, args);
        va_end(args);
    }
    record(s, "mexErrMsgIdAndTxt", "mexErrMsgIdAndTxt(" + ivc_host::quoted_or_null(identifier) + ", " +
                                       ivc_host::quoted(message.c_str()) + ")");
    // A bad format or identifier is a fault on top of the error; the call ends the module all the
    // same.
    if (format == nullptr) fault(s, "mexErrMsgIdAndTxt given a null format");
    if (!ivc_host::valid_identifier(identifier)) {
        fault(s, "mexErrMsgIdAndTxt given an identifier that is not component:mnemonic: " +
                     ivc_host::quoted_or_null(identifier));
    }
    // The identifier becomes a std::string, which cannot be built from null.
    ivc_host::end_call(s, "mexErrMsgIdAndTxt", identifier != nullptr ? identifier : "", message);
}

int mexPrintf(const char* format, ...)
{
    Session& s = session("mexPrintf");
    va_list args;
    va_start(args, format);
    // Two passes over the arguments, as in formatted; written out here because the length,
    // negative on an error, is also the return value.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    record(s, "mexPrintf", "mexPrintf(" + ivc_host::quoted(text.c_str()) + ")");
    // The console keeps the raw text, while the record above holds it quoted and escaped.
    s.result->console += text;
    return length;
}
