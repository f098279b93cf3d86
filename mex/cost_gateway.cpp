#include <cstdint>

#include "encoder/interval_encoder.h"
#include "mex/host_binding.h"
#include "mex/stream_binding.h"
#include "mex/tool_gateways.h"
#include "model/build_cf.h"
#include "model/code_length.h"
#include "model/indexed_tables.h"

namespace ivc_mex {

namespace {

struct CostCall {
    LetterInputs in;
    CallBlocks blocks;
    LocalBlocks local;
};

// The checks of ivc_encode_term (full form) and of ivc_encode_next (indexed
// form), in the same order; null when all pass.
const char* check_arguments(int nlhs, int nrhs, const mxArray* prhs[], CostCall& call)
{
    if (nrhs != 2 && nrhs != 3) return MSG_TWO_OR_THREE_INPUTS;
    if (nlhs > 1) return MSG_TOO_MANY_OUTPUTS;
    const mxArray* index = nrhs == 3 ? prhs[2] : nullptr;
    return check_letter_inputs(prhs[0], prhs[1], index, call.in);
}

// The code length of `symbol` under the table cf, with the encoder's checks
// of a letter in their order (interval_encoder.cpp's code_symbol).
double position_cost(double symbol, const int32_t* cf, int32_t K)
{
    const int32_t s = ivc::letter_of(symbol);
    if (s < 1 || s > K) throw ivc::CoderError{MSG_SYMBOL_OUT_OF_RANGE};
    const int32_t cum_low = cf[s - 1];
    const int32_t cum_high = cf[s];
    const int32_t total = cf[K];
    if (cum_low == cum_high) throw ivc::CoderError{MSG_ZERO_FREQUENCY};
    if (cum_low < 0 || cum_high < cum_low || total < cum_high || total > ivc::MAX_TOTAL) {
        throw ivc::CoderError{MSG_IMPROPER_TABLE};
    }
    return ivc::code_length_bits(cum_high - cum_low, total);
}

// The costs and the output; the failure's message, or null. Positions are
// taken in order, so the first that the encoder would refuse is refused here,
// with its message.
const char* run_cost(CostCall& call, mxArray* plhs[])
{
    try {
        const double* symbols = input_doubles(call.in.symbols, call.in.symbols_class, call.in.N, &call.blocks.converted[0]);
        const double* freq = input_doubles(call.in.freq, call.in.freq_class, call.in.C * call.in.K, &call.blocks.converted[1]);
        mxArray* out = create_output(create_matrix_700, call.in.N, 1);
        plhs[0] = out;
        double* cost = mxGetPr(out);
        if (call.in.index == nullptr) {
            int32_t* cf = local_first_table(call.in.K, call.local, call.blocks);
            for (int32_t j = 0; j < call.in.N; ++j) {
                ivc::build_cf(freq, call.in.N, call.in.K, j, cf, ivc::TableFor::Encoder);
                cost[j] = position_cost(symbols[j], cf, call.in.K);
            }
        } else if (call.in.N > 0) {
            const int32_t* rows = nullptr;
            if (const char* refusal = read_index_rows(call.in.index, call.in.N, call.in.C, call.local, call.blocks, &rows)) {
                return refusal;
            }
            ivc::IndexedTables tables = allocate_row_tables(freq, call.in.C, call.in.K, call.in.N, false, call.local, call.blocks);
            for (int32_t j = 0; j < call.in.N; ++j) {
                ivc::RowTable kind;
                const int32_t* cf = ivc::indexed_table(tables, rows[j], ivc::TableFor::Encoder, &kind, nullptr);
                cost[j] = position_cost(symbols[j], cf, call.in.K);
            }
        }
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

}  // namespace

void cost_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    CostCall call;
    const char* failure = check_arguments(nlhs, nrhs, prhs, call);
    if (failure == nullptr) failure = run_cost(call, plhs);
    release_blocks(call.blocks);
    if (failure != nullptr) raise_with_identifier(failure);
}

}  // namespace ivc_mex
