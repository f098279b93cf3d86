// The host interface of the ivc modules as a Windows MATLAB host gives it,
// for the Windows builds of the modules and for our Windows test host.
//
// Declares only what the modules call, with the names, widths and values of
// the host's 32-bit array interface (the one whose matrix constructor is
// mxCreateDoubleMatrix_700), the same on 32-bit and 64-bit Windows: counts and
// indices passed to the host are int (mwSize, mwIndex), sizes it returns are
// size_t, block sizes are size_t, class numbers and complexity are int-sized
// enums. Every function is cdecl with an undecorated C name, imported
// from libmx.dll (mx...) or libmex.dll (mex...); the import libraries come
// from windows/host/libmx.def and libmex.def.
#pragma once

#include <cstddef>

typedef struct ivc_windows_host_array mxArray;
typedef int mwSize;
typedef int mwIndex;
typedef bool mxLogical;

// The host's class numbers.
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {

// The gateway every module exports.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// libmx.dll
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsStruct(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
double* mxGetPr(const mxArray* array);
void* mxGetData(const mxArray* array);

int mxGetNumberOfFields(const mxArray* array);
const char* mxGetFieldNameByNumber(const mxArray* array, int number);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name);
void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value);
int mxGetString(const mxArray* array, char* buf, mwSize buflen);

// The matrix constructor of the 32-bit array interface, and that of the older one.
mxArray* mxCreateDoubleMatrix_700(int rows, int cols, mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(int rows, int cols, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
// A zero-filled rows x cols array of a numeric or logical class (ivc_pack_bits' uint8 bytes).
mxArray* mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID classid, mxComplexity complexity);
mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** names);

void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void* mxRealloc(void* block, size_t bytes);
void mxFree(void* block);

// libmex.dll. mexErrMsgTxt and mexErrMsgIdAndTxt end the module call and do not return.
void mexErrMsgTxt(const char* message);
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
int mexPrintf(const char* format, ...);
}
