// The gateway of the three decoder modules:
//   [letters, used, count] = ivc_decode_term(bits, freqs)
//   [letters, used, count] = ivc_decode_open(bits, freqs)   (and ivc_decode)
// bits a row or a column, freqs N x K; letters N x 1, used and count 1 x 1,
// used in the module's stream form. Up to three outputs.
#pragma once

#include "mex.h"
#include "mex/host_binding.h"
#include "model/coder_types.h"

namespace ivc_mex {

void decoder_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ivc::StreamForm form,
                     CreateMatrix create);

}  // namespace ivc_mex
