#include "mex/encoder_gateway.h"

#include <algorithm>

#include "encoder/interval_encoder.h"

namespace ivc_mex {

namespace {

// The bit buffer's capacity starts at N * min(K, 16) + 100, not N * K + 100.
// One symbol raises written + pending by at most 16 (a sub-interval of width
// >= 1 doubles at most 16 times), so with K >= 16 neither capacity is ever
// reached and with K < 16 the two are equal: every input gives exactly the
// same growth lines, with the capacity inside 32 bits. The capacity decides
// only the lines: the bits really held start small and double with the
// output (IntervalEncoder::FIRST_SLOTS), packed 32 to a word.
int64_t initial_capacity(int64_t N, int64_t K)
{
    return N * std::min<int64_t>(K, ivc::MAX_BITS_PER_SYMBOL) + 100;
}

struct EncoderCall {
    const mxArray* symbols = nullptr;
    const mxArray* freq = nullptr;
    InputClass symbols_class{};
    InputClass freq_class{};
    int32_t N = 0;
    int32_t K = 0;
    CallBlocks blocks;
};

// Every argument check, in the order a caller meets them; null when all pass.
// The counts and shapes come first, as callers know them; the class and 32-bit
// refusals follow, before any data is touched.
const char* check_arguments(int nlhs, int nrhs, const mxArray* prhs[], EncoderCall& call)
{
    if (nrhs != 2) return MSG_TWO_INPUTS;
    if (nlhs > 1) return MSG_TOO_MANY_OUTPUTS;
    const mxArray* symbols = prhs[0];
    const mxArray* freq = prhs[1];
    if (mxGetN(symbols) != 1) return MSG_NOT_A_COLUMN;
    const size_t K = mxGetN(freq);
    const size_t N = mxGetM(symbols);
    if (mxGetM(freq) != N) return MSG_ROWS_DIFFER;

    call.symbols_class = classify_input(symbols);
    if (call.symbols_class.access == Access::Refused) return SYMBOL_ARRAY.wrong_class;
    call.freq_class = classify_input(freq);
    if (call.freq_class.access == Access::Refused) return FREQUENCY_ARRAY.wrong_class;
    if (!shape_fits_counts(N, 1)) return SYMBOL_ARRAY.too_large;
    if (const char* refusal = check_frequency_size(N, K)) return refusal;
    // Within the position limit the bit buffer's capacity N * min(K, 16) + 100
    // fits 32 bits for every K.
    if (N > static_cast<size_t>(ivc::MAX_POSITIONS)) return ivc::MSG_TOO_MANY_POSITIONS;

    call.symbols = symbols;
    call.freq = freq;
    call.N = static_cast<int32_t>(N);
    call.K = static_cast<int32_t>(K);
    return nullptr;
}

// The coding run and the copy-out; the failure's message, or null. The encoder
// (and with it the bit buffer) is gone when this returns, on either path.
const char* run_encoder(EncoderCall& call, mxArray* plhs[], ivc::StreamForm form, CreateMatrix create)
{
    try {
        ivc::IntervalEncoder encoder(static_cast<int32_t>(initial_capacity(call.N, call.K)),
                                     host_bit_storage(), host_console());
        const double* symbols = input_doubles(call.symbols, call.symbols_class, call.N,
                                              &call.blocks.converted[0]);
        const double* freq = input_doubles(call.freq, call.freq_class, call.N * call.K,
                                           &call.blocks.converted[1]);
        call.blocks.table = allocate_table(call.K);
        const ivc::BitSpan stream =
            ivc::encode_sequence(encoder, symbols, freq, call.N, call.K, call.blocks.table, form);

        plhs[0] = create_output(create, stream.count, 1);
        ivc::copy_bits(stream, mxGetPr(plhs[0]));
    } catch (const ivc::CoderError& failure) {
        return failure.message;
    }
    return nullptr;
}

}  // namespace

void encoder_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ivc::StreamForm form,
                     CreateMatrix create)
{
    EncoderCall call;
    const char* failure = check_arguments(nlhs, nrhs, prhs, call);
    if (failure == nullptr) failure = run_encoder(call, plhs, form, create);
    release_blocks(call.blocks);
    if (failure != nullptr) mexErrMsgTxt(failure);
}

}  // namespace ivc_mex
