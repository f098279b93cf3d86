/*
 * Converts between a vector of single bits and a column of packed bytes, in both directions, as
 * two host gateways. Each gateway runs its argument checks as one chain whose first refusal ends
 * up in failure; only when that is null does a run function create the output, put it in plhs[0]
 * and fill it. The run functions catch ivc::CoderError and return its message, so the host error
 * is raised last, outside the try. Unpacking needs a bit count as well, because the bytes cannot
 * tell padding from data.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mex/host_binding.h"
#include "mex/stream_binding.h"
#include "mex/tool_gateways.h"

namespace ivc_mex {

namespace {

// An empty array passes whatever its shape, so 0 x 0 and 0 x 5 are both accepted, while 2 x 3 is
// not.
bool is_vector(const mxArray* array)
{
    return mxGetNumberOfElements(array) == 0 || mxGetM(array) == 1 || mxGetN(array) == 1;
}

// Packs n bits of type T, the first in the high bit of bytes[0]; the last
// byte's unused low bits stay 0. False when an element is neither 0 nor 1.
// The check is folded into one flag instead of a branch per element.
template <typename T>
bool pack(const void* data, int32_t n, uint8_t* bytes)
{
    const T* bits = static_cast<const T*>(data);
    bool valid = true;
    // For n = 11, whole is 1 and rest is 3: one full byte, then a partial one.
    const int32_t whole = n / 8;
    for (int32_t k = 0; k < whole; ++k) {
        const T* b = bits + 8 * k;
        unsigned byte = 0;
        for (int j = 0; j < 8; ++j) {
            // NaN equals neither value and clears the flag too. A bad element is still packed as 1
            // and the loop runs on, so the result must be judged by the return value.
            valid &= (b[j] == T{0}) | (b[j] == T{1});
            byte = (byte << 1) | static_cast<unsigned>(b[j] != T{0});
        }
        bytes[k] = static_cast<uint8_t>(byte);
    }
    const int32_t rest = n - 8 * whole;
    if (rest > 0) {
        const T* b = bits + 8 * whole;
        unsigned byte = 0;
        for (int j = 0; j < rest; ++j) {
            valid &= (b[j] == T{0}) | (b[j] == T{1});
            byte = (byte << 1) | static_cast<unsigned>(b[j] != T{0});
        }
        // rest is 1 to 7 here. The bits 1, 0, 1 build the value 5, and shifting by 8 - 3 = 5 gives
        // 160, binary 10100000.
        bytes[whole] = static_cast<uint8_t>(byte << (8 - rest));
    }
    return valid;
}

// Picks the element type that matches the array's storage; reading with another width would step
// through the data wrongly. False means either a bad element or a class without a case.
bool pack_class(mxClassID id, const void* data, int32_t n, uint8_t* bytes)
{
    switch (id) {
        case mxDOUBLE_CLASS: return pack<double>(data, n, bytes);
        case mxSINGLE_CLASS: return pack<float>(data, n, bytes);
        // Logical elements are bytes, read as 0 or not 0: every one is a bit.
        case mxLOGICAL_CLASS: pack<uint8_t>(data, n, bytes); return true;
        case mxINT8_CLASS: return pack<int8_t>(data, n, bytes);
        case mxUINT8_CLASS: return pack<uint8_t>(data, n, bytes);
        case mxINT16_CLASS: return pack<int16_t>(data, n, bytes);
        case mxUINT16_CLASS: return pack<uint16_t>(data, n, bytes);
        case mxINT32_CLASS: return pack<int32_t>(data, n, bytes);
        case mxUINT32_CLASS: return pack<uint32_t>(data, n, bytes);
        case mxINT64_CLASS: return pack<int64_t>(data, n, bytes);
        case mxUINT64_CLASS: return pack<uint64_t>(data, n, bytes);
        default: return false;
    }
}

mxArray* new_byte_column(int32_t rows)
{
    mxArray* array = mxCreateNumericMatrix(static_cast<size_t>(rows), 1, mxUINT8_CLASS, mxREAL);
    if (array == nullptr) throw ivc::CoderError{MSG_CANT_CREATE_OUTPUT};
    return array;
}

const char* run_pack(const mxArray* bits, InputClass bits_class, int32_t n, mxArray* plhs[])
{
    try {
        // Rounds up without forming n + 7, which could overflow near INT32_MAX: 11 gives 2, 16
        // gives 2, 0 gives 0.
        const int32_t count = n / 8 + (n % 8 != 0);
        mxArray* bytes = new_byte_column(count);
        plhs[0] = bytes;
        // With n = 0 the data is never touched and the output stays an empty column. On a refused
        // value the output is already in its slot, partly meaningless, and the caller raises the
        // error.
        if (n > 0 && !pack_class(bits_class.id, mxGetData(bits), n, static_cast<uint8_t*>(mxGetData(bytes)))) {
            return MSG_BIT_VALUES;
        }
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

// The bit count: a real numeric scalar holding a whole number from 0 to
// 8 * available, stored in *n; null, or the refusal.
const char* read_bit_count(const mxArray* array, uint64_t available, int32_t* n)
{
    const InputClass count_class = classify_input(array);
    // Logical is refused here although classify_input accepts it for conversion. The test for a
    // single element must come before the data is read below.
    if (count_class.access == Access::Refused || count_class.id == mxLOGICAL_CLASS ||
        mxGetNumberOfElements(array) != 1) {
        return MSG_BIT_COUNT_CLASS;
    }
    double v = 0;
    const void* data = mxGetData(array);
    switch (count_class.id) {
        case mxDOUBLE_CLASS: std::memcpy(&v, data, sizeof v); break;
        case mxSINGLE_CLASS: { float f; std::memcpy(&f, data, sizeof f); v = f; break; }
        case mxINT8_CLASS: v = *static_cast<const int8_t*>(data); break;
        case mxUINT8_CLASS: v = *static_cast<const uint8_t*>(data); break;
        case mxINT16_CLASS: { int16_t x; std::memcpy(&x, data, sizeof x); v = x; break; }
        case mxUINT16_CLASS: { uint16_t x; std::memcpy(&x, data, sizeof x); v = x; break; }
        case mxINT32_CLASS: { int32_t x; std::memcpy(&x, data, sizeof x); v = x; break; }
        case mxUINT32_CLASS: { uint32_t x; std::memcpy(&x, data, sizeof x); v = x; break; }
        // Rounding to double can only alter values beyond 2^53, which are far above INT32_MAX and
        // so refused below in either case.
        case mxINT64_CLASS: { int64_t x; std::memcpy(&x, data, sizeof x); v = static_cast<double>(x); break; }
        case mxUINT64_CLASS: { uint64_t x; std::memcpy(&x, data, sizeof x); v = static_cast<double>(x); break; }
        default: return MSG_BIT_COUNT_CLASS;
    }
    // 8 * available is exact as a double for any array a host can hold.
    if (!(v >= 0 && v <= 8.0 * static_cast<double>(available)) || v != std::floor(v)) return MSG_BIT_COUNT_VALUE;
    // Reached only with at least 2^28 bytes, since a smaller array already limits the count to
    // below 2^31. It keeps the cast below within int32_t.
    if (v > INT32_MAX) return MSG_BITS_TOO_LARGE;
    *n = static_cast<int32_t>(v);
    return nullptr;
}

// Does no range check of its own: it relies on read_bit_count having limited n to 8 bits per
// available byte, which keeps every read of in within the array.
const char* run_unpack(const mxArray* bytes, int32_t n, mxArray* plhs[])
{
    try {
        mxArray* out = create_output(create_matrix_700, n, 1);
        plhs[0] = out;
        const auto* in = static_cast<const uint8_t*>(mxGetData(bytes));
        double* bits = mxGetPr(out);
        const int32_t whole = n / 8;
        for (int32_t k = 0; k < whole; ++k) {
            const unsigned byte = in[k];
            // The high bit comes out first, mirroring pack: 160 gives 1, 0, 1 and then five zeros.
            for (int j = 0; j < 8; ++j) bits[8 * k + j] = static_cast<double>((byte >> (7 - j)) & 1u);
        }
        // For n = 11 this reads in[1] with shifts 7, 6 and 5. When n is a multiple of 8 the loop
        // does not run, which matters because in[whole] may then lie past the last byte.
        for (int32_t i = 8 * whole; i < n; ++i) bits[i] = static_cast<double>((in[whole] >> (7 - (i - 8 * whole))) & 1u);
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

}  // namespace

// Checks go from argument counts to shape, class and size, so a call with several faults reports
// the first in that order. The size check must precede the cast of the element count to int32_t.
void pack_bits_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const char* failure = nullptr;
    InputClass bits_class{};
    if (nrhs != 1) {
        failure = MSG_ONE_INPUT;
    } else if (nlhs > 1) {
        failure = MSG_TOO_MANY_OUTPUTS;
    } else if (!is_vector(prhs[0])) {
        failure = MSG_NOT_A_VECTOR;
    } else {
        bits_class = classify_input(prhs[0]);
        if (bits_class.access == Access::Refused) {
            failure = BIT_ARRAY.wrong_class;
        } else if (!shape_fits_counts(mxGetNumberOfElements(prhs[0]), 1)) {
            failure = BIT_ARRAY.too_large;
        }
    }
    if (failure == nullptr) {
        failure = run_pack(prhs[0], bits_class, static_cast<int32_t>(mxGetNumberOfElements(prhs[0])), plhs);
    }
    if (failure != nullptr) raise_with_identifier(failure);
}

// The bytes must be real, full uint8, with no conversion from other classes, because run_unpack
// reads the array's storage directly as bytes. The bit count is read last, since its upper limit
// depends on the number of bytes.
void unpack_bits_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const char* failure = nullptr;
    int32_t n = 0;
    if (nrhs != 2) {
        failure = MSG_TWO_INPUTS;
    } else if (nlhs > 1) {
        failure = MSG_TOO_MANY_OUTPUTS;
    } else if (!is_vector(prhs[0])) {
        failure = MSG_BYTES_NOT_A_VECTOR;
    } else if (mxGetClassID(prhs[0]) != mxUINT8_CLASS || mxIsComplex(prhs[0]) || mxIsSparse(prhs[0])) {
        failure = MSG_BYTES_CLASS;
    } else {
        failure = read_bit_count(prhs[1], mxGetNumberOfElements(prhs[0]), &n);
    }
    if (failure == nullptr) failure = run_unpack(prhs[0], n, plhs);
    if (failure != nullptr) raise_with_identifier(failure);
}

}  // namespace ivc_mex
