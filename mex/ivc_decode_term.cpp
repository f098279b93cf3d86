// ivc_decode_term: [letters, used, count] = ivc_decode_term(bits, freqs), where
// used is the length of the terminated stream of the decoded letters.
#include "mex/decoder_gateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::decoder_gateway(nlhs, plhs, nrhs, prhs, ivc::StreamForm::Terminated,
                             ivc_mex::create_matrix_700);
}
