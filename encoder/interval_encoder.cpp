#include "encoder/interval_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A condition that holds on all but a few symbols of a run: the compiler then
// lays the other branch aside and keeps the registers for the usual one.
inline bool usually(bool condition)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_expect(condition, 1) != 0;
#else
    return condition;
#endif
}

// Tells the compiler that a condition the code has established holds.
[[noreturn]] inline void unreachable()
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_unreachable();
#else
    std::abort();
#endif
}

int32_t* standard_take(void*, int32_t slots)
{
    return static_cast<int32_t*>(std::calloc(static_cast<size_t>(slots), sizeof(int32_t)));
}

int32_t* standard_resize(void*, int32_t* block, int32_t slots)
{
    // On a 32-bit host 4 * slots can pass size_t: refused, not wrapped around.
    if (static_cast<uint64_t>(slots) > SIZE_MAX / sizeof(int32_t)) return nullptr;
    return static_cast<int32_t*>(std::realloc(block, static_cast<size_t>(slots) * sizeof(int32_t)));
}

void standard_release(void*, int32_t* block) { std::free(block); }

// Puts the n bits at the top of `bits` (the rest of it 0) after the `written`
// bits in `words`, whose bits past them are 0: ORed into the word being
// filled, and the word after it stored whole (0 where they fit).
// REQUIRES 0 <= n <= 32, words_for(written + n) + 1 words.
IVC_SYMBOL_STEP void put_bits(int32_t& written, uint32_t* words, uint64_t bits, int32_t n)
{
    const uint64_t placed = bits >> (written & 31);
    uint32_t* at = words + (static_cast<uint32_t>(written) >> 5);
    at[0] |= static_cast<uint32_t>(placed >> 32);
    at[1] = static_cast<uint32_t>(placed);
    written += n;
}

// The top n bits of a 64-bit word, the others 0. REQUIRES 0 <= n <= 63.
IVC_SYMBOL_STEP uint64_t top_bits(uint64_t x, int32_t n)
{
    return x & ~(~uint64_t{0} >> n);
}

// Writes `n` copies of `bit` into the words from bit `at` on, whole words at once.
void fill_bits(uint32_t* words, int32_t at, int32_t bit, int32_t n)
{
    const uint32_t pattern = bit != 0 ? ~0u : 0u;
    while (n > 0 && at % 32 != 0) {
        const uint32_t mask = 1u << (31 - at % 32);
        words[at / 32] = (words[at / 32] & ~mask) | (pattern & mask);
        ++at;
        --n;
    }
    std::fill_n(words + at / 32, n / 32, pattern);
    at += n / 32 * 32;
    for (n %= 32; n > 0; --n, ++at) {
        const uint32_t mask = 1u << (31 - at % 32);
        words[at / 32] = (words[at / 32] & ~mask) | (pattern & mask);
    }
}

// The doubles of the 4 bits of a nibble, first bit first.
constexpr double NIBBLE_BITS[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {0, 1, 1, 1},
    {1, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};

// The letter of a symbol value where it is one of 1..K, else a value outside
// 1..K; letter_of in one instruction on x86-64, where a value that does not
// truncate into 32 bits (NaN and infinities too) converts to INT32_MIN.
inline int32_t letter_or_no_letter(double symbol)
{
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(symbol));
#else
    return letter_of(symbol);
#endif
}

}  // namespace

BitStorage standard_bit_storage()
{
    return BitStorage{standard_take, standard_resize, standard_release, nullptr};
}

void copy_bits(BitSpan bits, double* out)
{
    const int32_t whole = bits.count / 32;
    for (int32_t k = 0; k < whole; ++k) {
        const uint32_t word = bits.words[k];
        for (int32_t q = 0; q < 8; ++q) {
            std::memcpy(out + 32 * k + 4 * q, NIBBLE_BITS[word >> (28 - 4 * q) & 15u], sizeof NIBBLE_BITS[0]);
        }
    }
    for (int32_t i = whole * 32; i < bits.count; ++i) out[i] = bit_at(bits, i);
}

void copy_bits(BitSpan bits, int32_t* out)
{
    for (int32_t i = 0; i < bits.count; ++i) out[i] = bit_at(bits, i);
}

bool registers_are_between_symbols(const EncoderRegisters& r)
{
    return 0 <= r.low && r.low < HALF && HALF <= r.high && r.high <= CODE_MAX &&
           (r.low < QUARTER || r.high >= THREE_QUARTERS) && r.pending >= 0;
}

IntervalEncoder::IntervalEncoder(int32_t capacity, BitStorage storage, Console console, EncoderRegisters start)
    : low_(start.low),
      high_(start.high),
      pending_(start.pending),
      capacity_(std::max(capacity, int32_t{4})),
      held_(capacity_),
      storage_(storage),
      console_(console)
{
    IVC_REQUIRE(registers_are_between_symbols(start) && int64_t{start.pending} <= int64_t{capacity_} - 4);
    // Room for the deferred bits and one symbol's, so that the first growth
    // check already finds room or grows.
    const int64_t first = std::max<int64_t>(FIRST_SLOTS, int64_t{start.pending} + 4 + 2 * MAX_BITS_PER_SYMBOL);
    held_ = static_cast<int32_t>(std::min<int64_t>(capacity_, first));
    words_ = reinterpret_cast<uint32_t*>(storage_.take(storage_.context, words_for(held_)));
    if (words_ == nullptr) throw CoderError{MSG_CANT_ALLOCATE_BITS};
}

IntervalEncoder::~IntervalEncoder() { storage_.release(storage_.context, reinterpret_cast<int32_t*>(words_)); }

// Grows the buffer to hold `bits` bits, the contents kept. The words gained
// are zeroed: the passes write single bits into a word by reading it first,
// and a word the resize leaves indeterminate must not be read.
void IntervalEncoder::hold(int32_t bits)
{
    const int32_t had = words_for(held_);
    const int32_t words = words_for(bits);
    int32_t* resized = storage_.resize(storage_.context, reinterpret_cast<int32_t*>(words_), words);
    if (resized == nullptr) throw CoderError{MSG_CANT_REALLOCATE};
    if (words > had) std::memset(resized + had, 0, static_cast<size_t>(words - had) * sizeof(int32_t));
    words_ = reinterpret_cast<uint32_t*>(resized);
    held_ = bits;
}

// Runs at the start of every renormalisation pass. A pass raises
// written + pending by at most 1, so one doubling always restores the room.
// Below capacity the buffer doubles silently (or holds the bits a run
// expects, where more); at capacity the capacity doubles with its growth
// line, and the buffer with it.
void IntervalEncoder::ensure_room()
{
    const int64_t in_use = int64_t{written_} + pending_;
    if (in_use <= int64_t{held_} - 4) return;
    if (held_ < capacity_) {
        hold(static_cast<int32_t>(std::min<int64_t>(capacity_, std::max(2 * int64_t{held_}, expected_bits_))));
        if (in_use <= int64_t{held_} - 4) return;
    }
    if (capacity_ == INT32_MAX) throw CoderError{MSG_CANT_REALLOCATE};
    const int32_t grown = capacity_ > INT32_MAX / 2 ? INT32_MAX : 2 * capacity_;
    char line[64];
    std::snprintf(line, sizeof line, "reallocating memory for %d ints\n", static_cast<int>(grown));
    console_.print(line);
    hold(grown);
    capacity_ = grown;
}

// Emits `bit`, then the `pending` deferred opposite bits as one block.
void IntervalEncoder::emit(int32_t bit)
{
    IVC_REQUIRE(int64_t{written_} + 1 + pending_ <= held_);
    fill_bits(words_, written_, bit, 1);
    fill_bits(words_, written_ + 1, 1 - bit, pending_);
    written_ += 1 + pending_;
    pending_ = 0;
}

// Inline: a call that took r would take it on the stack (model/build_cf_tiled.h).
IVC_SYMBOL_STEP void IntervalEncoder::fail(Live r, const char* message)
{
    keep(r);
    throw CoderError{message};
}

// The renormalisation in closed form (model/renormalisation.h). The settled
// bits are the top bits of high: the first is written, then the deferred
// opposites, then the other settled - 1. With few deferred they go in as one
// string of settled + pending bits, made also when nothing settles (then of
// no bits); no branch depends on the bits, and the registers move by masks,
// not by a branch on whether any bit settled. Either way in_use = written +
// pending grows by settled + straddles, and the room shrinks by as much; each
// expansion doubles the width. narrow_high is the narrowed high, high_of(r).
// The short chain's two dependent counts pay where leading zeros take one
// instruction (LZCNT); through BSR expansions_of is the faster count.
// REQUIRES 0 <= low <= high <= CODE_MAX, room >= 2 * MAX_BITS_PER_SYMBOL.
static_assert((int32_t{-2} >> 1) == -1, "the symbol step needs arithmetic right shifts of signed values");

template <bool FAST_LEADING_ZEROS>
IVC_SYMBOL_STEP void IntervalEncoder::renormalise_at_once(Live& r, int32_t narrow_high)
{
    IVC_REQUIRE(room_of(r) >= 2 * MAX_BITS_PER_SYMBOL && narrow_high == high_of(r));
    const Expansions e =
        FAST_LEADING_ZEROS ? expansions_short_chain(r.low, narrow_high) : expansions_of(r.low, narrow_high);
    // high's 16 bits at the top of a word: the first settled bit is its top bit.
    const uint64_t high = uint64_t{static_cast<uint32_t>(narrow_high)} << 48;
    // All ones when a bit settled (the top bits of low and high agree): the
    // deferred ones are then written.
    const int32_t settled_mask = ((r.low ^ narrow_high) >> 15) - 1;
    const int32_t pending = pending_of(r);
    r.in_use += e.settled + e.straddles;
    if (usually(pending <= MAX_BITS_PER_SYMBOL)) {
        // The first bit flipped and shifted right with its copies (an
        // arithmetic shift): `pending` opposites below it, then the rest of
        // high; the first flipped back and cut to the settled + pending bits
        // that count.
        // In 32 bits, where the flips take no 64-bit constant: the string's 16 +
        // pending bits fit.
        const auto flipped = static_cast<int32_t>((static_cast<uint32_t>(narrow_high) ^ 0x8000u) << 16);
        const uint64_t bits = uint64_t{static_cast<uint32_t>(flipped >> pending) ^ 0x80000000u} << 32;
        const int32_t n = (e.settled + pending) & settled_mask;
        put_bits(r.written, r.words, top_bits(bits, n), n);
    } else if (e.settled > 0) {
        // A long run of deferred bits, 32 at a time.
        const uint64_t first = high & uint64_t{1} << 63;
        put_bits(r.written, r.words, first, 1);
        const uint64_t opposite = first != 0 ? 0 : ~uint64_t{0};
        for (int32_t left = pending; left > 0; left -= 32) {
            const int32_t n = std::min(left, int32_t{32});
            put_bits(r.written, r.words, top_bits(opposite, n), n);
        }
        put_bits(r.written, r.words, top_bits(high << 1, e.settled - 1), e.settled - 1);
    }

    r.low = e.low;
    r.width <<= e.settled + e.straddles;
}

namespace {

// The offset of letter s's first entry (1..K): (s - 1) * stride, the index
// taken as unsigned, which spares its sign extension.
IVC_SYMBOL_STEP int64_t letter_offset(int32_t stride, int32_t s)
{
    return static_cast<int64_t>(static_cast<uint32_t>(s) - 1u) * stride;
}

// The narrowed interval and its width, high - low + 1.
struct Narrowed {
    int32_t low;
    int32_t high;
    int32_t width;
};

// The narrowing of model/renormalisation.h by a division.
template <class Divide>
IVC_SYMBOL_STEP Narrowed narrowed_by(int32_t low, int32_t width, const int32_t* cf, int32_t stride, int32_t K,
                                     int32_t s, Divide divide)
{
    const Interval n = narrowed(low, low + width - 1, cf, stride, K, s, divide);
    return Narrowed{n.low, n.high, n.high - n.low + 1};
}

// Keeps a product that depends on the table alone as computed: the compiler,
// free to reorder the multiplications, would otherwise take width * multiplier
// first and leave two of them on the chain.
IVC_SYMBOL_STEP void off_the_chain([[maybe_unused]] uint64_t& product)
{
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(product));
#endif
}

// The same narrowing by a reciprocal, with the products taken in the other
// order: (width * entry) * multiplier = width * (entry * multiplier) exactly
// (below 2^62, no wrap), and the entry's product depends on the table alone,
// so that only one multiplication waits for the registers.
// REQUIRES as narrowed, and r the reciprocal of the table's total.
IVC_SYMBOL_STEP Narrowed narrowed_by(int32_t low, int32_t width, const int32_t* cf, int32_t stride, int32_t K,
                                     int32_t s, Reciprocal r)
{
    IVC_REQUIRE(s >= 1 && s <= K && 0 <= cf[int64_t{s - 1} * stride] &&
                cf[int64_t{s - 1} * stride] <= cf[int64_t{s} * stride] &&
                cf[int64_t{s} * stride] <= cf[int64_t{K} * stride] && cf[int64_t{K} * stride] <= MAX_TOTAL);
    IVC_REQUIRE(0 <= low && 1 <= width && low + width - 1 <= CODE_MAX);
    // All of them non-negative: taken as unsigned, they widen with no sign extension.
    const uint64_t range = static_cast<uint32_t>(width);
    if (K == 2 && cf[0] == 0) {
        uint64_t scaled = static_cast<uint32_t>(cf[stride]) * r.multiplier;
        off_the_chain(scaled);
        const auto split = static_cast<int32_t>((range * scaled) >> r.shift);
        const int32_t second = -(s - 1);  // all ones for letter 2, else 0
        const int32_t narrow_low = low + (split & second);
        const int32_t narrow_width = split + ((width - 2 * split) & second);  // split, or width - split
        return Narrowed{narrow_low, narrow_low + narrow_width - 1, narrow_width};
    }
    const int64_t at = letter_offset(stride, s);
    uint64_t scaled_low = static_cast<uint32_t>(cf[at]) * r.multiplier;
    uint64_t scaled_high = static_cast<uint32_t>(cf[at + stride]) * r.multiplier;
    off_the_chain(scaled_low);
    off_the_chain(scaled_high);
    // The width from the two quotients, not from the ends: the next symbol's
    // width then waits for no addition.
    const auto below = static_cast<int32_t>((range * scaled_low) >> r.shift);
    const auto above = static_cast<int32_t>((range * scaled_high) >> r.shift);
    return Narrowed{low + below, low + above - 1, above - below};
}

}  // namespace

template <bool FAST_LEADING_ZEROS, class Divide, class BeforeGrowth>
IVC_SYMBOL_STEP void IntervalEncoder::code_symbol(Live& r, int32_t s, const int32_t* cf, int32_t stride, int32_t K,
                                                  Divide divide, bool proper, BeforeGrowth before_growth)
{
    // One unsigned comparison for s < 1 || s > K.
    if (static_cast<uint32_t>(s) - 1u >= static_cast<uint32_t>(K)) fail(r, MSG_SYMBOL_OUT_OF_RANGE);
    const int64_t at = letter_offset(stride, s);
    const int32_t cum_low = cf[at];
    const int32_t cum_high = cf[at + stride];
    const int32_t total = cf[int64_t{K} * stride];
    if (cum_low == cum_high) fail(r, MSG_ZERO_FREQUENCY);
    // The letter's share must lie inside [0, total] with total <= MAX_TOTAL, or the
    // products below leave 32 bits and the interval can empty or invert.
    if (!proper && (cum_low < 0 || cum_high < cum_low || total < cum_high || total > MAX_TOTAL)) {
        fail(r, MSG_IMPROPER_TABLE);
    }

    const Narrowed narrow = narrowed_by(r.low, r.width, cf, stride, K, s, divide);
    r.low = narrow.low;
    r.width = narrow.width;

    // One symbol adds at most MAX_BITS_PER_SYMBOL to written + pending. With twice
    // that much room left no growth check of this symbol can fire, and the block
    // writes of renormalise_at_once stay inside the buffer.
    if (usually(r.in_use <= r.calm_end)) {
        renormalise_at_once<FAST_LEADING_ZEROS>(r, narrow.high);
    } else {
        before_growth(r);
        keep(r);
        try {
            renormalise_checked();
        } catch (const CoderError&) {
            // A growth that failed after one that moved the buffer: the run
            // that catches this keeps r, which must be the registers as they now are.
            r = live();
            throw;
        }
        r = live();
    }
}

void IntervalEncoder::encode_symbol(int32_t s, const int32_t* cf, int32_t K)
{
    Live r = live();
    const int32_t total = cf[K];
    code_symbol<false>(r, s, cf, 1, K, [total](int32_t n) { return n / total; });
    keep(r);
}

// The loop pass by pass, with the growth check at the start of every pass.
void IntervalEncoder::renormalise_checked()
{
    for (;;) {
        ensure_room();
        if (high_ < HALF) {  // lower half
            emit(0);
        } else if (low_ >= HALF) {  // upper half
            emit(1);
            low_ -= HALF;
            high_ -= HALF;
        } else if (low_ >= QUARTER && high_ < THREE_QUARTERS) {  // middle half
            ++pending_;
            low_ -= QUARTER;
            high_ -= QUARTER;
        } else {
            return;
        }
        low_ = 2 * low_;
        high_ = 2 * high_ + 1;
    }
}

// The termination group is one deferred bit more than the encoder holds, after
// a first bit that puts the code value inside the final interval. The last
// growth check left room for it; with no symbol the initial 4 slots hold it.
BitSpan IntervalEncoder::finish(StreamForm form)
{
    if (form == StreamForm::Terminated && !finished_) {
        ++pending_;
        emit(low_ < QUARTER ? 0 : 1);
    }
    finished_ = true;
    return BitSpan{words_, written_};
}

// The coding runs, friends of the encoder (they inline its symbol steps).
struct EncoderRuns {

    // Before the passes of a symbol that may grow the buffer: the bits the run
    // will likely hold, from its bits per position so
    // far and an eighth more, never more than the rest of the run can write.
    // A threaded walk stops its workers for every growth, so the run grows
    // once or twice instead of at each doubling; every walk asks at the same
    // symbols with the same registers, so all of them hold the same bits.
    static void expect_run_output(IntervalEncoder& encoder, const IntervalEncoder::Live& r, int64_t start_in_use,
                                  int32_t j, int32_t N)
    {
        const int64_t in_use = r.in_use;
        const int64_t rest = int64_t{N} - j;
        int64_t expected = in_use + 4 + 2 * MAX_BITS_PER_SYMBOL;
        if (j > 0) {
            const int64_t produced = std::max<int64_t>(in_use - start_in_use, 0);
            expected += produced * rest / j + produced * rest / (8 * int64_t{j});
        }
        encoder.expect_bits(std::min(expected, in_use + 4 + rest * MAX_BITS_PER_SYMBOL));
    }

    // The registers stay in locals over the whole walk.
    // A symbol's passes raise written + pending by at most MAX_BITS_PER_SYMBOL;
    // only with less room than that past the growth check's margin can one of
    // them grow the buffer or print. FIXED_K, where not 0, is K known to the
    // compiler: the copy for two letters keeps more of its chain in registers.
    // FAST_LEADING_ZEROS: the copy compiled for LZCNT. FORESEE: the run grows
    // its buffer as expect_run_output foresees, else by doublings; it depends
    // on K alone, never on the walk, so that every walk of a call holds the
    // same bits.
    template <int32_t FIXED_K, bool FAST_LEADING_ZEROS, bool FORESEE>
    static IVC_SYMBOL_STEP void encode_run(IntervalEncoder& encoder, const double* symbols, const double* freq,
                                           int32_t N, int32_t K_given, int32_t* cf, CodePaths paths)
    {
        const int32_t K = FIXED_K > 0 ? FIXED_K : K_given;
        // The copies that do not foresee run below THREADED_MIN_K letters.
        constexpr bool FULL_SCALE = !FORESEE;
        static_assert(THREADED_MIN_K - 1 <= FULL_SCALE_MAX_K, "kept totals at full scale below THREADED_MIN_K");
        IVC_REQUIRE(!FULL_SCALE || K < THREADED_MIN_K);
        IntervalEncoder::Live r = encoder.live();
        const int64_t start_in_use = int64_t{encoder.written_} + encoder.pending_;
        const uint32_t* multipliers = total_multipliers();
        try {
            // Each tile's sums a tile before its tables (model/row_walk.h):
            // measured faster in the encoder's runs.
            walk_rows<false, true>(
                freq, N, K, cf, TableFor::Encoder, paths,
                [&](int32_t j, const int32_t* table, int32_t stride, bool from_tile) IVC_STEP_LAMBDA {
                    // The reciprocal depends on the table alone, not on the registers:
                    // it is computed beside the chain, which then multiplies instead
                    // of dividing.
                    const int32_t total = table[int64_t{K} * stride];
                    // A kept table is proper: its reciprocal needs no look at the total's range.
                    if (from_tile && !(total >= least_kept_total(K) && total <= MAX_TOTAL)) unreachable();
                    // Below THREADED_MIN_K letters its total is at full scale, with a fixed shift.
                    const Reciprocal reciprocal = FULL_SCALE && from_tile
                                                      ? full_scale_reciprocal_of(total, multipliers)
                                                      : row_reciprocal_of(total, multipliers);
                    const int32_t s = letter_or_no_letter(symbols[j]);
                    if constexpr (FORESEE) {
                        encoder.code_symbol<FAST_LEADING_ZEROS>(
                            r, s, table, stride, K, reciprocal, from_tile,
                            [&encoder, start_in_use, j, N](const IntervalEncoder::Live& now) {
                                expect_run_output(encoder, now, start_in_use, j, N);
                            });
                    } else {
                        encoder.code_symbol<FAST_LEADING_ZEROS>(r, s, table, stride, K, reciprocal, from_tile);
                    }
                    return true;
                },
                [&] { return IntervalEncoder::room_of(r) < MAX_BITS_PER_SYMBOL; });
        } catch (const CoderError&) {
            // A row's scaling failed: the encoder stands after the positions before it.
            encoder.keep(r);
            throw;
        }
        encoder.keep(r);
    }

    // Rows that pass build_cf's checks are proper, so code_symbol's own look at
    // the table always passes for them, and their totals have reciprocals; a
    // failing row throws in indexed_table.
    template <bool FAST_LEADING_ZEROS>
    static IVC_SYMBOL_STEP void encode_indexed_run(IntervalEncoder& encoder, const double* symbols,
                                                   const int32_t* rows, int32_t N, IndexedTables& tables)
    {
        IntervalEncoder::Live r = encoder.live();
        const bool asks = rows_asked_ahead(tables, N);
        for (int32_t j = 0; j < N; ++j) {
            if (asks && j + ENCODER_ASKS_AHEAD < N) {
                ask_for_encoder_row(tables, rows[j + ENCODER_ASKS_AHEAD],
                                    letter_or_no_letter(symbols[j + ENCODER_ASKS_AHEAD]));
            }
            RowTable kind;
            const int32_t* cf;
            try {
                cf = indexed_table(tables, rows[j], TableFor::Encoder, &kind, nullptr);
            } catch (const CoderError&) {
                // The encoder stands after the positions before this one.
                encoder.keep(r);
                throw;
            }
            const Reciprocal reciprocal = tables.reciprocals[tables.slot_of_row[rows[j]]];
            encoder.code_symbol<FAST_LEADING_ZEROS>(r, letter_or_no_letter(symbols[j]), cf, 1, tables.K, reciprocal);
        }
        encoder.keep(r);
    }

    // Each copy of the run is a function of its own: in one function the copies
    // share one register allocation, and the largest spills the chain of the
    // others to memory.
    template <int32_t FIXED_K, bool FORESEE>
    static IVC_NOT_INLINED void encode_run_plain(IntervalEncoder& encoder, const double* symbols, const double* freq,
                                                 int32_t N, int32_t K, int32_t* cf, CodePaths paths)
    {
        encode_run<FIXED_K, false, FORESEE>(encoder, symbols, freq, N, K, cf, paths);
    }

#if IVC_LZCNT_COMPILED
    template <int32_t FIXED_K, bool FORESEE>
    static IVC_NOT_INLINED IVC_TARGET_LZCNT void encode_run_lzcnt(IntervalEncoder& encoder, const double* symbols,
                                                                  const double* freq, int32_t N, int32_t K,
                                                                  int32_t* cf, CodePaths paths)
    {
        encode_run<FIXED_K, true, FORESEE>(encoder, symbols, freq, N, K, cf, paths);
    }

    static IVC_TARGET_LZCNT void encode_indexed_run_lzcnt(IntervalEncoder& encoder, const double* symbols,
                                                   const int32_t* rows, int32_t N, IndexedTables& tables)
    {
        encode_indexed_run<true>(encoder, symbols, rows, N, tables);
    }
#endif

};

void encode_positions(IntervalEncoder& encoder, const double* symbols, const double* freq, int32_t N, int32_t K,
                      int32_t* cf, CodePaths paths)
{
    if (N > MAX_POSITIONS) throw CoderError{MSG_TOO_MANY_POSITIONS};
    // Only where a call may start workers does a growth cost more than the
    // resize; below, the runs keep their plain doublings (and their code).
#if IVC_LZCNT_COMPILED
    if (paths.lzcnt) {
        if (K == 2) return EncoderRuns::encode_run_lzcnt<2, false>(encoder, symbols, freq, N, K, cf, paths);
        if (K < THREADED_MIN_K) return EncoderRuns::encode_run_lzcnt<0, false>(encoder, symbols, freq, N, K, cf, paths);
        return EncoderRuns::encode_run_lzcnt<0, true>(encoder, symbols, freq, N, K, cf, paths);
    }
#endif
    if (K == 2) return EncoderRuns::encode_run_plain<2, false>(encoder, symbols, freq, N, K, cf, paths);
    if (K < THREADED_MIN_K) return EncoderRuns::encode_run_plain<0, false>(encoder, symbols, freq, N, K, cf, paths);
    EncoderRuns::encode_run_plain<0, true>(encoder, symbols, freq, N, K, cf, paths);
}

// Only the LZCNT choice applies to indexed runs; where that copy is not compiled
// (32-bit targets) the paths go unread.
void encode_indexed(IntervalEncoder& encoder, const double* symbols, const int32_t* rows, int32_t N,
                    IndexedTables& tables, [[maybe_unused]] CodePaths paths)
{
    if (N > MAX_POSITIONS) throw CoderError{MSG_TOO_MANY_POSITIONS};
#if IVC_LZCNT_COMPILED
    if (paths.lzcnt) return EncoderRuns::encode_indexed_run_lzcnt(encoder, symbols, rows, N, tables);
#endif
    EncoderRuns::encode_indexed_run<false>(encoder, symbols, rows, N, tables);
}

BitSpan encode_sequence(IntervalEncoder& encoder, const double* symbols, const double* freq, int32_t N, int32_t K,
                        int32_t* cf, StreamForm form, CodePaths paths)
{
    encode_positions(encoder, symbols, freq, N, K, cf, paths);
    return encoder.finish(form);
}

}  // namespace ivc
