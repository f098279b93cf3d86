// ivc_decode_open: [letters, used, count] = ivc_decode_open(bits, freqs), where
// used is the length of the open stream of the decoded letters.
//
// Built with IVC_LEGACY_ARRAY_API this is ivc_decode: the same module for the
// host's older array interface, whose matrix constructor is mxCreateDoubleMatrix.
#include "mex/decoder_gateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
#if defined(IVC_LEGACY_ARRAY_API)
    ivc_mex::decoder_gateway(nlhs, plhs, nrhs, prhs, ivc::StreamForm::Open, ivc_mex::create_matrix_legacy);
#else
    ivc_mex::decoder_gateway(nlhs, plhs, nrhs, prhs, ivc::StreamForm::Open, ivc_mex::create_matrix_700);
#endif
}
