// The interval encoder: a 16-bit integer arithmetic coder with deferred
// opposite bits (Witten, Neal and Cleary), one cumulative table per position.
//
// Registers, all signed 32-bit:
//   low, high   the interval [low, high] of code values, inclusive
//   pending     middle-half expansions not yet resolved; each becomes the
//               opposite of the next bit emitted and follows it
// Between symbols: 0 <= low < HALF <= high <= CODE_MAX, and low < QUARTER or
// high >= THREE_QUARTERS, so the width high - low + 1 is at least 16386.
// After every growth check: written + pending <= held - 4 <= capacity - 4, so
// every write of the renormalisation and the termination group lands inside
// the buffer.
//
// Two sizes, both counted in bits (the console calls them ints, one per bit):
// `capacity` is the buffer's size as the console sees it, doubled with a
// growth line when written + pending would pass it; `held` is the bits the
// storage really has room for, which start small and double silently up to
// capacity (a coding run of K >= 32 grows them at once to the output it
// foresees, where that is more), so the memory of a run follows its output
// while every growth line appears exactly where a buffer taken whole at
// capacity would print it. The storage packs the bits 32 to a word (BitSpan):
// held bits take words_for(held) words.
//
// The encoder knows nothing of its host: the owner supplies the bit buffer's
// storage and the console that receives the growth line.
#pragma once

#include <cstdint>

#include "../model/coder_types.h"
#include "../model/indexed_tables.h"
#include "../model/platform.h"

namespace ivc {


// Storage of the bit buffer, in 32-bit words.
struct BitStorage {
    int32_t* (*take)(void* context, int32_t words);  // zero-filled, or null
    int32_t* (*resize)(void* context, int32_t* block, int32_t words);  // contents kept, or null
    void (*release)(void* context, int32_t* block);
    void* context;
};

// The standard allocator, for owners without a host.
BitStorage standard_bit_storage();

// Bits packed 32 to a word, first emitted first: bit i is bit 31 - i % 32 of
// words[i / 32]. The bits of the last word past count mean nothing.
struct BitSpan {
    const uint32_t* words;
    int32_t count;
};

// Bit i of `bits` (0 or 1). REQUIRES 0 <= i < bits.count.
inline int32_t bit_at(BitSpan bits, int32_t i)
{
    return static_cast<int32_t>(bits.words[i >> 5] >> (31 - (i & 31)) & 1u);
}

// Writes the bits.count bits of `bits` into out[0 .. bits.count - 1], each as
// 0 or 1: as doubles for a host's array, or as 32-bit integers.
void copy_bits(BitSpan bits, double* out);
void copy_bits(BitSpan bits, int32_t* out);

// The words that hold `bits` bits and the word the coding run stores past them.
inline int32_t words_for(int32_t bits) { return bits / 32 + 1; }

// The registers that carry a stream from one run to the next: the interval and
// the deferred bits. A run resumed from them writes exactly the bits that one
// run over all the positions writes after the positions before.
struct EncoderRegisters {
    int32_t low = 0;
    int32_t high = CODE_MAX;
    int32_t pending = 0;
};

// True when the registers hold between symbols: 0 <= low < HALF <= high <=
// CODE_MAX, low < QUARTER or high >= THREE_QUARTERS, and pending >= 0.
bool registers_are_between_symbols(const EncoderRegisters& r);

struct EncoderRuns;

class IntervalEncoder {
public:
    // Takes the words for min(capacity, FIRST_SLOTS) bits (at least 4, and room
    // for start.pending) from `storage`, and starts from `start` (a new stream
    // by default). Fails with CoderError{MSG_CANT_ALLOCATE_BITS} when that take
    // fails; a later growth, silent or with its line, fails with
    // CoderError{MSG_CANT_REALLOCATE}.
    // REQUIRES registers_are_between_symbols(start), start.pending <= capacity - 4.
    IntervalEncoder(int32_t capacity, BitStorage storage, Console console, EncoderRegisters start = {});
    ~IntervalEncoder();
    IntervalEncoder(const IntervalEncoder&) = delete;
    IntervalEncoder& operator=(const IntervalEncoder&) = delete;

    // Codes letter s (1..K) under cf[0..K]. REQUIRES a table with
    // 0 <= cf[s-1] <= cf[s] <= cf[K] <= MAX_TOTAL; a table that breaks this
    // fails with CoderError{MSG_IMPROPER_TABLE} instead of coding.
    void encode_symbol(int32_t s, const int32_t* cf, int32_t K);

    // Ends the stream after the last symbol. A second call returns the same bits.
    // The bits stay owned by the encoder until it is destroyed.
    BitSpan finish(StreamForm form);

    // The bits written so far: final, whatever follows. The deferred ones are
    // counted in pending. Owned by the encoder.
    BitSpan written_bits() const { return BitSpan{words_, written_}; }
    EncoderRegisters registers() const { return EncoderRegisters{low_, high_, pending_}; }

    int32_t low() const { return low_; }
    int32_t high() const { return high_; }
    int32_t pending() const { return pending_; }
    int32_t written() const { return written_; }
    int32_t capacity() const { return capacity_; }
    int32_t held() const { return held_; }

    // The next silent growth holds at least `bits` (never past the capacity),
    // where a doubling would hold fewer: a run that knows its output's likely
    // size grows once or twice instead of at every doubling.
    void expect_bits(int64_t bits) { expected_bits_ = bits; }

    // The bits first held when the capacity is larger: 516 bytes.
    static constexpr int32_t FIRST_SLOTS = 4096;

private:
    // The coding runs of the encoder's own file, the only callers of code_symbol.
    friend struct EncoderRuns;

    // The registers a symbol step changes. A coding run holds them in locals
    // for the whole run (stores into the bit buffer cannot alias them there)
    // and stores them back before anything that reads the members, and at
    // its end. The step keeps few values live: the bits written and in_use =
    // written + pending, so that the growth check and the count of a symbol's
    // bits and deferred ones each take one addition. The bits go straight into
    // the words, whose bits past the bits written are all 0 (the storage comes
    // zero-filled, a growth zeroes the words it adds, and every write puts
    // exactly its bits): one OR into the word being filled, one store of the
    // word after it. The words and calm_end, which the step does not change,
    // can wait in memory: the in_use up to which a symbol's passes cannot
    // reach the growth check's margin, held_ - 4 - 2 * MAX_BITS_PER_SYMBOL.
    // The room, the bits that the margin leaves past the bits written and
    // deferred, is held_ - 4 - in_use.
    // The interval is held as low and its width, high - low + 1: a symbol's
    // expansions double the width each, so that the next narrowing's width
    // waits for one shift by their count instead of for high.
    struct Live {
        int32_t low;
        int32_t width;
        int32_t written;
        int32_t in_use;
        uint32_t* words;
        int32_t calm_end;
    };
    static int32_t high_of(const Live& r) { return r.low + r.width - 1; }
    static int32_t pending_of(const Live& r) { return r.in_use - r.written; }
    static int32_t room_of(const Live& r) { return r.calm_end + 2 * MAX_BITS_PER_SYMBOL - r.in_use; }
    Live live() const
    {
        IVC_REQUIRE((words_[written_ / 32] & (~0u >> (written_ % 32))) == 0);
        return Live{low_, high_ - low_ + 1, written_, written_ + pending_, words_, held_ - 4 - 2 * MAX_BITS_PER_SYMBOL};
    }
    void keep(Live r)
    {
        low_ = r.low;
        high_ = high_of(r);
        pending_ = pending_of(r);
        written_ = r.written;
    }

    // encode_symbol on the registers r, under a table held with stride
    // `stride` (entry k is cf[k * stride], as in the interleaved tables of a
    // tile), with divide(n) for n / total (the plain division or a
    // reciprocal's). Defined in the encoder's own file, where the runs inline it.
    // REQUIRES stride >= 1, r = live() of this encoder or one kept since.
    // `proper` says that the caller knows the table to be proper (a table the
    // tile build kept), which spares the look at its entries. before_growth(r)
    // runs before the passes that may grow the buffer (a run's expect_bits).
    // FAST_LEADING_ZEROS: the copy compiled for LZCNT, where the short chain of
    // the expansion count pays (model/renormalisation.h).
    struct NoGrowthPlan {
        void operator()(const Live&) const {}
    };
    template <bool FAST_LEADING_ZEROS, class Divide, class BeforeGrowth = NoGrowthPlan>
    void code_symbol(Live& r, int32_t s, const int32_t* cf, int32_t stride, int32_t K, Divide divide,
                     bool proper = false, BeforeGrowth before_growth = {});
    [[noreturn]] void fail(Live r, const char* message);
    template <bool FAST_LEADING_ZEROS>
    static void renormalise_at_once(Live& r, int32_t narrow_high);

    void ensure_room();
    void hold(int32_t bits);
    void emit(int32_t bit);
    void renormalise_checked();

    int32_t low_ = 0;
    int32_t high_ = CODE_MAX;
    int32_t pending_ = 0;
    uint32_t* words_ = nullptr;
    int32_t written_ = 0;
    int32_t capacity_;
    int32_t held_;
    int64_t expected_bits_ = 0;
    bool finished_ = false;
    BitStorage storage_;
    Console console_;
};

// The letter of a symbol value: truncated toward zero; NaN, infinities and
// values outside the 32-bit range give 0, which is no letter. Inline, so that
// the runs inline it also where the build leaves functions interposable.
inline int32_t letter_of(double symbol)
{
    if (!(symbol > -2147483649.0 && symbol < 2147483648.0)) return 0;
    return static_cast<int32_t>(symbol);
}

// The coding run of one encoder call: for each position j, the table of row j
// (TableFor::Encoder), then the letter of symbols[j]; then finish(form).
// cf has K + 1 entries; it holds the tables of the rows that are scaled one at
// a time. The others are built a tile of positions ahead (model/build_cf_tiled.h),
// bit for bit the same. A row that fails its checks fails when the run reaches
// it, after the positions before it have been coded, as when each row is built
// in turn.
// REQUIRES 0 <= N <= MAX_POSITIONS, K >= 0.
// `paths` picks the copies of the run (model/platform.h); every choice writes
// the same bits.
BitSpan encode_sequence(IntervalEncoder& encoder, const double* symbols, const double* freq,
                        int32_t N, int32_t K, int32_t* cf, StreamForm form,
                        CodePaths paths = available_paths());

// encode_sequence without the finish: codes the N positions and leaves the
// stream open for more (written_bits() and registers() tell where it stands).
void encode_positions(IntervalEncoder& encoder, const double* symbols, const double* freq, int32_t N,
                      int32_t K, int32_t* cf, CodePaths paths = available_paths());

// encode_positions under an indexed model: position j is coded under row
// rows[j] (0-based) of tables' matrix, each row scaled once, on first use
// (model/indexed_tables.h). The same bits and failures as encode_positions
// over the expanded matrix.
// REQUIRES 0 <= N <= MAX_POSITIONS, 0 <= rows[j] < tables.C, storage for N.
void encode_indexed(IntervalEncoder& encoder, const double* symbols, const int32_t* rows, int32_t N,
                    IndexedTables& tables, CodePaths paths = available_paths());

}  // namespace ivc
