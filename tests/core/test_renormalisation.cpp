// The coders renormalise in closed form; here they are held to the loop they
// replace, written pass by pass as the coding steps define it, register for
// register and bit for bit, on tables that reach every kind of interval.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "coding_helpers.h"
#include "stream_helpers.h"
#include "model/renormalisation.h"

using namespace ivc_test;
using ivc::CODE_MAX;
using ivc::StreamForm;
using ivc::HALF;
using ivc::QUARTER;
using ivc::THREE_QUARTERS;

namespace {

// The encoder's coding steps, one pass of the renormalisation at a time.
struct ReferenceEncoder {
    int32_t low = 0, high = CODE_MAX, pending = 0;
    Bits bits;

    void emit(int32_t bit)
    {
        bits.push_back(bit);
        bits.insert(bits.end(), pending, 1 - bit);
        pending = 0;
    }
    void encode(int32_t s, const std::vector<int32_t>& cf)
    {
        const int32_t total = cf.back();
        const int32_t range = high - low + 1;
        high = low + (cf[s] * range) / total - 1;
        low = low + (cf[s - 1] * range) / total;
        for (;;) {
            if (high < HALF) {
                emit(0);
            } else if (low >= HALF) {
                emit(1);
                low -= HALF;
                high -= HALF;
            } else if (low >= QUARTER && high < THREE_QUARTERS) {
                ++pending;
                low -= QUARTER;
                high -= QUARTER;
            } else {
                return;
            }
            low = 2 * low;
            high = 2 * high + 1;
        }
    }
};

// The decoder's steps, pass by pass, with the linear search for the letter.
struct ReferenceDecoder {
    int32_t low = 0, high = CODE_MAX, value = 0, resolved = 0, pending = 0, filler = 0;
    size_t next = 0;
    const std::vector<double>* input = nullptr;

    int32_t bit()
    {
        if (next < input->size()) {
            const double b = (*input)[next++];
            if (!(b >= 0.0 && b <= 1.0)) throw ivc::CoderError{ivc::MSG_BAD_INPUT_BIT};
            return b >= 1.0 ? 1 : 0;
        }
        filler = 1 - filler;
        return filler;
    }
    void start(const std::vector<double>& bits)
    {
        input = &bits;
        for (int i = 0; i < 16; ++i) value = 2 * value + (next < bits.size() ? bit() : 0);
    }
    int32_t decode(const std::vector<int32_t>& cf)
    {
        const auto K = static_cast<int32_t>(cf.size()) - 1;
        const int32_t total = cf[K];
        const int32_t range = high - low + 1;
        const int32_t cum = ((value - low + 1) * total - 1) / range;
        int32_t s = 1;
        while (s <= K && cf[s] <= cum) ++s;
        if (s > K) throw ivc::CoderError{ivc::MSG_BAD_SYMBOL};
        high = low + (range * cf[s]) / total - 1;
        low = low + (range * cf[s - 1]) / total;
        for (;;) {
            if (high < HALF) {
                resolved += pending + 1;
                pending = 0;
            } else if (low >= HALF) {
                low -= HALF, high -= HALF, value -= HALF;
                resolved += pending + 1;
                pending = 0;
            } else if (low >= QUARTER && high < THREE_QUARTERS) {
                low -= QUARTER, high -= QUARTER, value -= QUARTER;
                ++pending;
            } else {
                return s;
            }
            low = 2 * low;
            high = 2 * high + 1;
            value = 2 * value + bit();
        }
    }
};

// Proper tables of several shapes: a letter of count 1 beside one that holds
// nearly all of 16384 gives the narrowest intervals (up to 16 shifts), equal
// counts give long runs of middle-half expansions, random counts the rest.
std::vector<int32_t> random_table(std::mt19937& rng)
{
    const int32_t kind = static_cast<int32_t>(rng() % 4);
    std::vector<int32_t> counts;
    if (kind == 0) {
        counts = {1, QUARTER - 1};
        if (rng() % 2) std::swap(counts[0], counts[1]);
    } else if (kind == 1) {
        counts = rng() % 2 ? std::vector<int32_t>(3, 5461) : std::vector<int32_t>(2, 8192);
    } else {
        const int32_t K = 1 + static_cast<int32_t>(rng() % (kind == 2 ? 4 : 300));
        int32_t left = QUARTER - 1 - static_cast<int32_t>(rng() % 64);
        for (int32_t k = 0; k < K; ++k) {
            const int32_t share = rng() % 4 == 0 ? 0 : 1 + static_cast<int32_t>(rng() % (2 * left / K + 1));
            const int32_t c = k + 1 == K ? left : std::min(left, share);
            counts.push_back(c);
            left -= c;
        }
        if (counts.back() == 0) counts.back() = 1;
    }
    std::vector<int32_t> cf{0};
    for (int32_t c : counts) cf.push_back(cf.back() + c);
    return cf;
}

int32_t random_letter(std::mt19937& rng, const std::vector<int32_t>& cf)
{
    const auto target = static_cast<int32_t>(rng() % static_cast<uint32_t>(cf.back()));
    int32_t s = 1;
    while (cf[s] <= target) ++s;
    return s;
}

}  // namespace

// Every interval the coders can hold between narrowing and renormalising.
TEST(ClosedFormRenormalisation, AgreesWithTheLoopOnEveryInterval)
{
    for (int32_t low = 0; low <= CODE_MAX; low += 1 + low / 61) {
        for (int32_t high = low; high <= CODE_MAX; high += 1 + (high - low) / 37) {
            int32_t l = low, h = high, settled = 0, straddles = 0;
            for (;;) {
                if (h < HALF || l >= HALF) {
                    ASSERT_EQ(straddles, 0) << "a settled bit after a middle-half expansion";
                    ++settled;
                    l = 2 * (l >= HALF ? l - HALF : l);
                    h = 2 * (h >= HALF ? h - HALF : h) + 1;
                } else if (l >= QUARTER && h < THREE_QUARTERS) {
                    ++straddles;
                    l = 2 * (l - QUARTER);
                    h = 2 * (h - QUARTER) + 1;
                } else {
                    break;
                }
            }
            for (const ivc::Expansions e : {ivc::expansions_of(low, high), ivc::expansions_short_chain(low, high)}) {
                ASSERT_EQ(e.settled, settled) << low << " " << high;
                ASSERT_EQ(e.straddles, straddles) << low << " " << high;
                ASSERT_EQ(e.low, l) << low << " " << high;
                ASSERT_EQ(e.high, h) << low << " " << high;
            }
        }
    }
}

// Long runs under random tables, with buffers that start small so that both the
// closed form and the checked loop (near a growth) run.
TEST(ClosedFormRenormalisation, EncoderMatchesTheLoopBitForBit)
{
    std::mt19937 rng(20261222);
    for (int32_t run = 0; run < 40; ++run) {
        const int32_t capacity = run % 2 == 0 ? 4 : 100000;
        ivc::IntervalEncoder encoder(capacity, ivc::standard_bit_storage(), ivc::Console{});
        ReferenceEncoder reference;
        for (int32_t j = 0; j < 2000; ++j) {
            const std::vector<int32_t> cf = random_table(rng);
            const int32_t s = random_letter(rng, cf);
            encoder.encode_symbol(s, cf.data(), static_cast<int32_t>(cf.size()) - 1);
            reference.encode(s, cf);
            ASSERT_EQ(encoder.low(), reference.low) << "run " << run << " position " << j;
            ASSERT_EQ(encoder.high(), reference.high);
            ASSERT_EQ(encoder.pending(), reference.pending);
            ASSERT_EQ(encoder.written(), static_cast<int32_t>(reference.bits.size()));
        }
        const ivc::BitSpan span = encoder.finish(ivc::StreamForm::Open);
        ASSERT_EQ(unpacked(span), reference.bits) << "run " << run;
    }
}

// Runs of deferred bits of every length around the 16 that the symbol step
// packs in one go and the 32 of a word, settled at every offset within a word.
// Under 251 equal letters the one whose share holds HALF defers about 8 bits
// and settles none; a few of them in a row, then any letter, make the runs,
// and a rare letter (of another table) settles up to 14 bits after them.
// After every symbol the encoder's bits are the loop's, also from a buffer of
// 4 bits, where the checked passes write the runs; and the same letters coded
// in pieces, each resumed from the registers, give the same stream.
TEST(ClosedFormRenormalisation, DeferredRunsAcrossWordsMatchTheLoop)
{
    constexpr int32_t K = 251;
    const Row weights(K, 1.0);
    Row rare_last = weights;
    rare_last[K - 1] = 1e-6;
    const std::vector<int32_t> cf = table_of(weights, ivc::TableFor::Encoder);
    const std::vector<int32_t> cf_rare = table_of(rare_last, ivc::TableFor::Encoder);
    const int32_t total = cf[K];
    for (const int32_t capacity : {4, 1 << 22}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        std::mt19937 rng(20261223);
        ivc::IntervalEncoder encoder(capacity, ivc::standard_bit_storage(), ivc::Console{});
        ReferenceEncoder reference;
        std::vector<double> symbols;
        std::vector<Row> rows;
        std::set<int32_t> runs_settled;      // deferred bits written by a settling symbol
        std::set<int32_t> long_run_offsets;  // where in a word a run longer than 16 began
        int32_t longest_string = 0;          // settled + deferred bits of one symbol, the deferred 17 to 32
        int32_t deferring = 0;
        constexpr size_t PREFIX = 6000;  // the letters coded in pieces below
        size_t prefix_bits = 0;
        const auto covered = [&] {
            return runs_settled.size() >= 71 && *std::next(runs_settled.begin(), 70) == 70 &&
                   long_run_offsets.size() == 32 && longest_string >= 16 + 17;
        };
        for (int32_t j = 0; j < 200000 && !covered(); ++j) {
            int32_t s = 1 + static_cast<int32_t>(rng() % K);
            const bool rare = deferring == 0 && rng() % 3 == 0;
            if (rare) s = K;
            if (deferring > 0) {
                --deferring;
                const int32_t range = reference.high - reference.low + 1;
                for (s = 1; reference.low + cf[s] * range / total - 1 < HALF; ++s) {
                }
            } else {
                deferring = static_cast<int32_t>(rng() % 12);
            }
            const int32_t pending_before = reference.pending;
            const size_t written_before = reference.bits.size();
            encoder.encode_symbol(s, (rare ? cf_rare : cf).data(), K);
            reference.encode(s, rare ? cf_rare : cf);
            symbols.push_back(s);
            rows.push_back(rare ? rare_last : weights);
            if (symbols.size() <= PREFIX) prefix_bits = reference.bits.size();
            if (reference.bits.size() > written_before) {
                runs_settled.insert(pending_before);
                if (pending_before > 16) long_run_offsets.insert(static_cast<int32_t>(written_before % 32));
                if (pending_before > 16 && pending_before <= 32) {
                    longest_string = std::max(longest_string,
                                              static_cast<int32_t>(reference.bits.size() - written_before));
                }
            }
            ASSERT_EQ(encoder.pending(), reference.pending) << "position " << j;
            ASSERT_EQ(encoder.written(), static_cast<int32_t>(reference.bits.size())) << "position " << j;
            const ivc::BitSpan bits = encoder.written_bits();
            for (int32_t i = std::max(0, bits.count - 128); i < bits.count; ++i) {
                ASSERT_EQ(ivc::bit_at(bits, i), reference.bits[i]) << "position " << j << " bit " << i;
            }
        }
        EXPECT_EQ(unpacked(encoder.written_bits()), reference.bits);
        ASSERT_TRUE(covered()) << "runs of 0 to 70 deferred bits, long ones at every offset, one with 14 settled";

        // The pieces: a prefix of the letters, long runs across the cuts.
        symbols.resize(std::min(symbols.size(), PREFIX));
        rows.resize(symbols.size());
        const Matrix m = Matrix::of_rows(rows);
        std::mt19937_64 cuts_rng(capacity);
        for (const StreamForm form : {StreamForm::Open, StreamForm::Terminated}) {
            const Bits whole = encode(m, symbols, form, nullptr, capacity);
            if (form == StreamForm::Open) {
                EXPECT_EQ(whole, Bits(reference.bits.begin(), reference.bits.begin() + prefix_bits));
            }
            for (int32_t trial = 0; trial < 4; ++trial) {
                const std::vector<int32_t> cuts = random_cuts(cuts_rng, m.N, 2 + trial * 20);
                EXPECT_EQ(encode_in_pieces(m, symbols, cuts, form), whole) << "trial " << trial;
            }
        }
    }
}

// Packed bits copied out as doubles and as integers, at every length around a
// word, from words whose bits past the count are set: each element is bit_at,
// and nothing past the count is written.
TEST(PackedBits, CopiesAgreeWithBitAt)
{
    std::mt19937 rng(5);
    std::vector<uint32_t> words(8);
    for (uint32_t& w : words) w = static_cast<uint32_t>(rng());
    words[3] = ~0u;
    for (int32_t count = 0; count <= 32 * static_cast<int32_t>(words.size()); ++count) {
        const ivc::BitSpan span{words.data(), count};
        std::vector<double> doubles(static_cast<size_t>(count) + 1, -1.0);
        std::vector<int32_t> ints(static_cast<size_t>(count) + 1, -1);
        ivc::copy_bits(span, doubles.data());
        ivc::copy_bits(span, ints.data());
        for (int32_t i = 0; i < count; ++i) {
            const int32_t bit = static_cast<int32_t>(words[i / 32] >> (31 - i % 32) & 1u);
            ASSERT_EQ(ivc::bit_at(span, i), bit) << count << " " << i;
            ASSERT_EQ(doubles[i], bit) << count << " " << i;
            ASSERT_EQ(ints[i], bit) << count << " " << i;
        }
        EXPECT_EQ(doubles[count], -1.0);
        EXPECT_EQ(ints[count], -1);
    }
}

// The decoder on streams of every kind: a real stream, then the same followed
// by random elements (valid ones, fractions, and now and then an invalid one),
// or cut short so that filler bits come in. Registers, counts, letters and the
// position of a bad-input failure must all be the loop's.
TEST(ClosedFormRenormalisation, DecoderMatchesTheLoopWhateverTheInput)
{
    std::mt19937 rng(4);
    for (int32_t run = 0; run < 60; ++run) {
        std::vector<std::vector<int32_t>> tables;
        ReferenceEncoder encoder;
        const int32_t N = 1 + static_cast<int32_t>(rng() % 800);
        for (int32_t j = 0; j < N; ++j) {
            tables.push_back(random_table(rng));
            encoder.encode(random_letter(rng, tables.back()), tables.back());
        }
        std::vector<double> input(encoder.bits.begin(), encoder.bits.end());
        if (run % 3 == 1) input.resize(rng() % (input.size() + 1));
        if (run % 3 == 2) {
            for (size_t i = rng() % input.size(); i < input.size(); ++i) {
                const uint32_t pick = rng() % 200;
                input[i] = pick == 0 ? (rng() % 2 ? 2.0 : std::numeric_limits<double>::quiet_NaN())
                           : pick < 20 ? 0.5 : static_cast<double>(rng() % 2);
            }
        }

        ivc::IntervalDecoder decoder;
        ReferenceDecoder reference;
        bool reference_failed = false, decoder_failed = false;
        try {
            reference.start(input);
        } catch (const ivc::CoderError&) {
            reference_failed = true;
        }
        try {
            decoder.start(input.data(), static_cast<int32_t>(input.size()), ivc::Console{});
        } catch (const ivc::CoderError&) {
            decoder_failed = true;
        }
        ASSERT_EQ(decoder_failed, reference_failed);
        for (int32_t j = 0; j < N && !reference_failed; ++j) {
            const auto K = static_cast<int32_t>(tables[j].size()) - 1;
            int32_t expected = 0, got = 0;
            try {
                expected = reference.decode(tables[j]);
            } catch (const ivc::CoderError& e) {
                reference_failed = true;
                EXPECT_STREQ(e.message, ivc::MSG_BAD_INPUT_BIT);
            }
            try {
                got = decoder.decode_symbol(tables[j].data(), K);
            } catch (const ivc::CoderError& e) {
                decoder_failed = true;
                EXPECT_STREQ(e.message, ivc::MSG_BAD_INPUT_BIT);
            }
            ASSERT_EQ(decoder_failed, reference_failed) << "run " << run << " position " << j;
            if (reference_failed) break;
            ASSERT_EQ(got, expected) << "run " << run << " position " << j;
            ASSERT_EQ(decoder.low(), reference.low);
            ASSERT_EQ(decoder.high(), reference.high);
            ASSERT_EQ(decoder.value(), reference.value);
            ASSERT_EQ(decoder.resolved(), reference.resolved);
            ASSERT_EQ(decoder.pending(), reference.pending);
        }
    }
}
