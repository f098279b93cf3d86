// Our Windows test host: libmx.dll and libmex.dll, which give a Windows module
// the host functions of windows/include/mex.h, and this side of libmx.dll,
// which the module test program uses to make input arrays, run one module
// call and see what the host saw.
//
// Like a MATLAB host, mexErrMsgTxt and mexErrMsgIdAndTxt end the call: with
// longjmp, back into ivc_host_call, since a C++ exception cannot pass from a
// host DLL into a module that carries its own static runtime. Whatever the
// module left allocated is reclaimed when the call ends, and counted.
//
// Arrays made outside a call (inputs) belong to the test program; arrays a
// call hands over in its output slots become the test program's too. Both are
// freed with ivc_host_destroy. The mx functions that read arrays work outside
// calls as well, for reading outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mex.h"

#if defined(IVC_BUILDING_WINDOWS_HOST)
#define IVC_WINDOWS_HOST_API extern "C" __declspec(dllexport)
#else
#define IVC_WINDOWS_HOST_API extern "C" __declspec(dllimport)
#endif

typedef void (*ivc_gateway)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// A numeric, logical or char array of rows x cols. `values` (rows * cols of
// them, column-major) are stored as the class's elements: numeric classes by
// C++ conversion, logical as value != 0, char as 16-bit codes; a complex array
// gets an imaginary part of zeros. Null values give an array with a shape and
// no data, for sizes beyond memory: a module that reads it commits a fault.
IVC_WINDOWS_HOST_API mxArray* ivc_host_array(mxClassID id, size_t rows, size_t cols, const double* values,
                                             bool complex, bool sparse);
// An array of a class whose data a module must never read (cell, function handle...).
IVC_WINDOWS_HOST_API mxArray* ivc_host_opaque(mxClassID id, size_t rows, size_t cols);
// Struct inputs are made with mxCreateStructMatrix and mxSetField.
IVC_WINDOWS_HOST_API void ivc_host_destroy(mxArray* array);
// The constructor that made an array ("mxCreateDoubleMatrix_700", "mxCreateNumericMatrix",
// ...; "" for inputs). The test program reads a numeric output of any class with mxGetData.
IVC_WINDOWS_HOST_API const char* ivc_host_constructor(const mxArray* array);

struct ivc_host_result {
    bool raised;             // the call ended through mexErrMsgTxt or mexErrMsgIdAndTxt
    const char* message;     // its text, byte for byte
    const char* identifier;  // mexErrMsgIdAndTxt's identifier; "" for mexErrMsgTxt
    const char* console;     // everything mexPrintf printed
    const char* faults;      // misuse the host noticed, a line each; "" for none
    int64_t allocating_calls;  // mxMalloc, mxCalloc, mxRealloc and array constructors
    int64_t blocks_left;       // memory blocks the host reclaimed
    int64_t arrays_left;       // arrays made in the call and handed over nowhere
};

// Runs one call of `gateway`. plhs has max(nlhs, 1) null slots; on success
// they hold the outputs (null where the module set none), and after a raised
// error they are null again. With fail_at > 0 the fail_at-th allocating call
// fails (returns null, leaving a block to be resized as it was). A single
// block or array above 1 GiB is never given, as a host out of memory. The
// texts stay valid until the next call.
IVC_WINDOWS_HOST_API ivc_host_result ivc_host_call(ivc_gateway gateway, int nlhs, mxArray* plhs[], int nrhs,
                                                   const mxArray* prhs[], int64_t fail_at);

// For libmex.dll: the console line of mexPrintf, and the end of a call with an
// error (which does not return).
IVC_WINDOWS_HOST_API void ivc_host_print(const char* text);
IVC_WINDOWS_HOST_API void ivc_host_raise(const char* identifier, const char* message);
