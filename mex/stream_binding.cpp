/*
 * Carries a stream's coder state between the host and the core, and prepares the index rows and
 * working memory of a call. A state is flattened to a row of doubles, sealed with a check value
 * and split over the fields of a struct; reading runs the same layout backwards and tests shape,
 * check value, ranges and register combination before the core sees a number. Refused arguments
 * come back as message pointers, while failed allocations are thrown as CoderError. Working blocks
 * start in the caller's LocalBlocks, and larger index rows and tables are recorded in CallBlocks,
 * so both must outlive the run.
 */
#include "mex/stream_binding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/build_cf.h"

namespace ivc_mex {

namespace {

// Selects the field list, the value count, the refusal messages and the seed of the check value,
// so read_values and store_state can serve both directions.
enum class Coder { Encoder, Decoder };

// A state is a struct of a few fields, since the host makes every field an
// array of its own: the counts a caller may read, and one row `coder` with the
// registers and the check value.
//   encoder: count, coder = [low high pending check]
//   decoder: count, used, used_open, coder = [low high value nbits stopped check]
// where used = resolved + pending + 2 and used_open = resolved.
const char* const ENCODER_FIELDS[] = {"count", "coder"};
// The row `coder` must stay last in both lists: read_values and store_state treat all names before
// it as scalars and put the remaining values in the row.
const char* const DECODER_FIELDS[] = {"count", "used", "used_open", "coder"};
constexpr int ENCODER_FIELD_COUNT = 2;
constexpr int DECODER_FIELD_COUNT = 4;
// These totals fix the row's length: 5 values less 1 scalar leave a row of 4 for the encoder, and
// 9 less 3 leave a row of 6 for the decoder. A new value needs its total, the reader's indices and
// the store function changed together.
constexpr int ENCODER_VALUES = 5;  // count, low, high, pending, check
constexpr int DECODER_VALUES = 9;  // count, used, used_open, low, high, value, nbits, stopped, check

// Counts a state may hold: every stream a call accepts keeps its bit counts at
// most this, and positions fit a double exactly up to 2^53.
constexpr double MAX_BIT_COUNT = INT32_MAX - 100;
constexpr double MAX_POSITION_COUNT = 9007199254740992.0;

// Each step can be undone modulo 2^64 (an addition, xors with a right shift, products with odd
// numbers), so two different inputs never give the same output.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// The check value over the coder and the bit patterns of every other field,
// in the order of the coder's field list: a whole number below 2^52, exact as
// a double.
double check_value(Coder coder, const double* values, int count)
{
    // The seed differs by coder, so equal numbers in an encoder and a decoder state do not share a
    // starting point.
    uint64_t h = mix(coder == Coder::Encoder ? 0x69766345u : 0x69766344u);
    for (int i = 0; i < count; ++i) {
        uint64_t bits;
        // Hashing the bit pattern is stricter than comparing values: 0.0 and -0.0 compare equal
        // but lead to different check values.
        std::memcpy(&bits, &values[i], sizeof bits);
        // Each round takes in the previous hash, so the result depends on the order of the values
        // and not just on their set.
        h = mix(h ^ bits);
    }
    // Dropping 12 of 64 bits leaves 52, which a double's significand holds without rounding, so
    // the reader can compare with plain inequality.
    return static_cast<double>(h >> 12);
}

bool is_fresh(const mxArray* array)
{
    // The class is tested as well as the emptiness, so an empty struct or an empty char array is
    // not taken for a new stream and goes on to be refused by read_values.
    return mxGetClassID(array) == mxDOUBLE_CLASS && !mxIsComplex(array) && !mxIsSparse(array) &&
           mxGetNumberOfElements(array) == 0;
}

// True when the struct's fields are exactly `names`, in any order.
bool has_exactly(const mxArray* array, const char* const* names, int count)
{
    // Field names in a struct are distinct, so an equal count plus a hit for each name proves the
    // sets equal. mxGetField also gives null for a field that has no value, which counts as
    // missing here.
    if (mxGetNumberOfFields(array) != count) return false;
    for (int i = 0; i < count; ++i) {
        if (mxGetField(array, 0, names[i]) == nullptr) return false;
    }
    return true;
}

// A 1 x count real double array, as the modules make each field.
bool is_real_double(const mxArray* array, size_t count)
{
    // The null test comes first because the host queries after it need an array. The exact 1 x
    // count shape lets callers copy count doubles without a further length test.
    return array != nullptr && mxGetClassID(array) == mxDOUBLE_CLASS && !mxIsComplex(array) &&
           !mxIsSparse(array) && mxGetM(array) == 1 && mxGetN(array) == count;
}

// Reads the values of a state of `coder` (the scalar fields in order, then the
// row `coder`, check last). Null, or the refusal.
const char* read_values(const mxArray* array, Coder coder, double* values)
{
    const bool encoder = coder == Coder::Encoder;
    const char* const* own = encoder ? ENCODER_FIELDS : DECODER_FIELDS;
    const int own_count = encoder ? ENCODER_FIELD_COUNT : DECODER_FIELD_COUNT;
    const int value_count = encoder ? ENCODER_VALUES : DECODER_VALUES;
    const char* not_a_state = encoder ? MSG_NOT_AN_ENCODER_STATE : MSG_NOT_A_DECODER_STATE;
    // Fields are read from element 0, so a struct array of any other size is refused before a
    // field is looked up.
    if (mxGetClassID(array) != mxSTRUCT_CLASS || mxGetNumberOfElements(array) != 1) return not_a_state;
    if (!has_exactly(array, own, own_count)) {
        // A state of the other direction gets its own message, so a caller who swapped the two
        // learns more than that the struct is unknown.
        if (encoder && has_exactly(array, DECODER_FIELDS, DECODER_FIELD_COUNT)) return MSG_DECODER_STATE_GIVEN;
        if (!encoder && has_exactly(array, ENCODER_FIELDS, ENCODER_FIELD_COUNT)) return MSG_ENCODER_STATE_GIVEN;
        return not_a_state;
    }
    const int scalars = own_count - 1;
    for (int i = 0; i < scalars; ++i) {
        const mxArray* field = mxGetField(array, 0, own[i]);
        if (!is_real_double(field, 1)) return MSG_STATE_CHANGED;
        values[i] = *mxGetPr(field);
    }
    const mxArray* row = mxGetField(array, 0, own[scalars]);
    if (!is_real_double(row, static_cast<size_t>(value_count - scalars))) return MSG_STATE_CHANGED;
    std::memcpy(values + scalars, mxGetPr(row), static_cast<size_t>(value_count - scalars) * sizeof(double));
    // The check covers everything before the last value. A NaN stored as the check value compares
    // unequal to any result and is refused too.
    if (values[value_count - 1] != check_value(coder, values, value_count - 1)) return MSG_STATE_CHANGED;
    return nullptr;
}

bool whole_in(double v, double lowest, double highest)
{
    // NaN fails the first comparison and infinities fail a finite bound, so a value that passes
    // can be cast to an integer type wide enough for the bounds.
    return v >= lowest && v <= highest && v == std::floor(v);
}

mxArray* new_scalar(double v)
{
    mxArray* array = mxCreateDoubleScalar(v);
    // Throwing here lets store_state pass the result straight to mxSetField without a null test.
    if (array == nullptr) throw ivc::CoderError{MSG_CANT_CREATE_OUTPUT};
    return array;
}

void store_state(mxArray*& slot, Coder coder, double* values)
{
    const bool encoder = coder == Coder::Encoder;
    const char* const* names = encoder ? ENCODER_FIELDS : DECODER_FIELDS;
    const int count = encoder ? ENCODER_FIELD_COUNT : DECODER_FIELD_COUNT;
    const int value_count = encoder ? ENCODER_VALUES : DECODER_VALUES;
    // The caller leaves the last element as a placeholder; it is filled here, so all other values
    // must be final by this point.
    values[value_count - 1] = check_value(coder, values, value_count - 1);
    // mxCreateStructMatrix takes a pointer to non-const name pointers, which the constant lists
    // cannot supply, hence the copy. The array is sized for the longer of the two lists.
    const char* field_names[DECODER_FIELD_COUNT];
    for (int i = 0; i < count; ++i) field_names[i] = names[i];
    slot = mxCreateStructMatrix(1, 1, count, field_names);
    if (slot == nullptr) throw ivc::CoderError{MSG_CANT_CREATE_OUTPUT};
    const int scalars = count - 1;
    for (int i = 0; i < scalars; ++i) mxSetField(slot, 0, names[i], new_scalar(values[i]));
    mxArray* row = create_matrix_700(1, value_count - scalars);
    if (row == nullptr) throw ivc::CoderError{MSG_CANT_CREATE_OUTPUT};
    // The row joins the struct before it is filled, so from here it belongs to the output in
    // `slot`; the pointer stays usable for the copy that follows.
    mxSetField(slot, 0, names[scalars], row);
    std::memcpy(mxGetPr(row), values + scalars, static_cast<size_t>(value_count - scalars) * sizeof(double));
}

template <typename T>
bool rows_from(const void* data, int32_t count, int32_t C, int32_t* rows)
{
    const T* values = static_cast<const T*>(data);
    for (int32_t i = 0; i < count; ++i) {
        const T v = values[i];
        // The comparison is made in 64 bits before narrowing: a uint64 index of 4294967297 would
        // turn into 1 if it were cast to int32 first. The lower bound goes first, so negative
        // values never reach the unsigned cast.
        if (!(v >= T{1} && static_cast<uint64_t>(v) <= static_cast<uint64_t>(C))) return false;
        rows[i] = static_cast<int32_t>(v) - 1;
    }
    return true;
}

// Inside 1..C the conversion to int32 is defined, and a value is whole when
// it converts back unchanged: no call to floor per element.
bool rows_from_doubles(const double* values, int32_t count, int32_t C, int32_t* rows)
{
    for (int32_t i = 0; i < count; ++i) {
        const double v = values[i];
        // Written as a negated range so that NaN, which fails both comparisons, is refused before
        // the cast.
        if (!(v >= 1.0 && v <= C)) return false;
        const auto row = static_cast<int32_t>(v);
        // With C = 5, 2.5 becomes 2 and converts back to 2.0, so it is refused; 3.0 survives and
        // is stored as row 2.
        if (static_cast<double>(row) != v) return false;
        rows[i] = row - 1;
    }
    return true;
}

}  // namespace

// The message is passed as an argument of "%s", so a percent sign in it is printed and not read as
// a format. The host call does not return.
void raise_with_identifier(const char* message) { mexErrMsgIdAndTxt(ivc::identifier_of(message), "%s", message); }

ivc::Console silent_console() { return ivc::Console{nullptr, nullptr}; }

const char* read_encoder_state(const mxArray* array, EncoderState& state)
{
    state = EncoderState{};
    // The defaults just assigned are the state of a new stream, so an empty array needs no further
    // work.
    if (is_fresh(array)) return nullptr;
    double v[ENCODER_VALUES];
    if (const char* refusal = read_values(array, Coder::Encoder, v)) return refusal;
    // A matching check value vouches for the fields; the ranges keep a forged
    // one from reaching the core.
    if (!whole_in(v[0], 0, MAX_POSITION_COUNT) || !whole_in(v[1], 0, ivc::CODE_MAX) ||
        !whole_in(v[2], 0, ivc::CODE_MAX) || !whole_in(v[3], 0, MAX_BIT_COUNT)) {
        return MSG_STATE_CHANGED;
    }
    state.count = static_cast<int64_t>(v[0]);
    state.registers = ivc::EncoderRegisters{static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                                            static_cast<int32_t>(v[3])};
    // Registers that are each in range can still form a combination the core does not accept, so
    // they are tested together once the casts are done.
    if (!ivc::registers_are_between_symbols(state.registers)) return MSG_STATE_CHANGED;
    return nullptr;
}

const char* read_decoder_state(const mxArray* array, DecoderState& state)
{
    state = DecoderState{};
    if (is_fresh(array)) return nullptr;
    double v[DECODER_VALUES];
    if (const char* refusal = read_values(array, Coder::Decoder, v)) return refusal;
    // used = resolved + pending + 2 and used_open = resolved.
    if (!whole_in(v[0], 0, MAX_POSITION_COUNT) || !whole_in(v[1], 2, MAX_BIT_COUNT + 2) ||
        !whole_in(v[2], 0, v[1] - 2) || !whole_in(v[3], 0, ivc::CODE_MAX) || !whole_in(v[4], 0, ivc::CODE_MAX) ||
        !whole_in(v[5], 0, ivc::CODE_MAX) || !whole_in(v[6], 0, INT32_MAX) || !whole_in(v[7], 0, 1)) {
        return MSG_STATE_CHANGED;
    }
    state.count = static_cast<int64_t>(v[0]);
    // Pending is not stored but recovered: used 12 and used_open 7 give 12 - 2 - 7 = 3 pending.
    // The bound used_open <= used - 2 above keeps it from going negative.
    const auto resolved = static_cast<int32_t>(v[2]);
    state.registers = ivc::DecoderRegisters{static_cast<int32_t>(v[3]), static_cast<int32_t>(v[4]),
                                            static_cast<int32_t>(v[5]), static_cast<int32_t>(v[1]) - 2 - resolved,
                                            resolved};
    state.nbits = static_cast<int32_t>(v[6]);
    state.stopped = v[7] != 0;
    // Marks the registers as loaded, so the gateway resumes the decoder from them instead of
    // starting it on the first bits.
    state.fresh = false;
    if (!ivc::registers_are_between_letters(state.registers)) return MSG_STATE_CHANGED;
    return nullptr;
}

void store_encoder_state(mxArray*& slot, const EncoderState& state)
{
    const ivc::EncoderRegisters& r = state.registers;
    double values[ENCODER_VALUES] = {static_cast<double>(state.count), double(r.low), double(r.high),
                                          double(r.pending), 0};
    store_state(slot, Coder::Encoder, values);
}

void store_decoder_state(mxArray*& slot, const DecoderState& state)
{
    const ivc::DecoderRegisters& r = state.registers;
    // The order must match the indices in read_decoder_state. The sum for `used` is formed in
    // doubles, so it cannot overflow int32.
    double values[DECODER_VALUES] = {static_cast<double>(state.count),
                                          double(r.resolved) + double(r.pending) + 2,
                                          double(r.resolved),
                                          double(r.low),
                                          double(r.high),
                                          double(r.value),
                                          double(state.nbits),
                                          state.stopped ? 1.0 : 0.0,
                                          0};
    store_state(slot, Coder::Decoder, values);
}

const char* check_index_shape(const mxArray* index)
{
    const InputClass index_class = classify_input(index);
    const mxClassID id = index_class.id;
    // What passes here must have a case in the switch of read_index_rows, where any other class
    // ends as MSG_INDEX_VALUES.
    if (index_class.access == Access::Refused || id == mxLOGICAL_CLASS || id == mxSINGLE_CLASS) {
        return MSG_INDEX_CLASS;
    }
    // An empty index passes whatever its shape, so a call over no positions is accepted.
    if (mxGetNumberOfElements(index) != 0 && mxGetM(index) != 1 && mxGetN(index) != 1) {
        return MSG_INDEX_NOT_A_VECTOR;
    }
    return nullptr;
}

const char* check_letter_inputs(const mxArray* symbols, const mxArray* freq, const mxArray* index,
                                LetterInputs& inputs)
{
    // A 0 x 1 array passes and gives N = 0, but a 0 x 0 array has no column and is refused.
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

    inputs.symbols_class = classify_input(symbols);
    if (inputs.symbols_class.access == Access::Refused) return SYMBOL_ARRAY.wrong_class;
    inputs.freq_class = classify_input(freq);
    if (inputs.freq_class.access == Access::Refused) return FREQUENCY_ARRAY.wrong_class;
    // Sizes stay in size_t until these limits have passed; the int32 casts below rely on them.
    if (!shape_fits_counts(N, 1)) return SYMBOL_ARRAY.too_large;
    if (const char* refusal = check_frequency_size(rows, K)) return refusal;
    if (N > static_cast<size_t>(ivc::MAX_POSITIONS)) return ivc::MSG_TOO_MANY_POSITIONS;

    inputs.symbols = symbols;
    inputs.freq = freq;
    inputs.index = index;
    inputs.N = static_cast<int32_t>(N);
    inputs.K = static_cast<int32_t>(K);
    inputs.C = static_cast<int32_t>(rows);
    return nullptr;
}

const char* read_index_rows(const mxArray* index, int32_t count, int32_t C, LocalBlocks& local,
                            CallBlocks& blocks, const int32_t** rows_out)
{
    int32_t* rows = local.rows;
    if (count > LocalBlocks::ROWS) {
        rows = static_cast<int32_t*>(mxMalloc(static_cast<size_t>(count) * sizeof(int32_t)));
        if (rows == nullptr) throw ivc::CoderError{MSG_CANT_CONVERT_INPUT};
        // Recorded before any value is read, so the gateway's release_blocks frees the block even
        // when an index value is refused.
        blocks.rows = rows;
    }
    *rows_out = rows;
    bool valid = false;
    // Doubles have their own reader because they can hold fractions; integer classes need just the
    // range test.
    switch (mxGetClassID(index)) {
        case mxDOUBLE_CLASS: valid = rows_from_doubles(mxGetPr(index), count, C, rows); break;
        case mxINT8_CLASS: valid = rows_from<int8_t>(mxGetData(index), count, C, rows); break;
        case mxUINT8_CLASS: valid = rows_from<uint8_t>(mxGetData(index), count, C, rows); break;
        case mxINT16_CLASS: valid = rows_from<int16_t>(mxGetData(index), count, C, rows); break;
        case mxUINT16_CLASS: valid = rows_from<uint16_t>(mxGetData(index), count, C, rows); break;
        case mxINT32_CLASS: valid = rows_from<int32_t>(mxGetData(index), count, C, rows); break;
        case mxUINT32_CLASS: valid = rows_from<uint32_t>(mxGetData(index), count, C, rows); break;
        case mxINT64_CLASS: valid = rows_from<int64_t>(mxGetData(index), count, C, rows); break;
        case mxUINT64_CLASS: valid = rows_from<uint64_t>(mxGetData(index), count, C, rows); break;
        default: break;
    }
    return valid ? nullptr : MSG_INDEX_VALUES;
}

ivc::IndexedTables allocate_row_tables(const double* table, int32_t C, int32_t K, int32_t N, bool with_lookups,
                                       LocalBlocks& local, CallBlocks& blocks)
{
    const size_t bytes = ivc::indexed_tables_bytes(C, K, N, with_lookups);
    // SIZE_MAX is treated as a size that cannot be had, and it is caught before it reaches the
    // allocator.
    if (bytes == SIZE_MAX) throw ivc::CoderError{MSG_CANT_ALLOCATE_TABLE};
    void* block = local.row_tables;
    if (bytes > LocalBlocks::ROW_TABLE_BYTES) {
        block = mxMalloc(bytes);
        if (block == nullptr) throw ivc::CoderError{MSG_CANT_ALLOCATE_TABLE};
        blocks.row_tables = block;
    }
    return ivc::bind_indexed_tables(block, table, C, K, N, with_lookups);
}

namespace {

int32_t* take_local_first(void* context, int32_t words)
{
    auto& local = *static_cast<LocalBlocks*>(context);
    if (words <= LocalBlocks::BIT_WORDS) {
        // Cleared to match mxCalloc below: the buffer starts as zeros wherever it lives.
        std::memset(local.bits, 0, static_cast<size_t>(words) * sizeof(int32_t));
        return local.bits;
    }
    return static_cast<int32_t*>(mxCalloc(static_cast<size_t>(words), sizeof(int32_t)));
}

int32_t* resize_local_first(void* context, int32_t* block, int32_t words)
{
    auto& local = *static_cast<LocalBlocks*>(context);
    if (!block_fits(words, sizeof(int32_t))) return nullptr;
    // The local words did not come from the host allocator, so mxRealloc must not be given them.
    if (block != local.bits) {
        return static_cast<int32_t*>(mxRealloc(block, static_cast<size_t>(words) * sizeof(int32_t)));
    }
    // The buffer grows past its capacity, which the local words held: every
    // word in use is among the first min(words, BIT_WORDS).
    auto* grown = static_cast<int32_t*>(mxMalloc(static_cast<size_t>(words) * sizeof(int32_t)));
    // The minimum also covers a request below 16 words. Growing from 16 to 32 copies 16 words; the
    // words after them are not cleared here.
    const int32_t kept = std::min(words, LocalBlocks::BIT_WORDS);
    if (grown != nullptr) std::memcpy(grown, local.bits, static_cast<size_t>(kept) * sizeof(int32_t));
    return grown;
}

void release_local_first(void* context, int32_t* block)
{
    // Comparing addresses tells the two origins apart, since the local words are part of the
    // call's frame and must not reach mxFree.
    if (block != static_cast<LocalBlocks*>(context)->bits) mxFree(block);
}

}  // namespace

ivc::BitStorage local_first_bit_storage(LocalBlocks& local)
{
    // The address of `local` is the context of all three functions, so `local` must outlive the
    // encoder that holds this storage.
    return ivc::BitStorage{take_local_first, resize_local_first, release_local_first, &local};
}

int32_t* local_first_table(int32_t K, LocalBlocks& local, CallBlocks& blocks)
{
    // K = 1024 needs 1025 entries and still fits; K = 1025 goes to the allocator. The local
    // entries are returned without being set.
    if (K + 1 <= LocalBlocks::TABLE_ENTRIES) return local.table;
    blocks.table = allocate_table(K);
    return blocks.table;
}

}  // namespace ivc_mex
