// What the stream modules (ivc_encode_next, ivc_encode_finish, ivc_decode_next)
// add to the shared binding: the coder state as a host struct with a check
// value, the index of an indexed model, and an identifier for every message.
//
// A state is a plain value. The modules keep nothing between calls: the state
// a call returns holds everything the next call needs, and a call never
// changes the state it was given, so after a failure the caller goes on from it.
#pragma once

#include <cstdint>

#include "decoder/interval_decoder.h"
#include "encoder/interval_encoder.h"
#include "mex.h"
#include "mex/host_binding.h"

namespace ivc_mex {

// Ends the call with `message` and its identifier (model/messages.h). Call it outside any try,
// with every core object gone, as mexErrMsgTxt.
void raise_with_identifier(const char* message);

// A console that prints nothing: the stream modules write no console line.
ivc::Console silent_console();

struct EncoderState {
    int64_t count = 0;  // positions coded so far
    ivc::EncoderRegisters registers;
};

struct DecoderState {
    int64_t count = 0;  // positions decoded so far
    ivc::DecoderRegisters registers;
    int32_t nbits = 0;     // the element count of the bits the state was decoding
    bool stopped = false;  // the stop rule has held: no later position is decoded
    bool fresh = true;     // no initial load yet ([] was passed)
};

// Reads a state argument: [] (any empty real double) gives a fresh state.
// Returns the refusal's message, or null.
const char* read_encoder_state(const mxArray* array, EncoderState& state);
const char* read_decoder_state(const mxArray* array, DecoderState& state);

// Stores a new state struct in `slot` (at once, so a failure while filling it
// leaves it for the host to discard). Throws CoderError{MSG_CANT_CREATE_OUTPUT}
// when the host cannot create an array.
void store_encoder_state(mxArray*& slot, const EncoderState& state);
void store_decoder_state(mxArray*& slot, const DecoderState& state);

// The working blocks of a short call live in the call's own frame: a host
// allocation costs more than a short call codes. Larger ones come from the
// host allocator and are stored in a CallBlocks for release.
struct LocalBlocks {
    static constexpr int32_t BIT_WORDS = 16;  // 512 bits
    static constexpr int32_t TABLE_ENTRIES = 1025;
    static constexpr int32_t ROWS = 256;
    static constexpr size_t ROW_TABLE_BYTES = 16384;
    int32_t bits[BIT_WORDS];
    int32_t table[TABLE_ENTRIES];
    int32_t rows[ROWS];
    alignas(8) unsigned char row_tables[ROW_TABLE_BYTES];
};

// The bit buffer's storage: the local words while they suffice, then the host
// allocator (the contents move over on the first growth past them).
ivc::BitStorage local_first_bit_storage(LocalBlocks& local);

// The table cf of K + 1 entries: local, or from allocate_table (stored in blocks.table).
int32_t* local_first_table(int32_t K, LocalBlocks& local, CallBlocks& blocks);

// The class and shape checks of an index argument; null when they pass.
const char* check_index_shape(const mxArray* index);

// The letters and rows of an encoding call: N letters under an N x K matrix,
// or under the rows index(j) of a C x K table.
struct LetterInputs {
    const mxArray* symbols = nullptr;
    const mxArray* freq = nullptr;   // the N x K matrix, or the C x K table
    const mxArray* index = nullptr;  // null in the full form
    InputClass symbols_class{};
    InputClass freq_class{};
    int32_t N = 0;
    int32_t K = 0;
    int32_t C = 0;  // rows of freq: N in the full form
};

// The checks of an encoding call's letters, rows and index (null in the full
// form), in the order a caller meets them: the letters' shape, the index's
// shape and count (or the rows' count), the classes, the sizes and the
// position limit. Null when all pass, and then `inputs` holds them.
const char* check_letter_inputs(const mxArray* symbols, const mxArray* freq, const mxArray* index,
                                LetterInputs& inputs);

// The rows an index names, 0-based, into *rows: local, or a block from
// mxMalloc (stored in blocks.rows). Returns MSG_INDEX_VALUES when a value is
// not a whole number from 1 to C, else null. Throws
// CoderError{MSG_CANT_CONVERT_INPUT} when the block cannot be had.
// REQUIRES check_index_shape(index) == null, count >= 1.
const char* read_index_rows(const mxArray* index, int32_t count, int32_t C, LocalBlocks& local,
                            CallBlocks& blocks, const int32_t** rows);

// The storage of an indexed model's tables for a run over N positions: local,
// or from mxMalloc (stored in blocks.row_tables). Throws
// CoderError{MSG_CANT_ALLOCATE_TABLE} when it cannot be had.
ivc::IndexedTables allocate_row_tables(const double* table, int32_t C, int32_t K, int32_t N, bool with_lookups,
                                       LocalBlocks& local, CallBlocks& blocks);

}  // namespace ivc_mex
