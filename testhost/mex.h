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
bool mxIsStruct(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);

// Struct arrays. A field value stored with mxSetField belongs to the struct
// from then on; mxGetField gives null for a name the struct lacks.
int mxGetNumberOfFields(const mxArray* array);
const char* mxGetFieldNameByNumber(const mxArray* array, int number);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name);
void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value);

// Copies a char array into buf as ASCII, NUL-terminated whenever buflen > 0.
// 0 on success, 1 when the array is not char or its text did not fit.
int mxGetString(const mxArray* array, char* buf, mwSize buflen);

// The constructor of the 32-bit array interface, and that of the older one.
mxArray* mxCreateDoubleMatrix_700(int rows, int cols, mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
// A zero-filled real numeric matrix of the class (double, single or an integer class).
mxArray* mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID classid, mxComplexity complexity);
// Every field of every element starts empty (null).
mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** names);

void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void* mxRealloc(void* block, size_t bytes);
void mxFree(void* block);

// Ends the module call; never returns to a module that lets the host unwind it.
void mexErrMsgTxt(const char* message);
// The same, with an identifier ("component:mnemonic") and a printf format.
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
int mexPrintf(const char* format, ...);
}
