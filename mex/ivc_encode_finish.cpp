// ivc_encode_finish: bits = ivc_encode_finish(state) or ivc_encode_finish(state, 'open'):
// the ending of a stream that ivc_encode_next wrote.
#include "mex/stream_gateways.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::encode_finish_gateway(nlhs, plhs, nrhs, prhs);
}
