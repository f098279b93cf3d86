#include "mex/decoder_gateway.h"

#include "decoder/interval_decoder.h"

namespace ivc_mex {

namespace {

struct DecoderCall {
    const mxArray* bits = nullptr;
    const mxArray* freq = nullptr;
    InputClass bits_class{};
    InputClass freq_class{};
    int32_t nbits = 0;
    int32_t N = 0;
    int32_t K = 0;
    CallBlocks blocks;
};

// Every argument check, in the order a caller meets them; null when all pass.
// The counts and shapes come first, as callers know them; the class and 32-bit
// refusals follow, before output 1 exists and before any data is touched.
const char* check_arguments(int nlhs, int nrhs, const mxArray* prhs[], DecoderCall& call)
{
    if (nrhs != 2) return MSG_TWO_INPUTS;
    if (nlhs > 3) return MSG_TOO_MANY_OUTPUTS;
    const mxArray* bits = prhs[0];
    const mxArray* freq = prhs[1];
    // The element count and the vector test each ask the host for the shape.
    const size_t count_cols = mxGetN(bits);
    const size_t count_rows = mxGetM(bits);
    const size_t cols = mxGetN(bits);
    const size_t rows = mxGetM(bits);
    if (rows != 1 && cols != 1) return MSG_NOT_A_VECTOR;
    const size_t K = mxGetN(freq);
    const size_t N = mxGetM(freq);

    call.bits_class = classify_input(bits);
    if (call.bits_class.access == Access::Refused) return BIT_ARRAY.wrong_class;
    call.freq_class = classify_input(freq);
    if (call.freq_class.access == Access::Refused) return FREQUENCY_ARRAY.wrong_class;
    if (!shape_fits_counts(count_rows, count_cols)) return BIT_ARRAY.too_large;
    if (const char* refusal = check_frequency_size(N, K)) return refusal;
    if (N > static_cast<size_t>(ivc::MAX_POSITIONS)) return ivc::MSG_TOO_MANY_POSITIONS;

    call.bits = bits;
    call.freq = freq;
    call.nbits = static_cast<int32_t>(count_rows * count_cols);
    call.N = static_cast<int32_t>(N);
    call.K = static_cast<int32_t>(K);
    return nullptr;
}

// Stores a new 1 x 1 output in `slot` and sets it to `value`.
void set_scalar_output(mxArray*& slot, CreateMatrix create, int32_t value)
{
    slot = create_output(create, 1, 1);
    *mxGetPr(slot) = value;
}

// The decoding run and the outputs; the failure's message, or null. Output 1
// is in its slot from the start, so a failure leaves it for the host to discard.
const char* run_decoder(DecoderCall& call, int nlhs, mxArray* plhs[], ivc::StreamForm form,
                        CreateMatrix create)
{
    try {
        plhs[0] = create_output(create, call.N, 1);
        double* letters = mxGetPr(plhs[0]);
        const double* bits = input_doubles(call.bits, call.bits_class, call.nbits, &call.blocks.converted[0]);
        const double* freq = input_doubles(call.freq, call.freq_class, call.N * call.K,
                                           &call.blocks.converted[1]);
        ivc::IntervalDecoder decoder;
        decoder.start(bits, call.nbits, host_console());
        call.blocks.table = allocate_table(call.K);
        const int32_t decoded = ivc::decode_sequence(decoder, freq, call.N, call.K, call.blocks.table, letters);

        if (nlhs > 1) set_scalar_output(plhs[1], create, decoder.stream_length(form));
        if (nlhs > 2) set_scalar_output(plhs[2], create, decoded);
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

}  // namespace

void decoder_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ivc::StreamForm form,
                     CreateMatrix create)
{
    DecoderCall call;
    const char* failure = check_arguments(nlhs, nrhs, prhs, call);
    if (failure == nullptr) failure = run_decoder(call, nlhs, plhs, form, create);
    release_blocks(call.blocks);
    if (failure != nullptr) mexErrMsgTxt(failure);
}

}  // namespace ivc_mex
