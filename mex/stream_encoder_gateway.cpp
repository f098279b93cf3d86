#include <algorithm>
#include <cstring>

#include "encoder/interval_encoder.h"
#include "mex/stream_binding.h"
#include "mex/stream_gateways.h"

namespace ivc_mex {

namespace {

struct EncodeNextCall {
    LetterInputs in;
    EncoderState state;
    CallBlocks blocks;
    LocalBlocks local;
};

// The bits a call may write: the deferred ones it may flush, and at most
// MAX_BITS_PER_SYMBOL per position, with the encoder's slack. Its bound keeps
// every count of the encoder inside 32 bits.
int64_t bits_bound(int64_t pending, int64_t N, int64_t K)
{
    return pending + N * std::min<int64_t>(K, ivc::MAX_BITS_PER_SYMBOL) + 100;
}

// ceil(log2 K): the bits per position of K letters of equal weight.
int64_t bits_of_even_spread(int32_t K)
{
    int64_t bits = 0;
    while (bits < 31 && (int64_t{1} << bits) < K) ++bits;
    return bits;
}

// Every argument check, in the order a caller meets them; null when all pass.
const char* check_next_arguments(int nlhs, int nrhs, const mxArray* prhs[], EncodeNextCall& call)
{
    if (nrhs != 3 && nrhs != 4) return MSG_THREE_OR_FOUR_INPUTS;
    if (nlhs > 2) return MSG_TOO_MANY_OUTPUTS;
    if (const char* refusal = read_encoder_state(prhs[2], call.state)) return refusal;
    const mxArray* index = nrhs == 4 ? prhs[3] : nullptr;
    if (const char* refusal = check_letter_inputs(prhs[0], prhs[1], index, call.in)) return refusal;
    if (bits_bound(call.state.registers.pending, call.in.N, ivc::MAX_BITS_PER_SYMBOL) > INT32_MAX) {
        return MSG_STREAM_TOO_LONG;
    }
    return nullptr;
}

// Copies the encoder's final bits into a new column in `slot`.
void store_bits(mxArray*& slot, const ivc::BitSpan& bits)
{
    slot = create_output(create_matrix_700, bits.count, 1);
    ivc::copy_bits(bits, mxGetPr(slot));
}

// The coding run and the outputs; the failure's message, or null. The encoder
// (and with it the bit buffer) is gone when this returns, on either path.
const char* run_next(EncodeNextCall& call, int nlhs, mxArray* plhs[])
{
    try {
        // The buffer starts at what an even spread over K letters would write
        // and doubles as it fills: no console line tells of its growth here, so
        // it need not start at the bound, and a call's memory follows its output.
        const auto capacity = static_cast<int32_t>(std::min(
            bits_bound(call.state.registers.pending, call.in.N, call.in.K),
            int64_t{call.state.registers.pending} + int64_t{call.in.N} * bits_of_even_spread(call.in.K) + 100));
        ivc::IntervalEncoder encoder(capacity, local_first_bit_storage(call.local), silent_console(),
                                     call.state.registers);
        const double* symbols = input_doubles(call.in.symbols, call.in.symbols_class, call.in.N, &call.blocks.converted[0]);
        const double* freq = input_doubles(call.in.freq, call.in.freq_class, call.in.C * call.in.K, &call.blocks.converted[1]);
        if (call.in.index == nullptr) {
            int32_t* table = local_first_table(call.in.K, call.local, call.blocks);
            ivc::encode_positions(encoder, symbols, freq, call.in.N, call.in.K, table);
        } else if (call.in.N > 0) {
            const int32_t* rows = nullptr;
            if (const char* refusal = read_index_rows(call.in.index, call.in.N, call.in.C, call.local, call.blocks, &rows)) {
                return refusal;
            }
            ivc::IndexedTables tables = allocate_row_tables(freq, call.in.C, call.in.K, call.in.N, false, call.local, call.blocks);
            ivc::encode_indexed(encoder, symbols, rows, call.in.N, tables);
        }

        store_bits(plhs[0], encoder.written_bits());
        if (nlhs > 1) {
            const EncoderState next{call.state.count + call.in.N, encoder.registers()};
            store_encoder_state(plhs[1], next);
        }
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

// The stream form named by a finish call's second input, or null.
const char* read_form(const mxArray* array, ivc::StreamForm& form)
{
    char text[16];
    if (mxGetClassID(array) != mxCHAR_CLASS || mxGetM(array) != 1 || mxGetN(array) >= sizeof text ||
        mxGetString(array, text, sizeof text) != 0) {
        return MSG_BAD_FORM;
    }
    if (std::strcmp(text, "terminated") == 0) {
        form = ivc::StreamForm::Terminated;
    } else if (std::strcmp(text, "open") == 0) {
        form = ivc::StreamForm::Open;
    } else {
        return MSG_BAD_FORM;
    }
    return nullptr;
}

const char* run_finish(const EncoderState& state, ivc::StreamForm form, mxArray* plhs[])
{
    try {
        // The termination group is pending + 2 bits; the encoder keeps 4 bits spare.
        LocalBlocks local;
        ivc::IntervalEncoder encoder(state.registers.pending + 6, local_first_bit_storage(local), silent_console(),
                                     state.registers);
        store_bits(plhs[0], encoder.finish(form));
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

}  // namespace

void encode_next_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    EncodeNextCall call;
    const char* failure = check_next_arguments(nlhs, nrhs, prhs, call);
    if (failure == nullptr) failure = run_next(call, nlhs, plhs);
    release_blocks(call.blocks);
    if (failure != nullptr) raise_with_identifier(failure);
}

void encode_finish_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const char* failure = nullptr;
    EncoderState state;
    ivc::StreamForm form = ivc::StreamForm::Terminated;
    if (nrhs != 1 && nrhs != 2) {
        failure = MSG_ONE_OR_TWO_INPUTS;
    } else if (nlhs > 1) {
        failure = MSG_TOO_MANY_OUTPUTS;
    } else {
        failure = read_encoder_state(prhs[0], state);
        if (failure == nullptr && nrhs == 2) failure = read_form(prhs[1], form);
    }
    if (failure == nullptr) failure = run_finish(state, form, plhs);
    if (failure != nullptr) raise_with_identifier(failure);
}

}  // namespace ivc_mex
