// The gateways of the modules that work beside the coders:
//   bytes = ivc_pack_bits(bits)            eight bits to a byte, the first in the high bit
//   bits = ivc_unpack_bits(bytes, nbits)   the first nbits bits of the bytes, as 0/1 doubles
// Their messages carry identifiers, as the stream modules' do.
#pragma once

#include "mex.h"

namespace ivc_mex {

void pack_bits_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void unpack_bits_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace ivc_mex
