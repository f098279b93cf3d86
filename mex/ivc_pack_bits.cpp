// ivc_pack_bits: bytes = ivc_pack_bits(bits): a bit column as a uint8 column, eight to a byte.
#include "mex/tool_gateways.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::pack_bits_gateway(nlhs, plhs, nrhs, prhs);
}
