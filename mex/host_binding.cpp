/*
 * Binds the core to the MEX host: it decides how an input array may be read, converts it to
 * doubles where needed, and supplies the memory and console callbacks. The InputClass from
 * classify_input steers input_doubles later, so classification comes first, and the size checks
 * belong before sizes are narrowed to 32 bits. Failed allocations of copies, tables and outputs
 * are thrown as ivc::CoderError, while the storage callbacks report theirs by returning null.
 */
#include "mex/host_binding.h"

#include <cstring>

namespace ivc_mex {


// A const at namespace scope is local to its file by default; the extern declarations in the
// header are what let the gateways link to these three.
const ArgumentMessages FREQUENCY_ARRAY{MSG_FREQUENCY_CLASS, MSG_FREQUENCY_TOO_LARGE};
const ArgumentMessages SYMBOL_ARRAY{MSG_SYMBOLS_CLASS, MSG_SYMBOLS_TOO_LARGE};
const ArgumentMessages BIT_ARRAY{MSG_BITS_CLASS, MSG_BITS_TOO_LARGE};

namespace {

// Held as 64 bits unsigned so that the comparisons and products below are not done in 32 bits.
constexpr uint64_t MAX_COUNT = INT32_MAX;

// Logical elements are read one byte each, as 0 or not 0.
static_assert(sizeof(mxLogical) == 1, "logical elements are single bytes");

template <typename T>
void widen(const void* data, int32_t count, double* out)
{
    const T* values = static_cast<const T*>(data);
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<double>(values[i]);
}

void widen_logical(const void* data, int32_t count, double* out)
{
    const auto* values = static_cast<const unsigned char*>(data);
    // A stored byte of 2 becomes 1.0 here, where widen would give 2.0.
    for (int32_t i = 0; i < count; ++i) out[i] = values[i] != 0 ? 1.0 : 0.0;
}

// The conversion double() makes: every integer class and single to the nearest
// double (exact but for 64-bit values beyond 2^53), logical to 0 or 1.
void convert(mxClassID id, const void* data, int32_t count, double* out)
{
    switch (id) {
        case mxLOGICAL_CLASS: widen_logical(data, count, out); break;
        case mxSINGLE_CLASS: widen<float>(data, count, out); break;
        case mxINT8_CLASS: widen<int8_t>(data, count, out); break;
        case mxUINT8_CLASS: widen<uint8_t>(data, count, out); break;
        case mxINT16_CLASS: widen<int16_t>(data, count, out); break;
        case mxUINT16_CLASS: widen<uint16_t>(data, count, out); break;
        case mxINT32_CLASS: widen<int32_t>(data, count, out); break;
        case mxUINT32_CLASS: widen<uint32_t>(data, count, out); break;
        case mxINT64_CLASS: widen<int64_t>(data, count, out); break;
        case mxUINT64_CLASS: widen<uint64_t>(data, count, out); break;
        // Every class that converts_to_double accepts has a case above; any other leaves zeros
        // rather than uninitialised doubles.
        default: std::memset(out, 0, static_cast<size_t>(count) * sizeof(double)); break;
    }
}

// Must stay in step with the cases of convert: a class added only here would be read as all zeros.
// Double is absent because classify_input handles it earlier.
bool converts_to_double(mxClassID id)
{
    switch (id) {
        case mxLOGICAL_CLASS:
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

// The words start at zero, whereas those that resize_words adds are not cleared.
int32_t* take_words(void*, int32_t words)
{
    return static_cast<int32_t*>(mxCalloc(static_cast<size_t>(words), sizeof(int32_t)));
}

int32_t* resize_words(void*, int32_t* block, int32_t words)
{
    // With a 32-bit size_t, 2^30 words would wrap to a request for 0 bytes. Returning null here
    // leaves the old block allocated, just as a failed mxRealloc does.
    if (!block_fits(words, sizeof(int32_t))) return nullptr;
    return static_cast<int32_t*>(mxRealloc(block, static_cast<size_t>(words) * sizeof(int32_t)));
}

void release_words(void*, int32_t* block) { mxFree(block); }

// The line is passed as an argument, not as the format, so a percent sign in it prints literally.
void print_on_host(void*, const char* line) { mexPrintf("%s", line); }

}  // namespace

InputClass classify_input(const mxArray* array)
{
    // Tested before the class, because a sparse or complex array can also report mxDOUBLE_CLASS
    // and would otherwise be read in place.
    if (mxIsSparse(array) || mxIsComplex(array)) return InputClass{Access::Refused, mxUNKNOWN_CLASS};
    const mxClassID id = mxGetClassID(array);
    if (id == mxDOUBLE_CLASS) return InputClass{Access::InPlace, id};
    if (converts_to_double(id)) return InputClass{Access::Converted, id};
    return InputClass{Access::Refused, id};
}

bool shape_fits_counts(size_t rows, size_t cols)
{
    const auto r = static_cast<uint64_t>(rows);
    const auto c = static_cast<uint64_t>(cols);
    // Limiting each factor first keeps the product below 2^62, so it cannot wrap. 65536 x 32768 is
    // 2^31 and is refused; 65535 x 32768 passes.
    return r <= MAX_COUNT && c <= MAX_COUNT && r * c <= MAX_COUNT;
}

// K is limited even when there are no rows: the largest that passes is 536870910, whose table
// takes 2147483644 bytes.
const char* check_frequency_size(size_t rows, size_t K)
{
    // The table's (K + 1) * 4 bytes are a signed 32-bit count as well.
    if (!shape_fits_counts(rows, K) || (static_cast<uint64_t>(K) + 1) * sizeof(int32_t) > MAX_COUNT) {
        return FREQUENCY_ARRAY.too_large;
    }
    return nullptr;
}

// An in-place result points into the host's array and must not be freed; *copy is then left
// untouched. The copy is stored in *copy before the conversion, so the caller's cleanup can find
// it.
const double* input_doubles(const mxArray* array, InputClass input_class, int32_t count, double** copy)
{
    if (input_class.access == Access::InPlace) return mxGetPr(array);
    // An empty input has nothing to convert, and the core reads none of it.
    if (count == 0) return nullptr;
    if (!block_fits(count, sizeof(double))) throw ivc::CoderError{MSG_CANT_CONVERT_INPUT};
    auto* converted = static_cast<double*>(mxMalloc(static_cast<size_t>(count) * sizeof(double)));
    if (converted == nullptr) throw ivc::CoderError{MSG_CANT_CONVERT_INPUT};
    *copy = converted;
    convert(input_class.id, mxGetData(array), count, converted);
    return converted;
}

// The entries are left uninitialised. K + 1 of them let letter s use cf[s - 1] and cf[s] for every
// s up to K.
int32_t* allocate_table(int32_t K)
{
    auto* table = static_cast<int32_t*>(mxMalloc((static_cast<size_t>(K) + 1) * sizeof(int32_t)));
    if (table == nullptr) throw ivc::CoderError{MSG_CANT_ALLOCATE_TABLE};
    return table;
}

mxArray* create_output(CreateMatrix create, int32_t rows, int32_t cols)
{
    mxArray* array = create(rows, cols);
    if (array == nullptr) throw ivc::CoderError{MSG_CANT_CREATE_OUTPUT};
    return array;
}

ivc::BitStorage host_bit_storage()
{
    return ivc::BitStorage{take_words, resize_words, release_words, nullptr};
}

ivc::Console host_console() { return ivc::Console{print_on_host, nullptr}; }

// Null members are skipped, so this works after a failure at any stage. Freed pointers are reset
// to null, which makes a second call harmless.
void release_blocks(CallBlocks& blocks)
{
    if (blocks.table != nullptr) mxFree(blocks.table);
    for (double*& copy : blocks.converted) {
        if (copy != nullptr) mxFree(copy);
        copy = nullptr;
    }
    if (blocks.rows != nullptr) mxFree(blocks.rows);
    if (blocks.row_tables != nullptr) mxFree(blocks.row_tables);
    blocks.table = nullptr;
    blocks.rows = nullptr;
    blocks.row_tables = nullptr;
}

}  // namespace ivc_mex
