// ivc_cost: cost = ivc_cost(symbols, freqs) or ivc_cost(symbols, table, index): the code
// length of each position in bits under the encoder's own scaled tables.
#include "mex/tool_gateways.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ivc_mex::cost_gateway(nlhs, plhs, nrhs, prhs);
}
