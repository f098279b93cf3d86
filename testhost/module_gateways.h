// The modules' gateways as the test host calls them. Each module is built
// against the test host with its mexFunction renamed <module>_entry (targets
// ivc_gateway_<module>, all five in ivc_gateways).
#pragma once

#include "test_host.h"

extern "C" {
void ivc_encode_term_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_encode_open_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_decode_term_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_decode_open_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_decode_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_encode_next_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_encode_finish_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_decode_next_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_pack_bits_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_unpack_bits_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void ivc_cost_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

namespace ivc_host {

// Pairs a gateway with its printed name and the constructor it is expected to call. That string is
// spelled as the host records it in Output::constructor, so the two can be compared as text.
struct Module {
    const char* name;
    Gateway gateway;
    const char* constructor;  // the matrix constructor the module binds
};

inline constexpr Module ENCODE_TERM{"ivc_encode_term", ivc_encode_term_entry, "mxCreateDoubleMatrix_700"};
inline constexpr Module ENCODE_OPEN{"ivc_encode_open", ivc_encode_open_entry, "mxCreateDoubleMatrix_700"};
inline constexpr Module DECODE_TERM{"ivc_decode_term", ivc_decode_term_entry, "mxCreateDoubleMatrix_700"};
inline constexpr Module DECODE_OPEN{"ivc_decode_open", ivc_decode_open_entry, "mxCreateDoubleMatrix_700"};
// This one binds the constructor that takes mwSize sizes. The four above bind the one that takes
// int, whose arguments can arrive at the host negative and are then reported.
inline constexpr Module DECODE_LEGACY{"ivc_decode", ivc_decode_entry, "mxCreateDoubleMatrix"};

inline constexpr Module ENCODE_NEXT{"ivc_encode_next", ivc_encode_next_entry, "mxCreateDoubleMatrix_700"};
inline constexpr Module ENCODE_FINISH{"ivc_encode_finish", ivc_encode_finish_entry, "mxCreateDoubleMatrix_700"};
inline constexpr Module DECODE_NEXT{"ivc_decode_next", ivc_decode_next_entry, "mxCreateDoubleMatrix_700"};

// Creates its matrix through the constructor that takes a class id, so its output need not be
// double.
inline constexpr Module PACK_BITS{"ivc_pack_bits", ivc_pack_bits_entry, "mxCreateNumericMatrix"};
inline constexpr Module UNPACK_BITS{"ivc_unpack_bits", ivc_unpack_bits_entry, "mxCreateDoubleMatrix_700"};
inline constexpr Module COST{"ivc_cost", ivc_cost_entry, "mxCreateDoubleMatrix_700"};

// The lists hold copies of the constants above; a new module has to be added to each list that
// should cover it.
inline constexpr Module ENCODERS[] = {ENCODE_TERM, ENCODE_OPEN};
inline constexpr Module DECODERS[] = {DECODE_TERM, DECODE_OPEN, DECODE_LEGACY};
// ENCODERS followed by DECODERS. The streaming, bit packing and cost modules are not in it, so a
// loop over MODULES does not reach them.
inline constexpr Module MODULES[] = {ENCODE_TERM, ENCODE_OPEN, DECODE_TERM, DECODE_OPEN, DECODE_LEGACY};
inline constexpr Module STREAM_MODULES[] = {ENCODE_NEXT, ENCODE_FINISH, DECODE_NEXT};

// Passes on module.gateway alone; name and constructor do not affect the call, and comparing the
// outputs' constructor with module.constructor is left to the caller.
inline CallResult call_module(const Module& module, int nlhs, const std::vector<Input>& inputs,
                              const FailurePlan& plan = {})
{
    return call_module(module.gateway, nlhs, inputs, plan);
}

}  // namespace ivc_host
