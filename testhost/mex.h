// The host interface of the ivc modules, as the test host provides it.
//
// Declares only what the modules and their tests use. The names are the
// host's, the values and layouts are this host's own: mxArray is opaque, the
// class identifiers are numbered here, and sizes are size_t. Code built
// against this header must not depend on any of those choices.
#pragma once

#include <cstddef>

typedef struct ivc_test_host_array mxArray;
typedef size_t mwSize;
typedef size_t mwIndex;
typedef unsigned char mxLogical;

typedef enum {
    mxUNKNOWN_CLASS,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {

// The gateway every module defines.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
double* mxGetPr(const mxArray* array);
void* mxGetData(const mxArray* array);

// The constructor of the 32-bit array interface, and that of the older one.
mxArray* mxCreateDoubleMatrix_700(int rows, int cols, mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity);

void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void* mxRealloc(void* block, size_t bytes);
void mxFree(void* block);

// Ends the module call; never returns to a module that lets the host unwind it.
void mexErrMsgTxt(const char* message);
int mexPrintf(const char* format, ...);
}
