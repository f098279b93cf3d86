// libmx.dll of our Windows test host: arrays, memory blocks, and the module
// call that the error functions of libmex.dll end with longjmp.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "windows_host.h"

// Models the arrays and memory a module sees, and runs the module as one recorded call. The test
// program builds inputs, then ivc_host_call resets the single global session, runs the gateway,
// and sorts what the call made into outputs and leftovers. While a call is active, the mx
// functions count allocations and log misuse in that session, and ivc_host_raise jumps back into
// run. Outside a call, array functions still work but log no misuse and track no new arrays. The
// session has no locking, so calls must come one at a time.
struct ivc_windows_host_array {
    mxClassID id = mxDOUBLE_CLASS;
    size_t rows = 0;
    size_t cols = 0;
    bool complex = false;
    bool sparse = false;
    // False for structs, opaque arrays and shape-only inputs. data_of checks it first, so reading
    // such an array logs a fault and yields null.
    bool has_data = true;
    size_t element_bytes = 8;
    std::vector<uint64_t> real;  // 8-byte words: every element type is aligned
    std::vector<uint64_t> imag;
    std::vector<std::string> field_names;
    // With two fields, element 1's field 0 sits at 1 * 2 + 0 = 2. A null entry is a field not yet
    // set.
    std::vector<mxArray*> fields;  // element e, field f at e * field_names.size() + f
    std::string constructor;
};

namespace {

// The limit itself is still granted, since allocation_fails compares with > and not >=.
constexpr size_t BYTE_LIMIT = size_t{1} << 30;

// State of one module call, reset at the start of ivc_host_call. The texts live here so that the
// pointers in the returned result outlast the call.
struct Session {
    bool active = false;
    int64_t fail_at = 0;
    // Points into run's frame, so it is a valid jump target only while the gateway is running.
    std::jmp_buf* jump = nullptr;
    std::map<void*, size_t> blocks;
    // Arrays made during the call and still alive. destroy removes its array from here, so the
    // clean-up never meets a freed pointer.
    std::set<mxArray*> made;
    ivc_host_result result{};
    std::string message;
    std::string identifier;
    std::string console;
    std::string faults;
};

Session session;

// Outside a call the text is dropped, so the test program's own reads of outputs leave no faults.
void fault(const std::string& what)
{
    if (session.active) session.faults += what + "\n";
}

size_t element_bytes_of(mxClassID id)
{
    switch (id) {
        case mxLOGICAL_CLASS:
        case mxINT8_CLASS:
        case mxUINT8_CLASS: return 1;
        case mxCHAR_CLASS:
        case mxINT16_CLASS:
        case mxUINT16_CLASS: return 2;
        case mxSINGLE_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS: return 4;
        default: return 8;
    }
}

// The cast truncates toward zero, so 2.7 is stored as 2 in an integer class. Values must fit T,
// because C++ leaves an out-of-range conversion to an integer undefined.
template <typename T>
void store(const double* values, size_t count, void* data)
{
    T* out = static_cast<T*>(data);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<T>(values[i]);
}

void store_values(mxClassID id, const double* values, size_t count, void* data)
{
    switch (id) {
        // Logical cannot go through store: a cast would turn 0.5 into 0, while the comparison
        // makes it 1.
        case mxLOGICAL_CLASS: {
            auto* out = static_cast<unsigned char*>(data);
            for (size_t i = 0; i < count; ++i) out[i] = values[i] != 0 ? 1 : 0;
            break;
        }
        case mxCHAR_CLASS: store<uint16_t>(values, count, data); break;
        case mxSINGLE_CLASS: store<float>(values, count, data); break;
        case mxINT8_CLASS: store<int8_t>(values, count, data); break;
        case mxUINT8_CLASS: store<uint8_t>(values, count, data); break;
        case mxINT16_CLASS: store<int16_t>(values, count, data); break;
        case mxUINT16_CLASS: store<uint16_t>(values, count, data); break;
        case mxINT32_CLASS: store<int32_t>(values, count, data); break;
        case mxUINT32_CLASS: store<uint32_t>(values, count, data); break;
        case mxINT64_CLASS: store<int64_t>(values, count, data); break;
        case mxUINT64_CLASS: store<uint64_t>(values, count, data); break;
        default: store<double>(values, count, data); break;
    }
}

// Whether an allocating call of `bytes` fails, by plan or as beyond memory.
bool allocation_fails(size_t bytes)
{
    // Outside a call nothing is counted and no failure is planned; just the size limit applies.
    if (!session.active) return bytes > BYTE_LIMIT;
    // Counted before the decision, so a failing call has a number too. With fail_at 3 the third
    // call fails and the fourth can succeed again.
    const int64_t n = ++session.result.allocating_calls;
    return (session.fail_at != 0 && n == session.fail_at) || bytes > BYTE_LIMIT;
}

// An array made by a module, of bytes beyond its header; null when it fails.
mxArray* made_array(const char* constructor, size_t bytes)
{
    if (allocation_fails(bytes)) return nullptr;
    auto* array = new mxArray;
    array->constructor = constructor;
    // Arrays made outside a call, such as struct inputs, are not recorded, so the clean-up of a
    // later call leaves them to the test program.
    if (session.active) session.made.insert(array);
    return array;
}

// Divides instead of multiplying, so the test itself cannot wrap. A zero b gives a product of 0
// and no overflow.
bool overflows(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b; }

// Frees the fields recursively, so a struct owns its field values and none of them may be
// destroyed separately.
void destroy(mxArray* array)
{
    if (array == nullptr) return;
    for (mxArray* f : array->fields) destroy(f);
    session.made.erase(array);
    delete array;
}

// Every array reachable from `array`, itself included.
void reach(mxArray* array, std::set<mxArray*>& reached)
{
    // The failed insert stops the walk at an array already seen, so a shared one is visited once.
    if (array == nullptr || !reached.insert(array).second) return;
    for (mxArray* f : array->fields) reach(f, reached);
}

// An empty array gives null without a fault, unlike the two misuse cases. The const_cast is legal
// because the arrays are created non-const with new; it lets mxGetPr and mxGetData return writable
// pointers.
void* data_of(const mxArray* array, const char* function)
{
    if (!array->has_data) {
        fault(std::string(function) + " of an array that has a shape and no data");
        return nullptr;
    }
    if (array->id == mxSTRUCT_CLASS || array->id == mxCELL_CLASS || array->id == mxFUNCTION_CLASS ||
        array->id == mxUNKNOWN_CLASS) {
        fault(std::string(function) + " of an array whose class has no numeric data");
        return nullptr;
    }
    return array->real.empty() ? nullptr : const_cast<uint64_t*>(array->real.data());
}

// Returns the first match, or -1 when the struct has no such field.
int field_number(const mxArray* array, const char* name)
{
    for (size_t f = 0; f < array->field_names.size(); ++f) {
        if (array->field_names[f] == name) return static_cast<int>(f);
    }
    return -1;
}

// Shared guard of mxGetField and mxSetField. It accepts a null array, which counts as no struct,
// and the index is zero-based over rows * cols.
bool is_struct_element(const mxArray* array, mwIndex index, const char* function)
{
    if (array == nullptr || array->id != mxSTRUCT_CLASS) {
        fault(std::string(function) + " of an array that is not a struct");
        return false;
    }
    if (index < 0 || static_cast<size_t>(index) >= array->rows * array->cols) {
        fault(std::string(function) + " past the struct's last element");
        return false;
    }
    return true;
}

// Runs the gateway; false when it ended through the host's error call. Nothing
// with a destructor lives in this frame, which longjmp returns to.
bool run(ivc_gateway gateway, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    std::jmp_buf here;
    session.jump = &here;
    // setjmp returns 0 when first called and 1 when ivc_host_raise jumps here. The gateway must be
    // called from this same frame, since a jump into a function that has returned is undefined.
    if (setjmp(here) != 0) return false;
    gateway(nlhs, plhs, nrhs, prhs);
    return true;
}

}  // namespace

IVC_WINDOWS_HOST_API mxArray* ivc_host_array(mxClassID id, size_t rows, size_t cols, const double* values,
                                             bool complex, bool sparse)
{
    auto* array = new mxArray;
    array->id = id;
    array->rows = rows;
    array->cols = cols;
    array->complex = complex;
    array->sparse = sparse;
    array->element_bytes = element_bytes_of(id);
    array->has_data = values != nullptr;
    if (array->has_data) {
        const size_t count = rows * cols;
        // Rounds up to whole 8-byte words: five int16 elements take 10 bytes, and (10 + 7) / 8
        // gives 2 words.
        const size_t words = (count * array->element_bytes + 7) / 8;
        array->real.assign(words, 0);
        store_values(id, values, count, array->real.data());
        if (complex) array->imag.assign(words, 0);
    }
    return array;
}

IVC_WINDOWS_HOST_API mxArray* ivc_host_opaque(mxClassID id, size_t rows, size_t cols)
{
    auto* array = new mxArray;
    array->id = id;
    array->rows = rows;
    array->cols = cols;
    // Without data, mxGetData logs a fault and mxGetString returns 1, whatever class was asked
    // for.
    array->has_data = false;
    return array;
}

IVC_WINDOWS_HOST_API void ivc_host_destroy(mxArray* array) { destroy(array); }

// The text belongs to the array, so the pointer ends with ivc_host_destroy.
IVC_WINDOWS_HOST_API const char* ivc_host_constructor(const mxArray* array) { return array->constructor.c_str(); }

IVC_WINDOWS_HOST_API ivc_host_result ivc_host_call(ivc_gateway gateway, int nlhs, mxArray* plhs[], int nrhs,
                                                   const mxArray* prhs[], int64_t fail_at)
{
    session.blocks.clear();
    session.made.clear();
    session.result = ivc_host_result{};
    session.message.clear();
    session.identifier.clear();
    session.console.clear();
    session.faults.clear();
    session.fail_at = fail_at;
    session.active = true;
    // Even with nlhs 0 there is one slot, because a module may set plhs[0] when no output was
    // asked for.
    const int slots = nlhs > 1 ? nlhs : 1;

    const bool returned = run(gateway, nlhs, plhs, nrhs, prhs);
    // Switched off before the clean-up, so from here on a raise aborts instead of jumping into
    // run's finished frame.
    session.active = false;
    session.result.raised = !returned;

    // The outputs are handed over on success and discarded after an error;
    // anything else the call made is left behind.
    std::set<mxArray*> reached;
    for (int i = 0; i < slots; ++i) {
        // Tested before reach follows the pointer. A module that returns one of its inputs lands
        // here, and clearing the slot keeps the test program from freeing that input a second
        // time.
        if (plhs[i] != nullptr && session.made.count(plhs[i]) == 0) {
            // Written directly, because fault drops its text once the session is inactive.
            session.faults += "an output slot holds an array the call did not make\n";
            plhs[i] = nullptr;
        }
        reach(plhs[i], reached);
    }
    std::set<mxArray*> left;
    std::set<mxArray*> inside_left;
    // Splits off the arrays no output leads to, and notes which of them sit inside another
    // leftover.
    for (mxArray* array : session.made) {
        if (reached.count(array) != 0) continue;
        left.insert(array);
        for (mxArray* f : array->fields) reach(f, inside_left);
    }
    // Nested arrays count as well: a forgotten struct holding two arrays made in the call adds 3.
    session.result.arrays_left = static_cast<int64_t>(left.size());
    for (mxArray* array : left) {
        // Just the outermost leftovers are destroyed, since destroy takes their fields along. The
        // loop runs over the copy in left because destroy erases from session.made.
        if (inside_left.count(array) == 0) destroy(array);
    }
    // Outputs set before the error are freed here but were reached above, so arrays_left does not
    // include them.
    if (!returned) {
        for (int i = 0; i < slots; ++i) {
            destroy(plhs[i]);
            plhs[i] = nullptr;
        }
    }
    session.made.clear();
    // Blocks the module did not free go back after a successful call too, so no pointer from
    // mxMalloc may be kept between calls.
    for (const auto& block : session.blocks) std::free(block.first);
    session.result.blocks_left = static_cast<int64_t>(session.blocks.size());
    session.blocks.clear();

    session.result.message = session.message.c_str();
    session.result.identifier = session.identifier.c_str();
    session.result.console = session.console.c_str();
    session.result.faults = session.faults.c_str();
    return session.result;
}

IVC_WINDOWS_HOST_API void ivc_host_print(const char* text) { session.console += text; }

IVC_WINDOWS_HOST_API void ivc_host_raise(const char* identifier, const char* message)
{
    // Without an active call there is no frame to jump to.
    if (!session.active) std::abort();
    // Both texts are copied before the jump, because libmex.dll formats the message in a stack
    // buffer that longjmp abandons.
    session.identifier = identifier;
    session.message = message;
    std::longjmp(*session.jump, 1);
}

// --- libmx: the functions a module imports ---

size_t mxGetM(const mxArray* array) { return array->rows; }
size_t mxGetN(const mxArray* array) { return array->cols; }
size_t mxGetNumberOfElements(const mxArray* array) { return array->rows * array->cols; }
mxClassID mxGetClassID(const mxArray* array) { return array->id; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
bool mxIsStruct(const mxArray* array) { return array->id == mxSTRUCT_CLASS; }
bool mxIsChar(const mxArray* array) { return array->id == mxCHAR_CLASS; }
bool mxIsDouble(const mxArray* array) { return array->id == mxDOUBLE_CLASS; }
bool mxIsEmpty(const mxArray* array) { return array->rows == 0 || array->cols == 0; }

double* mxGetPr(const mxArray* array)
{
    // Misuse is logged but does not stop the call: a non-double numeric array still yields its
    // data pointer.
    if (array->id != mxDOUBLE_CLASS) fault("mxGetPr of an array that is not double");
    if (array->sparse) fault("mxGetPr of a sparse array");
    return static_cast<double*>(data_of(array, "mxGetPr"));
}

void* mxGetData(const mxArray* array)
{
    if (array->sparse) fault("mxGetData of a sparse array");
    return data_of(array, "mxGetData");
}

int mxGetNumberOfFields(const mxArray* array)
{
    if (array->id != mxSTRUCT_CLASS) {
        fault("mxGetNumberOfFields of an array that is not a struct");
        return 0;
    }
    return static_cast<int>(array->field_names.size());
}

const char* mxGetFieldNameByNumber(const mxArray* array, int number)
{
    if (array->id != mxSTRUCT_CLASS || number < 0 || static_cast<size_t>(number) >= array->field_names.size()) {
        fault("mxGetFieldNameByNumber of no field");
        return nullptr;
    }
    return array->field_names[static_cast<size_t>(number)].c_str();
}

// An unknown name returns null without a fault, just as a field that was never set does;
// mxSetField does log an unknown name.
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name)
{
    if (!is_struct_element(array, index, "mxGetField")) return nullptr;
    const int f = field_number(array, name);
    if (f < 0) return nullptr;
    return array->fields[static_cast<size_t>(index) * array->field_names.size() + static_cast<size_t>(f)];
}

void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value)
{
    if (!is_struct_element(array, index, "mxSetField")) return;
    const int f = field_number(array, name);
    if (f < 0) {
        fault("mxSetField of a field the struct lacks");
        return;
    }
    mxArray*& slot = array->fields[static_cast<size_t>(index) * array->field_names.size() + static_cast<size_t>(f)];
    // The struct owns its values, so a replaced one is freed. Storing the same array again must
    // skip this, or the slot would keep a freed pointer.
    if (slot != nullptr && slot != value) destroy(slot);
    slot = value;
}

int mxGetString(const mxArray* array, char* buf, mwSize buflen)
{
    if (buflen <= 0) return 1;
    buf[0] = '\0';
    if (array->id != mxCHAR_CLASS || !array->has_data) return 1;
    const size_t count = array->rows * array->cols;
    const auto* codes = reinterpret_cast<const uint16_t*>(array->real.data());
    const size_t room = static_cast<size_t>(buflen) - 1;
    // One byte is kept for the terminator. Five characters into a buflen of 4 copy 3 and return 1;
    // a buflen of 6 fits them all and returns 0.
    const size_t copied = count < room ? count : room;
    for (size_t i = 0; i < copied; ++i) buf[i] = static_cast<char>(codes[i]);
    buf[copied] = '\0';
    return copied == count ? 0 : 1;
}

namespace {

mxArray* double_matrix(const char* constructor, int rows, int cols, mxComplexity complexity)
{
    if (rows < 0 || cols < 0 || complexity != mxREAL) {
        fault(std::string(constructor) + " given a negative size or a complex matrix");
        return nullptr;
    }
    const auto r = static_cast<size_t>(rows);
    const auto c = static_cast<size_t>(cols);
    if (overflows(r, c) || overflows(r * c, sizeof(double))) {
        // Called for its count alone: the impossible size still uses up a number in the fail_at
        // sequence, and null is returned either way.
        allocation_fails(SIZE_MAX);
        return nullptr;
    }
    mxArray* array = made_array(constructor, r * c * sizeof(double));
    if (array == nullptr) return nullptr;
    array->rows = r;
    array->cols = c;
    array->real.assign(r * c, 0);
    return array;
}

}  // namespace

mxArray* mxCreateDoubleMatrix_700(int rows, int cols, mxComplexity complexity)
{
    // The name is stored with the array, so the test program can tell which of the two entry
    // points the module used.
    return double_matrix("mxCreateDoubleMatrix_700", rows, cols, complexity);
}

mxArray* mxCreateDoubleMatrix(int rows, int cols, mxComplexity complexity)
{
    return double_matrix("mxCreateDoubleMatrix", rows, cols, complexity);
}

mxArray* mxCreateDoubleScalar(double value)
{
    mxArray* array = made_array("mxCreateDoubleScalar", sizeof(double));
    if (array == nullptr) return nullptr;
    array->rows = 1;
    array->cols = 1;
    array->real.assign(1, 0);
    // Copies the bit pattern; assigning the double to the 8-byte integer word would convert its
    // value instead.
    std::memcpy(array->real.data(), &value, sizeof value);
    return array;
}

namespace {

// Logical, char, struct and cell are left out, so mxCreateNumericMatrix logs a fault for them and
// returns null.
bool is_numeric_class(mxClassID id)
{
    switch (id) {
        case mxDOUBLE_CLASS:
        case mxSINGLE_CLASS:
        case mxINT8_CLASS:
        case mxUINT8_CLASS:
        case mxINT16_CLASS:
        case mxUINT16_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS:
        case mxINT64_CLASS:
        case mxUINT64_CLASS: return true;
        default: return false;
    }
}

}  // namespace

mxArray* mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID classid, mxComplexity complexity)
{
    const char* constructor = "mxCreateNumericMatrix";
    if (rows < 0 || cols < 0 || complexity != mxREAL || !is_numeric_class(classid)) {
        fault(std::string(constructor) + " given a negative size, a complex matrix or a class that is not numeric");
        return nullptr;
    }
    const auto r = static_cast<size_t>(rows);
    const auto c = static_cast<size_t>(cols);
    const size_t element_bytes = element_bytes_of(classid);
    if (overflows(r, c) || overflows(r * c, element_bytes)) {
        allocation_fails(SIZE_MAX);
        return nullptr;
    }
    mxArray* array = made_array(constructor, r * c * element_bytes);
    if (array == nullptr) return nullptr;
    array->id = classid;
    array->rows = r;
    array->cols = c;
    array->element_bytes = element_bytes;
    // Rounded up to whole words and zeroed: three int32 elements take 12 bytes, hence 2 words.
    array->real.assign((r * c * element_bytes + 7) / 8, 0);
    return array;
}

mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** names)
{
    if (rows < 0 || cols < 0 || nfields < 0) {
        fault("mxCreateStructMatrix given a negative count");
        return nullptr;
    }
    const size_t elements = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    // The size charged is one pointer per field and element, so 2 elements with 3 fields cost 6
    // pointers.
    mxArray* array = made_array("mxCreateStructMatrix", elements * static_cast<size_t>(nfields) * sizeof(mxArray*));
    if (array == nullptr) return nullptr;
    array->id = mxSTRUCT_CLASS;
    array->rows = static_cast<size_t>(rows);
    array->cols = static_cast<size_t>(cols);
    array->has_data = false;
    for (int f = 0; f < nfields; ++f) array->field_names.emplace_back(names[f]);
    array->fields.assign(elements * static_cast<size_t>(nfields), nullptr);
    return array;
}

void* mxMalloc(size_t bytes)
{
    if (allocation_fails(bytes)) return nullptr;
    // A request for 0 bytes still gets a real block, so null means failure alone.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) session.blocks[block] = bytes;
    return block;
}

void* mxCalloc(size_t count, size_t size)
{
    // An overflowing product is passed on as SIZE_MAX, which lies above the limit and therefore
    // fails while still being counted.
    if (allocation_fails(overflows(count, size) ? SIZE_MAX : count * size)) return nullptr;
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block != nullptr) session.blocks[block] = count * size;
    return block;
}

void* mxRealloc(void* block, size_t bytes)
{
    // Checked first, so a foreign pointer is neither counted nor passed to std::realloc. A null
    // block is let through and acts as a plain allocation.
    if (block != nullptr && session.blocks.count(block) == 0) {
        fault("mxRealloc of a block the host did not give");
        return nullptr;
    }
    // On failure the old block stays valid and recorded, so the module still has to free it.
    if (allocation_fails(bytes)) return nullptr;
    void* grown = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (grown == nullptr) return nullptr;
    // The old entry must go first: when the block grows in place both keys are equal, and erasing
    // afterwards would remove the new record.
    session.blocks.erase(block);
    session.blocks[grown] = bytes;
    return grown;
}

void mxFree(void* block)
{
    if (block == nullptr) return;
    // erase doubles as the lookup. An unknown or already freed pointer removes nothing, so it is
    // logged and does not reach std::free.
    if (session.blocks.erase(block) == 0) {
        fault("mxFree of a block the host did not give, or gave and took back");
        return;
    }
    std::free(block);
}
