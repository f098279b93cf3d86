#include <algorithm>

#include "decoder/interval_decoder.h"
#include "mex/stream_binding.h"
#include "mex/stream_gateways.h"

namespace ivc_mex {

namespace {

struct DecodeNextCall {
    const mxArray* bits = nullptr;
    const mxArray* freq = nullptr;   // the N x K matrix, or the C x K table
    const mxArray* index = nullptr;  // null in the full form
    InputClass bits_class{};
    InputClass freq_class{};
    int32_t nbits = 0;
    int32_t N = 0;
    int32_t K = 0;
    int32_t C = 0;  // rows of the table in the indexed form
    DecoderState state;
    CallBlocks blocks;
    LocalBlocks local;
};

// Every argument check, in the order a caller meets them; null when all pass.
const char* check_arguments(int nlhs, int nrhs, const mxArray* prhs[], DecodeNextCall& call)
{
    if (nrhs != 3 && nrhs != 4) return MSG_THREE_OR_FOUR_INPUTS;
    if (nlhs > 2) return MSG_TOO_MANY_OUTPUTS;
    if (const char* refusal = read_decoder_state(prhs[2], call.state)) return refusal;
    const mxArray* bits = prhs[0];
    const mxArray* freq = prhs[1];
    const mxArray* index = nrhs == 4 ? prhs[3] : nullptr;
    const size_t cols = mxGetN(bits);
    const size_t rows = mxGetM(bits);
    if (rows != 1 && cols != 1) return MSG_NOT_A_VECTOR;
    const size_t K = mxGetN(freq);
    const size_t C = mxGetM(freq);
    if (index != nullptr) {
        if (const char* refusal = check_index_shape(index)) return refusal;
    }
    const size_t N = index != nullptr ? mxGetNumberOfElements(index) : C;

    call.bits_class = classify_input(bits);
    if (call.bits_class.access == Access::Refused) return BIT_ARRAY.wrong_class;
    call.freq_class = classify_input(freq);
    if (call.freq_class.access == Access::Refused) return FREQUENCY_ARRAY.wrong_class;
    if (!shape_fits_counts(rows, cols)) return BIT_ARRAY.too_large;
    if (const char* refusal = check_frequency_size(C, K)) return refusal;
    if (N > static_cast<size_t>(ivc::MAX_POSITIONS)) return ivc::MSG_TOO_MANY_POSITIONS;

    const auto nbits = static_cast<int32_t>(rows * cols);
    const DecoderState& state = call.state;
    if (!state.fresh && !ivc::same_positions_consumed(state.registers, state.nbits, nbits)) {
        return MSG_BITS_CHANGED;
    }
    // What this call may consume, with the decoder's slack, stays inside 32 bits.
    if (ivc::positions_consumed(state.registers) + int64_t{ivc::MAX_BITS_PER_SYMBOL} * static_cast<int64_t>(N) +
            100 > INT32_MAX) {
        return MSG_STREAM_TOO_LONG;
    }

    call.bits = bits;
    call.freq = freq;
    call.index = index;
    call.nbits = nbits;
    call.N = static_cast<int32_t>(N);
    call.K = static_cast<int32_t>(K);
    call.C = static_cast<int32_t>(C);
    return nullptr;
}

// The decoding run and the outputs; the failure's message, or null. Output 1
// is in its slot from the start, so a failure leaves it for the host to discard.
const char* run_decoder(DecodeNextCall& call, int nlhs, mxArray* plhs[])
{
    try {
        const int32_t* rows = nullptr;
        if (call.index != nullptr && call.N > 0) {
            if (const char* refusal = read_index_rows(call.index, call.N, call.C, call.local, call.blocks, &rows)) {
                return refusal;
            }
        }
        plhs[0] = create_output(create_matrix_700, call.N, 1);
        double* letters = mxGetPr(plhs[0]);
        DecoderState next = call.state;
        // Once the stop rule has held, no later position is decoded and nothing is read.
        if (!call.state.stopped) {
            const double* bits = input_doubles(call.bits, call.bits_class, call.nbits, &call.blocks.converted[0]);
            const double* freq = input_doubles(call.freq, call.freq_class, call.C * call.K,
                                               &call.blocks.converted[1]);
            ivc::IntervalDecoder decoder;
            if (call.state.fresh) {
                decoder.start(bits, call.nbits, silent_console());
            } else {
                decoder.resume(bits, call.nbits, silent_console(), call.state.registers);
            }
            int32_t decoded = 0;
            if (call.index == nullptr) {
                int32_t* table = local_first_table(call.K, call.local, call.blocks);
                decoded = ivc::decode_sequence(decoder, freq, call.N, call.K, table, letters);
            } else if (call.N > 0) {
                ivc::IndexedTables tables =
                    allocate_row_tables(freq, call.C, call.K, call.N, true, call.local, call.blocks);
                decoded = ivc::decode_indexed(decoder, rows, call.N, tables, letters);
            }
            next.count += decoded;
            next.registers = decoder.registers();
            next.stopped = decoded > 0 && decoder.resolved() >= call.nbits;
            next.fresh = false;
        }
        next.nbits = call.nbits;
        if (nlhs > 1) store_decoder_state(plhs[1], next);
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

}  // namespace

void decode_next_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    DecodeNextCall call;
    const char* failure = check_arguments(nlhs, nrhs, prhs, call);
    if (failure == nullptr) failure = run_decoder(call, nlhs, plhs);
    release_blocks(call.blocks);
    if (failure != nullptr) raise_with_identifier(failure);
}

}  // namespace ivc_mex
