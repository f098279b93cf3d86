// ivc_decode_next: [letters, state] = ivc_decode_next(bits, freqs, state), or with a table
// and an index: decodes the next positions of a stream.
#include "mex/stream_gateways.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::decode_next_gateway(nlhs, plhs, nrhs, prhs);
}
