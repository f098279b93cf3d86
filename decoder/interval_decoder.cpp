#include "decoder/interval_decoder.h"

#include <algorithm>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/build_cf.h"
#include "model/renormalisation.h"
#include "model/row_walk.h"

namespace ivc {


namespace {

// An element is a valid bit when 0 <= b <= 1 (NaN fails both tests).
bool is_valid_bit(double b) { return b >= 0.0 && b <= 1.0; }

// The truncation toward zero of a valid element, as the initial load adds it:
// 1 for 1.0, else 0 (0.5 and 0.999 read as 0, and so does -0).
int32_t truncated_bit(double b) { return b >= 1.0 ? 1 : 0; }

// An element the look-ahead may take before its shift: exactly 0 or 1 (-0 as
// 0), which shifts in as that bit whatever value it meets.
bool is_plain_bit(double b) { return b == 0.0 || b == 1.0; }

// A later shift takes the double sum of 2 * value and the element, truncated
// toward zero. An element strictly between 0 and 1 therefore reads as 0 or 1
// by the value it meets: the sum rounds up to 2 * value + 1 when the element
// lies within half a unit of the last place of it (1 - 2^-53 does so once
// value >= 1, 1 - 1e-14 once value >= 64; 0.5 never does).
int32_t shifted_in(int32_t value, double b) { return static_cast<int32_t>(2.0 * value + b); }

// Elements e[0..7] as one byte, e[0] its top bit, when each is exactly 0 or 1
// (-0 counts as 0); otherwise a value above 0xFF.
uint32_t eight_plain_bits(const double* e)
{
    uint32_t ones = 0;
    uint32_t plain = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    for (int32_t i = 0; i < 8; i += 2) {
        const __m128d pair = _mm_loadu_pd(e + i);
        const auto is_one = static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(pair, one)));
        const auto is_zero = static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(pair, zero)));
        // The mask holds e[i] in bit 0 and e[i + 1] in bit 1: swapped, they sit
        // at bits 7 - i and 6 - i of the byte.
        ones |= ((is_one & 1u) << 1 | is_one >> 1) << (6 - i);
        plain |= (is_one | is_zero) << i;
    }
#else
    for (int32_t i = 0; i < 8; ++i) {
        ones |= static_cast<uint32_t>(e[i] == 1.0) << (7 - i);
        plain |= static_cast<uint32_t>(e[i] == 1.0 || e[i] == 0.0) << i;
    }
#endif
    return plain == 0xFFu ? ones : 0x100u;
}

int32_t checked_bit(double b)
{
    if (!is_valid_bit(b)) throw CoderError{MSG_BAD_INPUT_BIT};
    return truncated_bit(b);
}

constexpr int32_t SHORT_TABLE = 32;

// The first letter s in 1..K with cf[s] > cum, or K + 1 when there is none,
// where cum = (target - 1) / range and target >= 1. For a whole number c,
// c > cum exactly when c * range >= target, so the letter is found without
// that division; no product exceeds 2^30 (cf <= MAX_TOTAL, range <= 65536).
// On a non-decreasing table it is the letter that a linear search from 1 finds.
IVC_SYMBOL_STEP int32_t first_letter_above(const int32_t* cf, int32_t stride, int32_t K, int32_t range, int32_t target)
{
    if (K < 1) return 1;
    // On a short table, counting the entries below the target gives the same
    // letter with independent compares instead of a chain of dependent loads.
    if (K <= SHORT_TABLE) {
        int32_t below = 0;
        for (int32_t k = 1; k <= K; ++k) below += static_cast<int32_t>(cf[int64_t{k} * stride] * range < target);
        return 1 + below;
    }
    // The search keeps the answer among entries base .. base + n of cf[1..K] and
    // halves n without a data-dependent branch.
    const int32_t* entries = cf + stride;  // entries[i * stride] is cf[i + 1]
    int32_t base = 0;
    int32_t n = K;
    while (n > 1) {
        const int32_t half = n / 2;
        base = entries[int64_t{base + half} * stride] * range < target ? base + half : base;
        n -= half;
    }
    return base + 1 + static_cast<int32_t>(entries[int64_t{base} * stride] * range < target);
}

}  // namespace

bool registers_are_between_letters(const DecoderRegisters& r)
{
    return 0 <= r.low && r.low < HALF && HALF <= r.high && r.high <= CODE_MAX &&
           (r.low < QUARTER || r.high >= THREE_QUARTERS) && r.low <= r.value && r.value <= r.high &&
           r.pending >= 0 && r.resolved >= 0;
}

bool same_positions_consumed(const DecoderRegisters& r, int32_t nbits_before, int32_t nbits_now)
{
    return nbits_before == nbits_now || positions_consumed(r) <= std::min(nbits_before, nbits_now);
}

void IntervalDecoder::resume(const double* bits, int32_t nbits, Console console, const DecoderRegisters& at)
{
    *this = IntervalDecoder{};
    bits_ = bits;
    nbits_ = nbits;
    console_ = console;
    low_ = at.low;
    high_ = at.high;
    value_ = at.value;
    pending_ = at.pending;
    resolved_ = at.resolved;
    // The consumed positions are the elements, then 0s up to position 15, then
    // the filler bits 1, 0, 1, ...: the last filler taken is 1 after an odd
    // number of them.
    IVC_REQUIRE(registers_are_between_letters(at) && nbits >= 0);
    const int64_t consumed = positions_consumed(at);
    next_index_ = static_cast<int32_t>(std::min<int64_t>(consumed, nbits));
    const int64_t fillers = consumed - std::max<int64_t>(16, nbits);
    filler_bit_ = fillers > 0 ? static_cast<int32_t>(fillers & 1) : 0;
}

void IntervalDecoder::start(const double* bits, int32_t nbits, Console console)
{
    *this = IntervalDecoder{};
    bits_ = bits;
    nbits_ = nbits;
    console_ = console;
    // The initial window takes no filler bits: a short input leaves 0s in its low bits.
    for (int i = 0; i < 16; ++i) {
        value_ = 2 * value_;
        if (next_index_ < nbits_) value_ += checked_bit(bits_[next_index_++]);
    }
}

void IntervalDecoder::fail_bad_symbol(const int32_t* cf, int32_t stride, int32_t K, int32_t cum) const
{
    char line[128];
    std::snprintf(line, sizeof line, "cf[0]=%d, cf[1]=%d, cf[2]=%d, cum=%d\n", cf[0], K >= 1 ? cf[stride] : 0,
                  K >= 2 ? cf[2 * stride] : 0, cum);
    console_.print(line);
    throw CoderError{MSG_BAD_SYMBOL};
}

// The encoder's renormalisation in closed form (model/renormalisation.h).
// value shifts in one bit per expansion: under a lower- or upper-half one it
// drops its top bit, under a middle-half one it keeps its top bit and drops the
// one below. REQUIRES 0 <= low <= value <= high <= CODE_MAX.
IVC_SYMBOL_STEP void IntervalDecoder::renormalise()
{
    IVC_REQUIRE(low_ <= value_ && value_ <= high_);
    const Expansions e = expansions_of(low_, high_);
    const int32_t shifts = e.settled + e.straddles;
    if (ahead_count_ < shifts) refill_ahead();
    // An element other than 0 and 1 (or an invalid one) within reach: each
    // shift takes its element with the value it meets there.
    if (ahead_count_ < shifts) return renormalise_by_passes();
    const uint32_t incoming = take_ahead(shifts);
    const uint32_t settled_value =
        ((static_cast<uint32_t>(value_) << e.settled) & 0xFFFFu) | (incoming >> e.straddles);
    const uint32_t straddle_ones = (1u << e.straddles) - 1u;
    value_ = static_cast<int32_t>((settled_value & 0x8000u) | ((settled_value << e.straddles) & 0x7FFFu) |
                                  (incoming & straddle_ones));
    low_ = e.low;
    high_ = e.high;
    const bool any_settled = e.settled > 0;
    resolved_ += any_settled ? pending_ + e.settled : 0;
    pending_ = (any_settled ? 0 : pending_) + e.straddles;
}

// The renormalisation pass by pass, as the encoder runs it, shifting one
// element into value per expansion.
void IntervalDecoder::renormalise_by_passes()
{
    for (;;) {
        if (high_ < HALF) {  // lower half
            resolved_ += pending_ + 1;
            pending_ = 0;
        } else if (low_ >= HALF) {  // upper half
            low_ -= HALF;
            high_ -= HALF;
            value_ -= HALF;
            resolved_ += pending_ + 1;
            pending_ = 0;
        } else if (low_ >= QUARTER && high_ < THREE_QUARTERS) {  // middle half
            low_ -= QUARTER;
            high_ -= QUARTER;
            value_ -= QUARTER;
            ++pending_;
        } else {
            return;
        }
        low_ = 2 * low_;
        high_ = 2 * high_ + 1;
        value_ = shift_in_next(value_);
    }
}

// value after one shift: the look-ahead's bits come first (they precede
// next_index), then the elements, then the filler bits.
int32_t IntervalDecoder::shift_in_next(int32_t value)
{
    if (ahead_count_ > 0) return 2 * value + static_cast<int32_t>(take_ahead(1));
    if (next_index_ < nbits_) {
        const double b = bits_[next_index_];
        if (!is_valid_bit(b)) throw CoderError{MSG_BAD_INPUT_BIT};
        ++next_index_;
        return shifted_in(value, b);
    }
    filler_bit_ = 1 - filler_bit_;
    return 2 * value + filler_bit_;
}

// The next n bits (0 <= n <= ahead_count), the first of them the most
// significant. `ahead` holds the next `ahead_count` bits of the input read as
// the unbounded string (elements that are exactly 0 or 1, then filler bits),
// topmost first. It is refilled a block at a time; any other element ends a
// refill and is read at its own shift.
IVC_SYMBOL_STEP uint32_t IntervalDecoder::take_ahead(int32_t n)
{
    IVC_REQUIRE(0 <= n && n <= ahead_count_);
    const auto bits = static_cast<uint32_t>((ahead_ >> (63 - n)) >> 1);
    ahead_ <<= n;
    ahead_count_ -= n;
    return bits;
}

// Tops `ahead` up to at least 48 bits, unless an element other than 0 and 1
// comes first.
void IntervalDecoder::refill_ahead()
{
    constexpr int32_t FULL = 48;
    // Eight elements at a time while they are all exactly 0 or 1; anything
    // else, and the end of the input, go element by element below.
    while (ahead_count_ <= FULL - 8 && nbits_ - next_index_ >= 8) {
        const uint32_t byte = eight_plain_bits(bits_ + next_index_);
        if (byte > 0xFFu) break;
        ahead_ |= uint64_t{byte} << (56 - ahead_count_);
        ahead_count_ += 8;
        next_index_ += 8;
    }
    while (ahead_count_ < FULL) {
        uint64_t bit;
        if (next_index_ < nbits_) {
            const double b = bits_[next_index_];
            if (!is_plain_bit(b)) return;  // read at its shift, or failed there
            bit = static_cast<uint64_t>(b == 1.0);
            ++next_index_;
        } else {
            filler_bit_ = 1 - filler_bit_;
            bit = static_cast<uint64_t>(filler_bit_);
        }
        ahead_ |= bit << (63 - ahead_count_);
        ++ahead_count_;
    }
}

IVC_SYMBOL_STEP int32_t IntervalDecoder::decode_in_checked_table(const int32_t* cf, int32_t stride, int32_t K)
{
    const int32_t total = cf[int64_t{K} * stride];
    const int32_t range = high_ - low_ + 1;
    // The letter's target cum is (target - 1) / range; the search needs only target.
    const int32_t target = (value_ - low_ + 1) * total;
    // A table of zeros (target 0) has no letter.
    const int32_t s = total > 0 ? first_letter_above(cf, stride, K, range, target) : K + 1;
    if (s > K) fail_bad_symbol(cf, stride, K, (target - 1) / range);
    narrow_and_renormalise(cf, stride, K, s, [total](int32_t n) { return n / total; });
    return s;
}

// The encoder's narrowing to letter s (model/renormalisation.h), then its
// renormalisation. divide(n) is n / total, truncated.
template <class Divide>
IVC_SYMBOL_STEP void IntervalDecoder::narrow_and_renormalise(const int32_t* cf, int32_t stride, int32_t K, int32_t s,
                                                             Divide divide)
{
    const Interval narrow = narrowed(low_, high_, cf, stride, K, s, divide);
    low_ = narrow.low;
    high_ = narrow.high;
    if (high_ < low_) throw CoderError{MSG_BAD_RANGE};
    renormalise();
}

IVC_SYMBOL_STEP int32_t IntervalDecoder::decode_in_proper_row(const int32_t* cf, int32_t K, const uint16_t* lookup,
                                                              Reciprocal reciprocal)
{
    const int32_t total = cf[K];
    const int32_t range = high_ - low_ + 1;
    int32_t s;
    if (lookup == nullptr) {
        s = first_letter_above(cf, 1, K, range, (value_ - low_ + 1) * total);
    } else {
        // The lookup names the first letter whose entry lies above its
        // bucket's start; cf[K] = total > cum ends the walk.
        const int32_t cum = ((value_ - low_ + 1) * total - 1) / range;
        s = lookup[cum >> LETTER_LOOKUP_SHIFT];
        while (cf[s] <= cum) ++s;
    }
    narrow_and_renormalise(cf, 1, K, s, [reciprocal](int32_t n) { return divide(n, reciprocal); });
    return s;
}

int32_t IntervalDecoder::decode_symbol(const int32_t* cf, int32_t K)
{
    // A table of zeros is left to the search, which finds no letter for it.
    if (!table_is_proper(cf, K) && !table_is_all_zero(cf, K)) throw CoderError{MSG_IMPROPER_TABLE};
    return decode_in_checked_table(cf, 1, K);
}

// The coding runs, friends of the decoder (they inline its symbol steps).
struct DecoderRuns {

    // A table the tile build kept is proper; any other row is looked at first.
    static IVC_SYMBOL_STEP int32_t decode_run(IntervalDecoder& decoder, const double* freq, int32_t N, int32_t K, int32_t* cf,
                                       double* letters, bool avx2_tiles)
    {
        return walk_rows(freq, N, K, cf, TableFor::Decoder, avx2_tiles,
                         [&](int32_t j, const int32_t* table, int32_t stride, bool from_tile) {
                             letters[j] = from_tile ? decoder.decode_in_checked_table(table, stride, K)
                                                    : decoder.decode_symbol(table, K);
                             return decoder.resolved() < decoder.nbits();  // the stop rule
                         });
    }

    // A proper table is decoded through its lookup and reciprocal, an all-zero one
    // goes to the search (which fails on it with the bad-symbol report), any
    // other fails as decode_symbol fails on it. Without lookups every position
    // takes the plain search and divisions (the path the fast one is held to).
    static IVC_SYMBOL_STEP int32_t decode_indexed_run(IntervalDecoder& decoder, const int32_t* rows, int32_t N,
                                               IndexedTables& tables, double* letters)
    {
        for (int32_t j = 0; j < N; ++j) {
            RowTable kind;
            const uint16_t* lookup = nullptr;
            const int32_t* cf = indexed_table(tables, rows[j], TableFor::Decoder, &kind, &lookup);
            if (kind == RowTable::Improper) throw CoderError{MSG_IMPROPER_TABLE};
            letters[j] = kind == RowTable::Proper && tables.with_lookups
                             ? decoder.decode_in_proper_row(cf, tables.K, lookup,
                                                            tables.reciprocals[tables.slot_of_row[rows[j]]])
                             : decoder.decode_in_checked_table(cf, 1, tables.K);  // the zeros' bad symbol
            if (decoder.resolved() >= decoder.nbits()) return j + 1;  // the stop rule
        }
        return N;
    }

#if IVC_LZCNT_COMPILED
    static IVC_TARGET_LZCNT int32_t decode_run_lzcnt(IntervalDecoder& decoder, const double* freq, int32_t N, int32_t K,
                                              int32_t* cf, double* letters, bool avx2_tiles)
    {
        return DecoderRuns::decode_run(decoder, freq, N, K, cf, letters, avx2_tiles);
    }

    static IVC_TARGET_LZCNT int32_t decode_indexed_run_lzcnt(IntervalDecoder& decoder, const int32_t* rows, int32_t N,
                                                      IndexedTables& tables, double* letters)
    {
        return DecoderRuns::decode_indexed_run(decoder, rows, N, tables, letters);
    }
#endif

};

int32_t decode_sequence(IntervalDecoder& decoder, const double* freq, int32_t N, int32_t K, int32_t* cf,
                        double* letters, CodePaths paths)
{
    if (N > MAX_POSITIONS) throw CoderError{MSG_TOO_MANY_POSITIONS};
#if IVC_LZCNT_COMPILED
    if (paths.lzcnt) return DecoderRuns::decode_run_lzcnt(decoder, freq, N, K, cf, letters, paths.avx2_tiles);
#endif
    return DecoderRuns::decode_run(decoder, freq, N, K, cf, letters, paths.avx2_tiles);
}

int32_t decode_indexed(IntervalDecoder& decoder, const int32_t* rows, int32_t N, IndexedTables& tables,
                       double* letters, [[maybe_unused]] CodePaths paths)
{
    if (N > MAX_POSITIONS) throw CoderError{MSG_TOO_MANY_POSITIONS};
#if IVC_LZCNT_COMPILED
    if (paths.lzcnt) return DecoderRuns::decode_indexed_run_lzcnt(decoder, rows, N, tables, letters);
#endif
    return DecoderRuns::decode_indexed_run(decoder, rows, N, tables, letters);
}

}  // namespace ivc
