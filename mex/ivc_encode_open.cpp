// ivc_encode_open: bits = ivc_encode_open(symbols, freqs), the open stream.
#include "mex/encoder_gateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::encoder_gateway(nlhs, plhs, nrhs, prhs, ivc::StreamForm::Open, ivc_mex::create_matrix_700);
}
