#include "decoder/interval_decoder.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/build_cf.h"
#include "model/exact_division.h"
#include "model/renormalisation.h"
#include "model/row_walk.h"

#if defined(__GNUC__) || defined(__clang__)
#define IVC_NOT_INLINED __attribute__((noinline))
#else
#define IVC_NOT_INLINED
#endif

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
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    __m128d is_one[4];
    __m128d is_plain = _mm_castsi128_pd(_mm_set1_epi32(-1));
    IVC_UNROLLED
    for (int32_t i = 0; i < 4; ++i) {
        const __m128d pair = _mm_loadu_pd(e + 2 * i);
        is_one[i] = _mm_cmpeq_pd(pair, one);
        is_plain = _mm_and_pd(is_plain, _mm_or_pd(is_one[i], _mm_cmpeq_pd(pair, zero)));
    }
    if (_mm_movemask_pd(is_plain) != 3) return 0x100u;
    // One 32-bit half of each element's mask, the last element first:
    // packed to bytes, e[7] lands in bit 0 of the byte mask and e[0] in bit 7.
    const __m128i last_four = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(is_one[3]), _mm_castpd_ps(is_one[2]), _MM_SHUFFLE(0, 2, 0, 2)));
    const __m128i first_four = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(is_one[1]), _mm_castpd_ps(is_one[0]), _MM_SHUFFLE(0, 2, 0, 2)));
    const __m128i words = _mm_packs_epi32(last_four, first_four);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(words, words))) & 0xFFu;
#else
    uint32_t ones = 0;
    uint32_t plain = 0;
    for (int32_t i = 0; i < 8; ++i) {
        ones |= static_cast<uint32_t>(e[i] == 1.0) << (7 - i);
        plain |= static_cast<uint32_t>(e[i] == 1.0 || e[i] == 0.0) << i;
    }
    return plain == 0xFFu ? ones : 0x100u;
#endif
}

int32_t checked_bit(double b)
{
    if (!is_valid_bit(b)) throw CoderError{MSG_BAD_INPUT_BIT};
    return truncated_bit(b);
}

constexpr int32_t SHORT_TABLE = 32;

// Where the step for few letters reads entries 1..32 of a kept table of K
// letters (stride TILE_ROWS): those past K at K's, the total.
struct TileEntryPlaces {
    int32_t at[SHORT_TABLE];
    explicit TileEntryPlaces(int32_t K)
    {
        for (int32_t k = 1; k <= SHORT_TABLE; ++k) at[k - 1] = std::min(k, K) * TILE_ROWS;
    }
};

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

#if IVC_SSE2_SEARCH_COMPILED
// The low 32 bits of each lane's product; SSE2 multiplies only the even
// lanes, so the odd ones go through a shift. REQUIRES each product < 2^32.
IVC_SYMBOL_STEP __m128i products_32(__m128i entries, __m128i range)
{
    const __m128i even = _mm_mul_epu32(entries, range);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(entries, 32), range);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The number of entries below the target from their compares (all ones in
// a lane below it), four entries to a vector, `groups` vectors (2, 4 or 8).
// On a non-decreasing table the entries below the target come first, so the
// compares packed to one bit each form a run of ones from bit 0: its length is
// the count, found by one bit scan instead of a sum across the lanes.
IVC_SYMBOL_STEP int32_t run_of_entries_below(const __m128i* below, int32_t groups)
{
    uint64_t mask = 0;
    IVC_UNROLLED
    for (int32_t g = 0; g < groups; g += 4) {
        // Saturating packs keep 0 and -1: two vectors to 8 lanes of 16 bits,
        // then four to 16 bytes, in the order of the entries.
        const __m128i first = _mm_packs_epi32(below[g], below[g + 1]);
        const __m128i second = groups - g > 2 ? _mm_packs_epi32(below[g + 2], below[g + 3]) : _mm_setzero_si128();
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(first, second))))
                << (4 * g);
    }
    // At most 32 entries: ~mask is never 0.
    const uint64_t above = ~mask;
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(above);
#else
    int32_t n = 0;
    while ((above >> n & 1u) == 0) ++n;
    return n;
#endif
}

// first_letter_above on a table whose entry k (1 <= k <= width, width a
// multiple of 4) lies at cf[offsets[k - 1]]; past K the offsets point at the
// total, which never lies below the target. The entries below the target are
// counted four at a time, with independent compares, instead of one after the
// other; the loads do not wait for the interval, only the compares do.
IVC_SYMBOL_STEP int32_t first_letter_above_sse2(const int32_t* cf, const int32_t* offsets, int32_t width,
                                                int32_t range, int32_t target)
{
    const __m128i by = _mm_set1_epi32(range);
    const __m128i limit = _mm_set1_epi32(target);
    __m128i below[SHORT_TABLE / 4];
    IVC_UNROLLED
    for (int32_t k = 0; k < width; k += 4) {
        const __m128i entries = _mm_setr_epi32(cf[offsets[k]], cf[offsets[k + 1]], cf[offsets[k + 2]],
                                               cf[offsets[k + 3]]);
        // All ones (-1) in each lane whose product lies below the target.
        below[k / 4] = _mm_cmplt_epi32(products_32(entries, by), limit);
    }
    return 1 + run_of_entries_below(below, width / 4);
}

// first_letter_above_sse2 over ENTRIES entries (16 or 32) of a table whose
// entry k lies at cf[k * stride], returning 4 (s - 1), four times the entries
// below the target. The entries are loaded straight into the even lanes that
// SSE2 multiplies, two vectors of two for every four entries, and the odd
// products are shifted into the odd lanes: fewer steps than shuffling the
// products apart and back. The compares mark the entries at or above the
// target (product > target - 1): the last entry, the total, always is, so the
// first marked entry ends the run without a stop bit or an inversion.
// With entry_at, a table of fewer letters: entry k lies at cf[entry_at[k - 1]],
// and those past K at K's, the total, which is marked as the last one is.
// SSE41_PRODUCTS: each four entries are multiplied as one vector of 32-bit
// products instead, which the runs' copies compiled with SSE4.1 make one
// instruction (its intrinsic would not inline into the step, compiled for
// every copy): two steps fewer on the chain from the range to the compares.
template <int32_t ENTRIES, bool SSE41_PRODUCTS = false>
IVC_SYMBOL_STEP int64_t entries_below_sse2(const int32_t* cf, int32_t stride, int32_t range, int32_t target,
                                           const int32_t* entry_at = nullptr)
{
    static_assert(ENTRIES == 16 || ENTRIES == 32, "sixteen entries to a mask");
    const __m128i by = _mm_set1_epi32(range);
    const __m128i limit = _mm_set1_epi32(target - 1);
    const int64_t step = stride;
    const auto entry = [&](int32_t k) { return entry_at != nullptr ? cf[entry_at[k - 1]] : cf[k * step]; };
    __m128i above[ENTRIES / 4];
    IVC_UNROLLED
    for (int32_t k = 1; k <= ENTRIES; k += 4) {
        __m128i products;
        if constexpr (SSE41_PRODUCTS) {
            const __m128i entries = _mm_setr_epi32(entry(k), entry(k + 1), entry(k + 2), entry(k + 3));
            products = reinterpret_cast<__m128i>(reinterpret_cast<__v4su>(entries) * reinterpret_cast<__v4su>(by));
        } else {
            const __m128i even = _mm_unpacklo_epi64(_mm_cvtsi32_si128(entry(k)), _mm_cvtsi32_si128(entry(k + 2)));
            const __m128i odd =
                _mm_unpacklo_epi64(_mm_cvtsi32_si128(entry(k + 1)), _mm_cvtsi32_si128(entry(k + 3)));
            // Each product is below 2^30: the even ones leave their high halves 0.
            products = _mm_or_si128(_mm_mul_epu32(even, by), _mm_slli_epi64(_mm_mul_epu32(odd, by), 32));
        }
        above[k / 4] = _mm_cmpgt_epi32(products, limit);
    }
    // Saturating packs keep 0 and -1: each sixteen compares to sixteen bytes
    // in the order of the entries, one mask bit each (the total's always
    // set), four times the bit scan the letter's offset (two packs and one
    // mask in place of four masks and their shifts on the chain).
    const __m128i bytes =
        _mm_packs_epi16(_mm_packs_epi32(above[0], above[1]), _mm_packs_epi32(above[2], above[3]));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(bytes));
    if constexpr (ENTRIES == 32) {
        const __m128i more =
            _mm_packs_epi16(_mm_packs_epi32(above[4], above[5]), _mm_packs_epi32(above[6], above[7]));
        mask |= static_cast<uint32_t>(_mm_movemask_epi8(more)) << 16;
    }
#if defined(__GNUC__) || defined(__clang__)
    // Through unsigned 32 bits: from int the compiler sign-extends, on the chain.
    return int64_t{4} * static_cast<uint32_t>(__builtin_ctz(mask));
#else
    int64_t n = 0;
    while ((mask >> n & 1u) == 0) ++n;
    return 4 * n;
#endif
}

// The plan of first_letter_above_sampled for K letters and a stride.
SampledSearch sampled_search_for(int32_t K, int32_t stride)
{
    SampledSearch plan{};
    while ((int64_t{16} << plan.block_shift) < K) ++plan.block_shift;
    for (int32_t i = 0; i < 16; ++i) {
        plan.ends[i] = static_cast<int32_t>(std::min<int64_t>(int64_t{i + 1} << plan.block_shift, K) * stride);
    }
    return plan;
}

// The blocks' ends wait for nothing but the range. Inside the block the
// entries are compared with cum = (target - 1) / range instead (c * range <
// target exactly when c <= cum), a division that runs beside the first step:
// sixteen entries a sixteenth of the block apart at once, while the block
// holds sixteen or more, then halves, each a load, a compare and a move (no
// branch on the data). The same letter as first_letter_above on a
// non-decreasing table.
// REQUIRES K > SHORT_TABLE, plan = sampled_search_for(K, stride),
// 1 <= target <= cf[K] * range.
IVC_SYMBOL_STEP int32_t first_letter_above_sampled(const int32_t* cf, int32_t stride, int32_t K,
                                                   const SampledSearch& plan, int32_t range, int32_t target)
{
    IVC_REQUIRE(K > SHORT_TABLE && target >= 1 && int64_t{cf[int64_t{K} * stride]} * range >= target);
    // Each entry alone in a 64-bit lane: one multiplication of the even
    // lanes gives its whole product.
    const __m128i by = _mm_set1_epi32(range);
    const __m128i limit = _mm_set1_epi32(target);
    __m128i below[4];
    IVC_UNROLLED
    for (int32_t g = 0; g < 4; ++g) {
        const int32_t* ends = plan.ends + 4 * g;
        const __m128i first = _mm_unpacklo_epi64(_mm_cvtsi32_si128(cf[ends[0]]), _mm_cvtsi32_si128(cf[ends[1]]));
        const __m128i second = _mm_unpacklo_epi64(_mm_cvtsi32_si128(cf[ends[2]]), _mm_cvtsi32_si128(cf[ends[3]]));
        // The four products (each below 2^30) back in lanes 0..3.
        const __m128i products = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_mul_epu32(first, by)),
                                                                 _mm_castsi128_ps(_mm_mul_epu32(second, by)),
                                                                 _MM_SHUFFLE(2, 0, 2, 0)));
        below[g] = _mm_cmplt_epi32(products, limit);
    }
    const int32_t cum = (target - 1) / range;
    // Entry K lies above cum, so fewer than sixteen ends lie below it. The
    // letter is in the block after them: in the whole block that ends where
    // it ends (at K at most), whose first entry, at `at`, lies below.
    const int32_t block = 1 << plan.block_shift;
    int32_t at = std::min(run_of_entries_below(below, 4) << plan.block_shift, K - block);
    // Each step keeps the letter in a block whose last entry lies above cum,
    // so every entry read lies within the first block, at K at most.
    const __m128i above_cum = _mm_set1_epi32(cum + 1);
    int32_t shift = plan.block_shift;
    for (; shift >= 4; shift -= 4) {
        const int32_t* start = cf + int64_t{at} * stride;
        const int64_t step = int64_t{stride} << (shift - 4);
        __m128i within[4];
        IVC_UNROLLED
        for (int32_t g = 0; g < 4; ++g) {
            const int64_t k = 4 * g + 1;
            const __m128i first =
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(start[k * step]), _mm_cvtsi32_si128(start[(k + 1) * step]));
            const __m128i second =
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(start[(k + 2) * step]), _mm_cvtsi32_si128(start[(k + 3) * step]));
            within[g] = _mm_cmplt_epi32(_mm_unpacklo_epi64(first, second), above_cum);
        }
        at += run_of_entries_below(within, 4) << (shift - 4);
    }
    const int64_t step = stride;
    for (int32_t half = (1 << shift) >> 1; half > 0; half >>= 1) {
        at = cf[(at + half) * step] <= cum ? at + half : at;
    }
    return at + 1;
}
#endif

// n / total through the reciprocal of total: the divide of the coding runs.
struct ReciprocalDivide {
    Reciprocal reciprocal;
    int32_t operator()(int32_t n) const { return divide(n, reciprocal); }
};

// The narrowing (model/renormalisation.h) under any divide.
template <class Divide>
IVC_SYMBOL_STEP Interval narrowed_under(int32_t low, int32_t high, const int32_t* cf, int32_t stride, int32_t K,
                                        int32_t s, Divide divide)
{
    return narrowed(low, high, cf, stride, K, s, divide);
}

// The same narrowing under a reciprocal, with the width multiplied by the
// multiplier first: that product is known before the letter, so from the
// letter to its bounds the chain holds one multiplication instead of two. The
// integers are the same, (cf * range) * m = cf * (range * m), and none
// overflows: cf <= 2^14, range <= 2^16, m <= 2^31.
IVC_SYMBOL_STEP Interval narrowed_under(int32_t low, int32_t high, const int32_t* cf, int32_t stride, int32_t K,
                                        int32_t s, ReciprocalDivide divide)
{
    IVC_REQUIRE(s >= 1 && s <= K && 0 <= cf[int64_t{s - 1} * stride] &&
                cf[int64_t{s - 1} * stride] <= cf[int64_t{s} * stride] &&
                cf[int64_t{s} * stride] <= cf[int64_t{K} * stride] && cf[int64_t{K} * stride] <= MAX_TOTAL);
    IVC_REQUIRE(0 <= low && low <= high && high <= CODE_MAX);
    const uint64_t step = static_cast<uint64_t>(high - low + 1) * divide.reciprocal.multiplier;
    const int32_t shift = divide.reciprocal.shift;
    const auto share = [&](int32_t k) {
        return static_cast<int32_t>((static_cast<uint64_t>(cf[int64_t{k} * stride]) * step) >> shift);
    };
    if (K == 2 && cf[0] == 0) {
        // As narrowed() does it: one product, and masks in place of a branch on the letter.
        const int32_t split = share(1);
        const int32_t second = -(s - 1);
        return Interval{low + (split & second), low + split - 1 + ((high - low - split + 1) & second)};
    }
    return Interval{low + share(s - 1), low + share(s) - 1};
}

// The entries a vector search reads after entry 0 at K letters (a multiple
// of 4 from K on), or 0 where the one-by-one count or the binary search serve
// better: up to 4 letters, above SHORT_TABLE, and where SSE2 is not compiled.
int32_t vector_search_width(int32_t K, bool vector_search)
{
    if (!IVC_SSE2_SEARCH_COMPILED || !vector_search || K <= 4 || K > SHORT_TABLE) return 0;
    return K <= 8 ? 8 : K <= 16 ? 16 : 32;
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

// The failures keep the registers inline and go on out of line with
// arguments in registers only (IntervalDecoder::report_bad_symbol).
IVC_SYMBOL_STEP void IntervalDecoder::fail(Live r, const char* message)
{
    keep(r);
    throw CoderError{message};
}

IVC_SYMBOL_STEP void IntervalDecoder::fail_bad_symbol(Live r, const int32_t* cf, int32_t stride, int32_t K,
                                                      int32_t cum)
{
    keep(r);
    report_bad_symbol(cf, stride, K, cum);
}

void IntervalDecoder::report_bad_symbol(const int32_t* cf, int32_t stride, int32_t K, int32_t cum)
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
IVC_SYMBOL_STEP void IntervalDecoder::renormalise(Live& r)
{
    IVC_REQUIRE(r.low <= r.value && r.value <= r.high);
    const Expansions e = expansions_of(r.low, r.high);
    const int32_t shifts = e.settled + e.straddles;
    if (r.ahead_count < shifts) {
        const Ahead a = refilled<true>(Ahead{r.ahead, r.ahead_count});
        r.ahead = a.bits;
        r.ahead_count = a.count;
        // An element other than 0 and 1 (or an invalid one) within reach: each
        // shift takes its element with the value it meets there.
        if (r.ahead_count < shifts) {
            keep(r);
            renormalise_by_passes();
            r = live();
            return;
        }
    }
    const uint32_t incoming = take_ahead(r, shifts);
    const uint32_t settled_value =
        ((static_cast<uint32_t>(r.value) << e.settled) & 0xFFFFu) | (incoming >> e.straddles);
    const uint32_t straddle_ones = (1u << e.straddles) - 1u;
    r.value = static_cast<int32_t>((settled_value & 0x8000u) | ((settled_value << e.straddles) & 0x7FFFu) |
                                   (incoming & straddle_ones));
    r.low = e.low;
    r.high = e.high;
    // All ones when a bit settled: the deferred ones are then resolved.
    const int32_t settled_mask = -static_cast<int32_t>(e.settled > 0);
    r.resolved += (r.pending + e.settled) & settled_mask;
    r.pending = (r.pending & ~settled_mask) + e.straddles;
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
    if (ahead_count_ > 0) {
        const auto bit = static_cast<int32_t>(ahead_ >> 63);
        ahead_ <<= 1;
        --ahead_count_;
        return 2 * value + bit;
    }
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
IVC_SYMBOL_STEP uint32_t IntervalDecoder::take_ahead(Live& r, int32_t n)
{
    IVC_REQUIRE(0 <= n && n <= r.ahead_count);
    const auto bits = static_cast<uint32_t>((r.ahead >> (63 - n)) >> 1);
    r.ahead <<= n;
    r.ahead_count -= n;
    return bits;
}

// The look-ahead topped up to at least 48 bits, unless an element other than
// 0 and 1 comes first; with BLOCKS_SUFFICE, to more than 40 (a step takes 16
// at most), so that a refill of whole blocks needs no element-by-element
// tail, and its blocks go on up to 63 bits (room for the stop bit of
// with_offset), so that refills come less often: measured faster in every run
// but the one for 2 letters (at 0.4 bits a letter its refills are rare anyway),
// and in the indexed runs by 9-17 %.
// Either way the same bits follow in the same order. Taken and returned by
// value, so that a run keeps it in registers.
template <bool BLOCKS_SUFFICE>
IVC_SYMBOL_STEP IntervalDecoder::Ahead IntervalDecoder::refilled(Ahead a)
{
    constexpr int32_t FULL = BLOCKS_SUFFICE ? 41 : 48;
    constexpr int32_t BLOCKS_UP_TO = BLOCKS_SUFFICE ? 63 : 48;
    // Eight elements at a time while they are all exactly 0 or 1; anything
    // else, and the end of the input, go element by element below.
    while (a.count <= BLOCKS_UP_TO - 8 && nbits_ - next_index_ >= 8) {
        const uint32_t byte = eight_plain_bits(bits_ + next_index_);
        if (byte > 0xFFu) break;
        a.bits |= uint64_t{byte} << (56 - a.count);
        a.count += 8;
        next_index_ += 8;
    }
    while (a.count < FULL) {
        uint64_t bit;
        if (next_index_ < nbits_) {
            const double b = bits_[next_index_];
            if (!is_plain_bit(b)) return a;  // read at its shift, or failed there
            bit = static_cast<uint64_t>(b == 1.0);
            ++next_index_;
        } else {
            filler_bit_ = 1 - filler_bit_;
            bit = static_cast<uint64_t>(filler_bit_);
        }
        a.bits |= bit << (63 - a.count);
        ++a.count;
    }
    return a;
}

// refilled as a call of its own, for the step for two letters:
// inlined there, its registers pushed more of the run's chain onto the stack
// (measured 2-4 % slower at two letters), and a refill is rare (once in about
// 100 letters of the benchmark's rows at 0.4 bits a letter). The step for
// sixteen letters hands the rest of its step to renormalise_apart instead.
template <bool BLOCKS_SUFFICE>
IVC_NOT_INLINED IntervalDecoder::Ahead IntervalDecoder::refilled_apart(Ahead a)
{
    return refilled<BLOCKS_SUFFICE>(a);
}

// decode_in_checked_table at K = 2, with the registers' invariants doing the
// work of its checks. With offset = value - low <= high - low and
// split = floor(cf[1] * range / total), cf[1] * range < (offset + 1) * total
// exactly when split <= offset: the letter is 2 then, and the search's two
// products are not needed. Both letters' intervals are then never empty
// (range > MAX_TOTAL between letters), and the letter is never above 2 while
// total >= 1; a table of zeros fails as the search fails on it.
// The renormalisation moves offset as it moves low and high: every expansion
// doubles it and shifts in the next bit (a half or a quarter is taken from
// both), so value afterwards is the new low plus offset with the bits taken.
// The expansions are counted by the short chain where leading zeros take one
// cycle (FAST_LEADING_ZEROS, the LZCNT copy); through BSR, as the baseline copy
// counts them, expansions_of measured faster (20.5 ns a letter against 33).
// REQUIRES cf[0] = 0 and a table that is proper or all zeros, with entry k at
// cf[k * stride]; r between letters.
template <bool FAST_LEADING_ZEROS>
IVC_SYMBOL_STEP int32_t IntervalDecoder::decode_two_letters(Live& r, const int32_t* cf, int32_t stride,
                                                            const uint32_t* multipliers)
{
    const int32_t total = cf[int64_t{2} * stride];
    const int32_t range = r.high - r.low + 1;
    // A table of zeros has no letter; its target is 0 (as the search reports it).
    if (total == 0) fail_bad_symbol(r, cf, stride, 2, ((r.value - r.low + 1) * total - 1) / range);
    const Reciprocal reciprocal = row_reciprocal_of(total, multipliers);
    IVC_REQUIRE(cf[0] == 0 && 0 <= cf[stride] && cf[stride] <= total && total <= MAX_TOTAL);
    IVC_REQUIRE(r.low <= r.value && r.value <= r.high && r.high - r.low + 1 > MAX_TOTAL);
    // The entry times the multiplier waits for nothing of the interval.
    const uint64_t scaled_entry = static_cast<uint64_t>(cf[stride]) * reciprocal.multiplier;
    const int32_t offset = r.value - r.low;
    const auto split = static_cast<int32_t>((scaled_entry * static_cast<uint64_t>(range)) >> reciprocal.shift);
    const int32_t second = -static_cast<int32_t>(split <= offset);  // all ones for letter 2, else 0
    const int32_t low_share = split & second;
    const int32_t low = r.low + low_share;
    const int32_t high = r.low + split - 1 + ((range - split) & second);
    IVC_REQUIRE(r.low <= low && low <= high && high <= r.high);
    const Expansions e = FAST_LEADING_ZEROS ? expansions_short_chain(low, high) : expansions_of(low, high);
    const int32_t shifts = e.settled + e.straddles;
    r.low = low;
    r.high = high;
    const int32_t narrowed_offset = offset - low_share;
    if (r.ahead_count < shifts) {
        const Ahead a = refilled_apart<false>(Ahead{r.ahead, r.ahead_count});
        r.ahead = a.bits;
        r.ahead_count = a.count;
        if (r.ahead_count < shifts) {
            keep(r);
            renormalise_by_passes();
            r = live();
            return 1 - second;
        }
    }
    const uint32_t incoming = take_ahead(r, shifts);
    r.value = e.low + static_cast<int32_t>((static_cast<uint32_t>(narrowed_offset) << shifts) | incoming);
    r.low = e.low;
    r.high = e.high;
    const int32_t settled_mask = -static_cast<int32_t>(e.settled > 0);
    r.resolved += (r.pending + e.settled) & settled_mask;
    r.pending = (r.pending & ~settled_mask) + e.straddles;
    return 1 - second;
}

// decode_in_checked_table at 3 to 32 letters on the offset form of
// decode_two_letters, which the run carries: r.value holds value - low
// (with_offset), so that the chain has no subtraction and the compiler one
// value fewer to relate.
// With offset = value - low <= high - low the target (offset + 1) * total is at
// most cf[K] * range, so the search finds a letter of 1..K whenever total >= 1;
// that letter's entries differ (cf[s - 1] * range < target <= cf[s] * range),
// and as range > MAX_TOTAL >= total their shares of range differ by at least
// one: its interval is never empty. A table of zeros fails as the search fails
// on it. The expansions are counted as decode_two_letters counts them.
// FIXED_K: 16, K known to the compiler (given at run time, the step compiled
// to other code there), or 0 for K_given letters, whose vector search reads
// ENTRIES entries (16 below sixteen letters, 32 above), entry k at
// cf[entry_at[k - 1]].
// REQUIRES cf[0] = 0 and a table that is proper or all zeros, with entry k at
// cf[k * stride]; r between letters; for FIXED_K = 0, 3 <= K_given <= ENTRIES
// and with the vector search entry_at[k - 1] = min(k, K_given) * stride for
// k = 1..ENTRIES.
template <bool FAST_LEADING_ZEROS, int32_t FIXED_K, int32_t ENTRIES, bool SSE41_PRODUCTS>
IVC_SYMBOL_STEP int32_t IntervalDecoder::decode_few_letters(Live& r, const int32_t* cf, int32_t stride,
                                                            [[maybe_unused]] int32_t K_given,
                                                            [[maybe_unused]] const int32_t* entry_at,
                                                            const uint32_t* multipliers,
                                                            [[maybe_unused]] bool vector_search)
{
    static_assert((FIXED_K == 16 && ENTRIES == 16) || (FIXED_K == 0 && (ENTRIES == 16 || ENTRIES == 32)),
                  "sixteen letters, or no more than the entries searched");
    const int32_t K = FIXED_K > 0 ? FIXED_K : K_given;
    IVC_REQUIRE(FIXED_K == 16 ||
                (K >= 3 && K <= ENTRIES && (!vector_search || entry_at[ENTRIES - 1] == K * stride)));
    const int32_t total = cf[int64_t{K} * stride];
    const int32_t range = r.high - r.low + 1;
    const int32_t offset = r.value;
    const int32_t target = (offset + 1) * total;
    // A table of zeros (target 0) has no letter.
    if (total == 0) fail_bad_symbol(with_value(r), cf, stride, K, (target - 1) / range);
    const Reciprocal reciprocal = row_reciprocal_of(total, multipliers);
    IVC_REQUIRE(cf[0] == 0 && total <= MAX_TOTAL);
    IVC_REQUIRE(0 <= offset && offset <= r.high - r.low && range > MAX_TOTAL);
    // The width times the multiplier waits for nothing of the search.
    const uint64_t step = static_cast<uint64_t>(range) * reciprocal.multiplier;
    // Both entries from one address: with the letter itself the compiler
    // kept a second copy of it on the stack, on the chain.
    int32_t s;
    const int32_t* entries;
#if IVC_SSE2_SEARCH_COMPILED
    if (vector_search) {
        const int64_t four_below = entries_below_sse2<ENTRIES, SSE41_PRODUCTS>(cf, stride, range, target,
                                                                              FIXED_K == 16 ? nullptr : entry_at);
        s = static_cast<int32_t>(four_below >> 2) + 1;
        entries = reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(cf) + four_below * stride);
    } else
#endif
    {
        s = first_letter_above(cf, stride, K, range, target);
        entries = cf + int64_t{s - 1} * stride;
    }
    IVC_REQUIRE(s >= 1 && s <= K);
    const auto low_share = static_cast<int32_t>((static_cast<uint64_t>(entries[0]) * step) >> reciprocal.shift);
    const auto high_share = static_cast<int32_t>((static_cast<uint64_t>(entries[stride]) * step) >> reciprocal.shift);
    const int32_t low = r.low + low_share;
    const int32_t high = r.low + high_share - 1;
    IVC_REQUIRE(r.low <= low && low <= high && high <= r.high);
    const Expansions e = FAST_LEADING_ZEROS ? expansions_short_chain(low, high) : expansions_of(low, high);
    r.value = offset - low_share;  // from the narrowed low
    // Fewer bits ahead than shifts exactly when the stop bit shifts out
    // (shifts <= 16, and the bits below it are 0). The rest of such a step
    // (once in some letters) is a call that renormalises a copy of all the
    // registers, so that none of them lives across a call and r's address
    // is never taken: the run keeps them in registers.
    if ((r.ahead << (e.settled + e.straddles)) == 0) {
        r.low = low;
        r.high = high;
        Live apart = r;
        renormalise_apart(apart);
        r = apart;
        return s;
    }
    renormalise_in_offset_form(r, e);
    return s;
}

// The renormalisation of a narrowed interval e in the offset form, value
// holding the narrowed value - low, once the look-ahead holds its bits.
IVC_SYMBOL_STEP void IntervalDecoder::renormalise_in_offset_form(Live& r, const Expansions& e)
{
    const int32_t shifts = e.settled + e.straddles;
    IVC_REQUIRE((r.ahead << shifts) != 0);
    const auto incoming = static_cast<uint32_t>((r.ahead >> (63 - shifts)) >> 1);
    r.ahead <<= shifts;
    r.value = static_cast<int32_t>((static_cast<uint32_t>(r.value) << shifts) | incoming);
    r.low = e.low;
    r.high = e.high;
    const int32_t settled_mask = -static_cast<int32_t>(e.settled > 0);
    r.resolved += (r.pending + e.settled) & settled_mask;
    r.pending = (r.pending & ~settled_mask) + e.straddles;
}

// The rest of decode_few_letters on the narrowed registers r (offset
// form) when the look-ahead is short: refilled, or, with an element other
// than 0 and 1 within reach, the renormalisation pass by pass.
IVC_NOT_INLINED void IntervalDecoder::renormalise_apart(Live& r)
{
    const Expansions e = expansions_of(r.low, r.high);
    r.ahead = with_stop_bit(refilled<true>(without_stop_bit(r.ahead)));
    if ((r.ahead << (e.settled + e.straddles)) == 0) {
        keep(with_value(r));
        renormalise_by_passes();
        r = with_offset(live());
        return;
    }
    renormalise_in_offset_form(r, e);
}

template <class Divide>
IVC_SYMBOL_STEP int32_t IntervalDecoder::decode_in_checked_table(Live& r, const int32_t* cf, int32_t stride,
                                                                 int32_t K, Divide divide,
                                                                 [[maybe_unused]] int32_t width,
                                                                 [[maybe_unused]] const int32_t* offsets,
                                                                 [[maybe_unused]] const SampledSearch* sampled)
{
    const int32_t total = cf[int64_t{K} * stride];
    const int32_t range = r.high - r.low + 1;
    // The letter's target cum is (target - 1) / range; the search needs only target.
    const int32_t target = (r.value - r.low + 1) * total;
    // A table of zeros (target 0) has no letter.
    int32_t s = K + 1;
    if (total > 0) {
#if IVC_SSE2_SEARCH_COMPILED
        if (width > 0) {
            s = first_letter_above_sse2(cf, offsets, width, range, target);
        } else if (sampled != nullptr) {
            s = first_letter_above_sampled(cf, stride, K, *sampled, range, target);
        } else {
            s = first_letter_above(cf, stride, K, range, target);
        }
#else
        s = first_letter_above(cf, stride, K, range, target);
#endif
    }
    if (s > K) fail_bad_symbol(r, cf, stride, K, (target - 1) / range);
    narrow_and_renormalise(r, cf, stride, K, s, divide);
    return s;
}

// The encoder's narrowing to letter s (model/renormalisation.h), then its
// renormalisation. divide(n) is n / total, truncated.
template <class Divide>
IVC_SYMBOL_STEP void IntervalDecoder::narrow_and_renormalise(Live& r, const int32_t* cf, int32_t stride, int32_t K,
                                                             int32_t s, Divide divide)
{
    const Interval narrow = narrowed_under(r.low, r.high, cf, stride, K, s, divide);
    r.low = narrow.low;
    r.high = narrow.high;
    if (r.high < r.low) fail(r, MSG_BAD_RANGE);
    renormalise(r);
}

IVC_SYMBOL_STEP int32_t IntervalDecoder::decode_in_proper_row(Live& r, const int32_t* cf, int32_t K,
                                                              const uint16_t* lookup, Reciprocal reciprocal)
{
    const int32_t total = cf[K];
    const int32_t range = r.high - r.low + 1;
    int32_t s;
    if (lookup == nullptr) {
        s = first_letter_above(cf, 1, K, range, (r.value - r.low + 1) * total);
    } else {
        // The lookup names the first letter whose entry lies above its
        // bucket's start; cf[K] = total > cum ends the walk.
        const int32_t cum = ((r.value - r.low + 1) * total - 1) / range;
        s = lookup[cum >> LETTER_LOOKUP_SHIFT];
        while (cf[s] <= cum) ++s;
    }
    narrow_and_renormalise(r, cf, 1, K, s, ReciprocalDivide{reciprocal});
    return s;
}

int32_t IntervalDecoder::decode_symbol(const int32_t* cf, int32_t K)
{
    // A table of zeros is left to the search, which finds no letter for it.
    if (!table_is_proper(cf, K) && !table_is_all_zero(cf, K)) throw CoderError{MSG_IMPROPER_TABLE};
    Live r = live();
    const int32_t total = cf[K];
    const int32_t s = decode_in_checked_table(r, cf, 1, K, [total](int32_t n) { return n / total; });
    keep(r);
    return s;
}

namespace {

// Console text kept for later, without taking memory.
struct HeldLine {
    Console host;
    char text[256] = {};
    size_t length = 0;
};

void hold_line(void* context, const char* line)
{
    auto* held = static_cast<HeldLine*>(context);
    const size_t room = sizeof held->text - 1 - held->length;
    const size_t count = std::min(std::strlen(line), room);
    std::memcpy(held->text + held->length, line, count);
    held->length += count;
    held->text[held->length] = '\0';
}

}  // namespace

// The coding runs, friends of the decoder (they inline its symbol steps).
struct DecoderRuns {

    // A table the tile build kept is proper; any other row is looked at first.
    // The registers stay in locals over the whole walk.
    // With a vector search, the tables the tile build kept are searched
    // through the offsets of their entries (stride TILE_ROWS), block-wise above
    // SHORT_TABLE letters; the other rows, in cf, take the one-by-one count or
    // the binary search. FIXED_K, where above 0, is K known to the compiler:
    // the copies for two and sixteen letters take steps of their own
    // (decode_two_letters, decode_few_letters, the latter reading a kept
    // table's entries at fixed places, with no offsets). FIXED_K below 0: the
    // copies for 3 to 15 letters (UP_TO_16_LETTERS) and 17 to 32
    // (UP_TO_32_LETTERS) with the vector search take the step for sixteen,
    // over -FIXED_K entries, a kept table's entries past K read at K's (the
    // total).
    // FAST_LEADING_ZEROS: the copy compiled with LZCNT; SSE41_PRODUCTS, the
    // copy for sixteen letters compiled with SSE4.1 too, whose vector search
    // multiplies four entries in one instruction. VECTOR_TILES: the
    // copies for 3 to 32 letters with the vector search, where the search of a
    // kept table is known without a look at the paths. SHORT_STEPS: the copies
    // for 17 to 31 letters, where two workers build ahead, take the workers'
    // walk for short steps as the copy for 16 letters does.
    static constexpr int32_t UP_TO_16_LETTERS = -16;
    static constexpr int32_t UP_TO_32_LETTERS = -SHORT_TABLE;
    static_assert(THREADED_MIN_K <= SHORT_TABLE, "from 32 letters the copy for up to 32 takes the threaded walk");
    template <int32_t FIXED_K, bool FAST_LEADING_ZEROS, bool VECTOR_TILES, bool SHORT_STEPS = false,
              bool SSE41_PRODUCTS = false>
    static IVC_SYMBOL_STEP int32_t decode_run(IntervalDecoder& decoder, const double* freq, int32_t N,
                                              int32_t K_given, int32_t* cf, double* letters, CodePaths paths)
    {
        static_assert(FIXED_K >= 0 || VECTOR_TILES, "the copies for up to 16 and 32 letters search with vectors");
        const int32_t K = FIXED_K > 0 ? FIXED_K : K_given;
        const bool vector_search = paths.vector_search;
        // The runs with the step for sixteen letters carry value as its offset from low.
        constexpr bool OFFSET_FORM = FIXED_K == 16 || FIXED_K < 0;
        const auto kept = [](IntervalDecoder::Live live) {
            return OFFSET_FORM ? IntervalDecoder::with_value(live) : live;
        };
        IntervalDecoder::Live r = OFFSET_FORM ? IntervalDecoder::with_offset(decoder.live()) : decoder.live();
        const uint32_t* multipliers = total_multipliers();
        const TileEntryPlaces entry_places(K);
        const int32_t nbits = decoder.nbits();
        const int32_t width = vector_search_width(K, vector_search);
#if IVC_SSE2_SEARCH_COMPILED
        // Above SHORT_TABLE letters the tables the tile build kept are searched
        // block-wise; the copies for two and sixteen letters take no plan.
        SampledSearch plan{};
        const bool block_wise = FIXED_K == 0 && vector_search && K > SHORT_TABLE;
        if (block_wise) plan = sampled_search_for(K, TILE_ROWS);
        const SampledSearch* sampled = block_wise ? &plan : nullptr;
#else
        const SampledSearch* sampled = nullptr;
#endif
        int32_t offsets[SHORT_TABLE];
        for (int32_t k = 1; k <= width; ++k) offsets[k - 1] = std::min(k, K) * TILE_ROWS;
        // The one line a decoding step prints (the bad symbol's) is held
        // until the walk has ended, and its workers with it, then printed
        // before the failure goes on: the host is called from the calling
        // thread only, with no worker running.
        HeldLine held;
        held.host = decoder.console_;
        decoder.console_ = Console{hold_line, &held};
        int32_t decoded;
        try {
            // The copies with the step for sixteen letters build the next tile
            // in two passes between their steps where the walk builds ahead (up
            // to TILE_AHEAD_MAX_K letters, model/row_walk.h): measured faster
            // there only. With workers, the copies for 16 to 31 letters take
            // the walk for short steps. The copies for sixteen letters ask for
            // the matrix lines of a tile further on between their steps.
            decoded = walk_rows<OFFSET_FORM, false, FIXED_K == 16 || SHORT_STEPS, FIXED_K == 16>(
                freq, N, K, cf, TableFor::Decoder, paths,
                [&](int32_t j, const int32_t* table, int32_t stride, bool from_tile) IVC_STEP_LAMBDA {
                    if (!from_tile && !table_is_proper(table, K) && !table_is_all_zero(table, K)) {
                        decoder.fail(kept(r), MSG_IMPROPER_TABLE);
                    }
                    if constexpr (FIXED_K == 2) {
                        letters[j] = decoder.decode_two_letters<FAST_LEADING_ZEROS>(r, table, stride, multipliers);
                    } else if constexpr (FIXED_K == 16) {
                        const bool vector_step = VECTOR_TILES ? from_tile : from_tile && width > 0;
                        letters[j] = decoder.decode_few_letters<FAST_LEADING_ZEROS, 16, 16, SSE41_PRODUCTS>(
                            r, table, stride, K, nullptr, multipliers, vector_step);
                    } else if constexpr (FIXED_K < 0) {
                        // The rows after the tiles (in cf) take the count.
                        letters[j] = decoder.decode_few_letters<FAST_LEADING_ZEROS, 0, -FIXED_K>(
                            r, table, stride, K, entry_places.at, multipliers, from_tile);
                    } else {
                        // The reciprocal depends on the table alone: computed beside the
                        // chain, it turns the narrowing's divisions into multiplications.
                        const Reciprocal reciprocal = row_reciprocal_of(table[int64_t{K} * stride], multipliers);
                        letters[j] = decoder.decode_in_checked_table(
                            r, table, stride, K, ReciprocalDivide{reciprocal}, from_tile ? width : 0, offsets,
                            from_tile ? sampled : nullptr);
                    }
                    return r.resolved < nbits;  // the stop rule
                },
                [] { return false; });  // a decoding step calls nothing of the host
        } catch (const CoderError&) {
            // A row's scaling failed: the decoder stands after the positions before it.
            decoder.keep(kept(r));
            decoder.console_ = held.host;
            if (held.length > 0) held.host.print(held.text);
            throw;
        }
        decoder.keep(kept(r));
        decoder.console_ = held.host;
        return decoded;
    }

    // A proper table is decoded through its lookup and reciprocal, an all-zero one
    // goes to the search (which fails on it with the bad-symbol report), any
    // other fails as decode_symbol fails on it. Without lookups every position
    // takes the plain search and divisions (the path the fast one is held to).
    // FIXED_K 2 and 16 (with lookups only): the proper and all-zero tables take
    // the steps of the runs for two and sixteen letters instead, the latter in
    // its offset form and with the vector search where `vector_search` asks
    // for it (SSE41_PRODUCTS as in decode_run); those steps fail on a table
    // of zeros as the search does.
    template <int32_t FIXED_K, bool FAST_LEADING_ZEROS, bool SSE41_PRODUCTS = false>
    static IVC_SYMBOL_STEP int32_t decode_indexed_run(IntervalDecoder& decoder, const int32_t* rows, int32_t N,
                                                      IndexedTables& tables, double* letters,
                                                      [[maybe_unused]] bool vector_search)
    {
        constexpr bool OFFSET_FORM = FIXED_K == 16;
        const auto kept = [](IntervalDecoder::Live live) {
            return OFFSET_FORM ? IntervalDecoder::with_value(live) : live;
        };
        IVC_REQUIRE(FIXED_K == 0 || (FIXED_K == tables.K && tables.with_lookups));
        IntervalDecoder::Live r = OFFSET_FORM ? IntervalDecoder::with_offset(decoder.live()) : decoder.live();
        [[maybe_unused]] const uint32_t* multipliers = total_multipliers();
        const int32_t nbits = decoder.nbits();
        const bool asks = rows_asked_ahead(tables, N);
        for (int32_t j = 0; j < N; ++j) {
            if (asks && j + DECODER_ASKS_AHEAD < N) ask_for_decoder_row(tables, rows[j + DECODER_ASKS_AHEAD]);
            RowTable kind;
            const uint16_t* lookup = nullptr;
            const int32_t* cf;
            try {
                cf = indexed_table(tables, rows[j], TableFor::Decoder, &kind, &lookup);
            } catch (const CoderError&) {
                // The decoder stands after the positions before this one.
                decoder.keep(kept(r));
                throw;
            }
            if (kind == RowTable::Improper) decoder.fail(kept(r), MSG_IMPROPER_TABLE);
            if constexpr (FIXED_K == 2) {
                letters[j] = decoder.decode_two_letters<FAST_LEADING_ZEROS>(r, cf, 1, multipliers);
            } else if constexpr (FIXED_K == 16) {
                letters[j] =
                    decoder.decode_few_letters<FAST_LEADING_ZEROS, 16, 16, SSE41_PRODUCTS>(r, cf, 1, 16, nullptr,
                                                                                           multipliers, vector_search);
            } else if (kind == RowTable::Proper && tables.with_lookups) {
                letters[j] = decoder.decode_in_proper_row(r, cf, tables.K, lookup,
                                                          tables.reciprocals[tables.slot_of_row[rows[j]]]);
            } else {  // the plain path, and the zeros' bad symbol
                const int32_t total = cf[tables.K];
                letters[j] = decoder.decode_in_checked_table(r, cf, 1, tables.K,
                                                             [total](int32_t n) { return n / total; });
            }
            if (r.resolved >= nbits) {  // the stop rule
                decoder.keep(kept(r));
                return j + 1;
            }
        }
        decoder.keep(kept(r));
        return N;
    }

    // Each K with a copy of its own is a function of its own: in one function
    // the copies share one register allocation, and the largest spills the
    // chain of the others to memory.
    template <int32_t FIXED_K, bool VECTOR_TILES = false, bool SHORT_STEPS = false>
    static int32_t decode_run_plain(IntervalDecoder& decoder, const double* freq, int32_t N, int32_t K,
                                    int32_t* cf, double* letters, CodePaths paths)
    {
        return decode_run<FIXED_K, false, VECTOR_TILES, SHORT_STEPS>(decoder, freq, N, K, cf, letters, paths);
    }

    template <int32_t FIXED_K>
    static int32_t decode_indexed_run_plain(IntervalDecoder& decoder, const int32_t* rows, int32_t N,
                                            IndexedTables& tables, double* letters, bool vector_search)
    {
        return decode_indexed_run<FIXED_K, false>(decoder, rows, N, tables, letters, vector_search);
    }

#if IVC_LZCNT_COMPILED
    template <int32_t FIXED_K, bool VECTOR_TILES = false, bool SHORT_STEPS = false>
    static IVC_TARGET_LZCNT int32_t decode_run_lzcnt(IntervalDecoder& decoder, const double* freq, int32_t N,
                                                     int32_t K, int32_t* cf, double* letters, CodePaths paths)
    {
        return decode_run<FIXED_K, true, VECTOR_TILES, SHORT_STEPS>(decoder, freq, N, K, cf, letters, paths);
    }

#if IVC_SSE41_COMPILED
    // The copy for sixteen letters whose vector search multiplies with SSE4.1.
    static IVC_TARGET_LZCNT_SSE41 int32_t decode_run_lzcnt_sse41(IntervalDecoder& decoder, const double* freq,
                                                                 int32_t N, int32_t K, int32_t* cf, double* letters,
                                                                 CodePaths paths)
    {
        return decode_run<16, true, true, false, true>(decoder, freq, N, K, cf, letters, paths);
    }

    static IVC_TARGET_LZCNT_SSE41 int32_t decode_indexed_run_lzcnt_sse41(IntervalDecoder& decoder, const int32_t* rows,
                                                                         int32_t N, IndexedTables& tables,
                                                                         double* letters)
    {
        return decode_indexed_run<16, true, true>(decoder, rows, N, tables, letters, true);
    }
#endif

    template <int32_t FIXED_K>
    static IVC_TARGET_LZCNT int32_t decode_indexed_run_lzcnt(IntervalDecoder& decoder, const int32_t* rows, int32_t N,
                                                             IndexedTables& tables, double* letters, bool vector_search)
    {
        return decode_indexed_run<FIXED_K, true>(decoder, rows, N, tables, letters, vector_search);
    }
#endif

};

int32_t decode_sequence(IntervalDecoder& decoder, const double* freq, int32_t N, int32_t K, int32_t* cf,
                        double* letters, CodePaths paths)
{
    if (N > MAX_POSITIONS) throw CoderError{MSG_TOO_MANY_POSITIONS};
    // At sixteen letters the tables of a tile take the vector search in a
    // copy of their own, without the one-by-one count beside it in the walk;
    // so do those of 3 to 15 and 17 to 32 letters, in the step for sixteen
    // (at 32 letters with the walk of the threaded runs, as the generic copy).
    // Without the vector search every K but 2 and 16 takes the generic step.
    const bool vector_tiles = vector_search_width(K, paths.vector_search) > 0;
    const bool vector_search = IVC_SSE2_SEARCH_COMPILED && paths.vector_search;
    const bool up_to_16 = vector_search && K >= 3 && K < 16;
    const bool up_to_32 = vector_search && K > 16 && K <= SHORT_TABLE;
    constexpr int32_t UP_TO_16 = DecoderRuns::UP_TO_16_LETTERS;
    constexpr int32_t UP_TO_32 = DecoderRuns::UP_TO_32_LETTERS;
#if IVC_LZCNT_COMPILED
    if (paths.lzcnt) {
        if (K == 2) return DecoderRuns::decode_run_lzcnt<2>(decoder, freq, N, K, cf, letters, paths);
#if IVC_SSE41_COMPILED
        if (K == 16 && vector_tiles && paths.sse41_products) {
            return DecoderRuns::decode_run_lzcnt_sse41(decoder, freq, N, K, cf, letters, paths);
        }
#endif
        if (K == 16 && vector_tiles) {
            return DecoderRuns::decode_run_lzcnt<16, true>(decoder, freq, N, K, cf, letters, paths);
        }
        if (K == 16) return DecoderRuns::decode_run_lzcnt<16>(decoder, freq, N, K, cf, letters, paths);
        if (up_to_16) return DecoderRuns::decode_run_lzcnt<UP_TO_16, true>(decoder, freq, N, K, cf, letters, paths);
        if (up_to_32 && K < THREADED_MIN_K) {
            return DecoderRuns::decode_run_lzcnt<UP_TO_32, true, true>(decoder, freq, N, K, cf, letters, paths);
        }
        if (up_to_32) return DecoderRuns::decode_run_lzcnt<UP_TO_32, true>(decoder, freq, N, K, cf, letters, paths);
        if (K > 16 && K < THREADED_MIN_K) {
            return DecoderRuns::decode_run_lzcnt<0, false, true>(decoder, freq, N, K, cf, letters, paths);
        }
        return DecoderRuns::decode_run_lzcnt<0>(decoder, freq, N, K, cf, letters, paths);
    }
#endif
    if (K == 2) return DecoderRuns::decode_run_plain<2>(decoder, freq, N, K, cf, letters, paths);
    if (K == 16 && vector_tiles) {
        return DecoderRuns::decode_run_plain<16, true>(decoder, freq, N, K, cf, letters, paths);
    }
    if (K == 16) return DecoderRuns::decode_run_plain<16>(decoder, freq, N, K, cf, letters, paths);
    if (up_to_16) return DecoderRuns::decode_run_plain<UP_TO_16, true>(decoder, freq, N, K, cf, letters, paths);
    if (up_to_32 && K < THREADED_MIN_K) {
        return DecoderRuns::decode_run_plain<UP_TO_32, true, true>(decoder, freq, N, K, cf, letters, paths);
    }
    if (up_to_32) return DecoderRuns::decode_run_plain<UP_TO_32, true>(decoder, freq, N, K, cf, letters, paths);
    if (K > 16 && K < THREADED_MIN_K) {
        return DecoderRuns::decode_run_plain<0, false, true>(decoder, freq, N, K, cf, letters, paths);
    }
    return DecoderRuns::decode_run_plain<0>(decoder, freq, N, K, cf, letters, paths);
}

int32_t decode_indexed(IntervalDecoder& decoder, const int32_t* rows, int32_t N, IndexedTables& tables,
                       double* letters, [[maybe_unused]] CodePaths paths)
{
    if (N > MAX_POSITIONS) throw CoderError{MSG_TOO_MANY_POSITIONS};
    // Two and sixteen letters take the steps of their own runs (with lookups
    // only: without them every position takes the plain path).
    const int32_t K = tables.with_lookups ? tables.K : 0;
#if IVC_LZCNT_COMPILED
    if (paths.lzcnt) {
        if (K == 2) return DecoderRuns::decode_indexed_run_lzcnt<2>(decoder, rows, N, tables, letters, false);
#if IVC_SSE41_COMPILED
        if (K == 16 && paths.vector_search && paths.sse41_products) {
            return DecoderRuns::decode_indexed_run_lzcnt_sse41(decoder, rows, N, tables, letters);
        }
#endif
        if (K == 16) {
            return DecoderRuns::decode_indexed_run_lzcnt<16>(decoder, rows, N, tables, letters,
                                                             paths.vector_search);
        }
        return DecoderRuns::decode_indexed_run_lzcnt<0>(decoder, rows, N, tables, letters, false);
    }
#endif
    if (K == 2) return DecoderRuns::decode_indexed_run_plain<2>(decoder, rows, N, tables, letters, false);
    if (K == 16) {
        return DecoderRuns::decode_indexed_run_plain<16>(decoder, rows, N, tables, letters, paths.vector_search);
    }
    return DecoderRuns::decode_indexed_run_plain<0>(decoder, rows, N, tables, letters, false);
}

int32_t first_of_few_letters_by(CodePaths paths, const int32_t* tile, int32_t K, int32_t row, int32_t range,
                                int32_t target)
{
    IVC_REQUIRE(3 <= K && K <= SHORT_TABLE && 0 <= row && row < TILE_ROWS && target >= 1 &&
                tile[K * TILE_ROWS + row] * range >= target);
#if IVC_SSE2_SEARCH_COMPILED
    if (paths.vector_search) {
        // As the runs search: at fixed places at K = 16, else through the entries' places.
        const int32_t* cf = tile + row;
        if (K == 16) {
            const int64_t four_below = paths.sse41_products
                                           ? entries_below_sse2<16, true>(cf, TILE_ROWS, range, target)
                                           : entries_below_sse2<16>(cf, TILE_ROWS, range, target);
            return static_cast<int32_t>(four_below / 4) + 1;
        }
        const TileEntryPlaces places(K);
        const int64_t four_below = K < 16 ? entries_below_sse2<16>(cf, TILE_ROWS, range, target, places.at)
                                          : entries_below_sse2<32>(cf, TILE_ROWS, range, target, places.at);
        return static_cast<int32_t>(four_below / 4) + 1;
    }
#else
    static_cast<void>(paths);
#endif
    return first_letter_above(tile + row, TILE_ROWS, K, range, target);
}

int32_t first_letter_above_by([[maybe_unused]] bool sampled, const int32_t* cf, int32_t stride, int32_t K,
                              int32_t range, int32_t target)
{
#if IVC_SSE2_SEARCH_COMPILED
    if (sampled) return first_letter_above_sampled(cf, stride, K, sampled_search_for(K, stride), range, target);
#endif
    return first_letter_above(cf, stride, K, range, target);
}

}  // namespace ivc
