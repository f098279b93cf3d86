// Types and constants shared by the encoder and the decoder.
//
// The coder works on a 16-bit code range [0, CODE_MAX]. Every register (low, high,
// value) and every count is a signed 32-bit integer; the bounds below keep all
// products of a table entry and an interval width under 2^30.
#pragma once

#include <cstdint>

#include "messages.h"

namespace ivc {

constexpr int32_t CODE_MAX = 65535;        // 1111 1111 1111 1111
constexpr int32_t QUARTER = 16384;         // 0100 0000 0000 0000
constexpr int32_t HALF = 32768;            // 1000 0000 0000 0000
constexpr int32_t THREE_QUARTERS = 49152;  // 1100 0000 0000 0000

// A proper table has 1 <= total <= MAX_TOTAL, which stays below the smallest
// interval width (16386) that either coder holds between symbols.
constexpr int32_t MAX_TOTAL = QUARTER;

// One symbol moves the coder's bit count (written + pending, or resolved +
// pending) by at most 16: a sub-interval of width >= 1 doubles at most 16 times
// before it spans more than a quarter of the range. Capping the positions here
// keeps every bit count of a run, plus slack, inside 32 bits.
constexpr int32_t MAX_BITS_PER_SYMBOL = 16;
constexpr int32_t MAX_POSITIONS = (INT32_MAX - 100) / MAX_BITS_PER_SYMBOL;
static_assert(MAX_POSITIONS == 134217721, "MSG_TOO_MANY_POSITIONS names the limit");

// How a code stream ends: Terminated appends the group that pins the final
// interval, Open stops after the last bit a renormalisation emitted.
enum class StreamForm { Terminated, Open };

// The failure of a scaling or coding step: one fixed message text, byte for byte.
struct CoderError {
    const char* message;
};

// A sink for the two console lines the coders produce. The owner decides where
// the text goes (the host console, a test recorder, nowhere).
struct Console {
    void (*print_line)(void* context, const char* line);
    void* context;

    void print(const char* line) const
    {
        if (print_line != nullptr) print_line(context, line);
    }
};

}  // namespace ivc
