// ivc_encode_term: bits = ivc_encode_term(symbols, freqs), the terminated stream.
#include "mex/encoder_gateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::encoder_gateway(nlhs, plhs, nrhs, prhs, ivc::StreamForm::Terminated,
                             ivc_mex::create_matrix_700);
}
