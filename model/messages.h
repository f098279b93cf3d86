// Every fixed message of ivc, in one place: the texts the modules raise, byte
// for byte, and the identifier the stream modules raise each with.
//
// One rule for the line feed: a text here is exactly what the host receives.
// The failures of the scaling and coding steps end with a line feed ("Symbol
// out of range\n"), except "Can't reallocate memory"; the refusals of the
// arguments and of the host's allocations have none. (Octave strips one
// trailing line feed from an error's text, and a text that ends with one
// leaves out its "error: called from" trace.)
#pragma once

#include <cstring>

namespace ivc {
inline namespace messages {

// Scaling (model/build_cf.h).
inline constexpr char MSG_ALL_FREQUENCIES_ZERO[] = "All symbol frequencies are 0\n";
inline constexpr char MSG_IMPROPER_TABLE[] =
    "Improper cumulative freq table: frequencies must not be negative and there must be fewer "
    "than 16384 symbols\n";

// Coding runs.
inline constexpr char MSG_TOO_MANY_POSITIONS[] =
    "Too many positions: at most 134217721 rows can be coded in one call";

// Encoder (encoder/interval_encoder.h).
inline constexpr char MSG_SYMBOL_OUT_OF_RANGE[] = "Symbol out of range\n";
inline constexpr char MSG_ZERO_FREQUENCY[] = "Can't encode symbol with zero frequency\n";
inline constexpr char MSG_CANT_REALLOCATE[] = "Can't reallocate memory";
inline constexpr char MSG_CANT_ALLOCATE_BITS[] = "Couldn't allocate bit buffer";

// Decoder (decoder/interval_decoder.h).
inline constexpr char MSG_BAD_INPUT_BIT[] = "bad input bit!\n";
inline constexpr char MSG_BAD_SYMBOL[] = "Internal error: bad symbol!\n";
inline constexpr char MSG_BAD_RANGE[] = "Internal error: bad range!\n";

// The modules' checks of their arguments (mex/host_binding.h).
inline constexpr char MSG_TWO_INPUTS[] = "Two inputs required";
inline constexpr char MSG_TOO_MANY_OUTPUTS[] = "Too many output arguments";
inline constexpr char MSG_NOT_A_COLUMN[] = "Input symbol array must be a column vector";
inline constexpr char MSG_ROWS_DIFFER[] = "Frequency array must have same num of rows as symbol array";
inline constexpr char MSG_NOT_A_VECTOR[] = "Input bit array must be a vector";
inline constexpr char MSG_SYMBOLS_CLASS[] = "Input symbol array must be a real, full numeric or logical array";
inline constexpr char MSG_SYMBOLS_TOO_LARGE[] = "Input symbol array is too large for 32-bit counts";
inline constexpr char MSG_FREQUENCY_CLASS[] = "Frequency array must be a real, full numeric or logical array";
inline constexpr char MSG_FREQUENCY_TOO_LARGE[] = "Frequency array is too large for 32-bit counts";
inline constexpr char MSG_BITS_CLASS[] = "Input bit array must be a real, full numeric or logical array";
inline constexpr char MSG_BITS_TOO_LARGE[] = "Input bit array is too large for 32-bit counts";

// The host's allocations. Hosts whose allocators end the call themselves when
// memory runs out (Octave, MATLAB) never let a module meet these.
inline constexpr char MSG_CANT_ALLOCATE_TABLE[] = "Couldn't allocate cumulative freq array";
inline constexpr char MSG_CANT_CREATE_OUTPUT[] = "Couldn't create output array";
inline constexpr char MSG_CANT_CONVERT_INPUT[] = "Couldn't allocate memory for converted input";

// The stream modules' own (mex/stream_binding.h).
inline constexpr char MSG_THREE_OR_FOUR_INPUTS[] = "Three or four inputs required";
inline constexpr char MSG_ONE_OR_TWO_INPUTS[] = "One or two inputs required";
inline constexpr char MSG_NOT_AN_ENCODER_STATE[] = "State must be [] or a state that ivc_encode_next returned";
inline constexpr char MSG_NOT_A_DECODER_STATE[] = "State must be [] or a state that ivc_decode_next returned";
inline constexpr char MSG_DECODER_STATE_GIVEN[] = "State belongs to the decoder: pass it to ivc_decode_next";
inline constexpr char MSG_ENCODER_STATE_GIVEN[] =
    "State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish";
inline constexpr char MSG_STATE_CHANGED[] = "State has been changed: its fields do not match its check value";
inline constexpr char MSG_INDEX_CLASS[] = "Index array must be double or an integer class";
inline constexpr char MSG_INDEX_NOT_A_VECTOR[] = "Index array must be a vector";
inline constexpr char MSG_INDEX_VALUES[] = "Index array must hold whole numbers from 1 to the number of table rows";
inline constexpr char MSG_INDEX_COUNT[] = "Index array must have as many elements as the symbol array";
inline constexpr char MSG_BITS_CHANGED[] =
    "Bit array is not the one this state was decoding: its length changed after the decoder read past its end";
inline constexpr char MSG_STREAM_TOO_LONG[] = "Stream too long: its bit counts would leave 32 bits";
inline constexpr char MSG_BAD_FORM[] = "Stream form must be 'terminated' or 'open'";

// The bit packing modules' (mex/bit_packing_gateway.cpp).
inline constexpr char MSG_ONE_INPUT[] = "One input required";
inline constexpr char MSG_BIT_VALUES[] = "Input bit array must hold only 0s and 1s";
inline constexpr char MSG_BYTES_NOT_A_VECTOR[] = "Input byte array must be a vector";
inline constexpr char MSG_BYTES_CLASS[] = "Input byte array must be a real, full uint8 array";
inline constexpr char MSG_BIT_COUNT_CLASS[] = "Bit count must be a real numeric scalar";
inline constexpr char MSG_BIT_COUNT_VALUE[] = "Bit count must be a whole number from 0 to 8 times the number of bytes";

// The code length module's (mex/cost_gateway.cpp).
inline constexpr char MSG_TWO_OR_THREE_INPUTS[] = "Two or three inputs required";

struct IdentifiedMessage {
    const char* text;
    const char* identifier;
};

// Every message with its identifier.
inline constexpr IdentifiedMessage IDENTIFIED_MESSAGES[] = {
    {MSG_ALL_FREQUENCIES_ZERO, "ivc:allFrequenciesZero"},
    {MSG_IMPROPER_TABLE, "ivc:improperTable"},
    {MSG_TOO_MANY_POSITIONS, "ivc:tooManyPositions"},
    {MSG_SYMBOL_OUT_OF_RANGE, "ivc:symbolOutOfRange"},
    {MSG_ZERO_FREQUENCY, "ivc:zeroFrequency"},
    {MSG_CANT_REALLOCATE, "ivc:outOfMemory"},
    {MSG_CANT_ALLOCATE_BITS, "ivc:outOfMemory"},
    {MSG_BAD_INPUT_BIT, "ivc:badInputBit"},
    {MSG_BAD_SYMBOL, "ivc:badSymbol"},
    {MSG_BAD_RANGE, "ivc:badRange"},
    {MSG_TWO_INPUTS, "ivc:badArgumentCount"},
    {MSG_TOO_MANY_OUTPUTS, "ivc:tooManyOutputs"},
    {MSG_NOT_A_COLUMN, "ivc:symbolsNotColumn"},
    {MSG_ROWS_DIFFER, "ivc:rowsDiffer"},
    {MSG_NOT_A_VECTOR, "ivc:bitsNotVector"},
    {MSG_SYMBOLS_CLASS, "ivc:badSymbolsClass"},
    {MSG_SYMBOLS_TOO_LARGE, "ivc:symbolsTooLarge"},
    {MSG_FREQUENCY_CLASS, "ivc:badFrequencyClass"},
    {MSG_FREQUENCY_TOO_LARGE, "ivc:frequencyTooLarge"},
    {MSG_BITS_CLASS, "ivc:badBitsClass"},
    {MSG_BITS_TOO_LARGE, "ivc:bitsTooLarge"},
    {MSG_CANT_ALLOCATE_TABLE, "ivc:outOfMemory"},
    {MSG_CANT_CREATE_OUTPUT, "ivc:outOfMemory"},
    {MSG_CANT_CONVERT_INPUT, "ivc:outOfMemory"},
    {MSG_THREE_OR_FOUR_INPUTS, "ivc:badArgumentCount"},
    {MSG_ONE_OR_TWO_INPUTS, "ivc:badArgumentCount"},
    {MSG_NOT_AN_ENCODER_STATE, "ivc:badState"},
    {MSG_NOT_A_DECODER_STATE, "ivc:badState"},
    {MSG_DECODER_STATE_GIVEN, "ivc:badState"},
    {MSG_ENCODER_STATE_GIVEN, "ivc:badState"},
    {MSG_STATE_CHANGED, "ivc:badState"},
    {MSG_INDEX_CLASS, "ivc:badIndex"},
    {MSG_INDEX_NOT_A_VECTOR, "ivc:badIndex"},
    {MSG_INDEX_VALUES, "ivc:badIndex"},
    {MSG_INDEX_COUNT, "ivc:badIndex"},
    {MSG_BITS_CHANGED, "ivc:bitsChanged"},
    {MSG_STREAM_TOO_LONG, "ivc:streamTooLong"},
    {MSG_BAD_FORM, "ivc:badForm"},
    {MSG_ONE_INPUT, "ivc:badArgumentCount"},
    {MSG_BIT_VALUES, "ivc:badBitValue"},
    {MSG_BYTES_NOT_A_VECTOR, "ivc:bytesNotVector"},
    {MSG_BYTES_CLASS, "ivc:badBytesClass"},
    {MSG_BIT_COUNT_CLASS, "ivc:badBitCount"},
    {MSG_BIT_COUNT_VALUE, "ivc:badBitCount"},
    {MSG_TWO_OR_THREE_INPUTS, "ivc:badArgumentCount"},
};

// The identifier of a message text ("ivc:error" for a text not listed here).
inline const char* identifier_of(const char* text)
{
    for (const IdentifiedMessage& m : IDENTIFIED_MESSAGES) {
        if (m.text == text || std::strcmp(m.text, text) == 0) return m.identifier;
    }
    return "ivc:error";
}

}  // namespace messages
}  // namespace ivc
