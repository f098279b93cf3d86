// ivc_encode_next: [bits, state] = ivc_encode_next(symbols, freqs, state), or with a table and an
// index: codes the next positions of a stream.
#include "mex/stream_gateways.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::encode_next_gateway(nlhs, plhs, nrhs, prhs);
}
