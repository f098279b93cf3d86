// The gateway of the two encoder modules:
//   bits = ivc_encode_term(symbols, freqs)   the terminated stream
//   bits = ivc_encode_open(symbols, freqs)   the open stream
// symbols N x 1, freqs N x K; bits an L x 1 column of 0.0 and 1.0.
#pragma once

#include "mex.h"
#include "mex/host_binding.h"
#include "model/coder_types.h"

namespace ivc_mex {

void encoder_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ivc::StreamForm form,
                     CreateMatrix create);

}  // namespace ivc_mex
