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
    const mxArray* symbols = nullptr;
    const mxArray* freq = nullptr;   // the N x K matrix, or the C x K table
    const mxArray* index = nullptr;  // null in the full form
    InputClass symbols_class{};
    InputClass freq_class{};
    int32_t N = 0;
    int32_t K = 0;
    int32_t C = 0;
    CallBlocks blocks;
    LocalBlocks local;
};

// The checks of ivc_encode_term (full form) and of ivc_encode_next (indexed
// form), in the same order; null when all pass.
const char* check_arguments(int nlhs, int nrhs, const mxArray* prhs[], CostCall& call)
{
    if (nrhs != 2 && nrhs != 3) return MSG_TWO_OR_THREE_INPUTS;
    if (nlhs > 1) return MSG_TOO_MANY_OUTPUTS;
    const mxArray* symbols = prhs[0];
    const mxArray* freq = prhs[1];
    const mxArray* index = nrhs == 3 ? prhs[2] : nullptr;
    if (mxGetN(symbols) != 1) return MSG_NOT_A_COLUMN;
    const size_t N = mxGetM(symbols);
    const size_t K = mxGetN(freq);
    const size_t rows = mxGetM(freq);
    if (index != nullptr) {
        if (const char* refusal = check_index_shape(index)) return refusal;
        if (mxGetNumberOfElements(index) != N) return MSG_INDEX_COUNT;
    } else if (rows != N) {
        return MSG_ROWS_DIFFER;
    }

    call.symbols_class = classify_input(symbols);
    if (call.symbols_class.access == Access::Refused) return SYMBOL_ARRAY.wrong_class;
    call.freq_class = classify_input(freq);
    if (call.freq_class.access == Access::Refused) return FREQUENCY_ARRAY.wrong_class;
    if (!shape_fits_counts(N, 1)) return SYMBOL_ARRAY.too_large;
    if (const char* refusal = check_frequency_size(rows, K)) return refusal;
    if (N > static_cast<size_t>(ivc::MAX_POSITIONS)) return ivc::MSG_TOO_MANY_POSITIONS;

    call.symbols = symbols;
    call.freq = freq;
    call.index = index;
    call.N = static_cast<int32_t>(N);
    call.K = static_cast<int32_t>(K);
    call.C = static_cast<int32_t>(rows);
    return nullptr;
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
        const double* symbols = input_doubles(call.symbols, call.symbols_class, call.N, &call.blocks.converted[0]);
        const double* freq = input_doubles(call.freq, call.freq_class, call.C * call.K, &call.blocks.converted[1]);
        mxArray* out = create_output(create_matrix_700, call.N, 1);
        plhs[0] = out;
        double* cost = mxGetPr(out);
        if (call.index == nullptr) {
            int32_t* cf = local_first_table(call.K, call.local, call.blocks);
            for (int32_t j = 0; j < call.N; ++j) {
                ivc::build_cf(freq, call.N, call.K, j, cf, ivc::TableFor::Encoder);
                cost[j] = position_cost(symbols[j], cf, call.K);
            }
        } else if (call.N > 0) {
            const int32_t* rows = nullptr;
            if (const char* refusal = read_index_rows(call.index, call.N, call.C, call.local, call.blocks, &rows)) {
                return refusal;
            }
            ivc::IndexedTables tables = allocate_row_tables(freq, call.C, call.K, call.N, false, call.local, call.blocks);
            for (int32_t j = 0; j < call.N; ++j) {
                ivc::RowTable kind;
                const int32_t* cf = ivc::indexed_table(tables, rows[j], ivc::TableFor::Encoder, &kind, nullptr);
                cost[j] = position_cost(symbols[j], cf, call.K);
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
