// ivc_bench_identity: [a, b, ...] = ivc_bench_identity(x, y, ...) hands back
// its first inputs, one per output, and does nothing else: the host's cost of a
// module call that takes and returns arrays like the stream modules' (called
// with a state, it returns the state), against which their per-call cost is
// measured.
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    for (int i = 0; i < nrhs && i < (nlhs > 0 ? nlhs : 1); ++i) plhs[i] = mxDuplicateArray(prhs[i]);
}
