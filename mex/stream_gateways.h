// The gateways of the stream modules:
//   [bits, state] = ivc_encode_next(symbols, freqs, state)
//   [bits, state] = ivc_encode_next(symbols, table, state, index)
//   bits = ivc_encode_finish(state)            the terminated stream's ending
//   bits = ivc_encode_finish(state, 'open')    the open stream's (always empty)
//   [letters, state] = ivc_decode_next(bits, freqs, state)
//   [letters, state] = ivc_decode_next(bits, table, state, index)
// Every call codes the next positions of one stream; state = [] starts it.
// The pieces add up to exactly what the one-call modules give for the whole.
#pragma once

#include "mex.h"

namespace ivc_mex {

void encode_next_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void encode_finish_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void decode_next_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace ivc_mex
