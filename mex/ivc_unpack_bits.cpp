// ivc_unpack_bits: bits = ivc_unpack_bits(bytes, nbits): the first nbits bits of a uint8 array.
#include "mex/tool_gateways.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::unpack_bits_gateway(nlhs, plhs, nrhs, prhs);
}
