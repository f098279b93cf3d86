// What the five modules share in binding the core to the host: the checks and
// the conversion of input arrays, the host allocator and console behind the
// core's callbacks, and the matrix constructor each module binds.
//
// Failure pattern of every module: the core and these helpers throw
// ivc::CoderError; the gateway runs them inside one function that catches it and
// returns the message, so every core object is gone and the try is left before
// the gateway frees its blocks and passes the message to mexErrMsgTxt. The host
// error is never raised inside a try (a host that throws would be caught) and
// never while an object with a destructor is alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/interval_encoder.h"
#include "mex.h"
#include "model/coder_types.h"
#include "model/messages.h"

namespace ivc_mex {

// Every message text lives in model/messages.h.
using namespace ivc::messages;

// The refusals that name one input argument.
struct ArgumentMessages {
    const char* wrong_class;  // "<Name> must be a real, full numeric or logical array"
    const char* too_large;    // "<Name> is too large for 32-bit counts"
};
extern const ArgumentMessages FREQUENCY_ARRAY;
extern const ArgumentMessages SYMBOL_ARRAY;
extern const ArgumentMessages BIT_ARRAY;

// A constructor of zero-filled real rows x cols double matrices; null on failure.
// Each module binds the one of the array interface it is built for, and only
// its entry file names it, so a module links exactly that host function.
using CreateMatrix = mxArray* (*)(int32_t rows, int32_t cols);
inline mxArray* create_matrix_700(int32_t rows, int32_t cols)
{
    return mxCreateDoubleMatrix_700(rows, cols, mxREAL);
}
inline mxArray* create_matrix_legacy(int32_t rows, int32_t cols)
{
    return mxCreateDoubleMatrix(rows, cols, mxREAL);
}

// How a module reaches an input's elements as doubles: real full doubles in
// place; logical and the other real numeric classes through a converted copy;
// everything else (complex, sparse, char, cell, struct, function handle...) not
// at all, since reading those as doubles reads bytes of another meaning.
enum class Access { InPlace, Converted, Refused };
struct InputClass {
    Access access;
    mxClassID id;
};
InputClass classify_input(const mxArray* array);

// Whether rows, cols and rows * cols all fit the core's signed 32-bit counts.
bool shape_fits_counts(size_t rows, size_t cols);

// Whether a block of `count` elements of `size` bytes can be asked of the host:
// on a 32-bit host the bytes of a count that fits 32 bits can pass size_t, and
// such a block is refused with its allocation's message instead of being asked
// for at a wrapped-around size. Always true where size_t has 64 bits.
inline bool block_fits(int64_t count, size_t size) { return static_cast<uint64_t>(count) <= SIZE_MAX / size; }

// The size checks of a frequency matrix (rows x K): the message that refuses
// it, or null.
const char* check_frequency_size(size_t rows, size_t K);

// The `count` elements of an input as doubles. A converted input's copy comes
// from mxMalloc and is stored in *copy for the caller to free.
// Throws CoderError{MSG_CANT_CONVERT_INPUT} when that allocation fails.
const double* input_doubles(const mxArray* array, InputClass input_class, int32_t count, double** copy);

// The table cf of K + 1 entries, from mxMalloc.
// Throws CoderError{MSG_CANT_ALLOCATE_TABLE} when the allocation fails.
int32_t* allocate_table(int32_t K);

// A new rows x cols output matrix. Throws CoderError{MSG_CANT_CREATE_OUTPUT}
// when the host cannot create it.
mxArray* create_output(CreateMatrix create, int32_t rows, int32_t cols);

// The bit buffer's storage on the host allocator: mxCalloc, mxRealloc, mxFree.
ivc::BitStorage host_bit_storage();

// The host console: every line the core prints goes to mexPrintf as it is.
ivc::Console host_console();

// The blocks a call owns beside the core's: released before the call returns
// or raises its error, so nothing depends on the host reclaiming them.
struct CallBlocks {
    int32_t* table = nullptr;
    double* converted[2] = {nullptr, nullptr};
    int32_t* rows = nullptr;     // an index read as 0-based rows
    void* row_tables = nullptr;  // the tables of an indexed model
};
void release_blocks(CallBlocks& blocks);  // the table first, then the copies, then the index blocks

}  // namespace ivc_mex
