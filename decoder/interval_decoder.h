// The interval decoder: the decoding half of the 16-bit coder, with a bit
// account that tells how long the code stream of the decoded letters is.
//
// Registers, all signed 32-bit, in the encoder's coordinates:
//   low, high   the interval, repeated exactly as the encoder narrowed it
//   value       a 16-bit window on the code stream, low <= value <= high
//   resolved    bits the encoder had written after the same letters
//   pending     the encoder's deferred bits at that point
// The decoder reads 16 bits ahead of its bit account: between letters it has
// consumed the first 16 + resolved + pending positions of the input, read as an
// unbounded string: the elements, then 0s up to position 15, then the filler
// bits 1, 0, 1, 0, ... that alternate across the whole run.
#pragma once

#include <cstdint>

#include "../model/coder_types.h"
#include "../model/indexed_tables.h"
#include "../model/platform.h"

namespace ivc {


// The registers that carry a decoding run from one call to the next. With the
// input they fix everything else: between letters the decoder has consumed the
// first 16 + resolved + pending positions of the unbounded input string.
struct DecoderRegisters {
    int32_t low = 0;
    int32_t high = CODE_MAX;
    int32_t value = 0;
    int32_t pending = 0;
    int32_t resolved = 0;
};

// True when the registers hold between letters: the encoder's interval
// invariants, low <= value <= high, and pending, resolved >= 0.
bool registers_are_between_letters(const DecoderRegisters& r);

// The positions of the unbounded input string that the decoder has consumed.
inline int64_t positions_consumed(const DecoderRegisters& r)
{
    return int64_t{16} + r.resolved + r.pending;
}

// Whether a run that consumed its positions from an input of `nbits_before`
// elements reads the same string from one of `nbits_now`: the lengths agree,
// or neither input ran out within what was consumed.
bool same_positions_consumed(const DecoderRegisters& r, int32_t nbits_before, int32_t nbits_now);

struct DecoderRuns;
struct Expansions;  // model/renormalisation.h

// The letter search of the decoding runs on a table of more than 32 letters
// (entry k at cf[k * stride]): the ends of sixteen blocks of 2^block_shift
// letters are compared at once, then the block after those that end below
// the target is searched, sixteen entries at once while it holds sixteen
// or more, then by halves.
struct SampledSearch {
    int32_t ends[16];     // the blocks' last entries as offsets, min(i 2^block_shift, K) * stride
    int32_t block_shift;  // the least with sixteen blocks covering K letters
};

class IntervalDecoder {
public:
    // Binds the input and loads the first 16-bit window (element 0 is its bit 15).
    // Fails with CoderError{MSG_BAD_INPUT_BIT} when one of the first
    // min(16, nbits) elements is below 0, above 1 or NaN.
    void start(const double* bits, int32_t nbits, Console console);

    // Binds the input and continues a run from `at`, as if the letters that
    // led there had been decoded from this input in this run.
    // REQUIRES registers_are_between_letters(at), and an input that reads, over
    // the positions consumed, as the one the registers came from.
    void resume(const double* bits, int32_t nbits, Console console, const DecoderRegisters& at);

    DecoderRegisters registers() const { return DecoderRegisters{low_, high_, value_, pending_, resolved_}; }

    // Decodes the letter (1..K) of one position under cf[0..K] and repeats the
    // encoder's renormalisation. A table of zeros fails with
    // CoderError{MSG_BAD_SYMBOL} after the diagnostic console line; any other
    // table that is not proper fails with CoderError{MSG_IMPROPER_TABLE}.
    int32_t decode_symbol(const int32_t* cf, int32_t K);

    int32_t resolved() const { return resolved_; }
    int32_t pending() const { return pending_; }
    int32_t nbits() const { return nbits_; }
    int32_t low() const { return low_; }
    int32_t high() const { return high_; }
    int32_t value() const { return value_; }

    // The length of the stream of the letters decoded so far, in `form`.
    int32_t stream_length(StreamForm form) const
    {
        return form == StreamForm::Open ? resolved_ : resolved_ + pending_ + 2;
    }

private:
    // The decoding runs of the decoder's own file, the only callers of the two
    // steps below.
    friend struct DecoderRuns;

    // The registers a letter step changes. A decoding run holds them in
    // locals for the whole run and stores them back before anything that
    // reads the members, and at its end.
    struct Live {
        int32_t low;
        int32_t high;
        int32_t value;
        int32_t pending;
        int32_t resolved;
        int32_t ahead_count;
        uint64_t ahead;
    };
    Live live() const { return Live{low_, high_, value_, pending_, resolved_, ahead_count_, ahead_}; }
    // The offset form of a run's registers, and back: value held as
    // value - low, and the look-ahead's count as a stop bit just below its
    // bits (ahead_count is then not used), so that a step tells whether it
    // has bits enough from the one word (at most 63 bits are ever held).
    static Live with_offset(Live r)
    {
        r.value -= r.low;
        r.ahead = with_stop_bit(Ahead{r.ahead, r.ahead_count});
        return r;
    }
    static Live with_value(Live r)
    {
        r.value += r.low;
        const Ahead a = without_stop_bit(r.ahead);
        r.ahead = a.bits;
        r.ahead_count = a.count;
        return r;
    }
    void keep(Live r)
    {
        low_ = r.low;
        high_ = r.high;
        value_ = r.value;
        pending_ = r.pending;
        resolved_ = r.resolved;
        ahead_count_ = r.ahead_count;
        ahead_ = r.ahead;
    }

    // decode_symbol on the registers r without its look at the table, for a
    // table held with stride `stride` (entry k is cf[k * stride]) that the
    // caller knows to be proper or all zeros, such as a table of a tile that
    // build_cf_tile kept; divide(n) is n / total (the plain division or a
    // reciprocal's). The letter is the first s with cf[s] > cum, found by
    // counting on short tables and by binary search on the others. Defined for
    // the decoding run in the decoder's own file, where it is inlined.
    // REQUIRES stride >= 1; table_is_proper or every entry 0; r = live() of
    // this decoder or one kept since.
    // With width > 0 the search compares entries 1 .. width at once, entry k
    // read at cf[offsets[k - 1]] (the offsets past K point at the total).
    // With a plan (K > 32) the search is the block-wise one of SampledSearch.
    template <class Divide>
    int32_t decode_in_checked_table(Live& r, const int32_t* cf, int32_t stride, int32_t K, Divide divide,
                                    int32_t width = 0, const int32_t* offsets = nullptr,
                                    const SampledSearch* sampled = nullptr);

    // decode_in_checked_table for a proper table (stride 1) of an indexed
    // model (model/indexed_tables.h): with a letter lookup, the target's bucket
    // names the first candidate and a short walk finds the letter the search
    // finds; the narrowing divides by the total through its reciprocal.
    // REQUIRES table_is_proper(cf, K), lookup null or built from cf,
    // reciprocal == reciprocal_of(cf[K]).
    int32_t decode_in_proper_row(Live& r, const int32_t* cf, int32_t K, const uint16_t* lookup,
                                 Reciprocal reciprocal);

    // decode_in_checked_table at K = 2 for the decoding run: the letter from the
    // narrowing's own split, the renormalisation through value - low.
    // REQUIRES a table that is proper or all zeros; r between letters.
    template <bool FAST_LEADING_ZEROS>
    int32_t decode_two_letters(Live& r, const int32_t* cf, int32_t stride, const uint32_t* multipliers);

    // decode_in_checked_table at K = 16 for the decoding run, on the same
    // offset form: value - low through the search, the narrowing and the
    // renormalisation. With vector_search the entries are compared four at a
    // time (where SSE2 is compiled), else counted one by one. At 3 to 15 and
    // 17 to 32 letters (FIXED_K = 0, K_given letters) the same step, its
    // vector search reading ENTRIES entries (16, 32) through entry_at, those
    // past K at K's. SSE41_PRODUCTS: the vector search's products for a copy
    // of the run compiled with SSE4.1.
    // REQUIRES a table that is proper or all zeros; r between letters.
    template <bool FAST_LEADING_ZEROS, int32_t FIXED_K, int32_t ENTRIES, bool SSE41_PRODUCTS = false>
    int32_t decode_few_letters(Live& r, const int32_t* cf, int32_t stride, int32_t K_given, const int32_t* entry_at,
                               const uint32_t* multipliers, bool vector_search);

    struct Ahead {
        uint64_t bits;
        int32_t count;
    };
    static uint64_t with_stop_bit(Ahead a) { return a.bits | uint64_t{1} << (63 - a.count); }
    static Ahead without_stop_bit(uint64_t marked)
    {
        int32_t below = 0;  // the bits below the stop bit, all 0
#if defined(__GNUC__) || defined(__clang__)
        below = __builtin_ctzll(marked);
#else
        while ((marked >> below & 1u) == 0) ++below;
#endif
        return Ahead{marked & (marked - 1u), 63 - below};
    }
    static uint32_t take_ahead(Live& r, int32_t n);
    template <bool BLOCKS_SUFFICE>
    Ahead refilled(Ahead a);
    template <bool BLOCKS_SUFFICE>
    Ahead refilled_apart(Ahead a);
    void renormalise_apart(Live& r);
    static void renormalise_in_offset_form(Live& r, const Expansions& e);
    void renormalise(Live& r);
    void renormalise_by_passes();
    int32_t shift_in_next(int32_t value);
    template <class Divide>
    void narrow_and_renormalise(Live& r, const int32_t* cf, int32_t stride, int32_t K, int32_t s, Divide divide);
    [[noreturn]] void fail_bad_symbol(Live r, const int32_t* cf, int32_t stride, int32_t K, int32_t cum);
    [[noreturn]] void report_bad_symbol(const int32_t* cf, int32_t stride, int32_t K, int32_t cum);
    [[noreturn]] void fail(Live r, const char* message);

    int32_t low_ = 0;
    int32_t high_ = CODE_MAX;
    int32_t value_ = 0;
    int32_t pending_ = 0;
    int32_t resolved_ = 0;
    int32_t next_index_ = 0;
    int32_t filler_bit_ = 0;
    uint64_t ahead_ = 0;  // the next ahead_count_ bits, topmost first
    int32_t ahead_count_ = 0;
    const double* bits_ = nullptr;
    int32_t nbits_ = 0;
    Console console_{nullptr, nullptr};
};

// The decoding run of one decoder call: for j = 0, 1, ... the table of row j
// (TableFor::Decoder), then its letter, stored as a double in letters[j]. It ends after
// N positions, or after the first position at which resolved >= nbits.
// Returns the number of positions decoded; the other entries of `letters` are
// left as they were. cf has K + 1 entries; it holds the tables of the rows that
// are scaled one at a time, the others are built a tile ahead, bit for bit the
// same (model/build_cf_tiled.h).
// REQUIRES a started decoder, 0 <= N, K >= 0; fails with
// CoderError{MSG_TOO_MANY_POSITIONS} when N > MAX_POSITIONS.
// `paths` picks the copies of the run (model/platform.h); every choice decodes alike.
int32_t decode_sequence(IntervalDecoder& decoder, const double* freq, int32_t N, int32_t K,
                        int32_t* cf, double* letters, CodePaths paths = available_paths());

// decode_sequence under an indexed model: position j is decoded under row
// rows[j] (0-based) of tables' matrix, each row scaled once, on first use
// (model/indexed_tables.h). The same letters, count and failures as
// decode_sequence over the expanded matrix.
// REQUIRES a started decoder, 0 <= rows[j] < tables.C, storage for N.
int32_t decode_indexed(IntervalDecoder& decoder, const int32_t* rows, int32_t N, IndexedTables& tables,
                       double* letters, CodePaths paths = available_paths());

// The letter a decoding step finds on a non-decreasing table (entry k at
// cf[k * stride]): the first s in 1..K with cf[s] * range >= target, or
// K + 1. By the binary search, or, with sampled (where the build has the
// vector search), by the search of the decoding runs above 32 letters. For
// tests that hold the two to each other.
// REQUIRES for sampled: K > 32, 1 <= target <= cf[K] * range, range <= 65536.
int32_t first_letter_above_by(bool sampled, const int32_t* cf, int32_t stride, int32_t K, int32_t range,
                              int32_t target);

// The letter the step for few letters finds in row `row` of a tile's
// interleaved tables of K letters (entry k at tile[k * TILE_ROWS + row]), by
// the search the runs take with `paths`: the SSE2 one with the vector search
// (at 16 letters with SSE4.1's products where `paths` asks for them), else
// the one-by-one count. For tests that hold the searches to each other.
// REQUIRES 3 <= K <= 32, a proper table in that row, 1 <= target <= entry K *
// range, range <= 65536.
int32_t first_of_few_letters_by(CodePaths paths, const int32_t* tile, int32_t K, int32_t row, int32_t range,
                                int32_t target);

}  // namespace ivc
