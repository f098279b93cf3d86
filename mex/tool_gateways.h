// The gateways of the modules that work beside the coders:
//   bytes = ivc_pack_bits(bits)            eight bits to a byte, the first in the high bit
//   bits = ivc_unpack_bits(bytes, nbits)   the first nbits bits of the bytes, as 0/1 doubles
//   cost = ivc_cost(symbols, freqs)        each position's code length in bits, -log2(count / total),
//   cost = ivc_cost(symbols, table, index) under the encoder's own scaled table of its row
// Their messages carry identifiers, as the stream modules' do.
#pragma once

#include "mex.h"

namespace ivc_mex {

void pack_bits_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void unpack_bits_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void cost_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace ivc_mex
